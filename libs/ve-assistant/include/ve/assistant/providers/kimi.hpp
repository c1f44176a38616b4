#pragma once
// The chat model: one chat-completions call per model turn, read into the
// reply records below and handed back as the first choice.
//
//   auto reply = kimi.chat_completion(brain.messages, brain.tools, 1.0f);   // KimiClient (service_clients.hpp)
//   if (!reply) return reply.error();          // "Kimi API error 401 Unauthorized: …" and the like
//   if (reply->finish_reason == "tool_calls") …
//
// Every record is read from an object by key (unknown keys skipped, a key
// given twice refused, null read as absent for optional fields) or from an
// array holding exactly its fields in order.
#include <cstdint>
#include <expected>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/orchestrator/records.hpp"
#include "ve/assistant/providers/service_clients.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::providers {

using orchestrator::FunctionCallEntry;
using orchestrator::ToolCallEntry;

struct ResponseMessage {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::vector<ToolCallEntry>> tool_calls;
  friend bool operator==(const ResponseMessage&, const ResponseMessage&) = default;
};

struct Choice {
  ResponseMessage message;
  std::optional<std::string> finish_reason;
  friend bool operator==(const Choice&, const Choice&) = default;
};

struct ApiError {
  std::string message;
  std::optional<json::Value> code;  // read and otherwise ignored
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

struct ChatResponse {
  std::optional<std::vector<Choice>> choices;
  std::optional<ApiError> error;
  friend bool operator==(const ChatResponse&, const ChatResponse&) = default;
};

// Reads a reply body by the rules above; the error is the JSON reader's text.
std::expected<ChatResponse, std::string> read_chat_response(std::string_view body);

// What the chat loop takes from a reply: the first choice without its role.
struct ChatReply {
  std::vector<ToolCallEntry> tool_calls;  // empty when the message had none
  std::string finish_reason;              // "stop" when the choice gave none
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  friend bool operator==(const ChatReply&, const ChatReply&) = default;
};

inline constexpr std::uint32_t chat_max_tokens = 24000;

// The request body in one pass, compact: "model", "messages", "tools" and
// "tool_choice":"auto" (both only when tools are given, also when empty),
// "temperature" (the 32-bit value's shortest text), "max_tokens". A message
// leaves out its absent members. Fails only on text that is not UTF-8.
std::expected<void, std::string> write_chat_request(std::string& out, std::string_view model,
                                                    std::span<const orchestrator::ConversationMessage> messages,
                                                    std::optional<std::span<const json::Value>> tools,
                                                    float temperature);
std::expected<std::string, std::string> write_chat_request(std::string_view model,
                                                           std::span<const orchestrator::ConversationMessage> messages,
                                                           std::optional<std::span<const json::Value>> tools,
                                                           float temperature);

}  // namespace ve::assistant::providers

template <>
struct ve::json::Describe<ve::assistant::orchestrator::FunctionCallEntry> {
  using T = ve::assistant::orchestrator::FunctionCallEntry;
  static constexpr auto value =
      record<T>("FunctionCallEntry", field("name", &T::name), field("arguments", &T::arguments));
};
template <>
struct ve::json::Describe<ve::assistant::orchestrator::ToolCallEntry> {
  using T = ve::assistant::orchestrator::ToolCallEntry;
  static constexpr auto value =
      record<T>("ToolCallEntry", field("id", &T::id), field("type", &T::type), field("function", &T::function));
};
template <>
struct ve::json::Describe<ve::assistant::providers::ResponseMessage> {
  using T = ve::assistant::providers::ResponseMessage;
  static constexpr auto value =
      record<T>("ResponseMessage", field("role", &T::role), field("content", &T::content),
                field("reasoning_content", &T::reasoning_content), field("tool_calls", &T::tool_calls));
};
template <>
struct ve::json::Describe<ve::assistant::providers::Choice> {
  using T = ve::assistant::providers::Choice;
  static constexpr auto value =
      record<T>("Choice", field("message", &T::message), field("finish_reason", &T::finish_reason));
};
template <>
struct ve::json::Describe<ve::assistant::providers::ApiError> {
  using T = ve::assistant::providers::ApiError;
  static constexpr auto value = record<T>("ApiError", field("message", &T::message), field("code", &T::code));
};
template <>
struct ve::json::Describe<ve::assistant::providers::ChatResponse> {
  using T = ve::assistant::providers::ChatResponse;
  static constexpr auto value = record<T>("ChatResponse", field("choices", &T::choices), field("error", &T::error));
};
