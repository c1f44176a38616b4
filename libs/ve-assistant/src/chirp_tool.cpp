/*
 * Lets the assistant's model call the speech transcription as a tool. The arguments are checked
 * and decoded here, the request is made by the chirp provider, and the outcome is returned as JSON
 * or as an error text. Only the audio is required; the other arguments fall back to defaults when
 * absent or of the wrong type.
 */
#include <fmt/format.h>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/providers/chirp.hpp"

namespace ve::assistant::orchestrator {

namespace {

const json::Value* member(const json::Value& object, std::string_view key) {
  for (const auto& m : object.as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

// An integer within 64 signed bits, its low 32 bits read as signed; a
// fraction or any other value means no maximum.
std::optional<std::int32_t> speaker_maximum(const json::Value* v) {
  if (!v) return std::nullopt;
  // Going through the unsigned type keeps exactly the low 32 bits: 4294967298, which is 2 to the
  // 32nd plus 2, becomes 2.
  if (v->is_i64()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v->as_i64()));
  if (v->is_u64() && v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v->as_u64()));
  return std::nullopt;
}

}  // namespace

std::expected<json::Value, std::string> Brain::chirp_transcribe(const json::Value& arguments) const {
  if (!chirp) return std::unexpected("Chirp not configured");
  const json::Value* audio = arguments.is_object() ? member(arguments, "audio_base64") : nullptr;
  if (!audio || !audio->is_string()) return std::unexpected("Missing audio_base64");
  // Here arguments is known to be an object, as audio would be null otherwise; member depends on
  // that.
  const json::Value* diarize = member(arguments, "enable_diarization");
  const bool diarization = diarize && diarize->is_bool() ? diarize->as_bool() : true;
  const auto max_speakers = speaker_maximum(member(arguments, "max_speakers"));
  auto bytes = base::base64_decode_strict(audio->as_string());
  if (!bytes) return std::unexpected(fmt::format("Failed to decode audio: {}", bytes.error()));
  auto transcription = providers::chirp::transcribe(*chirp, *bytes, diarization, max_speakers);
  if (!transcription) return std::unexpected(transcription.error());
  return providers::chirp::transcription_result(*transcription);
}

}  // namespace ve::assistant::orchestrator
