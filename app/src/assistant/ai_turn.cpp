// Sending a prompt to the assistant: the Brain leaves the area for one turn on
// a worker thread and comes back with the turn's outcome.
#include <cstdio>
#include <exception>
#include <memory>

#include "assistant/ai_chat.hpp"
#include "assistant/assistant_area.hpp"
#include "preview/preview_area.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"

namespace ve::app {

// Lends the Brain to a worker thread for each prompt and keeps its sign-in token current. Sending
// sets up new result and event channels, clears the last turn's plan and composes the message
// before the Brain leaves; the area then holds none until the result is polled. A refreshed token
// follows the Brain: one held here is updated in place, one on a turn gets it on return, and with
// neither a new Brain is created.
void AssistantArea::use_sign_in(const std::optional<std::string>& access_token) {
  brain = ai_chat::create_brain(access_token);
}

void AssistantArea::take_refreshed_token(const std::string& access_token) {
  // The assistant keeps its conversation; only its token changes.
  if (brain) {
    if (auto kept = brain->set_auth_token(access_token); !kept) {
      base::logger("ve_app")->error("AI Brain token update failed: {}", kept.error());
      // A Brain that refuses the token is replaced, which gives up its conversation.
      brain = ai_chat::create_brain(access_token);
    }
  } else if (brain_result_rx) {
    // Out on a turn: it gets the new token when it comes back.
    returning_brain_token = access_token;
  } else {
    brain = ai_chat::create_brain(access_token);
  }
}

void AssistantArea::set_brain_event_sink(assistant::orchestrator::Brain& b) {
  auto [tx, rx] = base::Channel<assistant::orchestrator::BrainEvent>::unbounded();
  b.set_event_sink(std::move(tx));
  brain_event_rx = std::move(rx);
  // The flag is shared with the Brain, so raising it here still reaches the Brain after it has
  // moved to the worker.
  brain_cancel_flag = b.cancel_flag;
}

std::string AssistantArea::editor_context_text(const AssistantEditor& editor,
                                               const assistant::ToolFilter& may_call) const {
  assistant::GenerationChoices c;
  c.video_model = selected_video_model;
  c.image_model = selected_image_model;
  c.tts_model = selected_tts_model;
  c.music_model = selected_music_model;
  c.aspect_ratio = gen_aspect_ratio;
  c.duration = gen_duration;
  c.audio_on = gen_audio_on;
  return assistant::editor_context_text(editor.session.project(), editor.preview.playhead, editor.preview.is_playing, c,
                                        may_call);
}

void AssistantArea::dispatch_pending_prompt(const AssistantEditor& editor) {
  if (!pending_chat_prompt) return;
  std::string prompt = std::move(*pending_chat_prompt);
  // Taken before the check for a Brain: without an assistant the prompt is dropped, not held back
  // until someone signs in.
  pending_chat_prompt.reset();
  std::printf("[BRAIN] Processing prompt: '%s' brain_available=%s\n", prompt.c_str(), brain ? "true" : "false");
  std::fflush(stdout);
  if (!brain) return;
  assistant::orchestrator::Brain taken = std::move(*brain);
  brain.reset();

  auto [tx, rx] = base::Channel<assistant::BrainTurnResult>::unbounded();
  brain_result_rx = std::move(rx);
  set_brain_event_sink(taken);
  // The flag lives as long as the Brain, so one raised in an earlier turn would still be up for
  // this one.
  taken.cancel_flag->store(false);
  assistant_plan.reset();
  active_step_started.reset();
  active_plan_step.reset();
  // Ends the previous turn's undo group, so this turn's edits do not join its entry.
  turn_edits.close();

  // The list of callable tools is read from the Brain, so the message must be composed before
  // `taken` is moved into `owned`.
  std::string message = assistant::turn_message(editor.settings.ai_settings,
                                                editor_context_text(editor, assistant::callable_tools(taken)), prompt);
  auto repaint = [r = editor.repaint] {
    if (r) r->request_repaint();
  };
  // std::function wants a copyable callable; the Brain moves out once, on the thread.
  auto owned = std::make_shared<assistant::orchestrator::Brain>(std::move(taken));
  try {
    base::spawn_named("brain-send", [tx = std::move(tx), owned, message = std::move(message), repaint]() mutable {
      assistant::brain_send_thread(std::move(tx), std::move(*owned), std::move(message), repaint);
    });
  } catch (const std::exception& e) {
    // The turn cannot run: the assistant stays with the editor.
    base::logger("ve_app")->error("Failed to start the assistant's turn: {}", e.what());
    // The callable never ran, so `owned` still holds the whole Brain. Dropping the receivers and
    // the flag returns the area to its state between turns.
    brain = std::move(*owned);
    brain_result_rx.reset();
    brain_event_rx.reset();
    brain_cancel_flag.reset();
  }
}

void AssistantArea::push_pending_chat_message(std::string prompt) {
  assistant::push_pending_exchange(chat_turns, std::move(prompt));
}

void AssistantArea::finish_assistant_message(std::string reply,
                                             std::optional<std::vector<assistant::orchestrator::PlanStep>> plan,
                                             std::vector<assistant::orchestrator::ActionResult> actions,
                                             bool cancelled) {
  assistant::finish_exchange(chat_turns, std::move(reply), std::move(plan), std::move(actions), cancelled);
}

}  // namespace ve::app
