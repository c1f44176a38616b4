/*
 * Edits a picture from a written instruction, either free text or one of a set of prepared edits.
 * An EditOperation is turned into plain text by to_instruction, which is the form edit_image
 * takes; apply_operation joins the two. The body is built from the image bytes and that text, and
 * the answer is read through nested records from candidates down to inline data. The result is the
 * GeneratedImage type of the Imagen header, so callers can treat images from both clients alike.
 */
#pragma once
// Image edits by instruction on the Gemini image model: the image and
// "Edit this image: {instruction}" go out in one generateContent request and
// the first image of the answer comes back.
//
//   auto out = nano_banana::apply_operation(client, png, EditOperation::remove_object("red car"));
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ve/assistant/providers/google_access.hpp"
#include "ve/assistant/providers/google_clients.hpp"
#include "ve/assistant/providers/imagen.hpp"
#include "ve/base/encoding.hpp"
#include "ve/json/json.hpp"

namespace ve::assistant::providers {

// A ready-made edit.
struct EditOperation {
  enum class Kind { BlurBackground, RemoveObject, RemovePeople, ChangeColor, AddText, BlackAndWhite, Enhance, Custom };
  // A default-built operation is therefore a Custom one with an empty instruction, so fill in
  // first or use the functions below.
  Kind kind = Kind::Custom;
  // RemoveObject and ChangeColor: object; AddText: text; Custom: instruction.
  std::string first;
  // ChangeColor: color; AddText: position.
  std::string second;

  // Edits that need no words leave both strings empty.
  static EditOperation blur_background() { return {Kind::BlurBackground, {}, {}}; }
  static EditOperation remove_object(std::string object) { return {Kind::RemoveObject, std::move(object), {}}; }
  static EditOperation remove_people() { return {Kind::RemovePeople, {}, {}}; }
  // Order matters, as both are strings: change_color("car", "blue") stores "car" in first and
  // "blue" in second.
  static EditOperation change_color(std::string object, std::string color) {
    return {Kind::ChangeColor, std::move(object), std::move(color)};
  }
  // The text to draw goes to first and the place for it to second, so add_text("Sale", "top left")
  // keeps "Sale" in first.
  static EditOperation add_text(std::string text, std::string position) {
    return {Kind::AddText, std::move(text), std::move(position)};
  }
  static EditOperation black_and_white() { return {Kind::BlackAndWhite, {}, {}}; }
  static EditOperation enhance() { return {Kind::Enhance, {}, {}}; }
  static EditOperation custom(std::string instruction) { return {Kind::Custom, std::move(instruction), {}}; }

  // The meaning of first and second depends on kind, so a new Kind needs its own wording here as
  // well as a function above that fills the strings in the same order.
  std::string to_instruction() const;
};

namespace nano_banana {

inline constexpr std::string_view model = "gemini-2.5-flash-preview-image";

struct ResponseInlineData {
  std::optional<std::string> mime_type;
  std::optional<std::string> data;
  static constexpr auto json_describe() {
    using json::field;
    using D = ResponseInlineData;
    return json::record<D>("ResponseInlineData", field("mimeType", &D::mime_type), field("data", &D::data));
  }
};
// A part may hold an image, a text or neither, and an answer may put text parts before the image,
// so the first part is not necessarily the picture.
struct ResponsePart {
  std::optional<ResponseInlineData> inline_data;
  std::optional<std::string> text;
  static constexpr auto json_describe() {
    using json::field;
    using P = ResponsePart;
    return json::record<P>("ResponsePart", field("inlineData", &P::inline_data), field("text", &P::text));
  }
};
struct CandidateContent {
  std::optional<std::vector<ResponsePart>> parts;
  static constexpr auto json_describe() {
    return json::record<CandidateContent>("CandidateContent", json::field("parts", &CandidateContent::parts));
  }
};
struct Candidate {
  std::optional<CandidateContent> content;
  static constexpr auto json_describe() {
    return json::record<Candidate>("Candidate", json::field("content", &Candidate::content));
  }
};
// Inside this namespace the name hides providers::ApiError from the chat client's header, which
// also has a code; this one reads only the message.
struct ApiError {
  std::string message;
  static constexpr auto json_describe() {
    return json::record<ApiError>("ApiError", json::field("message", &ApiError::message));
  }
};
// Each level down to the image is optional: candidates, content, parts, inlineData and data. A
// reader has to check every one, and the two arrays may also be empty.
struct EditResponse {
  std::optional<std::vector<Candidate>> candidates;
  std::optional<ApiError> error;
  static constexpr auto json_describe() {
    using json::field;
    using R = EditResponse;
    return json::record<R>("EditResponse", field("candidates", &R::candidates), field("error", &R::error));
  }
};

// Within this declaration the parameter hides the constant of the same name, so the address is
// formed for the model passed in, not automatically for the one above.
std::string endpoint(const NanoBananaClient& c, std::string_view model, const GoogleSettings& settings = {});
// By the first bytes; "image/png" when nothing else is recognised.
std::string_view detect_mime_type(base::ByteView image);
// Takes no mime type, so the type sent with the image can only come from the bytes themselves.
json::Value edit_body(base::ByteView image, std::string_view instruction);

// The instruction is free text; use this directly when no EditOperation fits, or wrap the text
// with EditOperation::custom.
std::expected<GeneratedImage, std::string> edit_image(const NanoBananaClient& c, base::ByteView image,
                                                      std::string_view instruction,
                                                      const GoogleSettings& settings = {});
std::expected<GeneratedImage, std::string> apply_operation(const NanoBananaClient& c, base::ByteView image,
                                                           const EditOperation& operation,
                                                           const GoogleSettings& settings = {});

}  // namespace nano_banana
}  // namespace ve::assistant::providers
