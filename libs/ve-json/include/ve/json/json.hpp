#pragma once
// ve::json — the strict JSON reader and writers of the whole system.
//
// Usage
// -----
// A record lists its fields once; that one table gives it the object and array
// forms on the text path and on the buffered-value path, the compact and the
// pretty writer and the debug text:
//
//   enum class ClipType { video, audio };
//   constexpr auto json_describe(ve::json::Tag<ClipType>) {
//       return ve::json::enumeration<ClipType>("ClipType", {{"video", "Video"}, {"audio", "Audio"}});
//   }
//
//   struct DeleteClipParams {
//       std::string clip_id;
//       ClipType clip_type{};
//       bool delete_linked = false;                 // the default when absent
//       std::optional<double> at;
//
//       static constexpr auto json_describe() {
//           using ve::json::field;
//           return ve::json::record<DeleteClipParams>("DeleteClipParams",
//               field("clip_id", &DeleteClipParams::clip_id),                     // required
//               field("clip_type", &DeleteClipParams::clip_type),                 // required
//               field("delete_linked", &DeleteClipParams::delete_linked).defaulted(),
//               field("at", &DeleteClipParams::at));                              // optional
//       }
//       bool operator==(const DeleteClipParams&) const = default;
//   };
//
//   auto p = ve::json::from_str<DeleteClipParams>(R"({"clip_id":"c1","clip_type":"video"})");
//   if (!p) log(p.error().to_string());   // "missing field `clip_id` at line 1 column 2" …
//   auto q = ve::json::from_str<DeleteClipParams>(R"(["c1","audio"])");      // array form
//   std::string text = *ve::json::to_string(*p);          // {"clip_id":"c1",…,"at":null}
//   std::string pretty = *ve::json::to_string_pretty(*p, "  ");
//   spdlog::info("params: {}", ve::json::debug(*p));
//       // DeleteClipParams { clip_id: "c1", clip_type: Video, delete_linked: false, at: None }
//
// Field rules (describe.hpp): a plain member is required; a std::optional one
// is none when its key is absent (but must be given, possibly null, in the
// array form); .defaulted() lets either form leave it out and keeps the
// member's default initialiser; .skip_if_none() leaves a none out when
// writing; .with<Codec>() names a codec (codecs::U64 for "u64" messages).
// Unknown keys are skipped unread; a known key given twice fails before its
// value is read; missing fields are reported in declaration order.
//
// Variants: variants<V>(…) over a std::variant with unit("blur", "Blur"),
// newtype("custom", "Custom" [, &Alt::member]) and struct_variant("Split")
// alternatives; untagged<V>(…) tries the alternatives in order.
//
// Buffered values: Reader::value() (or parse()) keeps a whole value with its
// number classes and key order; from_value<T>(v) reads a record from it with
// the same rules and messages, except where the two paths are meant to
// differ (too long arrays, enumeration shapes; see ValueFlavor). Its errors
// carry no place: Reader::fix_position() gives them the reader's.
//
// Custom readers pull from a Reader directly: peek_ws(), next_key(), key(),
// colon(), skip(), value(), read_bool() … with the same error texts.

#include "ve/json/codec.hpp"
#include "ve/json/debug.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/error.hpp"
#include "ve/json/format.hpp"
#include "ve/json/reader.hpp"
#include "ve/json/value.hpp"
#include "ve/json/writer.hpp"
