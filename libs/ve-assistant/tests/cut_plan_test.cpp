/*
 * Feeds short word lists to plan_cuts and checks the ranges to keep, the filler and gap counts,
 * and the seconds kept and removed. The second test passes such plans to plan_summary and checks
 * summary_duration on its own. Times are in seconds.
 */
#include "ve/assistant/editor/cut_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ve::assistant::editor {
namespace {

using project::transcript_cache::TranscriptWord;
using Ranges = std::vector<std::pair<double, double>>;

// Fixes the fields these tests do not vary. The filler flag is set by hand, so no detection runs
// on the text.
TranscriptWord word(std::string text, double start, double end, bool filler = false) {
  return TranscriptWord{std::move(text), start, end, std::nullopt, filler, 0.9f};
}

TEST(CutPlan, KeepRangesFromWords) {
  struct Case {
    const char* name;
    std::vector<TranscriptWord> words;
    CutPlanOptions options;
    Ranges ranges;
    std::uint32_t fillers;
    std::uint32_t gaps;
  };
  // With default options a pause of 0.7 s stays (1.0 to 1.7) and one of 0.8 s is cut. A filler
  // closes the current range, and the next word opens a new one without counting a gap, even 2.3 s
  // later. With bounds 1.0 to 3.0, the words 0.5-2.0 and 2.1-4.0 are clipped to 1.0-2.0 and
  // 2.1-3.0, then joined across the short pause.
  const std::vector<Case> cases = {
      {"no words", {}, {}, {}, 0, 0},
      {"a filler splits without a gap",
       {word("Hello", 0.0, 0.5), word("um", 0.6, 1.0, true), word("world", 1.1, 1.5)},
       {},
       {{0.0, 0.5}, {1.1, 1.5}},
       1,
       0},
      {"a pause of exactly the limit stays", {word("a", 0.0, 1.0), word("b", 1.7, 2.0)}, {}, {{0.0, 2.0}}, 0, 0},
      {"a longer pause is cut", {word("a", 0.0, 1.0), word("b", 1.8, 2.0)}, {}, {{0.0, 1.0}, {1.8, 2.0}}, 0, 1},
      {"time before the first word goes", {word("a", 0.3, 1.0)}, {}, {{0.3, 1.0}}, 0, 0},
      {"fillers kept when asked",
       {word("a", 0.0, 0.5), word("uh", 0.6, 0.9, true), word("b", 1.0, 1.2)},
       {.drop_fillers = false},
       {{0.0, 1.2}},
       0,
       0},
      {"silences kept when asked",
       {word("a", 0.0, 1.0), word("b", 5.0, 6.0)},
       {.cut_silences = false},
       {{0.0, 6.0}},
       0,
       0},
      {"words clipped to the bounds; fillers outside them not counted",
       {word("um", 0.0, 0.4, true), word("a", 0.5, 2.0), word("b", 2.1, 4.0), word("er", 4.5, 5.0, true)},
       {.range_start = 1.0, .range_end = 3.0},
       {{1.0, 3.0}},
       0,
       0},
      {"after a filler the next word opens without a gap test",
       {word("a", 0.0, 0.5), word("um", 0.6, 0.7, true), word("b", 3.0, 3.5)},
       {},
       {{0.0, 0.5}, {3.0, 3.5}},
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CutPlan plan = plan_cuts(c.words, c.options);
    // Exact comparison works because range ends are taken over from word times or bounds, not
    // calculated.
    EXPECT_EQ(plan.keep_ranges, c.ranges);
    EXPECT_EQ(plan.fillers_removed, c.fillers);
    EXPECT_EQ(plan.gaps_cut, c.gaps);
    double kept = 0;
    for (const auto& [s, e] : c.ranges) kept += e - s;
    EXPECT_NEAR(plan.kept, kept, 1e-12);
    // Removed time is the last word's end minus the kept time, never below 0. It counts from zero
    // and not from range_start: the clipped row ends at 5.0 and keeps 2.0, so 3.0 is removed.
    EXPECT_NEAR(plan.removed, std::max((c.words.empty() ? 0.0 : c.words.back().end) - kept, 0.0), 1e-12);
  }
}

TEST(CutPlan, SummaryTexts) {
  EXPECT_EQ(plan_summary(plan_cuts({}, {})), "Removed 0 fillers and 0 silent gaps \u2014 trimmed 0s (from 0s to 0s).");
  const std::vector<TranscriptWord> one = {word("Hello", 0.0, 0.5), word("um", 0.6, 1.0, true),
                                           word("world", 1.1, 1.5)};
  // The figures are rounded separately: 1.5 s in total, 0.9 s kept and 0.6 s removed read as 2s,
  // 1s and 1s. A count of one takes the singular.
  EXPECT_EQ(plan_summary(plan_cuts(one, {})), "Removed 1 filler and 0 silent gaps \u2014 trimmed 1s (from 2s to 1s).");
  const std::vector<TranscriptWord> gap = {word("a", 0.0, 1.0), word("b", 1.8, 2.0)};
  EXPECT_EQ(plan_summary(plan_cuts(gap, {})), "Removed 0 fillers and 1 silent gap \u2014 trimmed 1s (from 2s to 1s).");
  // Rounding comes before the split into minutes, so 59.5 becomes 60 and reads "1m00s". Minutes do
  // not roll over into hours, and negative or NaN input gives "0s".
  const std::pair<double, const char*> durations[] = {{59.4, "59s"},    {59.5, "1m00s"},     {75.0, "1m15s"},
                                                      {125.0, "2m05s"}, {3600.0, "60m00s"},  {-3.0, "0s"},
                                                      {0.5, "1s"},      {std::nan(""), "0s"}};
  for (const auto& [s, want] : durations) EXPECT_EQ(summary_duration(s), want) << s;
}

}  // namespace
}  // namespace ve::assistant::editor
