/*
 * Generates music through the Lyria interactions endpoint on Vertex. generate_music builds the
 * request, with plan_music choosing model and length from the asked duration, and send_interaction
 * posts it and decodes the reply into a LyriaAudio. The reply is checked in order: transport, HTTP
 * status, parsing, an error in the body, the generation status, then the outputs. A failed check
 * returns an error string, so a returned LyriaAudio has had audio data decoded into it.
 */
#include "ve/assistant/providers/lyria.hpp"

#include <fmt/format.h>

#include "ve/assistant/providers/proxy.hpp"
#include "ve/base/log.hpp"

namespace ve::assistant::providers::lyria {
namespace {

// The static logger is created on the first call and shared by later ones.
std::shared_ptr<spdlog::logger> log() {
  static auto l = base::logger("assistant.lyria");
  return l;
}

// The first `n` code points of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
  // Bytes of the form 10xxxxxx continue a code point, so the rest are counted as starts. The loop
  // stops at the start of code point n + 1, which keeps the last one whole: for "aéb" and n = 2 it
  // stops at index 3 and returns the three bytes of "aé".
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return text.substr(0, i);
}

}  // namespace

// The path doesn't depend on the model, which travels in the request body. With a proxy set, the
// direct URL is still built first and then wrapped.
std::string vertex_endpoint(const LyriaClient& c, std::string_view, const GoogleSettings& settings) {
  std::string direct = fmt::format("https://{}/v1beta1/projects/{}/locations/global/interactions", settings.vertex_host,
                                   c.project_id.value_or(settings.default_project));
  if (c.proxy) return gcloud_proxy_url(c.proxy->proxy_base_url, direct);
  return direct;
}

// Up to 30 seconds goes to the clip model; from 31 on the pro model is used, capped at 184. So 30
// stays 30, 31 switches model, and 200 becomes 184.
MusicPlan plan_music(std::int32_t duration_seconds) {
  if (duration_seconds < 31) return {std::string(clip_model), std::min(duration_seconds, 30)};
  return {std::string(pro_model), std::min(duration_seconds, 184)};
}

Lyria3Request music_request(std::string_view prompt, std::int32_t duration_seconds,
                            const std::optional<std::string>& negative_prompt) {
  MusicPlan plan = plan_music(duration_seconds);
  // The prompt names the planned length, not the asked one: a request for 200 seconds says
  // "approximately 184 seconds long".
  std::string text = negative_prompt ? fmt::format("{}, approximately {} seconds long. Avoid: {}", prompt,
                                                   plan.duration_seconds, *negative_prompt)
                                     : fmt::format("{}, approximately {} seconds long", prompt, plan.duration_seconds);
  return Lyria3Request{std::move(plan.model), {Lyria3Input::text_part(std::move(text))}};
}

std::expected<LyriaAudio, std::string> send_interaction(const LyriaClient& c, const Lyria3Request& request,
                                                        std::int32_t duration_seconds, const GoogleSettings& settings) {
  std::string url = vertex_endpoint(c, request.model, settings);
  log()->info("[Lyria] Sending request to: {}", url);
  log()->info("[Lyria] Request: {}", json::debug(request));
  auto http_request = HttpRequest::post(url);
  http_request.header("Content-Type", "application/json");
  // A key-only client is left without a credential, as the service's key form is not used here.
  if (c.use_service_account || c.project_id) {
    auto token = get_access_token(c, settings);
    if (!token) return std::unexpected(token.error());
    http_request.header("Authorization", bearer(*token));
  }
  http_request.json_text(json::to_string(request).value());
  auto reply = c.http.send(http_request);
  if (!reply) return std::unexpected(fmt::format("Request failed: {}", reply.error().message));
  if (!reply->ok()) {
    std::string body = reply->text();
    log()->error("[Lyria] API error {}: {}", reply->status_text(), body);
    return std::unexpected(fmt::format("Lyria API error {}: {}", reply->status_text(), body));
  }
  std::string body = reply->text();
  log()->info("[Lyria] Response (first 500 chars): {}", first_chars(body, 500));
  auto parsed = json::from_str<Lyria3Response>(body);
  if (!parsed)
    return std::unexpected(
        fmt::format("Failed to parse response: {} - Raw: {}", parsed.error().to_string(), first_chars(body, 200)));
  if (parsed->error)
    return std::unexpected(fmt::format("Lyria error: {}", parsed->error->message.value_or("Unknown error")));
  // A reply with no status at all passes; one that is present must be "success" or "completed".
  if (parsed->status && *parsed->status != "success" && *parsed->status != "completed")
    return std::unexpected(fmt::format("Lyria generation status: {}", *parsed->status));
  if (!parsed->outputs) return std::unexpected("No outputs in response");

  LyriaAudio out;
  out.mime_type = "audio/mpeg";
  bool have_audio = false;
  // The first two texts are kept in order and later ones dropped. For audio the last output with
  // data wins, while one undecodable payload fails the whole call. An audio output without data
  // can still set the MIME type.
  for (auto& o : *parsed->outputs) {
    if (o.type == "text") {
      if (!o.text) continue;
      if (!out.first_text)
        out.first_text = std::move(o.text);
      else if (!out.second_text)
        out.second_text = std::move(o.text);
    } else if (o.type == "audio") {
      if (o.data) {
        auto bytes = base::base64_decode_strict(*o.data);
        if (!bytes) return std::unexpected(fmt::format("Failed to decode audio: {}", bytes.error()));
        out.audio = std::move(*bytes);
        have_audio = true;
      }
      if (o.mime_type) out.mime_type = std::move(*o.mime_type);
    }
  }
  if (!have_audio) return std::unexpected("No audio data in response");
  // This is the length passed in by the caller, not one measured from the audio.
  out.duration_seconds = duration_seconds;
  return out;
}

std::expected<LyriaAudio, std::string> generate_music(const LyriaClient& c, std::string_view prompt,
                                                      std::int32_t duration_seconds,
                                                      const std::optional<std::string>& negative_prompt,
                                                      const GoogleSettings& settings) {
  Lyria3Request request = music_request(prompt, duration_seconds, negative_prompt);
  // plan_music depends on the duration alone, so this second call gives the same length that
  // music_request put in the prompt.
  return send_interaction(c, request, plan_music(duration_seconds).duration_seconds, settings);
}

}  // namespace ve::assistant::providers::lyria
