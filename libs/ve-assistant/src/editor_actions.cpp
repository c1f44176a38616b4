/*
 * Turns an action name and its JSON arguments into an ActionPlan: log lines plus one step for the
 * caller to carry out, with the project only read. plan_action and plan_unwrapped_action build a
 * Planner, look the name up in one static table and let the row's handler read the arguments and
 * finish through done(). On the answered route a row may answer or refuse in its own words; the
 * other names fall through to the direct plan. A missing argument becomes a default or a Skip
 * step. The small queries on names read the same table, so a change to a row reaches them too.
 */
#include "ve/assistant/editor/editor_actions.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "ve/assistant/editor/masks.hpp"
#include "ve/base/utf8.hpp"
#include "ve/core/fields.hpp"
#include "ve/json/debug.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_enums.hpp"

namespace ve::assistant::editor {

using tools::ClipType;
using tools::ToolTrackKind;
using tools::TransitionEdge;

// ---- readers ----------------------------------------------------------------

const json::Value* first_present(const json::Value* args, Keys keys) noexcept {
  // The order of the keys is their priority, and the first key present wins even when its value
  // has the wrong type. With keys time, position and arguments {"time": "3", "position": 4},
  // number_arg gets the text "3" and returns nothing; position is not tried. Null or non-object
  // arguments act as if no key were there.
  if (args == nullptr || !args->is_object()) return nullptr;
  for (std::string_view key : keys)
    if (const json::Value* v = args->find(key)) return v;
  return nullptr;
}

// A value of another type counts as absent, so a numeric id such as 7 is not turned into "7". An
// empty text is present and comes back as an empty string, which callers that test the optional
// let through.
std::optional<std::string> text_arg(const json::Value* args, Keys keys) {
  const json::Value* v = first_present(args, keys);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Numbers sent as text, such as "2.5", count as absent, so the caller's default or its
// missing-argument path applies.
std::optional<double> number_arg(const json::Value* args, Keys keys) {
  const json::Value* v = first_present(args, keys);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->to_f64();
}

// For indexes and counts. A negative or fractional number is not a u64 and reads as absent: a
// track_index of -1 ends up as the caller's default, often 0.
std::optional<std::uint64_t> count_arg(const json::Value* args, Keys keys) {
  const json::Value* v = first_present(args, keys);
  if (v == nullptr || !v->is_u64()) return std::nullopt;
  return v->as_u64();
}

// Keeps absent apart from false, which rows such as step_frame and set_track_state depend on.
std::optional<bool> flag_arg(const json::Value* args, Keys keys) {
  const json::Value* v = first_present(args, keys);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

// Takes a value of whatever JSON type and copies it, so the plan does not point into the caller's
// arguments. Presence is the one thing checked.
std::optional<json::Value> json_arg(const json::Value* args, Keys keys) {
  const json::Value* v = first_present(args, keys);
  if (v == nullptr) return std::nullopt;
  return *v;
}

// Elements that are not strings are left out, so the result can be shorter than the array: ["a",
// 5, "b"] gives two entries. A value that is not an array gives an empty list.
std::vector<std::string> string_array_from_json(const json::Value& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const json::Value& v : array.as_array())
    if (v.is_string()) out.push_back(v.as_string());
  return out;
}

// Unlike string_array_from_json, this drops nothing: each element yields one type, so positions
// are kept. Whatever is not exactly "audio" becomes Video, including elements that are not
// strings.
std::vector<ClipType> clip_types_from_json(const json::Value& array) {
  std::vector<ClipType> out;
  if (!array.is_array()) return out;
  out.reserve(array.as_array().size());
  for (const json::Value& v : array.as_array())
    out.push_back(v.is_string() && v.as_string() == "audio" ? ClipType::Audio : ClipType::Video);
  return out;
}

std::vector<ClipType> video_clip_types(std::size_t n) { return std::vector<ClipType>(n, ClipType::Video); }

namespace {

template <class E>
E from_core_name(std::string_view name, E fallback) {
  // The spelling is decided by core's JSON names for the enum. An unknown name quietly becomes the
  // fallback, so callers of the four readers below cannot tell a misspelt name from a deliberate
  // choice of the default.
  if (auto v = core::enum_from_json_name<E>(name)) return *v;
  return fallback;
}

}  // namespace

tools::ToolTransitionType transition_type_from_name(std::string_view name) {
  return from_core_name(name, tools::ToolTransitionType::CrossDissolve);
}
tools::ToolMarkerColor marker_color_from_name(std::string_view name) {
  return from_core_name(name, tools::ToolMarkerColor::Blue);
}
tools::ToolKeyframeProperty keyframe_property_from_name(std::string_view name) {
  return from_core_name(name, tools::ToolKeyframeProperty::Opacity);
}
tools::ToolInterpolation interpolation_from_name(std::string_view name) {
  return from_core_name(name, tools::ToolInterpolation::Linear);
}

// The comparison is exact and case-sensitive. "h264" has no line of its own because it lands on
// the fallback, as do unknown names and "H265" in capitals.
tools::VideoCodec video_codec_from_name(std::string_view name) {
  using tools::VideoCodec;
  if (name == "h265") return VideoCodec::H265;
  if (name == "vp9") return VideoCodec::Vp9;
  if (name == "av1") return VideoCodec::Av1;
  if (name == "prores") return VideoCodec::ProRes;
  return VideoCodec::H264;
}

// Same scheme as the video codecs, with Aac as the result for "aac" and for names not listed.
tools::AudioCodec audio_codec_from_name(std::string_view name) {
  using tools::AudioCodec;
  if (name == "mp3") return AudioCodec::Mp3;
  if (name == "flac") return AudioCodec::Flac;
  if (name == "wav") return AudioCodec::Wav;
  if (name == "opus") return AudioCodec::Opus;
  return AudioCodec::Aac;
}

// Two spellings lead to Jpeg; names not listed, "tif" among them, lead to Png.
tools::FrameImageFormat image_format_from_name(std::string_view name) {
  using tools::FrameImageFormat;
  if (name == "jpg" || name == "jpeg") return FrameImageFormat::Jpeg;
  if (name == "webp") return FrameImageFormat::Webp;
  if (name == "tiff") return FrameImageFormat::Tiff;
  return FrameImageFormat::Png;
}

// ---- media pool listings ------------------------------------------------------

std::vector<std::pair<std::string, std::optional<std::string>>> collect_media_file_names(const core::Project& project) {
  // Pairs each pool key with the last part of its path. An item whose path has no file name still
  // gets an entry, with the name empty, so it shows as None in the log line of plan_add_clip.
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const auto& [id, item] : project.media_pool) {
    std::optional<std::string> file;
    if (item.path.has_filename()) file = item.path.filename().string();
    out.emplace_back(id, std::move(file));
  }
  return out;
}

std::vector<std::string> collect_media_items(const core::Project& project) {
  std::vector<std::string> out;
  out.reserve(project.media_pool.size());
  for (const auto& [id, _] : project.media_pool) out.push_back(id);
  return out;
}

// Opens one level of an {"arguments": ...} wrapper, whatever type the inner value has; if that is
// not an object, the readers find no keys in it. The result points into args, so args must outlive
// its use. Null stays null, which keeps the no-arguments case visible to the rows.
const json::Value* unwrap_arguments(const json::Value* args) noexcept {
  if (args != nullptr && args->is_object())
    if (const json::Value* inner = args->find("arguments")) return inner;
  return args;
}

// ---- planning -------------------------------------------------------------------

namespace {

template <class T>
std::string dbg(const T& v) {
  return json::debug_string(v);
}

// Debug form of an optional text: Some("x") or None.
std::string dbg_text(const std::optional<std::string>& v) { return json::debug_string(v); }

std::string dbg_ids(const std::vector<std::string>& ids) { return json::debug_string(ids); }

// Video is the answer for a missing key, a non-string value and a word other than "audio". Callers
// therefore cannot see that the type was left out; those that need to know, such as list_clips,
// read the key themselves.
ClipType clip_type_of(const json::Value* args, Keys keys) {
  const json::Value* v = first_present(args, keys);
  return v != nullptr && v->is_string() && v->as_string() == "audio" ? ClipType::Audio : ClipType::Video;
}

// Shares the reading of clip_type_of, so tracks too default to Video.
ToolTrackKind track_kind_of(const json::Value* args, Keys keys) {
  return clip_type_of(args, keys) == ClipType::Audio ? ToolTrackKind::Audio : ToolTrackKind::Video;
}

// Used by ripple_trim and extend_edit. Both "in" and "start" mean the start edge; a missing or
// different word means the end edge.
TransitionEdge edge_of(const json::Value* args) {
  const json::Value* v = first_present(args, {"edge"});
  if (v != nullptr && v->is_string() && (v->as_string() == "in" || v->as_string() == "start"))
    return TransitionEdge::Start;
  return TransitionEdge::End;
}

// Used by the transition rows. Here "in" is not a synonym: it gives End, where edge_of would give
// Start. Swapping one reader for the other changes which end of the clip an action touches.
TransitionEdge start_edge_of(const json::Value* args) {
  const json::Value* v = first_present(args, {"edge"});
  return v != nullptr && v->is_string() && v->as_string() == "start" ? TransitionEdge::Start : TransitionEdge::End;
}

// A count that must fit 32 bits; a larger one counts as absent rather than
// silently wrapping to a different size.
std::optional<std::uint32_t> count32_arg(const json::Value* args, Keys keys) {
  auto c = count_arg(args, keys);
  // 4294967295 passes; 4294967296 is one too large and becomes absent, where a bare cast would
  // give 0.
  if (!c || *c > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*c);
}

template <class E>
std::optional<E> named(const json::Value* args, Keys keys, E (*reader)(std::string_view)) {
  // Two different fallbacks meet here. An absent name gives nothing, leaving the choice to the
  // caller or the tool; a name that is present but unknown gives the reader's own default. A
  // marker without a color stays unset, while one with an unknown color name becomes Blue.
  if (auto t = text_arg(args, keys)) return reader(*t);
  return std::nullopt;
}

// A missing key, a value that is not an array and an array without strings give the same empty
// list, which the clip-set rows treat as a missing argument.
std::vector<std::string> ids_arg(const json::Value* args) {
  const json::Value* v = first_present(args, {"clip_ids"});
  return v != nullptr ? string_array_from_json(*v) : std::vector<std::string>{};
}

// Without a clip_types array, Video is assumed for each of the ids: three ids give three Video
// entries. The caller passes the count of ids it has already read.
std::vector<ClipType> types_arg(const json::Value* args, std::size_t ids) {
  const json::Value* v = first_present(args, {"clip_types"});
  return v != nullptr && v->is_array() ? clip_types_from_json(*v) : video_clip_types(ids);
}

std::vector<core::Id> to_ids(const std::vector<std::string>& texts) {
  std::vector<core::Id> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

// The start belongs to the clip and the end does not. A clip at 2.0 lasting 3.0 covers 2.0 up to
// but not including 5.0, so at the seam between two touching clips the later one is found.
bool covers(const auto& clip, double t) {
  return clip.timeline_start <= t && t < clip.timeline_start + clip.timeline_duration;
}

// Working state for planning one action: the inputs, the route flag and the plan being filled. It
// refers to the arguments and the project without owning them, so it must not outlive the call
// that made it. Handlers add log lines in the order they should appear and then return through
// done() or a helper built on it.
struct Planner {
  std::string_view name;
  const json::Value* a;  // unwrapped; null when no arguments were given
  const core::Project& project;
  // When set, a failed add_clip also logs what the media pool holds.
  bool info_lists;
  bool answered;  // the answered route asks (rows that answer it themselves)
  ActionPlan plan;

  void info(std::string text) { plan.lines.push_back({LogLevel::Info, std::move(text)}); }
  void warn(std::string text) { plan.lines.push_back({LogLevel::Warn, std::move(text)}); }

  // Moves the whole plan out, lines included. It must be the last thing a handler does with the
  // planner: a line added afterwards would go to a moved-from plan and not reach the caller.
  ActionPlan done(ActionStep step) {
    plan.step = std::move(step);
    return std::move(plan);
  }
  // The normal way to end a tool row. By default nothing follows the run; after and label are for
  // rows whose outcome needs further handling.
  ActionPlan run(tools::Tool tool, AfterRun after = AfterRun::Nothing, std::string label = {}) {
    return done(RunTool{std::move(tool), after, std::move(label)});
  }
  // The label is built from the action name, for example "move_clip result".
  ActionPlan result_run(tools::Tool tool) {
    return run(std::move(tool), AfterRun::ResultLine, fmt::format("{} result", name));
  }
  // A required argument is missing: the row's warning, or silence.
  ActionPlan missing(std::string_view warning) {
    // An empty warning adds no log line, but the step still carries a reason, such as "seek:
    // missing required argument". With a warning, the same text is both logged and given as the
    // reason.
    if (warning.empty()) return done(Skip{fmt::format("{}: missing required argument", name)});
    warn(std::string(warning));
    return done(Skip{std::string(warning)});
  }
  ActionPlan silent() { return missing({}); }
  // The answered route's own refusals: the text is the answer, nothing is logged.
  ActionPlan refuse(std::string text) { return done(Skip{std::move(text)}); }
  // One of the editor's handlers; `preview` false when its answer touches no clip.
  ActionPlan tool(EditorArgs args, bool preview = true) {
    // Set on each call, so the preview flag of an editor tool comes from the argument here and not
    // from the plan's initial value.
    plan.rebuilds_preview = preview;
    return done(EditorTool{std::string(name), std::move(args)});
  }

  ActionPlan plan_add_clip();
  ActionPlan plan_split_clip();
  ActionPlan plan_trim_clip();
};

// The answered route's reading of "file_path": a pool key, a file name or a
// part of an item's path; an empty text names nothing.
std::optional<std::string> media_by_file(const core::Project& project, const std::string& file) {
  if (file.empty()) return std::nullopt;
  // An exact pool key is tried before paths are searched, so a key that also happens to be part of
  // some item's path means the item with that key.
  if (project.media_pool.contains(file)) return file;
  for (const auto& [key, item] : project.media_pool) {
    // A single pass tests both name and path of an item before going on, so the first item that
    // matches in either way wins. The name must be valid UTF-8 to be compared exactly, while the
    // path search works on a lossy copy, so paths with undecodable bytes can still be found by
    // their readable part.
    const std::string name = item.path.filename().native();
    if (base::utf8::is_valid(name) && name == file) return key;
    if (base::utf8::from_lossy(item.path.native()).find(file) != std::string::npos) return key;
  }
  return std::nullopt;
}

// Finds the pool item to place and the time to place it at. Both routes let a text id win over
// file_path, but then differ: the answered route resolves silently and refuses with short answers,
// while the direct route logs each stage of its search. The pool must hold the chosen id before an
// AddMedia step is made.
ActionPlan Planner::plan_add_clip() {
  if (a == nullptr) return answered ? refuse("Missing arguments") : missing("add_clip: no arguments provided");
  std::optional<std::string> media_id;
  // A media id of the wrong kind counts as none given: the file path decides then.
  const json::Value* id_value = first_present(a, {"media_id", "id", "mediaId", "clip_id", "video_id"});
  const auto file_path = text_arg(a, {"file_path"});
  // The keys run from most to least preferred: with timeline_start 4 and time 9 the clip goes to
  // 4. With none of them it goes to 0.0.
  const auto position = number_arg(a, {"timeline_start", "position", "start", "start_time", "time"}).value_or(0.0);
  if (answered) {
    if (id_value != nullptr && id_value->is_string())
      media_id = id_value->as_string();
    else if (file_path)
      media_id = media_by_file(project, *file_path);
    if (!media_id) return refuse("Missing media_id");
    // A text id is taken at its word up to this point; it is not retried as a file name. An id
    // given by media_by_file is a pool key and passes.
    if (!project.media_pool.contains(*media_id)) return refuse(fmt::format("Media not found: {}", *media_id));
    return done(AddMedia{*media_id, position, true});
  }
  if (id_value != nullptr && id_value->is_string()) {
    media_id = id_value->as_string();
  } else if (const auto& file = file_path;
             file && !std::all_of(file->begin(), file->end(), [](unsigned char c) { return std::isspace(c); })) {
    // A blank name would be contained in every path and pick an arbitrary item.
    info(fmt::format("add_clip: looking up media by file_path: {}", *file));
    // An argument called file_path may in fact hold a pool key, so that reading comes before the
    // file name search.
    if (project.media_pool.contains(*file)) {
      media_id = *file;
      info(fmt::format("add_clip: file_path '{}' is actually a media_id", *file));
    } else {
      // The whole pool is searched for an exact file name before partial paths are considered. For
      // "a.mp4" and a pool holding /x/ba.mp4 and then /x/a.mp4, the second is chosen; a single
      // mixed pass would stop at the first, whose path contains the text.
      const auto by_name = std::find_if(project.media_pool.begin(), project.media_pool.end(), [&](const auto& e) {
        return e.second.path.has_filename() && e.second.path.filename().string() == *file;
      });
      auto found = by_name;
      if (found == project.media_pool.end())
        found = std::find_if(project.media_pool.begin(), project.media_pool.end(),
                             [&](const auto& e) { return e.second.path.string().find(*file) != std::string::npos; });
      if (found != project.media_pool.end()) {
        media_id = found->first;
        info(fmt::format("add_clip: found media_id {} for file_path {}", found->first, *file));
      }
    }
  }
  const auto track = count_arg(a, {"track_index", "track", "trackIndex"}).value_or(0);
  info(fmt::format("add_clip: media_id={}, track_index={}, position={}", dbg_text(media_id), track, position));
  // Reached when no id was given and the file path was absent, blank or matched nothing. The info
  // line above has by then logged the id as None.
  if (!media_id) {
    warn("add_clip: missing media_id argument");
    if (info_lists) info(fmt::format("Available media: {}", dbg(collect_media_file_names(project))));
    return done(Skip{"add_clip: missing media_id argument"});
  }
  // Matters for ids taken straight from the arguments; one found through the pool is known to be
  // there.
  if (!project.media_pool.contains(*media_id)) {
    std::string w = fmt::format("add_clip: media_id '{}' not found in media pool!", *media_id);
    warn(w);
    if (info_lists) info(fmt::format("Available media IDs: {}", dbg(collect_media_items(project))));
    return done(Skip{std::move(w)});
  }
  return done(AddMedia{*media_id, position});
}

// Plans a split, finding the clip from the time when no clip_id is given. An explicit clip_id is
// passed on without a check that it exists, and its type then comes from clip_type or falls back
// to Video.
ActionPlan Planner::plan_split_clip() {
  if (answered && a == nullptr) return refuse("Missing arguments");
  auto clip_id = text_arg(a, {"clip_id"});
  const auto time = number_arg(a, {"time", "position", "split_time", "at"});
  std::optional<ClipType> kind;
  if (const json::Value* v = first_present(a, {"clip_type"}); v != nullptr && v->is_string())
    kind = v->as_string() == "audio" ? ClipType::Audio : ClipType::Video;
  // Refusing here guarantees that time has a value at the answered return below, where it is read
  // without another test.
  if (answered && !time) return refuse("Missing clip_id or time");
  const core::Sequence* seq = tools::active_sequence(project);
  // Detection needs a time and an active sequence; without either, clip_id stays empty and the
  // checks below report it.
  if (!clip_id && time && seq != nullptr) {
    // Video clips are searched before audio ones, so where both lie under the time the video clip
    // is split. With video covering 0 to 4 and audio covering 3 to 8, time 3.5 picks the video
    // clip and time 5 the audio clip. The type found replaces a clip_type given in the arguments.
    const auto v =
        std::find_if(seq->video_clips.begin(), seq->video_clips.end(), [&](const auto& c) { return covers(c, *time); });
    if (v != seq->video_clips.end()) {
      clip_id = v->id.value;
      kind = ClipType::Video;
      info(fmt::format("split_clip: auto-detected video clip {} at time {}", *clip_id, *time));
    } else {
      const auto au = std::find_if(seq->audio_clips.begin(), seq->audio_clips.end(),
                                   [&](const auto& c) { return covers(c, *time); });
      if (au != seq->audio_clips.end()) {
        clip_id = au->id.value;
        kind = ClipType::Audio;
        info(fmt::format("split_clip: auto-detected audio clip {} at time {}", *clip_id, *time));
      }
    }
  }
  if (answered) {
    plan.lines.clear();  // the answered route logs its answer, not the search
    if (!clip_id) return refuse("Missing clip_id or time");
    return run(tools::SplitClipParams{core::Id(*clip_id), kind.value_or(ClipType::Video), *time});
  }
  info(fmt::format("split_clip: clip_id={}, time={}, type={}", dbg_text(clip_id), dbg(time), dbg(kind)));
  // Both values are read unconditionally in the result below, so this test must stay ahead of it.
  // The log line above it is written first, to show which of the two was absent.
  if (!clip_id || !time)
    return missing(fmt::format("split_clip: missing clip_id or time. No clip found at time {}", dbg(time)));
  return result_run(tools::SplitClipParams{core::Id(*clip_id), kind.value_or(ClipType::Video), *time});
}

// Plans new source limits for a clip. Either limit may be missing and is then handed on unset;
// clip_id is the one argument that is required.
ActionPlan Planner::plan_trim_clip() {
  const auto clip_id = text_arg(a, {"clip_id"});
  const auto in = number_arg(a, {"source_in", "in"});
  const auto out = number_arg(a, {"source_out", "out"});
  info(fmt::format("trim_clip: clip_id={}, in={}, out={}", dbg_text(clip_id), dbg(in), dbg(out)));
  if (!clip_id) return missing("trim_clip: missing clip_id");
  ClipType kind = ClipType::Video;
  // A text clip_type is trusted as given. Otherwise the active sequence decides.
  if (const json::Value* v = first_present(a, {"clip_type"}); v != nullptr && v->is_string()) {
    kind = v->as_string() == "audio" ? ClipType::Audio : ClipType::Video;
  } else if (const core::Sequence* seq = tools::active_sequence(project)) {
    const auto is_it = [&](const auto& c) { return c.id.value == *clip_id; };
    // Audio is chosen when the id appears among the audio clips and among no video clips. An id
    // found in both lists, or in neither, stays Video, the initial value.
    if (std::none_of(seq->video_clips.begin(), seq->video_clips.end(), is_it) &&
        std::any_of(seq->audio_clips.begin(), seq->audio_clips.end(), is_it))
      kind = ClipType::Audio;
  }
  info(fmt::format("trim_clip: detected clip_type={}", dbg(kind)));
  return result_run(tools::TrimClipParams{core::Id(*clip_id), kind, in, out});
}

namespace ha = handler_args;

// A handler's default stays unless the argument is there.
template <class T, class U>
void take(T& field, std::optional<U> value) {
  // The cast adapts the reader's type to the field, such as a 64-bit count to a narrower index
  // type. Fields that are themselves optional are assigned directly in the builders below, since
  // absent is a meaningful value for them.
  if (value) field = static_cast<T>(*value);
}

// Filled by position, so the order here has to follow the member order of the Subtitles struct. A
// missing bold becomes false, while the other settings stay unset.
ha::Subtitles subtitles_args(const json::Value* a) {
  return {text_arg(a, {"color"}), number_arg(a, {"font_size"}),          count_arg(a, {"track_index"}),
          text_arg(a, {"font"}),  flag_arg(a, {"bold"}).value_or(false), text_arg(a, {"background_color"})};
}

// The chat's counterpart to subtitles_args. Track, size, color and bold keep the struct's own
// defaults when absent; font and background_color are stored as unset.
ha::CaptionsFromTranscript captions_args(const json::Value* a) {
  ha::CaptionsFromTranscript r;
  take(r.track_index, count_arg(a, {"track_index"}));
  r.font = text_arg(a, {"font"});
  take(r.font_size, number_arg(a, {"font_size"}));
  take(r.color, text_arg(a, {"color"}));
  r.background_color = text_arg(a, {"background_color"});
  take(r.bold, flag_arg(a, {"bold"}));
  return r;
}

ha::MaskObject mask_object_args(const json::Value* a) {
  ha::MaskObject r;
  // The class goes through first_word_class here, while set_text_mask_args and the two text
  // builders pass theirs on as given.
  r.object_class = first_word_class(text_arg(a, {"object_class"}).value_or(""));
  take(r.selection, text_arg(a, {"selection"}));
  r.time = number_arg(a, {"time"});
  return r;
}

ha::SetTextMask set_text_mask_args(const json::Value* a) {
  ha::SetTextMask r;
  // bare records that there was no arguments value whatever, which is different from an empty
  // object. The other fields look the same in both cases, so the handler could not tell them apart
  // without it.
  r.bare = a == nullptr;
  r.clip_id = text_arg(a, {"clip_id"});
  take(r.object_class, text_arg(a, {"object_class"}));
  take(r.feather, number_arg(a, {"feather"}));
  return r;
}

// The start time stays unset when absent, while duration, size and the rest keep the struct's
// defaults.
ha::AddTextBehindObject text_behind_args(const json::Value* a) {
  ha::AddTextBehindObject r;
  r.bare = a == nullptr;
  take(r.text, text_arg(a, {"text"}));
  take(r.object_class, text_arg(a, {"object_class"}));
  take(r.track_index, count_arg(a, {"track_index"}));
  r.timeline_start = number_arg(a, {"timeline_start"});
  take(r.duration, number_arg(a, {"duration"}));
  take(r.font_size, number_arg(a, {"font_size"}));
  take(r.color, text_arg(a, {"color"}));
  take(r.feather, number_arg(a, {"feather"}));
  return r;
}

ha::ApplyMasksToAllTextClips all_masks_args(const json::Value* a) {
  ha::ApplyMasksToAllTextClips r;
  take(r.object_class, text_arg(a, {"object_class"}));
  take(r.feather, number_arg(a, {"feather"}));
  return r;
}

// content_base64 and url are both handed over as found; this builder neither requires one nor
// chooses between them.
ha::ImportGeneratedMedia import_media_args(const json::Value* a) {
  ha::ImportGeneratedMedia r;
  r.bare = a == nullptr;
  r.content_base64 = text_arg(a, {"content_base64"});
  r.url = text_arg(a, {"url"});
  take(r.filename, text_arg(a, {"filename"}));
  take(r.media_type, text_arg(a, {"media_type"}));
  take(r.add_to_timeline, flag_arg(a, {"add_to_timeline"}));
  take(r.timeline_position, number_arg(a, {"timeline_position"}));
  return r;
}

ha::ReplaceClipWithMedia replace_media_args(const json::Value* a) {
  ha::ReplaceClipWithMedia r;
  r.bare = a == nullptr;
  r.clip_id = text_arg(a, {"clip_id"});
  r.content_base64 = text_arg(a, {"content_base64"});
  // The fallback runs the other way from clip_type_of: a missing type means video, but a text
  // other than "video" means not video. "Video" with a capital gives false here and
  // ClipType::Video there.
  r.video_clip = text_arg(a, {"clip_type"}).value_or("video") == "video";
  take(r.media_type, text_arg(a, {"media_type"}));
  take(r.keep_duration, flag_arg(a, {"keep_duration"}));
  return r;
}

ha::OutpaintClip outpaint_args(const json::Value* a) {
  ha::OutpaintClip r;
  r.bare = a == nullptr;
  r.clip_id = text_arg(a, {"clip_id"});
  take(r.target_aspect_ratio, text_arg(a, {"target_aspect_ratio"}));
  take(r.prompt, text_arg(a, {"prompt"}));
  return r;
}

using Handler = ActionPlan (*)(Planner&);

// Rows that take an id and a required number and log nothing.
template <class P>
ActionPlan id_and_number(Planner& p, Keys keys, P make) {
  auto id = text_arg(p.a, {"clip_id"});
  auto n = number_arg(p.a, keys);
  // Neither value has a default, because a made-up number would change the clip in a way nobody
  // asked for.
  if (!id || !n) return p.silent();
  // make is a row's lambda and wraps the id and number in that row's parameter struct. The lambdas
  // declare tools::Tool as their return type so that run can take the result as it is.
  return p.run(make(core::Id(*id), *n));
}

// "add_keyframe" and "set_keyframe_value" read the same arguments.
template <class P>
ActionPlan keyframe_row(Planner& p) {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing(fmt::format("[AI Tool] {}: missing clip_id parameter", p.name));
  // Both parameter types are filled by position, so they must keep the same member order: id, clip
  // type, property, time, value, interpolation. With clip_id alone the plan sets Opacity to 1.0 at
  // time 0.0 on a video clip; interpolation stays unset.
  P params{core::Id(*id),
           clip_type_of(p.a, {"clip_type"}),
           named(p.a, {"property"}, &keyframe_property_from_name).value_or(tools::ToolKeyframeProperty::Opacity),
           number_arg(p.a, {"time"}).value_or(0.0),
           number_arg(p.a, {"value"}).value_or(1.0),
           named(p.a, {"interpolation"}, &interpolation_from_name)};
  p.info(fmt::format("[AI Tool] {}: clip_id={}, property={}, time={}, value={}", p.name, *id, dbg(params.property),
                     params.time, params.value));
  return p.run(std::move(params));
}

// How the two entries reach a row.
enum class Serves {
  Both,          // the answered route runs the direct plan, as the direct entry would
  OwnAnswers,    // both; the row answers the answered route itself (p.answered)
  AnsweredOnly,  // the direct entry does not know the name
  // Refused on the answered route, which is the chat's; a handler the row
  // names is reached only through the direct entry, never from the chat.
  ProxyRefused,
};

// What the table knows about one action. The rows use designated initialisers, which C++ requires
// in declaration order, so a row's attributes must follow the order of these fields, and run must
// stay last because ROW appends it after the attributes.
struct Row {
  Serves serves = Serves::Both;
  // With no arguments value at all the direct entry still runs the row when
  // `runs_bare`, else it runs nothing and says `bare_warning` (or nothing).
  bool runs_bare = false;
  std::string_view bare_warning;
  // False where a success leaves nothing to save (see saves_after_success).
  bool saves = true;
  // The chat's video job, which the editor starts itself while none runs.
  bool starts_video_job = false;
  // Null for rows that have nothing to run, such as those made with REFUSED. direct_plan tests for
  // this and reports such a name as unknown; answered_plan refuses these rows before it would call
  // the handler.
  Handler run = nullptr;
};

// The one place an action's name and argument keys are read. A row lists
// every key either entry has ever accepted for an argument: plans stored in
// conversations and the model's habits rely on each of them.
#define ROW(action, ...) \
  {                      \
    action, Row {        \
      __VA_ARGS__.run = +[](Planner & p) -> ActionPlan
#define END_ROW \
  }             \
  }
// Makes an entry without a handler, so no argument of such an action is read.
#define REFUSED(action)                            \
  {                                                \
    action, Row { .serves = Serves::ProxyRefused } \
  }

// Built on the first call and kept until the program ends, which is why find_row may hand out
// pointers into it. The keys are views of string literals. With duplicate names an unordered_map
// keeps the first entry, so a second row for an action would be ignored without notice.
const std::unordered_map<std::string_view, Row>& table() {
  static const std::unordered_map<std::string_view, Row> rows = {
      // ---- playback
      ROW("play", .serves = Serves::OwnAnswers, .runs_bare = true, ){return p.done(StartPlayback{p.answered});
}
END_ROW, ROW("pause", .serves = Serves::OwnAnswers, .runs_bare = true, ) { return p.done(PausePlayback{p.answered}); }
END_ROW, ROW("toggle_playback", .runs_bare = true, ) { return p.run(tools::unit::TogglePlayback{}); }
END_ROW, ROW("seek", .serves = Serves::OwnAnswers, ) {
  auto t = number_arg(p.a, {"time"});
  // The two routes part here: the chat gets a text it can pass on, while the direct entry skips
  // without a warning line.
  if (!t) return p.answered ? p.refuse("Missing time parameter") : p.silent();
  return p.run(tools::SeekParams{*t});
}
END_ROW, ROW("seek_relative") {
  auto d = number_arg(p.a, {"delta"});
  if (!d) return p.silent();
  return p.run(tools::SeekRelativeParams{*d});
}
END_ROW, ROW("step_frame", .runs_bare = true, ) {
  const auto forward = flag_arg(p.a, {"forward"});
  // Comparing the optional with false is true just for an explicit false, so a missing direction
  // steps forward. A missing frame count means one frame.
  return p.run(tools::StepFrameParams{forward == false ? tools::StepDirection::Backward : tools::StepDirection::Forward,
                                      count_arg(p.a, {"frames"}).value_or(1)});
}
END_ROW, ROW("go_to_start", .runs_bare = true, ) { return p.run(tools::unit::GoToStart{}); }
END_ROW, ROW("go_to_end", .runs_bare = true, ) { return p.run(tools::unit::GoToEnd{}); }
END_ROW,
    // ---- history
    ROW("undo", .runs_bare = true, ) {
  // One step when the count is missing or is not a u64; an explicit 0 is passed on as 0.
  return p.run(tools::UndoParams{count_arg(p.a, {"steps"}).value_or(1)});
}
END_ROW, ROW("redo", .runs_bare = true, ) { return p.run(tools::RedoParams{count_arg(p.a, {"steps"}).value_or(1)}); }
END_ROW, ROW("get_history", .runs_bare = true, ) {
  // The limit has no default here: absent is passed on as unset, and the log line shows it as
  // None.
  auto limit = count_arg(p.a, {"limit"});
  p.info(fmt::format("[AI Tool] get_history: limit={}", dbg(limit)));
  return p.run(tools::GetHistoryParams{limit});
}
END_ROW,
    // ---- information
    ROW("get_timeline_info", .serves = Serves::OwnAnswers, .runs_bare = true, ) {
  // The answered route plans the bare run, while the direct entry also asks for the whole response
  // under a label. list_clips splits its routes in the same way.
  if (p.answered) return p.run(tools::unit::GetTimelineInfo{});
  return p.run(tools::unit::GetTimelineInfo{}, AfterRun::WholeResponse, "Timeline info");
}
END_ROW, ROW("get_clip_info") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.silent();
  return p.run(tools::GetClipInfoParams{core::Id(*id), clip_type_of(p.a, {"clip_type"})}, AfterRun::WholeResponse,
               "Clip info");
}
END_ROW, ROW("list_clips", .serves = Serves::OwnAnswers, .runs_bare = true, ) {
  tools::ListClipsParams params;
  // The type is set when the argument is there and otherwise left as the struct has it.
  // clip_type_of would not do, since it turns a missing type into Video and the request would then
  // name a type the caller did not give.
  if (const auto t = text_arg(p.a, {"clip_type"})) params.clip_type = *t == "audio" ? ClipType::Audio : ClipType::Video;
  params.track_index = count_arg(p.a, {"track_index"});
  if (p.answered) return p.run(params);
  return p.run(params, AfterRun::WholeResponse, "List clips");
}
END_ROW,
    // ---- placing clips
    ROW("add_clip", .serves = Serves::OwnAnswers, .bare_warning = "add_clip: no arguments provided", ) {
  return p.plan_add_clip();
}
END_ROW, ROW("list_media", .serves = Serves::AnsweredOnly, ) { return p.tool(ha::ListMedia{}); }
END_ROW, ROW("insert_clip", .serves = Serves::OwnAnswers, ) {
  // A missing value and a missing media_id get different refusals, so this test has to come before
  // the keys are read.
  if (p.answered && p.a == nullptr) return p.refuse("Missing arguments");
  auto media = text_arg(p.a, {"media_id"});
  if (!media) {
    if (p.answered) return p.refuse("Missing media_id");
    return p.missing("[AI Tool] insert_clip: missing media_id parameter");
  }
  tools::InsertClipParams params;
  params.media_id = core::Id(*media);
  // Placement falls back to track 0 at time 0.0 as a video clip. ripple_all_tracks is on unless
  // switched off, and the source limits stay unset when absent.
  params.track_index = count_arg(p.a, {"track_index", "track"}).value_or(0);
  params.timeline_start = number_arg(p.a, {"timeline_start", "time", "start"}).value_or(0.0);
  params.clip_type = clip_type_of(p.a, {"clip_type", "type"});
  params.source_in = number_arg(p.a, {"source_in"});
  params.source_out = number_arg(p.a, {"source_out"});
  params.ripple_all_tracks = flag_arg(p.a, {"ripple_all_tracks"}).value_or(true);
  // Leaves before the log line, so on the answered route the plan holds no lines from this row.
  if (p.answered) return p.run(std::move(params));
  p.info(fmt::format("[AI Tool] insert_clip: media_id={}, track={}, start={}, ripple_all={}", *media,
                     params.track_index, params.timeline_start, params.ripple_all_tracks));
  return p.run(std::move(params));
}
END_ROW, ROW("paste_clips") {
  tools::PasteClipsParams params;
  // What to paste is not an argument; the row supplies the place. Without arguments inside the
  // object that is track 0 at time 0.0, kind Video.
  params.track_index = count_arg(p.a, {"track_index", "track"}).value_or(0);
  params.timeline_start = number_arg(p.a, {"timeline_start", "time"}).value_or(0.0);
  params.track_kind = track_kind_of(p.a, {"track_kind"});
  p.info(fmt::format("[AI Tool] paste_clips: track={}, time={}, kind={}", params.track_index, params.timeline_start,
                     dbg(params.track_kind)));
  return p.run(params);
}
END_ROW,
    // ---- clip edits
    ROW("duplicate_clip") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.silent();
  tools::DuplicateClipParams params;
  params.clip_id = core::Id(*id);
  // Target time and track are passed on unset when absent; this row chooses no place for the copy.
  params.target_time = number_arg(p.a, {"target_time", "time"});
  params.target_track = count_arg(p.a, {"target_track", "track"});
  params.clip_type = clip_type_of(p.a, {"clip_type"});
  return p.result_run(std::move(params));
}
END_ROW, ROW("split_clip", .serves = Serves::OwnAnswers, ) { return p.plan_split_clip(); }
END_ROW, ROW("trim_clip") { return p.plan_trim_clip(); }
END_ROW, ROW("move_clip", .serves = Serves::OwnAnswers, ) {
  if (p.answered && p.a == nullptr) return p.refuse("Missing arguments");
  auto id = text_arg(p.a, {"clip_id", "id"});
  // Five names are accepted for the new start and three for the track, the first present one
  // winning. Neither is required: with clip_id alone the move is still planned, with both targets
  // unset.
  auto start = number_arg(p.a, {"new_start_time", "new_timeline_start", "start_time", "position", "time"});
  auto track = count_arg(p.a, {"new_track_index", "track", "track_index"});
  if (p.answered) {
    if (!id) return p.refuse("Missing clip_id");
    return p.run(tools::MoveClipParams{core::Id(*id), clip_type_of(p.a, {"clip_type"}), start, track, true});
  }
  p.info(fmt::format("move_clip: clip_id={}, new_start={}, new_track={}", dbg_text(id), dbg(start), dbg(track)));
  if (!id) return p.missing("move_clip: missing clip_id");
  return p.result_run(tools::MoveClipParams{core::Id(*id), clip_type_of(p.a, {"clip_type"}), start, track, true});
}
END_ROW, ROW("delete_clip", .serves = Serves::OwnAnswers, ) {
  if (p.answered && p.a == nullptr) return p.refuse("Missing arguments");
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.answered ? p.refuse("Missing clip_id") : p.silent();
  // Linked clips go too unless delete_linked is explicitly false. The two routes build the same
  // parameters and differ in whether the result is logged under a label.
  tools::DeleteClipParams params{core::Id(*id), clip_type_of(p.a, {"clip_type"}),
                                 flag_arg(p.a, {"delete_linked"}).value_or(true)};
  if (p.answered) return p.run(std::move(params));
  return p.result_run(std::move(params));
}
END_ROW, ROW("ripple_trim") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] ripple_trim: missing clip_id parameter");
  // edge_of gives End for a missing edge, and a missing delta is 0.0, so clip_id alone plans a
  // trim by nothing at the end edge.
  tools::RippleTrimParams params{core::Id(*id), clip_type_of(p.a, {"clip_type"}), edge_of(p.a),
                                 number_arg(p.a, {"delta"}).value_or(0.0)};
  p.info(fmt::format("[AI Tool] ripple_trim: clip_id={}, edge={}, delta={}", *id, dbg(params.edge), params.delta));
  return p.run(std::move(params));
}
END_ROW, ROW("ripple_delete") {
  tools::RippleDeleteParams params;
  // Neither time is required. With one missing, 0.0 takes its place: {"end": 3} plans the span
  // from 0.0 to 3.0.
  params.start_time = number_arg(p.a, {"start_time", "start"}).value_or(0.0);
  params.end_time = number_arg(p.a, {"end_time", "end"}).value_or(0.0);
  p.info(fmt::format("[AI Tool] ripple_delete: start={}, end={}", params.start_time, params.end_time));
  return p.run(std::move(params));
}
END_ROW, ROW("razor_all", .runs_bare = true, ) {
  // This row runs even with no arguments value, and the cut time is then 0.0, not the playhead.
  const double t = number_arg(p.a, {"time"}).value_or(0.0);
  p.info(fmt::format("[AI Tool] razor_all: time={}", t));
  return p.run(tools::RazorAllParams{t});
}
END_ROW, ROW("create_gap", .serves = Serves::OwnAnswers, ) {
  if (p.answered && p.a == nullptr) return p.refuse("Missing arguments");
  tools::CreateGapParams params;
  // A gap of length 1.0 at time 0.0 unless told otherwise, on both routes.
  params.time = number_arg(p.a, {"time"}).value_or(0.0);
  params.duration = number_arg(p.a, {"duration"}).value_or(1.0);
  if (p.answered) return p.run(std::move(params));
  p.info(fmt::format("[AI Tool] create_gap: time={}, duration={}", params.time, params.duration));
  return p.run(std::move(params));
}
END_ROW, ROW("roll_edit") {
  auto left = text_arg(p.a, {"left_clip_id"});
  auto right = text_arg(p.a, {"right_clip_id"});
  // Both neighbours are needed, because a roll concerns the cut between two clips. The one
  // clip_type is used for the pair.
  if (!left || !right) return p.missing("[AI Tool] roll_edit: missing clip_id parameters");
  const double delta = number_arg(p.a, {"delta"}).value_or(0.0);
  p.info(fmt::format("[AI Tool] roll_edit: left={}, right={}, delta={}", *left, *right, delta));
  return p.run(tools::RollEditParams{core::Id(*left), core::Id(*right), clip_type_of(p.a, {"clip_type"}), delta});
}
END_ROW, ROW("slip_edit") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] slip_edit: missing clip_id parameter");
  // A missing delta becomes 0.0 here and in slide_edit, roll_edit and nudge_clip, so the tool is
  // still planned with no shift; clip ids are what these rows insist on.
  const double delta = number_arg(p.a, {"delta"}).value_or(0.0);
  p.info(fmt::format("[AI Tool] slip_edit: clip_id={}, delta={}", *id, delta));
  return p.run(tools::SlipEditParams{core::Id(*id), clip_type_of(p.a, {"clip_type"}), delta});
}
END_ROW, ROW("slide_edit") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] slide_edit: missing clip_id parameter");
  const double delta = number_arg(p.a, {"delta"}).value_or(0.0);
  p.info(fmt::format("[AI Tool] slide_edit: clip_id={}, delta={}", *id, delta));
  return p.run(tools::SlideEditParams{core::Id(*id), clip_type_of(p.a, {"clip_type"}), delta});
}
END_ROW, ROW("extend_edit") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] extend_edit: missing clip_id parameter");
  // The edge is moved to an absolute time, unlike the delta in ripple_trim, and a missing
  // target_time means 0.0.
  tools::ExtendEditParams params{core::Id(*id), clip_type_of(p.a, {"clip_type"}), edge_of(p.a),
                                 number_arg(p.a, {"target_time", "time"}).value_or(0.0)};
  p.info(
      fmt::format("[AI Tool] extend_edit: clip_id={}, edge={}, target={}", *id, dbg(params.edge), params.target_time));
  return p.run(std::move(params));
}
END_ROW, ROW("nudge_clip") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] nudge_clip: missing clip_id parameter");
  // in_frames tells the tool how to read delta; unless it is set to true, the number is passed on
  // with the flag off.
  tools::NudgeClipParams params{core::Id(*id), clip_type_of(p.a, {"clip_type"}),
                                number_arg(p.a, {"delta"}).value_or(0.0), flag_arg(p.a, {"in_frames"}).value_or(false)};
  p.info(fmt::format("[AI Tool] nudge_clip: clip_id={}, delta={}, in_frames={}", *id, params.delta, params.in_frames));
  return p.run(std::move(params));
}
END_ROW,
    // ---- clip sets
    ROW("cut_clips") {
  auto ids = ids_arg(p.a);
  // An empty list stops the action here, so the set tools are not planned without a clip.
  // copy_clips and group_clips do the same.
  if (ids.empty()) return p.missing("[AI Tool] cut_clips: no clip_ids provided");
  p.info(fmt::format("[AI Tool] cut_clips: clip_ids={}", dbg_ids(ids)));
  // The types are worked out from the number of ids that were read, before the ids are converted:
  // two ids without clip_types give two Video entries.
  auto types = types_arg(p.a, ids.size());
  return p.run(tools::CutClipsParams{to_ids(ids), std::move(types)});
}
END_ROW, ROW("copy_clips") {
  auto ids = ids_arg(p.a);
  if (ids.empty()) return p.missing("[AI Tool] copy_clips: no clip_ids provided");
  p.info(fmt::format("[AI Tool] copy_clips: clip_ids={}", dbg_ids(ids)));
  auto types = types_arg(p.a, ids.size());
  return p.run(tools::CopyClipsParams{to_ids(ids), std::move(types)});
}
END_ROW, ROW("group_clips") {
  auto ids = ids_arg(p.a);
  if (ids.empty()) return p.missing("[AI Tool] group_clips: no clip_ids provided");
  auto types = types_arg(p.a, ids.size());
  auto group_name = text_arg(p.a, {"name"});
  p.info(fmt::format("[AI Tool] group_clips: clip_ids={}, name={}", dbg_ids(ids), dbg_text(group_name)));
  return p.run(tools::GroupClipsParams{to_ids(ids), std::move(types), std::move(group_name)});
}
END_ROW, ROW("ungroup_clips", .bare_warning = "[AI Tool] ungroup_clips: missing group_id parameter", ) {
  auto group = text_arg(p.a, {"group_id"});
  // The row's bare_warning repeats this text, so a call with no arguments value and one with an
  // object lacking the key log the same warning. Keep the two in step; reverse_clip, delete_text,
  // delete_marker and go_to_marker have the same pairing.
  if (!group) return p.missing("[AI Tool] ungroup_clips: missing group_id parameter");
  p.info(fmt::format("[AI Tool] ungroup_clips: group_id={}", *group));
  return p.run(tools::UngroupClipsParams{core::Id(*group)});
}
END_ROW, ROW("link_clips") {
  auto first = text_arg(p.a, {"clip_id_1"});
  auto second = text_arg(p.a, {"clip_id_2"});
  if (!first || !second) return p.missing("[AI Tool] link_clips: missing clip_id parameters");
  // The second clip's default is the reverse of clip_type_of: a missing or non-string type means
  // Audio, and a text other than "audio" means Video. With no types given, the link joins a video
  // clip to an audio clip.
  const json::Value* t2 = first_present(p.a, {"clip_type_2"});
  const ClipType second_type =
      t2 != nullptr && t2->is_string() && t2->as_string() != "audio" ? ClipType::Video : ClipType::Audio;
  p.info(fmt::format("[AI Tool] link_clips: clip1={}, clip2={}", *first, *second));
  return p.run(
      tools::LinkClipsParams{core::Id(*first), clip_type_of(p.a, {"clip_type_1"}), core::Id(*second), second_type});
}
END_ROW, ROW("detach_audio") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] detach_audio: missing clip_id parameter");
  // An absent target_track stays unset, which leaves the choice of track to the tool.
  auto target = count_arg(p.a, {"target_track"});
  p.info(fmt::format("[AI Tool] detach_audio: clip_id={}, target_track={}", *id, dbg(target)));
  return p.run(tools::DetachAudioParams{core::Id(*id), target});
}
END_ROW,
    // ---- tracks
    ROW("add_track") {
  // Nothing is required: an empty object plans an unnamed video track with position and name
  // unset.
  tools::AddTrackParams params{track_kind_of(p.a, {"kind"}), count_arg(p.a, {"position"}), text_arg(p.a, {"name"})};
  p.info(fmt::format("[AI Tool] add_track: kind={}, position={}, name={}", dbg(params.kind), dbg(params.position),
                     dbg_text(params.name)));
  return p.run(std::move(params));
}
END_ROW, ROW("remove_track") {
  // The defaults name a real target: an empty object plans removing video track 0 with its clips.
  // Keep this in mind before letting the row run bare, which it does not do now.
  tools::RemoveTrackParams params{track_kind_of(p.a, {"kind"}), count_arg(p.a, {"index"}).value_or(0),
                                  flag_arg(p.a, {"delete_clips"}).value_or(true)};
  p.info(fmt::format("[AI Tool] remove_track: kind={}, index={}, delete_clips={}", dbg(params.kind), params.index,
                     params.delete_clips));
  return p.run(std::move(params));
}
END_ROW, ROW("rename_track") {
  const auto kind = track_kind_of(p.a, {"kind"});
  const auto index = count_arg(p.a, {"index"}).value_or(0);
  auto track_name = text_arg(p.a, {"name"});
  // The name is the one required argument; kind and index fall back to video track 0. An empty
  // name is present and so passes.
  if (!track_name) return p.missing("[AI Tool] rename_track: missing name parameter");
  p.info(fmt::format("[AI Tool] rename_track: kind={}, index={}, name='{}'", dbg(kind), index, *track_name));
  return p.run(tools::RenameTrackParams{kind, index, *track_name});
}
END_ROW, ROW("reorder_tracks") {
  tools::ReorderTracksParams params{track_kind_of(p.a, {"kind"}), count_arg(p.a, {"from_index"}).value_or(0),
                                    count_arg(p.a, {"to_index"}).value_or(0)};
  p.info(fmt::format("[AI Tool] reorder_tracks: kind={}, from={}, to={}", dbg(params.kind), params.from_index,
                     params.to_index));
  return p.run(std::move(params));
}
END_ROW, ROW("set_track_state") {
  // muted and locked stay optional, so a call that gives one of them leaves the other unset
  // instead of sending false.
  tools::SetTrackStateParams params{track_kind_of(p.a, {"kind"}), count_arg(p.a, {"index"}).value_or(0),
                                    flag_arg(p.a, {"muted"}), flag_arg(p.a, {"locked"})};
  p.info(fmt::format("[AI Tool] set_track_state: kind={}, index={}, muted={}, locked={}", dbg(params.kind),
                     params.index, dbg(params.muted), dbg(params.locked)));
  return p.run(std::move(params));
}
END_ROW,
    // ---- transform
    ROW("set_scale") {
  // The last two fields of the parameters are optional and this row leaves them unset; the one
  // number fills the field before them.
  return id_and_number(p, {"scale"}, [](core::Id id, double v) -> tools::Tool {
    return tools::SetScaleParams{std::move(id), v, std::nullopt, std::nullopt};
  });
}
END_ROW, ROW("set_position") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.silent();
  // A missing axis is sent as 0.0 and not as the clip's present position: {"clip_id": "c", "x": 5}
  // plans the point 5, 0.
  return p.run(tools::SetPositionParams{core::Id(*id), number_arg(p.a, {"x"}).value_or(0.0),
                                        number_arg(p.a, {"y"}).value_or(0.0)});
}
END_ROW, ROW("set_rotation") {
  return id_and_number(p, {"rotation", "angle"}, [](core::Id id, double v) -> tools::Tool {
    return tools::SetRotationParams{std::move(id), v};
  });
}
END_ROW, ROW("set_opacity") {
  return id_and_number(p, {"opacity"}, [](core::Id id, double v) -> tools::Tool {
    return tools::SetOpacityParams{std::move(id), v};
  });
}
END_ROW, ROW("crop_clip") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.silent();
  // The four sides are sent together, a missing one as 0.0, so each call states the full crop and
  // not a change to one side.
  return p.run(tools::CropClipParams{core::Id(*id), number_arg(p.a, {"left"}).value_or(0.0),
                                     number_arg(p.a, {"right"}).value_or(0.0), number_arg(p.a, {"top"}).value_or(0.0),
                                     number_arg(p.a, {"bottom"}).value_or(0.0)});
}
END_ROW,
    // ---- audio and speed
    ROW("set_volume") {
  return id_and_number(p, {"volume"}, [](core::Id id, double v) -> tools::Tool {
    // The number is read as a double and narrowed to the float the parameters take; set_pan does
    // the same. No range is applied here.
    return tools::SetVolumeParams{std::move(id), static_cast<float>(v)};
  });
}
END_ROW, ROW("set_pan") {
  return id_and_number(p, {"pan"}, [](core::Id id, double v) -> tools::Tool {
    return tools::SetPanParams{std::move(id), static_cast<float>(v)};
  });
}
END_ROW, ROW("set_clip_mute") {
  auto id = text_arg(p.a, {"clip_id"});
  auto muted = flag_arg(p.a, {"muted"});
  // The flag is required, as this action sets a state and does not toggle one.
  if (!id || !muted) return p.silent();
  return p.run(tools::SetClipMuteParams{core::Id(*id), *muted});
}
END_ROW, ROW("audio_fade_in") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] audio_fade_in: missing clip_id parameter");
  // Both fades and the crossfade last 1.0 when no duration is given. The curve of a fade is passed
  // on as text, unchecked, or left unset.
  const double duration = number_arg(p.a, {"duration"}).value_or(1.0);
  p.info(fmt::format("[AI Tool] audio_fade_in: clip_id={}, duration={}", *id, duration));
  return p.run(tools::AudioFadeInParams{core::Id(*id), duration, text_arg(p.a, {"curve"})});
}
END_ROW, ROW("audio_fade_out") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] audio_fade_out: missing clip_id parameter");
  const double duration = number_arg(p.a, {"duration"}).value_or(1.0);
  p.info(fmt::format("[AI Tool] audio_fade_out: clip_id={}, duration={}", *id, duration));
  return p.run(tools::AudioFadeOutParams{core::Id(*id), duration, text_arg(p.a, {"curve"})});
}
END_ROW, ROW("audio_crossfade") {
  auto first = text_arg(p.a, {"clip_id_1"});
  auto second = text_arg(p.a, {"clip_id_2"});
  if (!first || !second) return p.missing("[AI Tool] audio_crossfade: missing clip_id parameters");
  const double duration = number_arg(p.a, {"duration"}).value_or(1.0);
  p.info(fmt::format("[AI Tool] audio_crossfade: clip1={}, clip2={}, duration={}", *first, *second, duration));
  return p.run(tools::AudioCrossfadeParams{core::Id(*first), core::Id(*second), duration});
}
END_ROW, ROW("normalize_audio") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] normalize_audio: missing clip_id parameter");
  // Without target_db the level is left for the tool to choose, and the log shows None.
  auto target = number_arg(p.a, {"target_db"});
  p.info(fmt::format("[AI Tool] normalize_audio: clip_id={}, target_db={}", *id, dbg(target)));
  return p.run(tools::NormalizeAudioParams{core::Id(*id), target});
}
END_ROW, ROW("set_speed") {
  auto id = text_arg(p.a, {"clip_id"});
  auto speed = number_arg(p.a, {"speed"});
  // A speed must be given, since no value would be neutral to assume. ripple is off unless asked
  // for.
  if (!id || !speed) return p.missing("[AI Tool] set_speed: missing clip_id or speed parameter");
  const bool ripple = flag_arg(p.a, {"ripple"}).value_or(false);
  p.info(fmt::format("[AI Tool] set_speed: clip_id={}, speed={}, ripple={}", *id, *speed, ripple));
  return p.run(tools::SetSpeedParams{core::Id(*id), *speed, ripple});
}
END_ROW, ROW("reverse_clip", .bare_warning = "[AI Tool] reverse_clip: missing clip_id parameter", ) {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] reverse_clip: missing clip_id parameter");
  p.info(fmt::format("[AI Tool] reverse_clip: clip_id={}", *id));
  return p.run(tools::ReverseClipParams{core::Id(*id)});
}
END_ROW,
    // ---- transitions
    ROW("add_transition", .serves = Serves::OwnAnswers, ) {
  if (p.answered && p.a == nullptr) return p.refuse("Missing arguments");
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) {
    if (p.answered) return p.refuse("Missing clip_id");
    return p.missing("[AI Tool] add_transition: missing clip_id parameter");
  }
  // The answered route has always defaulted to a one-second transition.
  tools::AddTransitionParams params{
      core::Id(*id), clip_type_of(p.a, {"clip_type"}), start_edge_of(p.a),
      named(p.a, {"transition_type"}, &transition_type_from_name).value_or(tools::ToolTransitionType::CrossDissolve),
      number_arg(p.a, {"duration"}).value_or(p.answered ? 1.0 : 0.5)};
  // Logged on both routes, unlike insert_clip and create_gap, which return on the answered route
  // before their log line.
  p.info(fmt::format("[AI Tool] add_transition: clip_id={}, edge={}, type={}, duration={}", *id, dbg(params.edge),
                     dbg(params.transition_type), params.duration));
  return p.run(std::move(params));
}
END_ROW, ROW("remove_transition") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] remove_transition: missing clip_id parameter");
  // Reads the edge with the same reader as add_transition, so the same arguments point at the same
  // transition in both rows.
  tools::RemoveTransitionParams params{core::Id(*id), clip_type_of(p.a, {"clip_type"}), start_edge_of(p.a)};
  p.info(fmt::format("[AI Tool] remove_transition: clip_id={}, edge={}", *id, dbg(params.edge)));
  return p.run(std::move(params));
}
END_ROW, ROW("set_transition_duration") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] set_transition_duration: missing clip_id parameter");
  // The default of 0.5 holds for both routes here: the row is served through the direct plan even
  // when the chat asks.
  tools::SetTransitionDurationParams params{core::Id(*id), clip_type_of(p.a, {"clip_type"}), start_edge_of(p.a),
                                            number_arg(p.a, {"duration"}).value_or(0.5)};
  p.info(fmt::format("[AI Tool] set_transition_duration: clip_id={}, edge={}, duration={}", *id, dbg(params.edge),
                     params.duration));
  return p.run(std::move(params));
}
END_ROW,
    // ---- text
    ROW("add_text") {
  tools::AddTextParams params;
  // Nothing is required. An empty object plans the word "Text" on track 0 from 0.0 for 5.0, and
  // the styling and position fields are passed on unset.
  params.track_index = count_arg(p.a, {"track_index", "track"}).value_or(0);
  params.timeline_start = number_arg(p.a, {"timeline_start", "start", "time"}).value_or(0.0);
  params.duration = number_arg(p.a, {"duration"}).value_or(5.0);
  params.text = text_arg(p.a, {"text"}).value_or("Text");
  params.font = text_arg(p.a, {"font"});
  params.font_size = number_arg(p.a, {"font_size"});
  params.color = text_arg(p.a, {"color"});
  params.background_color = text_arg(p.a, {"background_color"});
  params.position_x = number_arg(p.a, {"x", "position_x"});
  params.position_y = number_arg(p.a, {"y", "position_y"});
  params.align = text_arg(p.a, {"align"});
  params.vertical_align = text_arg(p.a, {"vertical_align"});
  params.bold = flag_arg(p.a, {"bold"});
  p.info(fmt::format("[AI Tool] add_text: track={}, start={}, duration={}, text='{}'", params.track_index,
                     params.timeline_start, params.duration, params.text));
  return p.run(std::move(params));
}
END_ROW, ROW("edit_text") {
  auto id = text_arg(p.a, {"clip_id"});
  auto text = text_arg(p.a, {"text"});
  // Tests presence, not content: an empty text is accepted and planned as the new text.
  if (!id || !text) return p.missing("[AI Tool] edit_text: missing clip_id or text parameter");
  p.info(fmt::format("[AI Tool] edit_text: clip_id={}, text='{}'", *id, *text));
  return p.run(tools::EditTextParams{core::Id(*id), *text});
}
END_ROW, ROW("delete_text", .bare_warning = "[AI Tool] delete_text: missing clip_id parameter", ) {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] delete_text: missing clip_id parameter");
  p.info(fmt::format("[AI Tool] delete_text: clip_id={}", *id));
  return p.run(tools::DeleteTextParams{core::Id(*id)});
}
END_ROW, ROW("style_text") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] style_text: missing clip_id parameter");
  tools::StyleTextParams params;
  params.clip_id = core::Id(*id);
  // From here on each property is optional and unset when absent, so a call that names the color
  // alone does not send values for the rest.
  params.font = text_arg(p.a, {"font"});
  params.font_size = number_arg(p.a, {"font_size"});
  params.color = text_arg(p.a, {"color"});
  params.background_color = text_arg(p.a, {"background_color"});
  params.bold = flag_arg(p.a, {"bold"});
  params.italic = flag_arg(p.a, {"italic"});
  params.alignment = text_arg(p.a, {"alignment"});
  params.stroke_color = text_arg(p.a, {"stroke_color"});
  params.stroke_width = number_arg(p.a, {"stroke_width"});
  params.shadow = flag_arg(p.a, {"shadow"});
  params.opacity = number_arg(p.a, {"opacity"});
  p.info(fmt::format("[AI Tool] style_text: clip_id={}", *id));
  return p.run(std::move(params));
}
END_ROW,
    // ---- markers
    ROW("add_marker") {
  tools::AddMarkerParams params;
  params.time = number_arg(p.a, {"time"}).value_or(0.0);
  params.name = text_arg(p.a, {"name"}).value_or("Marker");
  // No color leaves the field unset, while an unknown color name becomes Blue through the reader.
  params.color = named(p.a, {"color"}, &marker_color_from_name);
  params.comment = text_arg(p.a, {"comment"});
  p.info(
      fmt::format("[AI Tool] add_marker: time={}, name='{}', color={}", params.time, params.name, dbg(params.color)));
  return p.run(std::move(params));
}
END_ROW, ROW("delete_marker", .bare_warning = "[AI Tool] delete_marker: missing marker_id parameter", ) {
  auto id = text_arg(p.a, {"marker_id"});
  if (!id) return p.missing("[AI Tool] delete_marker: missing marker_id parameter");
  p.info(fmt::format("[AI Tool] delete_marker: marker_id={}", *id));
  return p.run(tools::DeleteMarkerParams{core::Id(*id)});
}
END_ROW, ROW("go_to_marker", .bare_warning = "[AI Tool] go_to_marker: missing marker_id parameter", ) {
  auto id = text_arg(p.a, {"marker_id"});
  if (!id) return p.missing("[AI Tool] go_to_marker: missing marker_id parameter");
  p.info(fmt::format("[AI Tool] go_to_marker: marker_id={}", *id));
  return p.run(tools::GoToMarkerParams{core::Id(*id)});
}
END_ROW, ROW("list_markers", .runs_bare = true, ) {
  p.info("[AI Tool] list_markers");
  return p.run(tools::unit::ListMarkers{});
}
END_ROW, ROW("rename_marker") {
  auto id = text_arg(p.a, {"marker_id"});
  auto marker_name = text_arg(p.a, {"name"});
  // Both are required, but the warning does not say which one was absent.
  if (!id || !marker_name) return p.missing("[AI Tool] rename_marker: missing marker_id or name parameter");
  p.info(fmt::format("[AI Tool] rename_marker: marker_id={}, name='{}'", *id, *marker_name));
  return p.run(tools::RenameMarkerParams{core::Id(*id), *marker_name});
}
END_ROW,
    // ---- keyframes
    ROW("add_keyframe") {
  // Shares keyframe_row with set_keyframe_value; p.name is what makes the log lines differ, and
  // the template argument what makes the tools differ.
  return keyframe_row<tools::AddKeyframeParams>(p);
}
END_ROW, ROW("set_keyframe_value") { return keyframe_row<tools::SetKeyframeValueParams>(p); }
END_ROW, ROW("delete_keyframe") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] delete_keyframe: missing clip_id parameter");
  // Property and time fall back to Opacity and 0.0, the same defaults as in keyframe_row, so add
  // and delete with just a clip_id refer to the same keyframe.
  tools::DeleteKeyframeParams params{
      core::Id(*id), clip_type_of(p.a, {"clip_type"}),
      named(p.a, {"property"}, &keyframe_property_from_name).value_or(tools::ToolKeyframeProperty::Opacity),
      number_arg(p.a, {"time"}).value_or(0.0)};
  p.info(fmt::format("[AI Tool] delete_keyframe: clip_id={}, property={}, time={}", *id, dbg(params.property),
                     params.time));
  return p.run(std::move(params));
}
END_ROW, ROW("list_keyframes") {
  auto id = text_arg(p.a, {"clip_id"});
  if (!id) return p.missing("[AI Tool] list_keyframes: missing clip_id parameter");
  // The property stays optional here, whereas delete_keyframe turns a missing one into Opacity. An
  // unknown property name still becomes Opacity in both.
  tools::ListKeyframesParams params{core::Id(*id), clip_type_of(p.a, {"clip_type"}),
                                    named(p.a, {"property"}, &keyframe_property_from_name)};
  p.info(fmt::format("[AI Tool] list_keyframes: clip_id={}, property={}", *id, dbg(params.property)));
  return p.run(std::move(params));
}
END_ROW,
    // ---- effects
    ROW("add_effect") {
  auto id = text_arg(p.a, {"clip_id"});
  auto effect = text_arg(p.a, {"effect_name", "effect"});
  if (!id || !effect) return p.missing("[AI Tool] add_effect: missing clip_id or effect_name parameter");
  p.info(fmt::format("[AI Tool] add_effect: clip_id={}, effect_name={}", *id, *effect));
  // params is copied as it stands, whatever its JSON type, and is unset when absent. The effect
  // name is not checked against a list here.
  return p.run(
      tools::AddEffectParams{core::Id(*id), clip_type_of(p.a, {"clip_type"}), *effect, json_arg(p.a, {"params"})});
}
END_ROW, ROW("remove_effect") {
  auto id = text_arg(p.a, {"clip_id"});
  auto effect = text_arg(p.a, {"effect_name", "effect"});
  if (!id || !effect) return p.missing("[AI Tool] remove_effect: missing clip_id or effect_name parameter");
  p.info(fmt::format("[AI Tool] remove_effect: clip_id={}, effect_name={}", *id, *effect));
  return p.run(tools::RemoveEffectParams{core::Id(*id), clip_type_of(p.a, {"clip_type"}), *effect});
}
END_ROW, ROW("set_effect_param") {
  auto id = text_arg(p.a, {"clip_id"});
  auto effect = text_arg(p.a, {"effect_name", "effect"});
  auto param = text_arg(p.a, {"param_name", "param"});
  // The value may be of whatever JSON type; just its presence is tested. The test must come before
  // the value is moved out of the optional below.
  auto value = json_arg(p.a, {"value"});
  if (!id || !effect || !param || !value) return p.missing("[AI Tool] set_effect_param: missing required parameters");
  p.info(fmt::format("[AI Tool] set_effect_param: clip_id={}, effect={}, param={}", *id, *effect, *param));
  return p.run(
      tools::SetEffectParamParams{core::Id(*id), clip_type_of(p.a, {"clip_type"}), *effect, *param, std::move(*value)});
}
END_ROW, ROW("list_effects", .runs_bare = true, ) {
  p.info("[AI Tool] list_effects");
  return p.run(tools::unit::ListEffects{});
}
END_ROW,
    // ---- masks and subtitles
    // The mask handlers below are never reached from the chat, which
    // refuses them (their provider is not routed through the proxy yet);
    // only the direct entry runs them. "clear_text_mask" is not refused.
    ROW("mask_object", .serves = Serves::ProxyRefused, .saves = false, ) {
  // This row has saves set to false, which makes saves_after_success answer false for it.
  return p.tool(mask_object_args(p.a));
}
END_ROW, ROW("set_text_mask", .serves = Serves::ProxyRefused, .runs_bare = true, ) {
  // Runs even with no arguments value; the builder then sets bare, so the handler learns of it.
  return p.tool(set_text_mask_args(p.a));
}
END_ROW, ROW("clear_text_mask", .runs_bare = true, ) { return p.tool(ha::ClearTextMask{text_arg(p.a, {"clip_id"})}); }
END_ROW, ROW("add_text_behind_object", .serves = Serves::ProxyRefused, .runs_bare = true, ) {
  return p.tool(text_behind_args(p.a));
}
END_ROW, ROW("apply_masks_to_all_text_clips", .serves = Serves::ProxyRefused, .runs_bare = true, ) {
  return p.tool(all_masks_args(p.a));
}
END_ROW,
    // Directly: Deepgram's utterances; from the chat: the cached transcripts.
    ROW("generate_subtitles", .serves = Serves::OwnAnswers, .runs_bare = true, ) {
  // Both routes give the editor the same tool name, and the type of the arguments tells its
  // handlers apart. The chat's version also turns the preview rebuild off.
  if (p.answered) return p.tool(captions_args(p.a), false);
  return p.tool(subtitles_args(p.a));
}
END_ROW,
    // ---- the chat's own: refused before anything is read, transcript
    // answers, the clean-up request and the media actions
    REFUSED("analyze_clip_shots"), REFUSED("analyze_clip_objects"), REFUSED("add_markers_from_shots"),
    REFUSED("add_markers_from_objects"), REFUSED("split_at_shots"), REFUSED("generate_image"),
    {"generate_video", Row{.serves = Serves::ProxyRefused, .starts_video_job = true}}, REFUSED("generate_music"),
    ROW("clean_up", .serves = Serves::AnsweredOnly, ) {
  return p.tool(ha::CleanUp{}, false);
}
END_ROW, ROW("analyze_media", .serves = Serves::AnsweredOnly, ) {
  // The four names from here to search_video_moments build the same argument, an optional clip_id.
  // The action name stored in the step by tool() is what still distinguishes them.
  return p.tool(ha::TranscriptAnswer{text_arg(p.a, {"clip_id"})}, false);
}
END_ROW, ROW("detect_scenes", .serves = Serves::AnsweredOnly, ) {
  return p.tool(ha::TranscriptAnswer{text_arg(p.a, {"clip_id"})}, false);
}
END_ROW, ROW("understand_video", .serves = Serves::AnsweredOnly, ) {
  return p.tool(ha::TranscriptAnswer{text_arg(p.a, {"clip_id"})}, false);
}
END_ROW, ROW("search_video_moments", .serves = Serves::AnsweredOnly, ) {
  return p.tool(ha::TranscriptAnswer{text_arg(p.a, {"clip_id"})}, false);
}
END_ROW, ROW("import_generated_media", .serves = Serves::AnsweredOnly, ) { return p.tool(import_media_args(p.a)); }
END_ROW, ROW("replace_clip_with_media", .serves = Serves::AnsweredOnly, ) { return p.tool(replace_media_args(p.a)); }
END_ROW, ROW("extract_clip_frame", .serves = Serves::AnsweredOnly, ) {
  // The first field is the bare flag, set when no arguments value came, followed by the optional
  // clip and time. get_clip_video_base64 follows the same pattern.
  return p.tool(ha::ExtractClipFrame{p.a == nullptr, text_arg(p.a, {"clip_id"}), number_arg(p.a, {"time"})});
}
END_ROW, ROW("get_clip_video_base64", .serves = Serves::AnsweredOnly, ) {
  return p.tool(ha::ClipVideoBase64{p.a == nullptr, text_arg(p.a, {"clip_id"})});
}
END_ROW, ROW("outpaint_clip", .serves = Serves::AnsweredOnly, ) { return p.tool(outpaint_args(p.a)); }
END_ROW,
    // ---- export
    ROW("export_video") {
  auto path = text_arg(p.a, {"output_path", "path"});
  if (!path) return p.missing("[AI Tool] export_video: missing output_path parameter");
  tools::ExportVideoParams params;
  params.output_path = *path;
  // An absent codec stays unset, but an unknown codec name becomes H264, or Aac for the audio
  // codec, without a warning.
  params.codec = named(p.a, {"codec"}, &video_codec_from_name);
  // Sizes and bitrates go through count32_arg, so a negative, fractional or too large number is
  // dropped and the field stays unset instead of failing the export plan.
  params.width = count32_arg(p.a, {"width"});
  params.height = count32_arg(p.a, {"height"});
  params.frame_rate = number_arg(p.a, {"frame_rate"});
  params.video_bitrate = count32_arg(p.a, {"video_bitrate", "bitrate"});
  params.audio_codec = named(p.a, {"audio_codec"}, &audio_codec_from_name);
  params.audio_bitrate = count32_arg(p.a, {"audio_bitrate"});
  p.info(fmt::format("[AI Tool] export_video: output_path={}", *path));
  return p.run(std::move(params));
}
END_ROW, ROW("export_audio") {
  auto path = text_arg(p.a, {"output_path", "path"});
  if (!path) return p.missing("[AI Tool] export_audio: missing output_path parameter");
  tools::ExportAudioParams params;
  params.output_path = *path;
  params.codec = named(p.a, {"codec"}, &audio_codec_from_name);
  // Here "bitrate" means the audio bitrate, while export_video reads that key as another name for
  // video_bitrate.
  params.bitrate = count32_arg(p.a, {"bitrate"});
  params.sample_rate = count32_arg(p.a, {"sample_rate"});
  p.info(fmt::format("[AI Tool] export_audio: output_path={}", *path));
  return p.run(std::move(params));
}
END_ROW, ROW("export_frame") {
  auto path = text_arg(p.a, {"output_path", "path"});
  if (!path) return p.missing("[AI Tool] export_frame: missing output_path parameter");
  tools::ExportFrameParams params;
  params.output_path = *path;
  // Without a time, the frame at 0.0 is exported. Format and size stay unset when absent.
  params.time = number_arg(p.a, {"time"}).value_or(0.0);
  params.format = named(p.a, {"format"}, &image_format_from_name);
  params.width = count32_arg(p.a, {"width"});
  params.height = count32_arg(p.a, {"height"});
  p.info(fmt::format("[AI Tool] export_frame: output_path={}, time={}", *path, params.time));
  return p.run(std::move(params));
}
END_ROW,
};  // namespace
return rows;
}  // namespace ve::assistant::editor

#undef ROW
#undef END_ROW
#undef REFUSED

}  // namespace

// Tells whether the answered route refuses the name. Unknown names give false, and so does a row
// the direct entry alone could run, unless it is marked ProxyRefused.
bool is_proxy_only_action(std::string_view name) noexcept {
  const auto& rows = table();
  const auto row = rows.find(name);
  return row != rows.end() && row->second.serves == Serves::ProxyRefused;
}

std::string proxy_only_refusal_text(std::string_view name) {
  return fmt::format(
      "The '{}' feature isn't available in this build — it still calls its AI provider directly and hasn't been "
      "routed through the Quillaro proxy, so it cannot run. Tell the user this feature is temporarily unavailable. Do "
      "NOT claim it succeeded or that anything was added to the timeline.",
      name);
}

namespace {

// The answered route's rows that answer it themselves; none for the others.
std::optional<ActionPlan> answered_plan(Planner& p, const Row& row) {
  // Returning nothing hands the action over to direct_plan. ProxyRefused ends here with a warning
  // line and a text for the chat, without the handler being called, even when the row has one.
  switch (row.serves) {
    case Serves::ProxyRefused:
      p.warn(
          fmt::format("[guard] '{}' unavailable in proxy-only mode (direct provider credential not yet routed "
                      "through the proxy)",
                      p.name));
      // Must be set before done() moves the plan out. A refusal changes no clip, so there is
      // nothing to redraw.
      p.plan.rebuilds_preview = false;
      return p.done(Skip{proxy_only_refusal_text(p.name)});
    case Serves::OwnAnswers:
    case Serves::AnsweredOnly: return row.run(p);
    case Serves::Both: break;
  }
  return std::nullopt;
}

// The direct entry, which the answered route also takes for every row it does
// not answer itself. `args` as they came (the entry line shows them).
ActionPlan direct_plan(Planner& p, const Row* row, const json::Value* args) {
  // Rows served to both entries must act as if called directly, so the flag is cleared before the
  // handler can see it. Rows with their own answers do not get here on the answered route.
  p.answered = false;
  // Logged before the checks, so unknown names and missing arguments leave a trace as well. It
  // shows the arguments as given, with the wrapper that plan_action opens still around them.
  p.info(fmt::format("Brain action: {} with args: {}", p.name,
                     args == nullptr ? std::string("None") : fmt::format("Some({})", dbg(*args))));
  // Three cases share this answer: no such row, a name kept for the answered route, and a row
  // without a handler, such as generate_image. The last part also protects the call through
  // row->run below.
  if (row == nullptr || row->serves == Serves::AnsweredOnly || row->run == nullptr) {
    std::string w = fmt::format("Unknown brain action: {}", p.name);
    p.warn(w);
    return p.done(Skip{std::move(w)});
  }
  // Tests for no value at all. An empty object goes on to the handler, which applies its own
  // defaults or warnings.
  if (args == nullptr && !row->runs_bare) return p.missing(row->bare_warning);
  return row->run(p);
}

// The pointer refers to the static table and stays valid for the life of the program; null means
// the name is unknown.
const Row* find_row(std::string_view name) {
  const auto& rows = table();
  const auto row = rows.find(name);
  return row == rows.end() ? nullptr : &row->second;
}

}  // namespace

ActionPlan plan_unwrapped_action(std::string_view name, const json::Value* args, const core::Project& project,
                                 Route route) {
  // For arguments that have already been taken out of their wrapper: an "arguments" key is not
  // opened here. The pool listings are switched on, whereas plan_action lets its caller decide.
  Planner p{name, args, project, true, route == Route::Answered, {}};
  const Row* row = find_row(name);
  // An unknown name skips the answered step and goes to direct_plan, which reports it as unknown,
  // so both routes end in a plan.
  if (route == Route::Answered && row != nullptr)
    if (auto answered = answered_plan(p, *row)) return std::move(*answered);
  return direct_plan(p, row, args);
}

ActionPlan plan_action(std::string_view name, const json::Value* args, const core::Project& project, bool info_lists,
                       Route route) {
  // The planner gets the unwrapped arguments, while direct_plan below gets the original pointer
  // for its log line. Unwrapping does not turn a value into null, so the test for missing
  // arguments there agrees with what the handlers see.
  Planner p{name, unwrap_arguments(args), project, info_lists, route == Route::Answered, {}};
  const Row* row = find_row(name);
  if (route == Route::Answered && row != nullptr)
    if (auto answered = answered_plan(p, *row)) return std::move(*answered);
  return direct_plan(p, row, args);
}

bool starts_video_job(std::string_view name) noexcept {
  const Row* row = find_row(name);
  return row != nullptr && row->starts_video_job;
}

bool saves_after_success(std::string_view name) noexcept {
  const Row* row = find_row(name);
  // Unknown names count as saving, as do the rows that do not say otherwise; a row has to opt out.
  return row == nullptr || row->saves;
}

std::int32_t requested_duration_seconds(const json::Value* value) {
  constexpr std::int64_t top = std::numeric_limits<std::int32_t>::max();
  if (!value) return 5;
  // Limits the value before narrowing it, so 9000000000 becomes 2147483647 and does not wrap. The
  // unsigned test comes first, which leaves mainly negative numbers for the next line, where -3
  // becomes 0. Fractions and texts, such as 2.5 or "8", fall through to 5, the same as a missing
  // value.
  if (value->is_u64()) return static_cast<std::int32_t>(std::min<std::uint64_t>(value->as_u64(), top));
  if (value->is_i64()) return static_cast<std::int32_t>(std::clamp<std::int64_t>(value->as_i64(), 0, top));
  return 5;
}

// Reads the arguments of a video job; starts_video_job names the actions it belongs to. The
// duration is a number in each case because the helper supplies one, and add_to_timeline keeps the
// struct's default when absent. The prompt may be unset and is not checked here. An "arguments"
// wrapper is not opened, so the keys must be at the top level.
VideoJobArgs video_job_args(const json::Value& args) {
  VideoJobArgs r;
  r.prompt = text_arg(&args, {"prompt"});
  r.name = text_arg(&args, {"name"});
  r.duration_seconds = requested_duration_seconds(first_present(&args, {"duration_seconds"}));
  take(r.add_to_timeline, flag_arg(&args, {"add_to_timeline"}));
  r.aspect_ratio = text_arg(&args, {"aspect_ratio"});
  return r;
}

}  // namespace ve::assistant::editor
