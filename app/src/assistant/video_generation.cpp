// The assistant's "generate_video": started on its own thread, the Brain
// waiting in the area meanwhile, the video placed and the turn resumed when the
// job answers.
#include <chrono>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "assistant/ai_results.hpp"
#include "app_log.hpp"
#include "assistant/assistant_area.hpp"
#include "preview/preview_area.hpp"
#include "shell_utils.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/json/debug.hpp"
#include "ve/platform/folders.hpp"

namespace ve::app {

namespace fs = std::filesystem;
namespace orch = assistant::orchestrator;

namespace {

// Counts UTF-8 code points, not bytes, so a cut never splits a character. For "héllo" and n = 2 it
// returns "hé", which is three bytes. A text shorter than n comes back whole.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    // The lead byte is stepped over without a test, so the loop advances even on malformed text.
    // The inner loop then takes the continuation bytes, those of the form 10xxxxxx.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// Wraps an error as the outcome of the action, in the form resume_brain takes, for the paths that
// end without a worker's answer.
orch::EditorActionOutcome failed(const orch::PendingEditorAction& action, std::string error) {
  return editor_action_outcome(action, tools::ToolResponse{false, std::nullopt, std::move(error), std::nullopt});
}

}  // namespace

// Ends in one of three ways: the Brain is resumed at once with an error, a job is left in
// video_job for poll_video_generation to finish, or the action goes back to pending_editor_action
// because no thread could be started.
void AssistantArea::start_video_generation(const AssistantEditor& editor, orch::PendingEditorAction action) {
  const assistant::editor::VideoJobArgs args = assistant::editor::video_job_args(action.arguments);
  const auto& prompt = args.prompt;
  // Only an absent prompt is refused here; an empty string passes.
  if (!prompt) {
    resume_brain(editor, failed(action, "Missing prompt"));
    return;
  }
  const auto& name = args.name;
  const std::int32_t duration = args.duration_seconds;
  const bool add_to_timeline = args.add_to_timeline;

  // An empty name counts as no name, so the file stem and the label are both derived from the same
  // choice.
  const std::optional<std::string> named = name && !name->empty() ? name : std::nullopt;
  std::string stem = slugify_project_name(named, *prompt, "video");
  std::string label = short_display_name(named, *prompt, "Generated video");

  fs::path folder;
  bool shared_folder = false;
  if (editor.session.project().path) {
    folder = *editor.session.project().path / "generated";
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows in the file write
  } else {
    // No project to keep it: the user's private temporary folder, never a
    // folder other users can plant names in.
    auto temp = platform::temp_dir();
    if (!temp) {
      resume_brain(editor, failed(action, "Failed to save generated video: no private temporary folder"));
      return;
    }
    folder = *temp;
    // Passed on as exclusive_create, which makes the worker create a new file and fail if the name
    // is taken. In a project folder it writes with atomic_write instead.
    shared_folder = true;
    log()->warn("[AI] No project folder: the generated video is kept in {}, outside any project", folder.string());
  }

  // The outcome and the progress travel on separate channels, so stage reports can be drained
  // without touching the single result.
  auto [tx, rx] = base::Channel<VideoJobEvent>::unbounded();
  auto [progress_tx, progress_rx] = base::Channel<JobProgress>::unbounded();
  // Shared by the job kept here and the request given to the thread, so a stop set on one side is
  // seen on the other.
  auto stop = std::make_shared<JobStop>();
  // The action and the stop handle are copied, because the catch block may need the action again
  // and the request below still takes the handle.
  video_job =
      VideoJob{std::move(rx),          action,      *prompt, static_cast<double>(duration), add_to_timeline, stop,
               std::move(progress_rx), std::nullopt};

  VideoJobRequest request;
  request.reply = std::move(tx);
  request.prompt = *prompt;
  request.output_folder = folder;
  request.file_stem = std::move(stem);
  request.display_name = std::move(label);
  request.aspect_ratio = args.aspect_ratio;
  // The lambda holds its own copy of the repaint handle, not a reference to the editor, because
  // the worker calls it after this function has returned.
  request.repaint = [r = editor.repaint] {
    if (r) r->request_repaint();
  };
  request.duration_seconds = duration;
  request.exclusive_create = shared_folder;
  request.service = editor.video_service;
  request.stop = std::move(stop);
  request.progress = std::move(progress_tx);
  // The shared pointer keeps the closure copyable while the request itself is moved just once,
  // into the thread function.
  auto owned = std::make_shared<VideoJobRequest>(std::move(request));
  try {
    job_threads.spawn("veo-generate", [owned] { video_generation_thread(std::move(*owned)); });
    log()->info("[AI] generate_video dispatched to background worker ({}s, prompt={})", duration,
                json::debug_string(*prompt));
    assistant_step_text = fmt::format("Generating video ({}s): {}", duration, first_chars(*prompt, 60));
  } catch (const std::exception& e) {
    // Tried again next frame; Stop clears the pending action.
    log()->error("[AI] Failed to spawn veo-generate worker: {}", e.what());
    // The job must go before the action is put back. Its sender dies with the request, so the next
    // poll would otherwise report a disconnected worker and answer an action that is still waiting
    // to be retried.
    video_job.reset();
    pending_editor_action = std::move(action);
  }
  if (editor.repaint) editor.repaint->request_repaint();
}

// Never blocks: it reads what has arrived and returns. The job stays in video_job until a result
// or a disconnect ends it.
void AssistantArea::poll_video_generation(const AssistantEditor& editor) {
  if (!video_job) return;
  if (auto& rx = video_job->progress_rx)
    for (;;) {
      // Drains the queue and keeps only the newest report. A closed progress channel merely ends
      // the loop; the result channel alone decides whether the job is over.
      auto p = rx->try_recv();
      if (!std::holds_alternative<JobProgress>(p)) break;
      video_job->progress = std::move(std::get<JobProgress>(p));
    }
  auto got = video_job->result_rx.try_recv();
  if (auto* err = std::get_if<base::RecvError>(&got)) {
    if (*err != base::RecvError::Disconnected) {
      // Nothing has arrived yet, so another frame is requested in 100 ms; polling then continues
      // even when the user does nothing.
      if (editor.repaint) editor.repaint->request_repaint_after(std::chrono::milliseconds(100));
      return;
    }
    log()->error("[AI] async generate_video worker disconnected without sending a result");
    // Taken out and cleared before the Brain resumes, so the action outlives the member and
    // anything stored there during the resume is not wiped afterwards.
    VideoJob job = std::move(*video_job);
    video_job.reset();
    resume_brain(editor, failed(job.action, "generate_video worker disconnected"));
    assistant_step_text.reset();
    if (editor.repaint) editor.repaint->request_repaint();
    return;
  }

  VideoJob job = std::move(*video_job);
  video_job.reset();
  // Starts as a failure without a result; the two successful outcomes below flip the flag, and the
  // failed one only adds its message.
  tools::ToolResponse response{false, std::nullopt, std::nullopt, std::nullopt};
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, video_job_event::Ready>) {
          // Registration comes first because the timeline edit and the result both need the new
          // media id. If the video is placed, it goes to the playhead as it stands now, not where
          // it was when the video was requested.
          const core::Id id = editor.register_imported_media(e.path, std::move(e.media), std::nullopt);
          if (job.add_to_timeline) {
            // The turn that asked for the video owns it: it undoes with the turn's other edits.
            editor.session.edit(
                job.action.name,
                [&](core::Project&) { return editor.add_media_to_timeline_at(id.str(), editor.preview.playhead); },
                {.mark_dirty = false,
                 .rebuild_preview = false,
                 .save = ProjectSession::EditOptions::Save::None,
                 .group = &turn_edits});
            log()->info("[AI] Added generated video to timeline at {:.2f}s (media_id={})", editor.preview.playhead,
                        id.str());
          }
          response.success = true;
          response.result =
              tools::ToolResult(tools::results::VideoGenerated{e.path.string(), job.duration_seconds, job.prompt, id});
        } else if constexpr (std::is_same_v<E, video_job_event::RemoteVideo>) {
          // There is no local file, so nothing is registered or placed, whatever add_to_timeline
          // says. The model gets the location instead.
          response.success = true;
          response.result = tools::ToolResult(tools::results::VideoGeneratedGcs{e.gcs_uri, job.prompt});
        } else {
          log()->error("[AI] generate_video worker failed: {}", e.message);
          editor.show_notice(fmt::format("Generating video failed: {}", e.message));
          response.error = e.message;
        }
      },
      std::get<VideoJobEvent>(got));
  assistant_step_text.reset();
  // The timeline edit above asked for no save of its own, so the project is saved here, after the
  // media and the clip are both in and before the Brain goes on.
  if (response.success) save_project_after_brain_action(editor, job.action.name);
  resume_brain(editor, editor_action_outcome(job.action, response));
}

}  // namespace ve::app
