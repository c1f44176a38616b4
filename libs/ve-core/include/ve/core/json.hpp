#pragma once
// The JSON form of the project model: one compact writer and three readers
// (text, bytes, an already parsed nlohmann::json value) for every record.
//
// The forms come from the records' own field tables (fields.hpp) and
// enumeration tables, turned into ve::json descriptions here; what the tables
// do not say (which keys may be left out, the codec of a few fields) is in
// JsonRules below. Everything else — compact text, shortest float text, null
// for non-finite floats, object or array form, unknown keys skipped, repeated
// keys refused, the messages and their places — is ve::json's.
//
//   std::expected<std::string, ve::json::Error> text = project.to_json();
//   auto back = Project::from_json_str(*text);             // or from_json_slice(bytes)
//   auto parsed = Project::from_json_value(nlohmann::json::parse(*text));
//   std::string snapshot;
//   auto ok = sequence.serialize(snapshot);                 // fails only for text that is not UTF-8
//   auto undone = Sequence::from_json(snapshot);
//
// Any nested record reads and writes the same way through the templates at the
// end (read_json_str<Transition>(…), write_json(track) …).
//
// The parsed-value reader differs from the text readers only where the input
// does: an nlohmann object holds each key once (the later of repeated keys)
// and in byte order, so no duplicate-field failure can arise and with several
// faults another may be named first; an array longer than its record is
// "invalid length N, expected fewer elements in array"; an enumeration of the
// wrong JSON type is "invalid type: …, expected string or map"; an integer
// beyond 64 bits was already a float there, so `cached_file_mtime_ns` takes
// −2^63 … 2^64−1 only. Its errors carry no place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ve/core/fields.hpp"
#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/core/types.hpp"
#include "ve/json/json.hpp"

// ---------------------------------------------------------------- Id

// An Id is its text: a JSON string, taken unchecked.
template <>
struct ve::json::Codec<ve::core::Id> {
  using value_type = ve::core::Id;
  static Status read(Reader& r, ve::core::Id& out) { return r.read_string(out.value); }
  static Status read(const Value& v, ve::core::Id& out, ValueFlavor) {
    if (!v.is_string()) return fail(Error::invalid_type(describe(v), "a string"));
    out.value = v.as_string();
    return {};
  }
  static void write(Writer& w, const ve::core::Id& v) { w.string(v.value); }
  static void debug(std::string& out, const ve::core::Id& v) {
    out += "Id(";
    append_debug_string(out, v.value);
    out += ')';
  }
};

namespace ve::core {

// ---------------------------------------------------------------- effect parameters

// An effect parameter is the bare JSON value: every number reads as Number
// (an Integer is written as an integer but never read back as one), true and
// false as Boolean, a string as Text; anything else is refused with
// effect_param_value_mismatch_error().
struct EffectParamValueCodec {
  using value_type = EffectParamValue;
  static ve::json::Status read(ve::json::Reader& r, EffectParamValue& out);
  static ve::json::Status read(const ve::json::Value& v, EffectParamValue& out, ve::json::ValueFlavor);
  static void write(ve::json::Writer& w, const EffectParamValue& v);
  static void debug(std::string& out, const EffectParamValue& v);
};

// An effect's parameters: an object from name to value; a name given twice
// keeps the later value.
struct EffectParamsCodec {
  using value_type = std::map<std::string, EffectParamValue>;
  static ve::json::Status read(ve::json::Reader& r, value_type& out);
  static ve::json::Status read(const ve::json::Value& v, value_type& out, ve::json::ValueFlavor f);
  static void write(ve::json::Writer& w, const value_type& v);
  static void debug(std::string& out, const value_type& v);
};

// "data did not match any variant of untagged enum EffectParamValue".
ve::json::Error effect_param_value_mismatch_error();

// ---------------------------------------------------------------- rules beyond the field tables

namespace json_detail {
template <std::size_t N>
struct Keys {
  std::array<std::string_view, N> names;
  constexpr bool contains(std::string_view key) const noexcept {
    for (const auto& n : names)
      if (n == key) return true;
    return false;
  }
};
template <class... S>
constexpr auto keys(S... names) {
  return Keys<sizeof...(S)>{{std::string_view(names)...}};
}
}  // namespace json_detail

// `defaulted`: keys that may be left out — of an object, or off the end of the
// array form — and then keep the value of a value-initialised record (none
// for an optional). `u64_keys`: unsigned fields that messages name "u64"
// rather than "usize", the word for indexes.
template <class T>
struct JsonRules;

template <>
struct JsonRules<Project> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<MediaItem> {
  static constexpr auto defaulted =
      json_detail::keys("content_description", "cached_content_hash", "cached_file_size", "cached_file_mtime_ns");
  static constexpr auto u64_keys = json_detail::keys("cached_file_size");
};
template <>
struct JsonRules<VideoStreamInfo> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<AudioStreamInfo> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<Sequence> {
  static constexpr auto defaulted = json_detail::keys("text_clips", "markers", "groups");
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<Track> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<Marker> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<ClipGroup> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<VideoClip> {
  // source_duration 0 (not the clip's duration), the neutral filters, none
  // and empty lists: what a value-initialised clip holds.
  static constexpr auto defaulted = json_detail::keys("source_duration", "transition_in", "transition_out", "keyframes",
                                                      "effects", "filters", "group_id", "mask", "keep_ranges");
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<AudioClip> {
  static constexpr auto defaulted = json_detail::keys("keyframes", "effects", "group_id", "keep_ranges");
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<TextClip> {
  static constexpr auto defaulted = json_detail::keys("mask");
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<TextMask> {
  static constexpr auto defaulted = json_detail::keys("inverted", "feather", "object_class", "auto_track");
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<VideoMask> {
  static constexpr auto defaulted = json_detail::keys("selection");  // "largest"
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<Transform> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<ClipFilters> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<Transition> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<Keyframe> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<KeyframeTrack> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};
template <>
struct JsonRules<Effect> {
  static constexpr auto defaulted = json_detail::keys();
  static constexpr auto u64_keys = json_detail::keys();
};

template <class T>
concept JsonRecord = DescribedRecord<T> && requires {
  JsonRules<T>::defaulted;
  JsonRules<T>::u64_keys;
};

// ---------------------------------------------------------------- descriptions

namespace json_detail {

template <class T, std::size_t I>
constexpr auto model_field() {
  constexpr auto f = std::get<I>(T::fields());
  using M = typename decltype(f)::value_type;
  auto base = ve::json::field(f.name, f.member);
  auto coded = [&] {
    if constexpr (std::is_same_v<M, std::map<std::string, EffectParamValue>>)
      return base.template with<EffectParamsCodec>();
    else if constexpr (JsonRules<T>::u64_keys.contains(f.name))
      return base.template with<ve::json::codecs::U64>();
    else
      return base;
  }();
  return JsonRules<T>::defaulted.contains(f.name) ? coded.defaulted() : coded;
}

template <class T, std::size_t... I>
constexpr auto model_record(std::index_sequence<I...>) {
  return ve::json::record<T>(T::type_name, model_field<T, I>()...);
}

template <class E, std::size_t... I>
constexpr auto model_enum(std::index_sequence<I...>) {
  constexpr auto& entries = EnumTraits<E>::entries;
  return ve::json::EnumDesc<E, sizeof...(I)>{
      EnumTraits<E>::type_name, {entries[I].json_name...}, {entries[I].display...}};
}

}  // namespace json_detail

// Found by ve::json through argument-dependent lookup.
template <JsonRecord T>
constexpr auto json_describe(ve::json::Tag<T>) {
  return json_detail::model_record<T>(std::make_index_sequence<field_count<T>>{});
}

template <DescribedEnum E>
constexpr auto json_describe(ve::json::Tag<E>) {
  return json_detail::model_enum<E>(std::make_index_sequence<enum_count<E>>{});
}

namespace effect {
namespace json_detail {
template <std::size_t... I>
constexpr auto effect_type_description(std::index_sequence<I...>) {
  return ve::json::variants<EffectType>("EffectType",
                                        ve::json::unit(effect_type_json_names[I], effect_type_names[I])...,
                                        ve::json::newtype(effect_type_json_names[custom_effect_index],
                                                          effect_type_names[custom_effect_index], &Custom::name));
}
}  // namespace json_detail

// The 18 plain kinds as their name; Custom as {"custom": name}.
constexpr auto json_describe(ve::json::Tag<EffectType>) {
  return json_detail::effect_type_description(std::make_index_sequence<custom_effect_index>{});
}
}  // namespace effect

// ---------------------------------------------------------------- writers

// Each appends one compact JSON value to `out`; they fail only for a text that
// is not UTF-8, and `out` is then not to be used.
ve::json::Status serialize_keyframe_tracks(const std::vector<KeyframeTrack>& tracks, std::string& out);
ve::json::Status serialize_effects(const std::vector<Effect>& effects, std::string& out);
ve::json::Status serialize_polygons(const PolygonList& polygons, std::string& out);

// [width, height] through an enclosing writer, in its form (pretty: one
// number per line at the writer's next indentation level).
void serialize_resolution_pretty(std::uint32_t width, std::uint32_t height, ve::json::Writer& w);

// The path as a JSON string; a path that is not UTF-8 writes nothing and
// fails with "path contains invalid UTF-8 characters".
ve::json::Status serialize_path(const std::filesystem::path& path, ve::json::Writer& w);

// Members of a clip or sequence object: the key and its value (the writer
// puts the separating comma).
void serialize_transition_field(ve::json::Writer& w, std::string_view key, const std::optional<Transition>& transition);
void serialize_keyframes_field(ve::json::Writer& w, const std::vector<KeyframeTrack>& tracks);
void serialize_effects_field(ve::json::Writer& w, const std::vector<Effect>& effects);
void serialize_keep_ranges_field(ve::json::Writer& w, const std::vector<KeepRange>& ranges);
void serialize_tracks_field(ve::json::Writer& w, std::string_view key, const std::vector<Track>& tracks);

// ---------------------------------------------------------------- parsed values

// The nlohmann value as a ve::json value of the parsed flavour: numbers keep
// their class (unsigned, negative integer, float), keys their byte order.
// Iterative: no depth of nesting exhausts the stack.
ve::json::Value to_json_value(const nlohmann::json& v);
ve::json::Value to_json_value(nlohmann::json&& v);

// ---------------------------------------------------------------- any record

template <class T>
concept JsonModel = ve::json::Codable<T>;

template <JsonModel T>
std::expected<T, ve::json::Error> read_json_str(std::string_view text) {
  return ve::json::from_str<T>(text);
}

template <JsonModel T>
std::expected<T, ve::json::Error> read_json_slice(std::span<const std::uint8_t> bytes) {
  return ve::json::from_bytes<T>(bytes);
}

template <JsonModel T>
std::expected<T, ve::json::Error> read_json_value(const ve::json::Value& parsed) {
  return ve::json::from_value<T>(parsed, ve::json::ValueFlavor::parsed);
}

template <JsonModel T>
std::expected<T, ve::json::Error> read_json_value(const nlohmann::json& value) {
  return read_json_value<T>(to_json_value(value));
}

// Compact text; fails only for a text or path that is not UTF-8.
template <JsonModel T>
std::expected<std::string, ve::json::Error> write_json(const T& value) {
  return ve::json::to_string(value);
}

// Appends the compact text of a value; fails as write_json does, and the text
// appended is then not to be used.
template <JsonModel T>
ve::json::Status append_json(std::string& out, const T& value) {
  ve::json::Writer w(out);
  ve::json::Codec<T>::write(w, value);
  w.finish();
  if (w.failed()) return ve::json::fail(*w.error());
  return {};
}

}  // namespace ve::core
