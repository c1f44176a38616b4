#include "ve/assistant/providers/kimi.hpp"

#include <fmt/format.h>

#include "ve/json/json.hpp"

namespace ve::assistant::providers {

std::expected<ChatResponse, std::string> read_chat_response(std::string_view body) {
  auto r = json::from_str<ChatResponse>(body);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

// The first choice of the reply. The checks run in a fixed order: transport,
// status, decoding, an error inside the body (even beside choices), no choice.
std::expected<Choice, std::string> KimiClient::chat(const json::Value& body) const {
  Endpoint to = endpoint();
  const std::string_view credential = proxy_base_url ? std::string_view(auth_jwt) : std::string_view(api_token);
  if (!is_header_safe_credential(credential)) return std::unexpected(fmt::format("Kimi request failed: {}", invalid_credential));

  auto reply = http.send(HttpRequest::post(to.url).header("Authorization", std::move(to.authorization)).json(body));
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
