// Writing tool calls and results as the chat history and the model see them.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ve/json/debug.hpp"
#include "ve/json/writer.hpp"
#include "ve/tools/tool.hpp"
#include "ve/tools/tool_result.hpp"

namespace {

using namespace ve::tools;
using ve::core::Id;

// Times turning tool calls and results into indented JSON text, a JSON value tree or debug text.
// sample_calls and sample_clip_list build their input before the timed loop, so only the
// conversion is measured. The calls rotate through four tools by index, from ones with several
// parameters to one with none, so that the mix stays even at any size. Each text benchmark starts
// from an empty string in every pass, which includes the cost of growing it.
std::vector<ToolCall> sample_calls(std::size_t n) {
  std::vector<ToolCall> calls;
  calls.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = "call_" + std::to_string(i);
    switch (i % 4) {
      case 0:
        calls.push_back(
            {id, SplitClipParams{
                     .clip_id = Id(id), .clip_type = ClipType::Video, .split_time = 1.5 + static_cast<double>(i)}});
        break;
      case 1:
        calls.push_back(
            {id, AddTextParams{
                     .track_index = 0, .timeline_start = 2, .duration = 3, .text = "Title " + id, .font_size = 48.0}});
        break;
      case 2: calls.push_back({id, ApplyKeepSpansParams{.keep = {{0, 1.25}, {2, 3.5}, {4, 8}}}}); break;
      default: calls.push_back({id, unit::Play{}}); break;
    }
  }
  return calls;
}

// Odd entries are audio and even ones video, spread over three tracks. Entry 5 is audio on track
// 2, from 5 to 7.5 s; its source range, 0.25 to 2.75, has the same 2.5 s length.
ToolResult sample_clip_list(std::size_t n) {
  results::ClipList list;
  for (std::size_t i = 0; i < n; ++i) {
    ClipInfoResult c{.id = Id("clip-" + std::to_string(i)),
                     .media_id = Id("media"),
                     .track_index = i % 3,
                     .timeline_start = static_cast<double>(i),
                     .timeline_duration = 2.5,
                     .timeline_end = static_cast<double>(i) + 2.5,
                     .source_in = 0.25,
                     .source_out = 2.75,
                     .clip_type = i % 2 ? ClipType::Audio : ClipType::Video};
    // Sound fields are filled in for audio and speed for video; the others keep their defaults, so
    // the two kinds take different paths when written.
    if (i % 2) {
      c.volume = 0.8f;
      c.pan = -0.1f;
      c.is_muted = false;
    } else {
      c.speed = 1.0;
    }
    list.clips.push_back(std::move(c));
  }
  return list;
}

void BM_WriteToolCallsPretty(benchmark::State& state) {
  const auto calls = sample_calls(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    {
      // The inner block ends the writer's life before the string is measured, so nothing the
      // writer does on destruction can come after that.
      ve::json::Writer w(out, "  ");
      w.begin_array();
      for (const auto& c : calls) c.serialize_json(w);
      w.end_array();
    }
    // Summed over the passes, so the total goes to SetBytesProcessed below without being
    // multiplied by the iteration count.
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteToolCallsPretty)->Arg(1000);

void BM_ClipListText(benchmark::State& state) {
  const auto result = sample_clip_list(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    {
      ve::json::Writer w(out, "  ");
      result.serialize_json(w);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClipListText)->Arg(500);

// Takes the same list as BM_ClipListText but builds a value tree instead of text, so the two times
// can be set side by side.
void BM_ClipListJsonValue(benchmark::State& state) {
  const auto result = sample_clip_list(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = result.to_json_value();
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClipListJsonValue)->Arg(500);

// The tool-response line of a 1 MB frame, when it is formatted at all.
void BM_FrameDataDebugText(benchmark::State& state) {
  const ToolResult frame = results::FrameData{std::string(1 << 20, 'A'), 1920, 1080, 1.0};
  for (auto _ : state) {
    auto text = ve::json::debug_string(frame);
    benchmark::DoNotOptimize(text.data());
  }
  // Counts the 1,048,576 characters of frame data held in the result, whatever the length of the
  // text made from it. The cast comes first so that the product is worked out in 64 bits.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_FrameDataDebugText);

}  // namespace
