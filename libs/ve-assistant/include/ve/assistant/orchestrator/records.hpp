#pragma once
// The conversation and turn records the Brain holds.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ve/json/value.hpp"

namespace ve::assistant::orchestrator {

struct FunctionCallEntry {
  std::string name;
  std::string arguments;  // JSON text, kept exactly as the model sent it
  friend bool operator==(const FunctionCallEntry&, const FunctionCallEntry&) = default;
};

// One tool call inside an assistant message.
struct ToolCallEntry {
  std::string id;
  std::string type;  // "function"
  FunctionCallEntry function;
  friend bool operator==(const ToolCallEntry&, const ToolCallEntry&) = default;
};

struct ConversationMessage {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ToolCallEntry>> tool_calls;
  std::optional<std::string> tool_call_id;
  friend bool operator==(const ConversationMessage&, const ConversationMessage&) = default;
};

// A call of the model that waits for its result.
struct PendingToolCall {
  std::string id;
  std::string name;
  json::Value arguments;
  friend bool operator==(const PendingToolCall&, const PendingToolCall&) = default;
};

// One tool or editor action run during the turn.
struct ActionResult {
  std::optional<std::uint64_t> step_index;
  std::optional<std::string> step_description;
  std::string action;
  bool success = false;
  std::optional<json::Value> result;
  std::optional<std::string> error;
  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

enum class PlanStepStatus { pending, in_progress, completed };

struct PlanStepStatusInfo {
  std::string_view json;
  std::string_view display;
};
inline constexpr std::array<PlanStepStatusInfo, 3> plan_step_status_table = {{
    {"pending", "Pending"},
    {"in_progress", "InProgress"},
    {"completed", "Completed"},
}};
inline constexpr const PlanStepStatusInfo& info(PlanStepStatus s) {
  return plan_step_status_table[static_cast<std::size_t>(s)];
}

struct PlanStep {
  std::string content;
  std::string active_form;  // empty when not given
  PlanStepStatus status = PlanStepStatus::pending;

  // The steps of set_plan's arguments: {"steps": [...]} (other members
  // ignored) or [[...]]; a step is {"content", "status"[, "active_form"]} or
  // [content, active_form, status]. A key given twice, a missing or mistyped
  // member (null included) or another status text is refused with the JSON
  // reader's message.
  static std::expected<std::vector<PlanStep>, std::string> deserialize(const json::Value& arguments);
  friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

// The checklist the model publishes with set_plan.
struct Plan {
  std::vector<PlanStep> steps;
  friend bool operator==(const Plan&, const Plan&) = default;
};

// Progress messages of a running turn to the editor.
struct BrainEventPlanUpdated {
  std::vector<PlanStep> steps;
  friend bool operator==(const BrainEventPlanUpdated&, const BrainEventPlanUpdated&) = default;
};
struct BrainEventCancelled {
  friend bool operator==(const BrainEventCancelled&, const BrainEventCancelled&) = default;
};
using BrainEvent = std::variant<BrainEventPlanUpdated, BrainEventCancelled>;

// An editor action the turn hands back; the editor runs it and resumes the turn.
struct PendingEditorAction {
  std::string name;
  std::string tool_call_id;
  json::Value arguments;
  std::optional<std::string> step_description;
  friend bool operator==(const PendingEditorAction&, const PendingEditorAction&) = default;
};

// What the editor reports after running a PendingEditorAction.
struct EditorActionOutcome {
  std::string name;
  std::optional<std::string> error;
  std::optional<std::string> tool_call_id;  // copied from the pending action
  std::optional<json::Value> result;
  bool success = false;
  friend bool operator==(const EditorActionOutcome&, const EditorActionOutcome&) = default;
};

// What one step of a turn returns: a final text, "Executing: {name}" with the
// action to run, "Cancelled." or the tool-iteration limit text.
struct BrainResponse {
  std::string message;
  std::vector<ActionResult> actions;
  std::optional<PendingEditorAction> pending_editor_action;
  std::optional<Plan> plan;
  bool cancelled = false;
  friend bool operator==(const BrainResponse&, const BrainResponse&) = default;
};

// A provider tool's own answer: its result value, or the error text the model sees.
using ToolOutcome = std::expected<json::Value, std::string>;

struct ProviderToolResult {
  std::string tool;
  json::Value result;  // {"error": text} when the tool failed
  bool success = false;
  friend bool operator==(const ProviderToolResult&, const ProviderToolResult&) = default;
};

}  // namespace ve::assistant::orchestrator
