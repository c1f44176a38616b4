/*
 * Runs the track operations (add, remove, reorder, rename, set state) against the active sequence
 * of the edit fixture. Clips refer to their track by position, so an operation that inserts,
 * removes or moves a track must also rewrite the track_index of the clips concerned. The tests
 * therefore check the track list and the clip indices after the same call. Default names follow
 * the position, counted from 1, and a refused call is compared by its whole error text.
 */
#include "ve/tools/track_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;
using ::testing::ElementsAre;

class EditTracks : public EditTest {
 protected:
  // Video tracks V1 … Vn with one clip on each, the clip ids in track order.
  std::vector<core::Id> video_tracks_with_clips(std::size_t n) {
    // The tracks are cleared but the clips are not, so a test that calls this more than once has
    // to empty video_clips itself.
    seq().video_tracks.clear();
    std::vector<core::Id> ids;
    for (std::size_t i = 0; i < n; ++i) {
      seq().video_tracks.push_back(core::Track::video(i));
      ids.push_back(video(0.0, 1.0, i));
    }
    return ids;
  }
  // Looks each clip up by id, so the result follows the given ids and not the order in which the
  // sequence stores its clips.
  std::vector<std::uint64_t> video_track_indices(const std::vector<core::Id>& ids) {
    std::vector<std::uint64_t> out;
    for (const core::Id& id : ids) out.push_back(V(id).track_index);
    return out;
  }
};

TEST_F(EditTracks, AddTrackAppendsOrInsertsAndRenumbers) {
  const auto ids = video_tracks_with_clips(2);
  seq().video_tracks[1].name = "B-roll";
  EXPECT_EQ(
      std::get<results::TrackIndex>(track_ops::add_track(ctx, {.kind = ToolTrackKind::Video})->as_variant()).index, 2u);
  // Appending leaves the names already there alone, so "B-roll" survives this step.
  EXPECT_THAT(track_names(), ElementsAre("V1", "B-roll", "V3"));

  EXPECT_EQ(std::get<results::TrackIndex>(
                track_ops::add_track(ctx, {.kind = ToolTrackKind::Video, .position = 0})->as_variant())
                .index,
            0u);
  // Inserting at 0 renumbers the tracks behind it, and given names go too: "B-roll", now third,
  // becomes V3. The clips move from 0 and 1 to 1 and 2 with their tracks.
  EXPECT_THAT(track_names(), ElementsAre("V1", "V2", "V3", "V4"));
  EXPECT_THAT(video_track_indices(ids), ElementsAre(1u, 2u));

  ASSERT_TRUE(track_ops::add_track(ctx, {.kind = ToolTrackKind::Video, .position = 1, .name = "Titles"}));
  // The new track keeps the name it was given, while the ones behind it are numbered by position.
  EXPECT_THAT(track_names(), ElementsAre("V1", "Titles", "V3", "V4", "V5"));
  EXPECT_THAT(video_track_indices(ids), ElementsAre(2u, 3u));
}

TEST_F(EditTracks, AddTrackPastTheEndAppendsWithTheAskedNumber) {
  video_tracks_with_clips(3);
  // With three tracks, position 6 lands at index 3, which is what the call returns, but the name
  // is made from the asked position: 6 + 1 gives V7.
  const auto r = track_ops::add_track(ctx, {.kind = ToolTrackKind::Video, .position = 6});
  EXPECT_EQ(std::get<results::TrackIndex>(r->as_variant()).index, 3u);
  EXPECT_THAT(track_names(), ElementsAre("V1", "V2", "V3", "V7"));
}

TEST_F(EditTracks, AKindHoldsAtMost99Tracks) {
  // The fixture already has one audio track; the loop adds 98 more to reach 99. The limit counts
  // each kind apart, so a video track can still be added.
  for (std::size_t i = 1; i < 99; ++i) seq().audio_tracks.push_back(core::Track::audio(i));
  EXPECT_EQ(track_ops::add_track(ctx, {.kind = ToolTrackKind::Audio}).error(),
            "A sequence holds at most 99 audio tracks");
  EXPECT_EQ(seq().audio_tracks.size(), 99u);
  EXPECT_TRUE(track_ops::add_track(ctx, {.kind = ToolTrackKind::Video}));
}

TEST_F(EditTracks, TheOnlyTrackGoesOnlyWithItsClips) {
  audio(0.0, 1.0);
  EXPECT_EQ(track_ops::remove_track(ctx, {.kind = ToolTrackKind::Audio, .index = 0, .delete_clips = false}).error(),
            "Cannot remove last track with clips");
  seq().audio_clips.clear();
  // Refused even with no clips left: for the last track the delete_clips flag decides, not whether
  // clips exist.
  EXPECT_EQ(track_ops::remove_track(ctx, {.kind = ToolTrackKind::Audio, .index = 0, .delete_clips = false}).error(),
            "Cannot remove last track with clips");
  audio(0.0, 1.0);
  const core::Id linked_video = video(0.0, 1.0);
  // The link is set on both sides, because deleting the audio clip must also clear the id that the
  // surviving video clip holds.
  seq().audio_clips[0].linked_video_id = linked_video;
  V(linked_video).linked_audio_id = seq().audio_clips[0].id;
  ASSERT_TRUE(track_ops::remove_track(ctx, {.kind = ToolTrackKind::Audio, .index = 0, .delete_clips = true}));
  EXPECT_TRUE(seq().audio_tracks.empty());
  EXPECT_TRUE(seq().audio_clips.empty());
  EXPECT_EQ(V(linked_video).linked_audio_id, std::nullopt);
  // No audio track is left, so even index 0 fails the range check, before the rule about the last
  // track applies.
  EXPECT_EQ(track_ops::remove_track(ctx, {.kind = ToolTrackKind::Audio, .index = 0, .delete_clips = false}).error(),
            "Track index out of range");
}

TEST_F(EditTracks, RemovingATrackMovesItsClipsUp) {
  const auto ids = video_tracks_with_clips(4);
  seq().video_tracks[0].name = "Main";
  ASSERT_TRUE(track_ops::remove_track(ctx, {.kind = ToolTrackKind::Video, .index = 2, .delete_clips = false}));
  // The clip on removed track 2 drops to track 1, and the one on 3 follows its track to 2.
  // Renumbering also reaches tracks below the removed one, so "Main" turns back into V1.
  EXPECT_THAT(video_track_indices(ids), ElementsAre(0u, 1u, 1u, 2u));
  EXPECT_THAT(track_names(), ElementsAre("V1", "V2", "V3"));

  ASSERT_TRUE(track_ops::remove_track(ctx, {.kind = ToolTrackKind::Video, .index = 0, .delete_clips = false}));
  // Nothing lies below track 0, so its clip stays at 0 and joins the clips of the next track,
  // which shifts down to 0.
  EXPECT_THAT(video_track_indices(ids), ElementsAre(0u, 0u, 0u, 1u));

  ASSERT_TRUE(track_ops::remove_track(ctx, {.kind = ToolTrackKind::Video, .index = 1, .delete_clips = true}));
  EXPECT_FALSE(has_video(ids[3]));
  EXPECT_EQ(seq().video_clips.size(), 3u);
}

TEST_F(EditTracks, ReorderMovesTheTrackWithItsClips) {
  struct Case {
    std::uint64_t from, to;
    // Where each clip ends up, listed by its original track. Moving 0 to 2 sends the first clip to
    // 2 and pulls the others down, giving 2, 0, 1.
    std::vector<std::uint64_t> clip_tracks;
  };
  for (const Case& k : {Case{0, 2, {2, 0, 1}}, Case{2, 0, {1, 2, 0}}, Case{1, 1, {0, 1, 2}}}) {
    seq().video_clips.clear();
    const auto ids = video_tracks_with_clips(3);
    seq().video_tracks[1].name = "Named";
    // Taken before the move, since the index names a different track afterwards.
    const core::Id moved_track = seq().video_tracks[k.from].id;
    ASSERT_TRUE(track_ops::reorder_tracks(ctx, {.kind = ToolTrackKind::Video, .from_index = k.from, .to_index = k.to}));
    EXPECT_EQ(video_track_indices(ids), k.clip_tracks) << k.from << " -> " << k.to;
    EXPECT_EQ(seq().video_tracks[k.to].id, moved_track);
    // Even the move from 1 to 1 renumbers, so "Named" becomes V2.
    EXPECT_THAT(track_names(), ElementsAre("V1", "V2", "V3"));
  }
  EXPECT_EQ(track_ops::reorder_tracks(ctx, {.kind = ToolTrackKind::Video, .from_index = 0, .to_index = 3}).error(),
            "Track index out of range");
}

TEST_F(EditTracks, RenameAndStateChangeOnlyWhatIsGiven) {
  seq().audio_tracks[0].is_muted = true;
  ASSERT_TRUE(track_ops::set_track_state(ctx, {.kind = ToolTrackKind::Audio, .index = 0, .locked = true}));
  EXPECT_TRUE(seq().audio_tracks[0].is_muted);
  EXPECT_TRUE(seq().audio_tracks[0].is_locked);
  ASSERT_TRUE(track_ops::rename_track(ctx, {.kind = ToolTrackKind::Audio, .index = 0, .name = "Dialogue"}));
  EXPECT_EQ(seq().audio_tracks[0].name, "Dialogue");
  EXPECT_EQ(track_ops::rename_track(ctx, {.kind = ToolTrackKind::Video, .index = 1, .name = "x"}).error(),
            "Track index out of range");
  // The index is checked even when no state is given to change.
  EXPECT_EQ(track_ops::set_track_state(ctx, {.kind = ToolTrackKind::Video, .index = 5}).error(),
            "Track index out of range");
  // Has to stay last, as the steps above need the active sequence.
  drop_active_sequence();
  EXPECT_EQ(track_ops::add_track(ctx, {.kind = ToolTrackKind::Video}).error(), "No active sequence");
}

}  // namespace
}  // namespace ve::tools
