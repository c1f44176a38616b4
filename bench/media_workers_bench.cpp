// The media workers against ffmpeg doing the same work in the same run:
//   an on-demand timeline frame (160 × 90) from a new and from an open session
//       vs  ffmpeg -ss t -i file -frames:v 1 -s 160x90
//   importing 100 short clips until every filmstrip, picture and waveform has arrived
//       vs  ffprobe plus the same ffmpeg picture and sound commands, with as many at once as the pool has threads
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "media_bench_support.hpp"
#include "ve/codec/media_workers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ve::codec::ThumbnailRequest;

constexpr double kLongSeconds = 60.0;
constexpr int kClips = 100;

// 640 × 360 H.264 at 30 fps with a key frame each second.
const fs::path& long_clip() {
  static const auto p = ve::bench::bench_media(
      "workers_360p_60s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=60", "-c:v", "libx264",
                               "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p"});
  return p;
}

// 2 s each, 320 × 180 with sound; every clip's tone differs, so no two share
// a content hash (and a cache entry).
fs::path short_clip(int i) {
  return ve::bench::bench_media(
      "workers_short_" + std::to_string(i) + ".mp4",
      {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=" + std::to_string(200 + 7 * i) + ":sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
       "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

double random_time(std::mt19937& rng) { return std::uniform_real_distribution<double>(1.0, kLongSeconds - 1.0)(rng); }

void BM_OnDemandFrame_NewSession(benchmark::State& state) {
  ve::bench::Quiet quiet;
  gst_init(nullptr, nullptr);
  const auto& path = long_clip();
  std::mt19937 rng(11);
  for (auto _ : state) {
    const ThumbnailRequest request{"m", path.string(), random_time(rng)};
    const auto start = Clock::now();
    ve::codec::OnDemandThumbnailer thumbnailer;
    auto frame = thumbnailer.serve(request);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!frame) state.SkipWithError("no frame");
  }
}
BENCHMARK(BM_OnDemandFrame_NewSession)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OnDemandFrame_OpenSession(benchmark::State& state) {
  ve::bench::Quiet quiet;
  gst_init(nullptr, nullptr);
  const auto& path = long_clip();
  std::mt19937 rng(11);
  ve::codec::OnDemandThumbnailer thumbnailer;
  if (!thumbnailer.serve({"m", path.string(), 0.5})) {
    state.SkipWithError("no session");
    return;
  }
  for (auto _ : state) {
    const ThumbnailRequest request{"m", path.string(), random_time(rng)};
    const auto start = Clock::now();
    auto frame = thumbnailer.serve(request);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!frame) state.SkipWithError("no frame");
  }
}
BENCHMARK(BM_OnDemandFrame_OpenSession)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OnDemandFrame_Ffmpeg(benchmark::State& state) {
  const auto& path = long_clip();
  std::mt19937 rng(11);
  for (auto _ : state) {
    const std::string t = std::to_string(random_time(rng));
    const auto start = Clock::now();
    const bool ok = ve::bench::run_ffmpeg(
        {"-ss", t, "-i", path.string(), "-frames:v", "1", "-s", "160x90", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_OnDemandFrame_Ffmpeg)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

std::size_t pool_threads() { return std::max(2u, std::thread::hardware_concurrency() / 2); }

// The import road as the editor drives it: probe, then the workers that
// registration starts, with the event pump's draining of every channel.
void BM_Import100Clips_Workers(benchmark::State& state) {
  ve::bench::Quiet quiet;
  std::vector<fs::path> clips;
  for (int i = 0; i < kClips; ++i) clips.push_back(short_clip(i));
  // A cache of its own, empty, so every clip is extracted and stored.
  const fs::path cache = fs::temp_directory_path() / ("ve-bench-import-cache-" + std::to_string(getpid()));
  fs::remove_all(cache);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  gst_init(nullptr, nullptr);
  for (auto _ : state) {
    ve::codec::WorkerPool pool(pool_threads());
    auto [probe_tx, probe_rx] = ve::base::Channel<ve::codec::ProbeOutcome>::bounded(8);
    auto [strip_tx, strip_rx] =
        ve::base::Channel<ve::codec::FilmstripMessage>::bounded(ve::codec::kFilmstripChannelCapacity);
    auto [thumb_tx, thumb_rx] =
        ve::base::Channel<ve::codec::MediaThumbnailMessage>::bounded(ve::codec::kMediaThumbnailChannelCapacity);
    auto [hash_tx, hash_rx] =
        ve::base::Channel<ve::codec::ContentHashMessage>::bounded(ve::codec::kContentHashChannelCapacity);
    auto [wave_tx, wave_rx] =
        ve::base::Channel<ve::codec::WaveformMessage>::bounded(ve::codec::kWaveformChannelCapacity);
    const ve::codec::MediaResultSenders senders{strip_tx, thumb_tx, hash_tx, wave_tx, {}};
    int strips = 0, thumbs = 0, waves = 0, probed = 0;
    const auto start = Clock::now();
    for (const auto& c : clips)
      pool.submit("media-probe", [tx = probe_tx, c] { ve::codec::media_probe_thread(tx, c, {}); });
    const auto until = start + 600s;
    while ((strips < kClips || thumbs < kClips || waves < kClips) && Clock::now() < until) {
      auto r = probe_rx.recv_timeout(2ms);
      if (auto* o = std::get_if<ve::codec::ProbeOutcome>(&r)) {
        if (auto* ok = std::get_if<ve::codec::ProbeOutcome::Probed>(&o->value))
          ve::codec::start_import_workers(pool, senders, nullptr, ok->item, ok->path, std::to_string(probed++), true);
      }
      while (std::holds_alternative<ve::codec::FilmstripMessage>(strip_rx.try_recv())) ++strips;
      while (std::holds_alternative<ve::codec::MediaThumbnailMessage>(thumb_rx.try_recv())) ++thumbs;
      while (std::holds_alternative<ve::codec::WaveformMessage>(wave_rx.try_recv())) ++waves;
      while (std::holds_alternative<ve::codec::ContentHashMessage>(hash_rx.try_recv())) {
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // The last filmstrips are still being written to the cache; the next
    // round and the clean-up must not overlap those writes.
    if (!pool.wait_idle(600s)) state.SkipWithError("workers still busy");
    state.counters["filmstrips"] = strips;
    state.counters["pictures"] = thumbs;
    state.counters["waveforms"] = waves;
    if (strips < kClips || thumbs < kClips || waves < kClips) state.SkipWithError("results missing");
  }
  state.counters["threads"] = static_cast<double>(pool_threads());
  fs::remove_all(cache);
}
BENCHMARK(BM_Import100Clips_Workers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Per clip what the workers produce: its streams, the 20-frame filmstrip at
// 160 × 90, the 120 × 90 picture and the decoded sound for the peaks.
void BM_Import100Clips_Ffmpeg(benchmark::State& state) {
  std::vector<fs::path> clips;
  for (int i = 0; i < kClips; ++i) clips.push_back(short_clip(i));
  for (auto _ : state) {
    std::atomic<int> next{0}, failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < pool_threads(); ++w)
      workers.emplace_back([&] {
        for (int i = next++; i < kClips; i = next++) {
          const std::string f = clips[static_cast<std::size_t>(i)].string();
          bool ok = ve::bench::run_program({"ffprobe", "-v", "error", "-show_streams", "-show_format", f});
          ok &= ve::bench::run_ffmpeg(
              {"-i", f, "-vf", "fps=10,scale=160:90", "-frames:v", "20", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
          ok &= ve::bench::run_ffmpeg(
              {"-ss", "0", "-i", f, "-frames:v", "1", "-s", "120x90", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
          ok &= ve::bench::run_ffmpeg({"-i", f, "-vn", "-ac", "1", "-f", "f32le", "-"});
          if (!ok) ++failed;
        }
      });
    for (auto& w : workers) w.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (failed > 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["threads"] = static_cast<double>(pool_threads());
}
BENCHMARK(BM_Import100Clips_Ffmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
