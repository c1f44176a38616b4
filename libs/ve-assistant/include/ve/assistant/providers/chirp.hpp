#pragma once
// Google Cloud Speech-to-Text with the "chirp_3" model, and the addresses of
// the Text-to-Speech methods used for voice cloning.
//
//   auto t = chirp::transcribe(client, wav_bytes, /*diarization=*/true, std::nullopt);
//   if (t) for (const auto& w : t->words) use(w.word, w.start, w.end, w.speaker);
//
// No log lines and no state between calls: one request, one reply.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/providers/google_clients.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

// The error record inside Speech and Text-to-Speech replies.
struct ChirpError {
  std::string message;
  static constexpr auto json_describe() {
    return json::record<ChirpError>("ChirpError", json::field("message", &ChirpError::message));
  }
  // Null or an object, as the executor's Text-to-Speech readers take it.
  static std::expected<std::optional<ChirpError>, std::string> deserialize(std::string_view json_text);
  friend bool operator==(const ChirpError&, const ChirpError&) = default;
};

enum class ChirpLanguage { English, German, Spanish, French, Portuguese, Japanese, Hindi, Korean, Chinese };

namespace chirp {

// The hosts are settings; paths and the regional rule ("{location}-{host}") are fixed.
struct ChirpSettings {
  std::string stt_host = "speech.googleapis.com";
  std::string tts_host = "texttospeech.googleapis.com";
};

std::string_view code(ChirpLanguage language);

struct DiarizationConfig {
  std::int32_t min_speaker_count = 1;
  std::int32_t max_speaker_count = 6;
  static constexpr auto json_describe() {
    using json::field;
    using D = DiarizationConfig;
    return json::record<D>("DiarizationConfig", field("minSpeakerCount", &D::min_speaker_count),
                           field("maxSpeakerCount", &D::max_speaker_count));
  }
};
struct RecognitionFeatures {
  bool enable_word_time_offsets = true;
  bool enable_word_confidence = true;
  bool enable_automatic_punctuation = true;
  bool enable_spoken_punctuation = false;
  std::optional<DiarizationConfig> diarization_config;
  static constexpr auto json_describe() {
    using json::field;
    using F = RecognitionFeatures;
    return json::record<F>("RecognitionFeatures", field("enableWordTimeOffsets", &F::enable_word_time_offsets),
                           field("enableWordConfidence", &F::enable_word_confidence),
                           field("enableAutomaticPunctuation", &F::enable_automatic_punctuation),
                           field("enableSpokenPunctuation", &F::enable_spoken_punctuation),
                           field("diarizationConfig", &F::diarization_config).skip_if_none());
  }
};
struct RecognitionConfig {
  std::vector<std::string> language_codes{"auto"};
  std::string model = "chirp_3";
  RecognitionFeatures features;
  static constexpr auto json_describe() {
    using json::field;
    using C = RecognitionConfig;
    return json::record<C>("RecognitionConfig", field("languageCodes", &C::language_codes), field("model", &C::model),
                           field("features", &C::features));
  }
};
struct RecognitionAudio {
  std::optional<std::string> content;
  std::optional<std::string> uri;
  static constexpr auto json_describe() {
    using json::field;
    using A = RecognitionAudio;
    return json::record<A>("RecognitionAudio", field("content", &A::content).skip_if_none(),
                           field("uri", &A::uri).skip_if_none());
  }
};
struct RecognizeRequest {
  RecognitionConfig config;
  RecognitionAudio audio;
  static constexpr auto json_describe() {
    using json::field;
    return json::record<RecognizeRequest>("RecognizeRequest", field("config", &RecognizeRequest::config),
                                          field("audio", &RecognizeRequest::audio));
  }
};

struct TranscribeWord {
  std::optional<std::string> word;
  std::optional<std::string> start_offset;
  std::optional<std::string> end_offset;
  std::optional<float> confidence;
  std::optional<std::string> speaker_label;
  static constexpr auto json_describe() {
    using json::field;
    using W = TranscribeWord;
    return json::record<W>("TranscribeWord", field("word", &W::word), field("startOffset", &W::start_offset),
                           field("endOffset", &W::end_offset), field("confidence", &W::confidence),
                           field("speakerLabel", &W::speaker_label));
  }
};
struct TranscribeAlternative {
  std::optional<std::string> transcript;
  std::optional<float> confidence;
  std::optional<std::vector<TranscribeWord>> words;
  static constexpr auto json_describe() {
    using json::field;
    using A = TranscribeAlternative;
    return json::record<A>("TranscribeAlternative", field("transcript", &A::transcript),
                           field("confidence", &A::confidence), field("words", &A::words));
  }
};
struct TranscribeResult {
  std::optional<std::vector<TranscribeAlternative>> alternatives;
  std::optional<std::string> language_code;
  static constexpr auto json_describe() {
    using json::field;
    using R = TranscribeResult;
    return json::record<R>("TranscribeResult", field("alternatives", &R::alternatives),
                           field("languageCode", &R::language_code));
  }
};
struct TranscribeResponse {
  std::optional<std::vector<TranscribeResult>> results;
  std::optional<ChirpError> error;
  static constexpr auto json_describe() {
    using json::field;
    using R = TranscribeResponse;
    return json::record<R>("TranscribeResponse", field("results", &R::results), field("error", &R::error));
  }
};

}  // namespace chirp

struct ChirpWord {
  std::string word;
  std::optional<std::string> speaker;
  double start = 0.0;
  double end = 0.0;
  float confidence = 0.0f;
  friend bool operator==(const ChirpWord&, const ChirpWord&) = default;
};

struct ChirpTranscription {
  std::string text;
  std::vector<ChirpWord> words;
  std::optional<std::string> language;
  std::optional<std::uint32_t> speaker_count;
  friend bool operator==(const ChirpTranscription&, const ChirpTranscription&) = default;
};

namespace chirp {

// The recognition address: the v1 key form without a project, the regional
// v2 recognizer with one; through the proxy's Google Cloud route when proxied.
std::string stt_endpoint(const ChirpClient& c, const ChirpSettings& settings = {});
// The address of Text-to-Speech method `method` ("synthesize", "createVoiceCloningKey").
std::string tts_endpoint(const ChirpClient& c, std::string_view method, const ChirpSettings& settings = {});
// The proxy's user token when proxied, otherwise the key.
std::string bearer(const ChirpClient& c);

RecognizeRequest recognize_request(base::ByteView audio, bool diarization, std::optional<std::int32_t> max_speakers);

// "1.500s" → 1.5; every trailing "s" goes, an absent or unreadable offset is 0.
double offset_seconds(const std::optional<std::string>& offset);

ChirpTranscription parse_transcription(TranscribeResponse response);

std::expected<ChirpTranscription, std::string> transcribe(const ChirpClient& c, base::ByteView audio, bool diarization,
                                                          std::optional<std::int32_t> max_speakers,
                                                          const ChirpSettings& settings = {});

// The "chirp_transcribe" tool's result object.
json::Value transcription_result(const ChirpTranscription& t);

}  // namespace chirp
}  // namespace ve::assistant::providers
