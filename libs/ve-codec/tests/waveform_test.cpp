#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "media_fixtures.hpp"
#include "ve/codec/decoder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ve::codec;

Waveform waveform_of(const fs::path& p, double duration) {
  auto item = ve::core::MediaItem::create(p);
  item.duration = duration;
  auto decoder = MediaDecoder::open(p, item);
  EXPECT_TRUE(decoder.has_value());
  return decoder->extract_waveform(50);
}

TEST(WaveformPeaks, BucketsOf100000SamplesAndNormalisation) {
  // L = 24.4140625: bucket 0 is samples 0…23, bucket 1 24…47, the last 99,975…99,999.
  std::vector<float> s(100'000, 0.0f);
  s[23] = 0.25f;
  s[24] = 0.125f;
  s[99'974] = 0.375f;
  s[99'975] = 0.5f;
  const auto peaks = waveform_peaks(s);
  ASSERT_EQ(peaks.size(), 4096u);
  EXPECT_FLOAT_EQ(peaks[0], 0.5f);  // normalised by the loudest, 0.5
  EXPECT_FLOAT_EQ(peaks[1], 0.25f);
  EXPECT_FLOAT_EQ(peaks[4094], 0.75f);
  EXPECT_FLOAT_EQ(peaks[4095], 1.0f);
  EXPECT_EQ(std::count(peaks.begin(), peaks.end(), 0.0f), 4092);
}

TEST(WaveformPeaks, FewSamplesAndQuietSignals) {
  std::vector<float> two_seconds(2000);
  for (std::size_t i = 0; i < two_seconds.size(); ++i) two_seconds[i] = static_cast<float>(i % 100) / 200.0f;
  const auto one_per_bucket = waveform_peaks(two_seconds);
  ASSERT_EQ(one_per_bucket.size(), 2000u);
  EXPECT_FLOAT_EQ(*std::max_element(one_per_bucket.begin(), one_per_bucket.end()), 1.0f);
  EXPECT_FLOAT_EQ(one_per_bucket[50], 50.0f / 99.0f);

  // At or below 0.001 the raw values stay as they are.
  const std::vector<float> quiet = {0.0002f, 0.0005f, 0.0001f};
  EXPECT_EQ(waveform_peaks(quiet), quiet);
  EXPECT_EQ(waveform_peaks(std::vector<float>(10, 0.0f)), std::vector<float>(10, 0.0f));
  EXPECT_TRUE(waveform_peaks({}).empty());
}

TEST(SyntheticWaveform, ArchesBetweenPointOneAndPointEight) {
  const auto w = synthetic_waveform(10.0, 50);
  EXPECT_TRUE(w.is_synthetic);
  ASSERT_EQ(w.peaks.size(), 9600u);
  EXPECT_FLOAT_EQ(w.peaks[0], 0.1f);
  EXPECT_NEAR(w.peaks[192], 0.1f, 1e-4);  // 9,600 ÷ 50: the end of the first arch
  EXPECT_NEAR(w.peaks[96], 0.8f, 1e-4);   // its top
  for (float v : w.peaks) ASSERT_TRUE(v >= 0.0999f && v <= 0.8001f) << v;

  EXPECT_EQ(synthetic_waveform(1.0, 0).peaks.size(), 48'000u);  // at least one sample per peak
  EXPECT_TRUE(synthetic_waveform(0.0, 50).peaks.empty());
  EXPECT_TRUE(synthetic_waveform(-3.0, 50).peaks.empty());
  EXPECT_TRUE(synthetic_waveform(0.0, 50).is_synthetic);
}

TEST(WaveformBusTimeout, HalfTheDurationPlusAMinuteWithinBounds) {
  const std::pair<double, std::uint64_t> cases[] = {{10.0, 65}, {7200.0, 1800}, {0.0, 60}, {-50.0, 60}, {1.9, 60},
                                                    {101.0, 110}};
  for (const auto& [d, want] : cases) EXPECT_EQ(waveform_bus_timeout_seconds(d), want) << d;
}

TEST(ExtractWaveform, HundredSecondsGive4096PeaksInTheRightPlaces) {
  // Silent for 50 s, then a tone: the step must sit halfway through the peaks,
  // which it only does when no decoded audio is dropped on the way.
  const auto w = waveform_of(test::half_tone_100s_wav(), 100.0);
  EXPECT_FALSE(w.is_synthetic);
  ASSERT_EQ(w.peaks.size(), 4096u);
  EXPECT_FLOAT_EQ(*std::max_element(w.peaks.begin(), w.peaks.end()), 1.0f);
  const auto first_loud = static_cast<std::size_t>(
      std::find_if(w.peaks.begin(), w.peaks.end(), [](float p) { return p > 0.5f; }) - w.peaks.begin());
  EXPECT_NEAR(static_cast<double>(first_loud), 2048.0, 4.0);
  EXPECT_TRUE(std::all_of(w.peaks.begin(), w.peaks.begin() + 2040, [](float p) { return p < 0.01f; }));
  EXPECT_TRUE(std::all_of(w.peaks.begin() + 2056, w.peaks.end(), [](float p) { return p > 0.8f; }));
}

TEST(ExtractWaveform, SilenceGivesZeros) {
  const auto w = waveform_of(test::silence_5s_wav(), 5.0);
  EXPECT_FALSE(w.is_synthetic);
  ASSERT_GT(w.peaks.size(), 4000u);
  EXPECT_TRUE(std::all_of(w.peaks.begin(), w.peaks.end(), [](float p) { return p == 0.0f; }));
}

TEST(ExtractWaveform, NothingDecodableGivesTheFlaggedSyntheticCurve) {
  const auto missing = waveform_of(test::fixture_dir() / "no-such-audio.wav", 10.0);
  EXPECT_TRUE(missing.is_synthetic);
  ASSERT_EQ(missing.peaks.size(), 9600u);
  EXPECT_FLOAT_EQ(missing.peaks[0], 0.1f);

  // A file without sound decodes no samples at all.
  const auto mute = waveform_of(test::video_only_mp4(), 2.0);
  EXPECT_TRUE(mute.is_synthetic);
  EXPECT_EQ(mute.peaks, synthetic_waveform(2.0, 50).peaks);
}

TEST(ExtractWaveform, CompressedAudioInsideAVideoFile) {
  const auto w = waveform_of(test::vp9_opus_webm(), 2.0);
  EXPECT_FALSE(w.is_synthetic);
  EXPECT_GT(w.peaks.size(), 1900u);
  EXPECT_FLOAT_EQ(*std::max_element(w.peaks.begin(), w.peaks.end()), 1.0f);
}

}  // namespace
