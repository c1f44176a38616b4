/*
 * Builds the JSON and debug forms of tool results. A result is either streamed through
 * json::Writer or built as an nlohmann tree; the tree route walks a record's field descriptor,
 * with record_value and to_value calling each other until nested records, vectors and optionals
 * end in plain values. ToolResult wraps its alternative in an object holding "type" and, except
 * for the ok alternative, "data". The name table behind "type" also serves reading, where a name
 * is turned back into a variant index, and the error texts.
 */
#include "ve/tools/tool_result.hpp"

#include <cmath>
#include <tuple>
#include <type_traits>

#include "ve/json/debug.hpp"

namespace ve::tools {

namespace {

using Json = nlohmann::json;

// These traits match only the bare type, so const and references have to be stripped before
// asking. The deduced M of to_value already is bare; record_value uses remove_cvref_t.
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_pair = false;
template <class A, class B>
inline constexpr bool is_pair<std::pair<A, B>> = true;

// JSON has no NaN or infinity, so a value that is not finite becomes null.
Json number(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

// Declared ahead because to_value and record_value call each other.
template <class R>
Json record_value(const R& record);

template <class M>
Json to_value(const M& m) {
  // Tested before the unsigned branch: bool counts as an unsigned type, and true would otherwise
  // be stored as 1.
  if constexpr (std::is_same_v<M, bool>) {
    return Json(m);
  } else if constexpr (std::is_floating_point_v<M>) {
    // Singles are widened first: 0.9f becomes 0.8999999761581421.
    return number(static_cast<double>(m));
  } else if constexpr (std::is_unsigned_v<M>) {
    return Json(static_cast<std::uint64_t>(m));
  } else if constexpr (std::is_enum_v<M>) {
    return Json(std::string(core::json_name(m)));
  } else if constexpr (std::is_same_v<M, std::string>) {
    return Json(m);
  } else if constexpr (std::is_same_v<M, core::Id>) {
    return Json(m.value);
  } else if constexpr (is_pair<M>) {
    // Json::array is spelled out because nlohmann reads a plain brace list of string-keyed pairs
    // as an object.
    return Json::array({to_value(m.first), to_value(m.second)});
  } else if constexpr (is_vector<M>) {
    Json a = Json::array();
    for (const auto& item : m) a.push_back(to_value(item));
    return a;
  } else if constexpr (is_optional<M>) {
    // An empty optional inside a vector or pair becomes null and so keeps its place; record_value
    // drops an empty member before it gets here.
    return m ? to_value(*m) : Json(nullptr);
  } else {
    return record_value(m);
  }
}

// An object of the record's members; an absent optional member is left out,
// as in the text.
template <class R>
Json record_value(const R& record) {
  Json::object_t obj;
  // The fold calls the inner lambda once per field in descriptor order. Its return therefore skips
  // one absent member, not the rest of the record.
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& field) {
              const auto& m = record.*(field.member);
              using M = std::remove_cvref_t<decltype(m)>;
              if constexpr (is_optional<M>)
                if (!m) return;
              obj.insert_or_assign(std::string(field.key), to_value(m));
            }(f),
            ...);
      },
      json::descriptor<R>.fields);
  return Json(std::move(obj));
}

}  // namespace

// --- ClipInfoResult -----------------------------------------------------------

nlohmann::json ClipInfoResult::to_json_value() const { return record_value(*this); }

void ClipInfoResult::insert_clip_type_value(nlohmann::json::object_t& map, ClipType clip_type) {
  map.insert_or_assign("clip_type", clip_type == ClipType::Audio ? "audio" : "video");
}

// --- ToolResult -----------------------------------------------------------------

void ToolResult::serialize_json(json::Writer& w) const {
  w.begin_object();
  w.key("type");
  w.string(name());
  if (index() != ok_index) {
    w.key("data");
    std::visit([&](const auto& alt) { json::write(w, alt); }, as_variant());
  }
  w.end_object();
}

nlohmann::json ToolResult::to_json_value() const {
  Json::object_t obj;
  obj.insert_or_assign("type", std::string(name()));
  // The visitor is instantiated for the ok alternative too, although the index test keeps it from
  // running there.
  if (index() != ok_index)
    obj.insert_or_assign("data", std::visit([](const auto& alt) { return record_value(alt); }, as_variant()));
  return Json(std::move(obj));
}

// Exact, case-sensitive match; the position found is the variant index that the reader tables use.
std::optional<std::size_t> ToolResult::index_of_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < variant_count; ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// Tells three failures apart before looking up the name: input that ends, a token that is not a
// string, and a malformed string. The opening quote is consumed first, so parse_str starts at the
// name itself.
std::expected<std::size_t, json::Error> ToolResult::variant_from_str(json::Reader& r) {
  const int c = r.peek_ws();
  if (c < 0) return json::fail(r.peek_error(json::ErrorCode::eof_while_parsing_value));
  if (c != '"') return json::fail(r.invalid_type(variant_identifier_text));
  r.eat();
  auto text = r.parse_str();
  if (!text) return json::fail(std::move(text).error());
  if (auto i = index_of_name(*text)) return *i;
  return json::fail(r.fix_position(unknown_variant(*text)));
}

json::Error ToolResult::unknown_variant(std::string_view name) { return json::Error::unknown_variant(name, names); }

// The index must be below variant_count, as at() throws on a larger one.
std::string ToolResult::struct_variant_text(std::size_t index) {
  return json::Expecting{"struct variant ", "ToolResult", names.at(index)}.text();
}

std::string ToolResult::unit_variant_text() { return tools::unit_variant_text("ToolResult", names[ok_index]); }

void ToolResult::debug(std::string& out) const {
  std::visit(
      [&](const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (is_record_index(index_of<A>)) {
          out += name();
          out += '(';
          json::append_debug(out, alt);
          out += ')';
        } else {
          // A struct variant's record is named after the variant.
          json::append_debug(out, alt);
        }
      },
      as_variant());
}

}  // namespace ve::tools
