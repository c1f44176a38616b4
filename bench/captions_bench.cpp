// Cutting captions from a two-hour transcript (about 18,000 words with
// sentence ends and pauses of every length), and the whole caption action on
// a clip of that length, which adds one text clip per caption.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

#include "app_test_support.hpp"
#include "assistant/captions.hpp"
#include "ve/json/json.hpp"

namespace {

using ve::project::transcript_cache::TranscriptWord;

std::vector<TranscriptWord> two_hours() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> length(0.12, 0.5);
  std::exponential_distribution<double> pause(6.0);
  std::bernoulli_distribution sentence_end(0.08);
  std::vector<TranscriptWord> words;
  double t = 0.3;
  while (t < 7200.0) {
    const double end = t + length(rng);
    words.push_back({sentence_end(rng) ? "word." : "word", t, end, std::nullopt, false, 0.9f});
    t = end + pause(rng);
  }
  return words;
}

void BM_CutCaptionsTwoHours(benchmark::State& state) {
  const auto words = two_hours();
  std::size_t captions = 0;
  for (auto _ : state) {
    auto out = ve::app::cut_captions(words, 0.0, 7200.0);
    captions = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["words"] = static_cast<double>(words.size());
  state.counters["captions"] = static_cast<double>(captions);
  state.SetItemsProcessed(static_cast<std::int64_t>(words.size()) * state.iterations());
}
BENCHMARK(BM_CutCaptionsTwoHours)->Unit(benchmark::kMicrosecond);

// The action end to end: fingerprint, cache read, cutting and one editor
// tool call per caption, on a fresh project each time.
void BM_GenerateSubtitlesTwoHours(benchmark::State& state) {
  namespace cache = ve::project::transcript_cache;
  ve::app::testing::HeadlessEditor editor{"bench_captions"};
  auto& app = editor.create_without_preview_engine();
  const auto film = editor.root() / "film.mp4";
  std::ofstream(film, std::ios::binary) << "two hours of talk";
  cache::DetailedTranscript transcript;
  transcript.words = two_hours();
  (void)cache::save(cache::fingerprint(film).value(), transcript);
  auto media = ve::core::MediaItem::create(film);
  media.duration = 7200.0;
  media.video_streams.push_back({0, 1920, 1080, 25.0, "h264"});
  const std::string id = app.session.mutable_project().add_media(media).value;
  auto clip = ve::core::VideoClip::create(ve::core::Id(id), 0, 0.0, 7200.0);
  clip.source_out = 7200.0;
  app.session.mutable_project().sequences[0].video_clips.push_back(clip);
  const ve::core::Project start = app.session.project();
  std::uint64_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app.session.mutable_project() = start;
    state.ResumeTiming();
    const auto r =
        app.assistant.execute_brain_action_with_result(app.assistant_editor(), "generate_subtitles", std::nullopt);
    added = r.success ? std::get<ve::tools::results::Count>(*r.result).count : 0;
  }
  state.counters["text_clips"] = static_cast<double>(added);
}
BENCHMARK(BM_GenerateSubtitlesTwoHours)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
