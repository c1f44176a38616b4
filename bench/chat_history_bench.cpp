// The stored conversations of a busy project (200 conversations of 50
// messages, about 5 MB of text): producing the file's text and reading it
// back, beside nlohmann-json dumping and parsing the same document.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>

#include "ve/assistant/chat_history.hpp"
#include "ve/base/atomic_file.hpp"

namespace {

using namespace ve::assistant;

// Every value is fixed or computed from the loop counters, with no clock or random source, so each
// run measures the same document.
ChatHistory busy_history() {
  ChatHistory h;
  for (int c = 0; c < 200; ++c) {
    ChatConversation conv;
    // Starting at 100000000000 keeps the last group at twelve digits, so all the ids have the same
    // length; c = 7 ends in 100000000007.
    conv.id = "2f1d3c4b-5a69-4788-9a0b-" + std::to_string(100000000000 + c);
    conv.title = "Make the intro tighter and add captions";
    conv.created_at = 1765000000 + c;
    conv.updated_at = conv.created_at + 600;
    for (int m = 0; m < 50; ++m) {
      ChatMessage msg;
      msg.role = m % 2 == 0 ? ChatRole::user : ChatRole::assistant;
      // Prompts are 120 characters and replies 320, one repeated letter each: m = 27 is a reply of
      // 320 times 'b'. A conversation therefore holds 25 * 120 + 25 * 320 = 11,000 characters of
      // content, about 2.2 MB over all 200; titles, plans, actions and the JSON around them make
      // up the rest.
      msg.content = std::string(m % 2 == 0 ? 120 : 320, 'a' + static_cast<char>(m % 26));
      // Only replies carry a plan and an action, 25 per conversation and 5,000 in the document, so
      // nested objects weigh in the figures as well as long strings.
      if (m % 2 == 1) {
        msg.plan = Plan{{PlanStep{"Trim the silences", "Trimming the silences", PlanStepStatus::completed},
                         PlanStep{"Add captions", "Adding captions", PlanStepStatus::in_progress}}};
        ActionResult a;
        a.action = "split_clip";
        a.success = true;
        a.result = ve::json::Value::make_object({{"clip_id", ve::json::Value::make_string("c-" + std::to_string(m))},
                                                 {"time", ve::json::Value::make_f64(12.5)}});
        a.step_index = 0;
        a.step_description = "Trim the silences";
        msg.actions.push_back(std::move(a));
      }
      conv.messages.push_back(std::move(msg));
    }
    h.conversations.push_back(std::move(conv));
  }
  // Read from the stored list because conv has been moved into it; back() needs at least one
  // conversation there.
  h.active_conversation_id = h.conversations.back().id;
  return h;
}

const ChatHistory& history() {
  static const ChatHistory h = busy_history();
  return h;
}
// Serialised once per process and shared: the readers parse this string, and all the benchmarks
// here take their byte counts from it.
const std::string& text() {
  static const std::string t = history().serialize().value();
  return t;
}

void BM_ChatHistorySerialize(benchmark::State& state) {
  for (auto _ : state) {
    auto t = history().serialize();
    benchmark::DoNotOptimize(t->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text().size()) * state.iterations());
  state.counters["bytes"] = static_cast<double>(text().size());
}
BENCHMARK(BM_ChatHistorySerialize)->Unit(benchmark::kMillisecond);

void BM_ChatHistoryRead(benchmark::State& state) {
  for (auto _ : state) {
    auto h = ChatHistory::deserialize(text());
    benchmark::DoNotOptimize(h->conversations.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text().size()) * state.iterations());
}
BENCHMARK(BM_ChatHistoryRead)->Unit(benchmark::kMillisecond);

// The peer: a general JSON library on the same document.
void BM_NlohmannParse(benchmark::State& state) {
  // The result is a generic tree. Turning it into conversations and messages would come on top,
  // whereas ChatHistory::deserialize already ends with those types.
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(j.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text().size()) * state.iterations());
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  // Parsed ahead of the loop, so that only the dumping is timed.
  const auto j = nlohmann::json::parse(text());
  for (auto _ : state) {
    auto t = j.dump(2);
    benchmark::DoNotOptimize(t.data());
  }
  // Counted in the bytes of text(), not of the dumped string, so that both writers' rates refer to
  // the same amount even if their layouts differ in length.
  state.SetBytesProcessed(static_cast<std::int64_t>(text().size()) * state.iterations());
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

// The whole save as the editor does it: the text written beside the file,
// synced and renamed over it; and the whole load, from the file.
struct BenchFolder {
  // The process id keeps benchmark processes running at the same time out of each other's files.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ve_bench_chat_history_" + std::to_string(::getpid()));
  BenchFolder() { std::filesystem::create_directories(dir); }
  ~BenchFolder() {
    // The error_code overload reports a failed removal here instead of throwing, which in a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};
std::filesystem::path bench_folder() {
  // Created on the first call and removed when the static is destroyed at normal process exit, so
  // the file benchmarks share one folder.
  static const BenchFolder folder;
  return folder.dir;
}

void BM_ChatHistorySaveFile(benchmark::State& state) {
  const auto file = bench_folder() / "chat_history.json";
  for (auto _ : state) {
    // Serialising is inside the timed loop on purpose: the figure is for a whole save, text and
    // file together.
    auto t = history().serialize();
    if (!ve::base::atomic_write(file, *t)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text().size()) * state.iterations());
}
BENCHMARK(BM_ChatHistorySaveFile)->Unit(benchmark::kMillisecond);

void BM_NlohmannDumpSaveFile(benchmark::State& state) {
  const auto j = nlohmann::json::parse(text());
  const auto file = bench_folder() / "nlohmann.json";
  for (auto _ : state) {
    auto t = j.dump(2);
    if (!ve::base::atomic_write(file, t)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text().size()) * state.iterations());
}
BENCHMARK(BM_NlohmannDumpSaveFile)->Unit(benchmark::kMillisecond);

void BM_ChatHistoryLoadFile(benchmark::State& state) {
  // Both load benchmarks write this file themselves before timing, so either can be run alone
  // through a filter, and both read the same bytes.
  const auto file = bench_folder() / "load.json";
  (void)ve::base::atomic_write(file, text());
  for (auto _ : state) {
    auto bytes = ve::base::read_file(file);
    // The bytes are viewed as text in place, which adds no copy to the timing; the view is valid
    // only while bytes lives.
    auto h = ChatHistory::deserialize(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    benchmark::DoNotOptimize(h->conversations.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text().size()) * state.iterations());
}
BENCHMARK(BM_ChatHistoryLoadFile)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseLoadFile(benchmark::State& state) {
  const auto file = bench_folder() / "load.json";
  (void)ve::base::atomic_write(file, text());
  for (auto _ : state) {
    auto bytes = ve::base::read_file(file);
    // Parses straight from the byte range, so this side makes no extra string copy either.
    auto j = nlohmann::json::parse(bytes->begin(), bytes->end());
    benchmark::DoNotOptimize(j.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text().size()) * state.iterations());
}
BENCHMARK(BM_NlohmannParseLoadFile)->Unit(benchmark::kMillisecond);

}  // namespace
