// Clip placement, removal, queries, the clipboard, links and groups.

#include "ve/tools/clip_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;
using ::testing::ElementsAre;
using testing::starts;

// Checks the everyday clip operations: adding, inserting, moving, nudging, duplicating and
// deleting clips, opening gaps, describing the timeline, the clipboard, and links and groups.
// Operations take ctx and edit the fixture's sequence, while selection and clipboard contents live
// in state and so outlast a call. Much of what is pinned is agreement between records that name
// each other, such as a clip and its linked partner, or a clip and its group. Several tests also
// fix the order in which an operation makes its checks, by breaking two conditions at once and
// seeing which error comes back.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Compared as a whole text. Its second half is a promise, so tests that expect it also check that
// the clips are as before.
constexpr std::string_view kNotFinite = "The edit would store a number that is not finite; nothing was changed";

template <class A>
A as(const ToolOutcome& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  // A result of another kind makes std::get throw, which ends the test there.
  return std::get<A>(r->as_variant());
}

// Also used for group_clips, which returns the new group's id in the same result type.
core::Id new_id(const ToolOutcome& r) { return as<results::ClipId>(r).clip_id; }

class EditClipPlacement : public EditTest {};

// With no source_out the clip runs to the end of the media at 10.0, so its length is 10 - 2 = 8.
// Asking for track 2 with one track present opens the two in between and at the index, on the
// video side only.
TEST_F(EditClipPlacement, AddClipTakesTheMediaRangeAndOpensMissingTracks) {
  const core::Id id = new_id(clip_ops::add_clip(
      ctx,
      {.media_id = media_id, .track_index = 2, .timeline_start = 4.0, .clip_type = ClipType::Video, .source_in = 2.0}));
  const core::VideoClip& c = V(id);
  EXPECT_EQ(c.track_index, 2u);
  EXPECT_EQ(c.timeline_start, 4.0);
  EXPECT_EQ(c.source_in, 2.0);
  EXPECT_EQ(c.source_out, 10.0);
  EXPECT_EQ(c.timeline_duration, 8.0);
  EXPECT_EQ(c.source_duration, 8.0);
  EXPECT_THAT(track_names(), ElementsAre("V1", "V2", "V3"));
  EXPECT_THAT(track_names(false), ElementsAre("A1"));
}

// An existing track is accepted whatever the count. A new one may lie at most one past the next
// free index, so with 1 track index 2 passes and 3 does not, and opening it may not take the total
// beyond 99, so with 98 tracks index 99 fails.
TEST_F(EditClipPlacement, TrackIndicesFarPastTheLastTrackAreRefusedBeforeAnyChange) {
  struct Case {
    std::size_t existing;
    std::uint64_t index;
    bool accepted;
  };
  for (const Case& k : {Case{1, 0, true}, Case{1, 2, true}, Case{1, 3, false}, Case{0, 1, true}, Case{0, 2, false},
                        Case{97, 98, true}, Case{98, 99, false}, Case{120, 119, true}, Case{120, 120, false}}) {
    // Tracks and clips are rebuilt for each case, so tracks opened by one case do not raise the
    // limit for the next.
    seq().audio_tracks.clear();
    for (std::size_t i = 0; i < k.existing; ++i) seq().audio_tracks.push_back(core::Track::audio(i));
    seq().audio_clips.clear();
    const auto r = clip_ops::add_clip(
        ctx, {.media_id = media_id, .track_index = k.index, .timeline_start = 0.0, .clip_type = ClipType::Audio});
    EXPECT_EQ(r.has_value(), k.accepted) << k.existing << " tracks, index " << k.index;
    if (k.accepted) {
      // An index inside the existing range opens nothing, hence the maximum: 120 tracks with index
      // 119 stay 120, while 1 track with index 2 becomes 3.
      EXPECT_EQ(seq().audio_tracks.size(), std::max<std::size_t>(k.existing, k.index + 1));
    } else {
      EXPECT_EQ(seq().audio_tracks.size(), k.existing);
      // A refusal must come before tracks are opened or the clip is stored, so both lists are
      // checked.
      EXPECT_TRUE(seq().audio_clips.empty());
      EXPECT_THAT(r.error(), ::testing::StartsWith("Track index " + std::to_string(k.index) + " is out of range"));
    }
  }
}

// With both the media and the sequence missing, the media error wins. The second call uses valid
// media to reach the sequence check.
TEST_F(EditClipPlacement, MissingMediaIsReportedBeforeTheMissingSequence) {
  drop_active_sequence();
  const auto r = clip_ops::add_clip(ctx, {.media_id = core::Id("nope"), .clip_type = ClipType::Video});
  EXPECT_EQ(r.error(), "Media not found: nope");
  const auto r2 = clip_ops::add_clip(ctx, {.media_id = media_id, .clip_type = ClipType::Video});
  EXPECT_EQ(r2.error(), "No active sequence");
}

TEST_F(EditClipPlacement, NonFiniteTimesAreRefused) {
  EXPECT_EQ(
      clip_ops::add_clip(ctx, {.media_id = media_id, .timeline_start = kInf, .clip_type = ClipType::Video}).error(),
      kNotFinite);
  // The bad number here is in the source range and not in the position, so the derived length has
  // to be checked too.
  EXPECT_EQ(clip_ops::add_clip(ctx, {.media_id = media_id, .clip_type = ClipType::Audio, .source_out = NAN}).error(),
            kNotFinite);
  EXPECT_TRUE(seq().video_clips.empty());
  EXPECT_TRUE(seq().audio_clips.empty());

  // The largest double is about 1.8e308. Moving this clip by another 1e308 would give infinity,
  // although each argument of the insert is finite by itself.
  video(1e308, 1.0);
  const core::Sequence before = seq();
  // Rippling the far clip by the new clip's length would carry it past the largest double.
  EXPECT_EQ(clip_ops::insert_clip(ctx, {.media_id = media_id,
                                        .timeline_start = 0.0,
                                        .clip_type = ClipType::Video,
                                        .source_out = 1e308,
                                        .ripple_all_tracks = false})
                .error(),
            kNotFinite);
  // The new clip must not remain when the ripple is refused, so the whole sequence is compared.
  EXPECT_EQ(seq(), before);
}

// A clip moves when its start is at or after the insertion time. The one at 5.0 moves by the new
// length of 4 to 9.0, while the one at 4.0 stays even though it ends exactly at 5.0.
TEST_F(EditClipPlacement, InsertClipRipplesTheSameTrackOrEveryTrack) {
  const core::Id same = video(5.0, 2.0);
  const core::Id earlier = video(4.0, 1.0);
  const core::Id other_track = video(6.0, 1.0, 1);
  seq().video_tracks.push_back(core::Track::video(1));
  const core::Id sound = audio(6.0, 1.0);
  const core::Id title = text(8.0, 1.0);

  ASSERT_TRUE(clip_ops::insert_clip(ctx, {.media_id = media_id,
                                          .timeline_start = 5.0,
                                          .clip_type = ClipType::Video,
                                          .source_in = 0.0,
                                          .source_out = 4.0,
                                          .ripple_all_tracks = false})
                  .has_value());
  EXPECT_EQ(V(same).timeline_start, 9.0);
  EXPECT_EQ(V(earlier).timeline_start, 4.0);
  EXPECT_EQ(V(other_track).timeline_start, 6.0);
  EXPECT_EQ(A(sound).timeline_start, 6.0);
  EXPECT_EQ(T(title).timeline_start, 8.0);

  // The inserted audio is 1 s long, so later clips on both video tracks, the audio track and the
  // title each move by one second.
  ASSERT_TRUE(clip_ops::insert_clip(ctx, {.media_id = media_id,
                                          .timeline_start = 5.0,
                                          .clip_type = ClipType::Audio,
                                          .source_out = 1.0,
                                          .ripple_all_tracks = true})
                  .has_value());
  EXPECT_EQ(V(same).timeline_start, 10.0);
  EXPECT_EQ(V(other_track).timeline_start, 7.0);
  EXPECT_EQ(A(sound).timeline_start, 7.0);
  EXPECT_EQ(T(title).timeline_start, 9.0);
  EXPECT_EQ(V(earlier).timeline_start, 4.0);
}

TEST_F(EditClipPlacement, DeleteClipRemovesTheLinkedClipOnlyWhenAsked) {
  const auto [v1, a1] = linked(0.0, 2.0);
  const auto [v2, a2] = linked(2.0, 2.0);
  // Deleting an id that does not exist counts as success, so callers need not check first.
  EXPECT_TRUE(clip_ops::delete_clip(ctx, {.clip_id = core::Id("missing"), .clip_type = ClipType::Video}));

  ASSERT_TRUE(clip_ops::delete_clip(ctx, {.clip_id = v1, .clip_type = ClipType::Video, .delete_linked = true}));
  EXPECT_FALSE(has_video(v1));
  EXPECT_FALSE(has_audio(a1));

  // Without it the partner stays, and no longer names a clip that is gone.
  ASSERT_TRUE(clip_ops::delete_clip(ctx, {.clip_id = v2, .clip_type = ClipType::Video}));
  EXPECT_FALSE(has_video(v2));
  ASSERT_TRUE(has_audio(a2));
  EXPECT_EQ(A(a2).linked_video_id, std::nullopt);
}

// Deletion also has to take the id out of the group's list. The group itself stays with its
// remaining member.
TEST_F(EditClipPlacement, DeletedClipsLeaveTheirGroup) {
  const core::Id v = video(0.0, 1.0);
  const core::Id a = audio(0.0, 1.0);
  const core::Id g =
      new_id(clip_ops::group_clips(ctx, {.clip_ids = {v, a}, .clip_types = {ClipType::Video, ClipType::Audio}}));
  ASSERT_TRUE(clip_ops::delete_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video}));
  ASSERT_EQ(seq().groups.size(), 1u);
  EXPECT_EQ(seq().groups[0].id, g);
  EXPECT_TRUE(seq().groups[0].video_clip_ids.empty());
  EXPECT_THAT(seq().groups[0].audio_clip_ids, ElementsAre(a));
}

TEST_F(EditClipPlacement, DuplicateKeepsTheLookButNotTheLink) {
  const auto [v, a] = linked(2.0, 3.0);
  core::VideoClip& c = V(v);
  c.speed = 2.0;
  c.source_in = 1.0;
  // Six source seconds at speed 2 match the 3 s timeline length, so the copy can be checked for a
  // consistent range and speed.
  c.source_out = 7.0;
  c.transform.scale_x = 1.5f;
  c.filters.saturation = 0.2f;
  c.effects.push_back(core::Effect::create(core::effect::Blur{}));
  c.transition_out =
      core::Transition{core::TransitionType::Wipe, 0.5, core::TransitionDirection::Up, core::Easing::EaseIn};
  c.keyframes.push_back({core::KeyframeProperty::Opacity, {{0.5, 0.2, core::Interpolation::Linear}}});
  const core::Id g = new_id(clip_ops::group_clips(ctx, {.clip_ids = {v}, .clip_types = {ClipType::Video}}));

  // With no target given, the copy goes on the same track right behind the original, at 2 + 3 = 5.
  const core::Id copy = new_id(clip_ops::duplicate_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video}));
  const core::VideoClip& d = V(copy);
  const core::VideoClip& o = V(v);
  EXPECT_NE(copy, v);
  EXPECT_EQ(d.timeline_start, 5.0);
  EXPECT_EQ(d.timeline_duration, 3.0);
  EXPECT_EQ(d.track_index, 0u);
  EXPECT_EQ(d.source_in, 1.0);
  EXPECT_EQ(d.source_out, 7.0);
  EXPECT_EQ(d.speed, 2.0);
  EXPECT_EQ(d.transform, o.transform);
  EXPECT_EQ(d.filters, o.filters);
  EXPECT_EQ(d.transition_out, o.transition_out);
  EXPECT_EQ(d.keyframes, o.keyframes);
  ASSERT_EQ(d.effects.size(), 1u);
  // Effects are copied with new ids, so the original and the copy do not share one.
  EXPECT_NE(d.effects[0].id, o.effects[0].id);
  EXPECT_EQ(d.effects[0].effect_type, o.effects[0].effect_type);
  // A link is one to one and the audio still belongs to the original, so the copy starts unlinked.
  EXPECT_EQ(d.linked_audio_id, std::nullopt);
  EXPECT_EQ(d.group_id, g);
  // Unlike the link, group membership is inherited, and the group's own list must gain the copy as
  // well.
  EXPECT_THAT(seq().groups[0].video_clip_ids, ElementsAre(v, copy));

  const core::Id moved = new_id(clip_ops::duplicate_clip(
      ctx, {.clip_id = a, .clip_type = ClipType::Audio, .target_track = 5, .target_time = 20.0}));
  EXPECT_EQ(A(moved).track_index, 5u);  // no track is opened for a duplicate
  EXPECT_EQ(A(moved).timeline_start, 20.0);
  EXPECT_EQ(seq().audio_tracks.size(), 1u);
  EXPECT_EQ(clip_ops::duplicate_clip(ctx, {.clip_id = core::Id("x"), .clip_type = ClipType::Audio}).error(),
            "Audio clip not found");
}

// The track is opened before the clip is looked up, so the failed call still leaves V2 behind.
// Changing that order would change what a failed move does.
TEST_F(EditClipPlacement, MoveClipOpensTheTrackEvenWhenTheClipIsMissing) {
  const auto r =
      clip_ops::move_clip(ctx, {.clip_id = core::Id("x"), .clip_type = ClipType::Video, .new_track_index = 1});
  EXPECT_EQ(r.error(), "Video clip not found");
  EXPECT_THAT(track_names(), ElementsAre("V1", "V2"));

  const auto [v, a] = linked(2.0, 1.0);
  ASSERT_TRUE(clip_ops::move_clip(ctx, {.clip_id = v,
                                        .clip_type = ClipType::Video,
                                        .new_timeline_start = 5.0,
                                        .new_track_index = 1,
                                        .move_linked = true}));
  EXPECT_EQ(V(v).timeline_start, 5.0);
  EXPECT_EQ(V(v).track_index, 1u);
  EXPECT_EQ(A(a).timeline_start, 5.0);
  // The linked partner follows in time but keeps its own track, since the new index refers to
  // video tracks.
  EXPECT_EQ(A(a).track_index, 0u);
  // Without move_linked the partner is left where it was, so a linked pair can be put out of step
  // on purpose.
  ASSERT_TRUE(clip_ops::move_clip(ctx, {.clip_id = a, .clip_type = ClipType::Audio, .new_timeline_start = 1.0}));
  EXPECT_EQ(V(v).timeline_start, 5.0);
}

TEST_F(EditClipPlacement, NudgeStopsAtZeroAndCountsFrames) {
  seq().frame_rate = 25.0;
  const core::Id v = video(1.0, 1.0);
  // Two frames at 25 per second are 2 / 25 = 0.08 s, so the clip goes from 1.0 to 1.08. The
  // comparison allows for rounding because 0.08 has no exact double.
  ASSERT_TRUE(clip_ops::nudge_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .delta = 2.0, .in_frames = true}));
  EXPECT_DOUBLE_EQ(V(v).timeline_start, 1.08);
  // The sum would be below zero, so the start is held at 0 and the call still succeeds.
  ASSERT_TRUE(clip_ops::nudge_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .delta = -5.0}));
  EXPECT_EQ(V(v).timeline_start, 0.0);

  // Frames are turned into seconds by dividing by the rate, so a rate of 0 has to be refused
  // before the division.
  seq().frame_rate = 0.0;
  EXPECT_EQ(
      clip_ops::nudge_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .delta = 1.0, .in_frames = true}).error(),
      "NudgeClip in frames needs a frame rate above 0");
  EXPECT_EQ(clip_ops::nudge_clip(ctx, {.clip_id = v, .clip_type = ClipType::Video, .delta = NAN}).error(), kNotFinite);
  EXPECT_EQ(V(v).timeline_start, 0.0);
}

// The track list applies to the named kind alone. Video on track 0 stays, video on track 1 moves,
// and the audio and text after 4.0 move regardless of track, which gives the count of 3.
TEST_F(EditClipPlacement, CreateGapLimitsOnlyTheNamedKind) {
  seq().video_tracks.push_back(core::Track::video(1));
  const core::Id v0 = video(5.0, 1.0, 0);
  const core::Id v1 = video(5.0, 1.0, 1);
  const core::Id v_before = video(1.0, 1.0, 1);
  const core::Id a0 = audio(5.0, 1.0, 0);
  const core::Id t = text(5.0, 1.0);
  seq().markers.push_back(core::Marker::create("m", 6.0));

  const auto r = clip_ops::create_gap(ctx, {.time = 4.0,
                                            .duration = 2.0,
                                            .track_indices = std::vector<std::uint64_t>{1},
                                            .track_kind = ToolTrackKind::Video});
  EXPECT_EQ(as<results::Count>(r).count, 3u);
  EXPECT_EQ(V(v0).timeline_start, 5.0);
  EXPECT_EQ(V(v1).timeline_start, 7.0);
  // This clip is on the chosen track but starts before the gap, so it does not move.
  EXPECT_EQ(V(v_before).timeline_start, 1.0);
  EXPECT_EQ(A(a0).timeline_start, 7.0);
  EXPECT_EQ(T(t).timeline_start, 7.0);
  // Markers are not clips and keep their time, even when they lie after the gap.
  EXPECT_EQ(seq().markers[0].time, 6.0);

  // Without a kind the list limits nothing.
  const auto all =
      clip_ops::create_gap(ctx, {.time = 0.0, .duration = 1.0, .track_indices = std::vector<std::uint64_t>{7}});
  // The gap opens at 0, so the three video clips, the audio clip and the text clip shift, although
  // none of them is on track 7.
  EXPECT_EQ(as<results::Count>(all).count, 5u);
}

// Selection lives in state, so it works without an active sequence. The count is the number of ids
// passed, while just the first is stored, and an empty list clears the selection.
TEST_F(EditClipPlacement, SelectClipsKeepsTheFirstId) {
  drop_active_sequence();
  EXPECT_EQ(as<results::Count>(clip_ops::select_clips(ctx, {.clip_ids = {core::Id("a"), core::Id("b")}})).count, 2u);
  EXPECT_EQ(state.selected_clip, "a");
  EXPECT_EQ(as<results::Count>(clip_ops::select_clips(ctx, {.clip_ids = {}})).count, 0u);
  EXPECT_EQ(state.selected_clip, std::nullopt);
}

TEST_F(EditClipPlacement, QueriesDescribeClipsByKind) {
  const core::Id v = video(4.0, 2.0);
  V(v).speed = 1.5;
  const core::Id a = audio(1.0, 2.0, 0);
  A(a).volume = 0.5f;
  A(a).is_muted = true;
  const core::Id early = video(2.0, 0.5);
  const core::Id tie = audio(4.0, 1.0);
  text(30.0, 1.0);

  const ClipInfoResult vi =
      as<ClipInfoResult>(clip_ops::get_clip_info(ctx, {.clip_id = v, .clip_type = ClipType::Video}));
  EXPECT_EQ(vi.timeline_end, 6.0);
  EXPECT_EQ(vi.speed, 1.5);
  // Fields that do not apply to the clip's kind are left empty, so a missing volume can be told
  // from a volume of zero. Speed is treated the same way for audio.
  EXPECT_EQ(vi.volume, std::nullopt);
  EXPECT_EQ(vi.is_muted, std::nullopt);
  const ClipInfoResult ai =
      as<ClipInfoResult>(clip_ops::get_clip_info(ctx, {.clip_id = a, .clip_type = ClipType::Audio}));
  EXPECT_EQ(ai.clip_type, ClipType::Audio);
  EXPECT_EQ(ai.volume, 0.5f);
  EXPECT_EQ(ai.pan, 0.0f);
  EXPECT_EQ(ai.is_muted, true);
  EXPECT_EQ(ai.speed, std::nullopt);
  EXPECT_EQ(clip_ops::get_clip_info(ctx, {.clip_id = v, .clip_type = ClipType::Audio}).error(), "Audio clip not found");

  const auto ids = [](const results::ClipList& l) {
    std::vector<core::Id> out;
    for (const ClipInfoResult& c : l.clips) out.push_back(c.id);
    return out;
  };
  // The list is ordered by start and not by insertion. Video comes before audio at the shared
  // start of 4.0, and the text clip is not listed.
  EXPECT_THAT(ids(as<results::ClipList>(clip_ops::list_clips(ctx, {}))), ElementsAre(a, early, v, tie));
  // A clip that only touches the range is listed.
  EXPECT_THAT(ids(as<results::ClipList>(clip_ops::list_clips(ctx, {.time_range = std::pair{6.0, 8.0}}))),
              ElementsAre(v));
  EXPECT_THAT(ids(as<results::ClipList>(clip_ops::list_clips(ctx, {.clip_type = ClipType::Audio}))),
              ElementsAre(a, tie));

  playback.current_time = 3.5;
  const TimelineInfoResult info = as<TimelineInfoResult>(clip_ops::get_timeline_info(ctx));
  // The end of the text clip, 30 + 1, sets the duration, although text is in neither of the clip
  // counts below.
  EXPECT_EQ(info.duration, 31.0);
  EXPECT_EQ(info.video_clip_count, 2u);
  EXPECT_EQ(info.audio_clip_count, 2u);
  EXPECT_EQ(info.video_track_count, 1u);
  EXPECT_EQ(info.current_time, 3.5);
  EXPECT_EQ(info.frame_rate, 24.0);
  EXPECT_EQ(info.resolution, (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
}

// ---------------------------------------------------------------- clipboard

class EditClipboard : public EditTest {};

// The origin is the earliest copied start, 3.0. The video lay 2 s after it and is pasted at 10 + 2
// = 12, while the audio lands on 10 itself.
TEST_F(EditClipboard, PasteKeepsDistancesFromTheEarliestCopiedClip) {
  const core::Id v = video(5.0, 1.0, 0);
  const core::Id a = audio(3.0, 2.0, 0);
  EXPECT_EQ(as<results::Count>(
                clip_ops::copy_clips(ctx, {.clip_ids = {v, a}, .clip_types = {ClipType::Video, ClipType::Audio}}))
                .count,
            2u);
  EXPECT_EQ(state.clipboard_origin, 3.0);
  // Pasting twice shows that the clipboard is not used up and that its stored times are not
  // shifted by a paste.
  for (int round = 0; round < 2; ++round) {
    const auto pasted = as<results::ClipIds>(
        clip_ops::paste_clips(ctx, {.track_index = 1, .timeline_start = 10.0, .track_kind = ToolTrackKind::Audio}));
    ASSERT_EQ(pasted.clip_ids.size(), 2u);
    const core::VideoClip& pv = V(pasted.clip_ids[0]);
    const core::AudioClip& pa = A(pasted.clip_ids[1]);
    EXPECT_EQ(pv.timeline_start, 12.0);
    EXPECT_EQ(pa.timeline_start, 10.0);
    EXPECT_EQ(pv.track_index, 1u);
    // The given track index goes to both clips, and the audio track kind does not limit it to the
    // audio clip.
    EXPECT_EQ(pa.track_index, 1u);
    EXPECT_NE(pv.id, v);
    EXPECT_NE(pa.id, a);
  }
  EXPECT_EQ(seq().video_clips.size(), 3u);
  EXPECT_EQ(seq().video_tracks.size(), 1u);  // pasting opens no track
}

// Ids and types are matched by position, so an id without a type is left out and the first copy
// takes one clip.
TEST_F(EditClipboard, CopyUsesPairsAndCutRemovesWhatItFound) {
  const core::Id v1 = video(0.0, 1.0);
  const core::Id v2 = video(1.0, 1.0);
  EXPECT_EQ(
      as<results::Count>(clip_ops::copy_clips(ctx, {.clip_ids = {v1, v2}, .clip_types = {ClipType::Video}})).count, 1u);
  EXPECT_EQ(state.clipboard_video_clips.size(), 1u);

  const core::Id a = audio(4.0, 1.0);
  const auto cut = clip_ops::cut_clips(ctx, {.clip_ids = {v2, core::Id("missing"), a},
                                             .clip_types = {ClipType::Video, ClipType::Video, ClipType::Audio}});
  // The cut counts the pairs it was given, including the missing one, whereas a copy counts what
  // it found. The clipboard sizes below show what was really taken.
  EXPECT_EQ(as<results::Count>(cut).count, 3u);
  EXPECT_EQ(state.clipboard_video_clips.size(), 1u);
  EXPECT_EQ(state.clipboard_audio_clips.size(), 1u);
  // The video cut here starts at 1.0 and the audio at 4.0, so the earlier one sets the origin.
  EXPECT_EQ(state.clipboard_origin, 1.0);
  EXPECT_FALSE(has_video(v2));
  EXPECT_FALSE(has_audio(a));
  EXPECT_TRUE(has_video(v1));
  // The originals are gone by now, so this works only because the clipboard holds copies and not
  // references into the sequence.
  EXPECT_TRUE(clip_ops::paste_clips(ctx, {.timeline_start = 0.0}).has_value());

  EXPECT_EQ(
      as<results::Count>(clip_ops::copy_clips(ctx, {.clip_ids = {core::Id("none")}, .clip_types = {ClipType::Audio}}))
          .count,
      0u);
  // A copy that finds nothing still replaces the earlier contents, leaving an empty clipboard with
  // its origin back at 0.
  EXPECT_EQ(state.clipboard_origin, 0.0);
  drop_active_sequence();
  // Both conditions fail here, and the empty clipboard is reported before the missing sequence.
  EXPECT_EQ(clip_ops::paste_clips(ctx, {}).error(), "Clipboard is empty");
}

TEST_F(EditClipboard, FailedCopyLeavesTheClipboard) {
  const core::Id v = video(2.0, 1.0);
  ASSERT_TRUE(clip_ops::copy_clips(ctx, {.clip_ids = {v}, .clip_types = {ClipType::Video}}));
  drop_active_sequence();
  // The sequence is checked before the clipboard is cleared, so the clip copied earlier survives
  // the failed call.
  EXPECT_EQ(clip_ops::copy_clips(ctx, {.clip_ids = {}, .clip_types = {}}).error(), "No active sequence");
  EXPECT_EQ(state.clipboard_video_clips.size(), 1u);
  // With something on the clipboard, paste gets past its first check and reports the missing
  // sequence.
  EXPECT_EQ(clip_ops::paste_clips(ctx, {}).error(), "No active sequence");
}

TEST_F(EditClipboard, PastedClipsKeepTheirLook) {
  const auto [v, a] = linked(0.0, 2.0);
  V(v).filters.brightness = 0.3f;
  V(v).transform.rotation = 45.0f;
  V(v).mask = core::VideoMask{"person", "all", {}};
  V(v).keep_ranges = {{0.5, 1.5}};
  V(v).effects.push_back(core::Effect::create(core::effect::Glow{}));
  A(a).is_muted = true;
  A(a).fade_in = 0.25;
  A(a).waveform = {0.1f, 0.4f};
  ASSERT_TRUE(clip_ops::copy_clips(ctx, {.clip_ids = {v, a}, .clip_types = {ClipType::Video, ClipType::Audio}}));
  const auto ids = as<results::ClipIds>(clip_ops::paste_clips(ctx, {.timeline_start = 4.0})).clip_ids;
  const core::VideoClip& pv = V(ids[0]);
  const core::AudioClip& pa = A(ids[1]);
  EXPECT_EQ(pv.filters, V(v).filters);
  EXPECT_EQ(pv.transform, V(v).transform);
  EXPECT_EQ(pv.mask, V(v).mask);
  EXPECT_EQ(pv.keep_ranges, V(v).keep_ranges);
  ASSERT_EQ(pv.effects.size(), 1u);
  // As with a duplicate, a pasted effect gets an id of its own.
  EXPECT_NE(pv.effects[0].id, V(v).effects[0].id);
  // Both halves of the linked pair were copied together, yet neither pasted clip is linked, so a
  // caller that wants the pair joined must link it again.
  EXPECT_EQ(pv.linked_audio_id, std::nullopt);
  EXPECT_TRUE(pa.is_muted);
  EXPECT_EQ(pa.fade_in, 0.25);
  EXPECT_EQ(pa.waveform, A(a).waveform);
  EXPECT_EQ(pa.linked_video_id, std::nullopt);
}

// ---------------------------------------------------------------- links and groups

class EditLinksAndGroups : public EditTest {};

TEST_F(EditLinksAndGroups, LinkNeedsOneClipOfEachKind) {
  const core::Id a1 = audio(0.0, 1.0);
  const core::Id a2 = audio(1.0, 1.0);
  const core::Sequence before = seq();
  EXPECT_EQ(clip_ops::link_clips(
                ctx, {.clip_id_1 = a1, .clip_type_1 = ClipType::Audio, .clip_id_2 = a2, .clip_type_2 = ClipType::Audio})
                .error(),
            "Can only link video to audio or audio to video");
  EXPECT_EQ(seq(), before);

  const core::Id v = video(0.0, 1.0);
  ASSERT_TRUE(clip_ops::link_clips(
      ctx,
      {.clip_id_1 = core::Id("gone"), .clip_type_1 = ClipType::Audio, .clip_id_2 = v, .clip_type_2 = ClipType::Video}));
  // The order of the two kinds does not matter, and a missing partner does not fail the call. The
  // link is written on the clip that exists and names the id as given.
  EXPECT_EQ(V(v).linked_audio_id, core::Id("gone"));
}

// A link is stored on both clips, so relinking has three records to change: the two new partners
// and the old audio, which must stop naming the video.
TEST_F(EditLinksAndGroups, RelinkingReleasesTheFormerPartner) {
  const auto [v, a_old] = linked(0.0, 1.0);
  const core::Id a_new = audio(0.0, 1.0);
  ASSERT_TRUE(clip_ops::link_clips(
      ctx, {.clip_id_1 = v, .clip_type_1 = ClipType::Video, .clip_id_2 = a_new, .clip_type_2 = ClipType::Audio}));
  EXPECT_EQ(V(v).linked_audio_id, a_new);
  EXPECT_EQ(A(a_new).linked_video_id, v);
  EXPECT_EQ(A(a_old).linked_video_id, std::nullopt);
}

TEST_F(EditLinksAndGroups, GroupingMovesClipsBetweenGroups) {
  const core::Id v = video(0.0, 1.0);
  const core::Id a = audio(0.0, 1.0);
  // The missing id is skipped without an error, and the group is created from the clips that were
  // found, under the default name because none was given.
  const core::Id first =
      new_id(clip_ops::group_clips(ctx, {.clip_ids = {v, a, core::Id("missing")},
                                         .clip_types = {ClipType::Video, ClipType::Audio, ClipType::Video}}));
  ASSERT_EQ(seq().groups.size(), 1u);
  EXPECT_EQ(seq().groups[0].name, "Group");
  const core::Id second =
      new_id(clip_ops::group_clips(ctx, {.clip_ids = {v}, .clip_types = {ClipType::Video}, .name = "Intro"}));
  EXPECT_EQ(V(v).group_id, second);
  // A clip belongs to one group at a time, so joining the second removes it from the first group's
  // list.
  EXPECT_TRUE(seq().groups[0].video_clip_ids.empty());
  EXPECT_THAT(seq().groups[0].audio_clip_ids, ElementsAre(a));
  EXPECT_THAT(seq().groups[1].video_clip_ids, ElementsAre(v));

  // One clip is counted because the video has already left this group. Its audio member loses its
  // group_id so that it does not name a removed group.
  EXPECT_EQ(as<results::Count>(clip_ops::ungroup_clips(ctx, {.group_id = first})).count, 1u);
  EXPECT_EQ(A(a).group_id, std::nullopt);
  EXPECT_EQ(as<results::Count>(clip_ops::ungroup_clips(ctx, {.group_id = core::Id("none")})).count, 0u);
  // The first group is gone and the second remains. An unknown group id gave a count of 0 rather
  // than an error, and removed nothing.
  EXPECT_EQ(seq().groups.size(), 1u);
}

}  // namespace
}  // namespace ve::tools
