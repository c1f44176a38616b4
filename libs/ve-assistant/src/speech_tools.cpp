/*
 * Runs the speech and language tools against Deepgram, ElevenLabs and Sarvam. A tool reads its
 * arguments, builds a request with the client from Brain, sends it through send_tool_request and
 * turns the reply into a sorted JSON object; the first failure ends the tool with an error string.
 * The Sarvam tools that post JSON share sarvam_json, while transcribe_indian builds a multipart
 * upload itself. The matching client in Brain must be set before a tool runs.
 */
#include <fmt/format.h>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/assistant/orchestrator/tool_bodies.hpp"
#include "ve/assistant/providers/deepgram.hpp"
#include "ve/assistant/providers/google_access.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::orchestrator::tools {

namespace {

using json::Value;
using providers::HttpRequest;
using providers::HttpResponse;

// Stands in when a call gives no voice_id, and goes through the same percent encoding as a
// supplied id.
constexpr std::string_view default_voice = "21m00Tcm4TlvDq8ikWAM";

// json_describe ties the JSON key to the member for json::from_str, so read_reply can fill the
// struct. The key string must match the service's reply, while the member name is free to change.
struct TranslateResponse {
  std::string translated_text;
  static constexpr auto json_describe() {
    return json::record<TranslateResponse>("TranslateResponse",
                                           json::field("translated_text", &TranslateResponse::translated_text));
  }
};
struct SpeechToTextResponse {
  std::string transcript;
  // Optional, so the parsed reply can say that no language was given instead of holding an empty
  // string.
  std::optional<std::string> language_code;
  static constexpr auto json_describe() {
    using S = SpeechToTextResponse;
    return json::record<S>("SpeechToTextResponse", json::field("transcript", &S::transcript),
                           json::field("language_code", &S::language_code));
  }
};
struct TtsResponse {
  // Base64 strings. speak_indian sends one text and uses the first entry here.
  std::vector<std::string> audios;
  static constexpr auto json_describe() {
    return json::record<TtsResponse>("TtsResponse", json::field("audios", &TtsResponse::audios));
  }
};
struct TransliterateResponse {
  std::string transliterated_text;
  static constexpr auto json_describe() {
    return json::record<TransliterateResponse>(
        "TransliterateResponse", json::field("transliterated_text", &TransliterateResponse::transliterated_text));
  }
};

// Parses the reply body into Reply and puts a fixed prefix before the parser's message, so a
// malformed reply can be told from a failed request. The Reply type needs a json_describe that the
// JSON library can use.
template <class Reply>
std::expected<Reply, std::string> read_reply(const HttpResponse& reply) {
  auto parsed = json::from_str<Reply>(reply.raw_text());
  if (!parsed) return std::unexpected(fmt::format("Failed to parse response: {}", parsed.error().to_string()));
  return std::move(*parsed);
}

// Appends the region to the short language code, so a code of "hi" becomes "hi-IN".
std::string sarvam_code(IndianLanguage l) { return fmt::format("{}-IN", info(l).code); }

// A JSON request to one of Sarvam's methods, answered by `Reply`.
template <class Reply>
std::expected<Reply, std::string> sarvam_json(const providers::SarvamClient& c, std::string_view path,
                                              const Value& body) {
  // add_auth runs last in the chain and can refuse the credential, in which case the function
  // returns before anything is sent. The path is relative to the Sarvam base and needs its leading
  // slash.
  auto request = c.add_auth(HttpRequest::post(c.url(path)).header("Content-Type", "application/json").json(body));
  if (!request) return std::unexpected(fmt::format("Request failed: {}", request.error()));
  auto reply = send_tool_request(c.http, *request, "Sarvam API error", "Failed to parse response: ");
  if (!reply) return std::unexpected(reply.error());
  return read_reply<Reply>(*reply);
}

// Sentences end at a word ending in ".", "!" or "?"; a trailing unfinished one counts too.
std::uint64_t segment_count(const providers::deepgram::Alternative& a) {
  // Paragraph data wins whenever it is present, even if it is empty, and the words are then not
  // looked at. Two paragraphs with 3 and 2 sentences give 5.
  if (a.paragraphs) {
    std::uint64_t n = 0;
    for (const auto& p : a.paragraphs->paragraphs) n += p.sentences.size();
    return n;
  }
  if (!a.words) return 0;
  std::uint64_t n = 0;
  // True while words have been seen since the last sentence end. For "Hello", "there.", "How",
  // "are" the count reaches 1 at "there.", "How" opens a new sentence, and the final result is 2.
  bool open = false;
  for (const auto& w : *a.words) {
    open = open || !w.word.empty();
    // back() is undefined on an empty string, so an empty word gets a null character, which
    // matches no end mark; it does not open a sentence either.
    const char last = w.word.empty() ? '\0' : w.word.back();
    if (last == '.' || last == '!' || last == '?') {
      ++n;
      open = false;
    }
  }
  return n + (open ? 1 : 0);
}

// Keeps the caller's own spelling beside the parsed language: the texts are echoed in the tool's
// answer, and the enum values supply the codes sent to Sarvam.
struct LanguagePair {
  std::string source_text;
  std::string target_text;
  IndianLanguage source;
  IndianLanguage target;
};

// "text", "source" (english), then "target"; the languages are parsed only after all three are read.
std::expected<LanguagePair, std::string> read_pair(const Args& args) {
  const std::string* source = string_argument(args, "source");
  const std::string* target = string_argument(args, "target");
  if (!target) return std::unexpected("Missing target language");
  // The two empty initialisers only fill the language slots until parsing succeeds; the pair is
  // not returned before both are overwritten.
  LanguagePair p{source ? *source : "english", *target, {}, {}};
  // Source is parsed before target, so when both are unknown the error speaks of the source.
  auto s = Brain::parse_indian_language(p.source_text);
  if (!s) return std::unexpected(s.error());
  auto t = Brain::parse_indian_language(p.target_text);
  if (!t) return std::unexpected(t.error());
  p.source = *s;
  p.target = *t;
  return p;
}

// Shared by translate_text and transliterate. The members stay in an ordinary object, so a caller
// can append its own fields, as translate_text does.
Value pair_body(const std::string& text, const LanguagePair& p) {
  return Value(Value::Object{{"input", Value::make_string(text)},
                             {"source_language_code", Value::make_string(sarvam_code(p.source))},
                             {"target_language_code", Value::make_string(sarvam_code(p.target))}});
}

}  // namespace

ToolOutcome transcribe_audio(const Brain& b, const Args& args) {
  const std::string* url = string_argument(args, "audio_url");
  if (!url) return std::unexpected("Missing audio_url");
  const providers::DeepgramClient& c = *b.deepgram;
  const providers::Endpoint to = c.endpoint();
  // This request is put together here without an add_auth step, so the credential needs its own
  // test before it enters a header. The test must pick the same one the route uses: the JWT behind
  // the proxy, the API key otherwise.
  if (!providers::is_header_safe_credential(c.proxy_base_url ? c.auth_jwt : c.api_key))
    return std::unexpected(fmt::format("Request failed: {}", providers::invalid_credential));
  // punctuate and paragraphs matter to the answer as well as the text, because segment_count reads
  // paragraph sentences or, failing those, the punctuation at word ends.
  auto request =
      HttpRequest::post(to.url + "?model=nova-2&smart_format=true&diarize=true&punctuate=true&paragraphs=true");
  request.header("Authorization", to.authorization)
      .header("Content-Type", "application/json")
      .json(Value(Value::Object{{"url", Value::make_string(*url)}}));
  auto reply = send_tool_request(c.http, request, "Deepgram API error", "Failed to parse response: ");
  if (!reply) return std::unexpected(reply.error());
  auto parsed = read_reply<providers::deepgram::DeepgramResponse>(*reply);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& channels = parsed->results.channels;
  // Both lists are tested before front() is called on them, since front() on an empty vector is
  // undefined. Further channels and alternatives are ignored.
  if (channels.empty()) return std::unexpected("No channels in response");
  if (channels.front().alternatives.empty()) return std::unexpected("No alternatives in response");
  const auto& first = channels.front().alternatives.front();
  return sorted_object({{"language", Value()},
                        {"segments", count_value(segment_count(first))},
                        {"text", Value::make_string(first.transcript)}});
}

ToolOutcome generate_speech(const Brain& b, const Args& args) {
  const std::string* text = string_argument(args, "text");
  if (!text) return std::unexpected("Missing text");
  const std::string* voice = string_argument(args, "voice_id");
  const providers::ElevenLabsClient& c = *b.elevenlabs;
  // The voice id comes from the model: one encoded segment, so it cannot move
  // the request to another route or query while it carries the token.
  const std::string path = "/v1/text-to-speech/" + providers::percent_encode(voice ? *voice : default_voice);
  Value body(Value::Object{
      {"text", Value::make_string(*text)},
      {"model_id", Value::make_string("eleven_multilingual_v2")},
      {"voice_settings", Value(Value::Object{{"stability", Value::make_f64(0.5)},
                                             {"similarity_boost", Value::make_f64(0.75)},
                                             {"style", Value::make_f64(0.0)},
                                             {"use_speaker_boost", Value::make_bool(true)}})},
  });
  // The body is JSON but the reply is audio, so Accept asks for MPEG and the reply body is used as
  // raw bytes below, without read_reply.
  auto request = c.add_auth(HttpRequest::post(c.url(path))
                                .header("Content-Type", "application/json")
                                .header("Accept", "audio/mpeg")
                                .json(body));
  if (!request) return std::unexpected(fmt::format("Request failed: {}", request.error()));
  auto reply = send_tool_request(c.http, *request, "ElevenLabs API error", "Failed to read audio: ");
  if (!reply) return std::unexpected(reply.error());
  // bytes is the size of the audio before encoding: 3000 bytes are reported as 3000 although the
  // base64 text has 4000 characters. next_action_hint must have an entry for this tool name, as
  // its result is dereferenced.
  return sorted_object({{"audio_base64", Value::make_string(base::base64_encode(reply->body))},
                        {"bytes", count_value(reply->body.size())},
                        {"format", Value::make_string("mp3")},
                        {"next_action", Value::make_string(*next_action_hint("generate_speech"))}});
}

ToolOutcome translate_text(const Brain& b, const Args& args) {
  const std::string* text = string_argument(args, "text");
  if (!text) return std::unexpected("Missing text");
  auto pair = read_pair(args);
  if (!pair) return std::unexpected(pair.error());
  Value body = pair_body(*text, *pair);
  // mode is added after the shared members because transliterate sends the same body without it.
  body.as_object().push_back({"mode", Value::make_string("formal")});
  auto reply = sarvam_json<TranslateResponse>(*b.sarvam, "/translate", body);
  if (!reply) return std::unexpected(reply.error());
  return sorted_object({{"source", Value::make_string(pair->source_text)},
                        {"target", Value::make_string(pair->target_text)},
                        {"translated_text", Value::make_string(reply->translated_text)}});
}

ToolOutcome transcribe_indian(const Brain& b, const Args& args) {
  const std::string* audio = string_argument(args, "audio_base64");
  if (!audio) return std::unexpected("Missing audio_base64");
  const std::string* language = string_argument(args, "language");
  const std::string language_text = language ? *language : "hindi";
  // The language is settled before the audio is decoded, so an unknown language costs no decoding
  // of a possibly large argument.
  auto parsed = Brain::parse_indian_language(language_text);
  if (!parsed) return std::unexpected(parsed.error());
  auto bytes = decode_base64_argument(*audio, "audio");
  if (!bytes) return std::unexpected(bytes.error());
  const providers::SarvamClient& c = *b.sarvam;
  std::vector<providers::MultipartPart> parts;
  // The decoded bytes are moved into the part to spare a copy, so bytes must not be read after
  // this line.
  parts.emplace_back(providers::MultipartFile{"file", "audio.wav", "audio/wav", std::move(*bytes)});
  parts.emplace_back(providers::MultipartText{"language_code", sarvam_code(*parsed)});
  parts.emplace_back(providers::MultipartText{"model", "saarika:v2"});
  // No Content-Type is set by hand here, unlike the JSON requests, since a multipart type has to
  // name the boundary between the parts.
  auto request = c.add_auth(HttpRequest::post(c.url("/speech-to-text")).multipart(std::move(parts)));
  if (!request) return std::unexpected(fmt::format("Request failed: {}", request.error()));
  auto reply = send_tool_request(c.http, *request, "Sarvam API error", "Failed to parse response: ");
  if (!reply) return std::unexpected(reply.error());
  auto read = read_reply<SpeechToTextResponse>(*reply);
  if (!read) return std::unexpected(read.error());
  // language repeats the caller's text, or "hindi" by default, and not the language_code of the
  // reply. The transcript comes as one piece, hence the fixed segment count of 1.
  return sorted_object({{"language", Value::make_string(language_text)},
                        {"segments", count_value(1)},
                        {"text", Value::make_string(read->transcript)}});
}

ToolOutcome speak_indian(const Brain& b, const Args& args) {
  const std::string* text = string_argument(args, "text");
  if (!text) return std::unexpected("Missing text");
  const std::string* language = string_argument(args, "language");
  const std::string language_text = language ? *language : "hindi";
  auto parsed = Brain::parse_indian_language(language_text);
  if (!parsed) return std::unexpected(parsed.error());
  // inputs is an array with one element, so the first entry of audios is the speech for this text.
  Value body(Value::Object{{"inputs", Value(Value::Array{Value::make_string(*text)})},
                           {"target_language_code", Value::make_string(sarvam_code(*parsed))},
                           {"model", Value::make_string("bulbul:v1")}});
  auto reply = sarvam_json<TtsResponse>(*b.sarvam, "/text-to-speech", body);
  if (!reply) return std::unexpected(reply.error());
  if (reply->audios.empty()) return std::unexpected("No audio in response");
  // Decoding gives the true byte count and turns undecodable audio into an error here. The answer
  // is then encoded again from those bytes.
  auto audio = decode_base64_argument(reply->audios.front(), "audio");
  if (!audio) return std::unexpected(audio.error());
  return sorted_object({{"audio_base64", Value::make_string(base::base64_encode(*audio))},
                        {"bytes", count_value(audio->size())},
                        {"format", Value::make_string("wav")},
                        {"language", Value::make_string(language_text)},
                        {"next_action", Value::make_string(*next_action_hint("speak_indian"))}});
}

ToolOutcome transliterate(const Brain& b, const Args& args) {
  const std::string* text = string_argument(args, "text");
  if (!text) return std::unexpected("Missing text");
  auto pair = read_pair(args);
  if (!pair) return std::unexpected(pair.error());
  // The answer echoes the caller's language texts, as translate_text does, while the request
  // carries the Sarvam codes.
  auto reply = sarvam_json<TransliterateResponse>(*b.sarvam, "/transliterate", pair_body(*text, *pair));
  if (!reply) return std::unexpected(reply.error());
  return sorted_object({{"source", Value::make_string(pair->source_text)},
                        {"target", Value::make_string(pair->target_text)},
                        {"transliterated_text", Value::make_string(reply->transliterated_text)}});
}

}  // namespace ve::assistant::orchestrator::tools
