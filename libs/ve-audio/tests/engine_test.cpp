// The output stream on SDL's own drivers: "dummy" runs the callback in real
// time and discards it; "disk" writes what the device would play to a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <thread>

#include "disk_sound_capture.hpp"
#include "media_fixtures.hpp"
#include "test_support.hpp"
#include "ve/audio/engine.hpp"

namespace ve::audio {
namespace {

using ve::project::testing_support::LogCapture;

// Sets the SDL audio driver for one test and puts the previous one back.
class AudioDriver {
 public:
  explicit AudioDriver(const char* name) {
    if (const char* v = std::getenv("SDL_AUDIODRIVER")) old_ = v;
    setenv("SDL_AUDIODRIVER", name, 1);
  }
  ~AudioDriver() { setenv("SDL_AUDIODRIVER", old_.c_str(), 1); }

 private:
  std::string old_ = "dummy";
};

TEST(AudioEngine, StartsOnTheDummyDriverAndLogsItsFormat) {
  AudioDriver driver("dummy");
  LogCapture logs("ve_audio::engine");
  auto engine = AudioEngine::create();
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_TRUE(engine->mixer->playing.load());
  EXPECT_EQ(engine->mixer->channels, 2);
  const std::string expect =
      "info Audio engine started with mixer: " + std::to_string(engine->mixer->sample_rate) + "Hz 2ch buffer=2048";
  EXPECT_EQ(logs.lines(), std::vector<std::string>{expect});
  EXPECT_EQ(engine->mixer->sample_rate, 48'000u);

  // The device pulls buffers of 2048 stereo frames.
  const auto start = engine->mixer->samples_rendered.load();
  for (int i = 0; i < 100 && engine->mixer->samples_rendered.load() == start; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto rendered = engine->mixer->samples_rendered.load() - start;
  EXPECT_GT(rendered, 0u);
  EXPECT_EQ(rendered % 4'096, 0u);
}

TEST(AudioEngine, FailsWithoutAnOutputDevice) {
  AudioDriver driver("no-such-driver");
  auto engine = AudioEngine::create();
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "No audio output device");
}

TEST(AudioEngine, ATrackOfAToneComesOutOfTheDevice) {
  ve::codec::test::ScratchDir dir("ve-audio-disk");
  const auto out_path = dir / "out.raw";
  AudioDriver driver("disk");
  setenv("SDL_DISKAUDIOFILE", out_path.c_str(), 1);

  std::uint32_t rate = 0;
  {
    auto engine = AudioEngine::create();
    ASSERT_TRUE(engine) << engine.error();
    auto& mixer = *engine->mixer;
    rate = mixer.sample_rate;
    std::vector<float> tone(std::size_t{2} * rate / 2);  // half a second, stereo
    for (std::size_t i = 0; i < tone.size() / 2; ++i) {
      const float v = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
      tone[2 * i] = tone[2 * i + 1] = v;
    }
    auto track = mixer.get_track("tone");
    track.push_samples(tone);
    for (int i = 0; i < 200 && track.buffered_len() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(track.buffered_len(), 0u);
  }

  std::ifstream in(out_path, std::ios::binary);
  std::vector<float> samples;
  float v;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
  ASSERT_GE(samples.size(), std::size_t{2} * rate / 2);

  // Past the start ramp: count sign changes of the left channel over 0.3 s.
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0.0f) first += 2;
  const std::size_t from = first + std::size_t{2} * rate / 10, frames = rate * 3 / 10;
  ASSERT_LE(from + 2 * frames, samples.size());
  int crossings = 0;
  float peak = 0.0f;
  for (std::size_t i = 1; i < frames; ++i) {
    const float a = samples[from + 2 * (i - 1)], b = samples[from + 2 * i];
    crossings += (a < 0.0f) != (b < 0.0f);
    peak = std::max(peak, std::fabs(b));
    ASSERT_EQ(samples[from + 2 * i], samples[from + 2 * i + 1]);
  }
  EXPECT_NEAR(crossings, 600, 4);  // 1 kHz: two per period
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

// Paused, the device is closed: no callback runs, while the mixer's clock
// runs on with the wall clock. Opened again, its frames follow the earlier
// ones on the clock and in the written sound, and a tone queued meanwhile
// comes out whole.
TEST(AudioEngine, ASuspendedDeviceIsClosedAndResumingCarriesTheFramesAndTheClockOn) {
  ve::codec::test::ScratchDir dir("ve-audio-suspend");
  testing::DiskSoundCapture sound(dir / "out.raw");
  ASSERT_TRUE(sound.ok());
  AudioDriver driver("disk");
  setenv("SDL_DISKAUDIOFILE", sound.pipe().c_str(), 1);
  using namespace std::chrono_literals;
  auto wait_for = [](const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 10s; !done() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(1ms);
    return done();
  };

  std::uint64_t at_resume = 0;
  std::shared_ptr<AudioMixer> kept;
  std::uint32_t rate = 0;
  {
    auto engine = AudioEngine::create();
    ASSERT_TRUE(engine) << engine.error();
    kept = engine->mixer;
    auto& mixer = *engine->mixer;
    rate = mixer.sample_rate;
    ASSERT_TRUE(wait_for([&] { return mixer.samples_rendered.load() >= 4 * 4'096; }));

    engine->suspend();
    EXPECT_FALSE(engine->running());
    // Five buffers' time for the close to end, five more with the device
    // closed: not one callback in them.
    const std::int64_t closing = mixer.clock_ns();
    ASSERT_TRUE(wait_for([&] { return mixer.clock_ns() - closing > 5 * 42'667'000; }));
    const std::uint64_t stopped_at = mixer.samples_rendered.load();
    const auto wall = std::chrono::steady_clock::now();
    const std::int64_t clock = mixer.clock_ns();
    ASSERT_TRUE(wait_for([&] { return mixer.clock_ns() - clock > 5 * 42'667'000; }));
    EXPECT_EQ(mixer.samples_rendered.load(), stopped_at);
    const double clock_ran = static_cast<double>(mixer.clock_ns() - clock) / 1e9;
    const double wall_ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    EXPECT_NEAR(clock_ran, wall_ran, 0.01) << "closed, the clock runs with the wall clock";

    std::vector<float> tone(std::size_t{2} * rate / 2);
    for (std::size_t i = 0; i < tone.size() / 2; ++i)
      tone[2 * i] = tone[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
    auto track = mixer.get_track("tone");
    track.push_samples(tone);

    // Opening a device takes its time (far longer on a loaded machine), and
    // the clock runs on meanwhile; it neither jumps ahead of the wall clock
    // nor goes back.
    const auto wall_before = std::chrono::steady_clock::now();
    const std::int64_t before = mixer.clock_ns();
    at_resume = mixer.samples_rendered.load();
    ASSERT_TRUE(engine->resume());
    EXPECT_TRUE(engine->running());
    const std::int64_t after = mixer.clock_ns();
    const std::int64_t wall_ran_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall_before).count();
    EXPECT_GE(after, before);
    EXPECT_LE(after - before, wall_ran_ns) << "the clock goes on from where it stood";
    // The first frame of the new device sits where the clock stood at the open.
    const std::int64_t first_frame_at = mixer.frame_clock_ns(at_resume / 2);
    EXPECT_GE(first_frame_at, before);
    EXPECT_LE(first_frame_at, after);
    EXPECT_TRUE(engine->resume()) << "resuming a running device does nothing";
    ASSERT_TRUE(wait_for([&] { return track.buffered_len() == 0; }));
    ASSERT_TRUE(wait_for([&] { return mixer.samples_rendered.load() >= at_resume + tone.size() + 4'096; }));
  }
  const std::uint64_t rendered = kept->samples_rendered.load();

  // Every frame the mixer gave, in order, once: the silence before, then the
  // tone from the first frame after the resume. Besides, as each device
  // opened, SDL may have written a buffer of silence of its own; the last
  // device's sound ends the file.
  const std::vector<float> samples = sound.samples();
  ASSERT_GE(samples.size(), rendered);
  const std::size_t extra = samples.size() - rendered, buffer = 2 * AudioEngine::kBufferFrames;
  EXPECT_EQ(extra % buffer, 0u);
  EXPECT_LE(extra, 2 * buffer);
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0.0f) ++first;
  EXPECT_LE(first - (at_resume + extra), 2u)
      << "the tone began " << first - at_resume - extra << " samples after the resume";
  const std::size_t checked = std::size_t{2} * rate * 4 / 10;  // 0.4 s
  ASSERT_GE(samples.size(), first + checked);
  int crossings = 0;
  for (std::size_t i = first + 2; i < first + checked; i += 2)
    crossings += (samples[i - 2] < 0.0f) != (samples[i] < 0.0f);
  EXPECT_NEAR(crossings, 800, 4);  // 1 kHz for 0.4 s: no gap and no repeat
}

// A device that cannot be opened again leaves the engine closed with the
// reason; the clock runs on for the pictures.
TEST(AudioEngine, AResumeThatCannotOpenTheDeviceSaysWhy) {
  ve::codec::test::ScratchDir dir("ve-audio-reopen");
  testing::DiskSoundCapture sound(dir / "out.raw");
  ASSERT_TRUE(sound.ok());
  AudioDriver driver("disk");
  setenv("SDL_DISKAUDIOFILE", sound.pipe().c_str(), 1);
  auto engine = AudioEngine::create();
  ASSERT_TRUE(engine) << engine.error();
  engine->suspend();
  const std::string gone = (dir / "no-such-folder" / "out.raw").string();
  setenv("SDL_DISKAUDIOFILE", gone.c_str(), 1);
  const std::int64_t clock = engine->mixer->clock_ns();
  const auto reopened = engine->resume();
  ASSERT_FALSE(reopened);
  EXPECT_FALSE(reopened.error().empty());
  EXPECT_FALSE(engine->running());
  for (int i = 0; i < 1000 && engine->mixer->clock_ns() == clock; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(engine->mixer->clock_ns(), clock);
}

}  // namespace
}  // namespace ve::audio
