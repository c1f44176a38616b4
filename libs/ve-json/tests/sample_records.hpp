/*
 * Declares structs, enums and variants and ties them to the JSON library by json_describe
 * functions, from which it reads, writes and debug-prints them. Records carry the function as a
 * static member; enums and variant aliases have a free one that takes a Tag. A record's
 * description pairs names with member pointers, and its order sets the positions of the array form
 * and which missing field is reported first. Member initialisers supply the values of defaulted
 * fields that are left out. The tests compare exact messages, so renaming or reordering anything
 * here changes what they expect.
 */
#pragma once
// Records shaped like the ones the editor declares (tool parameters, project
// model entries), used by the record, variant and debug tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ve/json/json.hpp"

namespace sample {

enum class ClipType { video, audio };
// An enum cannot have member functions, so its description is a free function. The Tag argument
// lets the library find it by argument-dependent lookup, which means it has to stay in the
// namespace of the enum.
constexpr auto json_describe(ve::json::Tag<ClipType>) {
  // Each pair is the name in JSON and the name in debug output. The pairs mention no enumerator,
  // so they must follow the order of the enum: the second one belongs to audio.
  return ve::json::enumeration<ClipType>("ClipType", {{"video", "Video"}, {"audio", "Audio"}});
}

enum class MarkerColor { blue, red, orange, yellow, green, cyan, purple, pink, white };
constexpr auto json_describe(ve::json::Tag<MarkerColor>) {
  // Nine pairs for nine enumerators, in the same order. That order is also the one in which an
  // "unknown variant" message lists the names.
  return ve::json::enumeration<MarkerColor>("MarkerColor", {{"blue", "Blue"},
                                                            {"red", "Red"},
                                                            {"orange", "Orange"},
                                                            {"yellow", "Yellow"},
                                                            {"green", "Green"},
                                                            {"cyan", "Cyan"},
                                                            {"purple", "Purple"},
                                                            {"pink", "Pink"},
                                                            {"white", "White"}});
}

// Six fields, the first four required, the two source points none in every form.
struct AddClipParams {
  std::string media_id;
  std::uint64_t track_index = 0;
  double timeline_start = 0;
  // Starts as video, the first enumerator, but the field is required, so a record that was read
  // successfully has its value from the text.
  ClipType clip_type{};
  std::optional<double> source_in;
  std::optional<double> source_out;

  static constexpr auto json_describe() {
    using ve::json::field;
    // The position in this list is the position in the array form: ["m", 1, 0, "audio"] fills the
    // first four, and a fifth element would go to source_in. The defaulted fields come last, so an
    // array may stop before them.
    return ve::json::record<AddClipParams>(
        "AddClipParams", field("media_id", &AddClipParams::media_id), field("track_index", &AddClipParams::track_index),
        field("timeline_start", &AddClipParams::timeline_start), field("clip_type", &AddClipParams::clip_type),
        field("source_in", &AddClipParams::source_in).defaulted(),
        field("source_out", &AddClipParams::source_out).defaulted());
  }
  // Compares member by member, the doubles with ==. A record holding a NaN is therefore not equal
  // to itself.
  bool operator==(const AddClipParams&) const = default;
};

struct DeleteClipParams {
  std::string clip_id;
  ClipType clip_type{};
  // Taken when the key is absent or the array ends after two elements. A null in its place is
  // refused, because the member is not optional.
  bool delete_linked = false;

  static constexpr auto json_describe() {
    using ve::json::field;
    // clip_id stands first, so it is the field reported for {} although clip_type is missing as
    // well.
    return ve::json::record<DeleteClipParams>("DeleteClipParams", field("clip_id", &DeleteClipParams::clip_id),
                                              field("clip_type", &DeleteClipParams::clip_type),
                                              field("delete_linked", &DeleteClipParams::delete_linked).defaulted());
  }
  bool operator==(const DeleteClipParams&) const = default;
};

// The smallest record with a required field. Its array form nests one list in another: [["a","b"]]
// gives clip_ids "a" and "b".
struct SelectClipsParams {
  std::vector<std::string> clip_ids;
  static constexpr auto json_describe() {
    return ve::json::record<SelectClipsParams>("SelectClipsParams",
                                               ve::json::field("clip_ids", &SelectClipsParams::clip_ids));
  }
  bool operator==(const SelectClipsParams&) const = default;
};

// u32 and f32 members, a list of pairs.
struct FrameParams {
  // Holds up to 4294967295; anything larger is refused with "u32" in the message instead of being
  // cut down.
  std::uint32_t width = 0;
  // Single precision, so a number read into it may be rounded, and one beyond its range turns into
  // an infinity rather than an error.
  float volume = 0;
  std::vector<std::pair<double, double>> keep;
  static constexpr auto json_describe() {
    using ve::json::field;
    // No field is defaulted, so all three must be present in either form, if need be with an empty
    // list for keep.
    return ve::json::record<FrameParams>("FrameParams", field("width", &FrameParams::width),
                                         field("volume", &FrameParams::volume), field("keep", &FrameParams::keep));
  }
  bool operator==(const FrameParams&) const = default;
};

// A comment that must be given (possibly null) in the array form.
struct Marker {
  std::string id;
  double time = 0;
  std::string name;
  MarkerColor color{};
  std::optional<std::string> comment;
  static constexpr auto json_describe() {
    using ve::json::field;
    // comment is optional but not marked as defaulted, and the two forms treat that differently.
    // The object form may leave the key out and gives none; the array form needs a fifth element,
    // so ["m", 1, "n", "red"] fails with length 4.
    return ve::json::record<Marker>("Marker", field("id", &Marker::id), field("time", &Marker::time),
                                    field("name", &Marker::name), field("color", &Marker::color),
                                    field("comment", &Marker::comment));
  }
  bool operator==(const Marker&) const = default;
};

// A path, a "u64"-named size and a 128-bit time that may be left off the end.
struct MediaItem {
  std::string id;
  // A string in JSON, though a filesystem path here.
  std::filesystem::path path;
  std::string name;
  double duration = 0;
  std::vector<std::uint32_t> video_streams;
  std::vector<std::uint32_t> audio_streams;
  std::optional<std::string> content_description;
  std::optional<std::string> cached_content_hash;
  std::optional<std::uint64_t> cached_file_size;
  // __int128 is a compiler extension, not a standard type. It is read from digits in the text,
  // with an optional minus sign.
  std::optional<__int128> cached_file_mtime_ns;

  static constexpr auto json_describe() {
    using ve::json::field;
    // The six required fields come before the four defaulted ones, so an array is complete from
    // the sixth element on. The codec on cached_file_size makes its errors say "u64"; without it a
    // std::uint64_t is called "usize".
    return ve::json::record<MediaItem>(
        "MediaItem", field("id", &MediaItem::id), field("path", &MediaItem::path), field("name", &MediaItem::name),
        field("duration", &MediaItem::duration), field("video_streams", &MediaItem::video_streams),
        field("audio_streams", &MediaItem::audio_streams),
        field("content_description", &MediaItem::content_description).defaulted(),
        field("cached_content_hash", &MediaItem::cached_content_hash).defaulted(),
        field("cached_file_size", &MediaItem::cached_file_size).with<ve::json::codecs::U64>().defaulted(),
        field("cached_file_mtime_ns", &MediaItem::cached_file_mtime_ns).defaulted());
  }
  bool operator==(const MediaItem&) const = default;
};

// Defaults that are not the type's zero, and a nested record list.
struct TextMask {
  // Three levels: the polygons, the points of one polygon, and the two coordinates of a point.
  // [[[1, 2.5]]] is one polygon with the single point (1.0, 2.5).
  std::vector<std::vector<std::pair<float, float>>> polygons;
  bool inverted = false;
  float feather = 0.0f;
  std::string object_class;
  bool auto_track = false;
  static constexpr auto json_describe() {
    using ve::json::field;
    // Only polygons is required. The others keep their initialisers, and an array such as [[],
    // true] sets inverted and leaves the rest alone.
    return ve::json::record<TextMask>(
        "TextMask", field("polygons", &TextMask::polygons), field("inverted", &TextMask::inverted).defaulted(),
        field("feather", &TextMask::feather).defaulted(), field("object_class", &TextMask::object_class).defaulted(),
        field("auto_track", &TextMask::auto_track).defaulted());
  }
  bool operator==(const TextMask&) const = default;
};

struct StepFrameParams {
  // The 1 is what {} and [] read as, so changing this initialiser changes what an omitted key
  // means.
  std::uint64_t steps = 1;
  static constexpr auto json_describe() {
    return ve::json::record<StepFrameParams>("StepFrameParams",
                                             ve::json::field("steps", &StepFrameParams::steps).defaulted());
  }
  bool operator==(const StepFrameParams&) const = default;
};

// --- variants ---------------------------------------------------------------

// The effect kinds: plain names and one that carries a name.
struct Blur {
  // With no members, two values always compare equal, so for this alternative the equality of the
  // variant rests on which alternative is held.
  bool operator==(const Blur&) const = default;
};
struct Sharpen {
  bool operator==(const Sharpen&) const = default;
};
struct Custom {
  std::string name;
  bool operator==(const Custom&) const = default;
};
using EffectType = std::variant<Blur, Sharpen, Custom>;
// std::variant belongs to std, but lookup through the Tag also takes in the namespaces of the
// alternatives, and so finds this function here.
constexpr auto json_describe(ve::json::Tag<EffectType>) {
  // The unit entries name no type, so the entries must match the order of the alternatives in
  // EffectType. &Custom::name makes the bare string the content: {"custom":"glitch"} rather than
  // an object with a name key.
  return ve::json::variants<EffectType>("EffectType", ve::json::unit("blur", "Blur"),
                                        ve::json::unit("sharpen", "Sharpen"),
                                        ve::json::newtype("custom", "Custom", &Custom::name));
}

// Tried in order: any number is taken by the first.
struct Number {
  double value;
  bool operator==(const Number&) const = default;
};
// Reached by building it in code, not by reading: -3 is written for Integer{-3} but comes back as
// Number{-3.0}. An integer beyond 2^53 may lose its last digits on that round trip, as a double
// cannot hold them all.
struct Integer {
  std::int64_t value;
  bool operator==(const Integer&) const = default;
};
struct Boolean {
  bool value;
  bool operator==(const Boolean&) const = default;
};
struct Text {
  std::string value;
  bool operator==(const Text&) const = default;
};
using EffectParamValue = std::variant<Number, Integer, Boolean, Text>;
constexpr auto json_describe(ve::json::Tag<EffectParamValue>) {
  using ve::json::newtype;
  // The JSON names are empty because an untagged value stands in the text without a name. The
  // second names still appear in debug output, as in Number(7.0). The order decides which
  // alternative gets a value that several would accept.
  return ve::json::untagged<EffectParamValue>(
      "EffectParamValue", newtype("", "Number", &Number::value), newtype("", "Integer", &Integer::value),
      newtype("", "Boolean", &Boolean::value), newtype("", "Text", &Text::value));
}

struct Effect {
  std::string id;
  EffectType effect_type;
  bool enabled = false;
  // A key repeated in the text is no error here, unlike a repeated field of a record: the later
  // value replaces the earlier one. The map is sorted, so debug output does not follow the order
  // of the text.
  std::map<std::string, EffectParamValue> params;
  static constexpr auto json_describe() {
    using ve::json::field;
    // None of the four fields is defaulted; enabled has to be given in spite of its initialiser.
    return ve::json::record<Effect>("Effect", field("id", &Effect::id), field("effect_type", &Effect::effect_type),
                                    field("enabled", &Effect::enabled), field("params", &Effect::params));
  }
  bool operator==(const Effect&) const = default;
};

// Results: struct variants, a record variant, a unit variant.
struct Split {
  std::string left_clip_id;
  std::string right_clip_id;
  static constexpr auto json_describe() {
    using ve::json::field;
    // A record in its own right that also serves as the content of a variant, so {"Split":{...}}
    // and {"Split":["a","b"]} both read by this list.
    return ve::json::record<Split>("Split", field("left_clip_id", &Split::left_clip_id),
                                   field("right_clip_id", &Split::right_clip_id));
  }
  bool operator==(const Split&) const = default;
};
struct Count {
  std::uint64_t count = 0;
  static constexpr auto json_describe() {
    return ve::json::record<Count>("Count", ve::json::field("count", &Count::count));
  }
  bool operator==(const Count&) const = default;
};
struct TimelineInfoResult {
  double duration = 0;
  bool is_playing = false;
  // A pair is an array of exactly two elements, as in [1920,1080].
  std::pair<std::uint32_t, std::uint32_t> resolution;
  static constexpr auto json_describe() {
    using ve::json::field;
    return ve::json::record<TimelineInfoResult>("TimelineInfoResult", field("duration", &TimelineInfoResult::duration),
                                                field("is_playing", &TimelineInfoResult::is_playing),
                                                field("resolution", &TimelineInfoResult::resolution));
  }
  bool operator==(const TimelineInfoResult&) const = default;
};
struct Ok {
  bool operator==(const Ok&) const = default;
};
using ToolResult = std::variant<Split, Count, TimelineInfoResult, Ok>;
constexpr auto json_describe(ve::json::Tag<ToolResult>) {
  using namespace ve::json;
  // One entry for each alternative, in the order of ToolResult. With a single name given, it
  // serves for JSON and debug output alike. object_only makes Count refuse [3], which Split would
  // take in its own array form. The newtype without a member pointer has the whole record as its
  // content, so it prints as TimelineInfo(TimelineInfoResult { ... }).
  return variants<ToolResult>("ToolResult", struct_variant("Split"), struct_variant("Count").object_only(),
                              newtype("TimelineInfo"), unit("Ok"));
}

// Nothing ties the three members together: success may be false with a result present, and both
// optionals may be empty or filled at once.
struct ToolResponse {
  bool success = false;
  std::optional<ToolResult> result;
  std::optional<std::string> error;
  static constexpr auto json_describe() {
    using ve::json::field;
    return ve::json::record<ToolResponse>("ToolResponse", field("success", &ToolResponse::success),
                                          field("result", &ToolResponse::result).skip_if_none(),
                                          field("error", &ToolResponse::error).skip_if_none());
  }
  bool operator==(const ToolResponse&) const = default;
};

}  // namespace sample
