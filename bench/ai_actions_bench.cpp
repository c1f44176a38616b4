// The assistant's editor actions on a 2,000-clip project: 10,000 mixed
// actions through App::execute_brain_action (argument reading, planning, log
// lines below the logger's level) beside the very same editor commands run
// straight through execute_tool, in one run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/json/json.hpp"
#include "ve/tools/executor.hpp"

namespace {

using ve::app::testing::HeadlessEditor;

// Times one list of actions by two routes over identically filled projects. BM_BrainActions hands
// each name and its parsed arguments to the assistant inside the timed loop, while
// BM_SameToolsDirectly plans the list beforehand and times only the execution of the resulting
// tools. The two helpers are tied by clip ids: mixed_actions names clips that fill_project must
// already have created with the same count.
struct Action {
  std::string name;
  std::optional<ve::json::Value> args;
};

// Makes clips / 2 video and as many audio clips, laid end to end at 2 seconds each; 2,000 gives v0
// to v999 and a0 to a999. The project must already have a sequence.
void fill_project(ve::core::Project& p, int clips) {
  auto& seq = p.sequences.front();
  for (int i = 0; i < clips / 2; ++i) {
    auto item = ve::core::MediaItem::create("/media/clip_" + std::to_string(i) + ".mp4");
    const ve::core::Id media = p.add_media(item);
    auto v = ve::core::VideoClip::create(media, 0, i * 2.0, 2.0);
    // Replaces the created id with a predictable one, which the actions' JSON refers to.
    v.id = ve::core::Id("v" + std::to_string(i));
    seq.video_clips.push_back(v);
    auto a = ve::core::AudioClip::create(media, 0, i * 2.0, 2.0);
    a.id = ve::core::Id("a" + std::to_string(i));
    seq.audio_clips.push_back(a);
  }
}

// Edits that leave the project's size alone, so every pass does the same work.
std::vector<Action> mixed_actions(int n, int clips) {
  std::vector<Action> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    // 7919 shares no factor with 1,000, so 1,000 successive actions hit 1,000 different clips in
    // scattered order: 0, 919, 838 and so on. clips must be at least 2, and the product stays
    // within int for the 10,000 actions used.
    const int c = (i * 7919) % (clips / 2);
    std::string text;
    std::string name;
    switch (i % 7) {
      case 0: name = "seek", text = fmt::format(R"({{"time":{}}})", c * 1.5); break;
      case 1: name = "set_volume", text = fmt::format(R"({{"clip_id":"a{}","volume":0.5}})", c); break;
      case 2: name = "set_opacity", text = fmt::format(R"({{"clip_id":"v{}","opacity":0.8}})", c); break;
      case 3: name = "set_position", text = fmt::format(R"({{"clip_id":"v{}","x":0.1,"y":0.2}})", c); break;
      case 4: name = "get_clip_info", text = fmt::format(R"({{"clip_id":"v{}"}})", c); break;
      case 5: name = "nudge_clip", text = fmt::format(R"({{"clip_id":"v{}","delta":0}})", c); break;
      default: name = "step_frame", text = R"({"forward":true})"; break;
    }
    // Parsing happens here, outside both timed loops, and args is always filled, which the direct
    // benchmark relies on when it dereferences it.
    out.push_back({name, ve::json::parse(text).value()});
  }
  return out;
}

constexpr int kClips = 2000;
constexpr int kActions = 10000;

void BM_BrainActions(benchmark::State& state) {
  HeadlessEditor ed("ve_bench_ai_actions");
  ve::app::App& app = ed.create_without_preview_engine();
  ve::base::logger("ve_app")->set_level(spdlog::level::warn);
  fill_project(app.session.mutable_project(), kClips);
  const auto actions = mixed_actions(kActions, kClips);
  for (auto _ : state)
    for (const auto& a : actions)
      benchmark::DoNotOptimize(app.assistant.execute_brain_action(app.assistant_editor(), a.name, a.args).success);
  // Counts single actions rather than passes, so the rates of both benchmarks compare directly.
  state.SetItemsProcessed(state.iterations() * kActions);
}
BENCHMARK(BM_BrainActions)->Unit(benchmark::kMillisecond);

void BM_SameToolsDirectly(benchmark::State& state) {
  ve::core::Project project = ve::core::Project::create("bench");
  fill_project(project, kClips);
  std::vector<ve::tools::Tool> tools;
  for (const auto& a : mixed_actions(kActions, kClips)) {
    auto plan = ve::assistant::editor::plan_action(a.name, &*a.args, project, false);
    // std::get throws if a plan is anything but a RunTool, so an action added to the mix must plan
    // to a tool.
    tools.push_back(std::get<ve::assistant::editor::RunTool>(plan.step).tool);
  }
  ve::tools::PlaybackState playback;
  ve::tools::ToolState tool_state;
  for (auto _ : state)
    for (const auto& t : tools) {
      ve::tools::ToolContext ctx{project, playback, tool_state};
      benchmark::DoNotOptimize(ve::tools::executor::execute_tool(ctx, ve::tools::ToolCall{"", t}).success);
    }
  state.SetItemsProcessed(state.iterations() * kActions);
}
BENCHMARK(BM_SameToolsDirectly)->Unit(benchmark::kMillisecond);

}  // namespace
