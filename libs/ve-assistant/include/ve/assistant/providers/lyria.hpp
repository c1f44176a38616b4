/*
 * Asks the music model for a piece of a given length and returns the decoded audio with its texts
 * and mime type. The length goes through plan_music, which picks a model for it, and
 * music_request, which forms a Lyria3Request of typed input parts. send_interaction takes such a
 * request to the service and hands back a LyriaAudio, or an error text. The request and reply
 * records have no field for a length, so the number of seconds travels beside them as an argument.
 */
#pragma once
// Lyria 3 music through the Vertex AI "interactions" method: one POST whose
// reply already carries the audio.
//
//   auto music = lyria::generate_music(client, "calm piano", 45, std::nullopt);   // pro model, 45 s
//   if (music) write(music->audio, music->mime_type);
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/assistant/providers/google_clients.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

// One part of a request: a text, or an image with its mime type and Base64 data.
struct Lyria3Input {
  // Says which of the optional members matter: "text" goes with text, "image" with mime_type and
  // data. The struct does not enforce this, so build parts with the two functions below.
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> mime_type;
  std::optional<std::string> data;

  // The values are matched to members by position. Three of the four members have the same type,
  // so reordering them would still compile and put the text under the wrong key.
  static Lyria3Input text_part(std::string text) { return {"text", std::move(text), std::nullopt, std::nullopt}; }
  // Expects data that is already Base64 and does not encode it. Both arguments are strings, so
  // swapping them compiles unnoticed.
  static Lyria3Input image_part(std::string mime_type, std::string base64) {
    return {"image", std::nullopt, std::move(mime_type), std::move(base64)};
  }
  static constexpr auto json_describe() {
    using json::field;
    using I = Lyria3Input;
    // Unset members are left out, so text_part("calm piano") becomes {"type":"text","text":"calm
    // piano"} with no null keys. The key here is "mime_type", not the "mimeType" of the Imagen
    // records.
    return json::record<I>("Lyria3Input", field("type", &I::type), field("text", &I::text).skip_if_none(),
                           field("mime_type", &I::mime_type).skip_if_none(), field("data", &I::data).skip_if_none());
  }
};

struct Lyria3Request {
  std::string model;
  std::vector<Lyria3Input> input;
  static constexpr auto json_describe() {
    using json::field;
    return json::record<Lyria3Request>("Lyria3Request", field("model", &Lyria3Request::model),
                                       field("input", &Lyria3Request::input));
  }
};

// The texts are optional because a reply may hold audio with fewer than two of them. An unset
// duration_seconds is 0, not a measured length.
struct LyriaAudio {
  base::Bytes audio;
  std::string mime_type;
  std::optional<std::string> first_text;
  std::optional<std::string> second_text;
  std::int32_t duration_seconds = 0;
  friend bool operator==(const LyriaAudio&, const LyriaAudio&) = default;
};

namespace lyria {

inline constexpr std::string_view clip_model = "lyria-3-clip-preview";
inline constexpr std::string_view pro_model = "lyria-3-pro-preview";

// One item of the reply, which may be text or audio; everything but the type may be missing, so
// check data before decoding it.
struct Lyria3Output {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> data;
  std::optional<std::string> mime_type;
  static constexpr auto json_describe() {
    using json::field;
    using O = Lyria3Output;
    return json::record<O>("Lyria3Output", field("type", &O::type), field("text", &O::text).defaulted(),
                           field("data", &O::data).defaulted(), field("mime_type", &O::mime_type).defaulted());
  }
};
struct Lyria3Error {
  std::optional<std::string> message;
  std::optional<std::int32_t> code;
  static constexpr auto json_describe() {
    using json::field;
    using E = Lyria3Error;
    return json::record<E>("Lyria3Error", field("message", &E::message).defaulted(),
                           field("code", &E::code).defaulted());
  }
};
// Every member may be missing, so a reply that parses does not yet prove that there is audio:
// outputs can be absent, empty or hold only text.
struct Lyria3Response {
  std::optional<std::vector<Lyria3Output>> outputs;
  std::optional<std::string> status;
  std::optional<Lyria3Error> error;
  static constexpr auto json_describe() {
    using json::field;
    using R = Lyria3Response;
    return json::record<R>("Lyria3Response", field("outputs", &R::outputs).defaulted(),
                           field("status", &R::status).defaulted(), field("error", &R::error).defaulted());
  }
};

// The global interactions address of the client's project (or the default project).
std::string vertex_endpoint(const LyriaClient& c, std::string_view model, const GoogleSettings& settings = {});

// The model, the duration written into the prompt, and the prompt text.
struct MusicPlan {
  std::string model;
  std::int32_t duration_seconds;
};
// The choice depends on the length alone, not on the client or the prompt. The plan carries its
// own duration, so take the length from it rather than from the argument.
MusicPlan plan_music(std::int32_t duration_seconds);
// Lyria3Request holds only a model and input parts, so the length and the negative prompt have no
// key of their own and can reach the service only through those two.
Lyria3Request music_request(std::string_view prompt, std::int32_t duration_seconds,
                            const std::optional<std::string>& negative_prompt);

// For a request built by hand, for instance one with image parts. The duration must be given again
// because it cannot be read back from the request.
std::expected<LyriaAudio, std::string> send_interaction(const LyriaClient& c, const Lyria3Request& request,
                                                        std::int32_t duration_seconds,
                                                        const GoogleSettings& settings = {});
std::expected<LyriaAudio, std::string> generate_music(const LyriaClient& c, std::string_view prompt,
                                                      std::int32_t duration_seconds,
                                                      const std::optional<std::string>& negative_prompt,
                                                      const GoogleSettings& settings = {});

}  // namespace lyria
}  // namespace ve::assistant::providers
