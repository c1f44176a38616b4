/*
 * Turns a list of timed words into the time ranges to keep, leaving out fillers and long silences,
 * and words the outcome as one sentence. plan_cuts grows one open range word by word and closes it
 * at each cut, so the words must come in time order. plan_summary then prints the counts and
 * totals left in the plan, with summary_duration shaping the times.
 */
#include "ve/assistant/editor/cut_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ve::assistant::editor {

CutPlan plan_cuts(std::span<const project::transcript_cache::TranscriptWord> words, const CutPlanOptions& options) {
  CutPlan plan;
  const double last_end = words.empty() ? 0.0 : words.back().end;
  const double lower = options.range_start.value_or(0.0);
  const double upper = options.range_end.value_or(last_end);
  plan.total = last_end;

  std::optional<std::pair<double, double>> open;
  auto close = [&] {
    if (open) plan.keep_ranges.push_back(*open);
    open.reset();
  };
  for (const auto& w : words) {
    const bool in_range = w.end > lower && w.start < upper;
    const bool kept = in_range && !(options.drop_fillers && w.is_filler);
    if (!kept) {
      close();
      if (in_range) ++plan.fillers_removed;  // only a filler is in range and not kept
      continue;
    }
    const double start = std::max(w.start, lower);
    const double end = std::min(w.end, upper);
    if (!open) {
      open = {start, end};
      continue;
    }
    // With max_gap 0.5, an open range ending at 2.0 and a word starting at 3.0 give a gap of 1.0
    // and a new range; a start at 2.4 extends the old range, pause included.
    const double gap = start - open->second;
    if (options.cut_silences && gap > options.max_gap) {
      close();
      if (gap > 0) ++plan.gaps_cut;
      open = {start, end};
    } else {
      open->second = end;
    }
  }
  close();

  for (const auto& [s, e] : plan.keep_ranges) plan.kept += std::max(e - s, 0.0);
  plan.removed = std::max(plan.total - plan.kept, 0.0);
  return plan;
}

std::string summary_duration(double seconds) {
  // A time that is not a finite number (from a damaged transcript) reads as none.
  const double clean = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
  const auto n = static_cast<std::uint64_t>(std::round(clean));
  // Rounding comes before the split into minutes, so 59.6 becomes 60 and prints as 1m00s.
  if (n < 60) return fmt::format("{}s", n);
  return fmt::format("{}m{:02}s", n / 60, n % 60);
}

std::string plan_summary(const CutPlan& plan) {
  return fmt::format("Removed {} filler{} and {} silent gap{} \u2014 trimmed {} (from {} to {}).", plan.fillers_removed,
                     plan.fillers_removed == 1 ? "" : "s", plan.gaps_cut, plan.gaps_cut == 1 ? "" : "s",
                     summary_duration(plan.removed), summary_duration(plan.total), summary_duration(plan.kept));
}

}  // namespace ve::assistant::editor
