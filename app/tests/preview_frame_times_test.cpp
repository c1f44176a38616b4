// The preview's frame arrival ring and the lateness read from it.
#include <gtest/gtest.h>

#include <limits>

#include "preview/preview_frame_times.hpp"

namespace ve::app {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(PreviewFrameTimes, TheRingKeepsTheLatestArrivalsOldestFirst) {
  PreviewFrameTimes times;
  EXPECT_TRUE(times.latest().empty());
  const std::size_t total = PreviewFrameTimes::kCapacity + 5;
  for (std::size_t i = 0; i < total; ++i) times.record(static_cast<std::int64_t>(i) * kMs, i / 30.0, i / 30.0);
  const auto held = times.latest();
  EXPECT_EQ(times.recorded(), total);
  ASSERT_EQ(held.size(), PreviewFrameTimes::kCapacity);
  EXPECT_EQ(held.front().wall_ns, 5 * kMs);
  EXPECT_EQ(held.back().wall_ns, static_cast<std::int64_t>(total - 1) * kMs);
  EXPECT_DOUBLE_EQ(held.back().playhead, static_cast<double>(total - 1) / 30.0);
}

TEST(PreviewFrameTimes, LatenessCountsStallsAndDriftButNotAConstantDelay) {
  const double period = 1.0 / 30.0;
  // Arrival in ms after a start, for frames at 0, 1/30, 2/30, ...
  struct Case {
    const char* name;
    std::vector<double> arrival_ms;
    std::vector<double> frame_times;  // empty: frame i at i / 30
    std::vector<double> playheads;    // empty: not known
    double max_late_ms;
    std::size_t later_than_period;
  } cases[] = {
      {"on time with a constant delay", {200, 233.333, 266.667, 300}, {}, {}, 0.0, 0},
      {"one frame 50 ms late", {0, 33.333, 116.667, 100}, {}, {}, 50.0, 1},
      {"an early frame sets the pace for the ones before it", {20, 33.333, 66.667}, {}, {}, 20.0, 0},
      {"a slow clock falls behind a little more each frame", {0, 70, 140, 210}, {}, {}, 110.0, 3},
      {"a rewind starts a new run", {0, 33.333, 1000, 1033.333}, {0.0, period, 0.0, period}, {}, 0.0, 0},
      // A player with no frame due yet shows the next one: the first frame
      // here went up 60 ms before the playhead reached it, the rest on time.
      {"a frame shown before it is due is not late and sets no pace",
       {0, 93.333, 126.667, 160},
       {},
       {-0.06, period, 2 * period, 3 * period},
       0.0,
       0},
      {"a late frame after one shown early is still late",
       {0, 93.333, 126.667, 210},
       {},
       {-0.06, period, 2 * period, 3 * period + 0.05},
       50.0,
       1},
      {"every frame shown early: none late", {0, 33.333}, {}, {-0.1, -0.1 + period}, 0.0, 0},
  };
  for (const auto& c : cases) {
    std::vector<PreviewFrameArrival> arrivals;
    for (std::size_t i = 0; i < c.arrival_ms.size(); ++i)
      arrivals.push_back({static_cast<std::int64_t>(c.arrival_ms[i] * kMs),
                          c.frame_times.empty() ? i * period : c.frame_times[i],
                          c.playheads.empty() ? std::numeric_limits<double>::quiet_NaN() : c.playheads[i]});
    const auto r = playback_lateness(arrivals, period);
    EXPECT_EQ(r.frames, arrivals.size()) << c.name;
    EXPECT_NEAR(r.max_late_ms, c.max_late_ms, 0.01) << c.name;
    EXPECT_EQ(r.later_than_period, c.later_than_period) << c.name;
  }
  EXPECT_EQ(playback_lateness({}, period).frames, 0u);
}

}  // namespace
}  // namespace ve::app
