// Playback control in both modes: what reaches the preview engine's channel,
// where seeks land, and which clip audio decoders run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_test_support.hpp"
#include "media_fixtures.hpp"

namespace {

using namespace ve;
using app::testing::HeadlessEditor;
namespace cmd = codec::ges_command;

struct PreviewMode : ::testing::Test {
  HeadlessEditor editor{"playback"};
  base::Receiver<codec::GesCommand> commands;
  app::App* app = nullptr;

  void SetUp() override {
    app = &editor.create();
    auto [tx, rx] = base::Channel<codec::GesCommand>::unbounded();
    app->ges_engine = codec::GesTimelineEngine::over_channel(std::move(tx));  // the test reads what it is sent
    commands = std::move(rx);
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (;;) {
      auto r = commands.try_recv();
      auto* c = std::get_if<codec::GesCommand>(&r);
      if (!c) return out;
      if (auto* s = std::get_if<cmd::Seek>(c)) out.push_back(fmt::format("seek {}", s->seconds));
      else if (std::holds_alternative<cmd::Play>(*c)) out.push_back("play");
      else if (std::holds_alternative<cmd::Pause>(*c)) out.push_back("pause");
      else out.push_back("other");
    }
  }
};

TEST_F(PreviewMode, ResumingSendsOnlyPlayAndAMovedPlayheadSeeksFirst) {
  app->playhead = 12.0;
  app->start_playback();
  app->pause_playback();
  EXPECT_FALSE(app->ges_engine->playing->load());
  sent();
  app->start_playback();
  EXPECT_EQ(sent(), (std::vector<std::string>{"play"}));
  EXPECT_TRUE(app->ges_engine->playing->load());
  EXPECT_TRUE(app->is_playing);

  app->pause_playback();
  app->seek_to(30.0);
  sent();
  app->start_playback();
  EXPECT_EQ(sent(), (std::vector<std::string>{"seek 30", "play"}));
}

TEST_F(PreviewMode, SeeksStayInsideTheTimelineAndKeepPlaying) {
  app->ges_engine->duration_ns->store(10'000'000'000u);
  app->seek_to(25.0);
  EXPECT_DOUBLE_EQ(app->playhead, 9.95);
  app->seek_to(-3.0);
  EXPECT_DOUBLE_EQ(app->playhead, 0.0);

  app->start_playback();
  sent();
  app->seek_to(4.0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"seek 4"}));  // no new Play: the engine plays on
  EXPECT_TRUE(app->is_playing);

  app->ges_engine.reset();  // fallback mode has no timeline limit
  app->is_playing = false;
  app->seek_to(25.0);
  EXPECT_DOUBLE_EQ(app->playhead, 25.0);
}

TEST_F(PreviewMode, SyncSendsTheRebuild) {
  app->playhead = 0.0;
  app->sync_ges_timeline();
  auto all = sent();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.back(), "seek 0.01");
}

// Fallback mode with real sound output (SDL's dummy driver) and real decoders.
struct FallbackSound : ::testing::Test {
  HeadlessEditor editor{"fallback"};
  app::App* app = nullptr;
  core::Id sound;

  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    app = &editor.create();
    // Let the preview engine finish initialising GStreamer on its thread
    // before decoders load plugins on theirs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app->ges_engine && !app->ges_engine->ready->load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app->ges_engine.reset();
    if (!app->audio_engine) {
      auto engine = audio::AudioEngine::create();
      ASSERT_TRUE(engine.has_value()) << engine.error();
      app->audio_engine = std::move(*engine);
    }
    sound = app->project.add_media(core::MediaItem::create(codec::test::silence_5s_wav()));
  }
  core::AudioClip& clip(const char* id, std::uint64_t track, double start, double duration) {
    auto c = core::AudioClip::create(sound, track, start, duration);
    c.id = core::Id(id);
    c.source_out = duration;
    app->project.sequences[0].audio_clips.push_back(c);
    return app->project.sequences[0].audio_clips.back();
  }
  std::vector<std::string> decoders() {
    std::vector<std::string> out;
    for (const auto& [k, d] : app->audio_decoders) out.push_back(k);
    return out;
  }
};

TEST_F(FallbackSound, DecodersStartForTheSoundingClipsUnderThePlayhead) {
  clip("a", 0, 5.0, 3.0).source_in = 2.0;
  clip("muted", 0, 5.0, 3.0).is_muted = true;
  clip("past_the_tracks", 9, 5.0, 3.0);
  app->project.sequences[0].audio_tracks.push_back(core::Track::audio(1));
  app->project.sequences[0].audio_tracks[1].is_muted = true;
  clip("on_muted_track", 1, 5.0, 3.0);

  app->playhead = 8.0;
  app->start_playback();
  EXPECT_TRUE(decoders().empty());

  app->seek_to(5.0);
  app->start_playback();
  EXPECT_EQ(decoders(), (std::vector<std::string>{"a", "past_the_tracks"}));
  EXPECT_TRUE(app->audio_engine->mixer->playing.load());

  app->pause_playback();
  EXPECT_FALSE(app->audio_engine->mixer->playing.load());
  app->seek_to(6.5);
  EXPECT_TRUE(decoders().empty());  // a seek stops and drops every decoder

  // A second decoder for a clip replaces the first.
  app->start_audio_clip_decoder(app->project.sequences[0].audio_clips[0], "Late-starting", 6.5);
  app->start_audio_clip_decoder(app->project.sequences[0].audio_clips[0], "Late-starting", 6.6);
  EXPECT_EQ(decoders(), (std::vector<std::string>{"a"}));
}

}  // namespace
