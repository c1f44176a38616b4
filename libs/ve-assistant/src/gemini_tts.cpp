/*
 * Builds text-to-speech requests for one voice or several speakers, sends them and unpacks the
 * audio from the reply. A request builder fills in a TtsRequest, which synthesize posts to the
 * address chosen by endpoint; the base64 audio in the answer is then decoded to bytes. Failures of
 * the transport, the HTTP status, the parsing or the content come back as error text.
 */
#include "ve/assistant/providers/gemini_tts.hpp"

#include <fmt/format.h>

#include "ve/assistant/providers/proxy.hpp"

namespace ve::assistant::providers {

std::expected<base::Bytes, std::string> decode_base64_payload(std::string_view text) {
  auto bytes = base::base64_decode_strict(text);
  if (!bytes) return std::unexpected(fmt::format("Failed to decode: {}", bytes.error()));
  return std::move(*bytes);
}

namespace gemini_tts {

namespace {

// Both kinds of request share this base: one content with one part holding the whole prompt, and
// audio as the only response form. The callers add just the speech configuration.
TtsRequest audio_request(std::string prompt) {
  TtsRequest r;
  r.contents.push_back(TtsContent{{TtsPart{std::move(prompt)}}});
  r.generation_config.response_modalities = {"AUDIO"};
  return r;
}

}  // namespace

TtsRequest single_voice_request(std::string prompt, std::string voice_name) {
  TtsRequest r = audio_request(std::move(prompt));
  r.generation_config.speech_config.voice_config.prebuilt_voice_config = PrebuiltVoiceConfig{std::move(voice_name)};
  return r;
}

TtsRequest dialogue_request(std::string prompt, const std::vector<std::pair<std::string, std::string>>& speakers) {
  TtsRequest r = audio_request(std::move(prompt));
  MultiSpeakerConfig multi;
  // Each pair is speaker name first, voice name second, and the order of the list is kept.
  for (const auto& [speaker, voice] : speakers)
    multi.speaker_voice_configs.push_back({speaker, VoiceConfig{PrebuiltVoiceConfig{voice}}});
  r.generation_config.speech_config.multi_speaker_config = std::move(multi);
  return r;
}

// A proxy wins over a project id, and a project id over the plain key. Only the plain key form
// carries the key in the query; for the other two, synthesize must send a bearer header, so the
// order of the tests here and there has to stay the same.
std::string endpoint(const GeminiTtsClient& c, std::string_view model_id, const GoogleSettings& settings) {
  if (c.proxy)
    return proxy_url(c.proxy->proxy_base_url, "google",
                     fmt::format("https://{}/v1beta/models/{}:generateContent", settings.gemini_host, model_id));
  if (!c.project_id)
    return fmt::format("https://{}/v1beta/models/{}:generateContent?key={}", settings.gemini_host, model_id, c.api_key);
  return fmt::format("https://{}-{}/v1/projects/{}/locations/{}/publishers/google/models/{}:generateContent",
                     c.location, settings.vertex_host, *c.project_id, c.location, model_id);
}

std::expected<SynthesizedAudio, std::string> synthesize(const GeminiTtsClient& c, const TtsRequest& request,
                                                        const GoogleSettings& settings) {
  auto http_request = HttpRequest::post(endpoint(c, model, settings));
  http_request.header("Content-Type", "application/json");
  if (c.proxy)
    http_request.header("Authorization", bearer(c.proxy->auth_jwt));
  else if (c.project_id)
    http_request.header("Authorization", bearer(c.api_key));
  http_request.json_text(json::to_string(request).value());
  auto reply = c.http.send(http_request);
  if (!reply) return std::unexpected(fmt::format("Request failed: {}", reply.error().message));
  if (!reply->ok()) return std::unexpected(fmt::format("Gemini TTS error {}: {}", reply->status_text(), reply->text()));
  auto parsed = json::from_str<TtsResponse>(reply->text());
  if (!parsed) return std::unexpected(fmt::format("Failed to parse response: {}", parsed.error().to_string()));
  // A reply with a success status can still carry an error object, so this is tested before the
  // candidates and its message is not lost behind "No audio data".
  if (parsed->error) return std::unexpected(fmt::format("Gemini TTS error: {}", parsed->error->message));
  // Only the first part of the first candidate is looked at.
  if (!parsed->candidates || parsed->candidates->empty()) return std::unexpected("No audio data in response");
  const auto& content = parsed->candidates->front().content;
  if (!content || !content->parts || content->parts->empty()) return std::unexpected("No audio data in response");
  const auto& inline_data = content->parts->front().inline_data;
  if (!inline_data) return std::unexpected("No audio data in response");
  if (!inline_data->data) return std::unexpected("No audio bytes");
  auto bytes = decode_base64_payload(*inline_data->data);
  if (!bytes) return std::unexpected(bytes.error());
  // The bytes are passed on as decoded, and the type is assumed to be WAV only when the reply
  // names none.
  return SynthesizedAudio{std::move(*bytes), inline_data->mime_type.value_or("audio/wav")};
}

}  // namespace gemini_tts
}  // namespace ve::assistant::providers
