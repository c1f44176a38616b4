// Trims and timing edits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "edit_fixture.hpp"
#include "ve/tools/clip_ops.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;

// Checks what the trim, ripple trim, extend, slip, slide, roll, speed and reverse calls store in a
// clip's start, length and source range. The tests place clips through the fixture, overwrite
// speed or source fields directly, call clip_ops with the fixture's ctx and look the clips up
// again by id. Later steps of a test start from what the earlier ones left, so the expected
// numbers depend on the order. Source seconds and timeline seconds differ by the clip's speed,
// which is why several tests set a speed other than 1.
class EditTrim : public EditTest {};

// (start, length, source_in, source_out) of a clip.
template <class Clip>
std::tuple<double, double, double, double> timing(const Clip& c) {
  // Packed into one tuple so a single EXPECT_EQ compares all four numbers, exactly and with no
  // tolerance.
  return {c.timeline_start, c.timeline_duration, c.source_in, c.source_out};
}
using Timing = std::tuple<double, double, double, double>;

TEST_F(EditTrim, TrimClipMovesTheLinkedClipInItsOwnUnits) {
  const auto [v, a] = linked(10.0, 4.0);
  V(v).speed = 2.0;
  V(v).source_in = 1.0;
  V(v).source_out = 9.0;
  ASSERT_TRUE(clip_ops::trim_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .source_in = 3.0}));
  // At speed 2 the source_in change from 1.0 to 3.0 is 2.0 source seconds but 1.0 on the timeline,
  // so the start goes from 10.0 to 11.0 and the length from 4.0 to 3.0.
  EXPECT_EQ(timing(V(v)), (Timing{11.0, 3.0, 3.0, 9.0}));
  EXPECT_EQ(timing(A(a)), (Timing{11.0, 3.0, 2.0, 4.0}));

  ASSERT_TRUE(clip_ops::trim_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .source_out = 7.0}));
  EXPECT_EQ(timing(V(v)), (Timing{11.0, 2.0, 3.0, 7.0}));
  EXPECT_EQ(timing(A(a)), (Timing{11.0, 2.0, 2.0, 2.0}));

  // From the audio side the video takes the change times its speed.
  ASSERT_TRUE(clip_ops::trim_clip(ctx, {.clip_id = a, .clip_type = ClipType::Audio, .source_in = 2.5}));
  EXPECT_EQ(timing(A(a)), (Timing{11.5, 1.5, 2.5, 2.0}));
  // The audio change of 0.5 becomes 1.0 of video source, 3.0 to 4.0, while both clips lose the
  // same 0.5 s on the timeline.
  EXPECT_EQ(timing(V(v)), (Timing{11.5, 1.5, 4.0, 7.0}));

  // seq() returns a reference, so the snapshot must be a copy. A trim that names neither source
  // edge succeeds and changes nothing.
  const core::Sequence before = seq();
  ASSERT_TRUE(clip_ops::trim_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video}));
  EXPECT_EQ(seq(), before);
}

TEST_F(EditTrim, RippleTrimMovesLaterClipsOfTheSameTrack) {
  const core::Id c = video(0.0, 4.0);
  V(c).speed = 2.0;
  V(c).source_out = 8.0;
  const core::Id after = video(4.0, 1.0);
  const core::Id inside = video(3.9, 1.0);
  const core::Id other_track = video(4.0, 1.0, 1);
  ASSERT_TRUE(clip_ops::ripple_trim(
      ctx, {.clip_id = c, .clip_type = ClipType::Video, .edge = TransitionEdge::End, .delta = 2.0}));
  // The delta counts timeline seconds: the length becomes 4.0 + 2.0 and source_out 8.0 + 2.0 * 2 =
  // 12.0. That lies past the 10 s media item, so the trim does not clamp to the media length.
  EXPECT_EQ(timing(V(c)), (Timing{0.0, 6.0, 0.0, 12.0}));
  EXPECT_EQ(V(after).timeline_start, 6.0);
  EXPECT_EQ(V(inside).timeline_start, 3.9);
  EXPECT_EQ(V(other_track).timeline_start, 4.0);

  const core::Id b = audio(5.0, 4.0);
  A(b).source_in = 2.0;
  A(b).source_out = 6.0;
  const core::Id late = audio(8.0, 1.0);
  const core::Id early = audio(7.5, 1.0);
  ASSERT_TRUE(clip_ops::ripple_trim(
      ctx, {.clip_id = b, .clip_type = ClipType::Audio, .edge = TransitionEdge::Start, .delta = 1.0}));
  // A positive delta on the start edge lengthens the clip to the left: start 5.0 to 4.0, source_in
  // 2.0 to 1.0, with the end held at 9.0.
  EXPECT_EQ(timing(A(b)), (Timing{4.0, 5.0, 1.0, 6.0}));
  EXPECT_EQ(A(late).timeline_start, 9.0);
  EXPECT_EQ(A(early).timeline_start, 7.5);
}

TEST_F(EditTrim, ExtendEditReachesTheTargetTime) {
  const core::Id c = video(5.0, 4.0);
  V(c).source_in = 3.0;
  V(c).source_out = 7.0;
  ASSERT_TRUE(clip_ops::extend_edit(
      ctx, {.clip_id = c, .clip_type = ClipType::Video, .edge = TransitionEdge::Start, .target_time = 2.0}));
  EXPECT_EQ(timing(V(c)), (Timing{2.0, 7.0, 0.0, 7.0}));
  V(c).speed = 2.0;
  ASSERT_TRUE(clip_ops::extend_edit(
      ctx, {.clip_id = c, .clip_type = ClipType::Video, .edge = TransitionEdge::End, .target_time = 10.0}));
  // Only the added second is scaled by the new speed: the end goes from 9.0 to 10.0 and source_out
  // from 7.0 to 9.0. The range that was there before is not recomputed.
  EXPECT_EQ(timing(V(c)), (Timing{2.0, 8.0, 0.0, 9.0}));
}

TEST_F(EditTrim, SlipMovesOnlyTheSourceRange) {
  const core::Id c = video(1.0, 2.0);
  V(c).speed = 3.0;
  V(c).source_out = 6.0;
  ASSERT_TRUE(clip_ops::slip_edit(ctx, {.clip_id = c, .clip_type = ClipType::Video, .delta = 0.5}));
  // The delta is in source seconds and is not multiplied by the speed of 3, so both ends move by
  // 0.5.
  EXPECT_EQ(timing(V(c)), (Timing{1.0, 2.0, 0.5, 6.5}));
}

TEST_F(EditTrim, SlideChangesOnlyNeighboursThatTouchExactly) {
  const core::Id left = video(0.0, 2.0);
  const core::Id mid = video(2.0, 2.0);
  const core::Id right = video(4.0, 2.0);
  ASSERT_TRUE(clip_ops::slide_edit(ctx, {.clip_id = mid, .clip_type = ClipType::Video, .delta = 1.0}));
  EXPECT_EQ(timing(V(left)), (Timing{0.0, 3.0, 0.0, 3.0}));
  EXPECT_EQ(timing(V(mid)), (Timing{3.0, 2.0, 0.0, 2.0}));
  // The left clip gains the second that the right one gives up at its start, so the three still
  // cover 0.0 to 6.0.
  EXPECT_EQ(timing(V(right)), (Timing{5.0, 1.0, 1.0, 2.0}));

  const core::Id a_left = audio(0.0, 2.0);
  const core::Id a_mid = audio(2.001, 2.0);
  const core::Sequence before = seq();
  ASSERT_TRUE(clip_ops::slide_edit(ctx, {.clip_id = a_mid, .clip_type = ClipType::Audio, .delta = 1.0}));
  EXPECT_EQ(A(a_left), before.audio_clips[0]);
  EXPECT_EQ(A(a_mid).timeline_start, 3.001);
}

TEST_F(EditTrim, RollKeepsTheLeftChangeWhenTheRightClipIsMissing) {
  const core::Id left = video(0.0, 2.0);
  const core::Id right = video(2.0, 2.0);
  EXPECT_EQ(
      clip_ops::roll_edit(
          ctx, {.left_clip_id = left, .right_clip_id = core::Id("gone"), .clip_type = ClipType::Video, .delta = 0.5})
          .error(),
      "Right video clip not found");
  // The left clip is edited before the right one is looked up, so the failed call still leaves it
  // at 2.5. The roll by -0.5 further down starts from that length and brings it back to 2.0.
  EXPECT_EQ(V(left).timeline_duration, 2.5);
  EXPECT_EQ(
      clip_ops::roll_edit(
          ctx, {.left_clip_id = core::Id("gone"), .right_clip_id = right, .clip_type = ClipType::Audio, .delta = 0.5})
          .error(),
      "Left audio clip not found");
  ASSERT_TRUE(clip_ops::roll_edit(
      ctx, {.left_clip_id = left, .right_clip_id = right, .clip_type = ClipType::Video, .delta = -0.5}));
  EXPECT_EQ(timing(V(left)), (Timing{0.0, 2.0, 0.0, 2.0}));
  EXPECT_EQ(timing(V(right)), (Timing{1.5, 2.5, -0.5, 2.0}));
}

TEST_F(EditTrim, SetSpeedChangesTheLengthAndCanRipple) {
  const core::Id c = video(0.0, 10.0);
  const core::Id after = video(10.0, 1.0);
  const core::Id linked_audio = audio(0.0, 10.0);
  V(c).linked_audio_id = linked_audio;
  ASSERT_TRUE(clip_ops::set_speed(ctx, {.clip_id = c, .speed = 2.0, .ripple = true}));
  EXPECT_EQ(V(c).timeline_duration, 5.0);
  EXPECT_EQ(V(after).timeline_start, 5.0);
  EXPECT_EQ(A(linked_audio).timeline_duration, 10.0);
  ASSERT_TRUE(clip_ops::set_speed(ctx, {.clip_id = c, .speed = 0.5}));
  EXPECT_EQ(V(c).timeline_duration, 20.0);
  // Without ripple the next clip stays at 5.0, although c now covers 0.0 to 20.0.
  EXPECT_EQ(V(after).timeline_start, 5.0);

  const core::Sequence before = seq();
  for (double bad : {0.0, -0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(clip_ops::set_speed(ctx, {.clip_id = c, .speed = bad}).error(),
              "SetSpeed needs a finite, non-zero speed");
  // 1e-310 is finite, but the length it gives is not.
  EXPECT_EQ(clip_ops::set_speed(ctx, {.clip_id = c, .speed = 1e-310}).error(),
            "The edit would store a number that is not finite; nothing was changed");
  EXPECT_EQ(seq(), before);
  EXPECT_EQ(clip_ops::set_speed(ctx, {.clip_id = linked_audio, .speed = 2.0}).error(), "Video clip not found");
}

TEST_F(EditTrim, ReverseTwiceRestoresTheSpeed) {
  const core::Id c = video(0.0, 1.0);
  V(c).speed = 1.25;
  ASSERT_TRUE(clip_ops::reverse_clip(ctx, {.clip_id = c}));
  EXPECT_EQ(V(c).speed, -1.25);
  ASSERT_TRUE(clip_ops::reverse_clip(ctx, {.clip_id = c}));
  EXPECT_EQ(V(c).speed, 1.25);
}

TEST_F(EditTrim, EveryTimingToolNeedsTheSequenceFirst) {
  const core::Id c = video(0.0, 1.0);
  drop_active_sequence();
  EXPECT_EQ(clip_ops::trim_clip(ctx, {.clip_id = c, .clip_type = ClipType::Video}).error(), "No active sequence");
  EXPECT_EQ(clip_ops::slide_edit(ctx, {.clip_id = c, .clip_type = ClipType::Video}).error(), "No active sequence");
  EXPECT_EQ(clip_ops::roll_edit(ctx, {.left_clip_id = c, .right_clip_id = c}).error(), "No active sequence");
  // A speed of 0.0 is refused as well, so this message shows that the sequence is checked before
  // the speed.
  EXPECT_EQ(clip_ops::set_speed(ctx, {.clip_id = c, .speed = 0.0}).error(), "No active sequence");
}

}  // namespace
}  // namespace ve::tools
