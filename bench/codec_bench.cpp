// Media decoding speed against the ffmpeg program doing the same work on the
// same file in the same run:
//   thumbnails of a 1080p H.264 file   vs  ffmpeg -vf fps=…,scale=160:90
//   waveform of 10- and 60-minute files vs  ffmpeg -ac 1 -f f32le to a peak
//                                            reducer, quiet and with half the
//                                            cores kept busy by stress-ng
// The media is made with ffmpeg on first use and kept in $TMPDIR/ve-codec-bench-<uid>.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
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
  static const fs::path p =
      bench_media("hd_60s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-f", "lavfi",
                                 "-i", "sine=frequency=300:duration=60", "-c:v", "libx264", "-preset", "veryfast", "-g",
                                 "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  return p;
}

// 10 minutes of stereo 48 kHz AAC.
const fs::path& ten_minutes_audio() {
  static const fs::path p =
      bench_media("tone_600s.m4a", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=600", "-ac",
                                    "2", "-c:a", "aac", "-b:a", "128k"});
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
    if (!run_ffmpeg({"-i", hd_video().string(), "-an", "-vf", "fps=" + fps + ",scale=160:90", "-pix_fmt", "rgba", "-f",
                     "rawvideo", "pipe:1"}))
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
      bench_media("tone_3600s.m4a", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=3600", "-ac",
                                     "2", "-c:a", "aac", "-b:a", "128k"});
  return sixty;
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The peer: `ffmpeg -i f -ac 1 -f f32le -` read from a pipe by a peak reducer
// (the largest magnitude in each of 4,096 buckets, normalised). False when ffmpeg fails or gives no samples.
bool ffmpeg_peaks(const fs::path& file, std::vector<float>& peaks, double& reducer_cpu) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const double r0 = thread_cpu_seconds();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file.c_str(), "-ac", "1", "-f",
           "f32le", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(fds[1]);
  // The bench's files are 48 kHz: the loudest of each millisecond's 48
  // samples, then the buckets over those.
  constexpr std::size_t kSamplesPerMs = 48;
  std::vector<float> magnitudes;
  float loudest = 0;
  std::size_t in_ms = 0;
  std::vector<float> block(1 << 16);
  std::size_t carry = 0;  // bytes of a sample split across reads
  auto* bytes = reinterpret_cast<char*>(block.data());
  for (;;) {
    const ssize_t n = ::read(fds[0], bytes + carry, block.size() * sizeof(float) - carry);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t have = carry + static_cast<std::size_t>(n);
    const std::size_t whole = have / sizeof(float);
    for (std::size_t i = 0; i < whole; ++i) {
      loudest = std::max(loudest, std::abs(block[i]));
      if (++in_ms == kSamplesPerMs) {
        magnitudes.push_back(loudest);
        loudest = 0;
        in_ms = 0;
      }
    }
    carry = have - whole * sizeof(float);
    std::memmove(bytes, bytes + whole * sizeof(float), carry);
  }
  ::close(fds[0]);
  if (in_ms > 0) magnitudes.push_back(loudest);
  peaks = ve::codec::waveform_peaks(magnitudes);
  reducer_cpu = thread_cpu_seconds() - r0;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !peaks.empty();
}

// `stress-ng --cpu N` in its own process group for as long as the object
// lives; the constructor returns once all N workers run. Where the kernel
// groups tasks by session for fair shares (autogroup), workers in this
// process's session compete with its threads inside one group's share, while
// another program's load sits in a session of its own: `own_session` starts
// the workers as such a program.
class BusyCores {
 public:
  explicit BusyCores(unsigned n, bool own_session = false) {
    if (n == 0) return;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      if (!own_session || setsid() < 0) setpgid(0, 0);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string count = std::to_string(n);
      execlp("stress-ng", "stress-ng", "--cpu", count.c_str(), "--cpu-method", "matrixprod",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!own_session) setpgid(pid_, pid_);
    const fs::path children = fs::path("/proc") / std::to_string(pid_) / "task" / std::to_string(pid_) / "children";
    for (;;) {
      std::ifstream in(children);
      std::size_t workers = 0;
      for (std::string id; in >> id;) ++workers;
      if (workers >= n) break;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("stress-ng ended early");
      std::this_thread::yield();
    }
  }
  ~BusyCores() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  pid_t pid_ = -1;
};

// Each iteration decodes the file once with our extraction and once with the
// peer, back to back, so both see the same load on the machine; the second
// argument is the number of cores kept busy meanwhile (0, or half of them).
// The counters give wall and CPU seconds: ours for every thread of this
// process, ffmpeg's for the child alone, and the reducer's thread beside it;
// the ratios are ours ÷ ffmpeg's child. The third argument puts the busy
// cores' workers in a session of their own, as another program's load would
// be, instead of in this process's. The peaks of the two must agree within
// what a 200-pixel lane can show of a resampled signal. Run with repetitions
// and read the medians.
void BM_Waveform_vs_ffmpeg(benchmark::State& state) {
  Quiet quiet;
  const int minutes = static_cast<int>(state.range(0));
  const fs::path& file = audio_minutes(minutes);
  const auto decoder = decoder_for(file);
  double ours_wall = 0, ours_cpu = 0, ff_wall = 0, ff_cpu = 0, reducer_cpu = 0, worst = 0;
  BusyCores busy(static_cast<unsigned>(state.range(1)), state.range(2) != 0);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_seconds(RUSAGE_SELF);
    auto w = decoder.extract_waveform(50);
    const double c1 = cpu_seconds(RUSAGE_SELF);
    const auto t1 = std::chrono::steady_clock::now();
    if (w.is_synthetic || w.peaks.size() != 4096) state.SkipWithError("waveform failed");
    const double k0 = cpu_seconds(RUSAGE_CHILDREN);
    std::vector<float> theirs;
    double reduced = 0;
    if (!ffmpeg_peaks(file, theirs, reduced)) state.SkipWithError("ffmpeg failed");
    const double k1 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t2 = std::chrono::steady_clock::now();
    ours_wall += std::chrono::duration<double>(t1 - t0).count();
    ff_wall += std::chrono::duration<double>(t2 - t1).count();
    ours_cpu += c1 - c0;
    ff_cpu += k1 - k0;
    reducer_cpu += reduced;
    for (std::size_t i = 0; i < std::min(w.peaks.size(), theirs.size()); ++i)
      worst = std::max(worst, static_cast<double>(std::abs(w.peaks[i] - theirs[i])));
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_wall_s"] = ours_wall / n;
  state.counters["ffmpeg_wall_s"] = ff_wall / n;
  state.counters["ours_cpu_s"] = ours_cpu / n;
  state.counters["ffmpeg_cpu_s"] = ff_cpu / n;
  state.counters["reducer_cpu_s"] = reducer_cpu / n;
  state.counters["wall_ratio"] = ours_wall / ff_wall;
  state.counters["cpu_ratio"] = ours_cpu / ff_cpu;
  state.counters["peak_diff"] = worst;
}
const unsigned kHalfTheCores = std::max(1u, std::thread::hardware_concurrency() / 2);
BENCHMARK(BM_Waveform_vs_ffmpeg)
    ->ArgNames({"minutes", "busy_cores", "apart"})
    ->Args({10, 0, 0})
    ->Args({60, 0, 0})
    ->Args({10, kHalfTheCores, 0})
    ->Args({60, kHalfTheCores, 0})
    ->Args({10, kHalfTheCores, 1})
    ->Args({60, kHalfTheCores, 1})
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
