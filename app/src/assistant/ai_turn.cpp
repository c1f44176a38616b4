// Sending a prompt to the assistant: the Brain leaves the App for one turn on
// a worker thread and comes back with the turn's outcome.
#include <cstdio>
#include <exception>
#include <memory>

#include "app.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"

namespace ve::app {

void App::set_brain_event_sink(assistant::orchestrator::Brain& b) {
  auto [tx, rx] = base::Channel<assistant::orchestrator::BrainEvent>::unbounded();
  b.set_event_sink(std::move(tx));
  assistant.brain_event_rx = std::move(rx);
  assistant.brain_cancel_flag = b.cancel_flag;
}

std::string App::editor_context_text(const assistant::ToolFilter& may_call) const {
  assistant::GenerationChoices c;
  c.video_model = assistant.selected_video_model;
  c.image_model = assistant.selected_image_model;
  c.tts_model = assistant.selected_tts_model;
  c.music_model = assistant.selected_music_model;
  c.aspect_ratio = assistant.gen_aspect_ratio;
  c.duration = assistant.gen_duration;
  c.audio_on = assistant.gen_audio_on;
  return assistant::editor_context_text(session.project(), preview.playhead, preview.is_playing, c, may_call);
}

void App::dispatch_pending_prompt() {
  if (!assistant.pending_chat_prompt) return;
  std::string prompt = std::move(*assistant.pending_chat_prompt);
  assistant.pending_chat_prompt.reset();
  std::printf("[BRAIN] Processing prompt: '%s' brain_available=%s\n", prompt.c_str(),
              assistant.brain ? "true" : "false");
  std::fflush(stdout);
  if (!assistant.brain) return;
  assistant::orchestrator::Brain taken = std::move(*assistant.brain);
  assistant.brain.reset();

  auto [tx, rx] = base::Channel<assistant::BrainTurnResult>::unbounded();
  assistant.brain_result_rx = std::move(rx);
  set_brain_event_sink(taken);
  taken.cancel_flag->store(false);
  assistant.assistant_plan.reset();
  assistant.active_step_started.reset();
  assistant.active_plan_step.reset();
  assistant.turn_edits.close();

  std::string message =
      assistant::turn_message(settings.ai_settings, editor_context_text(assistant::callable_tools(taken)), prompt);
  auto repaint = [r = services_.repaint] {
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
    assistant.brain = std::move(*owned);
    assistant.brain_result_rx.reset();
    assistant.brain_event_rx.reset();
    assistant.brain_cancel_flag.reset();
  }
}

void App::push_pending_chat_message(std::string prompt) {
  assistant::push_pending_exchange(assistant.chat_turns, std::move(prompt));
}

void App::finish_assistant_message(std::string reply,
                                   std::optional<std::vector<assistant::orchestrator::PlanStep>> plan,
                                   std::vector<assistant::orchestrator::ActionResult> actions, bool cancelled) {
  assistant::finish_exchange(assistant.chat_turns, std::move(reply), std::move(plan), std::move(actions), cancelled);
}

}  // namespace ve::app
