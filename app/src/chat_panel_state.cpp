// What the chat panel asks of the assistant's other work: queued and pending
// editor actions and the video generation job.
#include "app.hpp"

namespace ve::app {

bool App::assistant_work_pending() const { return false; }

bool App::assistant_action_running() const { return false; }

void App::drop_assistant_pending_work() {}

}  // namespace ve::app
