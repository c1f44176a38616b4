#pragma once
// The conversation and turn records the Brain holds.
#include <array>
#include <cstdint>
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

}  // namespace ve::assistant::orchestrator
