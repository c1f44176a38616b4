// The assistant's pending actions with the answer the model sees. The action
// table plans each one on its answered route; answers that touch no clip
// leave the preview as it is, the rest are followed by one preview rebuild.
#include "assistant/editor_actions.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "assistant/ai_actions.hpp"
#include "assistant/assistant_area.hpp"
#include "preview/preview_area.hpp"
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

bool AssistantEditor::signed_in() const { return settings.auth && !settings.auth->access_token.empty(); }

tools::ToolResponse AssistantArea::cleanup_request(const AssistantEditor& editor) {
  if (!editor.signed_in()) return action_failed(std::string(kCleanupSignedOut));
  return action_failed(std::string(start_cleanup_job(editor, true) ? kCleanupStarted : kCleanupNotStarted));
}

namespace {

// The editor's undo stack as the history tool lists it: newest first, the
// undone entries (the redo stack, furthest first) before the ones that can be
// undone. The entries carry no time.
tools::results::History undo_history(const core::UndoSystem& undo, std::optional<std::uint64_t> limit) {
  tools::results::History out;
  const std::size_t total = undo.undo_stack.size() + undo.redo_stack.size();
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit.value_or(50), total));
  for (const auto& entry : undo.redo_stack) {
    if (out.actions.size() == n) return out;
    out.actions.push_back(tools::HistoryEntry{entry.description, std::string(), false});
  }
  for (auto it = undo.undo_stack.rbegin(); it != undo.undo_stack.rend() && out.actions.size() < n; ++it)
    out.actions.push_back(tools::HistoryEntry{it->description, std::string(), true});
  return out;
}

bool walks_undo_stack(const editor::ActionPlan& plan) {
  const auto* run = std::get_if<editor::RunTool>(&plan.step);
  return run != nullptr &&
         (std::holds_alternative<tools::UndoParams>(run->tool) || std::holds_alternative<tools::RedoParams>(run->tool));
}

}  // namespace

tools::ToolResponse AssistantArea::run_editor_tool(const AssistantEditor& editor, tools::Tool tool) {
  // The assistant undoes what the user sees on the undo stack, its own turns
  // among them, and counts only the states it put back.
  const auto walk = [&](std::uint64_t steps, core::UndoOutcome (ProjectSession::*step)()) {
    std::uint64_t restored = 0;
    for (std::uint64_t i = 0; i < steps; ++i) {
      const core::UndoOutcome outcome = (editor.session.*step)();
      if (outcome == core::UndoOutcome::Nothing) break;
      if (outcome == core::UndoOutcome::Restored) ++restored;
    }
    return action_succeeded(tools::results::Count{restored});
  };
  if (const auto* undo = std::get_if<tools::UndoParams>(&tool)) return walk(undo->steps, &ProjectSession::undo);
  if (const auto* redo = std::get_if<tools::RedoParams>(&tool)) return walk(redo->steps, &ProjectSession::redo);
  if (const auto* history = std::get_if<tools::GetHistoryParams>(&tool))
    return action_succeeded(undo_history(editor.session.undo_system, history->limit));
  tools::PlaybackState playback{editor.preview.playhead, editor.preview.is_playing};
  tools::ToolContext ctx{editor.session.mutable_project(), playback, editor.tool_state};
  tools::ToolResponse response = tools::executor::execute_tool(ctx, tools::ToolCall{"", std::move(tool)});
  editor.preview.playhead = playback.current_time;
  editor.preview.is_playing = playback.is_playing;
  return response;
}

tools::ToolResponse AssistantArea::execute_brain_action_with_result(const AssistantEditor& editor,
                                                                    std::string_view name,
                                                                    const std::optional<json::Value>& args) {
  auto log = base::logger("ve_app");
  log->info("Brain action (with result): {} with args: {}", name, json::debug(args));
  editor::ActionPlan plan = editor::plan_action(name, args ? &*args : nullptr, editor.session.project(),
                                                log->should_log(spdlog::level::info), editor::Route::Answered);
  // Names the table does not know get its answer (an unknown name), never a
  // blanket success. The preview follows a change once; no save here.
  MediaActionOutcome outcome =
      run_turn_action(editor, plan, name, {.mark_dirty = false, .save = ProjectSession::EditOptions::Save::None});
  // A file that could not be written leaves nothing for the preview to show.
  if (!plan.rebuilds_preview || outcome.skip_preview_rebuild) return std::move(outcome.response);
  log->info("Brain action result: success={}, result={}, error={}", outcome.response.success,
            json::debug(outcome.response.result), json::debug(outcome.response.error));
  return std::move(outcome.response);
}

MediaActionOutcome AssistantArea::run_turn_action(const AssistantEditor& editor, editor::ActionPlan& plan,
                                                  std::string_view name, ProjectSession::EditOptions follow) {
  // An undo or redo moves the stack itself (and the preview with it): it is
  // no edit to record, and the turn's later edits start an entry of their own.
  if (walks_undo_stack(plan)) {
    turn_edits.close();
    return run_action_plan(editor, plan, name);
  }
  follow.group = &turn_edits;
  MediaActionOutcome outcome;
  editor.session.edit(
      name,
      [&](core::Project&) {
        outcome = run_action_plan(editor, plan, name);
        return plan.rebuilds_preview && !outcome.skip_preview_rebuild;
      },
      follow);
  return outcome;
}

}  // namespace ve::app
