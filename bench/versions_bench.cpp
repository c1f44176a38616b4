// The Versions tab: one editor frame with the tab shown on a 1,000-commit
// history against the same frame on a one-commit history, both with 20
// pending changes (the history is read through the per-frame cache); and the
// editor's CPU under Xvfb while the tab is shown and nothing happens.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "bench_projects.hpp"
#include "ui/side_panel.hpp"
#include "process_support.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

namespace {

namespace fs = std::filesystem;
using ve::app::testing::HeadlessEditor;
using namespace std::chrono_literals;

// 20 clips; the pending side has every one moved.
ve::core::Project twenty_clips() {
  ve::core::Project p = ve::core::Project::create("Bench");
  ve::core::MediaItem item = ve::core::MediaItem::create("/media/a.mp4");
  item.duration = 100.0;
  const ve::core::Id media = p.add_media(item);
  for (int i = 0; i < 20; ++i) {
    // Clips last 4 s and start every 5 s, which leaves a 1 s gap; the last one runs from 95 to 99
    // s.
    auto clip = ve::core::VideoClip::create(media, 0, i * 5.0, 4.0);
    // Ids set from the index come out the same in each run.
    clip.id = ve::core::Id("clip-" + std::to_string(i));
    p.sequences.front().video_clips.push_back(clip);
  }
  return p;
}

void BM_VersionsTabFrame(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_versions");
  const fs::path folder = ed.root() / "Bench";
  auto handle = ve::project::ProjectHandle::create(folder, "Bench");
  const ve::core::Project committed = twenty_clips();
  const std::string json = *committed.to_json();
  // All commits hold the same project text, so the two runs differ in the length of the history
  // and not in its content.
  for (std::int64_t i = 0; i < state.range(0); ++i) (void)handle->vcs.commit("commit " + std::to_string(i), json);
  ve::app::App& app = ed.create_without_preview_engine();
  // The handle is moved into the session, so the commits above have to be made before this line.
  app.session.project_handle = std::move(*handle);
  app.session.mutable_project() = committed;
  // Moves the session's copy by half a second while committed keeps the old positions; the
  // difference is the 20 pending changes.
  for (auto& clip : app.session.mutable_project().sequences.front().video_clips) clip.timeline_start += 0.5;
  // Set after the whole project has been assigned, because that assignment replaces the path too.
  app.session.mutable_project().path = folder;
  app.session.set_committed_baseline(committed);
  app.editor_open = true;
  app.side_panel_tab = 1;
  // One frame before the check and the loop, so that first-time work is not among the samples.
  ed.frame();
  // Ensures that the tab really shows 20 changes and the requested number of commits; otherwise
  // the times would describe a different case.
  if (versions_tab_view(app.collab, app.session).changes.size() != 20 ||
      versions_tab_view(app.collab, app.session).commits.size() != static_cast<std::size_t>(state.range(0))) {
    state.SkipWithError(("the fixture gave " +
                         std::to_string(versions_tab_view(app.collab, app.session).changes.size()) + " changes, " +
                         std::to_string(versions_tab_view(app.collab, app.session).commits.size()) + " commits")
                            .c_str());
    return;
  }

  std::vector<double> ms;
  for (auto _ : state) {
    // Moves the editor on by 16 ms, about one frame at 60 Hz, before the clock is read.
    ed.advance(16ms);
    const auto t0 = std::chrono::steady_clock::now();
    ed.frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  // With 250 samples the median is index 125 and this one index 247.
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["commits"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_VersionsTabFrame)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The tab shown on a project of 2,000 clips with 20 of them moved since the
// commit: the frame's time, its worst, and how often the pending changes
// were worked out over the frames.
void BM_VersionsTabLargeProject(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_versions_large");
  const fs::path folder = ed.root() / "Bench";
  auto handle = ve::project::ProjectHandle::create(folder, "Bench");
  const ve::core::Project committed = ve::bench::project_with_clips(static_cast<int>(state.range(0)));
  (void)handle->commit_project("Start", committed);
  ve::app::App& app = ed.create_without_preview_engine();
  app.session.project_handle = std::move(*handle);
  app.session.mutable_project() = committed;
  auto& clips = app.session.mutable_project().sequences.front().video_clips;
  // The size check lets the benchmark run with fewer than 20 clips; with 2,000, one in a hundred
  // is moved.
  for (std::size_t i = 0; i < clips.size() && i < 20; ++i) clips[i].timeline_start += 0.5;
  app.session.mutable_project().path = folder;
  app.session.set_committed_baseline(committed);
  app.editor_open = true;
  app.side_panel_tab = 1;
  ed.frame();
  if (versions_tab_view(app.collab, app.session).changes.empty()) {
    state.SkipWithError("the fixture gave no pending changes");
    return;
  }
  // Read after the warm-up frame, so the difference taken later belongs to the timed frames alone.
  const auto diffs_before = app.collab.pending_diffs_run;
  std::vector<double> ms;
  for (auto _ : state) {
    ed.advance(16ms);
    const auto t0 = std::chrono::steady_clock::now();
    ed.frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  // The samples are sorted by now, so the last is the slowest frame.
  state.counters["max_ms"] = ms.back();
  // One would mean a new comparison in each frame, zero that none was needed; 5 comparisons in 500
  // frames give 0.01.
  state.counters["diffs_per_frame"] =
      static_cast<double>(app.collab.pending_diffs_run - diffs_before) / static_cast<double>(ms.size());
  state.counters["clips"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_VersionsTabLargeProject)->Arg(2000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

#ifdef QUILLARO_EXE
// The editor on a folder with a commit, the Versions tab clicked, then 3 s
// without input: the CPU it used.
void BM_VersionsTabIdle(benchmark::State& state) {
  using namespace ve::app::testing;
  // Home, configuration and cache all lie under this directory, so the run leaves the user's own
  // settings alone and can be cleared away in one step.
  const fs::path root = fs::temp_directory_path() / ("ve_bench_versions_idle_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  auto x = start_xvfb(root);
  if (!x) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  const fs::path home = root / "home";
  const fs::path folder = home / "Videos/Projects/Cut";
  auto handle = ve::project::ProjectHandle::create(folder, "Cut");
  const ve::core::Project p = twenty_clips();
  (void)handle->commit_project("Start", p);
  (void)ve::project::loro_serde::save_to_loro_file(p, folder / "project.loro");
  (void)ve::project::loro_serde::save_to_loro_file(p, folder / "committed.loro");
  const fs::path config = home / ".config/quillaro";
  fs::create_directories(config);
  // The editor is started without arguments, so its settings and the list naming the project
  // folder are written where XDG_CONFIG_HOME below points.
  std::ofstream(config / "settings.json") << R"({"show_welcome_screen": false})";
  std::ofstream(config / "recent_projects.json")
      << R"({"projects": [{"path": ")" << folder.string()
      << R"(", "name": "Cut", "last_opened": "2026-01-02T03:04:05Z"}], "limit": 20})";
  // The display comes from the Xvfb started above, and the dummy audio driver removes the need for
  // a sound device.
  const std::vector<std::string> env = {"DISPLAY=" + x->second,
                                        "SDL_AUDIODRIVER=dummy",
                                        "HOME=" + home.string(),
                                        "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                        "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                        "PATH=/usr/bin:/bin"};
  for (auto _ : state) {
    Child app = spawn({QUILLARO_EXE}, env, root, "editor");
    // Gives the editor time to start and open its window before the click is sent.
    std::this_thread::sleep_for(8s);
    // After the click the pointer is moved away from the tab, so that it does not rest there
    // during the measurement.
    const std::string xdo = "DISPLAY=" + x->second + " xdotool mousemove 119 35 click 1 sleep 0.3 mousemove 700 300";
    const bool clicked = std::system(xdo.c_str()) == 0;
    std::this_thread::sleep_for(1s);
    // A wait of 0 ms only asks whether the process has already ended; an editor that is gone would
    // otherwise pass for an idle one.
    if (!clicked || wait_exit(app.pid, 0ms)) {
      state.SkipWithError("the editor did not stay open");
      stop(app.pid);
      break;
    }
    const double before = cpu_seconds_precise(app.pid);
    std::this_thread::sleep_for(3s);
    // CPU seconds used during the pause: 0.3 would be a tenth of one core over the 3 s.
    state.counters["cpu_s_over_3s"] = cpu_seconds_precise(app.pid) - before;
    kill(app.pid, SIGTERM);
    // The editor gets 10 s to close after SIGTERM, and stop is called only if it is still running
    // then.
    if (!wait_exit(app.pid, 10s)) stop(app.pid);
  }
  // Xvfb is ended after the editor, which needs the display for as long as it runs.
  kill(x->first.pid, SIGTERM);
  if (!wait_exit(x->first.pid, 5s)) stop(x->first.pid);
  std::error_code ec;
  // With an error code, a file that cannot be removed does not throw and so does not fail the
  // benchmark.
  fs::remove_all(root, ec);
}
// One pass already takes over 12 s, nearly all of it fixed waiting, so the figure to read is the
// CPU counter and not the elapsed time.
BENCHMARK(BM_VersionsTabIdle)->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace
