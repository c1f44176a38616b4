// Reading the largest service replies a turn sees: a 1 MB chat reply with 200
// tool calls, and the Deepgram reply of a one-hour recording (about 10,000
// words, each put through the filler test). Beside each, nlohmann-json parsing
// the same bytes into its own value, which does less: no records, no
// duplicate-key refusal, no filler test.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ve/assistant/providers/deepgram.hpp"
#include "ve/assistant/providers/kimi.hpp"

namespace {

using namespace ve::assistant::providers;

// 200 tool calls whose arguments are escaped JSON texts, padded to about 1 MB in all.
const std::string& chat_reply() {
  static const std::string text = [] {
    std::string calls;
    const std::string note(4'900, 'n');
    for (int i = 0; i < 200; ++i) {
      if (i) calls += ',';
      calls += fmt::format(
          R"({{"id":"call_{0}","type":"function","function":{{"name":"add_text_clip","arguments":"{{\"text\":\"caption {0} \u00e9\",\"start\":{1}.5,\"note\":\"{2}\"}}"}},"index":{0}}})",
          i, i * 3, note);
    }
    return fmt::format(
        R"({{"id":"chatcmpl-1","object":"chat.completion","choices":[{{"index":0,"message":{{"role":"assistant","content":null,"reasoning_content":"{}","tool_calls":[{}]}},"finish_reason":"tool_calls"}}],"usage":{{"prompt_tokens":9000,"completion_tokens":4000}}}})",
        std::string(8'000, 'r'), calls);
  }();
  return text;
}

// One hour of speech at about 2.8 words a second, two speakers, a filler every fifteenth word.
const std::string& hour_reply() {
  static const std::string text = [] {
    const char* plain[] = {"the", "edit", "timeline,", "Quickly", "render", "export.", "colour", "scene"};
    const char* fillers[] = {"um", "Uh,", "hmm\xE2\x80\xA6", "uh-huh."};
    std::string words, transcript;
    for (int i = 0; i < 10'000; ++i) {
      const std::string w = i % 15 == 7 ? fillers[i % 4] : plain[i % 8];
      const double start = i * 0.36;
      if (i) {
        words += ',';
        transcript += ' ';
      }
      words += fmt::format(
          R"({{"word":"{0}","start":{1:.2f},"end":{2:.2f},"confidence":0.{3},"speaker":{4},"speaker_confidence":0.8,"punctuated_word":"{0}"}})",
          w, start, start + 0.3, 900 + i % 99, (i / 40) % 2);
      transcript += w;
    }
    return fmt::format(
        R"({{"metadata":{{"request_id":"r","duration":3600.0,"channels":1}},"results":{{"channels":[{{"alternatives":[{{"transcript":"{}","confidence":0.97,"words":[{}]}}]}}]}}}})",
        transcript, words);
  }();
  return text;
}

void BM_ChatReply_Records(benchmark::State& state) {
  const std::string& text = chat_reply();
  for (auto _ : state) {
    auto r = read_chat_response(text);
    if (!r || !r->choices || r->choices->front().message.tool_calls->size() != 200) state.SkipWithError("not read");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ChatReply_Records)->Unit(benchmark::kMillisecond);

void BM_ChatReply_Nlohmann(benchmark::State& state) {
  const std::string& text = chat_reply();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChatReply_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_ParseWords_OneHour(benchmark::State& state) {
  const std::string& text = hour_reply();
  for (auto _ : state) {
    auto t = DeepgramClient::parse_words(text);
    if (!t || t->words.size() != 10'000) state.SkipWithError("not read");
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * 10'000);
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseWords_OneHour)->Unit(benchmark::kMillisecond);

void BM_ParseWords_Nlohmann(benchmark::State& state) {
  const std::string& text = hour_reply();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_ParseWords_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
