/*
 * Sends audio to Google's speech recognition and turns the answer into a transcript with timed,
 * speaker-labelled words. transcribe runs the whole path: it builds the request body, picks the
 * endpoint, posts, and hands the decoded reply to parse_transcription; transcription_result then
 * shapes that as JSON. Whether the client has a project id decides between the keyed endpoint and
 * the regional one with an Authorization header. A configured proxy rewrites the address and
 * supplies its own token.
 */
#include "ve/assistant/providers/chirp.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/assistant/providers/proxy.hpp"

namespace ve::assistant::providers {

// The outer result tells whether the text could be decoded, the inner optional whether it held an
// error.
std::expected<std::optional<ChirpError>, std::string> ChirpError::deserialize(std::string_view json_text) {
  auto read = json::from_str<std::optional<ChirpError>>(json_text);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

namespace chirp {

std::string_view code(ChirpLanguage language) {
  switch (language) {
    case ChirpLanguage::English: return "en-US";
    case ChirpLanguage::German: return "de-DE";
    case ChirpLanguage::Spanish: return "es-ES";
    case ChirpLanguage::French: return "fr-FR";
    case ChirpLanguage::Portuguese: return "pt-BR";
    case ChirpLanguage::Japanese: return "ja-JP";
    case ChirpLanguage::Hindi: return "hi-IN";
    case ChirpLanguage::Korean: return "ko-KR";
    case ChirpLanguage::Chinese: return "cmn-CN";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new language lacks its case.
  return "en-US";
}

namespace {

std::string through_proxy(const ChirpClient& c, std::string direct) {
  if (c.proxy) return gcloud_proxy_url(c.proxy->proxy_base_url, direct);
  return direct;
}

}  // namespace

// Without a project id the key travels in the query string. With one, the location appears twice,
// as the prefix of the host and in the path, and the two have to agree. The underscore stands for
// no stored recognizer, so the configuration comes with the request.
std::string stt_endpoint(const ChirpClient& c, const ChirpSettings& settings) {
  if (!c.project_id)
    return through_proxy(c, fmt::format("https://{}/v1/speech:recognize?key={}", settings.stt_host, c.api_key));
  return through_proxy(c, fmt::format("https://{}-{}/v2/projects/{}/locations/{}/recognizers/_:recognize", c.location,
                                      settings.stt_host, *c.project_id, c.location));
}

std::string tts_endpoint(const ChirpClient& c, std::string_view method, const ChirpSettings& settings) {
  if (!c.project_id)
    return through_proxy(c, fmt::format("https://{}/v1beta1/text:{}?key={}", settings.tts_host, method, c.api_key));
  return through_proxy(c, fmt::format("https://{}-{}/v1beta1/projects/{}/locations/{}:{}", c.location,
                                      settings.tts_host, *c.project_id, c.location, method));
}

// Behind a proxy the caller authenticates to the proxy with its JWT. Otherwise the client's
// api_key is used as the bearer token.
std::string bearer(const ChirpClient& c) { return c.proxy ? c.proxy->auth_jwt : c.api_key; }

// max_speakers matters only with diarization on, where 6 stands in for a missing value. The audio
// goes inside the JSON as base64, which makes it about a third larger.
RecognizeRequest recognize_request(base::ByteView audio, bool diarization, std::optional<std::int32_t> max_speakers) {
  RecognizeRequest r;
  if (diarization) r.config.features.diarization_config = DiarizationConfig{1, max_speakers.value_or(6)};
  r.audio.content = base::base64_encode(audio);
  return r;
}

// A missing or unreadable offset counts as the start of the audio, so one bad word does not fail
// the transcription.
double offset_seconds(const std::optional<std::string>& offset) {
  if (!offset) return 0.0;
  return duration_text_seconds(*offset).value_or(0.0);
}

// Joins the results into one text and one word list; of each result only the first alternative is
// used. Two results "hello" and "world" give "hello world". The response is taken by value so that
// its strings can be moved out.
ChirpTranscription parse_transcription(TranscribeResponse response) {
  ChirpTranscription out;
  std::set<std::string> speakers;
  if (!response.results) return out;
  for (auto& result : *response.results) {
    // This stands before the check for alternatives, so a result without any can still supply the
    // language. The first one found is kept.
    if (!out.language) out.language = std::move(result.language_code);
    if (!result.alternatives || result.alternatives->empty()) continue;
    auto& best = result.alternatives->front();
    if (best.transcript) {
      if (!out.text.empty()) out.text += ' ';
      out.text += *best.transcript;
    }
    if (!best.words) continue;
    for (auto& w : *best.words) {
      // The label has to be copied into the set before the next statement moves it into the word.
      if (w.speaker_label) speakers.insert(*w.speaker_label);
      out.words.push_back(ChirpWord{w.word.value_or(""), std::move(w.speaker_label), offset_seconds(w.start_offset),
                                    offset_seconds(w.end_offset), w.confidence.value_or(0.0f)});
    }
  }
  // Without labels the count stays absent instead of zero, which keeps "not known" apart from a
  // number of speakers.
  if (!speakers.empty()) out.speaker_count = static_cast<std::uint32_t>(speakers.size());
  return out;
}

std::expected<ChirpTranscription, std::string> transcribe(const ChirpClient& c, base::ByteView audio, bool diarization,
                                                          std::optional<std::int32_t> max_speakers,
                                                          const ChirpSettings& settings) {
  const RecognizeRequest body = recognize_request(audio, diarization, max_speakers);
  auto request = HttpRequest::post(stt_endpoint(c, settings));
  request.header("Content-Type", "application/json");
  // Without a project id the key is already in the address. The plain bearer call picks the
  // credential; the qualified one is needed because the function of this namespace hides the outer
  // name.
  if (c.project_id) request.header("Authorization", providers::bearer(bearer(c)));
  request.json_text(json::to_string(body).value());
  auto reply = c.http.send(request);
  if (!reply) return std::unexpected(fmt::format("Request failed: {}", reply.error().message));
  if (!reply->ok()) return std::unexpected(fmt::format("Chirp STT error {}: {}", reply->status_text(), reply->text()));
  auto parsed = json::from_str<TranscribeResponse>(reply->text());
  if (!parsed) return std::unexpected(fmt::format("Failed to parse response: {}", parsed.error().to_string()));
  // A reply with a success status can still carry an error in its body, so this is checked before
  // the results are read.
  if (parsed->error) return std::unexpected(fmt::format("Chirp error: {}", parsed->error->message));
  return parse_transcription(std::move(*parsed));
}

namespace {

// JSON has no notation for NaN or infinity, so these become null.
json::Value number_or_null(double v) { return std::isfinite(v) ? json::Value::make_f64(v) : json::Value(); }

}  // namespace

// Unknown values are written as null, so the keys are present in each result. The confidence is
// widened from float, so 0.9f appears as about 0.89999998.
json::Value transcription_result(const ChirpTranscription& t) {
  using json::Value;
  Value::Array segments;
  segments.reserve(t.words.size());
  for (const auto& w : t.words) {
    segments.push_back(Value::make_object({
        {"speaker", w.speaker ? Value::make_string(*w.speaker) : Value()},
        {"text", Value::make_string(w.word)},
        {"start_time", number_or_null(w.start)},
        {"end_time", number_or_null(w.end)},
        {"confidence", number_or_null(static_cast<double>(w.confidence))},
    }));
  }
  return Value::make_object({
      {"text", Value::make_string(t.text)},
      {"segments", Value::make_array(std::move(segments))},
      {"language", t.language ? Value::make_string(*t.language) : Value()},
      {"speaker_count", t.speaker_count ? Value::make_u64(*t.speaker_count) : Value()},
  });
}

}  // namespace chirp
}  // namespace ve::assistant::providers
