// Opening a 2,000-clip project folder in the editor up to its first frame,
// against the handle's open and the snapshot's decoding alone; saving it
// through the editor against the snapshot writer alone; and an export started
// from the editor (its start, its per-frame draining) against the same export
// job started directly. Peers run in the same process on the same files.
//
//   build/bench/bench_project_open
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "bench_projects.hpp"
#include "file_writer.hpp"
#include "media_fixtures.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/tools/export_ops.hpp"
#include "ve/tools/export_window.hpp"

namespace {

namespace fs = std::filesystem;
using ve::app::testing::HeadlessEditor;
using namespace std::chrono_literals;

using ve::bench::project_with_clips;

struct Folder {
  HeadlessEditor ed{"ve_bench_open"};
  fs::path dir = ed.root() / "Bench";
  ve::core::Project project;
  explicit Folder(int clips) : project(project_with_clips(clips)) {
    (void)ve::project::ProjectHandle::create(dir, "Bench");
    (void)ve::project::loro_serde::save_to_loro_file(project, dir / "project.loro");
  }
};

// Opens the folder and draws the editor's first frame, over and over.
void open_to_first_frame(benchmark::State& state, Folder& f) {
  ve::app::App& app = f.ed.create_without_preview_engine();
  // The auto-save timer fires every few seconds whatever is opened; its saves
  // are measured by the save benchmarks, not here.
  app.settings.auto_save = false;
  if (!app.open_project_folder(f.dir)) state.SkipWithError("open failed");
  f.ed.frame();
  for (auto _ : state) {
    if (!app.open_project_folder(f.dir)) state.SkipWithError("open failed");
    f.ed.frame();
  }
  state.counters["clips"] = static_cast<double>(state.range(0));
}

void BM_OpenFolderToFirstFrame(benchmark::State& state) {
  Folder f(static_cast<int>(state.range(0)));
  open_to_first_frame(state, f);
}
BENCHMARK(BM_OpenFolderToFirstFrame)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same folder after a commit: "committed.loro" holds the same 2,000 clips,
// and the open decodes it too, for the uncommitted-changes check.
void BM_OpenCommittedFolderToFirstFrame(benchmark::State& state) {
  Folder f(static_cast<int>(state.range(0)));
  (void)ve::project::loro_serde::save_to_loro_file(f.project, f.dir / "committed.loro");
  open_to_first_frame(state, f);
}
BENCHMARK(BM_OpenCommittedFolderToFirstFrame)->Arg(2000)->Unit(benchmark::kMillisecond);

// The handle's open and the snapshot's decode, as the peer has them:
// the bytes decoded as from anywhere (the document rebuilt from its history);
// or, `own_file`, as the editor's open decodes its own file (the saved state
// used where its checksum holds).
ve::project::loro_serde::DocResult<ve::core::Project> decode_alone(benchmark::State& state, const Folder& f,
                                                                   bool own_file) {
  auto handle = ve::project::ProjectHandle::open(f.dir);
  if (!handle) state.SkipWithError("open failed");
  if (own_file) return ve::project::loro_serde::load_from_loro_file(f.dir / "project.loro");
  auto bytes = ve::base::read_file(f.dir / "project.loro");
  if (!bytes) {
    state.SkipWithError("read failed");
    return {};
  }
  return ve::project::loro_serde::project_from_snapshot_bytes(*bytes);
}

void BM_HandleOpenAndDecodeAlone(benchmark::State& state) {
  Folder f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto project = decode_alone(state, f, false);
    if (!project) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(project);
  }
}
BENCHMARK(BM_HandleOpenAndDecodeAlone)->Arg(2000)->Unit(benchmark::kMillisecond);

// Both sides in one loop, in turns, so that the figures share the machine's
// state of the moment (its load, its caches). What each side lets go of is
// freed with the clock stopped: a user opens one project, not one every 20 ms,
// and the previous one is long freed by then. The counters are medians of the
// pairs: `open_ms` the editor's open to its first frame, `alone_ms` the
// handle's open and the decode, `overhead_pct` the first over the second.
//
// The second argument picks the side alone (`decode_alone`): 0 the issue's
// peer, 1 the editor's own decode, the stricter of the two.
void BM_OpenOverheadPaired(benchmark::State& state) {
  Folder f(static_cast<int>(state.range(0)));
  const bool own_file = state.range(1) == 1;
  ve::app::App& app = f.ed.create_without_preview_engine();
  app.settings.auto_save = false;
  if (!app.open_project_folder(f.dir)) state.SkipWithError("open failed");
  f.ed.frame();
  using ms = std::chrono::duration<double, std::milli>;
  auto timed = [](auto&& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return ms(std::chrono::steady_clock::now() - t0).count();
  };
  // Between the sides, with the clock stopped, the side alone frees its
  // project and the editor's reclaimer is given the time to free the one the
  // open replaced, so that neither side runs beside the other's frees.
  auto settle = [&] {
    state.PauseTiming();
    std::this_thread::sleep_for(30ms);
    state.ResumeTiming();
  };
  std::vector<double> alone, opened, ratios;
  bool alone_first = true;
  for (auto _ : state) {
    double a = 0.0, o = 0.0;
    for (const bool alone_now : {alone_first, !alone_first}) {
      if (alone_now) {
        ve::project::loro_serde::DocResult<ve::core::Project> project;
        a = timed([&] {
          project = decode_alone(state, f, own_file);
          if (!project) state.SkipWithError("decode failed");
          benchmark::DoNotOptimize(project);
        });
        state.PauseTiming();
        project = {};
        state.ResumeTiming();
      } else {
        o = timed([&] {
          if (!app.open_project_folder(f.dir)) state.SkipWithError("open failed");
          f.ed.frame();
        });
      }
      settle();
    }
    alone_first = !alone_first;
    alone.push_back(a);
    opened.push_back(o);
    ratios.push_back(o / a);
  }
  // Medians: a pair that the machine slowed down (another process, the host)
  // moves them less than it moves the sums.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["alone_ms"] = median(alone);
  state.counters["open_ms"] = median(opened);
  state.counters["overhead_pct"] = 100.0 * (median(ratios) - 1.0);
}
BENCHMARK(BM_OpenOverheadPaired)->Args({2000, 0})->Args({2000, 1})->Iterations(100)->Unit(benchmark::kMillisecond);

// The pieces of the editor's open, each on its own.
void BM_OpenPieces(benchmark::State& state) {
  Folder f(2000);
  ve::app::App& app = f.ed.create_without_preview_engine();
  const int piece = static_cast<int>(state.range(0));
  app.session.mutable_project() = f.project;
  for (auto _ : state) {
    switch (piece) {
      case 0: benchmark::DoNotOptimize(ve::project::loro_serde::load_from_loro_file(f.dir / "project.loro")); break;
      case 1: benchmark::DoNotOptimize(ve::app::load_project_snapshot(f.dir / "project.loro")); break;
      case 2: app.reset_for_project_switch(); break;
      case 3: app.load_media_thumbnails(); break;
      case 4: benchmark::DoNotOptimize(app.session.has_uncommitted_changes()); break;
      case 5: f.ed.frame(); break;
      case 6: ve::app::save_recent_list(app.recent_projects, true); break;  // the open's, on its writer
      case 7: benchmark::DoNotOptimize(ve::project::ProjectHandle::open(f.dir)); break;
      case 8: {  // a copy of the project made and dropped
        auto copy = app.session.project();
        benchmark::DoNotOptimize(copy);
        break;
      }
      case 9: {  // an editor frame drawing the 2,000 clips
        app.editor_open = true;
        f.ed.frame();
        break;
      }
    }
  }
}
BENCHMARK(BM_OpenPieces)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

void BM_SaveProjectTo(benchmark::State& state) {
  Folder f(static_cast<int>(state.range(0)));
  ve::app::App& app = f.ed.create_without_preview_engine();
  if (!app.open_project_folder(f.dir)) state.SkipWithError("open failed");
  for (auto _ : state) {
    if (!app.session.save_project_to(f.dir / "project.loro")) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveProjectTo)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SaveToLoroFileAlone(benchmark::State& state) {
  Folder f(static_cast<int>(state.range(0)));
  auto project = f.project;
  project.path = f.dir;
  for (auto _ : state) {
    if (!ve::project::loro_serde::save_to_loro_file(project, f.dir / "project.loro"))
      state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveToLoroFileAlone)->Arg(2000)->Unit(benchmark::kMillisecond);

// A 2 s clip exported at 720p.
ve::core::Project export_project() {
  const fs::path clip = ve::codec::test::generated(
      "ve_bench_export_2s.mp4",
      {"-f", "lavfi", "-i", "testsrc=s=640x360:r=30:d=2", "-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=2",
       "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  auto p = ve::core::Project::create("Export");
  auto item = ve::core::MediaItem::create(clip);
  item.duration = 2.0;
  item.video_streams.push_back({0, 640, 360, 30, "h264"});
  item.audio_streams.push_back({1, 1, 48000, "aac"});
  const auto id = p.add_media(item);
  p.sequences[0].video_clips.push_back(ve::core::VideoClip::create(id, 0, 0.0, 2.0));
  return p;
}

void BM_ExportFromTheEditor(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_export_app");
  ve::app::App& app = ed.create_without_preview_engine();
  app.session.mutable_project() = export_project();
  app.exports.export_settings.resolution_choice = 3;
  app.editor_open = true;
  const fs::path out = ed.root() / "out.mp4";
  for (auto _ : state) {
    app.exports.start_export(app.session.project(), out, app.repaint());
    // Frames are drawn when the job's events ask for one, as the window's
    // event loop does; the short sleep stands in for its wait.
    while (app.exports.export_job) {
      if (ed.repaint->take_due(std::chrono::steady_clock::now())) ed.frame();
      std::this_thread::sleep_for(200us);
    }
    if (app.notice) state.SkipWithError(app.notice->c_str());
  }
}
BENCHMARK(BM_ExportFromTheEditor)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export job started straight from `export_ops`, after the availability
// check ("ffmpeg -version") that every start from the window runs when
// `checked`: what is left between the checked run and the window's figure is
// the window's own cost.
void export_job_directly(benchmark::State& state, const char* name, bool checked) {
  HeadlessEditor ed(name);
  const auto project = export_project();
  ve::tools::ExportSettings settings;
  settings.resolution_choice = 3;
  const fs::path out = ed.root() / "out.mp4";
  for (auto _ : state) {
    if (checked) {
      if (auto available = ve::tools::export_ops::check_ffmpeg_available(); !available)
        state.SkipWithError(available.error().c_str());
    }
    auto started = ve::tools::start_export_job(settings, project, out.string());
    if (!started) state.SkipWithError(started.error().c_str());
    for (;;) {
      auto next = started->events.recv();
      if (!next || !std::holds_alternative<ve::tools::export_ops::ExportProgress>(*next)) break;
    }
  }
}

void BM_ExportJobDirectly(benchmark::State& state) { export_job_directly(state, "ve_bench_export_direct", false); }
BENCHMARK(BM_ExportJobDirectly)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportJobDirectlyAfterTheCheck(benchmark::State& state) {
  export_job_directly(state, "ve_bench_export_checked", true);
}
BENCHMARK(BM_ExportJobDirectlyAfterTheCheck)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
