// The editor's UI-thread share of a collaboration session on projects of 200
// and 2,000 clips: applying a peer's pushed snapshot (merged into the session
// document and read back on a thread of its own; the project replaced and
// the paths remapped on the UI thread), against the frame
// budget of 16.7 ms it must fit in; and what each shipping check (at most
// every 250 ms) costs it now that the saver's thread copies the project.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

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

// A shipping check hands the project to the saver's copy thread, which copies
// it and sends the copy on; the UI thread pays for the hand-over and, at the
// next change of the project, for whatever is left of the copy. Timed: both,
// with the change in the same frame (an edit right after the check: the copy
// is waited for, or taken here when its thread has not begun) or a frame
// later (`gap_ms`). `owner_copies` counts the copies the UI thread took itself.
void BM_ShipCheckShareAndNextChange(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_collab_ship");
  ve::app::App& app = ed.create_without_preview_engine();
  ve::app::ProjectSession& session = app.session;
  session.mutable_project() = project_with_clips(static_cast<int>(state.range(0)));
  const auto gap = std::chrono::milliseconds(state.range(1));
  auto [tx, rx] = ve::base::Channel<ve::collab::CollabCommand>::bounded(ve::collab::kCommandCapacity);
  std::vector<double> share_us, change_us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    session.share_project([&tx](std::shared_ptr<const ve::core::Project> copy) {
      (void)tx.try_send(ve::collab::command::ShipProject{std::move(copy)});
    });
    const auto t1 = std::chrono::steady_clock::now();
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(session.mutable_project());
    const auto t3 = std::chrono::steady_clock::now();
    share_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    change_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    state.SetIterationTime(std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count());
    // The copy reached the session thread's channel before the change went on;
    // it is freed outside the timing, as the session thread frees it.
    auto got = rx.try_recv();
    if (!std::holds_alternative<ve::collab::CollabCommand>(got)) return state.SkipWithError("no copy was sent");
  }
  const auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["share_median_us"] = median(share_us);
  state.counters["change_median_us"] = median(change_us);
  state.counters["change_max_us"] = change_us.empty() ? 0.0 : change_us.back();
  state.counters["owner_copies"] = static_cast<double>(session.saver_.copies_taken_by_owner());
}
BENCHMARK(BM_ShipCheckShareAndNextChange)
    ->ArgsProduct({{200, 2000}, {0, 16}})
    ->ArgNames({"clips", "gap_ms"})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
