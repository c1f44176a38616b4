/*
 * Runs the assistant's inpaint, outpaint and music-from-image tools by turning their arguments
 * into Veo and Lyria calls and the replies into sorted JSON objects. Each tool checks its
 * arguments first and returns the first problem as an error string, so no provider request starts
 * from a bad argument. Media arrives as base64 text, is decoded before the call and is encoded
 * again for the answer. Both video tools build their answer through one shared helper. The clients
 * held by the Brain are dereferenced directly, so b.veo or b.lyria must be set before its tool
 * runs.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/assistant/orchestrator/tool_bodies.hpp"
#include "ve/assistant/providers/lyria.hpp"
#include "ve/assistant/providers/veo.hpp"

namespace ve::assistant::orchestrator::tools {

namespace {

using json::Value;
using providers::GeneratedVideo;
using providers::VeoAspectRatio;

// The match is exact text, without trimming or reducing: "16:9" is accepted, while "32:18" or
// "16:9 " gives nullopt, which video_outpaint reports as an unknown ratio.
std::optional<VeoAspectRatio> outpaint_ratio(std::string_view text) {
  if (text == "16:9") return VeoAspectRatio::Landscape;
  if (text == "9:16") return VeoAspectRatio::Portrait;
  if (text == "1:1") return VeoAspectRatio::Square;
  if (text == "4:3") return VeoAspectRatio::Classic;
  return std::nullopt;
}

// The video fields every Veo tool answers with; a reply with only a storage URI is no video.
std::expected<Value::Object, std::string> video_fields(const std::expected<GeneratedVideo, std::string>& video,
                                                       std::string_view tool) {
  if (!video) return std::unexpected(video.error());
  if (!video->video_bytes) return std::unexpected("No video data returned");
  const base::Bytes& bytes = *video->video_bytes;
  // "bytes" counts the raw video, not its base64 text, so 3 bytes are reported as 3 although they
  // encode to 4 characters. The gcs_uri key is present even without a URI. The hint is
  // dereferenced directly, so `tool` must be a name that has one.
  return Value::Object{{"video_base64", Value::make_string(base::base64_encode(bytes))},
                       {"gcs_uri", video->gcs_uri ? text_value(*video->gcs_uri) : Value()},
                       {"bytes", count_value(bytes.size())},
                       {"next_action", Value::make_string(*next_action_hint(tool))}};
}

}  // namespace

ToolOutcome video_inpaint(const Brain& b, const Args& args) { return video_inpaint(b, args, providers::veo::VeoRun{}); }

ToolOutcome video_inpaint(const Brain& b, const Args& args, const providers::veo::VeoRun& run) {
  const std::string* video = string_argument(args, "video_base64");
  if (!video) return std::unexpected("Missing video_base64");
  const std::string* prompt = string_argument(args, "prompt");
  if (!prompt) return std::unexpected("Missing prompt");
  const std::string* mask = string_argument(args, "mask_base64");
  auto video_bytes = decode_base64_argument(*video, "video");
  if (!video_bytes) return std::unexpected(video_bytes.error());
  // Declared outside the if block because mask_view refers to these bytes during the inpaint call.
  // It stays empty when no mask was given, which is not an error.
  std::optional<base::Bytes> mask_bytes;
  if (mask) {
    auto decoded = decode_base64_argument(*mask, "mask");
    if (!decoded) return std::unexpected(decoded.error());
    mask_bytes = std::move(*decoded);
  }
  std::optional<base::ByteView> mask_view;
  if (mask_bytes) mask_view = base::ByteView(*mask_bytes);
  auto fields = video_fields(providers::veo::inpaint(*b.veo, *video_bytes, *prompt, mask_view, run), "video_inpaint");
  if (!fields) return std::unexpected(fields.error());
  return sorted_object(std::move(*fields));
}

ToolOutcome video_outpaint(const Brain& b, const Args& args) {
  return video_outpaint(b, args, providers::veo::VeoRun{});
}

ToolOutcome video_outpaint(const Brain& b, const Args& args, const providers::veo::VeoRun& run) {
  const std::string* video = string_argument(args, "video_base64");
  if (!video) return std::unexpected("Missing video_base64");
  const std::string* ratio_text = string_argument(args, "target_ratio");
  if (!ratio_text) return std::unexpected("Missing target_ratio");
  const std::string* prompt = string_argument(args, "prompt");
  auto video_bytes = decode_base64_argument(*video, "video");
  if (!video_bytes) return std::unexpected(video_bytes.error());
  // Checked after the video is decoded, so a call with both bad base64 and a bad ratio reports the
  // base64 error.
  const auto ratio = outpaint_ratio(*ratio_text);
  if (!ratio) return std::unexpected(fmt::format("Unknown aspect ratio: {}", *ratio_text));
  auto fields = video_fields(
      providers::veo::outpaint(*b.veo, *video_bytes, prompt ? *prompt : "Extend the scene naturally", *ratio, run),
      "video_outpaint");
  if (!fields) return std::unexpected(fields.error());
  // Appending at the end is fine, since sorted_object puts the fields in order afterwards.
  fields->push_back({"target_ratio", Value::make_string(*ratio_text)});
  return sorted_object(std::move(*fields));
}

ToolOutcome generate_music_from_image(const Brain& b, const Args& args) {
  const std::string* image = string_argument(args, "image_base64");
  if (!image) return std::unexpected("Missing image_base64");
  const std::int32_t duration = clamped_i32_argument(args, "duration_seconds", 30);
  const std::string* prompt = string_argument(args, "prompt");
  const std::string* mime_type = string_argument(args, "mime_type");
  auto image_bytes = decode_base64_argument(*image, "image");
  if (!image_bytes) return std::unexpected(image_bytes.error());

  // Lyria's clip model makes up to 30 s; longer requests go to the pro model, which stops at 184 s.
  const bool short_request = duration < 31;
  // A request for 30 goes to the clip model with n = 30, one for 31 goes to the pro model with n =
  // 31, and one for 200 goes to the pro model with n = 184.
  const std::int32_t n = short_request ? std::min(30, duration) : std::min(184, duration);
  // The wanted length is written into the prompt as well as passed to send_interaction, so both
  // must use the capped n.
  const std::string text =
      prompt ? fmt::format("{}, approximately {} seconds long", *prompt, n)
             : fmt::format("Generate music that matches the mood of this image, approximately {} seconds long", n);
  // The image is sent as a fresh encoding of the decoded bytes, not as the caller's text. The MIME
  // type is taken from the caller or assumed to be PNG; it is not compared with the image data.
  providers::Lyria3Request request{
      std::string(short_request ? providers::lyria::clip_model : providers::lyria::pro_model),
      {providers::Lyria3Input::image_part(mime_type ? *mime_type : "image/png", base::base64_encode(*image_bytes)),
       providers::Lyria3Input::text_part(text)}};
  auto music = providers::lyria::send_interaction(*b.lyria, request, n);
  if (!music) return std::unexpected(music.error());
  // duration_seconds repeats the argument from before the cap: a request for 200 answers 200 here
  // although the prompt asked for 184.
  return sorted_object({{"audio_base64", Value::make_string(base::base64_encode(music->audio))},
                        {"mime_type", text_value(music->mime_type)},
                        {"duration_seconds", Value::make_i64(duration)},
                        {"bytes", count_value(music->audio.size())},
                        {"next_action", Value::make_string(*next_action_hint("generate_music_from_image"))}});
}

}  // namespace ve::assistant::orchestrator::tools
