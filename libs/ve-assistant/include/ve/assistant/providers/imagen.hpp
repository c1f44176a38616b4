/*
 * Turns a prompt, or an image with an optional mask, into a request to the image service and turns
 * the answer into a GeneratedImage or an error text. Generation builds its body as a free
 * json::Value, while edits go through typed records whose json_describe ties each member to its
 * JSON key. The edit path runs from raw bytes through a request builder to an ImagenEditRequest,
 * which edit sends with the client it is given. Building a body, forming the address and reading a
 * reply are separate functions that need no network, and a failure is returned as a string in
 * std::expected.
 */
#pragma once
// Imagen still images: generation from a prompt on "imagen-3.0-generate-001"
// and edits of a given image on "imagen-3.0-capability-001", each one POST to
// the model's "predict" method; the first image of the reply comes back.
//
//   auto image = imagen::generate(client, "a lighthouse at dusk", ImagenAspectRatio::Ratio16x9, std::nullopt);
//   if (image) write(image->bytes, image->mime_type);   // "image/png" unless the service says otherwise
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

// An image and its mime type, the result of the image clients.
struct GeneratedImage {
  // Decoded image data, ready to write to a file, unlike the Base64 text in the request and reply
  // records below.
  base::Bytes bytes;
  std::string mime_type;
  friend bool operator==(const GeneratedImage&, const GeneratedImage&) = default;
};

// An enumerator's name is not available at run time, so a ratio added here also needs its text in
// imagen_aspect_ratio_text.
enum class ImagenAspectRatio { Ratio1x1, Ratio16x9, Ratio9x16, Ratio4x3, Ratio3x2 };
std::string_view imagen_aspect_ratio_text(ImagenAspectRatio r);

namespace imagen {

inline constexpr std::string_view generate_model = "imagen-3.0-generate-001";
inline constexpr std::string_view edit_model = "imagen-3.0-capability-001";

// The member must already hold Base64 text: the record writes it as it stands, so raw bytes put
// here would go out unencoded.
struct ImageInput {
  std::string bytes_base64_encoded;
  static constexpr auto json_describe() {
    return json::record<ImageInput>("ImageInput", json::field("bytesBase64Encoded", &ImageInput::bytes_base64_encoded));
  }
};

// Each member that is unset leaves its key out, so a mask with only mask_mode set becomes an
// object with the single key "maskMode".
struct ImagenMask {
  std::optional<std::string> mask_image;
  std::optional<std::string> mask_mode;
  std::optional<float> dilation;
  static constexpr auto json_describe() {
    using json::field;
    using M = ImagenMask;
    // The key differs from the member's name: mask_image goes out as "bytesBase64Encoded", the
    // same key ImageInput uses, so it too must hold Base64 text.
    return json::record<M>("ImagenMask", field("bytesBase64Encoded", &M::mask_image).skip_if_none(),
                           field("maskMode", &M::mask_mode).skip_if_none(),
                           field("dilation", &M::dilation).skip_if_none());
  }
};

struct ImagenEditInstance {
  std::string prompt;
  ImageInput image;
  // Leave this unset for an edit without a mask. An ImagenMask with nothing set is not the same,
  // because it still writes a "mask" key with an empty object.
  std::optional<ImagenMask> mask;
  static constexpr auto json_describe() {
    using json::field;
    using I = ImagenEditInstance;
    return json::record<I>("ImagenEditInstance", field("prompt", &I::prompt), field("image", &I::image),
                           field("mask", &I::mask).skip_if_none());
  }
};

// sample_count and edit_mode are written even when untouched, so an edit_mode left empty goes out
// as an empty string; only edit_steps can be left out.
struct ImagenEditParameters {
  std::int32_t sample_count = 1;
  std::string edit_mode;
  std::optional<std::int32_t> edit_steps;
  static constexpr auto json_describe() {
    using json::field;
    using P = ImagenEditParameters;
    return json::record<P>("ImagenEditParameters", field("sampleCount", &P::sample_count),
                           field("editMode", &P::edit_mode), field("editSteps", &P::edit_steps).skip_if_none());
  }
};

// A default-built request has an empty "instances" array, so at least one instance must be added
// before there is anything to edit.
struct ImagenEditRequest {
  std::vector<ImagenEditInstance> instances;
  ImagenEditParameters parameters;
  static constexpr auto json_describe() {
    using json::field;
    using R = ImagenEditRequest;
    return json::record<R>("ImagenEditRequest", field("instances", &R::instances), field("parameters", &R::parameters));
  }
};

// Reply records.
struct ImagePrediction {
  // Optional because a prediction may arrive without image data; the reader has to check it before
  // decoding.
  std::optional<std::string> bytes_base64_encoded;
  std::optional<std::string> mime_type;
  static constexpr auto json_describe() {
    using json::field;
    using P = ImagePrediction;
    return json::record<P>("ImagePrediction", field("bytesBase64Encoded", &P::bytes_base64_encoded),
                           field("mimeType", &P::mime_type));
  }
};
struct ImagenError {
  std::string message;
  static constexpr auto json_describe() {
    return json::record<ImagenError>("ImagenError", json::field("message", &ImagenError::message));
  }
};
// Both members are optional, so a reply may carry either one, both or neither. An absent
// "predictions" and an empty array are different states, and neither yields an image.
struct ImagenResponse {
  std::optional<std::vector<ImagePrediction>> predictions;
  std::optional<ImagenError> error;
  static constexpr auto json_describe() {
    using json::field;
    using R = ImagenResponse;
    return json::record<R>("ImagenResponse", field("predictions", &R::predictions), field("error", &R::error));
  }
};

// The proxy's "google" route when a proxy is set, otherwise the common forms.
std::string endpoint(const ImagenClient& c, std::string_view model, std::string_view method,
                     const GoogleSettings& settings = {});

// Needs no client, so the body can be built and compared without a request. Passing std::nullopt
// for the aspect means no ratio was chosen, which differs from asking for Ratio1x1.
json::Value generate_body(std::string_view prompt, std::optional<ImagenAspectRatio> aspect,
                          const std::optional<std::string>& negative_prompt);

// Takes a reply that did arrive, whatever its status. A request that got none ends as an HttpError
// from HttpClient::send and has to become an error text before this step.
std::expected<GeneratedImage, std::string> read_reply(const HttpResponse& reply);

std::expected<GeneratedImage, std::string> generate(const ImagenClient& c, std::string_view prompt,
                                                    std::optional<ImagenAspectRatio> aspect,
                                                    const std::optional<std::string>& negative_prompt,
                                                    const GoogleSettings& settings = {});
std::expected<GeneratedImage, std::string> edit(const ImagenClient& c, const ImagenEditRequest& request,
                                                const GoogleSettings& settings = {});

// The three builders take raw bytes, not Base64 text. The record they return owns its strings, so
// the image, mask and prompt views need to live only until the call returns.
ImagenEditRequest inpaint_insert_request(base::ByteView image, base::ByteView mask, std::string_view prompt);
// There is no prompt to pass, yet ImagenEditInstance::prompt is not optional, so the "prompt" key
// is written for a removal as well.
ImagenEditRequest inpaint_remove_request(base::ByteView image, base::ByteView mask);
// Takes no mask: the caller marks no region and only describes the new background.
ImagenEditRequest replace_background_request(base::ByteView image, std::string_view new_background);

// The one-call forms take the same inputs as the builders above. To change a parameter such as
// edit_steps or sample_count, build the request, adjust it and pass it to edit instead.
std::expected<GeneratedImage, std::string> inpaint_insert(const ImagenClient& c, base::ByteView image,
                                                          base::ByteView mask, std::string_view prompt,
                                                          const GoogleSettings& settings = {});
std::expected<GeneratedImage, std::string> inpaint_remove(const ImagenClient& c, base::ByteView image,
                                                          base::ByteView mask, const GoogleSettings& settings = {});
std::expected<GeneratedImage, std::string> replace_background(const ImagenClient& c, base::ByteView image,
                                                              std::string_view new_background,
                                                              const GoogleSettings& settings = {});

}  // namespace imagen
}  // namespace ve::assistant::providers
