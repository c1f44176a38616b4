#pragma once
// The assistant's editor actions turned into editor commands. The model
// writes an action as a name ("split_clip") and a free-form JSON object whose
// keys and kinds it does not always get right, so every argument is read
// leniently: looked up under its keys in order, taken only when its JSON kind
// fits, otherwise treated as absent.
//
//   auto plan = plan_action("seek", &args, project);
//   for (auto& line : plan.lines) log(line);
//   if (auto* run = std::get_if<RunTool>(&plan.step)) execute_tool(ctx, {"", run->tool});
//
// Planning is pure: it reads the project (media pool, active sequence) to
// resolve loosely named targets but changes nothing.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ve/core/project.hpp"
#include "ve/json/value.hpp"
#include "ve/tools/tool.hpp"

namespace ve::assistant::editor {

// ---- argument readers ----------------------------------------------------
// `args` null means no arguments value; a value that is not an object has no
// keys. Of several keys the first one present decides, even when its value
// is of the wrong kind.
using Keys = std::initializer_list<std::string_view>;

const json::Value* first_present(const json::Value* args, Keys keys) noexcept;
std::optional<std::string> text_arg(const json::Value* args, Keys keys);
// Any JSON number; a number written as text is absent.
std::optional<double> number_arg(const json::Value* args, Keys keys);
// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> count_arg(const json::Value* args, Keys keys);
std::optional<bool> flag_arg(const json::Value* args, Keys keys);
std::optional<json::Value> json_arg(const json::Value* args, Keys keys);

// The string elements of an array, in order (anything else gives none).
std::vector<std::string> string_array_from_json(const json::Value& array);
// One clip type per element: "audio" is audio, anything else video.
std::vector<tools::ClipType> clip_types_from_json(const json::Value& array);
std::vector<tools::ClipType> video_clip_types(std::size_t n);

// Exact lower-case names; anything else gives the reader's fallback.
tools::ToolTransitionType transition_type_from_name(std::string_view name);
tools::ToolMarkerColor marker_color_from_name(std::string_view name);
tools::ToolKeyframeProperty keyframe_property_from_name(std::string_view name);
tools::ToolInterpolation interpolation_from_name(std::string_view name);
tools::VideoCodec video_codec_from_name(std::string_view name);
tools::AudioCodec audio_codec_from_name(std::string_view name);
tools::FrameImageFormat image_format_from_name(std::string_view name);

// ---- media pool listings -------------------------------------------------
// (media id, file name of its path or none), in the pool's order.
std::vector<std::pair<std::string, std::optional<std::string>>> collect_media_file_names(const core::Project& project);
std::vector<std::string> collect_media_items(const core::Project& project);

// ---- planning ------------------------------------------------------------
enum class LogLevel { Info, Warn };

struct LogLine {
  LogLevel level = LogLevel::Info;
  std::string text;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// What is logged once the command has answered.
enum class AfterRun {
  Nothing,
  ResultLine,     // "{label}: success={}, error={}"
  WholeResponse,  // "{label}: {response in debug form}"
};

struct RunTool {
  tools::Tool tool;
  AfterRun after = AfterRun::Nothing;
  std::string label;
  friend bool operator==(const RunTool&, const RunTool&) = default;
};
// Playback starts or pauses; the answered route reports the new state as the result.
struct StartPlayback {
  bool answer_state = false;
  friend bool operator==(const StartPlayback&, const StartPlayback&) = default;
};
struct PausePlayback {
  bool answer_state = false;
  friend bool operator==(const PausePlayback&, const PausePlayback&) = default;
};
// Places a media item of the pool (the id is known to be there); the answered
// route reports the new clip's id as the result.
struct AddMedia {
  std::string media_id;
  double position = 0.0;
  bool answer_clip_id = false;
  friend bool operator==(const AddMedia&, const AddMedia&) = default;
};
// Nothing runs; `error` is what the caller is told.
struct Skip {
  std::string error;
  friend bool operator==(const Skip&, const Skip&) = default;
};

// The editor's own handlers, which read the rest of their arguments themselves.
enum class EditorToolKind {
  Subtitles,                 // captions from Deepgram's utterances
  MaskObject,
  SetTextMask,
  ClearTextMask,
  AddTextBehindObject,
  ApplyMasksToAllTextClips,
  CaptionsFromTranscript,    // captions cut from the cached transcripts
  CleanUp,                   // the clean-up job's request
  TranscriptAnswer,          // the four analysis actions (the handler is given the action's name)
  ListMedia,
  ImportGeneratedMedia,
  ReplaceClipWithMedia,
  ExtractClipFrame,
  ClipVideoBase64,
  OutpaintClip,
};

// An action the editor carries out with one of its own handlers, given the
// unwrapped arguments.
struct EditorTool {
  std::string name;
  const json::Value* args = nullptr;
  EditorToolKind kind = EditorToolKind::Subtitles;
  friend bool operator==(const EditorTool&, const EditorTool&) = default;
};

using ActionStep = std::variant<RunTool, StartPlayback, PausePlayback, AddMedia, Skip, EditorTool>;

struct ActionPlan {
  std::vector<LogLine> lines;  // the entry line first, then what is logged before the step runs
  ActionStep step;
  // False for the answered route's answers that touch no clip (refusals,
  // transcript answers, the clean-up request): the preview is left as it is.
  bool rebuilds_preview = true;
  friend bool operator==(const ActionPlan&, const ActionPlan&) = default;
};

// The arguments an "arguments" wrapper holds, else `args` itself.
const json::Value* unwrap_arguments(const json::Value* args) noexcept;

// The two entries an action comes through. Direct runs the planned editor
// command and answers as the command did. Answered is the chat's pending-action
// path: what it returns is read back by the model, so its rows answer with
// results (the new clip's id, the playback state) and with their own short
// refusals ("Missing clip_id"), refuse the actions whose providers are not
// routed through the proxy yet, and reach the editor's media, transcript and
// clean-up handlers, which the direct entry does not know.
enum class Route { Direct, Answered };

// Plans one action. `args` is the value as the model sent it (null for
// none). `info_lists` builds the available-media lists of "add_clip" (only
// worth it when information lines are shown).
ActionPlan plan_action(std::string_view name, const json::Value* args, const core::Project& project,
                       bool info_lists = true, Route route = Route::Direct);
// The same on arguments already unwrapped (an inner "arguments" key stays).
ActionPlan plan_unwrapped_action(std::string_view name, const json::Value* args, const core::Project& project,
                                 Route route);

// Refused on the answered route before anything is read or touched: their AI
// providers are still called directly instead of through the proxy.
bool is_proxy_only_action(std::string_view name) noexcept;
std::string proxy_only_refusal_text(std::string_view name);

}  // namespace ve::assistant::editor
