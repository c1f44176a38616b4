/*
 * Runs the assistant's image tools: each function takes the call's arguments, has a provider edit
 * or create a picture, and returns it as a JSON object with the image in base64. The editing tools
 * follow one path: required fetches the texts, decode_base64_argument turns pictures into bytes, a
 * nano_banana or imagen call does the work and image_result wraps its answer. The first step that
 * fails ends the tool with its error text, so bad arguments cost no provider call. The Brain
 * supplies the clients, and the one a tool uses must be set before the tool runs.
 */
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/orchestrator/provider_tools.hpp"
#include "ve/assistant/orchestrator/tool_bodies.hpp"
#include "ve/assistant/providers/imagen.hpp"
#include "ve/assistant/providers/nano_banana.hpp"

namespace ve::assistant::orchestrator::tools {

namespace {

using json::Value;
using providers::GeneratedImage;
using providers::ImagenAspectRatio;

// Passes a provider's error on unchanged. tool must be a name that next_action_hint knows, since
// its result is dereferenced. The bytes field counts the decoded picture: 300 bytes are reported
// as 300 although their base64 text has 400 characters.
ToolOutcome image_result(const std::expected<GeneratedImage, std::string>& image, std::string_view tool) {
  if (!image) return std::unexpected(image.error());
  return sorted_object({{"image_base64", Value::make_string(base::base64_encode(image->bytes))},
                        {"mime_type", text_value(image->mime_type)},
                        {"bytes", count_value(image->bytes.size())},
                        {"next_action", Value::make_string(*next_action_hint(tool))}});
}

// The required text arguments in order; the first one missing names the failure.
template <std::size_t N>
std::expected<std::array<const std::string*, N>, std::string> required(const Args& args,
                                                                       const std::array<std::string_view, N>& keys) {
  // Holds pointers rather than copies, in the order of keys, so callers index it by that order and
  // use it while args is alive. If two arguments are missing, just the earlier one is named.
  std::array<const std::string*, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = string_argument(args, keys[i]);
    if (!out[i]) return std::unexpected("Missing " + std::string(keys[i]));
  }
  return out;
}

// Matches the exact text. Anything else, such as "16x9" or "5:4", becomes the square ratio instead
// of an error.
ImagenAspectRatio imagen_aspect(std::string_view text) {
  if (text == "16:9") return ImagenAspectRatio::Ratio16x9;
  if (text == "9:16") return ImagenAspectRatio::Ratio9x16;
  if (text == "4:3") return ImagenAspectRatio::Ratio4x3;
  if (text == "3:2") return ImagenAspectRatio::Ratio3x2;
  return ImagenAspectRatio::Ratio1x1;
}

}  // namespace

ToolOutcome edit_image_natural(const Brain& b, const Args& args) {
  auto a = required<2>(args, {"image_base64", "instruction"});
  if (!a) return std::unexpected(a.error());
  // The dereferences unwrap the expected, then the pointer stored at index 0, which is
  // image_base64.
  auto image = decode_base64_argument(*(*a)[0], "image");
  if (!image) return std::unexpected(image.error());
  return image_result(providers::nano_banana::edit_image(*b.nano_banana, *image, *(*a)[1]), "edit_image_natural");
}

ToolOutcome blur_background(const Brain& b, const Args& args) {
  auto a = required<1>(args, {"image_base64"});
  if (!a) return std::unexpected(a.error());
  auto image = decode_base64_argument(*(*a)[0], "image");
  if (!image) return std::unexpected(image.error());
  return image_result(
      providers::nano_banana::apply_operation(*b.nano_banana, *image, providers::EditOperation::blur_background()),
      "blur_background");
}

ToolOutcome remove_from_image(const Brain& b, const Args& args) {
  auto a = required<2>(args, {"image_base64", "object_description"});
  if (!a) return std::unexpected(a.error());
  auto image = decode_base64_argument(*(*a)[0], "image");
  if (!image) return std::unexpected(image.error());
  // The object description is passed on as free text within the operation, so no mask is needed
  // here.
  return image_result(providers::nano_banana::apply_operation(*b.nano_banana, *image,
                                                              providers::EditOperation::remove_object(*(*a)[1])),
                      "remove_from_image");
}

ToolOutcome imagen_inpaint_insert(const Brain& b, const Args& args) {
  auto a = required<3>(args, {"image_base64", "mask_base64", "prompt"});
  if (!a) return std::unexpected(a.error());
  auto image = decode_base64_argument(*(*a)[0], "image");
  if (!image) return std::unexpected(image.error());
  // Decoded after the image, so when both are malformed the error is about the image.
  auto mask = decode_base64_argument(*(*a)[1], "mask");
  if (!mask) return std::unexpected(mask.error());
  return image_result(providers::imagen::inpaint_insert(*b.imagen, *image, *mask, *(*a)[2]), "imagen_inpaint_insert");
}

ToolOutcome imagen_inpaint_remove(const Brain& b, const Args& args) {
  auto a = required<2>(args, {"image_base64", "mask_base64"});
  if (!a) return std::unexpected(a.error());
  auto image = decode_base64_argument(*(*a)[0], "image");
  if (!image) return std::unexpected(image.error());
  auto mask = decode_base64_argument(*(*a)[1], "mask");
  if (!mask) return std::unexpected(mask.error());
  // Takes no prompt from the caller; inpaint_remove_request supplies a fixed one.
  return image_result(providers::imagen::inpaint_remove(*b.imagen, *image, *mask), "imagen_inpaint_remove");
}

ToolOutcome imagen_replace_background(const Brain& b, const Args& args) {
  auto a = required<2>(args, {"image_base64", "new_background"});
  if (!a) return std::unexpected(a.error());
  auto image = decode_base64_argument(*(*a)[0], "image");
  if (!image) return std::unexpected(image.error());
  // Needs no mask argument, because replace_background_request asks for the background by name
  // instead of sending a mask picture.
  return image_result(providers::imagen::replace_background(*b.imagen, *image, *(*a)[1]), "imagen_replace_background");
}

ToolOutcome imagen_generate(const Brain& b, const Args& args) {
  const std::string* prompt = string_argument(args, "prompt");
  if (!prompt) return std::unexpected("Missing prompt");
  std::optional<ImagenAspectRatio> aspect;
  // A missing ratio and an unknown one differ: without the argument aspect stays empty and the
  // request leaves aspectRatio out, while "5:4" sends 1:1.
  if (const std::string* ratio = string_argument(args, "aspect_ratio")) aspect = imagen_aspect(*ratio);
  std::optional<std::string> negative;
  if (const std::string* n = string_argument(args, "negative_prompt")) negative = *n;
  return image_result(providers::imagen::generate(*b.imagen, *prompt, aspect, negative), "imagen_generate");
}

}  // namespace ve::assistant::orchestrator::tools
