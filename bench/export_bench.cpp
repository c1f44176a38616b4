// Export of a 60-second 1080p project of four tracks against a hand-written
// ffmpeg command that renders the same picture and sound, in the same run on
// the same machine. The difference is what the export adds to ffmpeg's own
// work: the process, progress reading, and whatever its filter graph costs
// beyond the plain one.
//
//   build/bench/bench_export --benchmark_min_time=1
//   build/bench/bench_export --benchmark_filter=vs_HandWritten   (the two taking turns)
//
// The four source files are made with ffmpeg's lavfi sources when the
// program starts (this takes a while) and removed at its end.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "export_process.hpp"
#include "ve/tools/export_ops.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = ve::tools::export_ops::process;
using namespace ve;

constexpr int kSeconds = 60;

void run_ffmpeg(const std::vector<std::string>& args) {
  auto run = process::run_captured("ffmpeg", args);
  if (!run || !process::exited_cleanly(run->wait_status))
    throw std::runtime_error("ffmpeg failed: " + (run ? run->err : run.error()));
}

struct Fixture {
  fs::path dir;
  std::vector<fs::path> media;
  core::Project project;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "ve-export-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    const char* sources[] = {"testsrc2", "smptehdbars", "rgbtestsrc", "testsrc"};
    for (int i = 0; i < 4; ++i) {
      const fs::path out = dir / fmt::format("source{}.mp4", i);
      run_ffmpeg({"-hide_banner", "-loglevel",
                  "error",        "-y",
                  "-f",           "lavfi",
                  "-i",           fmt::format("{}=s=1920x1080:r=30:d={}", sources[i], kSeconds),
                  "-f",           "lavfi",
                  "-i",           fmt::format("sine=f={}:sample_rate=48000:d={}", 220 * (i + 1), kSeconds),
                  "-ac",          "2",
                  "-c:v",         "libx264",
                  "-preset",      "ultrafast",
                  "-pix_fmt",     "yuv420p",
                  "-c:a",         "aac",
                  out.string()});
      media.push_back(out);
    }

    project = core::Project::create("Bench");
    core::Sequence& s = project.sequences.at(0);
    s.resolution = {1920, 1080};
    s.frame_rate = 30;
    s.video_tracks = {core::Track::video(0), core::Track::video(1), core::Track::video(2), core::Track::video(3)};
    // Track 3 fills the frame; tracks 2 to 0 are half-size pictures in
    // the top-left, top-right and bottom-right quarters.
    const float positions[4][2] = {{0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}, {0, 0}};
    for (int track = 0; track < 4; ++track) {
      core::MediaItem item = core::MediaItem::create(media[static_cast<std::size_t>(3 - track)]);
      item.video_streams.push_back({0, 1920, 1080, 30, "video/x-h264"});
      item.audio_streams.push_back({1, 2, 48000, "aac"});
      const core::Id id = project.add_media(item);
      core::VideoClip clip = core::VideoClip::create(id, static_cast<std::uint64_t>(track), 0, kSeconds);
      if (track < 3) {
        clip.transform.scale_x = clip.transform.scale_y = 0.5f;
        clip.transform.position_x = positions[track][0];
        clip.transform.position_y = positions[track][1];
      }
      s.video_clips.push_back(clip);
    }
  }

  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

tools::ExportVideoParams params(const fs::path& out) {
  tools::ExportVideoParams p;
  p.output_path = out.string();
  p.codec = tools::VideoCodec::H264;
  p.video_bitrate = 10000;
  p.audio_codec = tools::AudioCodec::Aac;
  p.audio_bitrate = 192;
  return p;
}

void BM_ExportProject(benchmark::State& state) {
  Fixture& f = fixture();
  ::setenv("QUILLARO_FFMPEG", "/usr/bin/ffmpeg", 1);
  const fs::path out = f.dir / "export.mp4";
  std::uint64_t blocks = 0;
  for (auto _ : state) {
    auto r = tools::export_ops::export_video_with_progress(f.project, params(out), kSeconds * 30,
                                                           [&](std::uint64_t, double) {
                                                             ++blocks;
                                                             return true;
                                                           });
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["progress_blocks"] =
      benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kAvgIterations);
}

// The same picture and sound, as one would write it by hand.
std::vector<std::string> hand_written_arguments(const Fixture& f) {
  const fs::path out = f.dir / "hand.mp4";
  std::vector<std::string> args{"-y", "-nostats", "-loglevel", "error"};
  for (int i = 0; i < 4; ++i) {
    args.push_back("-i");
    args.push_back(f.media[static_cast<std::size_t>(i)].string());
  }
  args.push_back("-filter_complex");
  args.push_back(
      "[1:v]scale=960:540[p1];[2:v]scale=960:540[p2];[3:v]scale=960:540[p3];"
      "[0:v][p1]overlay=0:0[o1];[o1][p2]overlay=960:0[o2];[o2][p3]overlay=960:540[outv];"
      "[0:a][1:a][2:a][3:a]amix=inputs=4:normalize=0[outa]");
  for (const char* a :
       {"-map", "[outv]", "-map", "[outa]", "-c:v", "libx264", "-b:v", "10000k", "-c:a", "aac", "-b:a", "192k"})
    args.emplace_back(a);
  args.push_back(out.string());
  return args;
}

void BM_HandWrittenFfmpeg(benchmark::State& state) {
  const std::vector<std::string> args = hand_written_arguments(fixture());
  for (auto _ : state) run_ffmpeg(args);
}

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The two as whole ffmpeg processes taking turns, so that both meet the same
// load on the machine: wall and CPU seconds of each (the CPU of the ffmpeg
// child alone), and ours ÷ the hand-written command's. Read the medians.
void BM_Export_vs_HandWritten(benchmark::State& state) {
  Fixture& f = fixture();
  ::setenv("QUILLARO_FFMPEG", "/usr/bin/ffmpeg", 1);
  const fs::path out = f.dir / "export.mp4";
  const std::vector<std::string> hand = hand_written_arguments(f);
  double ours_wall = 0, hand_wall = 0, ours_cpu = 0, hand_cpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = children_cpu_seconds();
    run_ffmpeg(hand);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = children_cpu_seconds();
    auto r = tools::export_ops::export_video_with_progress(f.project, params(out), kSeconds * 30,
                                                           [](std::uint64_t, double) { return true; });
    if (!r) state.SkipWithError(r.error().c_str());
    const auto t2 = std::chrono::steady_clock::now();
    const double c2 = children_cpu_seconds();
    hand_wall += std::chrono::duration<double>(t1 - t0).count();
    ours_wall += std::chrono::duration<double>(t2 - t1).count();
    hand_cpu += c1 - c0;
    ours_cpu += c2 - c1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_wall_s"] = ours_wall / n;
  state.counters["hand_wall_s"] = hand_wall / n;
  state.counters["ours_cpu_s"] = ours_cpu / n;
  state.counters["hand_cpu_s"] = hand_cpu / n;
  state.counters["wall_ratio"] = ours_wall / hand_wall;
  state.counters["cpu_ratio"] = ours_cpu / hand_cpu;
}

// Building the plan alone: the texts of the graph and the argument list.
void BM_PlanOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto plan = tools::export_ops::plan_video_export(f.project, params(f.dir / "x.mp4"));
    benchmark::DoNotOptimize(plan);
  }
}

BENCHMARK(BM_HandWrittenFfmpeg)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExportProject)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PlanOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Export_vs_HandWritten)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
