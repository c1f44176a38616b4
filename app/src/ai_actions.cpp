// The assistant's editor actions on the open project. Planning (what the
// model's loose arguments mean) is the assistant library's; running the
// planned command against the App's project, playhead and tool state is here.
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/base/log.hpp"
#include "ve/json/debug.hpp"
#include "ve/tools/executor.hpp"

namespace ve::app {

namespace editor = assistant::editor;

namespace {

tools::ToolResponse failure(std::string error) {
  tools::ToolResponse r;
  r.success = false;
  r.error = std::move(error);
  return r;
}

tools::ToolResponse success() {
  tools::ToolResponse r;
  r.success = true;
  return r;
}

}  // namespace

// Planning comes first, then the plan's lines are logged, and last its one step runs through the
// visitor. A step that can't be carried out comes back as a response with success false and an
// error text.
tools::ToolResponse App::execute_brain_action(std::string_view name, const std::optional<json::Value>& args) {
  auto log = base::logger("ve_app");
  // Absent arguments reach the planner as a null pointer, which keeps them distinct from a JSON
  // value that is present but empty.
  editor::ActionPlan plan =
      editor::plan_action(name, args ? &*args : nullptr, project, log->should_log(spdlog::level::info));
  for (const auto& line : plan.lines)
    log->log(line.level == editor::LogLevel::Warn ? spdlog::level::warn : spdlog::level::info, "{}", line.text);

  // One overload for each kind of step. They take the step by mutable reference so they can move
  // strings and the tool out of the plan, which is therefore good for a single run.
  struct Runner {
    App& app;
    spdlog::logger& log;

    tools::ToolResponse operator()(editor::RunTool& run) const {
      // The tool works on a local copy of the playhead and the playing flag. Without the two
      // assignments after the call, a tool that moves the playhead would have no effect on the
      // App; they run even when the tool reports failure.
      tools::PlaybackState playback{app.playhead, app.is_playing};
      tools::ToolContext ctx{app.project, playback, app.tool_state};
      // This empties run.tool, so only run.label and run.after may be read from here on.
      tools::ToolResponse response = tools::executor::execute_tool(ctx, tools::ToolCall{"", std::move(run.tool)});
      app.playhead = playback.current_time;
      app.is_playing = playback.is_playing;
      // The choice affects logging alone; the caller gets the same response in each case.
      switch (run.after) {
        case editor::AfterRun::ResultLine:
          log.info("{}: success={}, error={}", run.label, response.success, json::debug(response.error));
          break;
        case editor::AfterRun::WholeResponse:
          log.info("{}: {}", run.label, json::debug(response));
          break;
        case editor::AfterRun::Nothing:
          break;
      }
      return response;
    }
    tools::ToolResponse operator()(editor::StartPlayback&) const {
      app.start_playback();
      return success();
    }
    tools::ToolResponse operator()(editor::PausePlayback&) const {
      app.pause_playback();
      return success();
    }
    tools::ToolResponse operator()(editor::AddMedia& add) const {
      // A refused duplicate drop has already said so; claiming success here
      // would tell the model a clip exists that was never placed.
      if (!app.add_media_to_timeline_at(add.media_id, add.position))
        return failure(fmt::format("add_clip: {} was not added at {}: a clip of it already starts there",
                                   add.media_id, add.position));
      log.info("add_clip: successfully added {} to timeline at {}", add.media_id, add.position);
      return success();
    }
    // Nothing is run for a skipped step; the planner's reason becomes the response's error.
    tools::ToolResponse operator()(editor::Skip& skip) const { return failure(std::move(skip.error)); }
    // Names must match exactly, including case. An editor tool without a branch here ends in the
    // failure below: a plan naming "blur" returns "Unknown brain action: blur".
    tools::ToolResponse operator()(editor::EditorTool& tool) const {
      if (tool.name == "generate_subtitles") return app.generate_subtitles(tool.args);
      if (tool.name == "mask_object") return app.mask_object(tool.args);
      if (tool.name == "set_text_mask") return app.set_text_mask(tool.args);
      if (tool.name == "clear_text_mask") return app.clear_text_mask(tool.args);
      if (tool.name == "add_text_behind_object") return app.add_text_behind_object(tool.args);
      if (tool.name == "apply_masks_to_all_text_clips") return app.apply_masks_to_all_text_clips(tool.args);
      return failure(fmt::format("Unknown brain action: {}", tool.name));
    }
  };
  return std::visit(Runner{*this, *log}, plan.step);
}

}  // namespace ve::app
