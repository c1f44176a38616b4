// The assistant's pending actions with the answer the model sees. Names are
// answered in two stages: some on the name alone (nothing on the timeline
// moves, so the preview is left as it is), the rest after the arguments are
// unwrapped, each followed by one preview rebuild.
#include "editor_actions.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "app.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/assistant/editor/editor_summaries.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/debug.hpp"
#include "ve/tools/context.hpp"

namespace ve::app {

namespace editor = assistant::editor;

namespace {

tools::ToolResponse failure(std::string error) {
  tools::ToolResponse r;
  r.success = false;
  r.error = std::move(error);
  return r;
}

constexpr std::array<std::string_view, 12> kProxyOnly = {
    "mask_object",          "set_text_mask",      "add_text_behind_object",  "apply_masks_to_all_text_clips",
    "analyze_clip_shots",   "analyze_clip_objects", "add_markers_from_shots", "add_markers_from_objects",
    "split_at_shots",       "generate_image",     "generate_video",          "generate_music"};

}  // namespace

bool is_proxy_only_action(std::string_view name) noexcept {
  for (std::string_view n : kProxyOnly)
    if (n == name) return true;
  return false;
}

std::string proxy_only_refusal_text(std::string_view name) {
  return fmt::format(
      "The '{}' feature isn't available in this build — it still calls its AI provider directly and hasn't been "
      "routed through the Quillaro proxy, so it cannot run. Tell the user this feature is temporarily unavailable. Do "
      "NOT claim it succeeded or that anything was added to the timeline.",
      name);
}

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
  if (!signed_in()) return failure(std::string(kCleanupSignedOut));
  return failure(std::string(start_cleanup_job(true) ? kCleanupStarted : kCleanupNotStarted));
}

tools::ToolResponse App::execute_brain_action_with_result(std::string_view name,
                                                          const std::optional<json::Value>& args) {
  auto log = base::logger("ve_app");
  log->info("Brain action (with result): {} with args: {}", name, json::debug(args));

  // First stage, on the name alone.
  if (name == "clean_up") return cleanup_request();
  if (is_proxy_only_action(name)) {
    log->warn("[guard] '{}' unavailable in proxy-only mode (direct provider credential not yet routed through the "
              "proxy)",
              name);
    return failure(proxy_only_refusal_text(name));
  }

  // Second stage. Names no handler here knows go to the action table with
  // the arguments as they came; its answer (the tool's own failure, an
  // unknown name) is what the model hears, never a blanket success.
  std::optional<tools::ToolResponse> response;
  if (!response) response = execute_brain_action(name, args);

  request_preview_rebuild();
  log->info("Brain action result: success={}, result={}, error={}", response->success, json::debug(response->result),
            json::debug(response->error));
  return std::move(*response);
}

}  // namespace ve::app
