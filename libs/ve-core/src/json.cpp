/*
 * Turns projects, sequences and their parts into JSON text and back. An effect parameter carries
 * no tag, so its codec tells the kind from the JSON value alone, and the map codec calls it for
 * each entry. Whole objects go through the shared append, write and read helpers, which the entry
 * points at the end wrap. The field writers instead add one key and its value to a writer the
 * caller has already begun, so they must be called where an object expects its next key.
 */
#include "ve/core/json.hpp"

#include <nlohmann/json.hpp>

namespace ve::core {

namespace vj = ve::json;

// ---------------------------------------------------------------- effect parameters

vj::Error effect_param_value_mismatch_error() {
  return vj::Error::custom("data did not match any variant of untagged enum EffectParamValue");
}

vj::Status EffectParamValueCodec::read(vj::Reader& r, EffectParamValue& out) {
  // The value is taken whole before its kind is known, as any untagged
  // value is; its levels count towards the nesting limit.
  auto v = r.value();
  if (!v) return vj::fail(std::move(v).error());
  return read(*v, out, vj::ValueFlavor::buffered);
}

// The number test stores a double, so the integer alternative never comes out of here: an integer
// written as 5 is read back as the double 5.0. Null, arrays and objects match no kind and fail,
// leaving `out` as it was.
vj::Status EffectParamValueCodec::read(const vj::Value& v, EffectParamValue& out, vj::ValueFlavor) {
  if (v.is_number()) {
    out.emplace<double>(v.to_f64());
  } else if (v.is_bool()) {
    out.emplace<bool>(v.as_bool());
  } else if (v.is_string()) {
    out.emplace<std::string>(v.as_string());
  } else {
    return vj::fail(effect_param_value_mismatch_error());
  }
  return {};
}

// The cases follow the order of the variant's alternatives: number, integer, boolean, text.
// Reordering the variant means changing this switch and the one in `debug` with it.
void EffectParamValueCodec::write(vj::Writer& w, const EffectParamValue& v) {
  switch (v.index()) {
    case 0: w.f64(std::get<0>(v)); break;
    case 1: w.i64(std::get<1>(v)); break;
    case 2: w.boolean(std::get<2>(v)); break;
    default: w.string(std::get<3>(v)); break;
  }
}

// Names the alternative around the value, so an integer 5 gives Integer(5) and stays distinct from
// a double holding 5.
void EffectParamValueCodec::debug(std::string& out, const EffectParamValue& v) {
  switch (v.index()) {
    case 0:
      out += "Number(";
      vj::append_debug_f64(out, std::get<0>(v));
      break;
    case 1:
      out += "Integer(";
      vj::append_i64(out, std::get<1>(v));
      break;
    case 2:
      out += "Boolean(";
      out += std::get<2>(v) ? "true" : "false";
      break;
    default:
      out += "Text(";
      vj::append_debug_string(out, std::get<3>(v));
      break;
  }
  out += ')';
}

// Adds to `out` without clearing it first. A key that occurs twice keeps its last value, and when
// an entry fails, those read before it stay in `out`.
vj::Status EffectParamsCodec::read(vj::Reader& r, value_type& out) {
  return vj::detail::read_object(r, "a map", [&]() -> vj::Status {
    bool first = true;
    for (;;) {
      auto more = r.next_key(first);
      if (!more) return vj::fail(std::move(more).error());
      if (!*more) return {};
      auto k = r.key();
      if (!k) return vj::fail(std::move(k).error());
      std::string key(*k);
      if (auto st = r.colon(); !st) return st;
      EffectParamValue v;
      if (auto st = EffectParamValueCodec::read(r, v); !st) return st;
      out.insert_or_assign(std::move(key), std::move(v));
    }
  });
}

// Same rules as the text reader for duplicates and for entries already in `out`. Anything but an
// object is refused before `out` is touched.
vj::Status EffectParamsCodec::read(const vj::Value& v, value_type& out, vj::ValueFlavor f) {
  if (!v.is_object()) return vj::fail(vj::Error::invalid_type(vj::describe(v), "a map"));
  for (const auto& m : v.as_object()) {
    EffectParamValue item;
    if (auto st = EffectParamValueCodec::read(m.value, item, f); !st) return st;
    out.insert_or_assign(m.key, std::move(item));
  }
  return {};
}

void EffectParamsCodec::write(vj::Writer& w, const value_type& v) {
  w.begin_object();
  for (const auto& [name, value] : v) {
    w.key(name);
    EffectParamValueCodec::write(w, value);
  }
  w.end_object();
}

void EffectParamsCodec::debug(std::string& out, const value_type& v) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : v) {
    if (!first) out += ", ";
    first = false;
    vj::append_debug_string(out, name);
    out += ": ";
    EffectParamValueCodec::debug(out, value);
  }
  out += '}';
}

// ---------------------------------------------------------------- writers

vj::Status serialize_keyframe_tracks(const std::vector<KeyframeTrack>& tracks, std::string& out) {
  return append_json(out, tracks);
}

vj::Status serialize_effects(const std::vector<Effect>& effects, std::string& out) { return append_json(out, effects); }

vj::Status serialize_polygons(const PolygonList& polygons, std::string& out) { return append_json(out, polygons); }

vj::Status Transition::serialize(std::string& out) const { return append_json(out, *this); }

// A 1920 by 1080 size becomes a two-element array, width first.
void serialize_resolution_pretty(std::uint32_t width, std::uint32_t height, vj::Writer& w) {
  w.begin_array();
  w.u64(width);
  w.u64(height);
  w.end_array();
}

vj::Status serialize_path(const std::filesystem::path& path, vj::Writer& w) {
  // Tested before `w` is used, so a path that is not valid UTF-8 adds nothing to the output.
  if (!vj::is_valid_utf8(path.native())) return vj::fail(vj::Error::custom("path contains invalid UTF-8 characters"));
  w.string(path.native());
  return {};
}

// The key is written even when the optional is empty; the codec decides what stands for no
// transition.
void serialize_transition_field(vj::Writer& w, std::string_view key, const std::optional<Transition>& transition) {
  w.key(key);
  vj::Codec<std::optional<Transition>>::write(w, transition);
}

void serialize_keyframes_field(vj::Writer& w, const std::vector<KeyframeTrack>& tracks) {
  w.key("keyframes");
  vj::Codec<std::vector<KeyframeTrack>>::write(w, tracks);
}

void serialize_effects_field(vj::Writer& w, const std::vector<Effect>& effects) {
  w.key("effects");
  vj::Codec<std::vector<Effect>>::write(w, effects);
}

void serialize_keep_ranges_field(vj::Writer& w, const std::vector<KeepRange>& ranges) {
  w.key("keep_ranges");
  vj::Codec<std::vector<KeepRange>>::write(w, ranges);
}

void serialize_tracks_field(vj::Writer& w, std::string_view key, const std::vector<Track>& tracks) {
  w.key(key);
  vj::Codec<std::vector<Track>>::write(w, tracks);
}

// ---------------------------------------------------------------- entry points

vj::Status Sequence::serialize(std::string& out) const { return append_json(out, *this); }

std::expected<Sequence, vj::Error> Sequence::from_json(std::string_view text) { return read_json_str<Sequence>(text); }

std::expected<std::string, vj::Error> Project::to_json() const { return write_json(*this); }

std::expected<Project, vj::Error> Project::from_json_str(std::string_view text) { return read_json_str<Project>(text); }

std::expected<Project, vj::Error> Project::from_json_slice(std::span<const std::uint8_t> bytes) {
  return read_json_slice<Project>(bytes);
}

std::expected<Project, vj::Error> Project::from_json_value(nlohmann::json value) {
  // The move picks the overload that takes strings out of the tree instead of copying them.
  return read_json_value<Project>(to_json_value(std::move(value)));
}

}  // namespace ve::core
