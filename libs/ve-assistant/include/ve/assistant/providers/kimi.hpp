#pragma once
// The chat model: one chat-completions call per model turn, read into the
// reply records below and handed back as the first choice.
//
//   auto choice = kimi.chat(body);   // KimiClient (service_clients.hpp)   // body built by the chat loop
//   if (!choice) return choice.error();          // "Kimi API error 401 Unauthorized: …" and the like
//   if (choice->finish_reason == "tool_calls") …
//
// Every record is read from an object by key (unknown keys skipped, a key
// given twice refused, null read as absent for optional fields) or from an
// array holding exactly its fields in order.
#include <expected>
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

}  // namespace ve::assistant::providers

template <>
struct ve::json::Describe<ve::assistant::orchestrator::FunctionCallEntry> {
  using T = ve::assistant::orchestrator::FunctionCallEntry;
  static constexpr auto value = record<T>("FunctionCallEntry", field("name", &T::name), field("arguments", &T::arguments));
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
