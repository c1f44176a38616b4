// The assistant's pending actions with the answer the model sees. Names are
// answered in two stages: some on the name alone (nothing on the timeline
// moves, so the preview is left as it is), the rest after the arguments are
// unwrapped, each followed by one preview rebuild.
#include "editor_actions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ai_actions.hpp"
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

namespace {

// These names are turned away before any handler sees them, so one listed here stays unreachable
// even if a handler for it exists further on. Keep the size equal to the number of names: spare
// entries would be empty views, and is_proxy_only_action would then match an empty name.
constexpr std::array<std::string_view, 12> kProxyOnly = {
    "mask_object",          "set_text_mask",      "add_text_behind_object",  "apply_masks_to_all_text_clips",
    "analyze_clip_shots",   "analyze_clip_objects", "add_markers_from_shots", "add_markers_from_objects",
    "split_at_shots",       "generate_image",     "generate_video",          "generate_music"};

tools::ToolResponse success_with(tools::ToolResult result) {
  tools::ToolResponse r;
  r.success = true;
  r.result = std::move(result);
  return r;
}

// "audio" selects audio clips; any other value, or none, video clips.
tools::ClipType clip_type_arg(const json::Value* args) {
  // The comparison is exact, so "Audio" or "AUDIO" also selects video clips.
  const auto t = editor::text_arg(args, {"clip_type"});
  return t && *t == "audio" ? tools::ClipType::Audio : tools::ClipType::Video;
}

// The start is inside and the end is outside. A clip at 2.0 lasting 3.0 covers 2.0 and 4.9 but not
// 5.0, so at a cut between two adjoining clips the later one is found.
bool covers(const auto& clip, double t) {
  return clip.timeline_start <= t && t < clip.timeline_start + clip.timeline_duration;
}

// The media item "add_clip" names: an id under one of its three keys, else a
// "file_path" that is a pool key, a file name or a part of an item's path.
std::optional<std::string> media_reference(const core::Project& project, const json::Value* args) {
  // An id given here is returned without a look at the pool; the caller must check that it exists.
  // A value that is not a string is passed over, and "file_path" gets its turn.
  if (const json::Value* v = editor::first_present(args, {"media_id", "id", "mediaId"}); v && v->is_string())
    return v->as_string();
  const auto file = editor::text_arg(args, {"file_path"});
  // An empty text is in every path: it names nothing.
  if (!file || file->empty()) return std::nullopt;
  // The exact key is tried before the scan, so it wins over another item whose path happens to
  // contain the same text.
  if (project.media_pool.contains(*file)) return *file;
  // Both tests run on one item before the next is looked at, so the first item in pool order that
  // passes either of them is the answer.
  for (const auto& [key, item] : project.media_pool) {
    const std::string name = item.path.filename().native();
    // A file name that is not valid UTF-8 cannot match by name, but its path is still searched in
    // the lossy form below.
    if (base::utf8::is_valid(name) && name == *file) return key;
    if (base::utf8::from_lossy(item.path.native()).find(*file) != std::string::npos) return key;
  }
  return std::nullopt;
}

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

// Builds the list that "list_media" prints and counts, one object per pool entry in pool order.
// JSON has no infinity or NaN, so a duration that is not finite is written as null, as is an
// absent description. Paths need not be valid UTF-8 and are converted lossily for the same reason.
json::Value collect_media_pool_json(const core::Project& project) {
  using json::Value;
  Value::Array items;
  items.reserve(project.media_pool.size());
  for (const auto& [key, item] : project.media_pool) {
    // "media_id" is the item's own id, while "add_clip" looks media up by pool key: a listed id
    // can be handed back only as long as the two are equal.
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

// Searches the video clips from the back, so among several matches the one latest in the list
// wins. The start is compared for exact equality, so the caller must pass the very value the
// placement stored, not a rounded one. Without an active sequence or a matching video clip the
// result is an empty string.
std::string new_clip_id_for_media(const core::Project& project, std::string_view media_id, double start) {
  const core::Sequence* seq = tools::active_sequence(project);
  if (seq == nullptr) return {};
  for (auto it = seq->video_clips.rbegin(); it != seq->video_clips.rend(); ++it)
    if (it->media_id.value == media_id && it->timeline_start == start) return it->id.value;
  return {};
}

// A stored sign-in with an empty access token counts as signed out.
bool App::signed_in() const { return settings.auth && !settings.auth->access_token.empty(); }

// The sign-in test comes first, so no job is started without a token. What start_cleanup_job
// returns only picks the text: a job that did start is answered through action_failed too.
tools::ToolResponse App::cleanup_request() {
  if (!signed_in()) return action_failed(std::string(kCleanupSignedOut));
  return action_failed(std::string(start_cleanup_job(true) ? kCleanupStarted : kCleanupNotStarted));
}

tools::ToolResponse App::run_editor_tool(tools::Tool tool) {
  // The tool works on this copy of the playhead and playing flag, not on the preview itself.
  tools::PlaybackState playback{preview.playhead, preview.is_playing};
  tools::ToolContext ctx{project, playback, tool_state};
  tools::ToolResponse response = tools::executor::execute_tool(ctx, tools::ToolCall{"", std::move(tool)});
  // Copying back is what makes a seek take effect in the preview. It is done whether or not the
  // tool succeeded.
  preview.playhead = playback.current_time;
  preview.is_playing = playback.is_playing;
  return response;
}

// An empty result means only that the name is not known here, and the caller then tries its next
// handler. A known name with bad arguments gets a failed response instead, which stops that
// search. args may be null, so the branches that cannot work without arguments test for it first.
std::optional<tools::ToolResponse> App::timeline_action(std::string_view name, const json::Value* args) {
  using editor::count_arg;
  using editor::flag_arg;
  using editor::number_arg;
  using editor::text_arg;
  const auto missing_arguments = [] { return action_failed("Missing arguments"); };

  if (name == "play") {
    preview.start_playback();
    return success_with(tools::results::Bool{true});
  }
  if (name == "pause") {
    preview.pause_playback();
    return success_with(tools::results::Bool{false});
  }
  if (name == "seek") {
    const auto time = number_arg(args, {"time"});
    if (!time) return action_failed("Missing time parameter");
    return run_editor_tool(tools::SeekParams{*time});
  }
  if (name == "add_clip") {
    if (args == nullptr) return missing_arguments();
    const auto media_id = media_reference(project, args);
    if (!media_id) return action_failed("Missing media_id");
    // Without a position the clip goes to 0.0. A negative start is kept as it is for the placement
    // and its duplicate test; with -2 only the id lookup at the end uses 0.
    const double start = number_arg(args, {"timeline_start", "position", "start"}).value_or(0.0);
    // media_reference does not vouch for ids. add_media_to_timeline_at also returns false for
    // unknown media, so without this test the model would be told that a clip of it already starts
    // there.
    if (!project.media_pool.contains(*media_id)) return action_failed(fmt::format("Media not found: {}", *media_id));
    // A drop refused as a duplicate placed nothing; the model must not be
    // handed the id of the clip that was already there.
    if (!add_media_to_timeline_at(*media_id, start))
      return action_failed(fmt::format("add_clip: {} was not added at {}: a clip of it already starts there", *media_id,
                                 start));
    // The placement moves a negative start to 0.
    return success_with(
        tools::results::ClipId{core::Id(new_clip_id_for_media(project, *media_id, std::max(start, 0.0)))});
  }
  if (name == "move_clip") {
    if (args == nullptr) return missing_arguments();
    const auto clip_id = text_arg(args, {"clip_id"});
    if (!clip_id) return action_failed("Missing clip_id");
    // Time and track are handed over as optionals, so a call that gives only one leaves the other
    // absent rather than zero.
    return run_editor_tool(tools::MoveClipParams{
        core::Id(*clip_id), clip_type_arg(args),
        number_arg(args, {"new_start_time", "new_timeline_start", "position"}),
        count_arg(args, {"new_track_index", "track"}), true});
  }
  if (name == "split_clip") {
    if (args == nullptr) return missing_arguments();
    auto clip_id = text_arg(args, {"clip_id"});
    const auto time = number_arg(args, {"time", "position", "split_time", "at"});
    tools::ClipType type = clip_type_arg(args);
    // Only the time is indispensable at this point; a missing clip id can still be worked out from
    // it below.
    if (!time) return action_failed("Missing clip_id or time");
    if (!clip_id) {
      if (const core::Sequence* seq = tools::active_sequence(std::as_const(project))) {
        // Video clips are searched before audio clips: if one of each covers the time, the video
        // clip is split. Where several video clips overlap there, the first in the sequence's list
        // is taken.
        const auto video = std::find_if(seq->video_clips.begin(), seq->video_clips.end(),
                                        [&](const auto& c) { return covers(c, *time); });
        if (video != seq->video_clips.end()) {
          clip_id = video->id.value;
          // The clip that was found decides the type, whatever "clip_type" said; an id paired with
          // the other type would not describe this clip.
          type = tools::ClipType::Video;
        } else {
          const auto audio = std::find_if(seq->audio_clips.begin(), seq->audio_clips.end(),
                                          [&](const auto& c) { return covers(c, *time); });
          if (audio != seq->audio_clips.end()) {
            clip_id = audio->id.value;
            type = tools::ClipType::Audio;
          }
        }
      }
      // Reached when nothing covers the time, for instance at 6.0 when the only clip runs from 0.0
      // to 4.0, or when there is no active sequence.
      if (!clip_id) return action_failed("Missing clip_id or time");
    }
    return run_editor_tool(tools::SplitClipParams{core::Id(*clip_id), type, *time});
  }
  if (name == "insert_clip") {
    if (args == nullptr) return missing_arguments();
    const auto media_id = text_arg(args, {"media_id"});
    if (!media_id) return action_failed("Missing media_id");
    // Unlike "move_clip", absent values are filled in here: track 0, time 0.0 and rippling across
    // all tracks.
    return run_editor_tool(tools::InsertClipParams{core::Id(*media_id),
                                                   count_arg(args, {"track_index", "track"}).value_or(0),
                                                   number_arg(args, {"timeline_start", "time"}).value_or(0.0),
                                                   clip_type_arg(args), std::nullopt, std::nullopt,
                                                   flag_arg(args, {"ripple_all_tracks"}).value_or(true)});
  }
  if (name == "delete_clip") {
    if (args == nullptr) return missing_arguments();
    const auto clip_id = text_arg(args, {"clip_id"});
    if (!clip_id) return action_failed("Missing clip_id");
    return run_editor_tool(tools::DeleteClipParams{core::Id(*clip_id), clip_type_arg(args), true});
  }
  if (name == "add_transition") {
    if (args == nullptr) return missing_arguments();
    const auto clip_id = text_arg(args, {"clip_id"});
    if (!clip_id) return action_failed("Missing clip_id");
    // Only the exact text "start" picks the start edge; a missing edge or any other word means the
    // end.
    const auto edge = text_arg(args, {"edge"}) == std::optional<std::string>("start") ? tools::TransitionEdge::Start
                                                                                      : tools::TransitionEdge::End;
    const auto type = editor::transition_type_from_name(text_arg(args, {"transition_type"}).value_or(""));
    const double duration = number_arg(args, {"duration"}).value_or(1.0);
    base::logger("ve_app")->info("[AI Tool] add_transition: clip_id={}, edge={}, type={}, duration={}", *clip_id,
                                 json::debug(edge), json::debug(type), duration);
    return run_editor_tool(tools::AddTransitionParams{core::Id(*clip_id), clip_type_arg(args), edge, type, duration});
  }
  if (name == "list_clips") {
    // Left empty when no type is given, so the listing is not narrowed. clip_type_arg would not do
    // here, since it turns a missing type into video.
    std::optional<tools::ClipType> filter;
    if (const auto t = text_arg(args, {"clip_type"}))
      filter = *t == "audio" ? tools::ClipType::Audio : tools::ClipType::Video;
    return run_editor_tool(tools::ListClipsParams{filter, count_arg(args, {"track_index"}), std::nullopt});
  }
  if (name == "list_media") {
    const json::Value pool = collect_media_pool_json(project);
    // The listing travels as the result's text, and the id slot carries a count such as "3 media
    // items", which is not an id to look anything up by.
    return success_with(tools::results::VideoUnderstanding{json::to_string_pretty(pool, "  ").value_or(""),
                                                           core::Id(fmt::format("{} media items", pool.as_array().size())),
                                                           std::nullopt});
  }
  if (name == "create_gap") {
    if (args == nullptr) return missing_arguments();
    return run_editor_tool(tools::CreateGapParams{number_arg(args, {"time"}).value_or(0.0),
                                                  number_arg(args, {"duration"}).value_or(1.0), std::nullopt,
                                                  std::nullopt});
  }
  if (name == "get_timeline_info") return run_editor_tool(tools::unit::GetTimelineInfo{});
  return std::nullopt;
}

// Tries the handlers in a fixed order and the first that knows the name answers. The returns of
// the first stage leave without a preview rebuild and without the closing log line, so a handler
// that changes the timeline belongs in the second stage.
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
    return action_failed(proxy_only_refusal_text(name));
  }
  // These names get the arguments as they came, still wrapped, while "generate_subtitles" below
  // gets them unwrapped.
  if (name == "analyze_media" || name == "detect_scenes" || name == "understand_video" ||
      name == "search_video_moments")
    return transcript_answer(name, args);
  if (name == "generate_subtitles") return captions_from_transcript(editor::unwrap_arguments(args ? &*args : nullptr));

  // Second stage. Names no handler here knows go to the action table with
  // the arguments as they came; its answer (the tool's own failure, an
  // unknown name) is what the model hears, never a blanket success.
  const json::Value* effective = editor::unwrap_arguments(args ? &*args : nullptr);
  std::optional<tools::ToolResponse> response = timeline_action(name, effective);
  if (!response) {
    // Asked only for names that timeline_action does not know, so a name handled in both places
    // would be answered there.
    if (auto media = media_action(name, effective)) {
      // A file that could not be written leaves nothing for the preview to show.
      if (media->skip_preview_rebuild) return std::move(media->response);
      response = std::move(media->response);
    }
  }
  if (!response) response = execute_brain_action(name, args);

  // Runs for failed responses and for names that only read, such as "list_clips", as well as for
  // edits.
  request_preview_rebuild();
  log->info("Brain action result: success={}, result={}, error={}", response->success, json::debug(response->result),
            json::debug(response->error));
  return std::move(*response);
}

}  // namespace ve::app
