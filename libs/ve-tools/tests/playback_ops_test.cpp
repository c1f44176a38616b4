/*
 * Checks how the playhead operations move within a sequence whose length comes from the clips
 * placed on it. The moves return the time they landed on, which is compared with the expected
 * position. The playhead persists between calls, so the relative moves and frame steps in a test
 * depend on the order of the calls before them.
 */
#include "ve/tools/playback_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;

// Unwraps the landing time; a failed outcome is reported with its error text before the value is
// read.
double value_of(const ToolOutcome& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return std::get<results::Value>(r->as_variant()).value;
}

class EditPlayback : public EditTest {};

TEST_F(EditPlayback, SeekStaysWithinTheSequence) {
  video(0.0, 8.0);
  struct Case {
    double time;
    double lands;
  };
  // Times out of range are clamped, not refused. Infinity lands on the end like any time that is
  // too late, and NaN, which has no order, lands on 0.
  for (const Case& c : {Case{3.5, 3.5}, Case{20.0, 8.0}, Case{-2.0, 0.0}, Case{NAN, 0.0}, Case{INFINITY, 8.0}}) {
    EXPECT_EQ(value_of(playback_ops::seek(ctx, {.time = c.time})), c.lands) << c.time;
    EXPECT_EQ(playback.current_time, c.lands);
  }
  playback.current_time = 6.0;
  // 6 + 5 = 11 is cut to 8; the next call starts from there, and 8 - 10 = -2 is cut to 0.
  EXPECT_EQ(value_of(playback_ops::seek_relative(ctx, {.delta = 5.0})), 8.0);
  EXPECT_EQ(value_of(playback_ops::seek_relative(ctx, {.delta = -10.0})), 0.0);
  EXPECT_EQ(value_of(playback_ops::go_to_end(ctx)), 8.0);
  EXPECT_EQ(playback.current_time, 8.0);
}

TEST_F(EditPlayback, AnEmptySequenceKeepsThePlayheadAtZero) {
  // Starts away from 0 to show that the calls pull the playhead back: without clips the end is 0
  // too.
  playback.current_time = 4.0;
  EXPECT_EQ(value_of(playback_ops::seek(ctx, {.time = 3.0})), 0.0);
  EXPECT_EQ(value_of(playback_ops::go_to_end(ctx)), 0.0);
  EXPECT_EQ(playback.current_time, 0.0);
}

TEST_F(EditPlayback, StepFrameMovesWholeFramesAndStopsAtTheEnds) {
  video(0.0, 2.0);
  // At 25 frames per second a frame lasts 0.04 s: five frames give 0.2, 1000 frames would give 40
  // s and stop at 2, and one frame back from there is 1.96.
  seq().frame_rate = 25.0;
  EXPECT_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Backward, .frames = 1})), 0.0);
  EXPECT_DOUBLE_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Forward, .frames = 5})), 0.2);
  EXPECT_DOUBLE_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Forward, .frames = 0})), 0.2);
  EXPECT_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Forward, .frames = 1000})), 2.0);
  EXPECT_DOUBLE_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Backward})), 1.96);
}

TEST_F(EditPlayback, PlayheadToolsNeedTheSequence) {
  drop_active_sequence();
  EXPECT_EQ(playback_ops::seek(ctx, {.time = 1.0}).error(), "No active sequence");
  EXPECT_EQ(playback_ops::step_frame(ctx, {}).error(), "No active sequence");
  EXPECT_EQ(playback_ops::go_to_end(ctx).error(), "No active sequence");
}

}  // namespace
}  // namespace ve::tools
