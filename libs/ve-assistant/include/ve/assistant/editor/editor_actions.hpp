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

// The editor's own handlers, one kind each. Their arguments are read by the
// table like every other row's, with the handler's defaults, and reach the
// handler as one of the structs below; a handler reads no key itself.
enum class EditorToolKind {
  Subtitles,  // captions from Deepgram's utterances
  MaskObject,
  SetTextMask,
  ClearTextMask,
  AddTextBehindObject,
  ApplyMasksToAllTextClips,
  CaptionsFromTranscript,  // captions cut from the cached transcripts
  CleanUp,                 // the clean-up job's request
  TranscriptAnswer,        // the four analysis actions (the handler is given the action's name)
  ListMedia,
  ImportGeneratedMedia,
  ReplaceClipWithMedia,
  ExtractClipFrame,
  ClipVideoBase64,
  OutpaintClip,
};

namespace handler_args {
// `bare`: no arguments value came at all, which some handlers answer apart.
struct Subtitles {
  std::optional<std::string> color;
  std::optional<double> font_size;
  std::optional<std::uint64_t> track_index;
  std::optional<std::string> font;
  bool bold = false;
  std::optional<std::string> background_color;
  friend bool operator==(const Subtitles&, const Subtitles&) = default;
};
struct MaskObject {
  std::string object_class;  // the first word of the text, "person" when none
  std::string selection = "largest";
  std::optional<double> time;
  friend bool operator==(const MaskObject&, const MaskObject&) = default;
};
struct SetTextMask {
  bool bare = false;
  std::optional<std::string> clip_id;
  std::string object_class = "person";
  float feather = 0.1f;
  friend bool operator==(const SetTextMask&, const SetTextMask&) = default;
};
struct ClearTextMask {
  std::optional<std::string> clip_id;
  friend bool operator==(const ClearTextMask&, const ClearTextMask&) = default;
};
struct AddTextBehindObject {
  bool bare = false;
  std::string text = "TEXT";
  std::string object_class = "person";
  std::uint64_t track_index = 0;
  std::optional<double> timeline_start;  // none: the playhead
  double duration = 3.0;
  double font_size = 72.0;
  std::string color = "#FFFFFF";
  float feather = 0.1f;
  friend bool operator==(const AddTextBehindObject&, const AddTextBehindObject&) = default;
};
struct ApplyMasksToAllTextClips {
  std::string object_class = "person";
  float feather = 0.1f;
  friend bool operator==(const ApplyMasksToAllTextClips&, const ApplyMasksToAllTextClips&) = default;
};
struct CaptionsFromTranscript {
  std::uint64_t track_index = 0;
  std::optional<std::string> font;
  double font_size = 48.0;
  std::string color = "#FFFFFF";
  std::optional<std::string> background_color;
  bool bold = true;
  friend bool operator==(const CaptionsFromTranscript&, const CaptionsFromTranscript&) = default;
};
struct CleanUp {
  friend bool operator==(const CleanUp&, const CleanUp&) = default;
};
struct TranscriptAnswer {
  std::optional<std::string> clip_id;  // none: the first video clip
  friend bool operator==(const TranscriptAnswer&, const TranscriptAnswer&) = default;
};
struct ListMedia {
  friend bool operator==(const ListMedia&, const ListMedia&) = default;
};
struct ImportGeneratedMedia {
  bool bare = false;
  std::optional<std::string> content_base64;
  std::optional<std::string> url;
  std::string filename = "generated_media";
  std::string media_type = "video";
  bool add_to_timeline = false;
  double timeline_position = 0.0;
  friend bool operator==(const ImportGeneratedMedia&, const ImportGeneratedMedia&) = default;
};
struct ReplaceClipWithMedia {
  bool bare = false;
  std::optional<std::string> clip_id;
  std::optional<std::string> content_base64;
  bool video_clip = true;  // "clip_type" is "video" or absent
  std::string media_type = "video";
  bool keep_duration = true;
  friend bool operator==(const ReplaceClipWithMedia&, const ReplaceClipWithMedia&) = default;
};
struct ExtractClipFrame {
  bool bare = false;
  std::optional<std::string> clip_id;
  std::optional<double> time;
  friend bool operator==(const ExtractClipFrame&, const ExtractClipFrame&) = default;
};
struct ClipVideoBase64 {
  bool bare = false;
  std::optional<std::string> clip_id;
  friend bool operator==(const ClipVideoBase64&, const ClipVideoBase64&) = default;
};
struct OutpaintClip {
  bool bare = false;
  std::optional<std::string> clip_id;
  std::string target_aspect_ratio = "16:9";
  std::string prompt = "extend the scene naturally";
  friend bool operator==(const OutpaintClip&, const OutpaintClip&) = default;
};
}  // namespace handler_args

// In the order of EditorToolKind.
using EditorArgs =
    std::variant<handler_args::Subtitles, handler_args::MaskObject, handler_args::SetTextMask,
                 handler_args::ClearTextMask, handler_args::AddTextBehindObject, handler_args::ApplyMasksToAllTextClips,
                 handler_args::CaptionsFromTranscript, handler_args::CleanUp, handler_args::TranscriptAnswer,
                 handler_args::ListMedia, handler_args::ImportGeneratedMedia, handler_args::ReplaceClipWithMedia,
                 handler_args::ExtractClipFrame, handler_args::ClipVideoBase64, handler_args::OutpaintClip>;

// An action the editor carries out with one of its own handlers.
struct EditorTool {
  std::string name;
  EditorArgs args;
  EditorToolKind kind() const noexcept { return static_cast<EditorToolKind>(args.index()); }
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

// The chat's "generate_video" while no video job runs starts one (a long job
// of the editor's own, not a row's step); these are its arguments.
bool starts_video_job(std::string_view name) noexcept;
struct VideoJobArgs {
  std::optional<std::string> prompt;
  std::optional<std::string> name;
  std::int32_t duration_seconds = 5;
  bool add_to_timeline = true;
  std::optional<std::string> aspect_ratio;
  friend bool operator==(const VideoJobArgs&, const VideoJobArgs&) = default;
};
VideoJobArgs video_job_args(const json::Value& args);
// `duration_seconds` of the action: an integer clamped into 0…2³¹−1, anything
// else (a fraction, a text, nothing) 5.
std::int32_t requested_duration_seconds(const json::Value* value);

// False for the actions whose success leaves the project as it was on disk
// (a mask shown over the preview changes no clip): no save after them.
bool saves_after_success(std::string_view name) noexcept;

}  // namespace ve::assistant::editor
