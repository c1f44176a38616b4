#pragma once
// Speech from text with the Gemini speech model through "generateContent":
// one prebuilt voice, or several speakers each with their own.
//
//   auto req = gemini_tts::single_voice_request("Say cheerfully: hello", "Kore");
//   auto audio = gemini_tts::synthesize(client, req);   // bytes and MIME type, as sent
//
// No log lines and no state between calls.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/assistant/providers/google_clients.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

// Standard Base64 with canonical "=" padding and no bits left over.
std::expected<base::Bytes, std::string> decode_base64_payload(std::string_view text);

namespace gemini_tts {

inline constexpr std::string_view model = "gemini-2.5-flash-preview-tts";

struct TtsPart {
  std::string text;
  static constexpr auto json_describe() {
    return json::record<TtsPart>("TtsPart", json::field("text", &TtsPart::text));
  }
};
struct TtsContent {
  std::vector<TtsPart> parts;
  static constexpr auto json_describe() {
    return json::record<TtsContent>("TtsContent", json::field("parts", &TtsContent::parts));
  }
};
struct PrebuiltVoiceConfig {
  std::string voice_name;
  static constexpr auto json_describe() {
    return json::record<PrebuiltVoiceConfig>("PrebuiltVoiceConfig",
                                             json::field("voiceName", &PrebuiltVoiceConfig::voice_name));
  }
};
// Written as {} when no prebuilt voice is set, never left out.
struct VoiceConfig {
  std::optional<PrebuiltVoiceConfig> prebuilt_voice_config;
  static constexpr auto json_describe() {
    return json::record<VoiceConfig>(
        "VoiceConfig", json::field("prebuiltVoiceConfig", &VoiceConfig::prebuilt_voice_config).skip_if_none());
  }
};
struct SpeakerVoiceConfig {
  std::string speaker;
  VoiceConfig voice_config;
  static constexpr auto json_describe() {
    using S = SpeakerVoiceConfig;
    return json::record<S>("SpeakerVoiceConfig", json::field("speaker", &S::speaker),
                           json::field("voiceConfig", &S::voice_config));
  }
};
struct MultiSpeakerConfig {
  std::vector<SpeakerVoiceConfig> speaker_voice_configs;
  static constexpr auto json_describe() {
    return json::record<MultiSpeakerConfig>(
        "MultiSpeakerConfig", json::field("speakerVoiceConfigs", &MultiSpeakerConfig::speaker_voice_configs));
  }
};
struct SpeechConfig {
  VoiceConfig voice_config;
  std::optional<MultiSpeakerConfig> multi_speaker_config;
  static constexpr auto json_describe() {
    using S = SpeechConfig;
    return json::record<S>("SpeechConfig", json::field("voiceConfig", &S::voice_config),
                           json::field("multiSpeakerConfig", &S::multi_speaker_config).skip_if_none());
  }
};
struct GenerationConfig {
  std::vector<std::string> response_modalities;
  SpeechConfig speech_config;
  static constexpr auto json_describe() {
    using G = GenerationConfig;
    return json::record<G>("GenerationConfig", json::field("responseModalities", &G::response_modalities),
                           json::field("speechConfig", &G::speech_config));
  }
};
// The request as the service takes it: "contents", then "generationConfig".
struct TtsRequest {
  std::vector<TtsContent> contents;
  GenerationConfig generation_config;
  static constexpr auto json_describe() {
    return json::record<TtsRequest>("TtsRequest", json::field("contents", &TtsRequest::contents),
                                    json::field("generationConfig", &TtsRequest::generation_config));
  }
};

// One text part, the "AUDIO" modality and one prebuilt voice.
TtsRequest single_voice_request(std::string prompt, std::string voice_name);
// One text part, "voiceConfig" {} and one voice per (speaker, voice name).
TtsRequest dialogue_request(std::string prompt, const std::vector<std::pair<std::string, std::string>>& speakers);

struct InlineData {
  std::optional<std::string> mime_type;
  std::optional<std::string> data;
  static constexpr auto json_describe() {
    return json::record<InlineData>("InlineData", json::field("mimeType", &InlineData::mime_type),
                                    json::field("data", &InlineData::data));
  }
};
struct ResponsePart {
  std::optional<InlineData> inline_data;
  static constexpr auto json_describe() {
    return json::record<ResponsePart>("ResponsePart", json::field("inlineData", &ResponsePart::inline_data));
  }
};
struct CandidateContent {
  std::optional<std::vector<ResponsePart>> parts;
  static constexpr auto json_describe() {
    return json::record<CandidateContent>("CandidateContent", json::field("parts", &CandidateContent::parts));
  }
};
struct Candidate {
  std::optional<CandidateContent> content;
  static constexpr auto json_describe() {
    return json::record<Candidate>("Candidate", json::field("content", &Candidate::content));
  }
};
struct TtsError {
  std::string message;
  static constexpr auto json_describe() {
    return json::record<TtsError>("TtsError", json::field("message", &TtsError::message));
  }
};
struct TtsResponse {
  std::optional<std::vector<Candidate>> candidates;
  std::optional<TtsError> error;
  static constexpr auto json_describe() {
    return json::record<TtsResponse>("TtsResponse", json::field("candidates", &TtsResponse::candidates),
                                     json::field("error", &TtsResponse::error));
  }
};

struct SynthesizedAudio {
  base::Bytes audio;
  std::string mime_type;
  friend bool operator==(const SynthesizedAudio&, const SynthesizedAudio&) = default;
};

// The proxy's "google" route when proxied, else the key form without a
// project, else the regional Vertex AI form.
std::string endpoint(const GeminiTtsClient& c, std::string_view model_id, const GoogleSettings& settings = {});

std::expected<SynthesizedAudio, std::string> synthesize(const GeminiTtsClient& c, const TtsRequest& request,
                                                        const GoogleSettings& settings = {});

}  // namespace gemini_tts
}  // namespace ve::assistant::providers
