// Distinct preview frames the real window shows per second while playing the
// 3-track 1080p30 fixture timeline, against the frames the preview engine
// delivered in the same time (the goal: at least 29 shown a second and no
// more than 1 % fewer than delivered).
//
// Then the same window over 10 s of a three-track 1080p30 timeline of the
// kind of media a new user brings (ffmpeg-made H.264+AAC clips with a moving
// pattern): the frames the UI thread took against wall-clock time, and how
// late each one came against its due time (the goal: real time, no frame
// later than one frame period).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "play_window_support.hpp"
#include "preview/preview_frame_times.hpp"

namespace {

using namespace std::chrono_literals;
using ve::app::testing::PlayingEditor;

void BM_PreviewFramesShownWhilePlaying(benchmark::State& state) {
  for (auto _ : state) {
    PlayingEditor editor("bench");
    std::string error;
    if (!editor.start(error) || !editor.key("space")) {
      state.SkipWithError(error.empty() ? "Space could not be pressed" : error.c_str());
      return;
    }
    std::this_thread::sleep_for(800ms);
    const auto t0 = std::chrono::steady_clock::now();
    auto first = editor.report();
    std::this_thread::sleep_for(4s);
    const auto t1 = std::chrono::steady_clock::now();
    auto last = editor.report();
    if (!first || !last) {
      state.SkipWithError("no preview report");
      return;
    }
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    const double shown = last->at("frames_shown") - first->at("frames_shown");
    const double delivered = last->at("frames_delivered") - first->at("frames_delivered");
    state.counters["shown_fps"] = shown / seconds;
    state.counters["delivered_fps"] = delivered / seconds;
    state.counters["shown_of_delivered"] = delivered > 0 ? shown / delivered : 0.0;
  }
}
BENCHMARK(BM_PreviewFramesShownWhilePlaying)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

constexpr double kPlaySeconds = 10.0;
constexpr double kFrameRate = 30.0;

// 12 s each: a second of start and the 10 s measured fit before the end.
ve::app::testing::PlayMedia journey_kind_media() {
  auto clip = [](const std::string& name, const std::string& look, int tone_hz) {
    return ve::codec::test::generated(
        name, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=12", "-f", "lavfi", "-i",
               fmt::format("sine=frequency={}:sample_rate=48000:duration=12", tone_hz), "-vf", look, "-c:v", "libx264",
               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  };
  return {{clip("journey_kind_a_1080p30.mp4", "null", 1000), clip("journey_kind_b_1080p30.mp4", "hue=H=2*PI*t/3", 660),
           clip("journey_kind_c_1080p30.mp4", "negate", 440)},
          12.0};
}

std::vector<ve::app::PreviewFrameArrival> arrivals_between(const std::filesystem::path& file, std::int64_t from_ns,
                                                           std::int64_t to_ns) {
  std::ifstream in(file);
  std::vector<ve::app::PreviewFrameArrival> out;
  ve::app::PreviewFrameArrival a;
  std::string playhead;  // "nan" when not known, which a stream does not read as a number
  while (in >> a.wall_ns >> a.frame_time >> playhead) {
    a.playhead = std::strtod(playhead.c_str(), nullptr);
    if (a.wall_ns >= from_ns && a.wall_ns < to_ns) out.push_back(a);
  }
  return out;
}

std::int64_t steady_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void BM_PreviewFramesAgainstWallClock(benchmark::State& state) {
  const auto media = journey_kind_media();
  for (auto _ : state) {
    PlayingEditor editor("bench_wall");
    std::string error;
    if (!editor.start(error, media) || !editor.key("space")) {
      state.SkipWithError(error.empty() ? "Space could not be pressed" : error.c_str());
      return;
    }
    // No report inside the window: reading the texture back stalls the UI thread.
    std::this_thread::sleep_for(1s);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(kPlaySeconds));
    const auto t1 = std::chrono::steady_clock::now();
    auto last = editor.report();
    if (!last || last->at("playing") != 1) {
      state.SkipWithError("no preview report, or playback stopped");
      return;
    }
    const auto arrivals = arrivals_between(editor.report_file().string() + ".frames", steady_ns(t0), steady_ns(t1));
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const auto late = ve::app::playback_lateness(arrivals, 1.0 / kFrameRate);
    state.SetIterationTime(seconds);
    state.counters["frames_delivered"] = static_cast<double>(arrivals.size());
    state.counters["frames_expected"] = kPlaySeconds * kFrameRate;
    state.counters["delivered_fps"] = static_cast<double>(arrivals.size()) / seconds;
    state.counters["max_late_ms"] = late.max_late_ms;
    state.counters["later_than_period"] = static_cast<double>(late.later_than_period);
    // Timeline frames the preview stepped over between two it showed.
    double skipped = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
      skipped += std::max(0.0, std::round((arrivals[i].frame_time - arrivals[i - 1].frame_time) * kFrameRate) - 1.0);
    state.counters["frames_skipped"] = skipped;
    if (!arrivals.empty()) state.counters["timeline_s"] = arrivals.back().frame_time - arrivals.front().frame_time;
  }
}
BENCHMARK(BM_PreviewFramesAgainstWallClock)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
