// From the project to the preview: the clips sent, in the order the engine's
// channel receives them, and the rules playback control decides by.
#include <gtest/gtest.h>

#include "log_capture.hpp"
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
  const Case cases[] = {
      {"speed_two", base_spec(0, 10, 10), {{1, 2}, {4, 6}}, 2.0,
       {{"c#kr0", 10.0, 0.5, 1, 2}, {"c#kr1", 10.5, 1.0, 4, 6}}},
      {"outside", base_spec(3, 5, 0), {{6, 7}, {8, 9}}, 1.0, {{"c#kr0", 0.0, 2.0, 3, 5}}},
      {"empty_source", base_spec(5, 5, 0), {{1, 2}}, 1.0, {}},
      {"zero_speed", base_spec(0, 10, 0), {{1, 2}, {4, 6}}, 0.0, {{"c#kr0", 0, 1, 1, 2}, {"c#kr1", 1, 2, 4, 6}}},
      {"negative_speed", base_spec(0, 10, 0), {{4, 6}}, -2.0, {{"c#kr0", 0, 2, 4, 6}}},
      {"no_ranges", base_spec(0, 10, 1), {}, 2.0, {{"c", 1, 10, 0, 10}}},
  };
  for (const auto& c : cases) {
    auto pieces = split_ges_clip_by_keep_ranges(c.spec, c.keep, c.speed);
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

struct Fixture {
  Project project = Project::create("p");
  Id media;
  Id sound;
  Fixture() {
    media = project.add_media(MediaItem::create("/media/shot.mp4"));
    sound = project.add_media(MediaItem::create("/media/music.wav"));
    seq().video_tracks.push_back(Track::video(1));
  }
  ve::core::Sequence& seq() { return project.sequences[0]; }
  VideoClip& video(std::uint64_t track, double start, double duration) {
    auto c = VideoClip::create(media, track, start, duration);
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
  EXPECT_DOUBLE_EQ(spec->duration, 2.75);
  EXPECT_EQ(spec->layer, 1u);
  EXPECT_EQ(spec->transform.scale_x, 0.5f);
  EXPECT_EQ(spec->path, "/media/shot.mp4");
  EXPECT_DOUBLE_EQ(spec->speed, 2.0);
}

// Everything a synchronisation sent, as the engine's channel received it.
std::vector<GesCommand> sent_by_sync(const Project& project, double playhead) {
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  std::vector<GesCommand> out;
  {
    auto engine = GesTimelineEngine::over_channel(std::move(tx));
    sync_ges_timeline(engine, project, playhead);
    for (;;) {
      auto r = rx.try_recv();
      auto* c = std::get_if<GesCommand>(&r);
      if (!c) break;
      out.push_back(std::move(*c));
    }
  }  // the handle's Shutdown stays unread
  return out;
}

std::string describe(const GesCommand& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cmd::SetCanvasSize>) return fmt::format("canvas {}x{}", v.width, v.height);
        else if constexpr (std::is_same_v<T, cmd::Clear>) return "clear";
        else if constexpr (std::is_same_v<T, cmd::AddClip>)
          return fmt::format("add {} @{} L{}", v.spec.clip_id, v.spec.timeline_start, v.spec.layer);
        else if constexpr (std::is_same_v<T, cmd::Commit>) return "commit";
        else if constexpr (std::is_same_v<T, cmd::Seek>) return fmt::format("seek {}", v.seconds);
        else return "other";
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
  f.video(1, 5.0, 1.0).id = Id("upper5");
  f.video(0, 2.0, 1.0).id = Id("lower2");
  f.video(0, 5.0, 1.0).id = Id("lower5");
  auto& linked = f.audio(0, 2.0, 1.0);
  linked.linked_video_id = Id("lower2");
  f.audio(0, 1.0, 3.0).id = Id("music");
  auto& lost = f.audio(0, 0.0, 1.0);
  lost.media_id = Id("not-in-pool");
  auto& keep = f.audio(0, 6.0, 4.0);
  keep.id = Id("cut");
  keep.keep_ranges = {{0, 1}, {2, 3}};

  EXPECT_EQ(describe_all(sent_by_sync(f.project, 0.0)),
            (std::vector<std::string>{"canvas 1920x1080", "clear", "add lower2 @2 L0", "add upper5 @5 L1",
                                      "add lower5 @5 L0", "add music @1 L2", "add cut#kr0 @6 L2", "add cut#kr1 @7 L2",
                                      "commit", "seek 0.01"}));
  auto& log = LogCapture::get();
  EXPECT_EQ(log.count("Adding standalone audio to GES: music.wav (3.0s)"), 1u);
  EXPECT_EQ(log.starting_with("Adding standalone audio to GES:").size(), 2u);  // the missing media says nothing
  EXPECT_EQ(log.count("GES timeline synced with 3 clips"), 1u);

  auto later = sent_by_sync(f.project, 7.25);
  EXPECT_EQ(describe(later.back()), "seek 7.25");
}

TEST(SyncGesTimeline, WithoutAnActiveSequenceOnlyClearsCommitsAndSeeks) {
  LogCapture::get().clear();
  Fixture f;
  f.video(0, 0.0, 1.0);
  f.project.active_sequence_index = 4;
  EXPECT_EQ(describe_all(sent_by_sync(f.project, 3.0)), (std::vector<std::string>{"clear", "commit", "seek 3"}));
  EXPECT_EQ(LogCapture::get().count("GES timeline synced with 0 clips"), 1u);
}

TEST(SyncGesTimeline, AFinishedEngineStopsTheSyncAtClear) {
  LogCapture::get().clear();
  Fixture f;
  auto [tx, rx] = ve::base::Channel<GesCommand>::unbounded();
  rx.close();
  auto engine = GesTimelineEngine::over_channel(std::move(tx));
  sync_ges_timeline(engine, f.project, 1.0);
  auto& log = LogCapture::get();
  EXPECT_EQ(log.count("set_canvas_size failed: Failed to send set_canvas_size command: sending on a closed channel"), 1u);
  EXPECT_EQ(log.count("Failed to clear GES timeline: Failed to send clear command: sending on a closed channel"), 1u);
  EXPECT_TRUE(log.starting_with("GES timeline synced").empty());
}

TEST(SyncGesTimeline, MutedSoundAndHiddenPicturesAreLeftOut) {
  Fixture f;
  f.seq().audio_tracks.push_back(Track::audio(1));
  f.seq().audio_tracks[1].is_muted = true;
  f.seq().video_tracks[1].is_muted = true;  // hidden
  f.video(1, 0.0, 1.0).id = Id("hidden");
  auto& shown = f.video(0, 0.0, 1.0);
  shown.id = Id("shown");
  auto& its_sound = f.audio(0, 0.0, 1.0);
  its_sound.linked_video_id = Id("shown");
  its_sound.is_muted = true;
  f.audio(0, 1.0, 1.0).id = Id("loud");
  auto& quiet = f.audio(0, 2.0, 1.0);
  quiet.id = Id("quiet");
  quiet.is_muted = true;
  f.audio(1, 3.0, 1.0).id = Id("on_muted_track");
  f.audio(7, 4.0, 1.0).id = Id("past_the_tracks");

  auto plan = plan_sync(f.project, 0.0);
  ASSERT_EQ(plan.video.size(), 1u);
  EXPECT_EQ(plan.video[0].clip_id, "shown");
  EXPECT_TRUE(plan.video[0].mute_audio);
  std::vector<std::string> sounds;
  for (const auto& a : plan.audio) sounds.push_back(a.pieces.at(0).clip_id);
  EXPECT_EQ(sounds, (std::vector<std::string>{"loud", "past_the_tracks"}));
  EXPECT_EQ(plan.audio[1].pieces[0].layer, 2u + 7u);
  EXPECT_EQ(plan.clip_count, 2u);
}

TEST(PlaybackRules, SeekTargetsResumesAndSourceTimes) {
  EXPECT_DOUBLE_EQ(seek_target(25.0, 10'000'000'000u), 9.95);
  EXPECT_DOUBLE_EQ(seek_target(-3.0, 10'000'000'000u), 0.0);
  EXPECT_DOUBLE_EQ(seek_target(25.0, std::nullopt), 25.0);  // no preview engine
  EXPECT_DOUBLE_EQ(seek_target(25.0, 0u), 25.0);           // an empty preview timeline does not limit
  EXPECT_DOUBLE_EQ(seek_target(0.02, 40'000'000u), 0.0);   // shorter than 50 ms

  EXPECT_TRUE(resumes(12.0, 12.0));
  EXPECT_TRUE(resumes(12.0, 12.009));
  EXPECT_FALSE(resumes(12.0, 30.0));
  EXPECT_FALSE(resumes(std::nullopt, 12.0));

  Fixture f;
  f.seq().audio_tracks[0].is_muted = false;
  auto& a = f.audio(0, 5.0, 3.0);
  a.source_in = 2.0;
  EXPECT_DOUBLE_EQ(audio_source_time(a, 6.5), 3.5);
  EXPECT_DOUBLE_EQ(audio_source_time(a, 0.0), 0.0);
  auto& v = f.video(0, 4.0, 2.0);
  v.source_in = 1.0;
  v.speed = 2.0;
  EXPECT_DOUBLE_EQ(video_source_time(v, 5.0), 3.0);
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
  f.audio(9, 5.0, 3.0).id = Id("past_the_list");
  auto ids = [&](double t) {
    std::vector<std::string> out;
    for (const auto& c : eligible_audio_clips(f.seq(), t)) out.push_back(c.id.str());
    return out;
  };
  EXPECT_EQ(ids(5.0), (std::vector<std::string>{"a", "past_the_list"}));
  EXPECT_EQ(ids(7.99), (std::vector<std::string>{"a", "past_the_list"}));
  EXPECT_TRUE(ids(8.0).empty());
  EXPECT_TRUE(ids(4.99).empty());
}

}  // namespace
