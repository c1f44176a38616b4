// The editor's UI-thread share of a collaboration session on projects of 200
// and 2,000 clips: applying a peer's pushed snapshot (merged into the session
// document and read back on a thread of its own; the project replaced and
// the paths remapped on the UI thread), against the frame
// budget of 16.7 ms it must fit in; and the project copy that each shipping
// check (at most every 250 ms) hands to the session thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "app_test_support.hpp"
#include "bench_projects.hpp"
#include "ve/collab/commands.hpp"
#include "ve/collab/session_document.hpp"

namespace {

using ve::app::testing::HeadlessEditor;
using ve::bench::project_with_clips;

void BM_ApplyPushedSnapshot(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_collab_apply");
  ve::app::App& app = ed.create_without_preview_engine();
  const auto base = project_with_clips(static_cast<int>(state.range(0)));
  // The peer moved one clip since the shared state.
  auto peer_doc = ve::collab::SessionDocument::from_project(base).value();
  const auto first = peer_doc->ship(base).value();
  auto moved = base;
  moved.sequences.front().video_clips.front().timeline_start += 1.0;
  const auto bytes = peer_doc->ship(moved).value();
  for (auto _ : state) {
    state.PauseTiming();
    // A joiner that holds the host's first snapshot.
    app.collab.collab_document = std::make_shared<ve::collab::SessionDocument>();
    app.session.mutable_project() = app.collab.collab_document->merge(first).value();
    // Only the UI thread's calls are counted: the merge itself runs on a
    // thread of its own, and its result lands in a later call.
    const auto t0 = std::chrono::steady_clock::now();
    (void)app.collab.collab_event_sender().send(ve::collab::event::SnapshotPushed{bytes});
    app.handle_collab_event();
    auto ui = std::chrono::steady_clock::now() - t0;
    while (app.collab.pushed_merge_rx) {
      std::this_thread::yield();
      const auto t1 = std::chrono::steady_clock::now();
      app.handle_collab_event();
      ui += std::chrono::steady_clock::now() - t1;
    }
    state.SetIterationTime(std::chrono::duration<double>(ui).count());
    benchmark::DoNotOptimize(app.session.project());
    state.ResumeTiming();
  }
  if (app.session.project().sequences.front().video_clips.front().timeline_start != 1.0)
    state.SkipWithError("not applied");
  state.counters["snapshot_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ApplyPushedSnapshot)->Arg(200)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShipCheckProjectCopy(benchmark::State& state) {
  const auto project = project_with_clips(static_cast<int>(state.range(0)));
  auto [tx, rx] = ve::base::Channel<ve::collab::CollabCommand>::bounded(ve::collab::kCommandCapacity);
  for (auto _ : state) {
    (void)tx.try_send(ve::collab::command::ShipProject{project});
    benchmark::DoNotOptimize(rx.try_recv());
  }
}
BENCHMARK(BM_ShipCheckProjectCopy)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
