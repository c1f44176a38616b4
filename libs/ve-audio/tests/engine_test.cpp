// The output stream on SDL's own drivers: "dummy" runs the callback in real
// time and discards it; "disk" writes what the device would play to a file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <thread>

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
  const std::string expect = "info Audio engine started with mixer: " + std::to_string(engine->mixer->sample_rate) +
                             "Hz 2ch buffer=2048";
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
    for (int i = 0; i < 200 && track.buffered_len() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

}  // namespace
}  // namespace ve::audio
