// The assistant's editor actions on the open project. Planning (what the
// model's loose arguments mean) is the assistant library's; running the
// planned command against the open project, the playhead and the tool state is here.
#include <algorithm>
#include <string>
#include <vector>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "assistant/ai_actions.hpp"
#include "assistant/editor_actions.hpp"
#include "assistant/generated_media.hpp"
#include "assistant/assistant_area.hpp"
#include "preview/preview_area.hpp"
#include "ve/platform/folders.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/base/log.hpp"
#include "ve/json/debug.hpp"
#include "ve/json/json.hpp"
#include "ve/tools/executor.hpp"

namespace ve::app {

namespace editor = assistant::editor;
namespace ha = assistant::editor::handler_args;

namespace {

tools::ToolResponse success() {
  tools::ToolResponse r;
  r.success = true;
  return r;
}

// Compares whole path components, not characters: "/a/bc" is not inside "/a/b", though the text
// starts the same. A folder written with a trailing slash ends in an empty component, which is
// skipped. The test looks only at the names, so links and dots must be resolved before the call.
bool inside(const std::filesystem::path& p, const std::filesystem::path& folder) {
  auto pi = p.begin();
  for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi) {
    if (fi->empty()) continue;
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// The output path of an export command, if it is one.
std::string* export_output(tools::Tool& tool) {
  // The pointer leads into the tool itself, so the caller can replace the path in place. It is
  // valid only until the tool is moved or given another alternative.
  if (auto* v = std::get_if<tools::ExportVideoParams>(&tool)) return &v->output_path;
  if (auto* a = std::get_if<tools::ExportAudioParams>(&tool)) return &a->output_path;
  if (auto* f = std::get_if<tools::ExportFrameParams>(&tool)) return &f->output_path;
  return nullptr;
}

}  // namespace

// Turns a path named by the model into an absolute one that may be written, or into a refusal the
// model can read. The text is checked first, then the path is resolved against the folders, and
// last the target must lie in one of them and not exist yet.
std::expected<std::filesystem::path, std::string> model_export_path(
    std::string_view text, const std::optional<std::filesystem::path>& project_folder,
    const std::optional<std::filesystem::path>& export_folder) {
  namespace fs = std::filesystem;
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("Refusing to export to \"{}\": {}", text, why));
  };
  if (text.empty() || text.find('\0') != std::string_view::npos) return refuse("the path is empty or malformed");
  const fs::path given{std::string(text)};
  // Refused wherever it stands, even when the path would end up inside again, as "cuts/../a.mp4"
  // would.
  for (const auto& part : given)
    if (part == "..") return refuse("the path may not climb out of a folder with \"..\"");
  std::error_code ec;
  std::vector<fs::path> folders;
  // The project folder comes first, so it is the one relative paths are joined to. The export
  // folder takes that place only when there is no project folder.
  for (const auto& f : {project_folder, export_folder})
    if (f && !f->empty()) folders.push_back(fs::weakly_canonical(*f, ec));
  if (folders.empty()) return refuse("there is no project or export folder to write into");
  // With a project in "/p", "cuts/a.mp4" becomes "/p/cuts/a.mp4". Links in the part that exists
  // are followed, so a linked folder is judged by where it leads. The file itself need not exist
  // yet.
  const fs::path target = fs::weakly_canonical(given.is_absolute() ? given : folders.front() / given, ec);
  if (ec) return refuse("the path cannot be resolved");
  if (std::none_of(folders.begin(), folders.end(), [&](const fs::path& f) { return inside(target, f); }))
    return refuse("exports go inside the project folder or the export folder");
  // The status of the link itself is asked for, so a link whose target is gone still counts as a
  // name already taken.
  if (fs::exists(fs::symlink_status(target, ec))) return refuse("a file of that name already exists");
  return target;
}

tools::ToolResponse AssistantArea::execute_brain_action(const AssistantEditor& editor, std::string_view name,
                                                        const std::optional<json::Value>& args) {
  auto log = base::logger("ve_app");
  // Missing arguments reach the planner as a null pointer, not as an empty object. The last
  // argument tells it whether info lines would be logged at all.
  editor::ActionPlan plan = editor::plan_action(name, args ? &*args : nullptr, editor.session.project(),
                                                log->should_log(spdlog::level::info));
  // Followed by nothing but its undo entry: the callers rebuild and save.
  return run_turn_action(
             editor, plan, name,
             {.mark_dirty = false, .rebuild_preview = false, .save = ProjectSession::EditOptions::Save::None})
      .response;
}

// Runs a planned step by its kind; the action's name and arguments were read
// by the plan (the transcript answers are handed the name, which says which
// of the four questions was asked).
MediaActionOutcome AssistantArea::run_action_plan(const AssistantEditor& editor, editor::ActionPlan& plan,
                                                  std::string_view name) {
  // The plan's lines are logged before its step runs, so they appear even when the step then fails
  // or is skipped.
  auto log = base::logger("ve_app");
  for (const auto& line : plan.lines)
    log->log(line.level == editor::LogLevel::Warn ? spdlog::level::warn : spdlog::level::info, "{}", line.text);

  // The editor's own handlers, given the arguments the table read for them.
  struct Handlers {
    // One overload for each kind of arguments an editor action can carry; std::visit does not
    // compile if a kind has none. Most handlers give a plain response, which the braces wrap into
    // an outcome.
    AssistantArea& area;
    const AssistantEditor& editor;
    std::string_view name;
    MediaActionOutcome operator()(const ha::Subtitles& a) const { return {area.generate_subtitles(editor, a)}; }
    MediaActionOutcome operator()(const ha::MaskObject& a) const { return {area.mask_object(editor, a)}; }
    MediaActionOutcome operator()(const ha::SetTextMask& a) const { return {area.set_text_mask(editor, a)}; }
    MediaActionOutcome operator()(const ha::ClearTextMask& a) const { return {area.clear_text_mask(editor, a)}; }
    MediaActionOutcome operator()(const ha::AddTextBehindObject& a) const {
      return {area.add_text_behind_object(editor, a)};
    }
    MediaActionOutcome operator()(const ha::ApplyMasksToAllTextClips& a) const {
      return {area.apply_masks_to_all_text_clips(editor, a)};
    }
    MediaActionOutcome operator()(const ha::CaptionsFromTranscript& a) const {
      return {area.captions_from_transcript(editor, a)};
    }
    MediaActionOutcome operator()(const ha::CleanUp&) const { return {area.cleanup_request(editor)}; }
    MediaActionOutcome operator()(const ha::TranscriptAnswer& a) const {
      return {area.transcript_answer(editor, name, a)};
    }
    MediaActionOutcome operator()(const ha::ListMedia&) const {
      // The answer holds the pool as indented JSON, and the id field carries a short count instead
      // of a real id, such as "3 media items".
      const json::Value pool = collect_media_pool_json(editor.session.project());
      return {action_succeeded(tools::results::VideoUnderstanding{
          json::to_string_pretty(pool, "  ").value_or(""),
          core::Id(fmt::format("{} media items", pool.as_array().size())), std::nullopt})};
    }
    // This handler and the next build the whole outcome themselves, so it is passed on without
    // braces.
    MediaActionOutcome operator()(const ha::ImportGeneratedMedia& a) const {
      return area.import_generated_media(editor, a);
    }
    MediaActionOutcome operator()(const ha::ReplaceClipWithMedia& a) const {
      return area.replace_clip_with_media(editor, a);
    }
    MediaActionOutcome operator()(const ha::ExtractClipFrame& a) const { return {area.extract_clip_frame(editor, a)}; }
    MediaActionOutcome operator()(const ha::ClipVideoBase64& a) const {
      return {area.get_clip_video_base64(editor, a)};
    }
    MediaActionOutcome operator()(const ha::OutpaintClip& a) const { return {area.outpaint_clip(editor, a)}; }
  };
  struct Runner {
    // Dispatches on the kind of step. The overloads take it by non-const reference because some
    // move the tool or the error text out of it, so a plan can be run only once.
    AssistantArea& area;
    const AssistantEditor& editor;
    spdlog::logger& log;
    std::string_view name;

    MediaActionOutcome operator()(editor::RunTool& run) const {
      // The model names export files itself: they stay in the user's own
      // folders and never replace a file.
      if (std::string* out = export_output(run.tool)) {
        // A refusal returns here, before the tool has run. Otherwise the resolved path replaces
        // the model's text, so the tool writes to exactly the path that was checked.
        auto target = model_export_path(*out, editor.session.project().path, platform::videos_dir());
        if (!target) {
          log.warn("[AI Tool] {}", target.error());
          return {action_failed(std::move(target).error())};
        }
        *out = target->string();
      }
      // Only the tool is moved out; the label and the logging choice of the step are still read
      // below.
      tools::ToolResponse response = area.run_editor_tool(editor, std::move(run.tool));
      switch (run.after) {
        case editor::AfterRun::ResultLine:
          log.info("{}: success={}, error={}", run.label, response.success, json::debug(response.error));
          break;
        case editor::AfterRun::WholeResponse: log.info("{}: {}", run.label, json::debug(response)); break;
        case editor::AfterRun::Nothing: break;
      }
      return {std::move(response)};
    }
    MediaActionOutcome operator()(editor::StartPlayback& start) const {
      editor.preview.start_playback();
      // The Bool is the playing state after the step: true here, false for a pause. Steps that do
      // not ask for the state get a bare success.
      return {start.answer_state ? action_succeeded(tools::results::Bool{true}) : success()};
    }
    MediaActionOutcome operator()(editor::PausePlayback& pause) const {
      editor.preview.pause_playback();
      return {pause.answer_state ? action_succeeded(tools::results::Bool{false}) : success()};
    }
    // The clip is placed first and its id is then looked up by media and start time. A request at
    // -2.5 is therefore searched for at 0.0, where the clip really landed.
    MediaActionOutcome operator()(editor::AddMedia& add) const {
      // A refused duplicate drop has already said so; claiming success here
      // would tell the model a clip exists that was never placed.
      if (!editor.add_media_to_timeline_at(add.media_id, add.position))
        return {action_failed(fmt::format("add_clip: {} was not added at {}: a clip of it already starts there",
                                          add.media_id, add.position))};
      // The placement moves a negative start to 0.
      if (add.answer_clip_id)
        return {action_succeeded(tools::results::ClipId{
            core::Id(new_clip_id_for_media(editor.session.project(), add.media_id, std::max(add.position, 0.0)))})};
      // Reached only when no clip id was asked for. The position logged is the one requested, so
      // it can be negative although the clip starts at 0.
      log.info("add_clip: successfully added {} to timeline at {}", add.media_id, add.position);
      return {success()};
    }
    // Nothing is run: the planner has already decided against the action, and its reason becomes
    // the failure the model sees.
    MediaActionOutcome operator()(editor::Skip& skip) const { return {action_failed(std::move(skip.error))}; }
    // A second dispatch, now on the type of the arguments. The step's own name goes along because
    // the transcript questions share one argument type.
    MediaActionOutcome operator()(editor::EditorTool& tool) const {
      return std::visit(Handlers{area, editor, tool.name}, tool.args);
    }
  };
  // The plan is visited as an lvalue, which lets the overloads change the step in place.
  return std::visit(Runner{*this, editor, *log, name}, plan.step);
}

}  // namespace ve::app
