// The assistant's per-request work: trimming a long conversation, and building
// and writing the tool definitions the model is offered.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/tool_definitions.hpp"
#include "ve/json/codec.hpp"
#include "ve/json/writer.hpp"

namespace {

using namespace ve::assistant::orchestrator;

// Messages of about 2 KB (users, assistants calling a tool, answers): 10,000
// of them make some 20 MB, of which trimming keeps the newest 400 KB.
std::vector<ConversationMessage> long_conversation(int count) {
  std::vector<ConversationMessage> m;
  m.reserve(static_cast<std::size_t>(count) + 1);
  m.push_back({"system", std::string(system_prompt()), std::nullopt, std::nullopt, std::nullopt});
  for (int i = 0; i < count; ++i) {
    switch (i % 3) {
      case 0: m.push_back({"user", std::string(2'000, 'u'), std::nullopt, std::nullopt, std::nullopt}); break;
      case 1:
        m.push_back({"assistant", std::string(1'000, 'a'), std::string(500, 'r'),
                     std::vector<ToolCallEntry>{
                         {"call_" + std::to_string(i), "function", {"split_clip", std::string(400, 'x')}}},
                     std::nullopt});
        break;
      default:
        m.push_back({"tool", std::string(2'000, 't'), std::nullopt, std::nullopt, "call_" + std::to_string(i - 1)});
    }
  }
  return m;
}

void BM_TrimLongConversation(benchmark::State& state) {
  const auto conversation = long_conversation(static_cast<int>(state.range(0)));
  Brain brain{};
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    brain.messages = conversation;
    state.ResumeTiming();
    brain.trim_conversation();
    kept = brain.messages.size();
    benchmark::DoNotOptimize(brain.messages.data());
    state.PauseTiming();
    brain.messages.clear();  // the copy's teardown is not trimming's
    state.ResumeTiming();
  }
  state.counters["messages_kept"] = static_cast<double>(kept);
  state.counters["ns_per_message"] = benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The growth over sizes shows the cost per message stays flat.
// A fixed count of runs: each needs an untimed fresh copy of the conversation.
BENCHMARK(BM_TrimLongConversation)
    ->Arg(2'500)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

// The floor trimming is measured against: one pass that sums the sizes.
void BM_SumConversationSizes(benchmark::State& state) {
  const auto conversation = long_conversation(10'000);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& m : conversation) total += trimmed_size(m);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_SumConversationSizes)->Unit(benchmark::kMicrosecond);

// One sizing pass plus freeing the same 9,801 messages that trimming drops:
// the work any trimming must do, whatever its algorithm.
void BM_SumAndReleaseDroppedMessages(benchmark::State& state) {
  const auto conversation = long_conversation(10'000);
  std::vector<ConversationMessage> copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy = conversation;
    state.ResumeTiming();
    std::size_t total = 0;
    for (const auto& m : copy) total += trimmed_size(m);
    benchmark::DoNotOptimize(total);
    copy.erase(copy.begin() + 1, copy.end() - 199);
    state.PauseTiming();
    copy.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SumAndReleaseDroppedMessages)->Iterations(100)->Unit(benchmark::kMicrosecond);

std::string write_list(const std::vector<ve::json::Value>& list) {
  std::string out;
  ve::json::Writer w(out);
  w.begin_array();
  for (const auto& v : list) w.value(v);
  w.end_array();
  w.finish();
  return out;
}

void BM_BuildAndWriteToolDefinitions(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_list(build_tool_definitions());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndWriteToolDefinitions)->Unit(benchmark::kMicrosecond);

// The same list read from its hand-written text and written back with ve-json.
void BM_ReadAndRewriteGoldenDefinitions(benchmark::State& state) {
  std::ifstream in(VE_ASSISTANT_TEST_DATA "/tool_definitions.golden.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string golden = ss.str();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto v = ve::json::parse(golden);
    if (!v) {
      state.SkipWithError("golden list does not parse");
      return;
    }
    v->sort_keys();
    std::string out;
    {
      ve::json::Writer w(out);
      w.value(*v);
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReadAndRewriteGoldenDefinitions)->Unit(benchmark::kMicrosecond);

}  // namespace
