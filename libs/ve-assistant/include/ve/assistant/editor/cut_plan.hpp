#pragma once
// Which stretches of a transcribed recording to keep when the filler words
// and the long pauses come out.
//
//   auto plan = plan_cuts(transcript.words, CutPlanOptions{});   // fillers out, pauses over 0.7 s cut
//   clip.keep_ranges = plan.keep_ranges;
//   status = plan_summary(plan);   // "Removed 3 fillers and 2 silent gaps — trimmed 5s (from 1m10s to 1m05s)."
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ve/project/transcript_cache.hpp"

namespace ve::assistant::editor {

struct CutPlanOptions {
  std::optional<double> range_start;  // 0 when absent
  std::optional<double> range_end;    // the last word's end when absent
  double max_gap = 0.7;               // the longest pause kept inside a range
  bool drop_fillers = true;
  bool cut_silences = true;
};

struct CutPlan {
  std::vector<std::pair<double, double>> keep_ranges;  // source seconds, in order, not overlapping
  double total = 0.0;                                  // the last word's end
  double kept = 0.0;
  double removed = 0.0;
  std::uint32_t fillers_removed = 0;
  std::uint32_t gaps_cut = 0;
  friend bool operator==(const CutPlan&, const CutPlan&) = default;
};

// Words in time order.
CutPlan plan_cuts(std::span<const project::transcript_cache::TranscriptWord> words, const CutPlanOptions& options);

// "Removed {n} filler(s) and {m} silent gap(s) — trimmed {removed} (from {total} to {kept})."
std::string plan_summary(const CutPlan& plan);

// Whole seconds, halves away from zero: "59s", "1m00s", "60m00s".
std::string summary_duration(double seconds);

}  // namespace ve::assistant::editor
