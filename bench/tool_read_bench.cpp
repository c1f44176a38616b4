// Reading a large conversation file of stored tool calls and results.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ve/json/codec.hpp"
#include "ve/json/writer.hpp"
#include "ve/tools/tool.hpp"
#include "ve/tools/tool_result.hpp"

namespace {

using namespace ve;
using namespace ve::tools;

// About `megabytes` of messages, each with a few calls (one in ten with its
// params before its name, so that it is buffered) and their responses.
std::string conversation(std::size_t megabytes) {
  std::string out = "[";
  std::size_t n = 0;
  // The size is checked before a message is added, so the text ends slightly above the target. A
  // megabyte is a million bytes here: 50 asks for 50,000,000.
  while (out.size() < megabytes * 1000 * 1000) {
    if (n) out += ',';
    // Padded to eight digits, so message 12 gets clip-00000012 and ids keep one length as n grows.
    const std::string id = fmt::format("clip-{:08}", n);
    std::vector<ToolCall> calls;
    calls.push_back({fmt::format("call-{}", n), Tool(SplitClipParams{core::Id{id}, ClipType::Video, 12.5 + n})});
    calls.push_back({fmt::format("call-{}b", n), Tool(AddTextParams{.track_index = 1,
                                                                    .timeline_start = 3.25,
                                                                    .duration = 2.0,
                                                                    .text = "Title \"one\" — with some text",
                                                                    .font_size = 48.0})});
    calls.push_back({fmt::format("call-{}c", n), Tool(unit::Play{})});
    std::string call_list = *json::to_string(calls);
    // Messages 0, 10, 20 and so on get a fourth call. It goes in just before the closing bracket,
    // and its leading comma is valid only because the list already holds three calls. It is
    // written by hand because its keys have to come in an unusual order.
    if (n % 10 == 0) {
      call_list.insert(call_list.size() - 1,
                       fmt::format(R"(,{{"id":"p{}","tool":{{"params":{{"clip_id":"{}","clip_type":"audio",)"
                                   R"("delete_linked":true}},"name":"DeleteClip"}}}})",
                                   n, id));
    }
    std::vector<ToolResponse> responses;
    responses.push_back({true, ToolResult(results::Split{core::Id{id + "-l"}, core::Id{id + "-r"}}), std::nullopt,
                         fmt::format("call-{}", n)});
    responses.push_back({true, ToolResult(results::ClipId{core::Id{"text-1"}}), std::nullopt, "b"});
    // A failed response carries an error text and no result, so reading covers that shape as well
    // as the two successful ones.
    responses.push_back({false, std::nullopt, "Clip not found", "c"});
    out += fmt::format(R"({{"role":"assistant","tool_calls":{},"tool_responses":{}}})", call_list,
                       *json::to_string(responses));
    ++n;
  }
  out += "]";
  return out;
}

// Reads every message: its lists of calls and responses, other keys skipped.
bool read_conversation(const std::string& text, std::size_t& calls) {
  json::Reader r(text);
  if (r.peek_ws() != '[') return false;
  r.eat();
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    // Two separate answers: a failed result means malformed text and ends the read, while a false
    // value inside a good result means the array has no more elements. next_key below is used in
    // the same way.
    if (!more) return false;
    if (!*more) break;
    if (r.peek_ws() != '{') return false;
    r.eat();
    bool first_key = true;
    for (;;) {
      auto key = r.next_key(first_key);
      if (!key) return false;
      if (!*key) break;
      auto k = r.key();
      if (!k) return false;
      // Both comparisons are made before the reader moves past the colon, so the key is not looked
      // at again once reading goes on.
      const bool is_calls = *k == "tool_calls";
      const bool is_responses = *k == "tool_responses";
      if (!r.colon()) return false;
      if (is_calls) {
        auto list = ToolCall::deserialize_from_json(r);
        if (!list) return false;
        // The list itself may be absent even when reading succeeded; it then adds nothing to the
        // count.
        calls += *list ? (*list)->size() : 0;
      } else if (is_responses) {
        // The responses are fully parsed and then dropped, as only success matters here.
        if (!ToolResponse::deserialize_from_json(r)) return false;
      } else if (!r.skip()) {
        return false;
      }
    }
    if (!r.end_map()) return false;
  }
  // Closing the array is not enough: the reader must also accept the end of the text, so a
  // conversation followed by something else is refused.
  return static_cast<bool>(r.end_seq()) && static_cast<bool>(r.end());
}

void BM_ReadConversation(benchmark::State& state) {
  const std::string text = conversation(50);
  std::size_t calls = 0;
  for (auto _ : state) {
    // Starting from zero in each pass makes the counter below the number of calls in one reading,
    // not the sum over all passes.
    calls = 0;
    if (!read_conversation(text, calls)) state.SkipWithError("the conversation did not read");
    benchmark::DoNotOptimize(calls);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_ReadConversation)->Unit(benchmark::kMillisecond);

}  // namespace
