// Idle CPU of the editor under Xvfb (SDL_AUDIODRIVER=dummy): the editor screen
// open on a project with a media file, nothing playing and no input for 30 s,
// read from procfs. The peer is the window as it first landed, an empty
// editor: give its executable in VE_BENCH_PEER_EXE (for example the main
// tree's build/app/quillaro); without it only this editor is measured.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "process_support.hpp"
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ve::app::testing;
using namespace std::chrono_literals;

constexpr auto kSettle = 8s;
constexpr auto kIdle = 30s;

struct Bench {
  fs::path root = fs::temp_directory_path() / ("ve_bench_idle_" + std::to_string(getpid()));
  std::optional<std::pair<Child, std::string>> x;

  Bench() {
    fs::remove_all(root);
    fs::create_directories(root);
    x = start_xvfb(root);
    // A user who skips the welcome screen and last worked on "Film", which holds a media file.
    const fs::path film = root / "home/Videos/Projects/Film";
    (void)ve::project::ProjectHandle::create(film, "Film");
    const fs::path media = film / "clip.mp4";
    Child ff = spawn({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc=size=640x360:rate=24:duration=3", "-pix_fmt", "yuv420p", media.string()},
                     {"PATH=/usr/bin:/bin"}, root, "ffmpeg");
    wait_exit(ff.pid, 60s);
    auto project = ve::core::Project::create("Film");
    auto item = ve::core::MediaItem::create(media);
    item.duration = 3.0;
    const ve::core::Id id = project.add_media(item);
    project.sequences.front().video_clips.push_back(ve::core::VideoClip::create(id, 0, 0.0, 3.0));
    (void)ve::project::loro_serde::save_to_loro_file(project, film / "project.loro");
    const fs::path config = root / "home/.config/quillaro";
    fs::create_directories(config);
    std::ofstream(config / "settings.json") << R"({"show_welcome_screen": false})";
    std::ofstream(config / "recent_projects.json")
        << R"({"projects": [{"path": ")" << film.string()
        << R"(", "name": "Film", "last_opened": "2026-01-02T03:04:05Z"}], "limit": 20})";
  }
  ~Bench() {
    if (x) {
      kill(x->first.pid, SIGTERM);
      wait_exit(x->first.pid, 5s);
      stop(x->first.pid);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Percent of one core used by `exe` over the idle period, and the CPU seconds.
  std::optional<std::pair<double, double>> idle_percent(const fs::path& exe) {
    const fs::path home = root / "home";
    std::vector<std::string> env = {"DISPLAY=" + x->second,
                                    "SDL_AUDIODRIVER=dummy",
                                    "HOME=" + home.string(),
                                    "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                    "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                    "PATH=/usr/bin:/bin",
                                    "GST_REGISTRY=" + (root / "gst-registry.bin").string()};
    Child app = spawn({exe.string()}, env, root, "editor");
    if (app.pid <= 0) return std::nullopt;
    std::this_thread::sleep_for(kSettle);
    if (wait_exit(app.pid, 0ms)) return std::nullopt;
    // From the process's own counters, which keep the time of threads that
    // ended meanwhile (a closed sound device's); the threads' scheduler
    // statistics are finer but go with each thread.
    const double before = cpu_seconds(app.pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kIdle);
    const double used = cpu_seconds(app.pid) - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(app.pid, SIGTERM);
    if (!wait_exit(app.pid, 10s)) stop(app.pid);
    return std::pair{100.0 * used / wall, used};
  }
};

void BM_IdleEditor(benchmark::State& state) {
  Bench bench;
  if (!bench.x) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  for (auto _ : state) {
    auto ours = bench.idle_percent(QUILLARO_EXE);
    if (!ours) {
      state.SkipWithError("the editor did not stay open");
      return;
    }
    state.counters["editor_cpu_pct"] = ours->first;
    state.counters["editor_cpu_s"] = ours->second;
    if (const char* peer = std::getenv("VE_BENCH_PEER_EXE"); peer && *peer) {
      if (auto theirs = bench.idle_percent(peer)) {
        state.counters["empty_window_cpu_pct"] = theirs->first;
        state.counters["empty_window_cpu_s"] = theirs->second;
      }
    }
  }
}
BENCHMARK(BM_IdleEditor)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
