// Distinct preview frames the real window shows per second while playing the
// 3-track 1080p30 fixture timeline, against the frames the preview engine
// delivered in the same time (the goal: at least 29 shown a second and no
// more than 1 % fewer than delivered).
#include <benchmark/benchmark.h>

#include <chrono>

#include "play_window_support.hpp"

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

}  // namespace
