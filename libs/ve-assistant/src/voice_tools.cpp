/*
 * Implements the voice tools: cloning a voice and speaking with it through Chirp, and styled
 * speech or multi-speaker dialogue through Gemini TTS. The Chirp tools build a JSON body and send
 * it through tts_call, which handles authentication, sending and error replies for both. The
 * Gemini tools turn their arguments into a text prompt and share one function for the result
 * object. Cloning returns a voice key and language code that the caller keeps and passes back when
 * speaking, as no state is held here between calls.
 */
#include <fmt/format.h>

#include <array>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/assistant/orchestrator/tool_bodies.hpp"
#include "ve/assistant/orchestrator/voice_tools.hpp"
#include "ve/assistant/providers/chirp.hpp"
#include "ve/assistant/providers/gemini_tts.hpp"
#include "ve/assistant/providers/proxy.hpp"

namespace ve::assistant::orchestrator {

namespace {

using json::Value;
using providers::ChirpLanguage;
using providers::HttpRequest;
using Args = json::Value;

// The first name doubles as the fallback voice, so reordering this list changes what an unknown
// name turns into.
constexpr std::array<std::string_view, 8> gemini_voice_names = {"Aoede",  "Kore",   "Leda", "Zephyr",
                                                                "Charon", "Fenrir", "Orus", "Puck"};

// Both fields are optional because a reply may carry a key or an error record. Any type used with
// tts_call needs an error member of this kind, since the template reads it by name.
struct VoiceKeyResponse {
  std::optional<std::string> voice_cloning_key;
  std::optional<providers::ChirpError> error;
  static constexpr auto json_describe() {
    using R = VoiceKeyResponse;
    return json::record<R>("VoiceKeyResponse", json::field("voiceCloningKey", &R::voice_cloning_key),
                           json::field("error", &R::error));
  }
};
struct SynthesizeResponse {
  std::optional<std::string> audio_content;
  std::optional<providers::ChirpError> error;
  static constexpr auto json_describe() {
    using R = SynthesizeResponse;
    return json::record<R>("SynthesizeResponse", json::field("audioContent", &R::audio_content),
                           json::field("error", &R::error));
  }
};

// One Text-to-Speech method through the Chirp client, its 2xx reply read as `Reply`.
template <class Reply>
std::expected<Reply, std::string> tts_call(const providers::ChirpClient& c, std::string_view method, const Value& body,
                                           std::string_view error_label) {
  // The endpoint is built from the client and the method name, so the two tools differ just in
  // method, body, reply type and error label.
  auto request = HttpRequest::post(providers::chirp::tts_endpoint(c, method));
  request.header("Content-Type", "application/json");
  // A bearer header is added when the client has a project id; without one the request carries no
  // Authorization header from here.
  if (c.project_id) {
    const std::string token = providers::chirp::bearer(c);
    // Tested before the token goes into the header, so an unfit credential ends the call with an
    // error and nothing is sent.
    if (!providers::is_header_safe_credential(token))
      return std::unexpected(fmt::format("Request failed: {}", providers::invalid_credential));
    request.header("Authorization", providers::bearer(token));
  }
  request.json(body);
  auto reply = send_tool_request(c.http, request, error_label, "Failed to parse response: ");
  if (!reply) return std::unexpected(reply.error());
  auto parsed = json::from_str<Reply>(reply->raw_text());
  if (!parsed) return std::unexpected(fmt::format("Failed to parse response: {}", parsed.error().to_string()));
  // A reply can arrive with a success status and still hold an error record, so this is tested
  // before the caller looks for its own field.
  if (parsed->error) return std::unexpected(fmt::format("Chirp error: {}", parsed->error->message));
  return std::move(*parsed);
}

std::string string_or(const Value& object, std::string_view key, std::string_view fallback) {
  const std::string* s = string_argument(object, key);
  return s ? *s : std::string(fallback);
}

// Takes the tool's own fields by value and adds the common ones, so the caller's keys must not
// repeat the four added here. The hint is dereferenced directly, so one has to exist under the
// given tool name.
Value audio_result(const providers::gemini_tts::SynthesizedAudio& audio, std::string_view tool, Value::Object extra) {
  extra.push_back({"audio_base64", Value::make_string(base::base64_encode(audio.audio))});
  extra.push_back({"mime_type", text_value(audio.mime_type)});
  extra.push_back({"bytes", count_value(audio.audio.size())});
  extra.push_back({"next_action", Value::make_string(*next_action_hint(tool))});
  return sorted_object(std::move(extra));
}

}  // namespace

// Accepts a short code or the full code from the Chirp provider; both comparisons are exact and
// case sensitive. Text that matches neither, including empty text, gives English.
ChirpLanguage parse_chirp_language(std::string_view text) {
  static constexpr std::array<std::string_view, 9> short_codes = {"en", "de", "es", "fr", "pt", "ja", "hi", "ko", "zh"};
  for (std::size_t i = 0; i < short_codes.size(); ++i) {
    // The position in the array is cast straight to the enum, so the short codes must follow the
    // order of ChirpLanguage. "de" is found at index 1 and becomes the language whose value is 1.
    const auto l = static_cast<ChirpLanguage>(i);
    if (text == short_codes[i] || text == providers::chirp::code(l)) return l;
  }
  return ChirpLanguage::English;
}

// Returns a view of the matching array entry, not of the argument, so the result stays valid after
// the caller's text is gone. The match is case sensitive: "kore" does not match "Kore" and falls
// back to "Aoede".
std::string_view parse_gemini_voice(std::string_view text) {
  for (std::string_view name : gemini_voice_names)
    if (text == name) return name;
  return gemini_voice_names[0];
}

// An incomplete entry is filled with defaults instead of being skipped, so the result has as many
// speakers as the input array and the reported count matches it.
std::vector<SpeakerDefinition> parse_speaker_definitions(const json::Value::Array& speakers) {
  std::vector<SpeakerDefinition> out;
  out.reserve(speakers.size());
  for (const Value& s : speakers)
    out.push_back({string_or(s, "id", "speaker"), string_or(s, "voice", "Aoede"), string_or(s, "style", "natural")});
  return out;
}

std::vector<DialogueLine> parse_dialogue_lines(const json::Value::Array& lines) {
  std::vector<DialogueLine> out;
  out.reserve(lines.size());
  // The default speaker id is the same word that parse_speaker_definitions uses, so a speaker and
  // a line that both leave out the id still belong together.
  for (const Value& l : lines) out.push_back({string_or(l, "speaker_id", "speaker"), string_or(l, "text", "")});
  return out;
}

// Writes the instructions, the cast and then the script. Speaker "ann" with style "calm" and the
// line "Hi" give "ann: (speaks calm)", a blank line, "Dialogue:" and "ann: Hi". The voice names
// are not part of the text; generate_dialogue passes them separately.
std::string dialogue_prompt(const std::vector<SpeakerDefinition>& speakers, const std::vector<DialogueLine>& lines) {
  std::string prompt =
      "Generate a natural conversation between the speakers. Each speaker should maintain their assigned voice and "
      "style.\n\n";
  for (const auto& s : speakers) prompt += fmt::format("{}: (speaks {})\n", s.id, s.style);
  prompt += "\nDialogue:\n";
  for (const auto& l : lines) prompt += fmt::format("{}: {}\n", l.speaker_id, l.text);
  return prompt;
}

// The style is placed inside the sentence, so it should read as an adverb or phrase: "cheerfully"
// with the text "Hi" gives "Say the following text cheerfully:", a blank line and "Hi". A null
// style leaves it out.
std::string style_prompt(std::string_view text, const std::string* style) {
  return style ? fmt::format("Say the following text {}:\n\n{}", *style, text)
               : fmt::format("Say the following text:\n\n{}", text);
}

namespace tools {

ToolOutcome clone_voice(const Brain& b, const Args& args) {
  const std::string* audio = string_argument(args, "audio_base64");
  if (!audio) return std::unexpected("Missing audio_base64");
  auto sample = decode_base64_argument(*audio, "audio");
  if (!sample) return std::unexpected(sample.error());
  const std::string* language = string_argument(args, "language");
  // The language is resolved to a full code once, and that code is both sent and returned. An
  // unknown language is therefore reported as the English code, not as the caller's text.
  const std::string_view code = providers::chirp::code(parse_chirp_language(language ? *language : "en-US"));
  // The sample is described as 16 kHz LINEAR16 but not converted, so the caller has to supply
  // audio in that form.
  Value body(Value::Object{
      {"audio_config", Value(Value::Object{{"audioEncoding", Value::make_string("LINEAR16")},
                                           {"sampleRateHertz", Value::make_i64(16000)}})},
      {"voice_config",
       Value(Value::Object{
           {"sourceAudio", Value(Value::Object{{"audioContent", Value::make_string(base::base64_encode(*sample))}})},
           {"languageCode", Value::make_string(code)}})},
  });
  auto reply = tts_call<VoiceKeyResponse>(*b.chirp, "createVoiceCloningKey", body, "Chirp API error");
  if (!reply) return std::unexpected(reply.error());
  if (!reply->voice_cloning_key) return std::unexpected("No voice cloning key returned");
  return sorted_object(
      {{"voice_key", text_value(*reply->voice_cloning_key)}, {"source_language", Value::make_string(code)}});
}

ToolOutcome speak_with_cloned_voice(const Brain& b, const Args& args) {
  const std::string* text = string_argument(args, "text");
  if (!text) return std::unexpected("Missing text");
  const std::string* key = string_argument(args, "voice_key");
  if (!key) return std::unexpected("Missing voice_key");
  const std::string* source = string_argument(args, "source_language");
  const std::string* target = string_argument(args, "target_language");
  // The target language wins over the source. A target is normalised, so "de" becomes the full
  // German code, while a source is sent exactly as given because it is expected to be the code
  // clone_voice returned.
  const std::string code = target ? std::string(providers::chirp::code(parse_chirp_language(*target)))
                                  : (source ? *source : std::string("en-US"));
  Value body(Value::Object{
      {"input", Value(Value::Object{{"text", Value::make_string(*text)}})},
      {"voice",
       Value(Value::Object{{"languageCode", Value::make_string(code)}, {"voiceCloningKey", Value::make_string(*key)}})},
      {"audioConfig", Value(Value::Object{{"audioEncoding", Value::make_string("MP3")}})},
  });
  auto reply = tts_call<SynthesizeResponse>(*b.chirp, "synthesize", body, "Chirp TTS error");
  if (!reply) return std::unexpected(reply.error());
  if (!reply->audio_content) return std::unexpected("No audio content returned");
  // Decoding the reply catches damaged audio before it reaches the caller and gives the true byte
  // count for the result.
  auto audio = decode_base64_argument(*reply->audio_content, "audio");
  if (!audio) return std::unexpected(audio.error());
  return sorted_object({{"audio_base64", Value::make_string(base::base64_encode(*audio))},
                        {"format", Value::make_string("audio/mp3")},
                        {"bytes", count_value(audio->size())},
                        {"next_action", Value::make_string(*next_action_hint("speak_with_cloned_voice"))}});
}

ToolOutcome generate_dialogue(const Brain& b, const Args& args) {
  // The object test guards find, so arguments that are not an object are reported as missing
  // speakers.
  const Value* speakers = args.is_object() ? args.find("speakers") : nullptr;
  const Value* dialogue = args.is_object() ? args.find("dialogue") : nullptr;
  if (!speakers) return std::unexpected("Missing speakers");
  if (!dialogue) return std::unexpected("Missing dialogue");
  if (!speakers->is_array()) return std::unexpected("speakers must be an array");
  if (!dialogue->is_array()) return std::unexpected("dialogue must be an array");
  const auto defs = parse_speaker_definitions(speakers->as_array());
  const auto lines = parse_dialogue_lines(dialogue->as_array());
  std::vector<std::pair<std::string, std::string>> voices;
  voices.reserve(defs.size());
  // The same ids label the lines in the prompt and the voices in the request, and that shared id
  // is what links a line to its voice.
  for (const auto& s : defs) voices.emplace_back(s.id, s.voice);
  auto audio = providers::gemini_tts::synthesize(
      *b.gemini_tts, providers::gemini_tts::dialogue_request(dialogue_prompt(defs, lines), voices));
  if (!audio) return std::unexpected(audio.error());
  return audio_result(*audio, "generate_dialogue",
                      {{"speaker_count", count_value(defs.size())}, {"line_count", count_value(lines.size())}});
}

ToolOutcome speak_with_style(const Brain& b, const Args& args) {
  const std::string* text = string_argument(args, "text");
  if (!text) return std::unexpected("Missing text");
  const std::string* voice = string_argument(args, "voice");
  // The voice is looked up for the request below, while the result carries this text.
  const std::string reported = voice ? *voice : "Aoede";
  const std::string* style = string_argument(args, "style_prompt");
  auto audio = providers::gemini_tts::synthesize(
      *b.gemini_tts, providers::gemini_tts::single_voice_request(style_prompt(*text, style),
                                                                 std::string(parse_gemini_voice(reported))));
  if (!audio) return std::unexpected(audio.error());
  return audio_result(*audio, "speak_with_style", {{"voice", Value::make_string(reported)}});
}

}  // namespace tools
}  // namespace ve::assistant::orchestrator
