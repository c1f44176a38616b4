// The assistant's pending actions with the answer the model sees. The action
// table plans each one on its answered route; answers that touch no clip
// leave the preview as it is, the rest are followed by one preview rebuild.
#include "assistant/editor_actions.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "assistant/ai_actions.hpp"
#include "app.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/assistant/editor/editor_summaries.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/debug.hpp"
#include "ve/json/json.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/executor.hpp"

namespace ve::app {

namespace editor = assistant::editor;

bool is_proxy_only_action(std::string_view name) noexcept { return editor::is_proxy_only_action(name); }

std::string proxy_only_refusal_text(std::string_view name) { return editor::proxy_only_refusal_text(name); }

json::Value collect_media_pool_json(const core::Project& project) {
  using json::Value;
  Value::Array items;
  items.reserve(project.media_pool.size());
  for (const auto& [key, item] : project.media_pool) {
    items.push_back(Value::make_object({
        {"media_id", Value::make_string(item.id.value)},
        {"name", Value::make_string(item.name)},
        {"duration", std::isfinite(item.duration) ? Value::make_f64(item.duration) : Value()},
        {"type", Value::make_string(editor::media_type_label(item))},
        {"path", Value::make_string(base::utf8::from_lossy(item.path.native()))},
        {"description", item.content_description ? Value::make_string(*item.content_description) : Value()},
    }));
  }
  return Value::make_array(std::move(items));
}

std::string new_clip_id_for_media(const core::Project& project, std::string_view media_id, double start) {
  const core::Sequence* seq = tools::active_sequence(project);
  if (seq == nullptr) return {};
  for (auto it = seq->video_clips.rbegin(); it != seq->video_clips.rend(); ++it)
    if (it->media_id.value == media_id && it->timeline_start == start) return it->id.value;
  return {};
}

bool App::signed_in() const { return settings.auth && !settings.auth->access_token.empty(); }

tools::ToolResponse App::cleanup_request() {
  if (!signed_in()) return action_failed(std::string(kCleanupSignedOut));
  return action_failed(std::string(start_cleanup_job(true) ? kCleanupStarted : kCleanupNotStarted));
}

tools::ToolResponse App::run_editor_tool(tools::Tool tool) {
  tools::PlaybackState playback{preview.playhead, preview.is_playing};
  tools::ToolContext ctx{session.mutable_project(), playback, tool_state};
  tools::ToolResponse response = tools::executor::execute_tool(ctx, tools::ToolCall{"", std::move(tool)});
  preview.playhead = playback.current_time;
  preview.is_playing = playback.is_playing;
  return response;
}

tools::ToolResponse App::execute_brain_action_with_result(std::string_view name,
                                                          const std::optional<json::Value>& args) {
  auto log = base::logger("ve_app");
  log->info("Brain action (with result): {} with args: {}", name, json::debug(args));
  editor::ActionPlan plan = editor::plan_action(name, args ? &*args : nullptr, session.project(),
                                                log->should_log(spdlog::level::info), editor::Route::Answered);
  // Names the table does not know get its answer (an unknown name), never a
  // blanket success.
  MediaActionOutcome outcome = run_action_plan(plan, name);
  // A file that could not be written leaves nothing for the preview to show.
  if (!plan.rebuilds_preview || outcome.skip_preview_rebuild) return std::move(outcome.response);
  // The action changed the project (or may have): the preview follows it once; no undo step, no save here.
  session.edit("", [](core::Project&) {}, {.snapshot = false, .mark_dirty = false, .save = ProjectSession::EditOptions::Save::None});
  log->info("Brain action result: success={}, result={}, error={}", outcome.response.success,
            json::debug(outcome.response.result), json::debug(outcome.response.error));
  return std::move(outcome.response);
}

}  // namespace ve::app
