/*
 * Turns a pair of base64 frames into one interpolated clip through the Veo provider and reports it
 * as a JSON object. The short overload supplies a default VeoRun; the full one checks the client
 * and arguments, decodes both frames, calls the provider and encodes the clip. A failure at any of
 * these steps returns a text error instead of a partial result.
 */
#include <fmt/format.h>

#include <limits>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/assistant/providers/veo.hpp"

namespace ve::assistant::orchestrator {

using json::Value;

std::expected<json::Value, std::string> Brain::interpolate_video(const json::Value& arguments) const {
  return interpolate_video(arguments, providers::veo::VeoRun{});
}

std::expected<json::Value, std::string> Brain::interpolate_video(const json::Value& arguments,
                                                                 const providers::veo::VeoRun& run) const {
  // Checked before the arguments, so a missing client is reported even when the frames are missing
  // too.
  if (!veo) return std::unexpected("Veo not configured");
  const std::string* start = string_argument(arguments, "start_frame_base64");
  if (!start) return std::unexpected("Missing start_frame_base64");
  const std::string* end = string_argument(arguments, "end_frame_base64");
  if (!end) return std::unexpected("Missing end_frame_base64");
  const std::int32_t frame_count = clamped_i32_argument(arguments, "frame_count", 8);
  const std::int32_t fps = clamped_i32_argument(arguments, "fps", 24);
  std::optional<std::string> prompt;
  if (const std::string* p = string_argument(arguments, "prompt")) prompt = *p;
  // Both frames are decoded before the provider is called, so malformed input costs no request.
  auto start_bytes = base::base64_decode_strict(*start);
  if (!start_bytes) return std::unexpected(fmt::format("Failed to decode start frame: {}", start_bytes.error()));
  auto end_bytes = base::base64_decode_strict(*end);
  if (!end_bytes) return std::unexpected(fmt::format("Failed to decode end frame: {}", end_bytes.error()));

  auto video = providers::veo::interpolate(*veo, *start_bytes, *end_bytes, prompt, frame_count, fps, run);
  if (!video) return std::unexpected(video.error());
  // A result that carries a gcs_uri but no bytes still ends here as an error.
  if (!video->video_bytes) return std::unexpected("No video data returned");
  const base::Bytes& bytes = *video->video_bytes;
  // The byte count is the decoded size, not the length of the base64 text: 3000 bytes give 4000
  // characters.
  return Value(Value::Object{
      {"bytes", Value::make_u64(bytes.size())},
      {"fps", Value::make_i64(fps)},
      {"frame_count", Value::make_i64(frame_count)},
      {"gcs_uri", video->gcs_uri ? Value::make_string(*video->gcs_uri) : Value()},
      {"next_action", Value::make_string(*next_action_hint("video_interpolate"))},
      {"video_base64", Value::make_string(base::base64_encode(bytes))},
  });
}

}  // namespace ve::assistant::orchestrator
