// The sound output's costs:
//   fill_output of 8 tracks × 2048 stereo frames   vs  the 42.7 ms period of one device buffer at 48 kHz
//   decoding a file into a track                   vs  gst-launch-1.0 uridecodebin ! audioconvert ! audioresample !
//   fakesink
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media_bench_support.hpp"
#include "ve/audio/engine.hpp"

namespace {

using ve::audio::AudioDecoder;
using ve::audio::AudioMixer;
using ve::audio::TrackBuffer;

constexpr std::size_t kFrames = 2048;

// 8 tracks, each refilled before every buffer so all of them contribute and
// the knee and scaling run on real sums.
void BM_FillOutput_8Tracks(benchmark::State& state) {
  auto mixer = AudioMixer::create(48'000, 2);
  mixer->playing = true;
  std::vector<TrackBuffer> tracks;
  std::vector<float> chunk(kFrames * 2);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.4f * static_cast<float>((i % 200) / 100.0 - 1.0);
  for (int t = 0; t < 8; ++t) tracks.push_back(mixer->get_track("clip-" + std::to_string(t)));
  std::vector<float> out(kFrames * 2);
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& t : tracks) t.push_samples(chunk);
    state.ResumeTiming();
    mixer->fill_output(out);
    benchmark::DoNotOptimize(out.data());
  }
  const double period_us = kFrames * 1e6 / 48'000.0;
  state.counters["period_us"] = period_us;
}
BENCHMARK(BM_FillOutput_8Tracks)->Unit(benchmark::kMicrosecond);

// 60 s of stereo 44.1 kHz AAC: the decoder resamples to 48 kHz.
const std::filesystem::path& minute_of_aac() {
  static const auto p = ve::bench::bench_media(
      "tone_60s_44k.m4a", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=60", "-ac", "2", "-c:a",
                           "aac", "-b:a", "128k"});
  return p;
}

// Decodes the whole file while a drain thread empties the queue as fast as it
// fills, so the one-second hold never waits on a listener.
void BM_DecodeToTrack(benchmark::State& state) {
  ve::bench::Quiet quiet;
  const auto& path = minute_of_aac();
  const std::size_t expect = std::size_t{60} * 48'000 * 2;
  std::size_t total = 0;
  for (auto _ : state) {
    auto track = TrackBuffer::create();
    std::size_t got = 0;
    auto decoder = AudioDecoder::start_for_track(path, track, 48'000, 0.0);
    int idle = 0;
    while (got < expect - 48'000 && idle < 2'000) {
      const auto part = track.pop_samples(TrackBuffer::kMaxSamples);
      got += part.size();
      idle = part.empty() ? idle + 1 : 0;
      if (part.empty()) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (got < expect - 48'000) state.SkipWithError("decode fell short");
    total += got;
    decoder.stop();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(total / 2));  // frames
}
BENCHMARK(BM_DecodeToTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DecodeGstLaunch(benchmark::State& state) {
  const auto& path = minute_of_aac();
  gst_init(nullptr, nullptr);
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  const std::string uri_text = uri;
  g_free(uri);
  for (auto _ : state)
    if (!ve::bench::run_program({"gst-launch-1.0", "-q", "uridecodebin", "uri=" + uri_text, "!", "audioconvert", "!",
                                 "audioresample", "!", "audio/x-raw,format=F32LE,rate=48000,channels=2", "!",
                                 "fakesink"}))
      state.SkipWithError("gst-launch-1.0 failed");
  state.SetItemsProcessed(state.iterations() * 60 * 48'000);
}
BENCHMARK(BM_DecodeGstLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
