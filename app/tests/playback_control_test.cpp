// Playback control in both modes: what reaches the preview engine's channel,
// where seeks land, and which clip audio decoders run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "app_test_support.hpp"
#include "disk_sound_capture.hpp"
#include "preview/preview_sync.hpp"
#include "media_fixtures.hpp"
#include "ve/codec/probe.hpp"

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
    app->preview.use_engine(codec::GesTimelineEngine::over_channel(std::move(tx)));  // the test reads what it is sent
    commands = std::move(rx);
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (;;) {
      auto r = commands.try_recv();
      auto* c = std::get_if<codec::GesCommand>(&r);
      if (!c) return out;
      if (auto* s = std::get_if<cmd::Seek>(c))
        out.push_back(fmt::format("seek {}", s->seconds));
      else if (std::holds_alternative<cmd::Play>(*c))
        out.push_back("play");
      else if (std::holds_alternative<cmd::Pause>(*c))
        out.push_back("pause");
      else
        out.push_back("other");
    }
  }
};

TEST_F(PreviewMode, ResumingSendsOnlyPlayAndAMovedPlayheadSeeksFirst) {
  app->preview.playhead = 12.0;
  app->preview.start_playback();
  app->preview.pause_playback();
  EXPECT_FALSE(app->preview.ges_engine()->playing->load());
  sent();
  app->preview.start_playback();
  EXPECT_EQ(sent(), (std::vector<std::string>{"play"}));
  EXPECT_TRUE(app->preview.ges_engine()->playing->load());
  EXPECT_TRUE(app->preview.is_playing);

  app->preview.pause_playback();
  app->preview.seek_to(30.0);
  sent();
  app->preview.start_playback();
  EXPECT_EQ(sent(), (std::vector<std::string>{"seek 30", "play"}));
}

TEST_F(PreviewMode, SeeksStayInsideTheTimelineAndKeepPlaying) {
  // A project that ends at 10 s, of which the engine has taken in only the
  // first 4 s so far (it adds clips one by one after an open).
  app->session.mutable_project().sequences.front().text_clips = {core::TextClip::create(0, "A", 0.0, 4.0),
                                                                 core::TextClip::create(0, "B", 6.0, 4.0)};
  app->preview.ges_engine()->duration_ns->store(4'000'000'000u);
  app->preview.seek_to(6.0);
  EXPECT_DOUBLE_EQ(app->preview.playhead, 6.0) << "a click on the clip the engine is still adding";
  app->preview.seek_to(25.0);
  EXPECT_DOUBLE_EQ(app->preview.playhead, 9.95);
  app->preview.seek_to(-3.0);
  EXPECT_DOUBLE_EQ(app->preview.playhead, 0.0);

  app->preview.start_playback();
  sent();
  app->preview.seek_to(4.0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"seek 4"}));  // no new Play: the engine plays on
  EXPECT_TRUE(app->preview.is_playing);

  app->preview.use_single_file_players();  // fallback mode has no timeline limit
  app->preview.is_playing = false;
  app->preview.seek_to(25.0);
  EXPECT_DOUBLE_EQ(app->preview.playhead, 25.0);
}

// A running device's thread wakes for every buffer even when it only writes
// silence: the output runs while playing and is closed whenever playback has
// stopped, by a pause or otherwise.
TEST_F(PreviewMode, TheSoundOutputRunsOnlyWhilePlaying) {
  ASSERT_TRUE(app->preview.audio_engine.has_value());
  const audio::AudioEngine& output = *app->preview.audio_engine;
  editor.frame();
  EXPECT_FALSE(output.running()) << "the editor opened with nothing playing";
  app->preview.start_playback();
  EXPECT_TRUE(output.running());
  editor.frame();
  app->preview.seek_to(4.0);
  EXPECT_TRUE(output.running()) << "a seek while playing plays on";
  app->preview.pause_playback();
  EXPECT_FALSE(output.running());
  app->preview.seek_to(2.0);
  EXPECT_FALSE(output.running());
  app->preview.start_playback();
  EXPECT_TRUE(output.running());
  // Another project stops playback without a pause.
  app->preview.reset_for_project_switch();
  editor.frame();
  EXPECT_FALSE(output.running());
}

TEST_F(PreviewMode, SyncSendsTheRebuild) {
  app->preview.playhead = 0.0;
  app->preview.sync_ges_timeline();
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
    while (app->preview.ges_engine() && !app->preview.ges_engine()->ready->load() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app->preview.use_single_file_players();
    if (!app->preview.audio_engine) {
      auto engine = audio::AudioEngine::create();
      ASSERT_TRUE(engine.has_value()) << engine.error();
      app->preview.audio_engine = std::move(*engine);
    }
    sound = app->session.mutable_project().add_media(core::MediaItem::create(codec::test::silence_5s_wav()));
  }
  core::AudioClip& clip(const char* id, std::uint64_t track, double start, double duration) {
    auto c = core::AudioClip::create(sound, track, start, duration);
    c.id = core::Id(id);
    c.source_out = duration;
    app->session.mutable_project().sequences[0].audio_clips.push_back(c);
    return app->session.mutable_project().sequences[0].audio_clips.back();
  }
  std::vector<std::string> decoders() {
    std::vector<std::string> out;
    for (const auto& [k, d] : app->preview.file_player()->audio_decoders) out.push_back(k);
    return out;
  }
};

TEST_F(FallbackSound, DecodersStartForTheSoundingClipsUnderThePlayhead) {
  clip("a", 0, 5.0, 3.0).source_in = 2.0;
  clip("muted", 0, 5.0, 3.0).is_muted = true;
  clip("past_the_tracks", 9, 5.0, 3.0);
  app->session.mutable_project().sequences[0].audio_tracks.push_back(core::Track::audio(1));
  app->session.mutable_project().sequences[0].audio_tracks[1].is_muted = true;
  clip("on_muted_track", 1, 5.0, 3.0);

  app->preview.playhead = 8.0;
  app->preview.start_playback();
  EXPECT_TRUE(decoders().empty());

  app->preview.seek_to(5.0);
  app->preview.start_playback();
  EXPECT_EQ(decoders(), (std::vector<std::string>{"a", "past_the_tracks"}));
  EXPECT_TRUE(app->preview.audio_engine->mixer->playing.load());

  app->preview.pause_playback();
  EXPECT_FALSE(app->preview.audio_engine->mixer->playing.load());
  app->preview.seek_to(6.5);
  EXPECT_TRUE(decoders().empty());  // a seek stops and drops every decoder

  // A second decoder for a clip replaces the first.
  ve::app::FilePreviewPlayer& player = *app->preview.file_player();
  player.start_audio_clip_decoder(app->session.project(), app->session.project().sequences[0].audio_clips[0],
                                  "Late-starting", 6.5);
  player.start_audio_clip_decoder(app->session.project(), app->session.project().sequences[0].audio_clips[0],
                                  "Late-starting", 6.6);
  EXPECT_EQ(decoders(), (std::vector<std::string>{"a"}));
}

}  // namespace

namespace {

// Preview mode end to end: the real engine's sound through the App's mixer
// track into SDL's disk driver, which writes what a device would play.
struct PreviewSoundCase {
  const char* name;
  bool track_muted;
};

class PreviewSound : public ::testing::TestWithParam<PreviewSoundCase> {};

TEST_P(PreviewSound, AToneAtTwoSecondsIsHeardFromTwoSecondsUnlessItsTrackIsMuted) {
  codec::test::ScratchDir dir("preview-sound");
  audio::testing::DiskSoundCapture sound(dir / "out.raw");
  ASSERT_TRUE(sound.ok());
  const std::string old_driver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "dummy";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", sound.pipe().c_str(), 1);
  const auto tone = codec::test::generated("ges_sine_1s.wav",
                                           {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"});

  std::uint64_t pressed_sample = 0, start_sample = 0, end_sample = 0;
  std::int64_t begins = -1;
  audio::UnderrunStats mixer_underruns;
  std::uint32_t rate = 0;
  std::shared_ptr<audio::AudioMixer> kept;
  {
    HeadlessEditor editor{"preview-sound"};
    app::App& app = editor.create();
    setenv("SDL_AUDIODRIVER", old_driver.c_str(), 1);
    ASSERT_TRUE(app.preview.audio_engine.has_value());
    kept = app.preview.audio_engine->mixer;
    ASSERT_TRUE(app.preview.ges_engine() && app.preview.ges_engine()->ready->load());
    auto& mixer = *app.preview.audio_engine->mixer;
    rate = mixer.sample_rate;
    auto& seq = app.session.mutable_project().sequences[0];
    seq.audio_tracks[0].is_muted = GetParam().track_muted;
    const core::Id media = app.session.mutable_project().add_media(core::MediaItem::create(tone));
    auto clip = core::AudioClip::create(media, 0, 2.0, 1.0);
    clip.source_out = 1.0;
    seq.audio_clips.push_back(clip);

    app.preview.playhead = 0.0;
    const auto& frames = *app.preview.ges_engine()->frame_buffer;
    const std::uint64_t delivered_before = frames.delivered();
    app.preview.sync_ges_timeline();
    // The rebuild commits, then seeks to the playhead; playing starts once
    // the seek has been taken in, which its preroll picture shows: the
    // second since the rebuild, after the commit's. (A muted track leaves
    // the timeline empty, which never prerolls.)
    if (!GetParam().track_muted) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (frames.delivered() < delivered_before + 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_GE(frames.delivered(), delivered_before + 2) << "the rebuild's seek never prerolled";
    }
    // Paused, the editor keeps its sound output closed; Play opens it.
    app.preview.quiet_sound_output();
    ASSERT_FALSE(app.preview.audio_engine->running());

    // Where the preview's sound begins in the device's stream: the place on
    // the output clock its run's first blocks name (they arrive ahead of it,
    // so the queue holds a margin).
    // The paused preroll's sound has a place of its own; until the engine's
    // thread has taken the play command that older place is still the one
    // named, so wait for the play's own.
    const std::int64_t paused_base = app::preview_sound_base_ns();
    pressed_sample = mixer.samples_rendered.load();
    const auto pressed = std::chrono::steady_clock::now();
    app.preview.start_playback();
    const auto play_base = [&] {
      const std::int64_t base = app::preview_sound_base_ns();
      return base >= 0 && base != paused_base ? base : -1;
    };
    while (play_base() < 0 && std::chrono::steady_clock::now() - pressed < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    begins = play_base();
    if (!GetParam().track_muted) ASSERT_GE(begins, 0) << "the play's sound never named its place on the output clock";
    const std::uint64_t frame_now = mixer.samples_rendered.load() / 2;
    start_sample = 2 * static_cast<std::uint64_t>(std::max<std::int64_t>(
                           static_cast<std::int64_t>(frame_now) +
                               (begins - mixer.frame_clock_ns(frame_now)) * std::int64_t{rate} / 1'000'000'000,
                           0));
    // Listen for 3.3 s of the device's stream from the play's place on: the
    // tone is due from 2 s to 3 s.
    const std::uint64_t listened = std::max(start_sample, pressed_sample) + std::uint64_t{2} * rate * 33 / 10;
    const auto until_heard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (mixer.samples_rendered.load() < listened && std::chrono::steady_clock::now() < until_heard)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    end_sample = mixer.samples_rendered.load();
    ASSERT_GE(end_sample, listened) << "the device stopped taking sound";
    mixer_underruns = mixer.underruns();
  }

  // SDL may write a buffer of silence the mixer never made as a device
  // opens, before it is unpaused: the play's device is the last one, so its
  // sound is the file's end, sample for sample as the mixer gave it.
  std::vector<float> samples = sound.samples();
  const std::uint64_t rendered = kept->samples_rendered.load();
  ASSERT_GE(samples.size(), rendered);
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - rendered));
  ASSERT_GE(samples.size(), end_sample);

  std::optional<std::size_t> first;
  for (std::size_t i = pressed_sample; i < end_sample && !first; ++i)
    if (std::abs(samples[i]) > 0.05f) first = i;
  if (GetParam().track_muted) {
    EXPECT_FALSE(first.has_value()) << "sound at " << (*first - pressed_sample) / 2.0 / rate << " s";
    return;
  }
  const auto seconds_from_press = [&](std::uint64_t sample) {
    return (static_cast<double>(sample) - static_cast<double>(pressed_sample)) / 2.0 / rate;
  };
  ASSERT_TRUE(first.has_value()) << "listened from " << seconds_from_press(start_sample) << " s to "
                                 << seconds_from_press(end_sample) << " s after play was pressed; the mixer had "
                                 << mixer_underruns.underruns << " underruns, " << mixer_underruns.missing_frames
                                 << " frames missing, " << mixer_underruns.late_frames_dropped
                                 << " late frames dropped";
  ASSERT_GE(*first, start_sample);
  RecordProperty("underruns", std::to_string(mixer_underruns.underruns));
  // Measured on the output clock, where the pictures are shown: a stalled
  // device moves that clock on, and the sound skipped as late meanwhile is
  // missing from the stream, not from the clock.
  const double heard_at = static_cast<double>(kept->frame_clock_ns(*first / 2) - begins) / 1e9;
  RecordProperty("heard_at_ms", std::to_string(static_cast<int>(heard_at * 1000.0)));
  EXPECT_NEAR(heard_at, 2.0, 0.05) << "the preview's sound began "
                                   << static_cast<double>(start_sample - pressed_sample) / 2.0 / rate
                                   << " s after play was pressed";
}

// Play cannot open the output again (here the disk driver's file cannot be
// made): the user is told on screen, and the picture plays on.
TEST(PreviewSoundOutput, AnOutputThatCannotBeOpenedAgainIsShownAndPlaybackGoesOn) {
  codec::test::ScratchDir dir("preview-reopen");
  audio::testing::DiskSoundCapture sound(dir / "out.raw");
  ASSERT_TRUE(sound.ok());
  const std::string old_driver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "dummy";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", sound.pipe().c_str(), 1);
  HeadlessEditor editor{"preview-reopen"};
  app::App& app = editor.create();
  setenv("SDL_AUDIODRIVER", old_driver.c_str(), 1);
  ASSERT_TRUE(app.preview.audio_engine.has_value());
  editor.frame();
  ASSERT_FALSE(app.preview.audio_engine->running());

  setenv("SDL_DISKAUDIOFILE", (dir / "no-such-folder" / "out.raw").c_str(), 1);
  app.preview.start_playback();
  EXPECT_TRUE(app.preview.is_playing);
  EXPECT_FALSE(app.preview.audio_engine->running());
  ASSERT_TRUE(app.notice.has_value());
  EXPECT_NE(app.notice->find("The sound output could not be opened"), std::string::npos) << *app.notice;
  EXPECT_NE(app.notice->find("Playback goes on without sound."), std::string::npos) << *app.notice;
  app.preview.pause_playback();
}

// Since Play, every frame the engine delivered was shown, passed over (the
// playhead went past it before a frame of the editor took it) or still waits
// in the buffer. The editor's frame loop here stalls for a fifth of a second
// of the playhead every half second, as on a loaded machine, and until two
// frames have come due meanwhile (on a loaded machine the engine itself drops
// what it cannot decode in time), so the older of them is passed over.
TEST(PreviewFrameRecords, TheEnginesDeliveriesAreTheFramesShownPassedOverAndWaiting) {
  HeadlessEditor editor{"frame-records"};
  app::App& app = editor.create();
  codec::GesTimelineEngine* engine = app.preview.ges_engine();
  ASSERT_TRUE(engine && engine->ready->load());
  auto& project = app.session.mutable_project();
  auto item = codec::probe_media_file(codec::test::intra_10s_mp4());
  ASSERT_TRUE(item);
  const core::Id media = project.add_media(*item);
  project.sequences[0].video_clips.push_back(core::VideoClip::create(media, 0, 0.0, 8.0));
  app.preview.playhead = 0.0;
  app.preview.sync_ges_timeline();
  auto frames_until = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) {
      app.pump_events(*editor.repaint);  // the editor's frame: playback clock, then the preview picture
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  // The paused preroll's picture is on screen, the last frame delivered.
  ASSERT_TRUE(frames_until([&] {
    return app.preview.preview_shown_number > 0 &&
           app.preview.preview_shown_number == engine->frame_buffer->delivered();
  })) << "shown "
      << app.preview.preview_shown_number << " of " << engine->frame_buffer->delivered() << " delivered, "
      << engine->frame_buffer->len() << " held, frames shown " << app.preview.preview_frames_shown;
  const std::uint64_t shown_before = app.preview.preview_frames_shown;
  const std::uint64_t passed_before = app.preview.preview_frames_passed_over;
  const std::uint64_t delivered_before = engine->frame_buffer->delivered();

  app.preview.start_playback();
  double stall_at = 0.5;
  ASSERT_TRUE(frames_until([&] {
    if (app.preview.playhead >= stall_at) {
      const std::uint64_t resume_ns = static_cast<std::uint64_t>((app.preview.playhead + 0.2) * 1e9);
      const std::uint64_t shown_number = app.preview.preview_shown_number;
      auto two_came_due = [&] {
        const double now = static_cast<double>(engine->position_now()) / 1e9;
        return engine->frame_buffer->frame_due(now).number >= shown_number + 2;
      };
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while ((engine->position_now() < resume_ns || !two_came_due()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stall_at += 0.5;
    }
    return app.preview.playhead >= 2.0;
  })) << "the playhead stood at " << app.preview.playhead << " s (playing: " << app.preview.is_playing << ", engine at "
      << static_cast<double>(engine->position_now()) / 1e9 << " s) with " << engine->frame_buffer->delivered()
      << " frames delivered, the last shown number " << app.preview.preview_shown_number << " and the next stall at "
      << stall_at << " s";
  const auto records = engine->frame_buffer->deliveries_after(app.preview.preview_shown_number);
  const std::uint64_t shown = app.preview.preview_frames_shown - shown_before;
  const std::uint64_t passed = app.preview.preview_frames_passed_over - passed_before;
  app.preview.pause_playback();
  EXPECT_EQ(records.delivered - delivered_before, shown + passed + records.waiting)
      << shown << " shown, " << passed << " passed over, " << records.waiting << " waiting";
  EXPECT_GT(passed, 0u) << "the stalls passed over no frame";
  EXPECT_GE(shown, 5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewSound,
                         ::testing::Values(PreviewSoundCase{"Audible", false}, PreviewSoundCase{"TrackMuted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The preview's sound keeps a margin in the mixer's queue: an output that
// takes sound faster than real time for a moment (here two buffers at once)
// eats into it, the engine refills it, and the tone has no gap. The test is
// the device: it calls the mix at the device's pace itself.
TEST(PreviewSoundMargin, AnOutputPulledFasterThanRealTimeForAMomentLeavesNoGapInTheTone) {
  constexpr std::uint32_t kRate = 48'000;
  constexpr std::size_t kFrames = 2'048;
  const auto tone = codec::test::generated("ges_sine_3s.wav",
                                           {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3"});
  auto mixer = audio::AudioMixer::create(kRate, 2);
  mixer->playing = true;
  std::vector<float> heard;
  std::size_t lowest_after_burst = SIZE_MAX, refilled_to = 0;
  std::chrono::steady_clock::duration latest_wake{};  // of the device's wakes while playing
  {
    auto engine = app::start_preview_engine(mixer);
    ASSERT_TRUE(engine.has_value());
    audio::TrackBuffer track = mixer->get_track(app::kPreviewAudioTrack);
    auto pull = [&] {
      std::vector<float> out(kFrames * 2);
      mixer->fill_output(out);
      heard.insert(heard.end(), out.begin(), out.end());
    };
    // The device runs from the start, as SDL's does, and like SDL's thread it
    // takes one buffer after a late wake and goes on at its pace from there:
    // the buffers it missed are not taken two or more at once afterwards (on
    // a loaded machine that was a burst of a third of a second, not the one
    // this test makes).
    const auto period = std::chrono::duration<double>(static_cast<double>(kFrames) / kRate);
    auto next = std::chrono::steady_clock::now();
    auto pace = [&] {
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(next);
      const auto woke = std::chrono::steady_clock::now();
      latest_wake = std::max(latest_wake, woke - next);
      next = std::max(next, woke);
      pull();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!engine->ready->load() && std::chrono::steady_clock::now() < until) pace();
    (void)engine->set_canvas_size(320, 180);
    codec::GesClipSpec spec;
    spec.clip_id = "tone";
    spec.path = tone.string();
    spec.duration = spec.source_out = 3.0;
    (void)engine->add_clip(spec);
    engine->commit();
    while (engine->frame_buffer->len() == 0 && std::chrono::steady_clock::now() < until) pace();
    ASSERT_GT(engine->frame_buffer->len(), 0u);

    heard.clear();
    latest_wake = {};
    engine->play();
    engine->playing->store(true);
    // A second of playing, two buffers at once, then another second and a half.
    const std::size_t per_second = kRate / kFrames;
    for (std::size_t i = 0; i < per_second; ++i) pace();
    pull();
    pull();
    next = std::chrono::steady_clock::now();
    lowest_after_burst = track.buffered_len();
    for (std::size_t i = 0; i < per_second * 3 / 2; ++i) {
      pace();
      refilled_to = std::max(refilled_to, track.buffered_len());
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (codec::GesTimelineEngine::running_engine_threads().load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The burst ate into the margin; the engine filled it again to more than 100 ms.
  EXPECT_LT(lowest_after_burst, refilled_to);
  EXPECT_GT(refilled_to, std::size_t{kRate / 10 * 2});
  // The tone from its first sound to the last buffer: no run of 1 ms of silence.
  std::size_t first = 0;
  while (first < heard.size() / 2 && std::abs(heard[first * 2]) < 0.05f) ++first;
  ASSERT_LT(first, heard.size() / 2) << "the tone was never heard";
  std::size_t quiet = 0, longest = 0, at = 0;
  for (std::size_t f = first; f < heard.size() / 2; ++f) {
    quiet = std::abs(heard[f * 2]) < 0.01f ? quiet + 1 : 0;
    if (quiet > longest) {
      longest = quiet;
      at = f;
    }
  }
  const audio::UnderrunStats underruns = mixer->underruns();
  const auto played = [&] {
    return fmt::format("; the mixer skipped {} frames that came late, and the device woke at most {:.0f} ms late",
                       underruns.late_frames_dropped, std::chrono::duration<double, std::milli>(latest_wake).count());
  };
  EXPECT_LT(longest, kRate / 1000u) << "a gap of " << longest << " frames ending "
                                    << static_cast<double>(at - first) / kRate << " s into the tone" << played();
  EXPECT_EQ(underruns.underruns, 0u) << played();
}

}  // namespace
