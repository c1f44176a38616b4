// The assistant area's side of the media jobs: a pending action that downloads,
// outpaints, decodes a clip's frame or reads a clip's file is handed to a
// "media-job" thread instead of running in the frame; each frame takes the thread's progress, and its outcome is placed
// and answered to the turn.
#include <chrono>
#include <memory>

#include "assistant/assistant_area.hpp"
#include "app_log.hpp"
#include "assistant/ai_results.hpp"
#include "assistant/media_job.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

namespace orch = assistant::orchestrator;
namespace editor = assistant::editor;
using namespace std::chrono_literals;

namespace {

// Byte counts go out at most this often: the transfer's hook runs far more.
constexpr auto kProgressEvery = 50ms;

}  // namespace

// Rewires a copy of the run for use on a job thread: its waits, its stop check and its progress
// reports. The lambdas share ownership of the stop object, so it lives as long as the run does,
// even after the area has dropped its MediaJob. A sleeper that doesn't really sleep is left as it
// was.
assistant::providers::veo::VeoRun stoppable_veo_run(assistant::providers::veo::VeoRun run,
                                                    std::shared_ptr<JobStop> stop, base::Sender<JobProgress> progress,
                                                    std::string what, std::function<void()> repaint) {
  // The 5 s between polls end at once when the job is stopped.
  if (run.sleeper.sleeps_for_real())
    run.sleeper = assistant::providers::Sleeper([stop](std::chrono::milliseconds d) { stop->wait_for(d); });
  // Reads the same JobStop that cuts the wait short, so a single request ends the pause and is
  // also seen at the run's next check.
  run.stopped = [stop] { return stop->requested(); };
  run.progress = [progress = std::move(progress), what = std::move(what),
                  repaint = std::move(repaint)](const assistant::providers::veo::VeoProgress& p) {
    (void)progress.send(JobProgress{what, 0, std::nullopt, p});
    // An empty repaint function is allowed; calling it unchecked would throw.
    if (repaint) repaint();
  };
  return run;
}

// Returns true once a thread has taken the action over. On false no job is kept and the action
// stays with the caller. Each branch below only prepares the work and a body to run; the thread
// starts at the end, so an early return leaves nothing to undo.
bool AssistantArea::start_media_job(const AssistantEditor& editor, orch::PendingEditorAction& action) {
  // One media job at a time: poll_media_job empties this slot when the outcome arrives.
  if (media_job) return false;
  const json::Value* args = &action.arguments;
  editor::ActionPlan plan =
      editor::plan_action(action.name, args, editor.session.project(), false, editor::Route::Answered);
  auto* tool = std::get_if<editor::EditorTool>(&plan.step);
  if (!tool) return false;

  // Shared by the MediaJob, through which the UI thread asks for a stop, and by the bodies that
  // can be stopped.
  auto stop = std::make_shared<JobStop>();
  // The body holds a sender for its whole life. When the last one is gone without an outcome, the
  // receiver reports a disconnect, which poll_media_job turns into a failure.
  auto [out_tx, out_rx] = base::Channel<MediaJobOutcome>::unbounded();
  auto [progress_tx, progress_rx] = base::Channel<JobProgress>::unbounded();
  const auto repaint = [r = editor.repaint] {
    if (r) r->request_repaint();
  };
  // The action is copied, not moved, because several paths below still return false and the caller
  // then needs it intact.
  MediaJob job{std::move(out_rx), std::move(progress_rx), stop, action, false, 0.0, {}, std::nullopt};
  std::function<void()> body;

  if (const auto* import = std::get_if<editor::handler_args::ImportGeneratedMedia>(&tool->args)) {
    // Bytes in the arguments are decoded in the frame; only an address is fetched.
    if (import->bare || import->content_base64 || !import->url) return false;
    const auto extension = url_extension(*import->url);
    // An extension found in the address wins over the one derived from the media type. The work
    // holds its own copies, since the plan and its arguments end with this function.
    DownloadWork work{*import->url,
                      generated_media_folder(editor.session.project().path),
                      import->filename,
                      extension ? *extension : std::string(extension_for_media_type(import->media_type)),
                      {}};
    job.add_to_timeline = import->add_to_timeline;
    job.position = import->timeline_position;
    job.progress.what = "Downloading generated media";
    log()->info("[AI] Fetching generated media from URL on a media job: {}", work.url);
    body = [work = std::move(work), stop, out_tx, progress_tx, repaint]() mutable {
      JobProgress shown{"Downloading generated media", 0, std::nullopt, std::nullopt};
      // Set back by one interval so that the first byte count goes out at once instead of 50 ms
      // later.
      auto last = std::chrono::steady_clock::now() - kProgressEvery;
      auto outcome = run_download(work, [&](std::uint64_t bytes, std::optional<std::uint64_t> total) {
        const auto now = std::chrono::steady_clock::now();
        // Both conditions must hold: enough time has passed, and the numbers differ from those
        // last sent. A stalled transfer therefore causes no repaints.
        if (now - last >= kProgressEvery && (bytes != shown.bytes || total != shown.total)) {
          last = now;
          shown.bytes = bytes;
          shown.total = total;
          (void)progress_tx.send(shown);
          repaint();
        }
        // The hook's answer turns false once a stop is requested. It sits outside the throttle, so
        // the request is looked at on each call and not just every 50 ms.
        return !stop->requested();
      });
      (void)out_tx.send(std::move(outcome));
      // Asked for after the send, so that the frame it brings finds the outcome waiting in the
      // channel.
      repaint();
    };
  } else if (const auto* outpaint = std::get_if<editor::handler_args::OutpaintClip>(&tool->args)) {
    std::string failure;
    auto work = outpaint_work(editor, *outpaint, failure);
    if (!work) return false;  // answered in the frame with its failure
    job.progress.what = "Outpainting clip";
    job.outpaint_prompt = outpaint->prompt;
    auto run = stoppable_veo_run(veo_run, stop, progress_tx, "Outpainting clip", repaint);
    body = [work = std::move(*work), run = std::move(run), out_tx, repaint]() mutable {
      (void)out_tx.send(run_outpaint(work, run));
      repaint();
    };
  } else if (const auto* frame = std::get_if<editor::handler_args::ExtractClipFrame>(&tool->args)) {
    std::string failure;
    auto work = clip_frame_work(editor, *frame, failure);
    if (!work) return false;  // answered in the frame with its failure
    job.progress.what = "Extracting clip frame";
    body = [work = std::move(*work), out_tx, repaint] {
      (void)out_tx.send(media_job_event::Answered{run_clip_frame(work)});
      repaint();
    };
  } else if (const auto* video = std::get_if<editor::handler_args::ClipVideoBase64>(&tool->args)) {
    std::string failure;
    auto work = clip_video_work(editor, *video, failure);
    if (!work) return false;
    job.progress.what = "Reading clip video";
    body = [work = std::move(*work), out_tx, repaint] {
      (void)out_tx.send(media_job_event::Answered{run_clip_video(work)});
      repaint();
    };
  } else {
    return false;
  }

  try {
    job_threads.spawn("media-job", [body = std::move(body)]() mutable {
      try {
        body();
      } catch (const std::exception& e) {
        // No outcome is sent on this path. The senders go away with the body, and the next poll
        // after that reports a job that stopped without an answer.
        log()->error("[AI] media job failed: {}", e.what());
      }
    });
  } catch (const std::exception& e) {
    log()->error("[AI] Failed to start a media job: {}", e.what());
    return false;
  }
  assistant_step_text = job.progress.what;
  // Stored only after the thread has started, so a failed start leaves the slot free. The thread
  // may already have sent something by now; the channels keep it until the next poll.
  media_job = std::move(job);
  repaint();
  return true;
}

// Never waits: it takes what the channels hold and returns if there is no outcome yet. With an
// outcome it clears the job, builds the tool's response and resumes the turn.
void AssistantArea::poll_media_job(const AssistantEditor& editor) {
  if (!media_job) return;
  MediaJob& job = *media_job;
  // Drains the whole queue and keeps the newest report, so a slow frame doesn't show old counts.
  for (;;) {
    auto got = job.progress_rx.try_recv();
    if (!std::holds_alternative<JobProgress>(got)) break;
    job.progress = std::move(std::get<JobProgress>(got));
  }
  auto got = job.outcome_rx.try_recv();
  if (auto* err = std::get_if<base::RecvError>(&got)) {
    // Any error but a disconnect means that the thread is still working, and the job stays in
    // place.
    if (*err != base::RecvError::Disconnected) return;
    got = MediaJobOutcome{media_job_event::Failed{"The media job stopped without an answer"}};
  }
  // The slot is emptied before resume_brain runs, because start_media_job refuses while it is
  // filled. What is still needed lives on in the local copy.
  MediaJob done = std::move(*media_job);
  media_job.reset();
  assistant_step_text.reset();
  MediaJobOutcome outcome = std::move(std::get<MediaJobOutcome>(got));
  if (const auto* failed = std::get_if<media_job_event::Failed>(&outcome))
    editor.show_notice(fmt::format("{} failed: {}", done.progress.what, failed->message));

  tools::ToolResponse response{false, std::nullopt, std::nullopt, std::nullopt};
  if (auto* answered = std::get_if<media_job_event::Answered>(&outcome)) {
    // A failure here is the model's to handle, as it was when answered in the frame.
    response = std::move(answered->response);
  } else if (done.outpaint_prompt) {
    response = outpaint_response(std::move(outcome), *done.outpaint_prompt);
  } else {
    // Placed as the frame's import would have placed it: one edit of the turn.
    MediaActionOutcome placed;
    // The lambda fills the outer variable, which is read right after the edit. The group ties this
    // edit to the others of the same turn.
    editor.session.edit(done.action.name,
                        [&](core::Project&) {
                          placed =
                              finish_generated_import(editor, std::move(outcome), done.add_to_timeline, done.position);
                          return !placed.skip_preview_rebuild;
                        },
                        {.mark_dirty = false, .save = ProjectSession::EditOptions::Save::None, .group = &turn_edits});
    response = std::move(placed.response);
  }
  // Saving comes before the turn resumes, so whatever the model asks for next starts after the
  // save call.
  if (response.success && editor::saves_after_success(done.action.name))
    save_project_after_brain_action(editor, done.action.name);
  resume_brain(editor, editor_action_outcome(done.action, response));
}

// The order matters: stops are requested first, then the threads are joined. Joining first would
// block until a transfer or a Veo wait had run its full course. Dropping the MediaJob also drops
// its receivers, so an outcome sent late is simply lost; the thread keeps its own share of the
// stop object.
void AssistantArea::stop_assistant_jobs() {
  if (media_job) media_job->stop->request();
  if (video_job && video_job->stop) video_job->stop->request();
  media_job.reset();
  job_threads.join_all();
}

}  // namespace ve::app
