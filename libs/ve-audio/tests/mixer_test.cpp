// The mix without a device: fill_output is driven directly.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <numeric>
#include <thread>

#include "test_support.hpp"
#include "ve/audio/engine.hpp"

namespace ve::audio {

struct MixerTestAccess {
  static std::unique_lock<std::mutex> hold_map(AudioMixer& m) { return std::unique_lock(m.tracks_mutex_); }
};

namespace {

using ve::project::testing_support::LogCapture;

// A mixer past its start ramp, so samples come out unscaled by it.
std::shared_ptr<AudioMixer> ramped_mixer(std::uint32_t rate = 48'000) {
  auto m = AudioMixer::create(rate, 2);
  m->samples_rendered = std::uint64_t{2} * rate;
  m->playing = true;
  return m;
}

std::vector<float> mix(AudioMixer& m, std::size_t count) {
  std::vector<float> out(count, 123.0f);
  m.fill_output(out);
  return out;
}

TEST(SoftKnee, BendsOnlyAboveSixTenthsAndNeverPastOne) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {{0.0f, 0.0f},         {0.3f, 0.3f},        {0.6f, 0.6f},          {-0.6f, -0.6f},
                        {0.7f, 0.68848f},     {1.0f, 0.85285f},    {-1.0f, -0.85285f},    {2.0f, 0.98792f},
                        {10.0f, 1.0f},        {-10.0f, -1.0f}};
  for (const auto& c : cases) EXPECT_NEAR(soft_knee(c.in), c.out, 5e-5f) << c.in;
  for (float x = 0.6f; x < 50.0f; x *= 1.07f) {
    EXPECT_GE(soft_knee(x), 0.6f);
    EXPECT_LE(soft_knee(x), 1.0f);
  }
  EXPECT_EQ(soft_knee(10.0f), 1.0f);
}

TEST(AudioMixer, ScalesByTheNumberOfContributingTracks) {
  struct Case {
    int tracks;
    float scale;
  };
  for (const auto& c : {Case{1, 1.0f}, Case{2, 0.55f}, Case{3, 0.45f}, Case{5, 0.45f}}) {
    auto m = ramped_mixer();
    for (int i = 0; i < c.tracks; ++i) m->get_track("t" + std::to_string(i)).push_samples(std::vector<float>(64, 0.2f));
    m->get_track("empty");  // a track whose pop returns nothing does not count
    auto out = mix(*m, 64);
    const float expect = soft_knee(c.tracks * 0.2f * c.scale);
    for (float v : out) ASSERT_NEAR(v, expect, 1e-6f) << c.tracks;
  }
}

TEST(AudioMixer, FadesInOverTheFirstHundredMillisecondsAfterStart) {
  auto m = AudioMixer::create(48'000, 2);
  m->playing = true;
  const std::size_t ramp = 9'600;
  auto track = m->get_track("a");
  track.push_samples(std::vector<float>(ramp + 4'096, 0.5f));
  std::vector<float> all;
  while (all.size() < ramp + 4'096) {
    auto out = mix(*m, 4'096);
    all.insert(all.end(), out.begin(), out.end());
  }
  EXPECT_EQ(all[0], 0.0f);
  for (std::size_t k : {std::size_t{1}, std::size_t{4'095}, std::size_t{4'096}, std::size_t{9'599}})
    EXPECT_NEAR(all[k], 0.5f * static_cast<float>(k) / ramp, 1e-6f) << k;
  for (std::size_t k = ramp; k < ramp + 4'096; ++k) ASSERT_EQ(all[k], 0.5f) << k;
}

TEST(AudioMixer, PositionAdvancesByTheFramesDelivered) {
  auto m = ramped_mixer();
  m->seek(2.0);
  mix(*m, 4'096);  // nothing queued: position stays
  EXPECT_EQ(m->position(), 2.0);

  auto a = m->get_track("a");
  a.push_samples(std::vector<float>(1'000, 0.1f));  // part of a buffer: 500 frames
  m->get_track("b").push_samples(std::vector<float>(300, 0.1f));
  auto out = mix(*m, 4'096);
  EXPECT_DOUBLE_EQ(m->position(), 2.0 + 500.0 / 48'000.0);
  EXPECT_NE(out[999], 0.0f);
  for (std::size_t j = 1'000; j < out.size(); ++j) ASSERT_EQ(out[j], 0.0f);
  EXPECT_EQ(a.buffered_len(), 0u);
}

TEST(AudioMixer, PausedOutputIsSilentAndStillCounted) {
  auto m = ramped_mixer();
  m->get_track("a").push_samples(std::vector<float>(4'096, 0.9f));
  m->playing = false;
  const auto before = m->samples_rendered.load();
  auto out = mix(*m, 4'096);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(m->samples_rendered.load(), before + 4'096);
  EXPECT_EQ(m->get_track("a").buffered_len(), 4'096u);  // nothing consumed
}

TEST(TrackBuffer, KeepsAtMostTheCapAndDropsTheOldest) {
  std::vector<float> ramp(TrackBuffer::kMaxSamples + 500);
  std::iota(ramp.begin(), ramp.end(), 0.0f);

  auto t = TrackBuffer::create();
  t.push_samples(std::span(ramp).first(191'990));
  t.push_samples(std::span(ramp).subspan(191'990, 20));  // 10 past the cap
  ASSERT_EQ(t.buffered_len(), TrackBuffer::kMaxSamples);
  EXPECT_EQ(t.pop_samples(1).front(), 10.0f);

  // One push longer than the cap keeps its newest samples.
  auto big = TrackBuffer::create();
  big.push_samples(std::vector<float>{-1.0f, -2.0f});
  big.push_samples(ramp);
  ASSERT_EQ(big.buffered_len(), TrackBuffer::kMaxSamples);
  auto got = big.pop_samples(TrackBuffer::kMaxSamples);
  EXPECT_EQ(got.front(), 500.0f);
  EXPECT_EQ(got.back(), ramp.back());
}

TEST(TrackBuffer, PopsInOrderAcrossTheRingsWrap) {
  auto t = TrackBuffer::create();
  float next_in = 0.0f, next_out = 0.0f;
  for (int round = 0; round < 60; ++round) {
    std::vector<float> chunk(7'001);
    for (auto& v : chunk) v = next_in++;
    t.push_samples(chunk);
    for (float v : t.pop_samples(6'000)) ASSERT_EQ(v, next_out++);
  }
  EXPECT_EQ(t.buffered_len(), static_cast<std::size_t>(next_in - next_out));
  EXPECT_TRUE(t.pop_samples(0).empty());
}

TEST(AudioMixer, SeekWhileTheCallbackHoldsTheMapKeepsTheQueues) {
  auto m = ramped_mixer();
  auto t = m->get_track("a");
  t.push_samples(std::vector<float>(100, 0.1f));
  {
    auto held = MixerTestAccess::hold_map(*m);
    std::async(std::launch::async, [&] {
      m->seek(7.5);
      m->clear_all_tracks();
      m->remove_track("a");
    }).get();
  }
  EXPECT_EQ(m->position(), 7.5);
  EXPECT_EQ(t.buffered_len(), 100u);
  EXPECT_TRUE(m->get_track("a").same_queue(t));

  m->seek(1.0);  // the lock is free now
  EXPECT_EQ(t.buffered_len(), 0u);
  EXPECT_TRUE(m->get_track("a").same_queue(t));  // seek keeps the entries
  m->remove_track("missing");
  m->clear_all_tracks();
  EXPECT_FALSE(m->get_track("a").same_queue(t));
}

TEST(AudioMixer, AStoppedClipSoundsAgainThroughANewTrack) {
  LogCapture logs("ve_audio::engine");
  auto m = ramped_mixer();
  auto old = m->get_track("clip");
  old.push_samples(std::vector<float>(64, 0.3f));
  old.set_active(false);  // what stopping its decoder does (with a clear that lost the race)

  for (int i = 0; i < 3; ++i)
    for (float v : mix(*m, 64)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(old.buffered_len(), 64u);
  m->report_skipped_tracks();
  m->report_skipped_tracks();
  int warnings = 0;
  for (const auto& line : logs.lines())
    warnings += line == "warning Inactive track clip still has 64 buffered samples (will be skipped)";
  EXPECT_EQ(warnings, 1);

  auto fresh = m->get_track("clip");
  EXPECT_TRUE(fresh.active());
  EXPECT_FALSE(fresh.same_queue(old));
  fresh.push_samples(std::vector<float>(64, 0.3f));
  for (float v : mix(*m, 64)) ASSERT_FLOAT_EQ(v, 0.3f);
}

TEST(AudioMixer, MutedOrQuietMasterScalesTheMix) {
  auto m = ramped_mixer();
  auto t = m->get_track("a");
  t.push_samples(std::vector<float>(8, 0.5f));
  m->set_master_volume(0.5f);
  EXPECT_FLOAT_EQ(mix(*m, 4)[0], 0.25f);
  m->muted = true;
  EXPECT_EQ(mix(*m, 4)[0], 0.0f);
}

TEST(AudioMixer, MixesBuffersLargerThanItsScratch) {
  auto m = ramped_mixer();
  const std::size_t n = AudioMixer::kScratchSamples * 2 + 10;
  m->get_track("a").push_samples(std::vector<float>(n, 0.25f));
  auto out = mix(*m, n + 6);
  for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(out[j], 0.25f) << j;
  EXPECT_EQ(out[n], 0.0f);
  EXPECT_DOUBLE_EQ(m->position(), static_cast<double>(n / 2) / 48'000.0);
}

}  // namespace
}  // namespace ve::audio
