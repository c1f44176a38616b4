#pragma once
// The assistant's stored conversations of one project ("chat_history.json"):
// the records, their strict reader, the file's exact pretty form, the
// conversation operations and the chat panel's exchanges rebuilt from them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/orchestrator/records.hpp"
#include "ve/json/error.hpp"
#include "ve/tools/tool.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::assistant {

using orchestrator::ActionResult;
using orchestrator::Plan;
using orchestrator::PlanStep;
using orchestrator::PlanStepStatus;

enum class ChatRole { user, assistant, system };

struct ChatMessage {
  ChatRole role = ChatRole::user;
  std::string content;
  std::optional<std::vector<tools::ToolCall>> tool_calls;
  std::optional<std::vector<tools::ToolResponse>> tool_results;
  std::optional<Plan> plan;
  std::vector<ActionResult> actions;
  bool cancelled = false;
  std::optional<std::string> error;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatConversation {
  std::string id;
  std::string title;
  // Unix seconds; the file keeps them unsigned.
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::vector<ChatMessage> messages;

  // A fresh random id, "New Chat", no messages, both times now.
  static ChatConversation create();
  friend bool operator==(const ChatConversation&, const ChatConversation&) = default;
};

// One exchange as the chat panel shows it; pending while `response` is none.
struct ChatDisplayMessage {
  std::string prompt;
  std::vector<ActionResult> actions;
  std::optional<std::string> response;
  std::optional<std::vector<PlanStep>> plan;
  std::optional<std::string> error;
  bool cancelled = false;
  friend bool operator==(const ChatDisplayMessage&, const ChatDisplayMessage&) = default;
};

struct ChatHistory {
  std::vector<ChatConversation> conversations;
  std::optional<std::string> active_conversation_id;

  // The whole file: an object or array root, surrounding whitespace only.
  // Every fault, however deep, refuses the whole text with its line and column.
  static std::expected<ChatHistory, json::Error> deserialize(std::string_view text);
  // The file's text: two-space indentation, no final newline. Fails only on
  // text that is not UTF-8.
  std::expected<std::string, json::Error> serialize() const;

  // The conversation named by `active_conversation_id` (first match); when
  // none is, a new one is appended and made active.
  ChatConversation& active_conversation_mut();
  // The first prompt of a conversation also titles it: its first 40
  // characters, trimmed, with "..." when the prompt was longer.
  void push_user_message(std::string content);
  void push_assistant_message(std::string content, std::optional<Plan> plan, std::vector<ActionResult> actions,
                              std::optional<std::string> error);
  void push_tool_call_message(std::string content, std::vector<tools::ToolCall> calls);
  void push_assistant_text(std::string content);

  // The messages of the active conversation, or none.
  const ChatConversation* active_conversation() const;
  friend bool operator==(const ChatHistory&, const ChatHistory&) = default;
};

// The chat panel's exchanges for a conversation's messages: a user message
// and the assistant message right after it make one exchange; system
// messages are skipped; tool calls and results are not shown.
std::vector<ChatDisplayMessage> rebuild_exchanges(const std::vector<ChatMessage>& messages);

// Unix seconds now; 0 for a clock before 1970.
std::uint64_t unix_now();

// The title a first prompt gives its conversation.
std::string title_from_prompt(std::string_view prompt);

}  // namespace ve::assistant
