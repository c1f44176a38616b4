// One assistant turn: the chat loop between the model, the brain's own tools
// and the editor.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/providers/kimi.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/codec.hpp"
#include "ve/json/format.hpp"
#include "ve/json/writer.hpp"

namespace ve::assistant::orchestrator {

namespace {

using json::Value;

std::shared_ptr<spdlog::logger> log() {
  static auto l = base::logger("assistant.brain");
  return l;
}

// This counts model replies that carried tool calls, not the calls themselves, so a reply with
// five calls uses up one of the 50. The calls of the 50th reply still run; the limit stops the
// request that would follow them.
constexpr std::uint64_t max_tool_replies = 50;
constexpr float chat_temperature = 1.0f;
constexpr std::size_t logged_content_bytes = 100;

constexpr std::string_view cancelled_text = "Cancelled.";
constexpr std::string_view limit_text = "Reached maximum tool iterations. Please try a simpler request.";
constexpr std::string_view done_text = "Done!";
constexpr std::string_view out_of_space_text =
    "I got stuck thinking through that and ran out of space before doing anything. Could you make the request a bit "
    "more specific (e.g. which track, which order)?";
constexpr std::string_view unsure_text =
    "I wasn't sure how to handle that without doing something you didn't ask for. Could you rephrase with more detail?";

Value string_value(std::string_view s) { return Value::make_string(std::string(s)); }

// Tool message contents are written from sorted objects. A value holding text
// that is not UTF-8 cannot be written; the model then gets that fault instead.
std::string compact(const Value& v) {
  // The writer reports a fault only through failed(), so the text is used only once finish() has
  // run and that check has passed. The fallback is a fixed literal and cannot fail in the same
  // way.
  std::string out;
  json::Writer w(out);
  w.value(v);
  w.finish();
  if (!w.failed()) return out;
  log()->warn("Tool answer could not be written as JSON: {}", w.error()->to_string());
  return R"({"error":"tool answer is not valid UTF-8","success":false})";
}

// Nothing here sorts the members, so they are pushed in alphabetical order by hand. A new key has
// to go in at its sorted place, here and in editor_answer.
Value provider_answer(std::string_view tool, bool success, Value result) {
  Value::Object o;
  o.push_back({"result", std::move(result)});
  o.push_back({"success", Value::make_bool(success)});
  o.push_back({"tool", string_value(tool)});
  return Value(std::move(o));
}

// A missing error or result is written as null instead of being left out, so the model sees the
// same four keys for success and failure.
Value editor_answer(std::string_view action, bool success, const std::optional<Value>& result,
                    const std::optional<std::string>& error) {
  Value::Object o;
  o.push_back({"action", string_value(action)});
  o.push_back({"error", error ? string_value(*error) : Value()});
  o.push_back({"result", result ? *result : Value()});
  o.push_back({"success", Value::make_bool(success)});
  return Value(std::move(o));
}

ConversationMessage tool_message(std::string content, std::string tool_call_id) {
  return ConversationMessage{"tool", std::move(content), std::nullopt, std::nullopt, std::move(tool_call_id)};
}

// None, or Some("…") with the first 100 bytes cut back to a character boundary.
std::string logged_content(const std::optional<std::string>& content) {
  // The debug quoting escapes the text, so a reply with line breaks does not break up the log
  // line. An absent content and an empty one stay distinct: None against Some("").
  if (!content) return "None";
  std::string out = "Some(";
  json::append_debug_string(out, base::utf8::truncate_to_bytes(*content, logged_content_bytes));
  out += ')';
  return out;
}

// Unicode White_Space, the set a reply made only of spaces of any script is blank by.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text is blank, because all_of holds for an empty range. Text that is not valid UTF-8
// counts as not blank and is shown as it came. Two no-break spaces are four bytes above 0x7F, so
// the quick test passes them on and the decoded check finds them blank.
bool is_blank(std::string_view s) {
  // Any visible ASCII character settles it without decoding.
  if (std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80 && !is_white_space(c); })) return false;
  if (!base::utf8::is_valid(s)) return false;
  const std::u32string chars = base::utf8::to_u32(s);
  return std::all_of(chars.begin(), chars.end(), is_white_space);
}

}  // namespace

// A call left without an answer (the turn was cancelled, failed or an editor
// action was never resumed) would make the next request one the model's
// gateway refuses, so each gets a "Cancelled" answer before the new turn.
static void answer_orphaned_calls(Brain& b) {
  // Only the last assistant message with tool calls is looked at, and the tool answers after it
  // are matched by call id. With calls a, b and c and an answer for a alone, b and c get the
  // "Cancelled" answers, in the order of the calls.
  auto& m = b.messages;
  auto last = std::find_if(m.rbegin(), m.rend(), [](const ConversationMessage& msg) {
    return msg.role == "assistant" && msg.tool_calls && !msg.tool_calls->empty();
  });
  if (last == m.rend()) return;
  std::unordered_set<std::string_view> answered;
  // base() of a reverse iterator points one element past the one it names, so this walk starts at
  // the message right after the assistant's calls.
  for (auto it = last.base(); it != m.end(); ++it)
    if (it->role == "tool" && it->tool_call_id) answered.insert(*it->tool_call_id);
  // The answers are gathered apart and appended last. Pushing into the message list inside the
  // loop could reallocate it, which would invalidate both the iterator to the calls and the ids
  // viewed in the answered set.
  std::vector<ConversationMessage> answers;
  for (const auto& call : *last->tool_calls) {
    if (answered.contains(call.id)) continue;
    const std::string& name = call.function.name;
    Value content = Brain::is_editor_action(name)
                        ? editor_answer(name, false, std::nullopt, std::string("Cancelled"))
                        : provider_answer(name, false, Value(Value::Object{{"error", string_value("Cancelled")}}));
    answers.push_back(tool_message(compact(content), call.id));
  }
  for (auto& a : answers) m.push_back(std::move(a));
}

// Gives the zero-based position of the first step marked in progress. Without a plan, or with no
// such step, an action is recorded as belonging to no step.
static std::optional<std::uint64_t> current_step_index(const Brain& b) {
  if (!b.plan) return std::nullopt;
  const auto& steps = b.plan->steps;
  auto it = std::find_if(steps.begin(), steps.end(),
                         [](const PlanStep& s) { return s.status == PlanStepStatus::in_progress; });
  if (it == steps.end()) return std::nullopt;
  return static_cast<std::uint64_t>(it - steps.begin());
}

// The action results and the plan are copied, not moved, because the turn may go on after this
// response when the editor reports back.
static BrainResponse respond(const Brain& b, std::string_view message, bool cancelled = false) {
  return BrainResponse{std::string(message), b.action_results, std::nullopt, b.plan, cancelled};
}

static void send_event(const Brain& b, BrainEvent event) {
  if (b.event_sink) (void)b.event_sink->send(std::move(event));  // a closed channel is no fault of the turn
}

// The plan is replaced whole; a plan that does not decode empties it, and the
// model is told why so that it can send a better one.
static void handle_set_plan(Brain& b, const PendingToolCall& call) {
  auto decoded = PlanStep::deserialize(call.arguments);
  std::vector<PlanStep> steps;
  std::string reason;
  if (decoded)
    steps = std::move(*decoded);
  else
    reason = std::move(decoded.error());
  log()->info("set_plan: {} step(s)", steps.size());
  if (!reason.empty()) log()->warn("set_plan rejected: {}", reason);
  // The plan takes a copy because the same steps are moved into the event on the next line;
  // swapping the two would store an emptied plan. The event goes out for a rejected plan too, with
  // no steps in it.
  b.plan = Plan{steps};
  send_event(b, BrainEvent(std::in_place_type<BrainEventPlanUpdated>, std::move(steps)));
  std::string content = R"({"ok":true})";
  if (!reason.empty()) {
    Value::Object refusal;
    refusal.push_back({"error", string_value(fmt::format("Invalid plan: {}", reason))});
    refusal.push_back({"ok", Value::make_bool(false)});
    content = compact(Value(std::move(refusal)));
  }
  // The answer is pushed whether the plan was accepted or not, since the model expects one tool
  // message for this call id.
  b.messages.push_back(tool_message(std::move(content), call.id));
}

std::expected<BrainResponse, std::string> Brain::send_message(std::string text) {
  // State of the previous turn is dropped here, while the messages are kept. Calls still queued
  // are forgotten as work to do, but their ids remain in the last assistant message, which is
  // where answer_orphaned_calls finds them. That has to happen before the user message is added,
  // so that the answers directly follow the calls they belong to.
  pending_tool_calls.clear();
  action_results.clear();
  tool_iterations = 0;
  pending_step_description.reset();
  plan.reset();
  handed_back_call_id.reset();
  answer_orphaned_calls(*this);
  messages.push_back(ConversationMessage{"user", std::move(text), std::nullopt, std::nullopt, std::nullopt});
  return run_chat_loop();
}

// Continues the turn that run_chat_loop left when it handed out an editor action. Nothing is
// reset, so the remaining queued calls, the plan and the iteration count carry over. The message
// content is built first because the outcome's fields are moved into the action record afterwards.
std::expected<BrainResponse, std::string> Brain::resume_with_results(EditorActionOutcome outcome) {
  log()->info("Received execution result for {}: success={}, result={}", outcome.name, outcome.success,
              outcome.result ? compact(*outcome.result) : std::string("null"));
  // Without an id the answer goes to the call this turn handed back last.
  std::string id = outcome.tool_call_id ? std::move(*outcome.tool_call_id) : handed_back_call_id.value_or("unknown");
  std::string content = compact(editor_answer(outcome.name, outcome.success, outcome.result, outcome.error));
  // A moved-from optional still counts as holding a value, so the reset is what really empties it.
  // The description therefore goes to the first action recorded after a reply, and later actions
  // of the same reply have none.
  std::optional<std::string> description = std::move(pending_step_description);
  pending_step_description.reset();
  action_results.push_back(ActionResult{current_step_index(*this), std::move(description), std::move(outcome.name),
                                        outcome.success, std::move(outcome.result), std::move(outcome.error)});
  messages.push_back(tool_message(std::move(content), std::move(id)));
  return run_chat_loop();
}

// Each pass does one thing: stop on a cancel, work off one queued call, or ask the model. Queued
// calls go first, so the next request is sent only when the queue is empty and the answers are in
// the conversation. The loop ends with a final text, an editor action to perform, a cancel, the
// iteration limit or a failed request.
std::expected<BrainResponse, std::string> Brain::run_chat_loop() {
  for (;;) {
    // exchange reads and clears the flag in one step, so one cancel ends one run of the loop. The
    // check sits between calls and requests and does not interrupt one in progress.
    if (cancel_flag->exchange(false)) {
      send_event(*this, BrainEventCancelled{});
      return respond(*this, cancelled_text, true);
    }

    if (!pending_tool_calls.empty()) {
      PendingToolCall call = std::move(pending_tool_calls.front());
      pending_tool_calls.erase(pending_tool_calls.begin());
      if (call.name == "set_plan") {
        handle_set_plan(*this, call);
        continue;
      }
      if (is_editor_action(call.name)) {
        log()->info("Returning pending editor action: {} (call_id={})", call.name, call.id);
        // The id is kept before it is moved into the response, because resume_with_results falls
        // back to it when the editor sends none. The step description is only copied into the
        // response, as the resume still has to record it.
        handed_back_call_id = call.id;
        BrainResponse r = respond(*this, fmt::format("Executing: {}", call.name));
        r.pending_editor_action = PendingEditorAction{std::move(call.name), std::move(call.id),
                                                      std::move(call.arguments), pending_step_description};
        return r;
      }
      ProviderToolResult done = execute_provider_tool(call);
      std::optional<std::string> error;
      if (!done.success)
        if (const Value* e = done.result.find("error"); e && e->is_string()) error = e->as_string();
      std::optional<std::string> description = std::move(pending_step_description);
      pending_step_description.reset();
      // The result is copied into the message text before it is moved into the action record
      // below.
      std::string content = compact(provider_answer(done.tool, done.success, done.result));
      action_results.push_back(ActionResult{current_step_index(*this), std::move(description), std::move(done.tool),
                                            done.success, std::move(done.result), std::move(error)});
      messages.push_back(tool_message(std::move(content), std::move(call.id)));
      continue;
    }

    if (tool_iterations >= max_tool_replies) return respond(*this, limit_text);

    trim_conversation();
    auto reply = kimi.chat_completion(messages, tools, chat_temperature, request_buffer);
    if (!reply) return std::unexpected(std::move(reply.error()));

    if (reply->reasoning_content) log()->info("Kimi reasoning: {}", *reply->reasoning_content);
    log()->info("Kimi finish_reason={}, tool_calls={}, content={}", reply->finish_reason, reply->tool_calls.size(),
                logged_content(reply->content));

    // Both conditions are needed. A reply that names calls but finished for another reason is
    // treated as text, and its calls are not stored in the conversation, so they leave nothing to
    // answer.
    if (reply->finish_reason == "tool_calls" && !reply->tool_calls.empty()) {
      pending_step_description = reply->content;  // absent when the reply had no text
      for (const auto& call : reply->tool_calls) {
        // Arguments that do not parse become an empty object instead of dropping the call. The
        // call still runs and gets its answer, so the model can learn from the tool's own
        // complaint.
        auto arguments = json::parse(call.function.arguments);
        if (!arguments) {
          log()->warn("Failed to parse tool arguments for {}: {} — raw: {}", call.function.name,
                      arguments.error().to_string(), call.function.arguments);
          arguments = Value(Value::Object{});
        }
        pending_tool_calls.push_back(PendingToolCall{call.id, call.function.name, std::move(*arguments)});
      }
      // This comes after the loop above, which still reads the calls and the content that are
      // moved away here.
      messages.push_back(ConversationMessage{"assistant", std::move(reply->content),
                                             std::move(reply->reasoning_content), std::move(reply->tool_calls),
                                             std::nullopt});
      ++tool_iterations;
      continue;
    }

    // The reply's own text wins if it is not blank. Otherwise "Done!" is used if the turn recorded
    // an action, then the out-of-space text if the reply was cut off by length, then the unsure
    // text.
    std::string_view text;
    if (reply->content && !is_blank(*reply->content))
      text = *reply->content;
    else if (!action_results.empty())
      text = done_text;
    else if (reply->finish_reason == "length")
      text = out_of_space_text;
    else
      text = unsure_text;
    std::string answer(text);
    messages.push_back(ConversationMessage{"assistant", answer, std::nullopt, std::nullopt, std::nullopt});
    return respond(*this, answer);
  }
}

}  // namespace ve::assistant::orchestrator
