// Split, razor, ripple delete and keep spans.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_fixture.hpp"
#include "ve/tools/clip_ops.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;
using ::testing::ElementsAre;

// Drives the cutting operations of clip_ops against a small in-memory sequence: splitting one
// clip, cutting across tracks at one time, deleting a range and packing kept ranges. A test places
// clips through the fixture, adjusts their fields, runs the operation with ctx and reads the
// sequence back, because the operations edit it in place. Good outcomes are unwrapped by as or
// count_of, while refusals are compared by their error text. Clips are looked up again by id after
// a call, since a cut adds pieces to the clip lists.
template <class A>
A as(const ToolOutcome& r) {
  // The ternary reads error() only when the outcome holds no value, so a passing check never
  // touches it.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  // std::get throws when the outcome holds another alternative, so a wrong result kind fails the
  // test instead of yielding a default.
  return std::get<A>(r->as_variant());
}

std::uint64_t count_of(const ToolOutcome& r) { return as<results::Count>(r).count; }

// Spans of the clips in list order.
template <class Clip>
std::vector<std::pair<double, double>> spans(const std::vector<Clip>& clips) {
  std::vector<std::pair<double, double>> out;
  // The order is the list's, not the timeline's, so comparisons with these spans also pin where
  // new pieces are inserted.
  for (const Clip& c : clips) out.emplace_back(c.timeline_start, c.timeline_start + c.timeline_duration);
  return out;
}
using Span = std::pair<double, double>;

class EditSplit : public EditTest {};

TEST_F(EditSplit, TimesOutsideTheClipAreRefusedWithTheBounds) {
  const core::Id v = video(2.0, 3.0, 0);
  const core::Sequence before = seq();
  const std::string tail =
      " Either pick a different time within that range, or pick a clip that contains the requested time. Do not "
      "retry this exact call \u2014 it will fail again.";
  // The clip runs from 2.0 to 2.0 + 3.0 = 5.0. Both ends are refused along with times beyond them,
  // as a split there would leave a piece of no length.
  for (double t : {2.0, 5.0, 1.0, 7.25}) {
    const auto r = clip_ops::split_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .split_time = t});
    EXPECT_EQ(r.error(), fmt::format("Split time {:.2f}s is outside clip bounds (clip spans 2.00s..5.00s on track "
                                     "0).",
                                     t) +
                             tail);
  }
  EXPECT_EQ(seq(), before);
  // The clip type decides which list is searched, so an existing video id is not found when it is
  // asked for as audio.
  EXPECT_EQ(clip_ops::split_clip(ctx, {.clip_id = v, .clip_type = ClipType::Audio, .split_time = 3.0}).error(),
            "Audio clip not found");
}

// Eight source seconds at speed 2 fill the four timeline seconds. The cut at 13 lies 3 s into the
// clip, which is 3 * 2 = 6 source seconds, so the source is cut at 1 + 6 = 7.
TEST_F(EditSplit, RightPieceStartsWhereTheSourceWasCut) {
  const core::Id v = video(10.0, 4.0);
  V(v).speed = 2.0;
  V(v).source_in = 1.0;
  V(v).source_out = 9.0;
  const auto pieces =
      as<results::Split>(clip_ops::split_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .split_time = 13.0}));
  // The left piece is the original clip shortened, so ids held elsewhere still find it.
  EXPECT_EQ(pieces.left_clip_id, v);
  const core::VideoClip& left = V(v);
  const core::VideoClip& right = V(pieces.right_clip_id);
  EXPECT_EQ(left.timeline_duration, 3.0);
  EXPECT_EQ(left.source_out, 7.0);
  EXPECT_EQ(right.timeline_start, 13.0);
  EXPECT_EQ(right.timeline_duration, 1.0);
  EXPECT_EQ(right.source_in, 7.0);
  EXPECT_EQ(right.source_out, 9.0);
  EXPECT_EQ(right.speed, 2.0);
}

// The distance is measured from the video's start: 13 - 10 = 3 s. The audio keeps its own first 3
// s, ending at source 0.5 + 3 = 3.5, and the other 7 s go to the right piece.
TEST_F(EditSplit, LinkedAudioIsCutAtTheSameDistanceAndTheRightPiecesAreLinked) {
  const core::Id v = video(10.0, 10.0);
  const core::Id a = audio(12.0, 10.0);
  A(a).source_in = 0.5;
  A(a).source_out = 10.5;
  A(a).source_duration = 30.0;
  A(a).volume = 0.7f;
  A(a).waveform = {0.2f, 0.3f};
  V(v).linked_audio_id = a;
  A(a).linked_video_id = v;

  const auto pieces =
      as<results::Split>(clip_ops::split_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .split_time = 13.0}));
  const core::AudioClip& left = A(a);
  EXPECT_EQ(left.timeline_start, 12.0);
  EXPECT_EQ(left.timeline_duration, 3.0);
  EXPECT_EQ(left.source_out, 3.5);
  // This has to be an ASSERT because the next line indexes the second element.
  ASSERT_EQ(seq().audio_clips.size(), 2u);
  const core::AudioClip& right = seq().audio_clips[1];
  // The right piece begins at the split time, level with the right video piece, and not at 12 + 3
  // = 15.
  EXPECT_EQ(right.timeline_start, 13.0);
  EXPECT_EQ(right.timeline_duration, 7.0);
  EXPECT_EQ(right.source_in, 3.5);
  EXPECT_EQ(right.source_out, 10.5);
  // A split leaves source_duration as it was, whereas ripple_delete recomputes it from the trimmed
  // source range.
  EXPECT_EQ(right.source_duration, 30.0);
  EXPECT_EQ(right.volume, 0.7f);
  EXPECT_EQ(right.waveform, left.waveform);
  // Left stays linked to left and right to right, with the link written on both sides of each
  // pair.
  EXPECT_EQ(right.linked_video_id, pieces.right_clip_id);
  EXPECT_EQ(V(pieces.right_clip_id).linked_audio_id, right.id);
  EXPECT_EQ(V(v).linked_audio_id, a);
  EXPECT_EQ(left.linked_video_id, v);
}

TEST_F(EditSplit, PiecesKeepTheLookAndTheOutTransitionMoves) {
  const core::Id v = video(0.0, 4.0);
  core::VideoClip& c = V(v);
  c.transform.opacity = 0.5f;
  c.filters.grayscale = 1.0f;
  c.mask = core::VideoMask{"car", "largest", {}};
  c.effects.push_back(core::Effect::create(core::effect::Vignette{}));
  c.keep_ranges = {{0.5, 3.5}};
  // Keyframe times count from the clip's start, so the right piece needs them shifted by the
  // length of the left one.
  c.keyframes.push_back({core::KeyframeProperty::Rotation,
                         {{0.0, 0.0, core::Interpolation::Linear}, {3.0, 90.0, core::Interpolation::Hold}}});
  c.transition_in = core::Transition{core::TransitionType::Fade, 0.5, core::TransitionDirection::Left, {}};
  c.transition_out = core::Transition{core::TransitionType::Push, 1.0, core::TransitionDirection::Down, {}};
  const auto g = clip_ops::group_clips(ctx, {.clip_ids = {v}, .clip_types = {ClipType::Video}});
  const core::Id group = as<results::ClipId>(g).clip_id;

  const core::Id right_id =
      as<results::Split>(clip_ops::split_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .split_time = 1.0}))
          .right_clip_id;
  const core::VideoClip& left = V(v);
  const core::VideoClip& right = V(right_id);
  EXPECT_EQ(right.transform, left.transform);
  EXPECT_EQ(right.filters, left.filters);
  EXPECT_EQ(right.mask, left.mask);
  EXPECT_EQ(right.keep_ranges, left.keep_ranges);
  ASSERT_EQ(right.effects.size(), 1u);
  // The effect is copied under a fresh id, so an id still names one effect on one piece.
  EXPECT_NE(right.effects[0].id, left.effects[0].id);
  EXPECT_EQ(right.group_id, group);
  // Membership is stored twice, in the clip's group_id and in the group's list, and the two must
  // agree for the new piece.
  EXPECT_THAT(seq().groups[0].video_clip_ids, ElementsAre(v, right_id));
  // The rotation still reaches 90 degrees at timeline second 3.
  ASSERT_EQ(right.keyframes.size(), 1u);
  // The split is 1 s into the clip, so the keyframe at 3.0 becomes 3 - 1 = 2.0 here. The left
  // piece keeps its original time.
  EXPECT_EQ(right.keyframes[0].keyframes[1].time, 2.0);
  EXPECT_EQ(left.keyframes[0].keyframes[1].time, 3.0);
  EXPECT_TRUE(left.transition_in.has_value());
  // The cut is a new inner edge: the in transition stays with the old start and the out transition
  // goes with the old end.
  EXPECT_FALSE(left.transition_out.has_value());
  EXPECT_FALSE(right.transition_in.has_value());
  ASSERT_TRUE(right.transition_out.has_value());
  EXPECT_EQ(right.transition_out->transition_type, core::TransitionType::Push);
}

TEST_F(EditSplit, AudioSplitLeavesTheLinkedVideoWhole) {
  const auto [v, a] = linked(0.0, 4.0);
  A(a).fade_in = 0.5;
  A(a).fade_out = 1.0;
  A(a).is_muted = true;
  const auto pieces =
      as<results::Split>(clip_ops::split_clip(ctx, {.clip_id = a, .clip_type = ClipType::Audio, .split_time = 1.5}));
  EXPECT_EQ(seq().video_clips.size(), 1u);
  EXPECT_EQ(V(v).timeline_duration, 4.0);
  const core::AudioClip& right = A(pieces.right_clip_id);
  EXPECT_EQ(right.source_in, 1.5);
  // The video was not cut, so there is no right video piece for this one to link to.
  EXPECT_EQ(right.linked_video_id, std::nullopt);
  EXPECT_TRUE(right.is_muted);
  EXPECT_EQ(right.fade_out, 1.0);
  // Fades follow the same rule as transitions: each stays at the outer end it belonged to, and the
  // new edge has none.
  EXPECT_EQ(right.fade_in, 0.0);
  EXPECT_EQ(A(a).fade_in, 0.5);
  EXPECT_EQ(A(a).fade_out, 0.0);
}

// ---------------------------------------------------------------- RazorAll

class EditRazor : public EditTest {};

// The start of a clip counts as under the time and its end does not. At 10.0 the 10..14 video and
// the 8..12 audio are cut, while the 6..10 video is left alone, giving 2.
TEST_F(EditRazor, CutsEveryClipUnderTheTime) {
  const core::Id starts_at = video(10.0, 4.0);
  const core::Id ends_at = video(6.0, 4.0);
  const core::Id across = audio(8.0, 4.0);
  EXPECT_EQ(count_of(clip_ops::razor_all(ctx, {.time = 10.0})), 2u);
  // Unlike split_clip, a cut exactly at the start is carried out, leaving a left piece of zero
  // length under the old id.
  EXPECT_EQ(V(starts_at).timeline_duration, 0.0);
  EXPECT_EQ(V(ends_at).timeline_duration, 4.0);
  EXPECT_THAT(spans(seq().video_clips), ElementsAre(Span{10, 10}, Span{6, 10}, Span{10, 14}));
  EXPECT_THAT(spans(seq().audio_clips), ElementsAre(Span{8, 10}, Span{10, 12}));
  EXPECT_EQ(seq().audio_clips[1].source_in, 2.0);
}

TEST_F(EditRazor, RightPiecesOfALinkedPairAreLinked) {
  const auto [v, a] = linked(0.0, 4.0);
  const core::Id lone = audio(1.0, 4.0);
  // The named video gets no right piece, so the right half of this audio has nothing to be linked
  // to.
  A(lone).linked_video_id = core::Id("not cut");
  EXPECT_EQ(count_of(clip_ops::razor_all(ctx, {.time = 2.0})), 3u);
  const core::VideoClip& vr = seq().video_clips[1];
  // Audio clips are cut from last to first.
  const core::AudioClip& lone_right = seq().audio_clips[2];
  // Right pieces are appended as they are made. The list is the linked audio, the lone audio, the
  // lone right piece and then the linked right piece, hence index 3.
  const core::AudioClip& ar = seq().audio_clips[3];
  EXPECT_EQ(ar.linked_video_id, vr.id);
  EXPECT_EQ(vr.linked_audio_id, ar.id);
  EXPECT_EQ(lone_right.linked_video_id, std::nullopt);
  EXPECT_EQ(lone_right.timeline_start, 2.0);
  EXPECT_EQ(V(v).linked_audio_id, a);
}

TEST_F(EditRazor, NothingUnderTheTimeCountsZero) {
  video(0.0, 1.0);
  const core::Sequence before = seq();
  EXPECT_EQ(count_of(clip_ops::razor_all(ctx, {.time = 5.0})), 0u);
  EXPECT_EQ(seq(), before);
}

// ---------------------------------------------------------------- RippleDelete

class EditRippleDelete : public EditTest {};

// Two seconds go. The first clip loses its tail, the second loses 3..4 and starts at source 1, and
// the third only slides from 6 to 4. The count is 2 because a clip that merely shifts is not
// counted.
TEST_F(EditRippleDelete, ClosesTheGapOverThreeClips) {
  const core::Id first = video(0.0, 3.0);
  const core::Id second = video(3.0, 3.0);
  const core::Id third = video(6.0, 2.0);
  EXPECT_EQ(count_of(clip_ops::ripple_delete(ctx, {.start_time = 2.0, .end_time = 4.0})), 2u);
  EXPECT_THAT(spans(seq().video_clips), ElementsAre(Span{0, 2}, Span{2, 4}, Span{4, 6}));
  EXPECT_EQ(seq().video_clips[0].id, first);
  EXPECT_EQ(seq().video_clips[1].id, second);  // only a tail: it keeps its id
  EXPECT_EQ(seq().video_clips[2].id, third);
  EXPECT_EQ(V(first).source_out, 2.0);
  EXPECT_EQ(V(first).source_duration, 2.0);
  EXPECT_EQ(V(second).source_in, 1.0);
  EXPECT_EQ(V(second).source_out, 3.0);
}

TEST_F(EditRippleDelete, EmptyRangesAndOtherKindsChangeNothing) {
  video(0.0, 10.0);
  audio(5.0, 1.0);
  const core::Sequence before = seq();
  EXPECT_EQ(count_of(clip_ops::ripple_delete(ctx, {.start_time = 4.0, .end_time = 2.0})), 0u);
  // NaN makes ordered comparisons false, so the range check must treat it as empty instead of
  // letting it through.
  EXPECT_EQ(count_of(clip_ops::ripple_delete(ctx, {.start_time = NAN, .end_time = 2.0})), 0u);
  EXPECT_EQ(seq(), before);
  EXPECT_EQ(
      count_of(clip_ops::ripple_delete(ctx, {.start_time = 1.0, .end_time = 2.0, .track_kind = ToolTrackKind::Audio})),
      0u);
  EXPECT_EQ(seq().video_clips, before.video_clips);
  // Limited to audio, the range cuts nothing, but the clip after it still closes up by one second,
  // from 5.0 to 4.0.
  EXPECT_EQ(seq().audio_clips[0].timeline_start, 4.0);
  // The track list limits the work even with no kind given, which differs from create_gap.
  EXPECT_EQ(count_of(clip_ops::ripple_delete(
                ctx, {.start_time = 1.0, .end_time = 2.0, .track_indices = std::vector<std::uint64_t>{3}})),
            0u);
}

// Deleting 2..5 keeps 0..2 and 5..10. At speed 2 the left source ends at 2 * 2 = 4 and the right
// begins at 5 * 2 = 10. The linked audio is cut as well, so the count is 2.
TEST_F(EditRippleDelete, ACutThroughTheMiddleMakesAnUnlinkedRightPiece) {
  const auto [v, a] = linked(0.0, 10.0);
  V(v).speed = 2.0;
  V(v).source_out = 20.0;
  V(v).transition_in = core::Transition{};
  V(v).transition_out = core::Transition{};
  V(v).keyframes.push_back({core::KeyframeProperty::Opacity, {{6.0, 1.0, core::Interpolation::Linear}}});
  EXPECT_EQ(count_of(clip_ops::ripple_delete(ctx, {.start_time = 2.0, .end_time = 5.0})), 2u);
  ASSERT_EQ(seq().video_clips.size(), 2u);
  const core::VideoClip& left = seq().video_clips[0];
  const core::VideoClip& right = seq().video_clips[1];
  EXPECT_EQ(left.id, v);
  EXPECT_EQ(left.linked_audio_id, a);
  EXPECT_EQ(left.source_out, 4.0);
  EXPECT_NE(right.id, v);
  EXPECT_EQ(right.linked_audio_id, std::nullopt);
  EXPECT_EQ(right.timeline_start, 2.0);
  EXPECT_EQ(right.timeline_duration, 5.0);
  EXPECT_EQ(right.source_in, 10.0);
  EXPECT_EQ(right.source_out, 20.0);
  EXPECT_EQ(right.source_duration, 10.0);
  // The keyframe was 6 s into the clip and the right piece starts 5 s into it, which leaves 1.0.
  EXPECT_EQ(right.keyframes[0].keyframes[0].time, 1.0);
  EXPECT_TRUE(left.transition_in && !left.transition_out);
  EXPECT_TRUE(!right.transition_in && right.transition_out);
  EXPECT_EQ(seq().audio_clips[1].linked_video_id, std::nullopt);
}

TEST_F(EditRippleDelete, ADroppedClipReleasesItsPartner) {
  const auto [v, a] = linked(2.0, 1.0);
  // The audio is moved away so that its unchanged start shows that a video-only delete does not
  // shift it.
  A(a).timeline_start = 10.0;
  EXPECT_EQ(
      count_of(clip_ops::ripple_delete(ctx, {.start_time = 1.0, .end_time = 4.0, .track_kind = ToolTrackKind::Video})),
      1u);
  EXPECT_FALSE(has_video(v));
  EXPECT_EQ(A(a).linked_video_id, std::nullopt);
  EXPECT_EQ(A(a).timeline_start, 10.0);
}

// ---------------------------------------------------------------- ApplyKeepSpans

class EditKeepSpans : public EditTest {};

// Spans are sorted before packing, so 1..2 lands at 0..1 and 5..7 at 1..3. At speed 0.5 their
// source ranges are 0.5..1.0 and 2.5..3.5. The first piece keeps the clip's id and the next gets a
// new one.
TEST_F(EditKeepSpans, KeptRangesArePackedFromZero) {
  const core::Id v = video(0.0, 10.0);
  V(v).speed = 0.5;
  V(v).source_out = 5.0;
  const std::vector<TimePair> keep = {{5.0, 7.0}, {1.0, 2.0}};
  EXPECT_EQ(count_of(clip_ops::apply_keep_spans(ctx, {.keep = keep})), 2u);
  EXPECT_THAT(spans(seq().video_clips), ElementsAre(Span{0, 1}, Span{1, 3}));
  EXPECT_EQ(seq().video_clips[0].id, v);
  EXPECT_NE(seq().video_clips[1].id, v);
  EXPECT_EQ(seq().video_clips[0].source_in, 0.5);
  EXPECT_EQ(seq().video_clips[0].source_out, 1.0);
  EXPECT_EQ(seq().video_clips[1].source_in, 2.5);
  EXPECT_EQ(seq().video_clips[1].source_out, 3.5);
  EXPECT_EQ(seq().video_clips[1].source_duration, 1.0);
}

TEST_F(EditKeepSpans, TouchingSpansMergeAndDegenerateOnesAreDropped) {
  video(0.0, 10.0);
  // The spans are half a microsecond apart, which counts as touching. They become one span 1..3,
  // so the clip stays in one piece.
  EXPECT_EQ(count_of(clip_ops::apply_keep_spans(ctx, {.keep = {{1.0, 2.0}, {2.0000005, 3.0}}})), 1u);
  EXPECT_THAT(spans(seq().video_clips), ElementsAre(Span{0, 2}));

  const core::Sequence before = seq();
  // Zero-length, reversed and NaN spans are dropped. With no span left the call does nothing,
  // rather than deleting the clips for lying outside.
  EXPECT_EQ(count_of(clip_ops::apply_keep_spans(ctx, {.keep = {{3.0, 3.0}, {4.0, 1.0}, {NAN, 1.0}}})), 0u);
  EXPECT_EQ(seq(), before);
}

TEST_F(EditKeepSpans, ClipsOutsideEverySpanDisappearAndTextStays) {
  const auto [v, a] = linked(0.0, 2.0);
  const core::Id kept = audio(5.0, 2.0);
  const core::Id title = text(0.0, 9.0);
  EXPECT_EQ(count_of(clip_ops::apply_keep_spans(ctx, {.keep = {{4.0, 6.0}}})), 1u);
  EXPECT_FALSE(has_video(v));
  EXPECT_FALSE(has_audio(a));
  // The audio spans 5..7 and the kept span is 4..6, so 5..6 survives. It keeps its 1 s offset
  // within the span and lands at 1..2.
  EXPECT_THAT(spans(seq().audio_clips), ElementsAre(Span{1, 2}));
  EXPECT_EQ(seq().audio_clips[0].id, kept);
  EXPECT_EQ(T(title).timeline_start, 0.0);
}

}  // namespace
}  // namespace ve::tools
