#pragma once
// The brain's own tools: the table the executor dispatches on, and the rules
// every tool body shares for reading its arguments and writing its result.
//
//   ToolOutcome speak(const ElevenLabsClient& c, const json::Value& args) {
//     const std::string* text = string_argument(args, "text");
//     if (!text) return std::unexpected("Missing text");
//     auto audio = decode_base64_argument(*sample, "audio");   // "Failed to decode audio: Invalid padding"
//     ...
//     return sorted_object({{"bytes", count_value(n)}, {"audio_base64", ...}});   // keys end up in byte order
//   }
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ve/assistant/orchestrator/records.hpp"
#include "ve/assistant/providers/http_client.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::orchestrator {

struct Brain;

// One row of the tool table. `client_message` is what the tool answers when
// the client it needs is absent, checked before any argument is read; a row
// without one checks no client (the delegated handlers check their own).
struct ProviderTool {
  std::string_view name;
  std::optional<std::string_view> client_message;
  bool (*client_present)(const Brain&) = nullptr;
  ToolOutcome (*run)(const Brain&, const json::Value& arguments) = nullptr;
};

// All 34 rows, in table order.
std::span<const ProviderTool> provider_tools();
// The row of exactly this name.
const ProviderTool* find_provider_tool(std::string_view name);

// An argument counts only when the arguments are an object and its value is a
// string; anything else is absent.
const std::string* string_argument(const json::Value& arguments, std::string_view key);

// An integer as written (no fraction, no exponent) within 64 bits, held in
// 32 signed bits by saturating; anything else, or no value, is `fallback`.
std::int32_t clamped_i32_argument(const json::Value& arguments, std::string_view key, std::int32_t fallback);

// Strict standard base64 with canonical padding; the error is
// "Failed to decode {kind}: {reason}".
std::expected<base::Bytes, std::string> decode_base64_argument(std::string_view text, std::string_view kind);

// Sends one request of a tool that speaks to its service itself. An error
// status gives "{status_label} {status}: {body}", the body empty when it broke
// off; a 2xx body that broke off gives `body_failure` and the fault; no reply
// at all gives "Request failed: {fault}".
std::expected<providers::HttpResponse, std::string> send_tool_request(const providers::HttpClient& http,
                                                                      const providers::HttpRequest& request,
                                                                      std::string_view status_label,
                                                                      std::string_view body_failure);

// A result object with its keys in ascending byte order (of a repeated key the last stays).
json::Value sorted_object(json::Value::Object members);
// A single-precision number widened to double; null when not finite.
json::Value f32_value(float v);
json::Value f64_value(double v);
// Counts and sizes are integers.
json::Value count_value(std::uint64_t n);
// A service's text, invalid UTF-8 sequences replaced, so that it can be written as JSON.
json::Value text_value(std::string_view service_text);

// The "next_action" text of the 20 tools that make media: which editor call imports it.
std::optional<std::string_view> next_action_hint(std::string_view tool);

}  // namespace ve::assistant::orchestrator
