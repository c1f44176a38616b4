// What the chat panel asks of the assistant's other work: the pending editor
// action and the video generation job.
#include "app.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

bool App::assistant_work_pending() const {
  return assistant.video_job.has_value() || assistant.media_job.has_value() ||
         assistant.pending_editor_action.has_value();
}

bool App::assistant_action_running() const {
  return assistant.video_job.has_value() || assistant.media_job.has_value() ||
         assistant.pending_editor_action.has_value();
}

void App::drop_assistant_pending_work() {
  if (assistant.media_job) {
    assistant.media_job->stop->request();
    assistant.media_job.reset();
    base::logger("ve_app")->info("User pressed Cancel — stopping the media job");
  }
  if (assistant.video_job) {
    // The job's thread stops at its next wait or transfer; its result has nowhere to go.
    if (assistant.video_job->stop) assistant.video_job->stop->request();
    assistant.video_job.reset();
    base::logger("ve_app")->info("User pressed Cancel — dropping async video gen worker");
  }
  assistant.pending_editor_action.reset();
  assistant.assistant_step_text.reset();
}

}  // namespace ve::app
