/*
 * Generates images, video, speech and music through models hosted on Cloudflare. Each generate
 * method maps its general arguments to the request body of the chosen model, limiting or dropping
 * what that model does not take, and passes it to run_for or, in one case, to run_model directly.
 * post_model does the HTTP exchange and returns the raw reply text or an error message. A success
 * carries the media string from the reply together with the model id that made it.
 */
#include "ve/assistant/providers/cloudflare_ai.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"

namespace ve::assistant::providers {

namespace {

const std::shared_ptr<spdlog::logger> &log() {
  static auto l = base::logger("ve_assistant::providers::cloudflare_ai");
  return l;
}

// The enumerator's value is the index, so each table has to list its names in the order of the
// enumerators. A value past the end gives an empty view instead of reading outside the array.
template <class E, std::size_t N>
std::string_view pick(const std::array<std::string_view, N> &names, E value) {
  auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view{};
}

// Indexed by CfImageModel. An entry added in the middle without the matching enumerator would
// shift the later ids and send requests to the wrong model.
constexpr std::array<std::string_view, 9> image_models = {
    "openai/gpt-image-2",
    "google/imagen-4",
    "@cf/black-forest-labs/flux-2-dev",
    "@cf/black-forest-labs/flux-2-klein-9b",
    "@cf/black-forest-labs/flux-2-klein-4b",
    "@cf/black-forest-labs/flux-1-schnell",
    "recraft/recraftv4",
    "bytedance/seedream-5-lite",
    "alibaba/wan-2.6-image",
};
// Indexed by CfVideoModel, under the same rule of matching order.
constexpr std::array<std::string_view, 10> video_models = {
    "google/veo-3.1",   "google/veo-3.1-fast", "google/veo-3",  "google/veo-3-fast",  "pixverse/v6",
    "runwayml/gen-4.5", "vidu/q3-pro",         "vidu/q3-turbo", "minimax/hailuo-2.3", "minimax/hailuo-2.3-fast",
};
constexpr std::array<std::string_view, 6> speech_models = {
    "minimax/speech-2.8-turbo", "minimax/speech-2.8-hd", "inworld/tts-1.5-max",
    "inworld/tts-1.5-mini",     "openai/tts-1",          "openai/tts-1-hd",
};
// This table and pixels below share CfAspectRatio as their index, so they must stay in step:
// position 2 is "1:1" here and "960:960" there.
constexpr std::array<std::string_view, 6> ratios = {"16:9", "9:16", "1:1", "4:3", "3:4", "21:9"};
constexpr std::array<std::string_view, 6> pixels = {"1280:720", "720:1280", "960:960",
                                                    "1104:832", "832:1104", "1584:672"};
constexpr std::array<std::string_view, 8> emotions = {"happy",     "sad",       "angry", "fearful",
                                                      "disgusted", "surprised", "calm",  "fluent"};

using json::field;

// --- request bodies: members in the order they go on the wire
// --------------------

struct GptImageBody {
  std::string prompt;
  std::string quality = "high";
  // An absent optional is left out of the JSON altogether, not written as null, so the model
  // applies its own default.
  std::optional<std::string> size;
  std::string background = "opaque";
  std::string output_format = "png";
  static constexpr auto json_describe() {
    using B = GptImageBody;
    return json::record<B>("GptImageBody", field("prompt", &B::prompt), field("quality", &B::quality),
                           field("size", &B::size).skip_if_none(), field("background", &B::background),
                           field("output_format", &B::output_format));
  }
};

struct Imagen4Body {
  std::string prompt;
  std::optional<std::string> aspect_ratio;
  static constexpr auto json_describe() {
    using B = Imagen4Body;
    return json::record<B>("Imagen4Body", field("prompt", &B::prompt),
                           field("aspect_ratio", &B::aspect_ratio).skip_if_none());
  }
};

// This body has no optional members: steps, width and height are sent with each request, so
// flux_size has to yield a concrete size even when the caller gave none.
struct FluxBody {
  std::string prompt;
  std::uint32_t steps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  static constexpr auto json_describe() {
    using B = FluxBody;
    return json::record<B>("FluxBody", field("prompt", &B::prompt), field("steps", &B::steps),
                           field("width", &B::width), field("height", &B::height));
  }
};

struct RecraftBody {
  std::string prompt;
  std::optional<std::string> size;
  std::optional<std::string> style;
  static constexpr auto json_describe() {
    using B = RecraftBody;
    return json::record<B>("RecraftBody", field("prompt", &B::prompt), field("size", &B::size).skip_if_none(),
                           field("style", &B::style).skip_if_none());
  }
};

// The aspect ratio and the size are independent here, and both are sent when both are given.
struct SeedreamBody {
  std::string prompt;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> size;
  std::string output_format = "png";
  static constexpr auto json_describe() {
    using B = SeedreamBody;
    return json::record<B>("SeedreamBody", field("prompt", &B::prompt),
                           field("aspect_ratio", &B::aspect_ratio).skip_if_none(),
                           field("size", &B::size).skip_if_none(), field("output_format", &B::output_format));
  }
};

struct WanBody {
  std::string prompt;
  std::optional<std::string> size;
  static constexpr auto json_describe() {
    using B = WanBody;
    return json::record<B>("WanBody", field("prompt", &B::prompt), field("size", &B::size).skip_if_none());
  }
};

struct VeoBody {
  std::string prompt;
  // The length is text with its unit, such as "8s", where the other video bodies send a plain
  // number.
  std::string duration;
  std::string aspect_ratio;
  std::string resolution;
  bool generate_audio = true;
  std::optional<std::string> image_input;
  static constexpr auto json_describe() {
    using B = VeoBody;
    return json::record<B>("VeoBody", field("prompt", &B::prompt), field("duration", &B::duration),
                           field("aspect_ratio", &B::aspect_ratio), field("resolution", &B::resolution),
                           field("generate_audio", &B::generate_audio),
                           field("image_input", &B::image_input).skip_if_none());
  }
};

struct PixverseBody {
  std::string prompt;
  std::uint32_t duration = 0;
  std::string aspect_ratio;
  std::string quality = "1080p";
  bool generate_audio = true;
  std::optional<std::string> image_input;
  static constexpr auto json_describe() {
    using B = PixverseBody;
    return json::record<B>("PixverseBody", field("prompt", &B::prompt), field("duration", &B::duration),
                           field("aspect_ratio", &B::aspect_ratio), field("quality", &B::quality),
                           field("generate_audio", &B::generate_audio),
                           field("image_input", &B::image_input).skip_if_none());
  }
};

struct RunwayBody {
  std::string prompt;
  // Filled from pixel_text, so it is a pair of pixel sizes like "1280:720" and not "16:9".
  std::string ratio;
  std::uint32_t duration = 0;
  std::optional<std::string> image_input;
  static constexpr auto json_describe() {
    using B = RunwayBody;
    return json::record<B>("RunwayBody", field("prompt", &B::prompt), field("ratio", &B::ratio),
                           field("duration", &B::duration), field("image_input", &B::image_input).skip_if_none());
  }
};

struct ViduBody {
  std::string prompt;
  std::uint32_t duration = 0;
  std::string resolution = "1080p";
  bool audio = true;
  // Left out when a start image is given; see generate_video.
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> start_image;
  static constexpr auto json_describe() {
    using B = ViduBody;
    return json::record<B>("ViduBody", field("prompt", &B::prompt), field("duration", &B::duration),
                           field("resolution", &B::resolution), field("audio", &B::audio),
                           field("aspect_ratio", &B::aspect_ratio).skip_if_none(),
                           field("start_image", &B::start_image).skip_if_none());
  }
};

struct HailuoBody {
  // Not optional, as these models work from an image. It is also the first member, ahead of the
  // prompt, which matters when the braces are filled.
  std::string first_frame_image;
  std::string prompt;
  std::uint32_t duration = 0;
  std::string resolution = "1080P";
  bool prompt_optimizer = true;
  bool fast_pretreatment = false;
  static constexpr auto json_describe() {
    using B = HailuoBody;
    return json::record<B>("HailuoBody", field("first_frame_image", &B::first_frame_image), field("prompt", &B::prompt),
                           field("duration", &B::duration), field("resolution", &B::resolution),
                           field("prompt_optimizer", &B::prompt_optimizer),
                           field("fast_pretreatment", &B::fast_pretreatment));
  }
};

// The speech bodies name the same things differently: text and voice_id here, input and voice for
// OpenAI, and speaking_rate instead of speed for Inworld. That is why they are not one shared
// type.
struct MinimaxSpeechBody {
  std::string text;
  std::string voice_id;
  std::optional<float> speed;
  std::optional<std::string> emotion;
  std::string format = "mp3";
  static constexpr auto json_describe() {
    using B = MinimaxSpeechBody;
    return json::record<B>("MinimaxSpeechBody", field("text", &B::text), field("voice_id", &B::voice_id),
                           field("speed", &B::speed).skip_if_none(), field("emotion", &B::emotion).skip_if_none(),
                           field("format", &B::format));
  }
};

struct InworldBody {
  std::string text;
  std::string voice_id;
  std::string output_format = "mp3";
  std::optional<float> speaking_rate;
  static constexpr auto json_describe() {
    using B = InworldBody;
    return json::record<B>("InworldBody", field("text", &B::text), field("voice_id", &B::voice_id),
                           field("output_format", &B::output_format),
                           field("speaking_rate", &B::speaking_rate).skip_if_none());
  }
};

struct OpenAiSpeechBody {
  std::string input;
  std::string voice;
  std::string response_format = "mp3";
  std::optional<float> speed;
  static constexpr auto json_describe() {
    using B = OpenAiSpeechBody;
    return json::record<B>("OpenAiSpeechBody", field("input", &B::input), field("voice", &B::voice),
                           field("response_format", &B::response_format), field("speed", &B::speed).skip_if_none());
  }
};

struct MusicBody {
  std::string prompt;
  bool is_instrumental = false;
  // True lets the service provide the words; generate_music turns it off when the caller brings
  // lyrics.
  bool lyrics_optimizer = true;
  std::optional<std::string> lyrics;
  std::string format = "mp3";
  static constexpr auto json_describe() {
    using B = MusicBody;
    return json::record<B>("MusicBody", field("prompt", &B::prompt), field("is_instrumental", &B::is_instrumental),
                           field("lyrics_optimizer", &B::lyrics_optimizer), field("lyrics", &B::lyrics).skip_if_none(),
                           field("format", &B::format));
  }
};

// ---------------------------------------------------------------------------------

std::optional<std::string> owned(std::optional<std::string_view> s) {
  return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}

std::optional<std::string> ratio_of(std::optional<CfAspectRatio> a) {
  return a ? std::optional<std::string>(std::string(ratio_text(*a))) : std::nullopt;
}

// A plain decimal u32 ("+" allowed); anything else, including overflow, does
// not read.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// A given size takes precedence over the aspect ratio, even when it cannot be read. It needs
// exactly one "x": "800x600" gives 800 by 600, "800" and "1x2x3" give 1024 by 1024. A half that is
// not a number is replaced alone, so "800xabc" gives 800 by 1024.
std::pair<std::uint32_t, std::uint32_t> flux_size(std::optional<std::string_view> size,
                                                  std::optional<CfAspectRatio> aspect) {
  if (size) {
    const std::size_t x = size->find('x');
    if (x == std::string_view::npos || size->find('x', x + 1) != std::string_view::npos) return {1024, 1024};
    return {read_u32(size->substr(0, x)).value_or(1024), read_u32(size->substr(x + 1)).value_or(1024)};
  }
  // Without a size or a ratio the picture is square.
  switch (aspect.value_or(CfAspectRatio::Ratio1x1)) {
    case CfAspectRatio::Ratio16x9: return {1280, 720};
    case CfAspectRatio::Ratio9x16: return {720, 1280};
    case CfAspectRatio::Ratio4x3: return {1024, 768};
    case CfAspectRatio::Ratio3x4: return {768, 1024};
    case CfAspectRatio::Ratio21x9: return {1536, 640};
    case CfAspectRatio::Ratio1x1: break;
  }
  return {1024, 1024};
}

// Shared path for models whose reply holds the media in a single field. The member pointer names
// that field and also fixes the payload type, so callers spell out neither template argument. A
// reply that decodes but lacks the field becomes the error text in none.
template <class Payload, class Body>
std::expected<CfGenerated, std::string> run_for(const CloudflareAiClient &c, std::string_view model, const Body &body,
                                                std::optional<std::string> Payload::*media, std::string_view none) {
  auto payload = c.run_model<Payload>(model, body);
  if (!payload) return std::unexpected(std::move(payload).error());
  auto &text = (*payload).*media;
  if (!text) return std::unexpected(std::string(none));
  return CfGenerated{std::move(*text), std::string(model)};
}

}  // namespace

std::string_view model_id(CfImageModel m) { return pick(image_models, m); }
std::string_view model_id(CfVideoModel m) { return pick(video_models, m); }
std::string_view model_id(CfSpeechModel m) { return pick(speech_models, m); }
std::string_view ratio_text(CfAspectRatio a) { return pick(ratios, a); }
std::string_view pixel_text(CfAspectRatio a) { return pick(pixels, a); }
std::string_view emotion_text(CfEmotion e) { return pick(emotions, e); }

namespace cloudflare_ai {

// The reason comes with the start of the reply, limited to 500 bytes so that a large answer does
// not flood the message.
std::string parse_failure_text(std::string_view reason, std::string_view body) {
  return fmt::format("CloudflareAI parse response failed: {}\nBody: {}", reason,
                     base::utf8::truncate_to_bytes(body, 500));
}

}  // namespace cloudflare_ai

std::expected<std::string, std::string> CloudflareAiClient::post_model(std::string_view model, std::string body) const {
  auto to = model_endpoint(model);
  if (!to) return std::unexpected(fmt::format("CloudflareAI request failed: {}", to.error()));
  // With a proxy the user's JWT is the credential, otherwise the API token. The dereference relies
  // on auth_jwt being set whenever proxy_base_url is.
  const std::string_view credential = proxy_base_url ? std::string_view(*auth_jwt) : std::string_view(api_token);
  // Checked before sending, because a credential with characters that a header cannot hold would
  // make a malformed request. The error names the problem without repeating the credential.
  if (!is_header_safe_credential(credential))
    return std::unexpected(fmt::format("CloudflareAI request failed: {}", invalid_credential));

  log()->info("CloudflareAI: POST {} (model: {})", to->url, model);
  auto reply = http.send(
      HttpRequest::post(to->url).header("Authorization", std::move(to->authorization)).json_text(std::move(body)));
  if (!reply) {
    // If the response head had arrived, the service was reached and only reading the body failed;
    // the message tells this apart from a request that got no answer.
    if (reply.error().head_received)
      return std::unexpected(fmt::format("CloudflareAI read body failed: {}", reply.error().message));
    return std::unexpected(fmt::format("CloudflareAI request failed: {}", reply.error().message));
  }
  std::string text = reply->text();
  // The body of a refused request is kept in the error, since it usually holds the service's own
  // explanation.
  if (!reply->ok())
    return std::unexpected(fmt::format("CloudflareAI {} returned {}: {}", model, reply->status_text(), text));
  return text;
}

// Arguments that the chosen model has no field for are ignored without an error. Style reaches
// Recraft alone, Imagen 4 takes the ratio but not the size, and GPT Image the size but not the
// ratio.
std::expected<CfGenerated, std::string> CloudflareAiClient::generate_image(
    std::string_view prompt, CfImageModel model, std::optional<CfAspectRatio> aspect,
    std::optional<std::string_view> size, std::optional<std::string_view> style) const {
  const std::string_view id = model_id(model);
  const std::string p(prompt);
  switch (model) {
    case CfImageModel::GptImage2:
      return run_for(*this, id, GptImageBody{p, "high", owned(size)}, &ImageResponse::image,
                     "GPT Image: no image in response");
    case CfImageModel::Imagen4:
      return run_for(*this, id, Imagen4Body{p, ratio_of(aspect)}, &ImageResponse::image,
                     "Imagen 4: no image in response");
    case CfImageModel::Flux2Dev:
    case CfImageModel::Flux2Klein9b:
    case CfImageModel::Flux2Klein4b:
    case CfImageModel::Flux1Schnell: {
      auto [w, h] = flux_size(size, aspect);
      // The dev model gets 25 steps, the klein and schnell models get 4.
      const std::uint32_t steps = model == CfImageModel::Flux2Dev ? 25 : 4;
      return run_for(*this, id, FluxBody{p, steps, w, h}, &ImageResponse::image, "FLUX: no image in response");
    }
    case CfImageModel::RecraftV4:
      return run_for(*this, id, RecraftBody{p, owned(size), owned(style)}, &ImageResponse::image,
                     "Recraft: no image in response");
    // This model does not use run_for because its reply is looked up in two places: the first
    // entry of the images list, then the single image field. An empty list counts as none.
    case CfImageModel::Seedream5Lite: {
      auto payload = run_model<ImageResponse>(id, SeedreamBody{p, ratio_of(aspect), owned(size)});
      if (!payload) return std::unexpected(std::move(payload).error());
      if (payload->images && !payload->images->empty())
        return CfGenerated{std::move(payload->images->front()), std::string(id)};
      if (payload->image) return CfGenerated{std::move(*payload->image), std::string(id)};
      return std::unexpected(std::string("Seedream: no image in response"));
    }
    case CfImageModel::Wan26Image:
      return run_for(*this, id, WanBody{p, owned(size)}, &ImageResponse::image, "Wan: no image in response");
  }
  // Reached only by a value that is not an enumerator, as the cases above all return.
  return std::unexpected(std::string("unknown image model"));
}

std::expected<CfGenerated, std::string> CloudflareAiClient::generate_video(
    std::string_view prompt, CfVideoModel model, std::uint32_t duration, std::optional<CfAspectRatio> aspect,
    std::optional<std::string_view> image) const {
  const std::string_view id = model_id(model);
  const std::string p(prompt);
  // The ratio defaults to 16:9 for video, where the FLUX images default to a square.
  const CfAspectRatio a = aspect.value_or(CfAspectRatio::Ratio16x9);
  const std::string ratio(ratio_text(a));
  switch (model) {
    case CfVideoModel::Veo31:
    case CfVideoModel::Veo31Fast:
    case CfVideoModel::Veo3:
    case CfVideoModel::Veo3Fast: {
      // The requested seconds are mapped to one of three lengths: below 6 gives "4s", 6 and 7 give
      // "6s", more gives "8s". The resolution follows from the request as well, so 5 is sent as
      // "4s" at 1080p and 10 as "8s" at 720p.
      std::string length = duration < 6 ? "4s" : duration <= 7 ? "6s" : "8s";
      std::string resolution = duration <= 6 ? "1080p" : "720p";
      return run_for(*this, id, VeoBody{p, std::move(length), ratio, std::move(resolution), true, owned(image)},
                     &VideoResponse::video, "Veo: no video URL in response");
    }
    case CfVideoModel::PixverseV6:
      // The duration is kept within 1 to 15 seconds: 0 becomes 1 and 40 becomes 15.
      return run_for(*this, id,
                     PixverseBody{p, duration == 0 ? 1 : std::min(duration, 15u), ratio, "1080p", true, owned(image)},
                     &VideoResponse::video, "Pixverse: no video URL in response");
    case CfVideoModel::RunwayGen45:
      // The duration is kept within 2 to 10 seconds, and the ratio is sent as pixels.
      return run_for(*this, id, RunwayBody{p, std::string(pixel_text(a)), std::clamp(duration, 2u, 10u), owned(image)},
                     &VideoResponse::video, "Runway: no video URL in response");
    case CfVideoModel::ViduQ3Pro:
    case CfVideoModel::ViduQ3Turbo:
      // With a start image the aspect ratio is withheld, even one the caller asked for. The
      // duration is kept within 1 to 16 seconds.
      return run_for(*this, id,
                     ViduBody{p, duration == 0 ? 1 : std::min(duration, 16u), "1080p", true,
                              image ? std::nullopt : std::optional<std::string>(ratio), owned(image)},
                     &VideoResponse::video, "Vidu: no video URL in response");
    case CfVideoModel::Hailuo23:
    case CfVideoModel::Hailuo23Fast:
      // Refused here, before any request is made. The ratio is not sent to these models, and the
      // duration becomes 6 seconds for requests up to 7 and 10 for longer ones.
      if (!image) return std::unexpected(std::string("Hailuo requires an image input (image-to-video only)"));
      return run_for(*this, id, HailuoBody{std::string(*image), p, duration <= 7 ? 6u : 10u}, &VideoResponse::video,
                     "Hailuo: no video URL in response");
  }
  return std::unexpected(std::string("unknown video model"));
}

std::expected<CfGenerated, std::string> CloudflareAiClient::generate_audio(std::string_view text,
                                                                           std::string_view voice, CfSpeechModel model,
                                                                           std::optional<float> speed,
                                                                           std::optional<CfEmotion> emotion) const {
  const std::string_view id = model_id(model);
  // An absent speed stays absent and its key is skipped; a given one is limited to the model's
  // range. A speed of 3.0 goes out as 2.0 to MiniMax, 1.5 to Inworld and unchanged to OpenAI. The
  // emotion is used by the MiniMax models alone.
  auto clamped = [&](float lo, float hi) {
    return speed ? std::optional<float>(std::clamp(*speed, lo, hi)) : std::nullopt;
  };
  switch (model) {
    case CfSpeechModel::MinimaxSpeech28Turbo:
    case CfSpeechModel::MinimaxSpeech28Hd:
      return run_for(*this, id,
                     MinimaxSpeechBody{std::string(text), std::string(voice), clamped(0.5f, 2.0f),
                                       emotion ? std::optional<std::string>(emotion_text(*emotion)) : std::nullopt},
                     &AudioResponse::audio, "MiniMax TTS: no audio URL");
    case CfSpeechModel::InworldTts15Max:
    case CfSpeechModel::InworldTts15Mini:
      return run_for(*this, id, InworldBody{std::string(text), std::string(voice), "mp3", clamped(0.5f, 1.5f)},
                     &AudioResponse::audio, "Inworld TTS: no audio URL");
    case CfSpeechModel::OpenAiTts1:
    case CfSpeechModel::OpenAiTts1Hd: {
      static constexpr std::string_view voices[] = {"alloy", "echo", "fable", "onyx", "nova", "shimmer"};
      // A voice that is not in the list, including one in different case such as "Nova", is
      // replaced by "alloy" instead of failing the request.
      const bool known = std::ranges::find(voices, voice) != std::end(voices);
      return run_for(
          *this, id,
          OpenAiSpeechBody{std::string(text), known ? std::string(voice) : "alloy", "mp3", clamped(0.25f, 4.0f)},
          &AudioResponse::audio, "OpenAI TTS: no audio URL");
    }
  }
  return std::unexpected(std::string("unknown speech model"));
}

std::expected<CfGenerated, std::string> CloudflareAiClient::generate_music(
    std::string_view prompt, bool instrumental, std::optional<std::string_view> lyrics) const {
  // The optimizer is on exactly when no lyrics were passed. An empty lyrics string still counts as
  // passed, so it turns the optimizer off and is sent as it is. The instrumental flag is handed on
  // without regard to the lyrics.
  return run_for(*this, cf_music_model, MusicBody{std::string(prompt), instrumental, !lyrics, owned(lyrics)},
                 &AudioResponse::audio, "MiniMax Music: no audio URL in response");
}

}  // namespace ve::assistant::providers
