// The editor's own edits of a sequence: the timeline's drag and track
// buttons, the split, delete and media placement of the editor's commands.
#include <gtest/gtest.h>

#include <string>

#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/tools/clip_ops.hpp"
#include "ve/tools/track_ops.hpp"

namespace ve::tools {
namespace {

using clip_ops::move_clip;
using clip_ops::set_clip_span;
using core::AudioClip;
using core::Sequence;
using core::VideoClip;

// ---------------------------------------------------------------- the timeline's drag and track buttons

struct LinkedPair {
  // The video spans 2..6 and the audio 1..5, both on track 0. The starts differ by 1 s, so a
  // partner that is shifted along can be told from one that merely gets the same start.
  Sequence seq = Sequence::create("S");
  std::string video_id, audio_id;
  LinkedPair() {
    VideoClip v = VideoClip::create(core::Id{"media"}, 0, 2, 4);
    AudioClip a = AudioClip::create(core::Id{"media"}, 0, 1, 4);
    // The links run both ways and are set before push_back, which stores copies: changing v or a
    // afterwards would not reach the sequence.
    v.linked_audio_id = a.id;
    a.linked_video_id = v.id;
    video_id = v.id.str();
    audio_id = a.id.str();
    seq.video_clips.push_back(v);
    seq.audio_clips.push_back(a);
  }
};

TEST(SequenceEdits, MoveCarriesTheLinkedPartner) {
  // start and track are the request for the clip that move_video picks; the remaining fields are
  // the state expected afterwards for both clips. In the first case the video goes from 2 to 3, a
  // shift of +1, so the audio goes from 1 to 2. A request for track 5 adds just one track per kind
  // and lands on index 1.
  struct Case {
    const char* name;
    bool move_video;
    double start;
    std::uint64_t track;
    double video_start, audio_start;
    std::uint64_t video_track, audio_track;
    std::size_t video_tracks, audio_tracks;
  } cases[] = {
      {"video later on its track", true, 3, 0, 3, 2, 0, 0, 1, 1},
      {"video past the last track: one new track each", true, 2, 5, 2, 1, 1, 1, 2, 2},
      {"video before 0 stops at 0, the partner too", true, -10, 0, 0, 0, 0, 0, 1, 1},
      {"audio past the last track", false, 1, 1, 2, 1, 1, 1, 2, 2},
      {"audio earlier: the partner shifts alike", false, 0.5, 0, 1.5, 0.5, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    // A fresh pair for each case, since a move changes the clips and may add tracks.
    LinkedPair p;
    EXPECT_TRUE(move_clip(p.seq, c.move_video ? p.video_id : p.audio_id, c.start, c.track, DragRules{})) << c.name;
    EXPECT_DOUBLE_EQ(p.seq.video_clips[0].timeline_start, c.video_start) << c.name;
    EXPECT_DOUBLE_EQ(p.seq.audio_clips[0].timeline_start, c.audio_start) << c.name;
    EXPECT_EQ(p.seq.video_clips[0].track_index, c.video_track) << c.name;
    EXPECT_EQ(p.seq.audio_clips[0].track_index, c.audio_track) << c.name;
    EXPECT_EQ(p.seq.video_tracks.size(), c.video_tracks) << c.name;
    EXPECT_EQ(p.seq.audio_tracks.size(), c.audio_tracks) << c.name;
  }
  // A partner never moves before 0: the video shifts 1.5 s back, its audio (at 1 s) stops at 0.
  LinkedPair early;
  move_clip(early.seq, early.video_id, 0.5, 0, DragRules{});
  EXPECT_DOUBLE_EQ(early.seq.audio_clips[0].timeline_start, 0.0);

  LinkedPair same;
  // Kept to show that a refused move leaves the sequence untouched, with no track added.
  const Sequence before = same.seq;
  // 2 + 1e-17 rounds to exactly 2 as a double, so the request names the place the clip already
  // has. False stands for "nothing changed" here, as it does for an unknown id below.
  EXPECT_FALSE(move_clip(same.seq, same.video_id, 2 + 1e-17, 0, DragRules{})) << "less than machine epsilon";
  EXPECT_FALSE(move_clip(same.seq, "gone", 5, 0, DragRules{}));
  EXPECT_EQ(same.seq, before);
}

TEST(SequenceEdits, TrimSetsOneClipOnly) {
  LinkedPair p;
  // The span is given as timeline start, timeline duration, source in and source out. They are
  // stored as passed, and unlike a move the edit does not carry over to the linked audio.
  ASSERT_TRUE(set_clip_span(p.seq, p.video_id, ClipType::Video, {3, 2, 1, 3}));
  EXPECT_DOUBLE_EQ(p.seq.video_clips[0].timeline_start, 3);
  EXPECT_DOUBLE_EQ(p.seq.video_clips[0].timeline_duration, 2);
  EXPECT_DOUBLE_EQ(p.seq.video_clips[0].source_in, 1);
  EXPECT_DOUBLE_EQ(p.seq.video_clips[0].source_out, 3);
  EXPECT_DOUBLE_EQ(p.seq.audio_clips[0].timeline_start, 1) << "the partner stays";
  // The id exists, but as a video clip; asked for as audio it is not found.
  EXPECT_FALSE(set_clip_span(p.seq, p.video_id, ClipType::Audio, {0, 1, 0, 1})) << "the kind is looked in alone";
}

TEST(SequenceEdits, RemovingATrackShiftsTheClipsAboveAndRenames) {
  Sequence seq = Sequence::create("S");
  // A new sequence already has one video and one audio track, so these two pushes make three video
  // tracks.
  seq.video_tracks.push_back(core::Track::video(1));
  seq.video_tracks.push_back(core::Track::video(2));
  for (std::uint64_t t : {0, 1, 1, 2}) seq.video_clips.push_back(VideoClip::create(core::Id{}, t, 0, 1));
  // Track 1 goes together with its two clips. The clip on track 0 keeps its index and the one on
  // track 2 moves to 1, so that indices still match positions in the track list.
  ASSERT_TRUE(track_ops::remove_track(seq, ToolTrackKind::Video, 1, DragRules{}));
  ASSERT_EQ(seq.video_tracks.size(), 2u);
  // The names follow the new positions: the track that was third is now V2.
  EXPECT_EQ(seq.video_tracks[0].name, "V1");
  EXPECT_EQ(seq.video_tracks[1].name, "V2");
  ASSERT_EQ(seq.video_clips.size(), 2u);
  EXPECT_EQ(seq.video_clips[0].track_index, 0u);
  EXPECT_EQ(seq.video_clips[1].track_index, 1u) << "V3's clip is now on V2";

  const Sequence before = seq;
  EXPECT_FALSE(track_ops::remove_track(seq, ToolTrackKind::Video, 7, DragRules{}));
  // The only audio track has index 0, so 1 is out of range.
  EXPECT_FALSE(track_ops::remove_track(seq, ToolTrackKind::Audio, 1, DragRules{}));
  EXPECT_EQ(seq, before);
  // The last track of a kind may be removed; none is kept back.
  ASSERT_TRUE(track_ops::remove_track(seq, ToolTrackKind::Audio, 0, DragRules{}));
  EXPECT_TRUE(seq.audio_tracks.empty());

  // The return value says whether the track was found, not whether it is muted now: both calls
  // return true while the flag goes on and off again.
  EXPECT_TRUE(track_ops::toggle_track(seq, ToolTrackKind::Video, 1));
  EXPECT_TRUE(seq.video_tracks[1].is_muted);
  EXPECT_TRUE(track_ops::toggle_track(seq, ToolTrackKind::Video, 1));
  EXPECT_FALSE(seq.video_tracks[1].is_muted);
  EXPECT_FALSE(track_ops::toggle_track(seq, ToolTrackKind::Video, 2));
}

// ---------------------------------------------------------------- the editor's commands

TEST(SequenceEdits, SplitCutsTheClipAndTheLinkedAudioWhereTheTimeFallsOnEach) {
  // t is a timeline time. The audio is cut only if t also falls inside its own span, so splits and
  // audio_splits can differ.
  struct Case {
    const char* name;
    double t;
    bool splits;
    bool audio_splits;
  } cases[] = {
      {"inside both", 3.0, true, true},
      {"within a millisecond of the start", 2.0005, false, false},
      {"within a millisecond of the end", 5.9995, false, false},
      {"outside the clip", 7.0, false, false},
      // The audio spans 1..5, the video 2..6: 5.5 is on the video only.
      {"past the audio's end", 5.5, true, false},
  };
  for (const auto& c : cases) {
    LinkedPair p;
    // Source ranges as long as the 4 s clips let the cut be followed in the source: at t = 3 the
    // video is cut 1 s in, so the left part ends at source time 2 and the right part starts there.
    p.seq.video_clips[0].source_in = 1.0;
    p.seq.video_clips[0].source_out = 5.0;
    p.seq.audio_clips[0].source_out = 4.0;
    const Sequence before = p.seq;
    // Gives the id of the new right part, or nothing if no cut was made; the left part keeps its
    // place at index 0.
    const auto right = clip_ops::split_video_clip(p.seq, p.video_id, c.t);
    ASSERT_EQ(right.has_value(), c.splits) << c.name;
    if (!c.splits) {
      EXPECT_EQ(p.seq, before) << c.name;
      continue;
    }
    ASSERT_EQ(p.seq.video_clips.size(), 2u) << c.name;
    // These references are taken after the split, because adding a clip can reallocate the vector
    // and leave earlier ones dangling.
    const VideoClip& left = p.seq.video_clips[0];
    const VideoClip& piece = p.seq.video_clips[1];
    EXPECT_EQ(piece.id, *right) << c.name;
    EXPECT_DOUBLE_EQ(left.timeline_duration, c.t - 2) << c.name;
    EXPECT_DOUBLE_EQ(left.source_out, 1 + (c.t - 2)) << c.name;
    EXPECT_DOUBLE_EQ(piece.timeline_start, c.t) << c.name;
    EXPECT_DOUBLE_EQ(piece.timeline_duration, 6 - c.t) << c.name;
    EXPECT_DOUBLE_EQ(piece.source_in, 1 + (c.t - 2)) << c.name;
    EXPECT_EQ(p.seq.audio_clips.size(), c.audio_splits ? 2u : 1u) << c.name;
    if (c.audio_splits) {
      const AudioClip& audio_piece = p.seq.audio_clips[1];
      // The audio starts at 1, so at t = 3 its left part is 2 s long while the video's is 1 s.
      EXPECT_DOUBLE_EQ(p.seq.audio_clips[0].timeline_duration, c.t - 1) << c.name;
      EXPECT_DOUBLE_EQ(audio_piece.timeline_start, c.t) << c.name;
      EXPECT_EQ(piece.linked_audio_id, audio_piece.id) << "the right parts are linked";
      EXPECT_EQ(audio_piece.linked_video_id, piece.id);
      EXPECT_EQ(left.linked_audio_id, p.seq.audio_clips[0].id) << "the left parts stay linked";
    } else {
      // At 5.5 the audio has already ended, so the right part must not link to the audio that
      // stays with the left one.
      EXPECT_FALSE(piece.linked_audio_id) << c.name;
    }
  }
  LinkedPair p;
  EXPECT_FALSE(clip_ops::split_video_clip(p.seq, p.audio_id, 3.0)) << "an audio clip is not split";
}

TEST(SequenceEdits, DeleteTakesThePartnerAndSaysWhatWasDeleted) {
  LinkedPair p;
  // A text clip without a partner, for the case where only the named clip goes.
  core::TextClip text = core::TextClip::create(0, "t", 0, 1);
  p.seq.text_clips.push_back(text);
  EXPECT_EQ(clip_ops::clip_kind(p.seq, p.audio_id), clip_ops::ClipKind::Audio);
  // The kind returned is that of the clip named in the call, even though a video clip goes with
  // it.
  EXPECT_EQ(clip_ops::delete_clip_with_partner(p.seq, p.audio_id), clip_ops::ClipKind::Audio);
  EXPECT_TRUE(p.seq.audio_clips.empty());
  EXPECT_TRUE(p.seq.video_clips.empty()) << "the linked video went with it";
  EXPECT_EQ(clip_ops::delete_clip_with_partner(p.seq, text.id.str()), clip_ops::ClipKind::Text);
  // An unknown id gives an empty result, which differs from every kind.
  EXPECT_FALSE(clip_ops::delete_clip_with_partner(p.seq, "gone"));
  EXPECT_FALSE(clip_ops::clip_kind(p.seq, "gone"));
}

TEST(SequenceEdits, PlacingMediaTakesTheHighestFreeTrackOrANewTopOne) {
  core::MediaItem item = core::MediaItem::create("/m.mp4");
  item.duration = 4;
  item.video_streams.emplace_back();
  item.audio_streams.emplace_back();
  Sequence seq = Sequence::create("S");
  // Two empty video tracks now, 0 and 1, to show that the higher one is taken.
  seq.video_tracks.push_back(core::Track::video(1));
  const std::vector<float> peaks{0.5f, 1.0f};
  clip_ops::place_media(seq, item, -2, &peaks);
  ASSERT_EQ(seq.video_clips.size(), 1u);
  ASSERT_EQ(seq.audio_clips.size(), 1u);
  EXPECT_EQ(seq.video_clips[0].track_index, 1u) << "the highest empty track";
  EXPECT_DOUBLE_EQ(seq.video_clips[0].timeline_start, 0) << "never before 0";
  EXPECT_EQ(seq.video_clips[0].linked_audio_id, seq.audio_clips[0].id);
  EXPECT_EQ(seq.audio_clips[0].linked_video_id, seq.video_clips[0].id);
  EXPECT_EQ(seq.audio_clips[0].waveform, peaks);
  // The clip starts at 0: 0.05 is within the tolerance of 0.1, while a distance equal to the
  // tolerance no longer counts as near.
  EXPECT_TRUE(clip_ops::media_placed_near(seq, item.id.str(), 0.05, 0.1));
  EXPECT_FALSE(clip_ops::media_placed_near(seq, item.id.str(), 0.1, 0.1));

  // Every audio track is taken now: the next audio clip gets a new top track.
  item.video_streams.clear();
  // The audio already placed spans 0..4 and would not overlap a clip at 8, yet its track counts as
  // taken: a free track is one without clips. Without a video stream only an audio clip is added.
  clip_ops::place_media(seq, item, 8, nullptr);
  ASSERT_EQ(seq.audio_tracks.size(), 2u);
  // For audio the top is index 0, so the new track goes in at the front and the clips already
  // there must move up by one index. For video the top is the highest index.
  EXPECT_EQ(seq.audio_clips.back().track_index, 0u);
  EXPECT_EQ(seq.audio_clips.front().track_index, 1u) << "the clip below moved down";
  EXPECT_TRUE(seq.audio_clips.back().waveform.empty());
}

}  // namespace
}  // namespace ve::tools
