// The "meta.json" of a thumbnail entry.

#include <cmath>

#include "ve/base/time.hpp"
#include "ve/json/json.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::project::thumbnail_cache {

namespace {

// "created": RFC 3339 text, any offset when read, UTC with "Z" when written.
struct CreatedCodec {
  using value_type = base::UtcTime;

  static constexpr std::string_view kUnparsable = "input is not an RFC 3339 date and time";

  // Used when parsing straight from text. The error passes through the reader's fix_position,
  // which the overload for an already parsed value has no reader to call.
  static json::Status read(json::Reader& r, base::UtcTime& out) {
    auto text = r.read_str();
    if (!text) return json::fail(std::move(text).error());
    auto t = base::parse_rfc3339(*text);
    if (!t) return json::fail(r.fix_position(json::Error::custom(std::string(kUnparsable))));
    out = *t;
    return {};
  }
  static json::Status read(const json::Value& v, base::UtcTime& out, json::ValueFlavor) {
    // The type is checked first, so as_string is only called on a string and a wrong type gets an
    // error of its own.
    if (!v.is_string()) return json::fail(json::Error::invalid_type(json::describe(v), "a string"));
    auto t = base::parse_rfc3339(v.as_string());
    if (!t) return json::fail(json::Error::custom(std::string(kUnparsable)));
    out = *t;
    return {};
  }
  // Writing and debug output share one formatter, so both show the same text for a time.
  static void write(json::Writer& w, const base::UtcTime& t) { w.string(base::format_rfc3339_auto(t)); }
  static void debug(std::string& out, const base::UtcTime& t) {
    json::append_debug_string(out, base::format_rfc3339_auto(t));
  }
};

}  // namespace

// Ties each JSON key to its member for both reading and writing, so renaming a key here makes
// existing meta files stop matching. Only "created" needs a codec, as its stored form is text.
constexpr auto json_describe(json::Tag<ThumbnailMeta>) {
  using json::field;
  return json::record<ThumbnailMeta>("ThumbnailMeta",                                    //
                                     field("frame_count", &ThumbnailMeta::frame_count),  //
                                     field("timestamps", &ThumbnailMeta::timestamps),    //
                                     field("duration", &ThumbnailMeta::duration),        //
                                     field("source_width", &ThumbnailMeta::source_width),
                                     field("source_height", &ThumbnailMeta::source_height),
                                     field("created", &ThumbnailMeta::created).with<CreatedCodec>());
}

// Works on a copy, so the caller's record keeps its values. Timestamps of 1.5 and NaN are written
// as 1.5 and 0.0, and the list keeps its length, so positions still line up with the frames.
std::string meta_to_json(const ThumbnailMeta& meta) {
  // A null where a number belongs would make the file unreadable.
  ThumbnailMeta finite = meta;
  auto fix = [](double& v) {
    if (!std::isfinite(v)) v = 0.0;
  };
  fix(finite.duration);
  for (double& t : finite.timestamps) fix(t);
  auto text = json::to_string_pretty(finite, "  ");
  // Nothing in the record can fail to write (no paths).
  return text ? std::move(*text) : std::string();
}

// Parse failures, including a bad "created" text, come back as a ProjectError that carries the
// JSON error's message.
Result<ThumbnailMeta> meta_from_json(std::string_view text) {
  auto meta = json::from_str<ThumbnailMeta>(text);
  if (!meta) return std::unexpected(ProjectError::json(meta.error().to_string()));
  return std::move(*meta);
}

}  // namespace ve::project::thumbnail_cache
