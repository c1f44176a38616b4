/*
 * Runs the assistant's provider-backed tools by name and supplies the helpers their bodies share.
 * Brain::execute_provider_tool finds the row for a call, checks that the client it needs is
 * configured, runs it with the call's arguments, and turns either outcome into a
 * ProviderToolResult. The helpers read arguments, decode base64, send HTTP requests with uniform
 * error texts, and build JSON values that can be serialised. A separate hint table tells how to
 * bring generated media into the timeline. Both tables are constant and searched from front to
 * back.
 */
#include "ve/assistant/orchestrator/provider_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/tool_bodies.hpp"
#include "ve/base/utf8.hpp"

namespace ve::assistant::orchestrator {

namespace {

using json::Value;

// These texts become the error of a tool call when the matching client is missing, so they reach
// whoever reads the tool result.
constexpr std::string_view deepgram_absent = "Deepgram not configured";
constexpr std::string_view elevenlabs_absent = "ElevenLabs not configured";
constexpr std::string_view sarvam_absent = "Sarvam AI not configured";
constexpr std::string_view roboflow_absent = "Roboflow SAM not configured";
constexpr std::string_view veo_absent = "Veo not configured";
constexpr std::string_view lyria_absent = "Lyria not configured";
constexpr std::string_view chirp_absent = "Chirp not configured";
constexpr std::string_view gemini_tts_absent = "Gemini TTS not configured";
constexpr std::string_view video_intelligence_absent = "Video Intelligence not configured";
constexpr std::string_view nano_banana_absent = "Nano Banana not configured";
constexpr std::string_view imagen_absent = "Imagen not configured";

// Each check is a plain function so that a table row can hold its address. It must test the same
// Brain member that the row's tool relies on.
bool has_deepgram(const Brain& b) { return b.deepgram.has_value(); }
bool has_elevenlabs(const Brain& b) { return b.elevenlabs.has_value(); }
bool has_sarvam(const Brain& b) { return b.sarvam.has_value(); }
bool has_roboflow(const Brain& b) { return b.roboflow.has_value(); }
bool has_veo(const Brain& b) { return b.veo.has_value(); }
bool has_lyria(const Brain& b) { return b.lyria.has_value(); }
bool has_chirp(const Brain& b) { return b.chirp.has_value(); }
bool has_gemini_tts(const Brain& b) { return b.gemini_tts.has_value(); }
bool has_video_intelligence(const Brain& b) { return b.video_intelligence.has_value(); }
bool has_nano_banana(const Brain& b) { return b.nano_banana.has_value(); }
bool has_imagen(const Brain& b) { return b.imagen.has_value(); }

// These two adapt Brain member functions to the plain function signature that the table's run
// column takes.
ToolOutcome run_video_interpolate(const Brain& b, const Value& arguments) { return b.interpolate_video(arguments); }
ToolOutcome run_chirp_transcribe(const Brain& b, const Value& arguments) { return b.chirp_transcribe(arguments); }

// Each row gives the tool name, the message for a missing client, the check for that client and
// the function to run. A row with a check must also have a message, because the message is
// dereferenced when the check fails. The six rows with nullopt and nullptr skip the check and run
// whatever clients are set. The array size must grow with the rows.
const std::array<ProviderTool, 34> table = {{
    {"transcribe_audio", deepgram_absent, has_deepgram, tools::transcribe_audio},
    {"generate_speech", elevenlabs_absent, has_elevenlabs, tools::generate_speech},
    {"translate_text", sarvam_absent, has_sarvam, tools::translate_text},
    {"transcribe_indian", sarvam_absent, has_sarvam, tools::transcribe_indian},
    {"speak_indian", sarvam_absent, has_sarvam, tools::speak_indian},
    {"transliterate", sarvam_absent, has_sarvam, tools::transliterate},
    {"segment_image", roboflow_absent, has_roboflow, tools::segment_image},
    {"find_object", roboflow_absent, has_roboflow, tools::find_object},
    {"get_primary_object", roboflow_absent, has_roboflow, tools::get_primary_object},
    {"video_inpaint", veo_absent, has_veo, tools::video_inpaint},
    {"video_outpaint", veo_absent, has_veo, tools::video_outpaint},
    {"video_interpolate", std::nullopt, nullptr, run_video_interpolate},
    {"generate_music_from_image", lyria_absent, has_lyria, tools::generate_music_from_image},
    {"clone_voice", chirp_absent, has_chirp, tools::clone_voice},
    {"speak_with_cloned_voice", chirp_absent, has_chirp, tools::speak_with_cloned_voice},
    {"chirp_transcribe", std::nullopt, nullptr, run_chirp_transcribe},
    {"generate_dialogue", gemini_tts_absent, has_gemini_tts, tools::generate_dialogue},
    {"speak_with_style", gemini_tts_absent, has_gemini_tts, tools::speak_with_style},
    {"detect_shots", video_intelligence_absent, has_video_intelligence, tools::detect_shots},
    {"track_objects", video_intelligence_absent, has_video_intelligence, tools::track_objects},
    {"detect_logos", video_intelligence_absent, has_video_intelligence, tools::detect_logos},
    {"extract_video_text", video_intelligence_absent, has_video_intelligence, tools::extract_video_text},
    {"detect_people_poses", video_intelligence_absent, has_video_intelligence, tools::detect_people_poses},
    {"edit_image_natural", nano_banana_absent, has_nano_banana, tools::edit_image_natural},
    {"blur_background", nano_banana_absent, has_nano_banana, tools::blur_background},
    {"remove_from_image", nano_banana_absent, has_nano_banana, tools::remove_from_image},
    {"imagen_inpaint_insert", imagen_absent, has_imagen, tools::imagen_inpaint_insert},
    {"imagen_inpaint_remove", imagen_absent, has_imagen, tools::imagen_inpaint_remove},
    {"imagen_replace_background", imagen_absent, has_imagen, tools::imagen_replace_background},
    {"imagen_generate", imagen_absent, has_imagen, tools::imagen_generate},
    {"cf_generate_video", std::nullopt, nullptr, tools::cf_generate_video},
    {"cf_generate_image", std::nullopt, nullptr, tools::cf_generate_image},
    {"cf_text_to_speech", std::nullopt, nullptr, tools::cf_text_to_speech},
    {"cf_generate_music", std::nullopt, nullptr, tools::cf_generate_music},
}};

// Links a tool name to its follow-up instruction; the name must match the one in the provider
// table exactly.
struct Hint {
  std::string_view tool;
  std::string_view text;
};

// Builds the hint by joining adjacent string literals at compile time, so all three arguments must
// be literals, not variables. The key is the result field that holds the base64 data.
#define VE_IMPORT_HINT(key, kind, file)                                                             \
  "Call import_generated_media with content_base64=" key ", media_type='" kind "', filename='" file \
  "' to add this to the timeline"

// Covers the tools whose output can be imported as media, 20 of the 34 in the table. Tools that
// return text or detections, such as translate_text or detect_shots, have no entry. The last four
// are written out because they point to a URL field, or to a field that may hold either a URL or
// base64.
constexpr std::array<Hint, 20> hints = {{
    {"generate_speech", VE_IMPORT_HINT("audio_base64", "audio", "generated_speech")},
    {"speak_indian", VE_IMPORT_HINT("audio_base64", "audio", "indian_speech")},
    {"video_inpaint", VE_IMPORT_HINT("video_base64", "video", "inpainted_video")},
    {"video_outpaint", VE_IMPORT_HINT("video_base64", "video", "outpainted_video")},
    {"video_interpolate", VE_IMPORT_HINT("video_base64", "video", "interpolated_video")},
    {"generate_music_from_image", VE_IMPORT_HINT("audio_base64", "audio", "music_from_image")},
    {"speak_with_cloned_voice", VE_IMPORT_HINT("audio_base64", "audio", "cloned_voice_speech")},
    {"generate_dialogue", VE_IMPORT_HINT("audio_base64", "audio", "dialogue_audio")},
    {"speak_with_style", VE_IMPORT_HINT("audio_base64", "audio", "styled_speech")},
    {"edit_image_natural", VE_IMPORT_HINT("image_base64", "image", "edited_image")},
    {"blur_background", VE_IMPORT_HINT("image_base64", "image", "blurred_background")},
    {"remove_from_image", VE_IMPORT_HINT("image_base64", "image", "object_removed")},
    {"imagen_inpaint_insert", VE_IMPORT_HINT("image_base64", "image", "inpainted_insert")},
    {"imagen_inpaint_remove", VE_IMPORT_HINT("image_base64", "image", "inpainted_remove")},
    {"imagen_replace_background", VE_IMPORT_HINT("image_base64", "image", "edited_background")},
    {"imagen_generate", VE_IMPORT_HINT("image_base64", "image", "generated_image")},
    {"cf_generate_video",
     "Call import_generated_media with url=video_url, media_type='video', filename='cf_generated_video' to add to "
     "timeline"},
    {"cf_generate_image",
     "Call import_generated_media with url=image_data (if URL) or content_base64=image_data (if base64), "
     "media_type='image', filename='cf_generated_image' to add to timeline"},
    {"cf_text_to_speech",
     "Call import_generated_media with url=audio_url, media_type='audio', filename='cf_speech' to add to timeline"},
    {"cf_generate_music",
     "Call import_generated_media with url=audio_url, media_type='audio', filename='cf_music' to add to timeline"},
}};

#undef VE_IMPORT_HINT

// Wraps an error text as an object with the single key "error", the shape every failed provider
// tool returns. Going through text_value means a message quoting raw service bytes can still be
// put into JSON.
Value failure(std::string error) {
  Value::Object o;
  o.push_back({"error", text_value(error)});
  return Value(std::move(o));
}

}  // namespace

std::span<const ProviderTool> provider_tools() { return table; }

// Names are compared exactly, case included. The pointer refers to the static table, so callers
// may keep it.
const ProviderTool* find_provider_tool(std::string_view name) {
  for (const auto& row : table)
    if (row.name == name) return &row;
  return nullptr;
}

// Gives nullptr when the arguments are not an object, the key is absent or the value is not a
// string. An empty string still gives a valid pointer, so callers can tell it from a missing one.
// The pointer refers into arguments and must not outlive it.
const std::string* string_argument(const Value& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const Value* v = arguments.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Reads an integer and limits it to the 32-bit range: 3000000000 becomes 2147483647. A missing key
// or a value that is not an integer, such as the string "5", gives the fallback instead.
std::int32_t clamped_i32_argument(const Value& arguments, std::string_view key, std::int32_t fallback) {
  const Value* v = arguments.is_object() ? arguments.find(key) : nullptr;
  if (!v) return fallback;
  std::int64_t n = 0;
  if (v->is_i64())
    n = v->as_i64();
  else if (v->is_u64() && v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    n = static_cast<std::int64_t>(v->as_u64());
  else
    return fallback;
  // The clamp is done in 64 bits before narrowing, so the cast cannot wrap around.
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The kind only names the input in the error text: "image" gives "Failed to decode image: "
// followed by the decoder's reason.
std::expected<base::Bytes, std::string> decode_base64_argument(std::string_view text, std::string_view kind) {
  auto bytes = base::base64_decode_strict(text);
  if (!bytes) return std::unexpected(fmt::format("Failed to decode {}: {}", kind, bytes.error()));
  return std::move(*bytes);
}

// Sends one request and turns every failure into a text for the tool result; a reply is returned
// only when its ok() holds. The status_label is put before the status with a space added. The
// body_failure text is joined directly to the error message, so it must bring its own separator.
std::expected<providers::HttpResponse, std::string> send_tool_request(const providers::HttpClient& http,
                                                                      const providers::HttpRequest& request,
                                                                      std::string_view status_label,
                                                                      std::string_view body_failure) {
  auto reply = http.send(request);
  if (!reply) {
    const auto& e = reply.error();
    // A failing status is reported first, even though its body could not be read, because it says
    // more than the read error. The text then ends after the colon, with nothing where the body
    // would stand.
    if (e.status && (*e.status < 200 || *e.status > 299))
      return std::unexpected(fmt::format("{} {}: ", status_label, providers::status_text(*e.status)));
    // Reached when the reply had begun but no failing status is known, so the fault lies in
    // reading the body. Without a head the request itself failed, which the next line reports.
    if (e.head_received) return std::unexpected(fmt::format("{}{}", body_failure, e.message));
    return std::unexpected(fmt::format("Request failed: {}", e.message));
  }
  if (!reply->ok()) return std::unexpected(fmt::format("{} {}: {}", status_label, reply->status_text(), reply->text()));
  return std::move(*reply);
}

// Sorting makes the key order independent of the order in which a tool body added the members.
Value sorted_object(Value::Object members) {
  Value v(std::move(members));
  v.sort_keys();
  return v;
}

// Widening keeps the exact float, so 0.1f shows up as about 0.100000001490116 rather than 0.1.
Value f32_value(float v) { return f64_value(static_cast<double>(v)); }
// JSON has no notation for NaN or infinity, so those become null.
Value f64_value(double v) { return std::isfinite(v) ? Value::make_f64(v) : Value(); }
Value count_value(std::uint64_t n) { return Value::make_u64(n); }
// Service text may hold bytes that are not valid UTF-8; the lossy conversion yields a string that
// JSON can carry instead of failing the call.
Value text_value(std::string_view service_text) { return Value::make_string(base::utf8::from_lossy(service_text)); }

// nullopt means the tool has no follow-up step. The returned text is a static literal, so the view
// does not expire.
std::optional<std::string_view> next_action_hint(std::string_view tool) {
  for (const auto& h : hints)
    if (h.tool == tool) return h.text;
  return std::nullopt;
}

// Does not throw for a bad call by itself: an unknown name, a missing client and an error from the
// tool all come back as a result with the flag false and an error object. The call's name is
// copied into the result in every case.
ProviderToolResult Brain::execute_provider_tool(const PendingToolCall& call) const {
  const ProviderTool* row = find_provider_tool(call.name);
  // Starts as the unknown-tool error, which stands unless a row with a run function is found
  // below.
  ToolOutcome outcome = std::unexpected(fmt::format("Unknown tool: {}", call.name));
  if (row && row->run) {
    // The check comes before the run so that a tool body behind it is entered only with its client
    // present.
    if (row->client_present && !row->client_present(*this))
      outcome = std::unexpected(std::string(*row->client_message));
    else
      outcome = row->run(*this, call.arguments);
  }
  if (outcome) return {call.name, std::move(*outcome), true};
  return {call.name, failure(std::move(outcome.error())), false};
}

}  // namespace ve::assistant::orchestrator
