// Clip audio decoders on real files: WAV files written here sample by sample,
// and media made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "media_fixtures.hpp"
#include "test_support.hpp"
#include "ve/audio/engine.hpp"

namespace ve::audio {
namespace {

namespace fs = std::filesystem;
using ve::codec::test::ScratchDir;
using ve::project::testing_support::LogCapture;
using namespace std::chrono_literals;

// 32-bit float stereo WAV of the given interleaved samples.
void write_float_wav(const fs::path& path, const std::vector<float>& samples, std::uint32_t rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(rate);
  u32(rate * 8);
  u16(8);
  u16(32);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// Waits until `done` holds, for at most `limit`: far more than a loaded
// machine needs, only so that a failure ends.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whether the decode thread has ended its run: the stream's end, an error,
// or a pipeline that could not be built.
bool decode_ended(const LogCapture& logs) {
  return std::ranges::any_of(
      logs.lines(), [](const std::string& l) { return l == "info Audio decode EOS" || l.starts_with("error "); });
}

// Decodes `path` from `start`, draining the queue as a mixer would, until the
// decoder has reached the stream's end; returns every sample it queued.
std::vector<float> decode_all(const fs::path& path, double start = 0.0) {
  LogCapture logs("ve_audio::engine");  // before the decode thread logs through it
  auto track = TrackBuffer::create();
  auto decoder = AudioDecoder::start_for_track(path, track, 48'000, start);
  std::vector<float> got;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  for (bool ended = false; !ended && std::chrono::steady_clock::now() < give_up;) {
    // Read before the drain: every sample queued before the end is taken with it.
    ended = decode_ended(logs);
    auto part = track.pop_samples(TrackBuffer::kMaxSamples);
    got.insert(got.end(), part.begin(), part.end());
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  return got;
}

TEST(AudioDecoder, ClampsAndSilencesWhatItQueues) {
  ScratchDir dir("ve-audio-values");
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> pattern = {1.5f, -3.0f, std::nanf(""), inf, -inf, 0.25f, -0.75f, 1.0f};
  std::vector<float> samples;
  for (int i = 0; i < 4'800; ++i) samples.insert(samples.end(), pattern.begin(), pattern.end());
  write_float_wav(dir / "values.wav", samples, 48'000);

  const std::vector<float> expect = {1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.25f, -0.75f, 1.0f};
  auto got = decode_all(dir / "values.wav");
  ASSERT_EQ(got.size(), samples.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expect[i % expect.size()]) << i;
}

TEST(AudioDecoder, SeeksOnlyPastAMillisecond) {
  ScratchDir dir("ve-audio-seek");
  // Each frame's value is its index × 1e-5, so the first queued value tells where decoding began.
  std::vector<float> samples;
  for (int i = 0; i < 48'000; ++i) samples.insert(samples.end(), {i * 1e-5f, i * 1e-5f});
  write_float_wav(dir / "ramp.wav", samples, 48'000);

  struct Case {
    double start;
    int first_frame_min, first_frame_max;
  };
  for (const auto& c : {Case{0.0, 0, 0}, Case{0.001, 0, 0}, Case{0.0011, 52, 53}, Case{0.5, 24'000, 24'000}}) {
    LogCapture logs("ve_audio::engine");
    auto got = decode_all(dir / "ramp.wav", c.start);
    ASSERT_FALSE(got.empty()) << c.start;
    const int first = static_cast<int>(std::lround(got[0] / 1e-5f));
    EXPECT_GE(first, c.first_frame_min) << c.start;
    EXPECT_LE(first, c.first_frame_max) << c.start;
    const bool sought =
        std::ranges::count_if(logs.lines(), [](auto& l) { return l.starts_with("info Audio seek to "); });
    EXPECT_EQ(sought, c.start > 0.001) << c.start;
  }
}

TEST(AudioDecoder, PausesWithASecondQueuedAndResumesAfterDraining) {
  const auto tone = ve::codec::test::generated(
      "tone_20s_48k.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-ac", "2"});
  auto track = TrackBuffer::create();
  auto decoder = AudioDecoder::start_for_track(tone, track, 48'000, 0.0);
  ASSERT_TRUE(eventually([&] { return track.buffered_len() >= 96'000; }));
  std::this_thread::sleep_for(300ms);
  const auto held = track.buffered_len();
  EXPECT_GE(held, 96'000u);
  EXPECT_LT(held, 96'000u + 20'000u);  // at most one buffer past the mark
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(track.buffered_len(), held);

  track.pop_samples(50'000);
  ASSERT_TRUE(eventually([&] { return track.buffered_len() >= 96'000; }));
  decoder.stop();
  EXPECT_FALSE(track.active());
  EXPECT_EQ(track.buffered_len(), 0u);
}

TEST(AudioDecoder, AMissingFileEndsBeforeAnyPipeline) {
  LogCapture logs("ve_audio::engine");
  auto track = TrackBuffer::create();
  { auto decoder = AudioDecoder::start_for_track("/nonexistent/clip.wav", track, 48'000, 0.0); }
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_TRUE(logs.lines().front().starts_with("error Failed to get canonical path: No such file or directory"))
      << logs.lines().front();
  EXPECT_EQ(track.buffered_len(), 0u);
}

TEST(AudioDecoder, AFileWithoutSoundQueuesNothing) {
  auto track = TrackBuffer::create();
  auto decoder = AudioDecoder::start_for_track(ve::codec::test::video_only_mp4(), track, 48'000, 0.0);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(track.buffered_len(), 0u);
}

TEST(AudioDecoder, DecodesFilesNamedWithUriCharacters) {
  ScratchDir dir("ve-audio-names");
  const auto tone = ve::codec::test::generated(
      "tone_2s_44k.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"});
  const auto odd = dir / "a #1 100%20 mix?.wav";
  fs::copy_file(tone, odd);
  auto got = decode_all(odd);
  // Resampled to 48 kHz and spread to two channels.
  EXPECT_NEAR(static_cast<double>(got.size()), 2.0 * 2 * 48'000, 2'000.0);
}

TEST(AudioDecoder, StopEndsTheThreadAndLogsWhatWasQueued) {
  const auto tone = ve::codec::test::generated(
      "tone_20s_48k.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-ac", "2"});
  LogCapture logs("ve_audio::engine");
  auto mixer = AudioMixer::create(48'000, 2);
  auto track = mixer->get_track("clip");
  auto decoder = AudioDecoder::start_for_track(tone, track, mixer->sample_rate, 0.0);
  ASSERT_TRUE(eventually([&] { return track.buffered_len() >= 96'000; }));
  const auto queued = track.buffered_len();
  decoder.stop();
  const auto begin = std::chrono::steady_clock::now();
  decoder = AudioDecoder::start_for_track(tone, mixer->get_track("clip"), mixer->sample_rate, 19.5);
  // The old thread was joined: one that missed the stop would hold its full
  // queue, and the assignment waiting for it, for good.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
  const std::string line =
      "info AudioDecoder::stop() - deactivating track, buffered=" + std::to_string(queued) + " samples";
  EXPECT_EQ(std::ranges::count(logs.lines(), line), 1);
  EXPECT_TRUE(eventually([&] { return mixer->get_track("clip").buffered_len() > 0; }));
}

}  // namespace
}  // namespace ve::audio
