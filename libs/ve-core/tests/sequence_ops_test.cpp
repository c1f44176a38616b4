/*
 * Exercises the look-ups, edits and time queries of Project and Sequence on small hand-built
 * timelines. The helpers video and audio make clips with fixed ids, and ids_of turns a result into
 * a list of id texts, so an expectation reads as names in order. Look-ups are compared by address
 * to show that they give the stored element, and parts that must not change are compared with a
 * copy taken before the call. Several timelines repeat an id on purpose, since look-up takes the
 * first match while removal takes every one.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"

namespace ve::core {
namespace {

Id id(const char* text) { return Id::from_str(text); }

// create gives a fresh random id; it is overwritten so that a test can name the clip.
VideoClip video(const char* clip_id, std::uint64_t track, double start, double duration) {
  VideoClip c = VideoClip::create(id("media"), track, start, duration);
  c.id = id(clip_id);
  return c;
}

AudioClip audio(const char* clip_id, std::uint64_t track, double start, double duration) {
  AudioClip c = AudioClip::create(id("media"), track, start, duration);
  c.id = id(clip_id);
  return c;
}

// Serves the pointer list from video_clips_at. The template below reads e.id, which does not
// compile for a pointer element.
std::vector<std::string> ids_of(const std::vector<const VideoClip*>& clips) {
  std::vector<std::string> out;
  for (const auto* c : clips) out.push_back(c->id.str());
  return out;
}

template <class T>
std::vector<std::string> ids_of(const std::vector<T>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id.str());
  return out;
}

// ---------------------------------------------------------------- media pool

TEST(MediaPoolTest, AddReplacesAnItemWithTheSameId) {
  Project p = Project::create("P");
  MediaItem first = MediaItem::create("/a.mp4");
  const Id key = p.add_media(first);
  EXPECT_EQ(key, first.id);

  MediaItem second = MediaItem::create("/b.mp4");
  // With the first item's id, the second lands on the same pool key: the size stays 1 and the name
  // becomes b.mp4.
  second.id = first.id;
  EXPECT_EQ(p.add_media(second), first.id);
  ASSERT_EQ(p.media_pool.size(), 1u);
  ASSERT_NE(p.get_media(first.id), nullptr);
  EXPECT_EQ(p.get_media(first.id)->name, "b.mp4");

  p.add_media(MediaItem::create("/c.mp4"));
  EXPECT_EQ(p.media_pool.size(), 2u);
}

TEST(MediaPoolTest, LookupOfAnUnknownIdGivesNone) {
  Project p = Project::create("P");
  EXPECT_EQ(p.get_media(id("nothing")), nullptr);
  p.add_media(MediaItem::create("/a.mp4"));
  EXPECT_EQ(p.get_media(id("nothing")), nullptr);
  // The const reference selects the const overload; an empty id is looked up like other text and
  // finds nothing.
  const Project& cp = p;
  EXPECT_EQ(cp.get_media(id("")), nullptr);
}

// ---------------------------------------------------------------- look-ups

TEST(ActiveSequenceTest, TheIndexNamesTheSequenceAndAnIndexPastTheEndNamesNone) {
  Project p = Project::create("P");
  p.sequences.push_back(Sequence::create("Second"));
  // cp is a const view of p, so it sees the index changes made through p while selecting the const
  // overload.
  const Project& cp = p;
  struct Case {
    std::uint64_t index;
    const char* name;  // null: no sequence
  };
  for (const Case& c : {Case{0, "Sequence 1"}, Case{1, "Second"}, Case{2, nullptr},
                        Case{std::numeric_limits<std::uint64_t>::max(), nullptr}}) {
    p.active_sequence_index = c.index;
    if (!c.name) {
      EXPECT_EQ(p.active_sequence(), nullptr) << c.index;
      EXPECT_EQ(cp.active_sequence(), nullptr) << c.index;
      continue;
    }
    ASSERT_NE(p.active_sequence(), nullptr) << c.index;
    EXPECT_EQ(p.active_sequence()->name, c.name);
    // Both forms name the stored sequence itself, not a copy.
    EXPECT_EQ(cp.active_sequence(), &p.sequences[c.index]);
    EXPECT_EQ(p.active_sequence(), &p.sequences[c.index]);
  }
  // With no sequences left, even index 0 is past the end.
  p.sequences.clear();
  p.active_sequence_index = 0;
  EXPECT_EQ(p.active_sequence(), nullptr);
}

TEST(ClipLookupTest, FindsEachKindByIdOnAnyTrackAndOnlyInItsOwnKind) {
  Sequence s = Sequence::create("S");
  // The first v-low is on track 3 and the second on track 1, so finding the first shows that
  // stored order decides, not track order.
  s.video_clips = {video("v-top", 0, 0, 1), video("v-low", 3, 5, 1), video("v-low", 1, 9, 1)};
  s.audio_clips = {audio("a", 2, 0, 1)};
  TextClip t = TextClip::create(0, "hello", 0, 1);
  t.id = id("t");
  s.text_clips = {t};

  ASSERT_NE(s.find_video_clip("v-low"), nullptr);
  // A repeated id gives the first clip with it, as the stored order has it.
  EXPECT_EQ(s.find_video_clip("v-low"), &s.video_clips[1]);
  EXPECT_EQ(s.find_video_clip("v-top"), &s.video_clips[0]);
  EXPECT_EQ(s.find_audio_clip("a"), &s.audio_clips[0]);
  EXPECT_EQ(s.find_text_clip("t"), &s.text_clips[0]);
  // An id of one kind is not found as another kind.
  EXPECT_EQ(s.find_audio_clip("v-top"), nullptr);
  EXPECT_EQ(s.find_video_clip("a"), nullptr);
  EXPECT_EQ(s.find_text_clip("a"), nullptr);
  // Near misses: empty, a prefix, a trailing space and another case. The match has to be exact.
  for (const char* unknown : {"", "v", "v-low ", "V-LOW"}) {
    EXPECT_EQ(s.find_video_clip(unknown), nullptr) << unknown;
    EXPECT_EQ(s.find_audio_clip(unknown), nullptr) << unknown;
    EXPECT_EQ(s.find_text_clip(unknown), nullptr) << unknown;
  }

  // The const forms find the same clip; the mutable form changes it in place.
  const Sequence& cs = s;
  EXPECT_EQ(cs.find_video_clip("v-low"), s.find_video_clip("v-low"));
  EXPECT_EQ(cs.find_audio_clip("a"), &s.audio_clips[0]);
  EXPECT_EQ(cs.find_text_clip("t"), &s.text_clips[0]);
  s.find_audio_clip("a")->timeline_start = 4.0;
  EXPECT_EQ(s.audio_clips[0].timeline_start, 4.0);
}

// ---------------------------------------------------------------- removals

class GroupTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture and calls SetUp for each TEST_F, so a test may change s
  // freely. Three video clips carry group g, two of them under the same id v1.
  void SetUp() override {
    for (const char* c : {"v1", "v2", "v1"}) {
      s.video_clips.push_back(video(c, 0, 0, 1));
      s.video_clips.back().group_id = id("g");
    }
    s.audio_clips.push_back(audio("a1", 0, 0, 1));
    s.audio_clips.back().group_id = id("g");
    s.audio_clips.push_back(audio("a2", 0, 0, 1));
    s.audio_clips.back().group_id = id("g");  // names the group without being listed

    ClipGroup g = ClipGroup::create("first");
    g.id = id("g");
    // missing and t1 name no clip in s. remove_group has to pass over them and still reach v2,
    // which is listed after missing.
    g.video_clip_ids = {id("v1"), id("missing"), id("v2")};
    g.audio_clip_ids = {id("a1")};
    g.text_clip_ids = {id("t1")};
    ClipGroup other = ClipGroup::create("other");
    other.id = id("h");
    ClipGroup twin = ClipGroup::create("twin");
    twin.id = id("g");
    twin.audio_clip_ids = {id("a2")};  // only the first group's lists count
    s.groups = {g, other, twin};
  }
  Sequence s = Sequence::create("S");
};

TEST_F(GroupTest, ReleasesTheFirstListedClipsAndRemovesEveryGroupWithTheId) {
  // Two groups have the id g and both go, leaving h. The first one's lists decide the releases: v1
  // frees video clip 0, v2 frees clip 1, and a1 frees the first audio clip. Video clip 2 and a2
  // keep group_id g although no such group remains.
  s.remove_group(id("g"));
  EXPECT_EQ(ids_of(s.groups), (std::vector<std::string>{"h"}));
  EXPECT_FALSE(s.video_clips[0].group_id);
  EXPECT_FALSE(s.video_clips[1].group_id);
  EXPECT_EQ(s.video_clips[2].group_id, id("g")) << "only the first clip with a listed id is released";
  EXPECT_FALSE(s.audio_clips[0].group_id);
  EXPECT_EQ(s.audio_clips[1].group_id, id("g")) << "not listed in the first group";
}

TEST_F(GroupTest, UnknownGroupChangesNothing) {
  const Sequence before = s;
  s.remove_group(id("nope"));
  EXPECT_EQ(s, before);
}

TEST(RemoveTest, RemovesEveryElementWithTheIdAndKeepsOrder) {
  Sequence s = Sequence::create("S");
  s.video_clips = {video("a", 0, 0, 1), video("b", 0, 1, 1), video("a", 1, 2, 1), video("c", 0, 3, 1)};
  // b and x link to each other, so removing x later shows whether the other end is touched.
  s.video_clips[1].linked_audio_id = id("x");
  s.audio_clips = {audio("x", 0, 0, 1), audio("y", 0, 0, 1)};
  s.audio_clips[0].linked_video_id = id("b");
  for (const char* t : {"t1", "t2", "t1"}) {
    s.text_clips.push_back(TextClip::create(0, t, 0, 1));
    s.text_clips.back().id = id(t);
  }
  for (const char* m : {"m1", "m2"}) {
    s.markers.push_back(Marker::create(m, 0));
    s.markers.back().id = id(m);
  }

  // Takes out clips 0 and 2, which lie on different tracks. b and c close up in order, so b is at
  // index 0 for the link check below.
  s.remove_video_clip(id("a"));
  EXPECT_EQ(ids_of(s.video_clips), (std::vector<std::string>{"b", "c"}));
  s.remove_audio_clip(id("x"));
  EXPECT_EQ(ids_of(s.audio_clips), (std::vector<std::string>{"y"}));
  EXPECT_EQ(s.video_clips[0].linked_audio_id, id("x")) << "links are left as they are";
  s.remove_text_clip(id("t1"));
  EXPECT_EQ(ids_of(s.text_clips), (std::vector<std::string>{"t2"}));
  s.remove_marker(id("m2"));
  EXPECT_EQ(ids_of(s.markers), (std::vector<std::string>{"m1"}));

  const Sequence before = s;
  s.remove_video_clip(id("zz"));
  s.remove_audio_clip(id("zz"));
  s.remove_text_clip(id("zz"));
  s.remove_marker(id("zz"));
  EXPECT_EQ(s, before);
}

// ---------------------------------------------------------------- track insertion

TEST(TrackInsertTest, VideoTrackOnTopRenamesAndShiftsOnlyVideoClips) {
  Sequence s = Sequence::create("S");
  s.video_tracks.push_back(Track::video(1));
  // A custom name shows that insertion renames by position: Main ends as V3.
  s.video_tracks[1].name = "Main";
  const Id old_top = s.video_tracks[0].id;
  s.video_clips = {video("a", 0, 0, 1), video("b", 1, 0, 1)};
  s.audio_clips = {audio("x", 0, 0, 1)};
  s.text_clips = {TextClip::create(0, "t", 0, 1)};
  const Sequence before = s;

  s.insert_video_track_at_top();

  ASSERT_EQ(s.video_tracks.size(), 3u);
  EXPECT_EQ(s.video_tracks[0].name, "V1");
  EXPECT_EQ(s.video_tracks[1].name, "V2");
  EXPECT_EQ(s.video_tracks[2].name, "V3");
  // The old top track moves to index 1 and keeps its id, though its name changes from V1 to V2.
  EXPECT_EQ(s.video_tracks[1].id, old_top);
  EXPECT_EQ(s.video_tracks[0].height, 80.0f);
  EXPECT_FALSE(s.video_tracks[0].is_muted || s.video_tracks[0].is_locked);
  // Clip indexes move with their tracks, a from 0 to 1 and b from 1 to 2, so a clip stays on the
  // track it was on.
  EXPECT_EQ(s.video_clips[0].track_index, 1u);
  EXPECT_EQ(s.video_clips[1].track_index, 2u);
  EXPECT_EQ(s.audio_clips, before.audio_clips);
  EXPECT_EQ(s.text_clips, before.text_clips);
  EXPECT_EQ(s.audio_tracks, before.audio_tracks);
}

TEST(TrackInsertTest, AudioTrackOnTopAndSaturatingIndex) {
  Sequence s = Sequence::create("S");
  s.audio_tracks[0].name = "Dialogue";
  // Insertion adds 1 to audio clip indexes: x goes from 0 to 1, while y is already at the largest
  // value and stays there.
  s.audio_clips = {audio("x", 0, 0, 1), audio("y", UINT64_MAX, 0, 1)};
  s.video_clips = {video("a", 0, 0, 1)};

  s.insert_audio_track_at_top();

  ASSERT_EQ(s.audio_tracks.size(), 2u);
  EXPECT_EQ(s.audio_tracks[0].name, "A1");
  EXPECT_EQ(s.audio_tracks[1].name, "A2");
  EXPECT_EQ(s.audio_tracks[0].height, 50.0f);
  EXPECT_EQ(s.audio_tracks[0].kind, TrackKind::Audio);
  EXPECT_EQ(s.audio_clips[0].track_index, 1u);
  EXPECT_EQ(s.audio_clips[1].track_index, UINT64_MAX) << "must not wrap to track 0";
  EXPECT_EQ(s.video_clips[0].track_index, 0u);
}

// ---------------------------------------------------------------- duration

TEST(DurationTest, LatestClipEnd) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The ends are start plus duration: 2 + 3 = 5 loses to 4 + 2.5 = 6.5, and -5 + 1 = -4 is raised
  // to 0. The NaN clip comes first, so a running maximum that picked it up and stuck would fail,
  // as NaN equals nothing.
  const struct {
    const char* what;
    std::vector<std::pair<double, double>> video, audio, text;
    double expected;
  } cases[] = {
      {"empty", {}, {}, {}, 0.0},
      {"video and text", {{2.0, 3.0}}, {}, {{4.0, 2.5}}, 6.5},
      {"audio longest", {{0.0, 1.0}}, {{5.0, 5.0}}, {}, 10.0},
      {"never below zero", {{-5.0, 1.0}}, {}, {}, 0.0},
      {"NaN passed over", {{nan, 1.0}, {1.0, 1.0}}, {}, {}, 2.0},
  };
  for (const auto& c : cases) {
    Sequence s = Sequence::create("S");
    for (auto [st, d] : c.video) s.video_clips.push_back(video("v", 0, st, d));
    for (auto [st, d] : c.audio) s.audio_clips.push_back(audio("a", 0, st, d));
    for (auto [st, d] : c.text) s.text_clips.push_back(TextClip::create(0, "t", st, d));
    s.markers.push_back(Marker::create("late", 100.0));  // markers do not count
    EXPECT_EQ(s.duration(), c.expected) << c.what;
  }
}

// ---------------------------------------------------------------- clips at a time

TEST(VideoClipsAtTest, OrderedByTrackWithHalfOpenRanges) {
  Sequence s = Sequence::create("S");
  s.video_tracks.push_back(Track::video(1));
  // A clip covers its start but not its end: short-t0 runs from 2 up to 4, also-t1 from 1 up to 4,
  // long-t1 from 0 up to 5. zero and negative cover no time. far-track names track 7, which has no
  // entry in video_tracks, and still counts.
  s.video_clips = {video("long-t1", 1, 0, 5), video("short-t0", 0, 2, 2),  video("also-t1", 1, 1, 3),
                   video("zero", 0, 2, 0),    video("negative", 0, 2, -1), video("far-track", 7, 0, 10)};
  // At 2.0 the track 0 clip comes first though stored second, and the two clips of track 1 keep
  // their stored order. At 4.0 short-t0 and also-t1 have just ended. NaN compares false with every
  // bound, so it gives no clips.
  const struct {
    double time;
    std::vector<std::string> ids;
  } cases[] = {
      {2.0, {"short-t0", "long-t1", "also-t1", "far-track"}},
      {4.0, {"long-t1", "far-track"}},
      {5.0, {"far-track"}},
      {0.0, {"long-t1", "far-track"}},
      {-0.5, {}},
      {10.0, {}},
      {std::numeric_limits<double>::quiet_NaN(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(s.video_clips_at(c.time)), c.ids) << "t=" << c.time;
}

TEST(VideoClipsAtTest, MutedTrackIsHidden) {
  Sequence s = Sequence::create("S");
  s.video_tracks.push_back(Track::video(1));
  s.video_tracks[1].is_muted = true;
  // Track 7 does not exist, so there is no mute flag to apply to beyond; it stays visible even
  // with both existing tracks muted.
  s.video_clips = {video("muted", 1, 0, 5), video("shown", 0, 0, 5), video("beyond", 7, 0, 5)};
  EXPECT_EQ(ids_of(s.video_clips_at(1.0)), (std::vector<std::string>{"shown", "beyond"}));
  s.video_tracks[0].is_muted = true;
  EXPECT_EQ(ids_of(s.video_clips_at(1.0)), (std::vector<std::string>{"beyond"}));
}

}  // namespace
}  // namespace ve::core
