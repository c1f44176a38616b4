#pragma once
// The Workers AI model runner: one POST per generated image, video, speech or
// piece of music, answered with the media's address (or image data) as text.
//
//   CloudflareAiClient cf = …;                      // service_clients.hpp; the
//   brain builds it for the proxy auto img = cf.generate_image("a red fox",
//   CfImageModel::Flux2Dev, CfAspectRatio::Ratio16x9, std::nullopt,
//   std::nullopt); if (!img) return img.error();                   //
//   "CloudflareAI … returned 500 Internal Server Error: …" use(img->media,
//   img->model);                    // "https://…/fox.png",
//   "@cf/black-forest-labs/flux-2-dev"
//
// There is no polling and no total time limit: a video run holds its one
// request open for the whole generation. Replies come either in the
// {"result": …, "success": …, "errors": […]} envelope or as the bare payload.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/providers/service_clients.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/json.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::providers {

enum class CfImageModel {
  GptImage2,
  Imagen4,
  Flux2Dev,
  Flux2Klein9b,
  Flux2Klein4b,
  Flux1Schnell,
  RecraftV4,
  Seedream5Lite,
  Wan26Image,
};

enum class CfVideoModel {
  Veo31,
  Veo31Fast,
  Veo3,
  Veo3Fast,
  PixverseV6,
  RunwayGen45,
  ViduQ3Pro,
  ViduQ3Turbo,
  Hailuo23,
  Hailuo23Fast,
};

enum class CfSpeechModel {
  MinimaxSpeech28Turbo,
  MinimaxSpeech28Hd,
  InworldTts15Max,
  InworldTts15Mini,
  OpenAiTts1,
  OpenAiTts1Hd,
};

enum class CfAspectRatio { Ratio16x9, Ratio9x16, Ratio1x1, Ratio4x3, Ratio3x4, Ratio21x9 };

enum class CfEmotion { Happy, Sad, Angry, Fearful, Disgusted, Surprised, Calm, Fluent };

inline constexpr std::string_view cf_music_model = "minimax/music-2.6";

// Workers AI identifiers ("@cf/black-forest-labs/flux-2-dev"), as they go into
// the run address.
std::string_view model_id(CfImageModel m);
std::string_view model_id(CfVideoModel m);
std::string_view model_id(CfSpeechModel m);
// "16:9"; Runway's "1280:720".
std::string_view ratio_text(CfAspectRatio a);
std::string_view pixel_text(CfAspectRatio a);
std::string_view emotion_text(CfEmotion e);

// The media text exactly as the service gave it, and the model that made it.
struct CfGenerated {
  std::string media;
  std::string model;
  friend bool operator==(const CfGenerated &, const CfGenerated &) = default;
};

struct ImageResponse {
  std::optional<std::string> image;
  std::optional<std::vector<std::string>> images;
  friend bool operator==(const ImageResponse &, const ImageResponse &) = default;
  static constexpr auto json_describe() {
    using json::field;
    return json::record<ImageResponse>("ImageResponse", field("image", &ImageResponse::image),
                                       field("images", &ImageResponse::images));
  }
};

struct VideoResponse {
  std::optional<std::string> video;
  std::optional<std::string> task_id;  // read and dropped: nothing polls
  std::optional<std::string> status;
  friend bool operator==(const VideoResponse &, const VideoResponse &) = default;
  static constexpr auto json_describe() {
    using json::field;
    return json::record<VideoResponse>("VideoResponse", field("video", &VideoResponse::video),
                                       field("task_id", &VideoResponse::task_id),
                                       field("status", &VideoResponse::status));
  }
};

struct AudioResponse {
  std::optional<std::string> audio;
  friend bool operator==(const AudioResponse &, const AudioResponse &) = default;
  static constexpr auto json_describe() {
    return json::record<AudioResponse>("AudioResponse", json::field("audio", &AudioResponse::audio));
  }
};

// "success" and "errors" are read so that a malformed envelope is noticed, and
// never acted upon.
template <class Payload>
struct WorkersAiResponse {
  std::optional<Payload> result;
  std::optional<bool> success;
  std::optional<std::vector<json::Value>> errors;
  friend bool operator==(const WorkersAiResponse &, const WorkersAiResponse &) = default;
  static constexpr auto json_describe() {
    using json::field;
    using R = WorkersAiResponse;
    return json::record<R>("WorkersAiResponse", field("result", &R::result), field("success", &R::success),
                           field("errors", &R::errors));
  }
};

namespace cloudflare_ai {

// "CloudflareAI parse response failed: {reason}\nBody: {first 500 bytes of
// body}".
std::string parse_failure_text(std::string_view reason, std::string_view body);

// A 2xx reply body read as the envelope with a result, else as the bare
// payload; failing both, the bare reading's error and the body's first 500
// bytes (cut before a split character).
template <class Payload>
std::expected<Payload, std::string> read_run_reply(std::string_view body) {
  if (auto envelope = json::from_str<WorkersAiResponse<Payload>>(body); envelope && envelope->result)
    return std::move(*envelope->result);
  auto bare = json::from_str<Payload>(body);
  if (bare) return std::move(*bare);
  return std::unexpected(parse_failure_text(bare.error().to_string(), body));
}

}  // namespace cloudflare_ai

template <class Payload, class Body>
std::expected<Payload, std::string> CloudflareAiClient::run_model(std::string_view model, const Body &body) const {
  auto text = json::to_string(body);
  if (!text) return std::unexpected("CloudflareAI request failed: " + text.error().to_string());
  auto reply = post_model(model, std::move(*text));
  if (!reply) return std::unexpected(std::move(reply).error());
  return cloudflare_ai::read_run_reply<Payload>(*reply);
}

}  // namespace ve::assistant::providers
