// From the project to the preview: the clips sent, in the order the engine's
// channel receives them, and the rules playback control decides by.
#include <ges/ges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "ges_internal.hpp"
#include "log_capture.hpp"
#include "media_fixtures.hpp"
#include "ve/codec/preview_sync.hpp"

namespace {

using namespace ve::codec;
using namespace ve::codec::preview_sync;
namespace cmd = ve::codec::ges_command;
using ve::codec::test::LogCapture;
using ve::core::AudioClip;
using ve::core::Id;
using ve::core::MediaItem;
using ve::core::Project;
using ve::core::Track;
using ve::core::VideoClip;

// The duration equals the source span, as at speed 1; the split takes its speed as a separate
// argument. Layer 3 and the path are fixed values that the pieces are later checked to have
// inherited.
GesClipSpec base_spec(double in, double out, double start) {
  GesClipSpec s;
  s.clip_id = "c";
  s.path = "/m.mp4";
  s.timeline_start = start;
  s.duration = out - in;
  s.source_in = in;
  s.source_out = out;
  s.layer = 3;
  return s;
}

TEST(SplitByKeepRanges, PiecesSitBackToBackOverTheKeptSource) {
  struct Piece {
    std::string id;
    double start, duration, in, out;
  };
  struct Case {
    const char* name;
    GesClipSpec spec;
    std::vector<ve::core::KeepRange> keep;
    double speed;
    std::vector<Piece> pieces;
  };
  // In speed_two, source 1 to 2 takes 0.5 s at double speed and sits at 10.0, so source 4 to 6
  // follows at 10.5 and takes 1.0 s. Ranges that all miss the source give one piece over the whole
  // of it, still with the #kr0 suffix. Zero and negative speeds are timed as speed 1: source 4 to
  // 6 at -2.0 lasts 2 s. With no ranges the clip keeps its id and its duration of 10, even at
  // speed 2.
  const Case cases[] = {
      {"speed_two",
       base_spec(0, 10, 10),
       {{1, 2}, {4, 6}},
       2.0,
       {{"c#kr0", 10.0, 0.5, 1, 2}, {"c#kr1", 10.5, 1.0, 4, 6}}},
      {"outside", base_spec(3, 5, 0), {{6, 7}, {8, 9}}, 1.0, {{"c#kr0", 0.0, 2.0, 3, 5}}},
      {"empty_source", base_spec(5, 5, 0), {{1, 2}}, 1.0, {}},
      {"zero_speed", base_spec(0, 10, 0), {{1, 2}, {4, 6}}, 0.0, {{"c#kr0", 0, 1, 1, 2}, {"c#kr1", 1, 2, 4, 6}}},
      {"negative_speed", base_spec(0, 10, 0), {{4, 6}}, -2.0, {{"c#kr0", 0, 2, 4, 6}}},
      {"no_ranges", base_spec(0, 10, 1), {}, 2.0, {{"c", 1, 10, 0, 10}}},
  };
  for (const auto& c : cases) {
    auto pieces = split_ges_clip_by_keep_ranges(c.spec, c.keep, c.speed);
    // Fatal on a mismatch, because the loop indexes the expected pieces by the position of the
    // actual ones.
    ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].clip_id, c.pieces[i].id) << c.name;
      EXPECT_DOUBLE_EQ(pieces[i].timeline_start, c.pieces[i].start) << c.name;
      EXPECT_DOUBLE_EQ(pieces[i].duration, c.pieces[i].duration) << c.name;
      EXPECT_DOUBLE_EQ(pieces[i].source_in, c.pieces[i].in) << c.name;
      EXPECT_DOUBLE_EQ(pieces[i].source_out, c.pieces[i].out) << c.name;
      EXPECT_EQ(pieces[i].layer, 3u) << c.name;
      EXPECT_EQ(pieces[i].path, "/m.mp4") << c.name;
    }
  }
}

// A project with one video file and one sound file in its pool and a second video track. With two
// video tracks, pictures go to layers 0 and 1, and audio track 0 to layer 2, which explains the
// layer numbers expected below.
struct Fixture {
  Project project = Project::create("p");
  Id media;
  Id sound;
  Fixture() {
    media = project.add_media(MediaItem::create("/media/shot.mp4"));
    sound = project.add_media(MediaItem::create("/media/music.wav"));
    seq().video_tracks.push_back(Track::video(1));
  }
  // Takes the first sequence directly, so edits still work in the test that points
  // active_sequence_index elsewhere.
  ve::core::Sequence& seq() { return project.sequences[0]; }
  // Returns a reference into the vector. Adding another video clip may reallocate it, so finish
  // with one clip before asking for the next; the same holds for audio().
  VideoClip& video(std::uint64_t track, double start, double duration) {
    auto c = VideoClip::create(media, track, start, duration);
    // The source span equals the timeline duration at speed 1, so a test that changes one of them
    // knows what the others are.
    c.source_out = duration;
    c.speed = 1.0;
    seq().video_clips.push_back(c);
    return seq().video_clips.back();
  }
  AudioClip& audio(std::uint64_t track, double start, double duration) {
    auto c = AudioClip::create(sound, track, start, duration);
    c.source_out = duration;
    seq().audio_clips.push_back(c);
    return seq().audio_clips.back();
  }
};

TEST(VideoClipSpecs, IncomingTransitionMovesOnlyClipsThatHaveRoom) {
  struct Case {
    double start, in;
    double want_start, want_duration, want_in;
  };
  // With a 0.5 s incoming transition, a clip at 0.0 has no room before it and stays as it is. One
  // at 2.0 starts at 1.5 and lasts 4.5 s; its source start moves from 1.0 back to 0.5. With only
  // 0.2 s of source before the start, the timeline values still move but the source start stays at
  // 0.2.
  const Case cases[] = {{0.0, 1.0, 0.0, 4.0, 1.0}, {2.0, 1.0, 1.5, 4.5, 0.5}, {2.0, 0.2, 1.5, 4.5, 0.2}};
  for (const auto& c : cases) {
    Fixture f;
    auto& clip = f.video(0, c.start, 4.0);
    clip.source_in = c.in;
    clip.transition_in = ve::core::Transition{};
    clip.transition_in->duration = 0.5;
    auto spec = next_ges_clip_spec(f.project, f.seq(), clip);
    ASSERT_TRUE(spec.has_value());
    EXPECT_DOUBLE_EQ(spec->timeline_start, c.want_start);
    EXPECT_DOUBLE_EQ(spec->duration, c.want_duration);
    EXPECT_DOUBLE_EQ(spec->source_in, c.want_in);
  }
  Fixture f;
  auto& clip = f.video(1, 3.0, 2.0);
  clip.transition_out = ve::core::Transition{};
  clip.transition_out->duration = 0.75;
  clip.transform.scale_x = 0.5f;
  clip.speed = 2.0;
  auto spec = next_ges_clip_spec(f.project, f.seq(), clip);
  ASSERT_TRUE(spec.has_value());
  // The outgoing transition lengthens the clip at its end: 2.0 + 0.75. The speed of 2 is passed
  // along in the spec and does not shorten the timeline duration.
  EXPECT_DOUBLE_EQ(spec->duration, 2.75);
  EXPECT_EQ(spec->layer, 1u);
  EXPECT_EQ(spec->transform.scale_x, 0.5f);
  EXPECT_EQ(spec->path, "/media/shot.mp4");
  EXPECT_DOUBLE_EQ(spec->speed, 2.0);
}

// Everything a synchronisation sent, as the engine's channel received it.
std::vector<GesCommand> sent_by_sync(const Project& project, double playhead) {
  // Unbounded, so a whole synchronisation can queue up although nothing reads until it has
  // returned.
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  std::vector<GesCommand> out;
  {
    auto engine = GesTimelineEngine::over_channel(std::move(tx));
    sync_ges_timeline(engine, project, playhead);
    for (;;) {
      auto r = rx.try_recv();
      // try_recv gives a variant; anything other than a command means there is nothing more to
      // read now, and the loop ends.
      auto* c = std::get_if<GesCommand>(&r);
      if (!c) break;
      out.push_back(std::move(*c));
    }
  }  // the handle's Shutdown stays unread
  return out;
}

// Turns a command into a short line so that whole sequences can be compared as text. Kinds without
// a text of their own become "other", so an unexpected command breaks the comparison instead of
// slipping through. Whole seconds print without a decimal part, as in "@2".
std::string describe(const GesCommand& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cmd::SetCanvasSize>)
          return fmt::format("canvas {}x{}", v.width, v.height);
        else if constexpr (std::is_same_v<T, cmd::Clear>)
          return "clear";
        else if constexpr (std::is_same_v<T, cmd::AddClip>)
          return fmt::format("add {} @{} L{}", v.spec.clip_id, v.spec.timeline_start, v.spec.layer);
        else if constexpr (std::is_same_v<T, cmd::RemoveClip>)
          return "remove " + v.clip_id;
        else if constexpr (std::is_same_v<T, cmd::UpdateClip>)
          return "repaint " + v.spec.clip_id;
        else if constexpr (std::is_same_v<T, cmd::Commit>)
          return "commit";
        else if constexpr (std::is_same_v<T, cmd::Seek>)
          return fmt::format("seek {}", v.seconds);
        else
          return "other";
      },
      c);
}

std::vector<std::string> describe_all(const std::vector<GesCommand>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(describe(c));
  return out;
}

TEST(SyncGesTimeline, SendsCanvasClearClipsByStartThenSoundCommitSeek) {
  LogCapture::get().clear();
  Fixture f;
  // Added out of time order on purpose. The expected list sorts by start, and the two clips at 5.0
  // stay in the order they were added, the upper track first.
  f.video(1, 5.0, 1.0).id = Id("upper5");
  f.video(0, 2.0, 1.0).id = Id("lower2");
  f.video(0, 5.0, 1.0).id = Id("lower5");
  auto& linked = f.audio(0, 2.0, 1.0);
  // Sound linked to a picture gets no add of its own in the expected list; only the picture lower2
  // is sent.
  linked.linked_video_id = Id("lower2");
  f.audio(0, 1.0, 3.0).id = Id("music");
  auto& lost = f.audio(0, 0.0, 1.0);
  lost.media_id = Id("not-in-pool");
  auto& keep = f.audio(0, 6.0, 4.0);
  keep.id = Id("cut");
  // Two kept ranges of one second each: the first piece sits at the clip's start, 6, and the
  // second right behind it at 7.
  keep.keep_ranges = {{0, 1}, {2, 3}};

  // A playhead of 0 is sent as a seek to 0.01, while the 7.25 further down goes out unchanged.
  EXPECT_EQ(
      describe_all(sent_by_sync(f.project, 0.0)),
      (std::vector<std::string>{"canvas 1920x1080", "clear", "add lower2 @2 L0", "add upper5 @5 L1", "add lower5 @5 L0",
                                "add music @1 L2", "add cut#kr0 @6 L2", "add cut#kr1 @7 L2", "commit", "seek 0.01"}));
  auto& log = LogCapture::get();
  EXPECT_EQ(log.count("Adding standalone audio to GES: music.wav (3.0s)"), 1u);
  // One line for music and one for cut: the message is per clip, not per piece, though cut was
  // sent as two pieces.
  EXPECT_EQ(log.starting_with("Adding standalone audio to GES:").size(), 2u);  // the missing media says nothing
  EXPECT_EQ(log.count("GES timeline synced with 3 clips"), 1u);

  auto later = sent_by_sync(f.project, 7.25);
  EXPECT_EQ(describe(later.back()), "seek 7.25");
}

TEST(SyncGesTimeline, WithoutAnActiveSequenceOnlyClearsCommitsAndSeeks) {
  LogCapture::get().clear();
  Fixture f;
  f.video(0, 0.0, 1.0);
  // Index 4 selects no sequence here. The canvas command is then absent too, since the size comes
  // from the sequence, but the clear still empties whatever the engine held.
  f.project.active_sequence_index = 4;
  EXPECT_EQ(describe_all(sent_by_sync(f.project, 3.0)), (std::vector<std::string>{"clear", "commit", "seek 3"}));
  EXPECT_EQ(LogCapture::get().count("GES timeline synced with 0 clips"), 1u);
}

TEST(SyncGesTimeline, AFinishedEngineStopsTheSyncAtClear) {
  LogCapture::get().clear();
  Fixture f;
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  // With the receiver closed, every send fails, which is how a finished engine looks to the
  // handle.
  rx.close();
  auto engine = GesTimelineEngine::over_channel(std::move(tx));
  sync_ges_timeline(engine, f.project, 1.0);
  auto& log = LogCapture::get();
  EXPECT_EQ(log.count("set_canvas_size failed: Failed to send set_canvas_size command: sending on a closed channel"),
            1u);
  EXPECT_EQ(log.count("Failed to clear GES timeline: Failed to send clear command: sending on a closed channel"), 1u);
  // The failed canvas size is logged and the sync goes on to the clear; the failed clear ends it,
  // so there is no closing message.
  EXPECT_TRUE(log.starting_with("GES timeline synced").empty());
}

TEST(SyncGesTimeline, MutedSoundAndHiddenPicturesAreLeftOut) {
  Fixture f;
  f.seq().audio_tracks.push_back(Track::audio(1));
  f.seq().audio_tracks[1].is_muted = true;
  // On a video track the same is_muted flag means that its pictures are not shown.
  f.seq().video_tracks[1].is_muted = true;  // hidden
  f.video(1, 0.0, 1.0).id = Id("hidden");
  auto& shown = f.video(0, 0.0, 1.0);
  shown.id = Id("shown");
  auto& its_sound = f.audio(0, 0.0, 1.0);
  its_sound.linked_video_id = Id("shown");
  // A muted linked sound is not listed among the sounds. It shows up as mute_audio on the picture
  // that carries it.
  its_sound.is_muted = true;
  f.audio(0, 1.0, 1.0).id = Id("loud");
  auto& quiet = f.audio(0, 2.0, 1.0);
  quiet.id = Id("quiet");
  quiet.is_muted = true;
  f.audio(1, 3.0, 1.0).id = Id("on_muted_track");
  // Track 7 has no entry in audio_tracks. Such a clip counts as audible, and its layer is still
  // worked out from its track number.
  f.audio(7, 4.0, 1.0).id = Id("past_the_tracks");

  auto plan = plan_sync(f.project, 0.0);
  ASSERT_EQ(plan.video.size(), 1u);
  EXPECT_EQ(plan.video[0].clip_id, "shown");
  EXPECT_TRUE(plan.video[0].mute_audio);
  std::vector<std::string> sounds;
  // at(0) throws if a planned sound came without pieces, so that fails the test instead of reading
  // past the end.
  for (const auto& a : plan.audio) sounds.push_back(a.pieces.at(0).clip_id);
  EXPECT_EQ(sounds, (std::vector<std::string>{"loud", "past_the_tracks"}));
  // Sound layers come after the two video tracks, so audio track 7 lands on layer 9.
  EXPECT_EQ(plan.audio[1].pieces[0].layer, 2u + 7u);
  // Agrees with the two video clips in the sequence, the hidden one included, and not with the
  // single picture planned.
  EXPECT_EQ(plan.clip_count, 2u);
}

// What a TimelineSync sent for one sync, as the engine's channel received it.
struct SyncProbe {
  ve::base::Receiver<GesCommand> rx;
  GesTimelineEngine engine;
  // Lives as long as the probe and remembers what was sent before. That is why a second run on the
  // same probe yields differences instead of a full rebuild.
  TimelineSync sync;
  static SyncProbe make() {
    auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
    return SyncProbe{std::move(rx), GesTimelineEngine::over_channel(std::move(tx)), {}};
  }
  // Checks the outcome, then empties the queue, so the next run returns nothing left over from
  // this one.
  std::vector<std::string> run(const Project& project, double playhead, TimelineSync::Outcome want) {
    EXPECT_EQ(sync.sync(engine, project, playhead), want);
    std::vector<GesCommand> got;
    for (;;) {
      auto r = rx.try_recv();
      auto* c = std::get_if<GesCommand>(&r);
      if (!c) break;
      got.push_back(std::move(*c));
    }
    return describe_all(got);
  }
};

TEST(TimelineSync, AnEditSendsRemovalsRepaintsAndAdditionsThenOneCommitAndTheSeek) {
  using Outcome = TimelineSync::Outcome;
  using Lines = std::vector<std::string>;
  Fixture f;
  f.video(0, 0.0, 1.0).id = Id("a");
  f.video(0, 2.0, 1.0).id = Id("b");
  f.video(1, 0.0, 1.0).id = Id("c");
  f.audio(0, 0.0, 1.0).id = Id("tone");
  auto probe = SyncProbe::make();
  // A fresh TimelineSync has nothing to compare with, so the first run is a rebuild with the full
  // list.
  EXPECT_EQ(probe.run(f.project, 0.0, Outcome::Rebuilt),
            (Lines{"canvas 1920x1080", "clear", "add a @0 L0", "add c @0 L1", "add b @2 L0", "add tone @0 L2", "commit",
                   "seek 0.01"}));

  struct Case {
    const char* name;
    std::function<void(ve::core::Sequence&)> edit;
    Outcome outcome;
    Lines sent;
  };
  // Throws on an unknown id, so a case that names a clip deleted by an earlier one fails with that
  // id.
  auto clip = [](ve::core::Sequence& s, const char* id) -> VideoClip& {
    for (auto& c : s.video_clips)
      if (c.id == Id(id)) return c;
    throw std::logic_error(id);
  };
  // The cases run in this order on one project and one probe, and each edit stays in force for
  // those after it. That is why later rebuild lists lack c, deleted in the second case, and tone,
  // muted in the third. Reordering or removing a case changes what the following ones must expect.
  const Case cases[] = {
      {"picture values alone need no commit",
       [&](auto& s) {
         // Hue and opacity can be set on a clip already in the timeline, so each clip gets one
         // repaint and no commit follows.
         clip(s, "a").filters.hue = 0.5f;
         clip(s, "c").transform.opacity = 0.5f;
       },
       Outcome::Updated,
       {"repaint a", "repaint c", "seek 1"}},
      {"a moved clip is replaced, a new one added, a deleted one removed",
       [&](auto& s) {
         // A new start cannot be repainted, so b is removed and added again. All removals go out
         // before the additions, and the additions are sorted by start: d at 3, then b at 4.
         clip(s, "b").timeline_start = 4.0;
         std::erase_if(s.video_clips, [](const VideoClip& v) { return v.id == Id("c"); });
         auto d = VideoClip::create(f.media, 1, 3.0, 1.0);
         d.id = Id("d");
         d.source_out = 1.0;
         d.speed = 1.0;
         s.video_clips.push_back(d);
       },
       Outcome::Updated,
       {"remove c", "remove b", "add d @3 L1", "add b @4 L0", "commit", "seek 1"}},
      {"a muted sound leaves",
       [](auto& s) { s.audio_clips[0].is_muted = true; },
       Outcome::Updated,
       {"remove tone", "commit", "seek 1"}},
      {"nothing changed: only the seek", [](auto&) {}, Outcome::Unchanged, {"seek 1"}},
      {"a new track rebuilds",
       [](auto& s) { s.video_tracks.push_back(Track::video(2)); },
       Outcome::Rebuilt,
       {"canvas 1920x1080", "clear", "add a @0 L0", "add d @3 L1", "add b @4 L0", "commit", "seek 1"}},
      {"so does another canvas",
       [](auto& s) {
         s.resolution = {1280, 720};
       },
       Outcome::Rebuilt,
       {"canvas 1280x720", "clear", "add a @0 L0", "add d @3 L1", "add b @4 L0", "commit", "seek 1"}},
      {"and two clips under one id, every time",
       [&](auto& s) { s.video_clips.push_back(clip(s, "a")); },
       Outcome::Rebuilt,
       {"canvas 1280x720", "clear", "add a @0 L0", "add a @0 L0", "add d @3 L1", "add b @4 L0", "commit", "seek 1"}},
      {"and again",
       [](auto&) {},
       Outcome::Rebuilt,
       {"canvas 1280x720", "clear", "add a @0 L0", "add a @0 L0", "add d @3 L1", "add b @4 L0", "commit", "seek 1"}},
  };
  // Once two clips share the id "a", the expected outcome stays Rebuilt even for an empty edit,
  // because an id no longer singles out one clip to compare.
  for (const auto& c : cases) {
    c.edit(f.seq());
    EXPECT_EQ(probe.run(f.project, 1.0, c.outcome), c.sent) << c.name;
  }
}

TEST(TimelineSync, AfterTheEngineIsGoneOrClearedTheNextSyncRebuilds) {
  Fixture f;
  f.video(0, 0.0, 1.0).id = Id("a");
  auto probe = SyncProbe::make();
  (void)probe.run(f.project, 0.0, TimelineSync::Outcome::Rebuilt);
  // Dropping the memory forces a rebuild although the project has not changed. The clear is second
  // in the list, after the canvas size.
  probe.sync.forget();
  EXPECT_EQ(probe.run(f.project, 0.0, TimelineSync::Outcome::Rebuilt).at(1), "clear");

  LogCapture::get().clear();
  probe.rx.close();
  // An edit is needed here so that the sync has clip commands to send and meets the closed
  // channel.
  f.seq().video_clips[0].timeline_start = 2.0;
  EXPECT_EQ(probe.sync.sync(probe.engine, f.project, 0.0), TimelineSync::Outcome::Failed);
  EXPECT_EQ(LogCapture::get().count("Failed to update the GES timeline: the engine no longer takes commands"), 1u);
  // After a failure the sync no longer relies on what it had sent, so the next call takes the
  // rebuild path. The channel is still closed at this point: Rebuilt names the path taken, not the
  // arrival of the commands.
  EXPECT_EQ(probe.sync.sync(probe.engine, f.project, 0.0), TimelineSync::Outcome::Rebuilt);
}

TEST(PlaybackRules, SeekTargetsResumesAndSourceTimes) {
  // The duration is in nanoseconds. Targets are held 50 ms before the end: 10 s - 0.05 s = 9.95 s.
  EXPECT_DOUBLE_EQ(seek_target(25.0, 10'000'000'000u), 9.95);
  EXPECT_DOUBLE_EQ(seek_target(-3.0, 10'000'000'000u), 0.0);
  EXPECT_DOUBLE_EQ(seek_target(25.0, std::nullopt), 25.0);  // no preview engine
  EXPECT_DOUBLE_EQ(seek_target(25.0, 0u), 25.0);            // an empty preview timeline does not limit
  // 40 ms less the 50 ms margin would be negative, so the limit becomes 0.
  EXPECT_DOUBLE_EQ(seek_target(0.02, 40'000'000u), 0.0);    // shorter than 50 ms

  EXPECT_TRUE(resumes(12.0, 12.0));
  // 9 ms apart still counts as the same place, 18 s does not, and without a first time there is
  // nothing to resume from.
  EXPECT_TRUE(resumes(12.0, 12.009));
  EXPECT_FALSE(resumes(12.0, 30.0));
  EXPECT_FALSE(resumes(std::nullopt, 12.0));

  Fixture f;
  f.seq().audio_tracks[0].is_muted = false;
  auto& a = f.audio(0, 5.0, 3.0);
  a.source_in = 2.0;
  // 2.0 + (6.5 - 5.0) = 3.5. At 0.0 the same sum gives -3.0, which is held at 0.
  EXPECT_DOUBLE_EQ(audio_source_time(a, 6.5), 3.5);
  EXPECT_DOUBLE_EQ(audio_source_time(a, 0.0), 0.0);
  auto& v = f.video(0, 4.0, 2.0);
  v.source_in = 1.0;
  v.speed = 2.0;
  // Speed scales the time spent in the clip: 1.0 + (5.0 - 4.0) * 2.0 = 3.0.
  EXPECT_DOUBLE_EQ(video_source_time(v, 5.0), 3.0);
  // Compares addresses: the result points into the sequence itself. The clip covers 4.0 up to but
  // not including 6.0, so the next check finds nothing.
  EXPECT_EQ(media_clip_under(f.seq(), f.media.str(), 5.0), &f.seq().video_clips.back());
  EXPECT_EQ(media_clip_under(f.seq(), f.media.str(), 6.0), nullptr);
}

TEST(PlaybackRules, WhichSoundsPlayAtATime) {
  Fixture f;
  f.seq().audio_tracks.push_back(Track::audio(1));
  f.seq().audio_tracks[1].is_muted = true;
  f.audio(0, 5.0, 3.0).id = Id("a");
  auto& m = f.audio(0, 5.0, 3.0);
  m.id = Id("muted");
  m.is_muted = true;
  f.audio(1, 5.0, 3.0).id = Id("muted_track");
  // Beyond the list of tracks there is no mute flag to obey, so this clip is expected to play.
  f.audio(9, 5.0, 3.0).id = Id("past_the_list");
  auto ids = [&](double t) {
    std::vector<std::string> out;
    for (const auto& c : eligible_audio_clips(f.seq(), t)) out.push_back(c.id.str());
    return out;
  };
  // The start belongs to the clip and the end does not: 5.0 and 7.99 are inside, 8.0 and 4.99 are
  // outside.
  EXPECT_EQ(ids(5.0), (std::vector<std::string>{"a", "past_the_list"}));
  EXPECT_EQ(ids(7.99), (std::vector<std::string>{"a", "past_the_list"}));
  EXPECT_TRUE(ids(8.0).empty());
  EXPECT_TRUE(ids(4.99).empty());
}

}  // namespace

// ---- by difference, on real GES timelines ----

namespace {

using ve::codec::test::generated;

// Two seconds at 25 fps with sound, where "-g 1" makes each picture a key frame. The length
// matters: the speed case below plays one timeline second at speed 2 and so uses all 2 s of
// source.
std::string picture_with_sound() {
  return generated("sync_av_2s.mp4", {"-f", "lavfi", "-i", "color=c=gray:s=160x90:r=25:d=2", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-g", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"})
      .string();
}
// Has no audio stream, so clips made from it show no live or silent sound in the listing below.
std::string picture_only() {
  return generated("sync_red_2s.mp4", {"-f", "lavfi", "-i", "color=c=red:s=160x90:r=25:d=2", "-c:v", "libx264",
                                       "-preset", "ultrafast", "-g", "1", "-pix_fmt", "yuv420p"})
      .string();
}
std::string tone() {
  return generated("sync_tone_2s.wav", {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=2"})
      .string();
}

// An engine on the test's thread, fed what a handle sent.
struct HeldEngine {
  std::unique_ptr<detail::GesEngine> engine;
  ve::base::Receiver<GesCommand> rx;
  GesTimelineEngine handle;
  static HeldEngine make() {
    auto started = detail::start_engine(GesSharedState{}, GesAudioOutput{});
    // Throws because gtest's fatal assertions can only be used in functions that return void.
    if (!started) throw std::runtime_error(started.error().chain());
    auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
    return HeldEngine{std::move(*started), std::move(rx), GesTimelineEngine::over_channel(std::move(tx))};
  }
  // Runs everything sent so far; returns how many commands named a clip.
  std::size_t run_sent() {
    // Counts adds, removals and repaints. Canvas, clear, commit and seek are run as well but not
    // counted, so the result measures how much of the timeline an edit touched.
    std::size_t clip_commands = 0;
    for (;;) {
      auto r = rx.try_recv();
      auto* c = std::get_if<GesCommand>(&r);
      if (!c) return clip_commands;
      if (std::holds_alternative<cmd::AddClip>(*c) || std::holds_alternative<cmd::RemoveClip>(*c) ||
          std::holds_alternative<cmd::UpdateClip>(*c))
        ++clip_commands;
      // Runs on the calling thread, so once the queue is empty the timeline can be read without
      // waiting. The command is moved away here, which is why its kind is looked at first.
      detail::execute_command(*engine, std::move(*c));
    }
  }
};

// Reads a child property of whatever numeric type as a double, so integer positions and
// floating-point opacity can share one format. A clip without that property, such as one lacking
// the effect that owns it, gives NaN. It prints as text like any number, so an effect left behind
// on one side shows as a difference.
double child_value(GESClip* clip, const char* name) {
  GValue v = G_VALUE_INIT;
  if (!ges_timeline_element_get_child_property(GES_TIMELINE_ELEMENT(clip), name, &v)) return NAN;
  GValue d = G_VALUE_INIT;
  g_value_init(&d, G_TYPE_DOUBLE);
  const double out = g_value_transform(&v, &d) ? g_value_get_double(&d) : NAN;
  g_value_unset(&v);
  g_value_unset(&d);
  return out;
}

// Every clip GES holds, one line each, read from its layers (not from the
// engine's own index, so a clip left behind shows): id, layer, timing, the
// effects in order, the picture and time values, and which sounds are live.
std::vector<std::string> timeline_clips(const detail::GesEngine& engine) {
  std::vector<std::string> out;
  for (const auto& [number, layer] : engine.layer_map) {
    // GES hands over the list with a reference on each clip; both are released together once the
    // layer is done.
    GList* clips = ges_layer_get_clips(layer.get());
    for (GList* l = clips; l; l = l->next) {
      GESClip* clip = GES_CLIP(l->data);
      auto* el = GES_TIMELINE_ELEMENT(clip);
      // Crossfades are not URI clips and carry no id of ours. The leading "~" lets the test count
      // them apart from the planned clips.
      if (!GES_IS_URI_CLIP(clip)) {  // a crossfade GES laid between overlapping clips
        out.push_back(fmt::format("~{} L{} start={} dur={}", G_OBJECT_TYPE_NAME(clip), number,
                                  ges_timeline_element_get_start(el), ges_timeline_element_get_duration(el)));
        continue;
      }
      // The id is read from the GObject itself. A clip without one appears as "?" and cannot match
      // any planned clip.
      const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(clip), "ve-clip-id"));
      std::string line =
          fmt::format("{} L{} start={} in={} dur={} fx=[", id ? id : "?", number, ges_timeline_element_get_start(el),
                      ges_timeline_element_get_inpoint(el), ges_timeline_element_get_duration(el));
      GList* effects = ges_clip_get_top_effects(clip);
      for (GList* e = effects; e; e = e->next) {
        gchar* desc = nullptr;
        g_object_get(e->data, "bin-description", &desc, nullptr);
        line += fmt::format("{};", desc ? desc : "");
        g_free(desc);
      }
      g_list_free_full(effects, gst_object_unref);
      line += "]";
      for (const char* p : {"posx", "posy", "width", "height", "alpha", "brightness", "contrast", "saturation", "hue",
                            "sigma", "angle", "rate", "tempo"})
        line += fmt::format(" {}={:.4f}", p, child_value(clip, p));
      // Looks up the clip's audio sources and notes whether each is active, which is how a picture
      // with muted sound differs from one that is heard.
      GList* sounds = ges_clip_find_track_elements(clip, nullptr, GES_TRACK_TYPE_AUDIO, GES_TYPE_SOURCE);
      line += " sound=";
      for (GList* s = sounds; s; s = s->next)
        line += ges_track_element_is_active(GES_TRACK_ELEMENT(s->data)) ? "on" : "off";
      g_list_free_full(sounds, gst_object_unref);
      out.push_back(std::move(line));
    }
    g_list_free_full(clips, gst_object_unref);
  }
  // Sorting makes the comparison independent of the order in which clips were added, which differs
  // between an updated timeline and a rebuilt one.
  std::sort(out.begin(), out.end());
  return out;
}

// 240 one-second pictures over three tracks with half-second gaps, half of
// them with their own sound (a linked audio clip each), and 30 standalone
// tones over two audio tracks.
struct LongProject {
  Project project = Project::create("long");
  Id with_sound, silent, music;
  LongProject() {
    with_sound = project.add_media(MediaItem::create(picture_with_sound()));
    silent = project.add_media(MediaItem::create(picture_only()));
    music = project.add_media(MediaItem::create(tone()));
    auto& s = seq();
    s.resolution = {320, 180};
    s.video_tracks.push_back(Track::video(1));
    s.video_tracks.push_back(Track::video(2));
    s.audio_tracks.push_back(Track::audio(1));
    s.audio_tracks.push_back(Track::audio(2));
    for (int i = 0; i < 240; ++i) {
      const bool sounding = i % 2 == 0;
      // Track i % 3, start (i / 3) * 1.5 with integer division: clip 10 is on track 1 at 4.5.
      // Clips on one track are 1.0 s long and start 1.5 s apart, so none overlap until an edit
      // makes them.
      auto v = VideoClip::create(sounding ? with_sound : silent, i % 3, (i / 3) * 1.5, 1.0);
      v.source_out = 1.0;
      v.speed = 1.0;
      if (sounding) {
        auto a = AudioClip::create(with_sound, 0, v.timeline_start, 1.0);
        a.source_out = 1.0;
        // Linked in both directions: the sync finds the picture from the sound, and the mute case
        // below finds the sound from the picture.
        a.linked_video_id = v.id;
        v.linked_audio_id = a.id;
        s.audio_clips.push_back(a);
      }
      s.video_clips.push_back(v);
    }
    for (int i = 0; i < 30; ++i) {
      // Track 0 holds the linked sounds, so the tones alternate between tracks 1 and 2, 15 on
      // each. On one track they start 5 s apart and last 1.5 s.
      auto a = AudioClip::create(music, 1 + i % 2, i * 2.5, 1.5);
      a.source_out = 1.5;
      s.audio_clips.push_back(a);
    }
  }
  ve::core::Sequence& seq() { return project.sequences[0]; }
  // Selects by current position, not by identity: after the delete case erases position 40, the
  // clips behind it answer to an index one lower.
  VideoClip& video(std::size_t i) { return seq().video_clips.at(i); }
};

TEST(TimelineSyncOnGes, AfterEachKindOfEditTheTimelineEqualsARebuild) {
  LongProject p;
  // One engine receives the differences and the other a full synchronisation after each edit. Both
  // must then hold the same timeline.
  auto updated = HeldEngine::make();
  auto rebuilt = HeldEngine::make();
  TimelineSync sync;
  ASSERT_EQ(sync.sync(updated.handle, p.project, 0.0), TimelineSync::Outcome::Rebuilt);
  updated.run_sent();

  auto on_track = [&](std::uint64_t track) {
    std::size_t n = 0;
    for (const auto& c : p.seq().video_clips) n += c.track_index == track;
    return n;
  };
  using Outcome = TimelineSync::Outcome;
  struct Case {
    const char* name;
    std::function<void()> edit;
    Outcome outcome;
    // A function and not a number, because some limits depend on the project as it stands after
    // the edit.
    std::function<std::size_t()> clip_commands;  // what the edit may send, at most
  };
  auto fixed = [](std::size_t n) { return [n] { return n; }; };
  const Case cases[] = {
      {"move", [&] { p.video(10).timeline_start += 0.25; }, Outcome::Updated, fixed(2)},
      {"move to another track",
       [&] {
         p.video(11).track_index = 0;
         p.video(11).timeline_start = 400.0;
       },
       Outcome::Updated, fixed(2)},
      {"trim",
       [&] {
         // Start and source start move by the same 0.3 and the duration shrinks by it, so the
         // right edge stays: 9.0 + 1.0 equals 9.3 + 0.7.
         auto& c = p.video(20);
         c.source_in += 0.3;
         c.timeline_start += 0.3;
         c.timeline_duration -= 0.3;
       },
       Outcome::Updated, fixed(2)},
      {"split",
       [&] {
         auto& first = p.video(30);
         auto second = VideoClip::create(first.media_id, first.track_index, first.timeline_start + 0.4, 0.6);
         second.source_in = first.source_in + 0.4;
         second.source_out = first.source_out;
         second.speed = 1.0;
         first.timeline_duration = 0.4;
         first.source_out = first.source_in + 0.4;
         // Must come last: the push may reallocate the vector and leave "first" dangling. The
         // limit of 3 covers replacing the first half and adding the second.
         p.seq().video_clips.push_back(second);
       },
       Outcome::Updated, fixed(3)},
      {"delete", [&] { p.seq().video_clips.erase(p.seq().video_clips.begin() + 40); }, Outcome::Updated, fixed(1)},
      {"add",
       [&] {
         auto c = VideoClip::create(p.silent, 1, 500.0, 1.0);
         c.source_out = 1.0;
         c.speed = 1.0;
         p.seq().video_clips.push_back(c);
       },
       Outcome::Updated, fixed(1)},
      {"speed",
       [&] {
         auto& c = p.video(51);
         // At double speed the unchanged 1.0 s on the timeline takes in 2.0 s of source, so
         // source_out moves with the speed.
         c.speed = 2.0;
         c.source_out = 2.0;
       },
       Outcome::Updated, fixed(2)},
      {"filters",
       [&] {
         p.video(60).filters.brightness = 0.3f;
         p.video(60).filters.blur = 2.0f;
       },
       Outcome::Updated, fixed(1)},
      {"filters back to neutral", [&] { p.video(60).filters = ve::core::ClipFilters{}; }, Outcome::Updated, fixed(2)},
      {"transform",
       [&] {
         p.video(61).transform.scale_x = 0.5f;
         p.video(61).transform.rotation = 90.0f;
       },
       Outcome::Updated, fixed(1)},
      {"transition",
       [&] {
         p.video(90).transition_out = ve::core::Transition{};
         // Position 90 is by now the clip at 45.0 on track 1. Lengthened by 0.75 it ends at 46.75,
         // past the next start at 46.5, and GES lays one crossfade over the 0.25 s overlap.
         p.video(90).transition_out->duration = 0.75;
       },
       Outcome::Updated, fixed(2)},
      {"keep ranges",
       [&] {
         // One removal and two additions, as the clip becomes a piece of 0.3 s and one of 0.4 s.
         p.video(62).keep_ranges = {{0.0, 0.3}, {0.6, 1.0}};
       },
       Outcome::Updated, fixed(3)},
      {"mute linked sound",
       [&] {
         // Sounding clips alternate with silent ones, so the search from position 70 finds one at
         // once. Its sound plays through the picture, so muting it replaces the picture: a removal
         // and an addition.
         auto sounding = std::find_if(p.seq().video_clips.begin() + 70, p.seq().video_clips.end(),
                                      [](const VideoClip& v) { return v.linked_audio_id.has_value(); });
         for (auto& a : p.seq().audio_clips)
           if (a.id == *sounding->linked_audio_id) a.is_muted = true;
       },
       Outcome::Updated, fixed(2)},
      {"mute a tone",
       [&] {
         for (auto& a : p.seq().audio_clips)
           if (a.media_id == p.music) {
             a.is_muted = true;
             // Mutes the first tone alone, which is on track 1. Track 2 keeps its 15 audible tones
             // for the next case, hence the limit of 15 there.
             break;
           }
       },
       Outcome::Updated, fixed(1)},
      {"mute an audio track", [&] { p.seq().audio_tracks[2].is_muted = true; }, Outcome::Updated, fixed(15)},
      {"hide a track", [&] { p.seq().video_tracks[1].is_muted = true; }, Outcome::Updated, [&] { return on_track(1); }},
      {"show it again", [&] { p.seq().video_tracks[1].is_muted = false; }, Outcome::Updated,
       [&] { return on_track(1); }},
      {"nothing", [] {}, Outcome::Unchanged, fixed(0)},
      {"transition removed", [&] { p.video(90).transition_out.reset(); }, Outcome::Updated, fixed(2)},
      {"remove a track",
       [&] {
         auto& s = p.seq();
         // The clips go before their track does. One video track fewer also moves the sound layers
         // down, so the outcome is a rebuild, and its limit is set too high to matter.
         std::erase_if(s.video_clips, [](const VideoClip& c) { return c.track_index == 2; });
         s.video_tracks.pop_back();
       },
       Outcome::Rebuilt, [&] { return p.seq().video_clips.size() + 1000; }},
      {"move after the rebuild", [&] { p.video(3).timeline_start += 0.25; }, Outcome::Updated, fixed(2)},
      {"canvas",
       [&] {
         p.seq().resolution = {640, 360};
       },
       Outcome::Rebuilt, [&] { return p.seq().video_clips.size() + 1000; }},
  };
  for (const auto& c : cases) {
    c.edit();
    EXPECT_EQ(sync.sync(updated.handle, p.project, 2.0), c.outcome) << c.name;
    // Also applies the commands to the updated engine, so it has to run before that engine's
    // timeline is read.
    EXPECT_LE(updated.run_sent(), c.clip_commands()) << c.name;
    sync_ges_timeline(rebuilt.handle, p.project, 2.0);
    rebuilt.run_sent();
    const auto want = timeline_clips(*rebuilt.engine);
    // Every planned clip is there: the media fit, nothing was skipped.
    const auto crossfades = std::count_if(want.begin(), want.end(), [](const std::string& l) { return l[0] == '~'; });
    // Without this, a clip that both engines had left out would give two equal but incomplete
    // lists. Crossfades are subtracted because GES adds them on its own and the plan does not list
    // them.
    ASSERT_EQ(want.size() - crossfades, planned_clips(plan_sync(p.project, 2.0))->size()) << c.name;
    if (std::string_view(c.name) == "transition") EXPECT_EQ(crossfades, 1) << c.name;
    EXPECT_EQ(timeline_clips(*updated.engine), want) << c.name;
    // The published length must match as well; a clip deleted or moved at the end could leave an
    // old value here while the clip lists agree.
    EXPECT_EQ(updated.engine->shared.duration_ns->load(), rebuilt.engine->shared.duration_ns->load()) << c.name;
  }
}

}  // namespace
