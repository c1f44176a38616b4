// Media decoding speed against the ffmpeg program doing the same work on the
// same file in the same run:
//   thumbnails of a 1080p H.264 file   vs  ffmpeg -vf fps=…,scale=160:90
//   waveform of 10- and 60-minute files vs  ffmpeg -ac 1 -ar 1000 -f s16le
// The media is made with ffmpeg on first use and kept in $TMPDIR/ve-codec-bench-<uid>.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "media_bench_support.hpp"
#include "ve/codec/decoder.hpp"
#include "ve/codec/probe.hpp"

namespace {

namespace fs = std::filesystem;
using ve::bench::bench_media;
using ve::bench::run_ffmpeg;

// 60 s of 1080p30 H.264 with a key frame every 2 s, plus AAC.
const fs::path& hd_video() {
  static const fs::path p = bench_media("hd_60s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60",
                                                 "-f", "lavfi", "-i", "sine=frequency=300:duration=60", "-c:v",
                                                 "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p",
                                                 "-c:a", "aac", "-shortest"});
  return p;
}

// 10 minutes of stereo 48 kHz AAC.
const fs::path& ten_minutes_audio() {
  static const fs::path p =
      bench_media("tone_600s.m4a", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=600", "-ac", "2",
                              "-c:a", "aac", "-b:a", "128k"});
  return p;
}

ve::codec::MediaDecoder decoder_for(const fs::path& p) {
  auto item = ve::codec::probe_media_file(p);
  if (!item) throw std::runtime_error(item.error().chain());
  auto d = ve::codec::MediaDecoder::open(p, *item);
  if (!d) throw std::runtime_error(d.error().chain());
  return std::move(*d);
}

using ve::bench::Quiet;

void BM_Thumbnails_1080p(benchmark::State& state) {
  Quiet quiet;
  const auto decoder = decoder_for(hd_video());
  const auto count = static_cast<std::size_t>(state.range(0));
  std::size_t made = 0;
  for (auto _ : state) {
    auto frames = decoder.extract_thumbnails(count, 160, 90);
    if (frames.size() != count) state.SkipWithError("short batch");
    made += frames.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(made));
}
// 10: one pipeline seeking; 20: the two-worker path the filmstrip uses.
BENCHMARK(BM_Thumbnails_1080p)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnails_1080p_ffmpeg(benchmark::State& state) {
  Quiet quiet;
  const auto count = state.range(0);
  const std::string fps = std::to_string(count) + "/60";
  std::int64_t made = 0;
  for (auto _ : state) {
    if (!run_ffmpeg({"-i", hd_video().string(), "-an", "-vf", "fps=" + fps + ",scale=160:90", "-pix_fmt", "rgba",
                     "-f", "rawvideo", "pipe:1"}))
      state.SkipWithError("ffmpeg failed");
    made += count;
  }
  state.SetItemsProcessed(made);
}
BENCHMARK(BM_Thumbnails_1080p_ffmpeg)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Minutes of stereo 48 kHz AAC at 128 kb/s.
const fs::path& audio_minutes(int minutes) {
  static const fs::path ten = ten_minutes_audio();
  if (minutes == 10) return ten;
  static const fs::path sixty =
      bench_media("tone_3600s.m4a", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=3600", "-ac", "2",
                               "-c:a", "aac", "-b:a", "128k"});
  return sixty;
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Each iteration decodes the file once with our extraction and once with
// `ffmpeg -ac 1 -ar 1000 -f s16le`, back to back, so both see the same load
// on the machine. Wall time is the benchmark's own; the counters give both
// wall and CPU seconds (all threads of this process; the ffmpeg child's user
// and system time) and their ratios, ours ÷ ffmpeg. Run with repetitions and
// read the medians.
void BM_Waveform_vs_ffmpeg(benchmark::State& state) {
  Quiet quiet;
  const int minutes = static_cast<int>(state.range(0));
  const fs::path& file = audio_minutes(minutes);
  const auto decoder = decoder_for(file);
  double ours_wall = 0, ours_cpu = 0, ff_wall = 0, ff_cpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds(RUSAGE_SELF);
    auto w = decoder.extract_waveform(50);
    const double c1 = cpu_seconds(RUSAGE_SELF);
    const auto t1 = std::chrono::steady_clock::now();
    if (w.is_synthetic || w.peaks.size() != 4096) state.SkipWithError("waveform failed");
    benchmark::DoNotOptimize(w);
    const double k0 = cpu_seconds(RUSAGE_CHILDREN);
    if (!run_ffmpeg({"-i", file.string(), "-ac", "1", "-ar", "1000", "-f", "s16le", "pipe:1"}))
      state.SkipWithError("ffmpeg failed");
    const double k1 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t2 = std::chrono::steady_clock::now();
    ours_wall += std::chrono::duration<double>(t1 - t0).count();
    ff_wall += std::chrono::duration<double>(t2 - t1).count();
    ours_cpu += c1 - c0;
    ff_cpu += k1 - k0;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_wall_s"] = ours_wall / n;
  state.counters["ffmpeg_wall_s"] = ff_wall / n;
  state.counters["ours_cpu_s"] = ours_cpu / n;
  state.counters["ffmpeg_cpu_s"] = ff_cpu / n;
  state.counters["wall_ratio"] = ours_wall / ff_wall;
  state.counters["cpu_ratio"] = ours_cpu / ff_cpu;
}
BENCHMARK(BM_Waveform_vs_ffmpeg)
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
