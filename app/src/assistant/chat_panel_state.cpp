// What the chat panel asks of the assistant: whether it is busy or idle, and
// the prompt box's send, retry, stop and new chat.
#include "assistant/assistant_area.hpp"
#include <cstdio>

#include "ve/base/log.hpp"
#include "ve/json/writer.hpp"

namespace ve::app {

// Decides when the assistant can take a prompt, and carries out the chat box's commands. Sending
// and retrying both need an idle assistant; they record the user's message and, when a brain
// exists, leave the prompt in pending_chat_prompt. Cancelling signals the running work, then drops
// the jobs and that prompt. Busy and idle are not opposites: a prompt that is queued but not yet
// picked up makes both false, as does a signed-out user with nothing running.
bool AssistantArea::assistant_work_pending() const {
  return video_job.has_value() || media_job.has_value() || pending_editor_action.has_value();
}

bool AssistantArea::assistant_action_running() const {
  return video_job.has_value() || media_job.has_value() || pending_editor_action.has_value();
}

void AssistantArea::drop_assistant_pending_work() {
  // The stop request has to come before the reset, which gives up the handle it is sent through.
  if (media_job) {
    media_job->stop->request();
    media_job.reset();
    base::logger("ve_app")->info("User pressed Cancel — stopping the media job");
  }
  if (video_job) {
    // The job's thread stops at its next wait or transfer; its result has nowhere to go.
    if (video_job->stop) video_job->stop->request();
    video_job.reset();
    base::logger("ve_app")->info("User pressed Cancel — dropping async video gen worker");
  }
  pending_editor_action.reset();
  assistant_step_text.reset();
}

bool AssistantArea::assistant_busy() const { return brain_cancel_flag != nullptr || assistant_work_pending(); }

bool AssistantArea::assistant_idle(const AssistantEditor& editor) const {
  return !pending_chat_prompt && !brain_result_rx && !brain_cancel_flag && !assistant_action_running() &&
         editor.signed_in();
}

void AssistantArea::cancel_assistant_work() {
  auto log = base::logger("ve_app");
  if (brain_cancel_flag) {
    log->info("User pressed Cancel — signalling brain to abort");
    brain_cancel_flag->store(true);
  }
  drop_assistant_pending_work();
  // A prompt still queued would otherwise outlive the cancel and keep assistant_idle false.
  pending_chat_prompt.reset();
  assistant_reply_text = "Cancelled";
  finish_assistant_message("Request cancelled", std::nullopt, {}, true);
}

void AssistantArea::submit_chat_prompt(const AssistantEditor& editor) {
  const std::string_view whitespace = " \t\n\r\f\v";
  const auto first = chat_input.find_first_not_of(whitespace);
  // Both refusals come before the box is cleared, so text typed while the assistant is occupied
  // stays there.
  if (first == std::string::npos || !assistant_idle(editor)) return;
  const auto last = chat_input.find_last_not_of(whitespace);
  // For two blanks, "hi" and a newline, first is 2 and last is 3, which gives substr(2, 2), or
  // "hi".
  std::string text = chat_input.substr(first, last - first + 1);
  chat_input.clear();
  chat_input_clear = true;
  std::printf("[CHAT SEND] User sent: '%s' has_brain=%s\n", text.c_str(), brain ? "true" : "false");
  push_pending_chat_message(text);
  chat_history.push_user_message(text);
  save_chat_history(editor);
  if (!brain) {
    const std::string reply = "Sign in to use AI. Your edits and export still work without an account.";
    assistant_reply_text = reply;
    finish_assistant_message(reply, std::nullopt, {}, false);
    chat_history.push_assistant_text(reply);
    save_chat_history(editor);
  } else {
    assistant_reply_text = "\U0001F914 Thinking...";
    std::string quoted;
    json::Writer w(quoted);
    // The JSON form escapes quotes and line breaks, so the prompt logs as one line. It must be
    // built before text is moved into pending_chat_prompt.
    w.string(text);
    w.finish();
    pending_chat_prompt = std::move(text);
    std::printf("[CHAT SEND] Set pending_ai_prompt = %s\n", quoted.c_str());
  }
  std::fflush(stdout);
  if (editor.repaint) editor.repaint->request_repaint();
}

void AssistantArea::retry_chat_prompt(const AssistantEditor& editor, const std::string& prompt) {
  // Unlike a send, a retry takes the prompt as given, untrimmed, and leaves any draft in
  // chat_input alone.
  if (prompt.empty() || !assistant_idle(editor)) return;
  push_pending_chat_message(prompt);
  chat_history.push_user_message(prompt);
  save_chat_history(editor);
  if (brain) pending_chat_prompt = prompt;
  if (editor.repaint) editor.repaint->request_repaint();
}

void AssistantArea::start_new_chat() {
  auto conv = assistant::ChatConversation::create();
  // The id is copied first because the next line moves the conversation away.
  chat_history.active_conversation_id = conv.id;
  chat_history.conversations.push_back(std::move(conv));
  chat_turns.clear();
  chat_input.clear();
  chat_input_clear = true;
  // Keeps just the first message, so seven become one. The empty check matters because resize(1)
  // on an empty list would add a default message.
  if (brain && !brain->messages.empty()) brain->messages.resize(1);
  show_chat_history = false;
}

}  // namespace ve::app
