// The visible plan, the brain's events and which tool calls go to the editor.
#include <algorithm>
#include <array>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/json/codec.hpp"
#include "ve/json/error.hpp"

namespace ve::assistant::orchestrator {

namespace {

using json::Error;
using json::Value;

// The order must match the values of PlanStepStatus, because read_status casts the index straight
// to the enum.
constexpr std::array<std::string_view, 3> status_names = {"pending", "in_progress", "completed"};

// Returning std::unexpected rather than a full result lets readers with different value types
// share this helper.
std::unexpected<std::string> refuse(const Error& e) { return std::unexpected(e.to_string()); }

std::expected<std::string, std::string> read_text(const Value& v) {
  if (!v.is_string()) return refuse(Error::invalid_type(json::describe(v), "a string"));
  return v.as_string();
}

std::expected<PlanStepStatus, std::string> read_status(const Value& v) {
  if (!v.is_string()) return refuse(Error::invalid_type(json::describe(v), "variant identifier"));
  for (std::size_t i = 0; i < status_names.size(); ++i)
    if (v.as_string() == status_names[i]) return static_cast<PlanStepStatus>(i);
  return refuse(Error::unknown_variant(v.as_string(), status_names));
}

// Accepts a step either as an array of exactly content, active form and status in that order, or
// as an object with named keys.
std::expected<PlanStep, std::string> read_step(const Value& v) {
  PlanStep step;
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() != 3) return refuse(Error::invalid_length(a.size(), "struct PlanStep with 3 elements"));
    auto content = read_text(a[0]);
    if (!content) return std::unexpected(content.error());
    auto active = read_text(a[1]);
    if (!active) return std::unexpected(active.error());
    auto status = read_status(a[2]);
    if (!status) return std::unexpected(status.error());
    return PlanStep{std::move(*content), std::move(*active), *status};
  }
  if (!v.is_object()) return refuse(Error::invalid_type(json::describe(v), "struct PlanStep"));
  // These flags tell a key that was absent from one given with an empty string, and they catch
  // repeats.
  bool seen_content = false, seen_active = false, seen_status = false;
  for (const auto& m : v.as_object()) {
    bool* seen = m.key == "content"       ? &seen_content
                 : m.key == "active_form" ? &seen_active
                 : m.key == "status"      ? &seen_status
                                          : nullptr;
    // Unknown keys are ignored, so extra fields don't fail the step.
    if (!seen) continue;
    // A repeated key is refused even if both values are equal.
    if (*seen) return refuse(Error::duplicate_field(m.key));
    *seen = true;
    if (m.key == "status") {
      auto status = read_status(m.value);
      if (!status) return std::unexpected(status.error());
      step.status = *status;
    } else {
      auto text = read_text(m.value);
      if (!text) return std::unexpected(text.error());
      (m.key == "content" ? step.content : step.active_form) = std::move(*text);
    }
  }
  // An object may omit active_form, which then keeps the default of PlanStep; the array form has
  // no such leeway. When both required keys are absent, content is the one reported.
  if (!seen_content) return refuse(Error::missing_field("content"));
  if (!seen_status) return refuse(Error::missing_field("status"));
  return step;
}

// The first bad step fails the whole list, so a caller never gets part of a plan. An empty array
// gives an empty plan.
std::expected<std::vector<PlanStep>, std::string> read_steps(const Value& v) {
  if (!v.is_array()) return refuse(Error::invalid_type(json::describe(v), "a sequence"));
  std::vector<PlanStep> steps;
  steps.reserve(v.as_array().size());
  for (const auto& element : v.as_array()) {
    auto step = read_step(element);
    if (!step) return std::unexpected(step.error());
    steps.push_back(std::move(*step));
  }
  return steps;
}

// Alphabetical, for the binary search.
constexpr std::array<std::string_view, 103> editor_actions = {
    "add_clip",
    "add_effect",
    "add_keyframe",
    "add_marker",
    "add_markers_from_objects",
    "add_markers_from_shots",
    "add_text",
    "add_text_behind_object",
    "add_track",
    "add_transition",
    "analyze_clip_objects",
    "analyze_clip_shots",
    "analyze_media",
    "apply_masks_to_all_text_clips",
    "audio_crossfade",
    "audio_fade_in",
    "audio_fade_out",
    "clean_up",
    "clear_text_mask",
    "copy_clips",
    "create_gap",
    "crop_clip",
    "cut_clips",
    "delete_clip",
    "delete_keyframe",
    "delete_marker",
    "delete_text",
    "detach_audio",
    "duplicate_clip",
    "edit_text",
    "export_audio",
    "export_frame",
    "export_video",
    "extend_edit",
    "extract_clip_frame",
    "generate_image",
    "generate_music",
    "generate_subtitles",
    "generate_video",
    "get_clip_info",
    "get_clip_video_base64",
    "get_history",
    "get_timeline_info",
    "go_to_end",
    "go_to_marker",
    "go_to_start",
    "group_clips",
    "import_generated_media",
    "insert_clip",
    "link_clips",
    "list_clips",
    "list_effects",
    "list_keyframes",
    "list_markers",
    "list_media",
    "mask_object",
    "move_clip",
    "normalize_audio",
    "nudge_clip",
    "outpaint_clip",
    "paste_clips",
    "pause",
    "play",
    "razor_all",
    "redo",
    "remove_effect",
    "remove_track",
    "remove_transition",
    "rename_marker",
    "rename_track",
    "reorder_tracks",
    "replace_clip_with_media",
    "reverse_clip",
    "ripple_delete",
    "ripple_trim",
    "roll_edit",
    "search_video_moments",
    "seek",
    "seek_relative",
    "set_clip_mute",
    "set_effect_param",
    "set_keyframe_value",
    "set_opacity",
    "set_pan",
    "set_position",
    "set_rotation",
    "set_scale",
    "set_speed",
    "set_text_mask",
    "set_track_state",
    "set_transition_duration",
    "set_volume",
    "slide_edit",
    "slip_edit",
    "split_at_shots",
    "split_clip",
    "step_frame",
    "style_text",
    "toggle_playback",
    "trim_clip",
    "understand_video",
    "undo",
    "ungroup_clips",
};
// Binary search needs sorted data, so a name inserted out of order stops the build here instead of
// making lookups miss. The check also notices a size set too high: the unfilled entries at the end
// are empty strings, which sort before the names. When adding or removing a name, change the array
// size as well.
static_assert(std::is_sorted(editor_actions.begin(), editor_actions.end()));

}  // namespace

// The arguments mirror the two forms of a step: an object with a steps key, or an array whose
// single element is the list of steps. A bare list of steps is therefore not accepted: three steps
// at the top level are refused for having length 3, not 1.
std::expected<std::vector<PlanStep>, std::string> PlanStep::deserialize(const Value& arguments) {
  if (arguments.is_array()) {
    const auto& a = arguments.as_array();
    if (a.size() != 1) return refuse(Error::invalid_length(a.size(), "struct Plan with 1 element"));
    return read_steps(a[0]);
  }
  if (!arguments.is_object()) return refuse(Error::invalid_type(json::describe(arguments), "struct Plan"));
  // Keeps a pointer into arguments while the remaining keys are scanned, so a second steps key is
  // refused before any step is read. Null here means the key hasn't been seen, which is different
  // from a key whose value is JSON null; that one reaches read_steps and fails as a wrong type.
  const Value* steps = nullptr;
  for (const auto& m : arguments.as_object()) {
    if (m.key != "steps") continue;
    if (steps) return refuse(Error::duplicate_field("steps"));
    steps = &m.value;
  }
  if (!steps) return refuse(Error::missing_field("steps"));
  return read_steps(*steps);
}

// The match is exact and case-sensitive, so "Undo" is not an editor action although "undo" is. A
// new editor tool has to be added to editor_actions before this returns true for it.
bool Brain::is_editor_action(std::string_view name) {
  return std::binary_search(editor_actions.begin(), editor_actions.end(), name);
}

// Replaces the previous sink; passing nullopt leaves the brain without one.
void Brain::set_event_sink(std::optional<base::Sender<BrainEvent>> sink) { event_sink = std::move(sink); }

}  // namespace ve::assistant::orchestrator
