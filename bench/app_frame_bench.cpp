// One editor frame without a window: the toolkit's frame begun and rendered
// around App::update, with the five panels, the diff view and the settings
// window drawn, on a project of 2,000 clips against an empty project. The
// clock moves 16 ms a frame, so the periodic auto-save runs at its real pace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app_test_support.hpp"
#include "bench_projects.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

namespace {

using ve::app::testing::HeadlessEditor;
using namespace std::chrono_literals;

using ve::bench::project_with_clips;

// The editor with a project folder of `clips` clips open.
ve::app::App& open_project_of(HeadlessEditor& ed, int clips) {
  const auto folder = ed.root() / "Bench";
  auto project = project_with_clips(clips);
  (void)ve::project::ProjectHandle::create(folder, "Bench");
  (void)ve::project::loro_serde::save_to_loro_file(project, folder / "project.loro");
  ve::app::App& app = ed.create();
  app.open_project_file(folder / "project.loro");
  app.editor_open = true;
  return app;
}

void BM_EditorFrame(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_frame");
  ve::app::App& app = open_project_of(ed, static_cast<int>(state.range(0)));
  app.collab.diff_view = ve::app::DiffViewState{};
  app.settings_open = true;
  ed.frame();

  std::vector<double> ms;
  ms.reserve(100000);
  for (auto _ : state) {
    ed.advance(16ms);
    const auto t0 = std::chrono::steady_clock::now();
    ed.frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = ms.back();
  state.counters["clips"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_EditorFrame)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

// What an auto-save costs the UI thread (the timed call: the copy handed to
// the saver) beside what the save itself takes on the saver's thread
// (`save_ms`, the wait for it, outside the timing).
void BM_AutoSaveOnTheUiThread(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_autosave");
  ve::app::App& app = open_project_of(ed, static_cast<int>(state.range(0)));
  app.settings.auto_save = true;
  ed.frame();

  double save_ms = 0;
  for (auto _ : state) {
    app.session.autosave_project();
    state.PauseTiming();
    const auto t0 = std::chrono::steady_clock::now();
    app.session.wait_for_saves();
    save_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
  }
  state.counters["save_ms"] = save_ms / static_cast<double>(state.iterations());
  state.counters["clips"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AutoSaveOnTheUiThread)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
