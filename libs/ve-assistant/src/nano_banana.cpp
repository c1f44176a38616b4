/*
 * Edits an image by posting it with a text instruction to a generateContent endpoint and returning
 * the first image in the reply. apply_operation turns an EditOperation into a sentence for
 * edit_image, which builds the body with edit_body, sends it and decodes the base64 answer. A
 * client works through a proxy, a project or a bare API key. endpoint and the header code in
 * edit_image test these in the same order and must stay in step, or a URL would go out with the
 * wrong form of credential.
 */
#include "ve/assistant/providers/nano_banana.hpp"

#include "ve/assistant/providers/gemini_tts.hpp"

#include <fmt/format.h>

#include "ve/assistant/providers/proxy.hpp"

namespace ve::assistant::providers {

// The meaning of first and second depends on kind: ChangeColor with "car" and "red" gives "Change
// the color of the car to red", while Custom sends first unchanged.
std::string EditOperation::to_instruction() const {
  switch (kind) {
    case Kind::BlurBackground: return "Blur the background while keeping the subject sharp";
    case Kind::RemoveObject: return fmt::format("Remove the {} from the image", first);
    case Kind::RemovePeople: return "Remove all people from the image";
    case Kind::ChangeColor: return fmt::format("Change the color of the {} to {}", first, second);
    case Kind::AddText: return fmt::format("Add the text '{}' at the {} of the image", first, second);
    case Kind::BlackAndWhite: return "Convert this image to black and white";
    case Kind::Enhance: return "Enhance this image, improve quality and colors";
    case Kind::Custom: return first;
  }
  // Reached only when kind holds a value outside the listed cases; it keeps the function from
  // ending without a return.
  return first;
}

namespace nano_banana {

using json::Value;

std::string endpoint(const NanoBananaClient& c, std::string_view m, const GoogleSettings& settings) {
  if (c.proxy)
    return proxy_url(c.proxy->proxy_base_url, "google",
                     fmt::format("https://{}/v1beta/models/{}:generateContent", settings.gemini_host, m));
  if (c.project_id)
    return fmt::format(
        "https://us-central1-{}/v1/projects/{}/locations/us-central1/publishers/google/models/{}:generateContent",
        settings.vertex_host, *c.project_id, m);
  // Only this form carries the key in the URL, so it is percent-encoded to keep reserved
  // characters from breaking the query.
  return fmt::format("https://{}/v1beta/models/{}:generateContent?key={}", settings.gemini_host, m,
                     percent_encode(c.api_key));
}

std::string_view detect_mime_type(base::ByteView b) {
  // The length is tested before comparing, so short input simply doesn't match. Both sides are
  // cast to unsigned char because a plain char may be signed, and bytes such as 0xFF would then
  // compare unequal.
  auto at = [&](std::size_t i, std::string_view text) {
    return b.size() >= i + text.size() &&
           std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(i),
                      [](char t, auto x) { return static_cast<unsigned char>(t) == static_cast<unsigned char>(x); });
  };
  if (at(0, "\x89PNG")) return "image/png";
  if (b.size() < 3) return "image/png";
  if (at(0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (at(0, "GIF")) return "image/gif";
  // A RIFF header has four size bytes after its tag, so the WEBP tag sits at offset 8. Other RIFF
  // data falls through to the PNG default, as does any unrecognised input.
  if (b.size() >= 13 && at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
  return "image/png";
}

// The image part comes first and the instruction second, within a single contents entry. The MIME
// type is read from the bytes, so callers don't supply one.
json::Value edit_body(base::ByteView image, std::string_view instruction) {
  Value inline_data(Value::Object{{"mimeType", Value::make_string(detect_mime_type(image))},
                                  {"data", Value::make_string(base::base64_encode(image))}});
  Value parts(Value::Array{
      Value(Value::Object{{"inlineData", std::move(inline_data)}}),
      Value(Value::Object{{"text", Value::make_string(fmt::format("Edit this image: {}", instruction))}})});
  return Value(Value::Object{
      {"contents", Value(Value::Array{Value(Value::Object{{"parts", std::move(parts)}})})},
      {"generationConfig", Value(Value::Object{{"responseModalities", Value(Value::Array{Value::make_string("IMAGE")})},
                                               {"responseMimeType", Value::make_string("image/png")}})}});
}

std::expected<GeneratedImage, std::string> edit_image(const NanoBananaClient& c, base::ByteView image,
                                                      std::string_view instruction, const GoogleSettings& settings) {
  std::string body = json::to_string(edit_body(image, instruction)).value();
  auto request = HttpRequest::post(endpoint(c, model, settings));
  request.header("Content-Type", "application/json");
  // A project client sends api_key as a bearer token; a key-only client gets no Authorization
  // header, as its key is already in the URL.
  if (c.proxy)
    request.header("Authorization", bearer(c.proxy->auth_jwt));
  else if (c.project_id)
    request.header("Authorization", bearer(c.api_key));
  request.json_text(std::move(body));
  auto reply = c.http.send(request);
  if (!reply) return std::unexpected(fmt::format("Request failed: {}", reply.error().message));
  if (!reply->ok())
    return std::unexpected(fmt::format("Nano Banana API error {}: {}", reply->status_text(), reply->text()));
  auto parsed = json::from_str<EditResponse>(reply->raw_text());
  if (!parsed) return std::unexpected(fmt::format("Failed to parse response: {}", parsed.error().to_string()));
  if (parsed->error) return std::unexpected(fmt::format("API error: {}", parsed->error->message));
  // Each optional level is tested before the next is dereferenced, and only the first candidate is
  // looked at.
  if (!parsed->candidates || parsed->candidates->empty() || !parsed->candidates->front().content ||
      !parsed->candidates->front().content->parts)
    return std::unexpected("No image data in response");
  // Parts without inline data, such as text, are skipped. The first inline part decides the
  // result: if its data is absent or can't be decoded, the call fails and later parts are not
  // tried.
  for (const ResponsePart& part : *parsed->candidates->front().content->parts) {
    if (!part.inline_data) continue;
    if (!part.inline_data->data) return std::unexpected("No image bytes");
    auto bytes = decode_base64_payload(*part.inline_data->data);
    if (!bytes) return std::unexpected(bytes.error());
    return GeneratedImage{std::move(*bytes), part.inline_data->mime_type.value_or("image/png")};
  }
  return std::unexpected("No image data in response");
}

std::expected<GeneratedImage, std::string> apply_operation(const NanoBananaClient& c, base::ByteView image,
                                                           const EditOperation& operation,
                                                           const GoogleSettings& settings) {
  return edit_image(c, image, operation.to_instruction(), settings);
}

}  // namespace nano_banana
}  // namespace ve::assistant::providers
