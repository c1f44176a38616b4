/*
 * Talks to the Imagen models: it builds the JSON for generating or editing a picture, posts it and
 * decodes the first picture in the reply. The public calls build a body and pass through send, the
 * edits by way of edit, and send picks address and credentials from the client before read_reply
 * interprets the answer. A client with a proxy takes a different address and token from one
 * without, and endpoint and send must agree on that choice. Failures at the transport, HTTP, JSON
 * and content stages come back as text.
 */
#include "ve/assistant/providers/imagen.hpp"

#include <fmt/format.h>

#include "ve/assistant/providers/proxy.hpp"

namespace ve::assistant::providers {

// The counterpart of imagen_aspect in the image tools: "16:9" becomes Ratio16x9 there and "16:9"
// again here. A value outside the enum falls back to "1:1".
std::string_view imagen_aspect_ratio_text(ImagenAspectRatio r) {
  switch (r) {
    case ImagenAspectRatio::Ratio1x1: return "1:1";
    case ImagenAspectRatio::Ratio16x9: return "16:9";
    case ImagenAspectRatio::Ratio9x16: return "9:16";
    case ImagenAspectRatio::Ratio4x3: return "4:3";
    case ImagenAspectRatio::Ratio3x2: return "3:2";
  }
  return "1:1";
}

namespace imagen {
namespace {

using json::Value;

std::expected<GeneratedImage, std::string> send(const ImagenClient& c, std::string_view model, std::string body,
                                                const GoogleSettings& settings) {
  auto request = HttpRequest::post(endpoint(c, model, "predict", settings));
  request.header("Content-Type", "application/json");
  // The proxy's token comes first, matching endpoint, which also tests the proxy before anything
  // else. A client with neither proxy, service account nor project gets no Authorization header
  // here.
  if (c.proxy) {
    request.header("Authorization", bearer(c.proxy->auth_jwt));
  } else if (c.use_service_account || c.project_id) {
    auto token = get_access_token(c, settings);
    // A failed token lookup ends the call before the picture request is sent.
    if (!token) return std::unexpected(token.error());
    request.header("Authorization", bearer(*token));
  }
  // The Content-Type set above is kept, because json_text adds one just when none is present.
  request.json_text(std::move(body));
  auto reply = c.http.send(request);
  // Covers transfers that broke off. A reply with an error status arrives as a normal value, and
  // read_reply turns it into an error.
  if (!reply) return std::unexpected(fmt::format("Request failed: {}", reply.error().message));
  return read_reply(*reply);
}

// Wraps one prompt, picture and mask in the shape the three edit requests share; they differ in
// mask, edit mode and steps. The picture is encoded to base64 here, so callers pass raw bytes.
ImagenEditRequest one_instance(std::string prompt, base::ByteView image, ImagenMask mask, std::string edit_mode,
                               std::int32_t steps) {
  return ImagenEditRequest{
      {ImagenEditInstance{std::move(prompt), ImageInput{base::base64_encode(image)}, std::move(mask)}},
      ImagenEditParameters{1, std::move(edit_mode), steps}};
}

}  // namespace

std::string endpoint(const ImagenClient& c, std::string_view model, std::string_view method,
                     const GoogleSettings& settings) {
  // With a proxy the Gemini-style address is handed to proxy_url as the target, ending for model m
  // and method predict in /v1beta/models/m:predict. Without one, vertex_address builds the
  // address.
  if (c.proxy)
    return proxy_url(c.proxy->proxy_base_url, "google",
                     fmt::format("https://{}/v1beta/models/{}:{}", settings.gemini_host, model, method));
  return vertex_address(c, model, method, settings);
}

json::Value generate_body(std::string_view prompt, std::optional<ImagenAspectRatio> aspect,
                          const std::optional<std::string>& negative_prompt) {
  Value::Object params{{"sampleCount", Value::make_i64(1)}};
  // Options the caller left out are omitted rather than sent as null. With a 4:3 ratio and no
  // negative prompt, the parameters are sampleCount, aspectRatio and personGeneration.
  if (aspect) params.push_back({"aspectRatio", Value::make_string(imagen_aspect_ratio_text(*aspect))});
  if (negative_prompt) params.push_back({"negativePrompt", Value::make_string(*negative_prompt)});
  params.push_back({"personGeneration", Value::make_string("allow_adult")});
  Value::Object instance{{"prompt", Value::make_string(prompt)}};
  return Value(Value::Object{{"instances", Value(Value::Array{Value(std::move(instance))})},
                             {"parameters", Value(std::move(params))}});
}

std::expected<GeneratedImage, std::string> read_reply(const HttpResponse& reply) {
  // The status is tested before parsing, since an error body need not be JSON; its text goes into
  // the message as it came.
  if (!reply.ok()) return std::unexpected(fmt::format("Imagen API error {}: {}", reply.status_text(), reply.text()));
  auto parsed = json::from_str<ImagenResponse>(reply.raw_text());
  if (!parsed) return std::unexpected(fmt::format("Failed to parse response: {}", parsed.error().to_string()));
  // A reply with a success status can still carry an error object, so this is tested before the
  // predictions. Otherwise the caller would read "No image generated" instead of the server's
  // reason.
  if (parsed->error) return std::unexpected(fmt::format("API error: {}", parsed->error->message));
  if (!parsed->predictions || parsed->predictions->empty()) return std::unexpected("No image generated");
  // The list is known not to be empty here. Later predictions are ignored, which fits the sample
  // count of 1 in generate_body.
  const ImagePrediction& first = parsed->predictions->front();
  if (!first.bytes_base64_encoded) return std::unexpected("No image data");
  auto bytes = base::base64_decode_strict(*first.bytes_base64_encoded);
  if (!bytes) return std::unexpected(fmt::format("Failed to decode: {}", bytes.error()));
  // A reply that names no media type is taken to be PNG.
  return GeneratedImage{std::move(*bytes), first.mime_type.value_or("image/png")};
}

std::expected<GeneratedImage, std::string> generate(const ImagenClient& c, std::string_view prompt,
                                                    std::optional<ImagenAspectRatio> aspect,
                                                    const std::optional<std::string>& negative_prompt,
                                                    const GoogleSettings& settings) {
  return send(c, generate_model, json::to_string(generate_body(prompt, aspect, negative_prompt)).value(), settings);
}

std::expected<GeneratedImage, std::string> edit(const ImagenClient& c, const ImagenEditRequest& request,
                                                const GoogleSettings& settings) {
  return send(c, edit_model, json::to_string(request).value(), settings);
}

ImagenEditRequest inpaint_insert_request(base::ByteView image, base::ByteView mask, std::string_view prompt) {
  // The mask picture goes out as base64, and the two other mask fields stay empty.
  return one_instance(std::string(prompt), image, ImagenMask{base::base64_encode(mask), std::nullopt, std::nullopt},
                      "inpainting-insert", 35);
}
ImagenEditRequest inpaint_remove_request(base::ByteView image, base::ByteView mask) {
  // The prompt is fixed, so a removal depends on the image and mask alone. It runs 20 steps,
  // against 35 for the two insert-mode requests.
  return one_instance("Remove the masked area and fill naturally", image,
                      ImagenMask{base::base64_encode(mask), std::nullopt, std::nullopt}, "inpainting-remove", 20);
}
ImagenEditRequest replace_background_request(base::ByteView image, std::string_view new_background) {
  // The reverse of the other masks: no picture, but the word "background" and the value 0.01. The
  // edit mode is the same insertion as in inpaint_insert_request, with the new background as its
  // prompt.
  return one_instance(std::string(new_background), image, ImagenMask{std::nullopt, "background", 0.01f},
                      "inpainting-insert", 35);
}

std::expected<GeneratedImage, std::string> inpaint_insert(const ImagenClient& c, base::ByteView image,
                                                          base::ByteView mask, std::string_view prompt,
                                                          const GoogleSettings& settings) {
  return edit(c, inpaint_insert_request(image, mask, prompt), settings);
}
std::expected<GeneratedImage, std::string> inpaint_remove(const ImagenClient& c, base::ByteView image,
                                                          base::ByteView mask, const GoogleSettings& settings) {
  return edit(c, inpaint_remove_request(image, mask), settings);
}
std::expected<GeneratedImage, std::string> replace_background(const ImagenClient& c, base::ByteView image,
                                                              std::string_view new_background,
                                                              const GoogleSettings& settings) {
  return edit(c, replace_background_request(image, new_background), settings);
}

}  // namespace imagen
}  // namespace ve::assistant::providers
