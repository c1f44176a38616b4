// Planning the clean-up cuts of a long interview: 20,000 words, about two
// hours, with fillers and pauses of every length.
#include <benchmark/benchmark.h>

#include <random>

#include "ve/assistant/editor/cut_plan.hpp"

namespace {

// Words never overlap: a length is at least 0.12 s and a pause is never negative, so t only grows.
// On average a word takes 0.36 s and the pause after it 0.25 s, since the exponential's rate of 4
// has a mean of 1/4. The fixed seed repeats the same transcript from run to run.
std::vector<ve::project::transcript_cache::TranscriptWord> interview(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> length(0.12, 0.6);
  std::exponential_distribution<double> pause(4.0);
  std::bernoulli_distribution filler(0.06);
  std::vector<ve::project::transcript_cache::TranscriptWord> words;
  words.reserve(n);
  double t = 0.4;
  for (std::size_t i = 0; i < n; ++i) {
    const double start = t;
    const double end = start + length(rng);
    const bool is_filler = filler(rng);
    words.push_back({is_filler ? "um" : "word", start, end, std::nullopt, is_filler, 0.9f});
    t = end + pause(rng);
  }
  return words;
}

void BM_PlanCuts(benchmark::State& state) {
  const auto words = interview(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto plan = ve::assistant::editor::plan_cuts(words, {});
    benchmark::DoNotOptimize(plan.keep_ranges.data());
  }
  // Counts words, not plans, so the rate stays comparable if the argument changes.
  state.SetItemsProcessed(static_cast<std::int64_t>(words.size()) * state.iterations());
}
BENCHMARK(BM_PlanCuts)->Arg(20'000)->Unit(benchmark::kMicrosecond);

// Times planning and summary together; less BM_PlanCuts on the same 20,000 words, this leaves the
// summary's share.
void BM_PlanCutsAndSummary(benchmark::State& state) {
  const auto words = interview(20'000);
  for (auto _ : state) {
    auto text = ve::assistant::editor::plan_summary(ve::assistant::editor::plan_cuts(words, {}));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PlanCutsAndSummary)->Unit(benchmark::kMicrosecond);

}  // namespace
