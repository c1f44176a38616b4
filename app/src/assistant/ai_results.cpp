// The UI thread's side of a running assistant turn: its progress events, the
// outcome that brings the Brain back, and the resume after an editor action.
#include <algorithm>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "assistant/ai_chat.hpp"
#include "app_log.hpp"
#include "assistant/ai_results.hpp"
#include "assistant/assistant_area.hpp"
#include "ve/assistant/editor/editor_actions.hpp"
#include "ve/assistant/chat_text.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/json/codec.hpp"
#include "ve/json/debug.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace {

namespace orch = assistant::orchestrator;

// Takes what a turn on a worker thread sends back and applies it to the plan, the chat and the
// stored history. The Brain is moved out for each leg of a turn and returns inside the result, so
// a held result receiver means it is away. A result either ends the turn or carries an editor
// action; running that action yields an outcome that sends the Brain out again, until a result
// comes without one. After a project switch the running turn is marked orphaned, and its result
// then only returns the Brain.
std::optional<std::vector<orch::PlanStep>> plan_steps(const std::optional<orch::Plan>& plan) {
  if (!plan) return std::nullopt;
  return plan->steps;
}

// The way back from `plan_steps`: chat entries hold bare step lists while the history takes a
// Plan. No steps stays no plan, but an empty list becomes a Plan with no steps.
std::optional<orch::Plan> as_plan(const std::optional<std::vector<orch::PlanStep>>& steps) {
  if (!steps) return std::nullopt;
  return orch::Plan{*steps};
}

// A conversation that belongs to no open project: only the instructions stay.
void forget_conversation(orch::Brain& brain) {
  // The system message survives only when it comes first: system, user, assistant shrinks to
  // system alone, while user, assistant becomes empty.
  if (!brain.messages.empty() && brain.messages.front().role == "system")
    brain.messages.resize(1);
  else
    brain.messages.clear();
  // These refer to the messages just removed, so they must go with them.
  brain.pending_tool_calls.clear();
  brain.handed_back_call_id.reset();
  brain.plan.reset();
  brain.action_results.clear();
}

}  // namespace

orch::EditorActionOutcome editor_action_outcome(const orch::PendingEditorAction& action,
                                                const tools::ToolResponse& response) {
  orch::EditorActionOutcome out;
  out.name = action.name;
  out.success = response.success;
  out.error = response.error;
  out.tool_call_id = action.tool_call_id;
  if (response.result) {
    std::optional<json::Value> value;
    try {
      // The tool's value goes through JSON text to become the assistant's own value type. A text
      // that fails to parse leaves `value` empty just as an exception does, so both reach the
      // fallback below.
      if (auto parsed = json::parse(response.result->to_json_value().dump()); parsed) value = std::move(*parsed);
    } catch (const std::exception&) {
      // A text that is not UTF-8 cannot be written out.
    }
    if (!value) {
      json::Value::Object ok;
      ok.push_back({"status", json::Value::make_string("ok")});
      value = json::Value(std::move(ok));
    }
    out.result = std::move(value);
  }
  return out;
}

// The first step in progress is the active one, and its index decides whether the step's clock
// restarts. An update that leaves index 2 active keeps the start time; a move from 2 to 3 takes a
// new one. With no step in progress, both index and start time are cleared.
void AssistantArea::apply_plan_update(const AssistantEditor& editor, std::vector<orch::PlanStep> steps) {
  const auto active = std::find_if(steps.begin(), steps.end(), [](const orch::PlanStep& s) {
    return s.status == orch::PlanStepStatus::in_progress;
  });
  if (active != steps.end()) {
    const auto index = static_cast<std::size_t>(active - steps.begin());
    if (active_plan_step != index) {
      active_plan_step = index;
      active_step_started = editor.clock ? editor.clock() : Clock::now();
    }
  } else {
    active_plan_step.reset();
    active_step_started.reset();
  }
  assistant_plan = std::move(steps);
}

void AssistantArea::poll_brain_events(const AssistantEditor& editor) {
  if (!brain_event_rx) return;
  std::vector<orch::BrainEvent> events;
  // Empties the channel before applying anything. An empty and a disconnected channel both end the
  // loop, as neither gives an event; a lost worker is dealt with in `poll_brain_result`.
  for (;;) {
    auto got = brain_event_rx->try_recv();
    auto* event = std::get_if<orch::BrainEvent>(&got);
    if (!event) break;
    events.push_back(std::move(*event));
  }
  if (events.empty()) return;
  // Events of an orphaned turn are still taken off the channel, but they must not change the plan
  // now shown.
  if (!brain_turn_orphaned) {
    for (auto& event : events) {
      if (auto* plan = std::get_if<orch::BrainEventPlanUpdated>(&event))
        apply_plan_update(editor, std::move(plan->steps));
      else
        log()->info("Brain reported cancellation");
    }
  }
  if (editor.repaint) editor.repaint->request_repaint();
}

void AssistantArea::poll_brain_result(const AssistantEditor& editor) {
  if (!brain_result_rx) return;
  auto got = brain_result_rx->try_recv();
  // An empty channel also arrives as a RecvError: that just means the turn is still running, and
  // the next poll tries again.
  if (std::holds_alternative<base::RecvError>(got)) {
    if (std::get<base::RecvError>(got) != base::RecvError::Disconnected) return;
    // The worker ended without answering: the Brain went with it. A new one
    // keeps the assistant usable.
    log()->error("worker disconnected");
    brain_result_rx.reset();
    brain_event_rx.reset();
    brain_cancel_flag.reset();
    // The replacement below takes its token from the settings, so one kept for the lost Brain has
    // no use.
    returning_brain_token.reset();
    const bool orphaned = std::exchange(brain_turn_orphaned, false);
    if (!orphaned) record_turn_error(editor, "worker disconnected", std::nullopt, {});
    brain = ai_chat::create_brain(editor.settings.auth ? std::optional<std::string>(editor.settings.auth->access_token)
                                                       : std::nullopt);
    if (editor.repaint) editor.repaint->request_repaint();
    return;
  }
  auto result = std::move(std::get<assistant::BrainTurnResult>(got));
  brain = std::move(result.brain);
  brain_result_rx.reset();
  brain_cancel_flag.reset();
  // Events not yet drained go with the receiver; the response carries its own plan, which is
  // applied below.
  brain_event_rx.reset();
  if (auto token = std::exchange(returning_brain_token, std::nullopt); token && brain) {
    // The sign-in was refreshed while the assistant was out on the turn.
    if (auto kept = brain->set_auth_token(*token); !kept) {
      log()->error("AI Brain token update failed: {}", kept.error());
      brain = ai_chat::create_brain(*token);
    }
  }

  // Tested once the Brain is back but before the outcome is read, so not even an error of the
  // earlier project's turn reaches the chat. The exchange lowers the flag for the next turn.
  if (std::exchange(brain_turn_orphaned, false)) {
    // Started for the project that was open before: nothing of it belongs here.
    if (brain) forget_conversation(*brain);
    pending_editor_action.reset();
    assistant_step_text.reset();
    if (editor.repaint) editor.repaint->request_repaint();
    return;
  }

  if (!result.outcome) {
    const std::string& e = result.outcome.error();
    log()->error("Brain returned error: {}", e);
    const bool auth_failure = assistant::is_expired_session_error(e);
    // `refresh_in_flight` keeps a second failure from asking again while a refresh runs. Asking
    // does not repeat the turn: it is still recorded as failed below.
    if (auth_failure && !editor.refresh_in_flight && editor.auth_command_tx && editor.settings.auth &&
        !editor.settings.auth->refresh_token.empty()) {
      log()->info("Brain 401 — refreshing expired session token");
      (void)editor.auth_command_tx->send(auth_command::Refresh{editor.settings.auth->refresh_token});
      editor.refresh_in_flight = true;
    }
    std::optional<std::vector<orch::PlanStep>> plan;
    std::vector<orch::ActionResult> actions;
    if (brain) {
      plan = plan_steps(brain->plan);
      actions = brain->action_results;
    }
    record_turn_error(editor, e, std::move(plan), std::move(actions));
  } else {
    orch::BrainResponse& r = *result.outcome;
    log()->info("Brain response message: {}", r.message);
    log()->info("Brain response total actions: {}", r.actions.size());
    log()->info("Brain pending_editor_action: {}",
                r.pending_editor_action ? fmt::format("Some({})", json::debug_string(r.pending_editor_action->name))
                                        : std::string("None"));
    // Applied before the cases part, so a cancelled, a finished and a paused turn all show the
    // latest plan.
    if (r.plan) apply_plan_update(editor, r.plan->steps);
    if (r.cancelled) {
      assistant_reply_text = "Cancelled.";
      assistant_step_text.reset();
      pending_editor_action.reset();
      if (editor.repaint) editor.repaint->request_repaint();
      return;
    }
    for (const auto& a : r.actions)
      log()->info("  Action: {} success={} error={}", a.action, a.success,
                  a.error ? fmt::format("Some({})", json::debug_string(*a.error)) : std::string("None"));
    if (!r.pending_editor_action) {
      assistant_reply_text = r.message;
      // An empty plan in the response counts as none: the steps come from the response if it has
      // any, else from the plan on display, else there are none.
      std::optional<std::vector<orch::PlanStep>> plan;
      if (r.plan && !r.plan->steps.empty())
        plan = r.plan->steps;
      else if (assistant_plan)
        plan = assistant_plan;
      finish_assistant_message(r.message, std::move(plan), r.actions, false);
      // Reads the plan from the last chat entry after `finish_assistant_message` has run, so the
      // two calls must keep this order. `back()` needs at least one entry.
      chat_history.push_assistant_message(r.message, as_plan(chat_turns.back().plan), r.actions, std::nullopt);
      save_chat_history(editor);
      assistant_step_text.reset();
      pending_editor_action.reset();
      log()->info("✅ Brain operation complete: {}", r.message);
    } else {
      log()->info("🔄 Iterative execution: pending action = {}", r.pending_editor_action->name);
      if (r.pending_editor_action->step_description) {
        assistant_step_text = *r.pending_editor_action->step_description;
        log()->info("🎬 Executing step: {}", *assistant_step_text);
      }
      // Only parked here: the turn is not over, so no reply is stored, and the Brain stays in the
      // area until `run_pending_editor_action` has an outcome for it.
      pending_editor_action = std::move(r.pending_editor_action);
      assistant_reply_text = r.message;
    }
  }
  if (editor.repaint) editor.repaint->request_repaint();
}

void AssistantArea::record_turn_error(const AssistantEditor& editor, const std::string& error,
                                      std::optional<std::vector<orch::PlanStep>> plan,
                                      std::vector<orch::ActionResult> actions) {
  const std::string friendly = assistant::friendly_ai_error(error);
  assistant_reply_text = friendly;
  // Looks from the newest entry backwards for one without a response, which is the exchange this
  // failure belongs to.
  auto pending = std::find_if(chat_turns.rbegin(), chat_turns.rend(),
                              [](const assistant::ChatDisplayMessage& t) { return !t.response; });
  if (pending != chat_turns.rend()) {
    pending->error = friendly;
    // Copied, since the history below needs the plan and the actions as well.
    pending->plan = plan;
    pending->actions = actions;
  } else {
    assistant::ChatDisplayMessage entry;
    entry.error = friendly;
    entry.plan = plan;
    entry.actions = actions;
    chat_turns.push_back(std::move(entry));
  }
  chat_history.push_assistant_message(friendly, as_plan(plan), std::move(actions), friendly);
  save_chat_history(editor);
  pending_editor_action.reset();
  assistant_step_text.reset();
}

void AssistantArea::run_pending_editor_action(const AssistantEditor& editor) {
  if (!pending_editor_action) return;
  orch::PendingEditorAction action = std::move(*pending_editor_action);
  // A moved-from optional still holds a value, so without this reset the next call would run the
  // emptied action.
  pending_editor_action.reset();
  log()->info("⚡ Executing pending editor action: {}", action.name);
  // Returns without resuming, as there is no outcome yet. With a video job already running, the
  // action goes on to the paths below and is answered there.
  if (assistant::editor::starts_video_job(action.name) && !video_job) {
    start_video_generation(editor, std::move(action));
    return;
  }
  // Takes the action by mutable reference: after true it is not used again here, while false must
  // leave it intact for the lines below.
  if (start_media_job(editor, action)) return;
  const tools::ToolResponse response = execute_brain_action_with_result(editor, action.name, action.arguments);
  std::string shown = "None";
  if (response.result) {
    shown = "Some(";
    response.result->debug(shown);
    shown += ")";
  }
  log()->info("📤 Tool response: success={}, result={}", response.success, shown);
  if (response.success && assistant::editor::saves_after_success(action.name))
    save_project_after_brain_action(editor, action.name);
  resume_brain(editor, editor_action_outcome(action, response));
}

void AssistantArea::resume_brain(const AssistantEditor& editor, orch::EditorActionOutcome outcome) {
  const auto repaint = [r = editor.repaint] {
    if (r) r->request_repaint();
  };
  if (!brain) {
    repaint();
    return;
  }
  // Shared between this function and the thread's callable, so the Brain can still be recovered
  // below if the thread does not start.
  auto owned = std::make_shared<orch::Brain>(std::move(*brain));
  brain.reset();
  auto [tx, rx] = base::Channel<assistant::BrainTurnResult>::unbounded();
  brain_result_rx = std::move(rx);
  // Must come before the spawn, because the thread moves the Brain out of `owned`. Unlike the
  // start of a turn, nothing lowers the cancel flag here, so one raised earlier in the turn stays
  // raised.
  set_brain_event_sink(*owned);
  try {
    base::spawn_named("brain-resume", [tx = std::move(tx), owned, outcome = std::move(outcome), repaint]() mutable {
      assistant::brain_resume_thread(std::move(tx), std::move(*owned), std::move(outcome), repaint);
    });
  } catch (const std::exception& e) {
    // The resume cannot run: the assistant stays with the editor, idle.
    log()->error("Failed to resume the assistant's turn: {}", e.what());
    brain = std::move(*owned);
    // A receiver left behind would report a disconnected worker at the next poll, and the Brain
    // just put back would be replaced.
    brain_result_rx.reset();
    brain_event_rx.reset();
    brain_cancel_flag.reset();
  }
  repaint();
}

void AssistantArea::orphan_running_turn() {
  // Set only while a result is awaited; raised without a running turn, the flag would discard the
  // next turn's answer.
  if (brain_result_rx) brain_turn_orphaned = true;
  pending_editor_action.reset();
  assistant_step_text.reset();
  if (media_job) {
    media_job->stop->request();
    media_job.reset();
  }
  if (video_job) {
    // The job's outcome has no project to land in; the thread's late send is dropped.
    if (video_job->stop) video_job->stop->request();
    video_job.reset();
    // During a video job the Brain can be here rather than on a worker, where the orphan flag does
    // not reach it, so its conversation is dropped directly.
    if (brain) forget_conversation(*brain);
  }
}

void AssistantArea::save_project_after_brain_action(const AssistantEditor& editor, std::string_view action) {
  // Off the UI thread; `report_ended_saves` logs how it went.
  if (editor.session.queue_project_save(ProjectSaver::Kind::Assistant))
    log()->debug("Project save asked for after brain action: {}", action);
}

}  // namespace ve::app
