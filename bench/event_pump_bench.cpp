// The event pump's cost per frame while playing, on a project of 2,000 clips
// against an empty one, in both playback modes; and draining 1,000 queued
// timeline thumbnail frames into textures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "app_test_support.hpp"

namespace {

using ve::app::testing::HeadlessEditor;
using namespace std::chrono_literals;

void fill_project(ve::core::Project& p, int clips) {
  auto& seq = p.sequences.front();
  for (int i = 0; i < clips / 2; ++i) {
    auto item = ve::core::MediaItem::create("/media/clip_" + std::to_string(i) + ".mp4");
    const ve::core::Id media = p.add_media(item);
    seq.video_clips.push_back(ve::core::VideoClip::create(media, 0, i * 2.0, 2.0));
    auto audio = ve::core::AudioClip::create(media, 0, i * 2.0, 2.0);
    audio.is_muted = true;  // no decoders: the pump's own work is measured
    seq.audio_clips.push_back(audio);
  }
}

// Arguments: clips, mode (0 with the preview engine, 1 without it).
void BM_PumpWhilePlaying(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_pump");
  ve::app::App& app = ed.create();
  const bool engine = state.range(1) == 0;
  ve::base::Receiver<ve::codec::GesCommand> commands;
  if (engine) {
    auto [tx, rx] = ve::base::Channel<ve::codec::GesCommand>::unbounded();
    app.preview.use_engine(ve::codec::GesTimelineEngine::over_channel(std::move(tx)));
    app.preview.ges_engine()->ready->store(true);
    commands = std::move(rx);
    auto frame = std::make_shared<ve::codec::DecodedFrame>();
    frame->data.assign(1920u * 1080u * 4u, 0);
    frame->width = 1920;
    frame->height = 1080;
    app.preview.ges_engine()->frame_buffer->replace_all(frame);
  } else {
    app.preview.use_single_file_players();
  }
  fill_project(app.session.mutable_project(), static_cast<int>(state.range(0)));
  app.editor_open = true;
  app.preview.playhead = 1.0;
  app.preview.is_playing = true;
  app.preview.last_tick = ed.now;
  std::uint64_t ns = 1'000'000'000;
  for (auto _ : state) {
    ed.advance(1ms);  // stays far from the end of the longest timeline
    ns += 1'000'000;
    if (engine) app.preview.ges_engine()->position_ns->store(ns);
    app.pump_events(*ed.repaint);
    benchmark::DoNotOptimize(app.preview.playhead);
    if (!app.preview.is_playing || app.preview.playhead > 900.0) {
      app.preview.playhead = 1.0;
      app.preview.is_playing = true;
      ns = 1'000'000'000;
    }
  }
  state.counters["clips"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PumpWhilePlaying)
    ->Args({0, 0})
    ->Args({2000, 0})
    ->Args({0, 1})
    ->Args({2000, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

// 1,000 frames of 160 × 90 in the channel: eight batches of 125, the most it holds.
void BM_DrainThumbnailFrames(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_thumbs");
  ve::app::App& app = ed.create_without_preview_engine();
  std::vector<ve::codec::VideoFrame> frames;
  for (int i = 0; i < 125; ++i)
    frames.push_back(ve::codec::VideoFrame{std::vector<std::uint8_t>(160 * 90 * 4, 9), i * 0.5, 160, 90});
  const int devnull = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    state.PauseTiming();
    app.media.release_media_pictures(&app.textures());
    for (int b = 0; b < 8; ++b)
      app.media.thumb_result_tx.send(ve::codec::FilmstripMessage{"m" + std::to_string(b), frames});
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(devnull, 1);  // the pump's "Received …" lines
    state.ResumeTiming();
    app.pump_events(*ed.repaint);
    state.PauseTiming();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    state.ResumeTiming();
  }
  ::close(devnull);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DrainThumbnailFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
