/*
 * Turns a conversation into a Kimi chat request, sends it and hands back the first choice of the
 * reply. Both chat_completion overloads write messages and tools straight into a text buffer,
 * while the two chat overloads start from a body the caller supplies; all four end in post, which
 * checks the credential, sends, and decodes the reply with read_chat_response. Failures travel
 * back as error strings in std::expected. post also fills in a missing finish reason, and
 * chat_completion depends on that when it dereferences the field.
 */
#include "ve/assistant/providers/kimi.hpp"

#include <fmt/format.h>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

std::expected<ChatResponse, std::string> read_chat_response(std::string_view body) {
  auto r = json::from_str<ChatResponse>(body);
  if (!r) return std::unexpected(r.error().to_string());
  // The move hands the decoded response over; returning *r as it stands would copy the choices and
  // their message texts.
  return std::move(*r);
}

namespace {

// A definition as written is about this long on average.
constexpr std::size_t tool_definition_estimate = 640;

// Optional fields are left out when unset instead of being written as null. A tool_calls list that
// is set but empty still writes an empty array.
void write_message(json::Writer& w, const orchestrator::ConversationMessage& m) {
  w.begin_object();
  w.key("role");
  w.string(m.role);
  if (m.content) {
    w.key("content");
    w.string(*m.content);
  }
  if (m.reasoning_content) {
    w.key("reasoning_content");
    w.string(*m.reasoning_content);
  }
  if (m.tool_calls) {
    w.key("tool_calls");
    w.begin_array();
    for (const auto& call : *m.tool_calls) {
      w.begin_object();
      w.key("id");
      w.string(call.id);
      w.key("type");
      w.string(call.type);
      w.key("function");
      w.begin_object();
      w.key("name");
      w.string(call.function.name);
      w.key("arguments");
      // The arguments go out as a JSON string, so arguments that are themselves JSON text end up
      // escaped inside quotes, not nested as an object.
      w.string(call.function.arguments);
      w.end_object();
      w.end_object();
    }
    w.end_array();
  }
  if (m.tool_call_id) {
    w.key("tool_call_id");
    w.string(*m.tool_call_id);
  }
  w.end_object();
}

}  // namespace

std::expected<void, std::string> write_chat_request(std::string& out, std::string_view model,
                                                    std::span<const orchestrator::ConversationMessage> messages,
                                                    std::optional<std::span<const json::Value>> tools,
                                                    float temperature) {
  // One buffer of about the final size: growing by doubling would copy the
  // conversation several times and leave blocks twice its size to free.
  std::size_t estimate = 256 + model.size();
  for (const auto& m : messages)
    estimate += 96 + orchestrator::trimmed_size(m) + (m.tool_calls ? m.tool_calls->size() * 24 : 0);
  if (tools) estimate += tools->size() * tool_definition_estimate;
  // For example, a 10-byte model name and one message of trimmed size 1000 with 2 tool calls give
  // 256 + 10 + 96 + 1000 + 48 = 1410. The extra eighth adds 176, so room for 1586 bytes is
  // reserved beyond what out already holds.
  out.reserve(out.size() + estimate + estimate / 8);
  json::Writer w(out);
  w.begin_object();
  w.key("model");
  w.string(model);
  w.key("messages");
  w.begin_array();
  for (const auto& m : messages) write_message(w, m);
  w.end_array();
  // Without tools both keys are absent. A span that is given but empty still writes an empty tools
  // array and the tool_choice.
  if (tools) {
    w.key("tools");
    w.begin_array();
    for (const auto& t : *tools) w.value(t);
    w.end_array();
    w.key("tool_choice");
    w.string("auto");
  }
  w.key("temperature");
  w.f32(temperature);
  w.key("max_tokens");
  w.u64(chat_max_tokens);
  w.end_object();
  w.finish();
  if (w.failed()) return std::unexpected(w.error()->to_string());
  return {};
}

std::expected<std::string, std::string> write_chat_request(std::string_view model,
                                                           std::span<const orchestrator::ConversationMessage> messages,
                                                           std::optional<std::span<const json::Value>> tools,
                                                           float temperature) {
  std::string out;
  if (auto written = write_chat_request(out, model, messages, tools, temperature); !written)
    return std::unexpected(std::move(written.error()));
  return out;
}

std::expected<ChatReply, std::string> KimiClient::chat_completion(
    std::span<const orchestrator::ConversationMessage> messages, std::optional<std::span<const json::Value>> tools,
    float temperature) const {
  // The buffer lives for this one call; a caller that sends repeatedly can pass its own to the
  // other overload and reuse the capacity.
  std::string buffer;
  return chat_completion(messages, tools, temperature, buffer);
}

std::expected<ChatReply, std::string> KimiClient::chat_completion(
    std::span<const orchestrator::ConversationMessage> messages, std::optional<std::span<const json::Value>> tools,
    float temperature, std::string& buffer) const {
  // write_chat_request appends to its output, so text left from an earlier call would end up in
  // front of the new body.
  buffer.clear();
  if (auto written = write_chat_request(buffer, model, messages, tools, temperature); !written)
    return std::unexpected(fmt::format("Kimi request failed: {}", written.error()));
  auto choice = post(buffer);
  if (!choice) return std::unexpected(std::move(choice.error()));
  ChatReply reply;
  if (choice->message.tool_calls) reply.tool_calls = std::move(*choice->message.tool_calls);
  // post has set finish_reason by now, even when the reply had none. Returning a Choice without it
  // would make this dereference undefined.
  reply.finish_reason = std::move(*choice->finish_reason);
  reply.content = std::move(choice->message.content);
  reply.reasoning_content = std::move(choice->message.reasoning_content);
  return reply;
}

std::expected<Choice, std::string> KimiClient::chat(const json::Value& body) const {
  std::string text;
  {
    json::Writer w(text);
    w.value(body);
    w.finish();
    if (w.failed()) return std::unexpected(fmt::format("Kimi request failed: {}", w.error()->to_string()));
  }
  return post(text);
}

// body is this call's own string, so the caller doesn't see post move it out and back.
std::expected<Choice, std::string> KimiClient::chat(std::string body) const { return post(body); }

// The first choice of the reply. The checks run in a fixed order: transport,
// status, decoding, an error inside the body (even beside choices), no choice.
std::expected<Choice, std::string> KimiClient::post(std::string& body) const {
  Endpoint to = endpoint();
  // The credential checked depends on whether proxy_base_url is set. A refusal returns before body
  // is moved, so the buffer still holds its text.
  const std::string_view credential = proxy_base_url ? std::string_view(auth_jwt) : std::string_view(api_token);
  if (!is_header_safe_credential(credential))
    return std::unexpected(fmt::format("Kimi request failed: {}", invalid_credential));

  HttpRequest request =
      HttpRequest::post(to.url).header("Authorization", std::move(to.authorization)).json_text(std::move(body));
  auto reply = http.send(request);
  // Taken back before the reply is checked, so the caller regains the buffer after a failed send
  // too.
  body = std::move(std::get<std::string>(request.body));  // the caller's buffer, capacity kept
  if (!reply) return std::unexpected(fmt::format("Kimi request failed: {}", reply.error().message));
  if (!reply->ok()) return std::unexpected(fmt::format("Kimi API error {}: {}", reply->status_text(), reply->text()));

  auto parsed = read_chat_response(reply->raw_text());
  if (!parsed) return std::unexpected(fmt::format("Failed to parse Kimi response: {}", parsed.error()));
  if (parsed->error) return std::unexpected(fmt::format("Kimi error: {}", parsed->error->message));
  if (!parsed->choices || parsed->choices->empty()) return std::unexpected(std::string("No response from Kimi"));

  Choice first = std::move(parsed->choices->front());
  if (!first.finish_reason) first.finish_reason = "stop";
  return first;
}

}  // namespace ve::assistant::providers
