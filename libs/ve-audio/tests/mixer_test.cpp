// The mix without a device: fill_output is driven directly.
#include <gtest/gtest.h>

#include <chrono>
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
  const Case cases[] = {{0.0f, 0.0f},     {0.3f, 0.3f},       {0.6f, 0.6f},     {-0.6f, -0.6f}, {0.7f, 0.68848f},
                        {1.0f, 0.85285f}, {-1.0f, -0.85285f}, {2.0f, 0.98792f}, {10.0f, 1.0f},  {-10.0f, -1.0f}};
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

// ---- timed tracks: each block at its place on the output clock

constexpr std::size_t kFrames = 2'048;  // one device buffer

// The clock place of the next callback's first frame, once the clock runs.
std::int64_t next_place(AudioMixer& m) { return m.frame_clock_ns(m.samples_rendered.load() / 2); }

std::int64_t ms(double v) { return static_cast<std::int64_t>(v * 1e6); }

TEST(AudioMixer, ATimedBlockPlaysAtItsPlaceUnlessItIsWithinTolerance) {
  struct Case {
    const char* name;
    double due_ms;        // the block's place against the next buffer's start
    std::size_t silent;   // frames of silence before it
    std::size_t skipped;  // frames skipped as late
  };
  const Case cases[] = {
      {"early past tolerance", 20.0, 960, 0},
      {"early within tolerance", 5.0, 0, 0},
      {"late within tolerance", -5.0, 0, 0},
      {"late past tolerance", -30.0, 0, 1'440},
  };
  for (const auto& c : cases) {
    auto m = ramped_mixer();
    mix(*m, kFrames * 2);  // the clock runs from here
    auto t = m->get_track("preview");
    constexpr std::size_t kBlock = 4'800;  // 100 ms of 0.5
    t.push_timed(std::vector<float>(kBlock * 2, 0.5f), {0, next_place(*m) + ms(c.due_ms)});
    t.mark_end();
    std::vector<float> all;
    for (int i = 0; i < 4; ++i) {
      auto out = mix(*m, kFrames * 2);
      all.insert(all.end(), out.begin(), out.end());
    }
    std::size_t first = 0;
    while (first < all.size() / 2 && all[first * 2] == 0.0f) ++first;
    EXPECT_EQ(first, c.silent) << c.name;
    std::size_t sounding = 0;
    for (std::size_t f = 0; f < all.size() / 2; ++f) sounding += all[f * 2] == 0.5f ? 1 : 0;
    EXPECT_EQ(sounding, kBlock - c.skipped) << c.name;
    EXPECT_EQ(t.underrun_stats().late_frames_dropped, c.skipped) << c.name;
    EXPECT_EQ(m->underruns().underruns, 0u) << c.name;
  }
}

TEST(AudioMixer, BlocksThatFollowEachOtherPlayWithoutAGap) {
  auto m = ramped_mixer();
  mix(*m, kFrames * 2);
  auto t = m->get_track("preview");
  const std::int64_t base = next_place(*m);
  // 10 ms blocks, as the preview hands them over, ahead of the output.
  for (int i = 0; i < 30; ++i) t.push_timed(std::vector<float>(960, 0.25f), {ms(10.0 * i), base});
  for (int i = 0; i < 3; ++i)
    for (float v : mix(*m, kFrames * 2)) ASSERT_EQ(v, 0.25f) << i;
  EXPECT_EQ(m->underruns().underruns, 0u);
}

TEST(AudioMixer, ATimedQueueRunningDryCountsOneUnderrunAndTheMissingTime) {
  auto m = ramped_mixer();
  mix(*m, kFrames * 2);
  auto t = m->get_track("preview");
  const std::int64_t base = next_place(*m);
  t.push_timed(std::vector<float>((kFrames + 1'000) * 2, 0.5f), {0, base});
  mix(*m, kFrames * 2);
  mix(*m, kFrames * 2);  // 1,000 frames, then dry
  mix(*m, kFrames * 2);  // still dry: the same episode
  EXPECT_EQ(m->underruns().underruns, 1u);
  EXPECT_EQ(m->underruns().missing_frames, (kFrames - 1'000) + kFrames);

  // Sound that comes back late is skipped to its place; a second dry spell is a second underrun.
  const std::int64_t now = next_place(*m);
  const std::int64_t running = now - base;
  t.push_timed(std::vector<float>(kFrames * 2, 0.5f), {running, base});
  auto out = mix(*m, kFrames * 2);
  EXPECT_EQ(out[0], 0.5f);
  mix(*m, kFrames * 2);
  EXPECT_EQ(m->underruns().underruns, 2u);

  // After the end, or before a run has sounded, an empty queue is no underrun.
  t.mark_end();
  mix(*m, kFrames * 2);
  t.flush();
  mix(*m, kFrames * 2);
  EXPECT_EQ(m->underruns().underruns, 2u);
  LogCapture logs("ve_audio::engine");
  m->report_underruns();
  m->report_underruns();  // nothing new: no second line
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines.front().starts_with("warning Audio underrun: 2 so far,")) << lines.front();
}

TEST(AudioMixer, AHeldTrackWaitsForItsNewBaseAndThenPlaysOn) {
  auto m = ramped_mixer();
  mix(*m, kFrames * 2);
  auto t = m->get_track("preview");
  const std::int64_t base = next_place(*m);
  // 200 ms queued from running time 0; the producer pauses before any plays.
  for (int i = 0; i < 20; ++i) t.push_timed(std::vector<float>(960, 0.5f), {ms(10.0 * i), base});
  t.hold();
  for (float v : mix(*m, kFrames * 2)) ASSERT_EQ(v, 0.0f);  // silent, and no underrun
  // Playing again: running time 0 now sits at the next buffer's start.
  const std::int64_t resumed = next_place(*m);
  t.push_timed(std::vector<float>(960, 0.5f), {ms(200.0), resumed});
  for (float v : mix(*m, kFrames * 2)) ASSERT_EQ(v, 0.5f);
  EXPECT_EQ(m->underruns().underruns, 0u);
  EXPECT_EQ(t.underrun_stats().late_frames_dropped, 0u);
}

TEST(AudioMixer, TheOutputClockFollowsTheFramesTakenAndNeverGoesBack) {
  auto m = ramped_mixer();
  mix(*m, kFrames * 2);
  std::int64_t last = m->clock_ns();
  for (int i = 0; i < 20; ++i) {
    const std::uint64_t frame = m->samples_rendered.load() / 2;
    mix(*m, kFrames * 2);
    // One buffer apart on the clock, however fast the calls come.
    EXPECT_NEAR(m->frame_clock_ns(frame + kFrames) - m->frame_clock_ns(frame), 42'666'667, 1);
    const std::int64_t now = m->clock_ns();
    EXPECT_GE(now, last);
    EXPECT_GE(now, m->frame_clock_ns(frame));
    EXPECT_LE(now, m->frame_clock_ns(frame + kFrames));
    last = now;
  }
}

TEST(AudioMixer, TheOutputClockRunsOnWithTheWallClockWhileTheDeviceStalls) {
  auto m = ramped_mixer();
  mix(*m, kFrames * 2);
  const std::uint64_t frame = m->samples_rendered.load() / 2;
  mix(*m, kFrames * 2);
  const std::int64_t steady =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  const std::int64_t started = m->frame_clock_ns(frame);  // the last callback's first frame
  // Between callbacks: at most one buffer ahead of the frames taken.
  EXPECT_LE(m->clock_ns_at(steady + ms(100)), m->frame_clock_ns(frame + kFrames));
  // A device that has not called back for a second: the clock went on with the
  // wall clock after the stall limit.
  const std::int64_t stalled = m->clock_ns_at(steady + ms(1000));
  EXPECT_GE(stalled, started + 42'666'666 + ms(750));
  EXPECT_LE(stalled, started + 42'666'667 + ms(750) + ms(50));  // the time since that callback
}

}  // namespace
}  // namespace ve::audio
