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
//   constexpr auto json_describe(ve::json::Tag<ClipType>) {       // beside the enum
//       return ve::json::enumeration<ClipType>("ClipType", {{"video", "Video"}, {"audio", "Audio"}});
//   }
//
//   struct MoveClipParams {
//       std::string clip_id;
//       ClipType clip_type{};
//       std::optional<double> new_timeline_start;
//       std::optional<std::uint64_t> new_track_index;
//       bool move_linked = false;                  // the default when left out
//
//       static constexpr auto json_describe() {
//           using ve::json::field;
//           using P = MoveClipParams;
//           return ve::json::record<P>("MoveClipParams",
//               field("clip_id", &P::clip_id),                              // required
//               field("clip_type", &P::clip_type),                          // required
//               field("new_timeline_start", &P::new_timeline_start).defaulted(),  // none in every form
//               field("new_track_index", &P::new_track_index).defaulted(),
//               field("move_linked", &P::move_linked).defaulted());         // false when left out
//       }
//       bool operator==(const MoveClipParams&) const = default;
//   };
//
//   auto p = ve::json::from_str<MoveClipParams>(R"({"clip_type":"video","clip_id":"c1"})");
//   auto q = ve::json::from_str<MoveClipParams>(R"(["c1","audio",2.5])");   // array form
//   auto e = ve::json::from_str<MoveClipParams>(R"({"clip_id":"c1"})");
//   // e.error().to_string() == "missing field `clip_type` at line 1 column 16"
//   std::string text = ve::json::to_string(*p).value();
//   // {"clip_id":"c1","clip_type":"video","new_timeline_start":null,"new_track_index":null,"move_linked":false}
//   std::string pretty = ve::json::to_string_pretty(*p, "  ").value();
//   spdlog::info("params: {}", ve::json::debug(*p));   // formatted only when info passes
//   // MoveClipParams { clip_id: "c1", clip_type: Video, new_timeline_start: None, new_track_index: None,
//   //                  move_linked: false }
//
//   auto v = ve::json::parse(R"(["c1","video"])");         // a buffered value
//   auto r = ve::json::from_value<MoveClipParams>(*v);    // same rules, no place in errors
//
// Field rules (describe.hpp): a plain member is required; a std::optional one
// is none when its key is absent but must still be given (null for none) in
// the array form; .defaulted() lets both forms leave the field out and keeps
// the member's default initialiser (none for an optional); null is accepted
// by optional members only. .skip_if_none() leaves a none out when writing;
// .with<Codec>() names a codec (codecs::U64 for "u64" in messages). Unknown
// keys are skipped unread, whatever they hold; a known key given twice fails
// before its value is read; missing fields are named in declaration order.
//
// Variants: variants<V>(name, …) over a std::variant, one alternative
// description per alternative: unit("blur", "Blur"), newtype("custom",
// "Custom" [, &Alt::member]), struct_variant("Split"); untagged<V>(name, …)
// tries the alternatives in order. For other envelopes (a tag key and a
// content key), read_variant_name() reads the name, read_record() the fields
// under a "struct variant E::V" expecting text, Reader::value() buffers
// content that comes before its tag.
//
// Buffered values: Reader::value() and parse() keep a whole value with its
// number classes and its key order; from_value<T>(v) reads from it with the
// text path's rules and messages except where the two are meant to differ
// (too long arrays, enumeration shapes; see ValueFlavor). Those errors carry
// no place: Reader::fix_position() gives them the reader's. For an in-memory
// value with sorted, unique keys, call sort_keys() and read with
// ValueFlavor::parsed.
//
// Custom readers pull from a Reader directly (peek_ws(), next_key(), key(),
// colon(), skip(), value(), read_bool() …) and produce the same messages; a
// custom Codec<T> specialisation plugs a type into all of the above.

#include "ve/json/codec.hpp"
#include "ve/json/debug.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/error.hpp"
#include "ve/json/format.hpp"
#include "ve/json/reader.hpp"
#include "ve/json/value.hpp"
#include "ve/json/writer.hpp"
