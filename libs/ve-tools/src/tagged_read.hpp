#pragma once
// Reading of an adjacently tagged envelope, the form of both stored tool calls
// ({"name": ..., "params": ...}) and their results ({"type": ..., "data": ...}):
// an object whose tag key names the variant and whose content key holds its
// value, in either order, or the array [tag, content].
//
// `Spec` gives the two keys and the per-variant readers:
//   static constexpr std::string_view tag, content;
//   static Status text(std::size_t index, Reader&, T&);
//   static Status value(std::size_t index, const Value&, T&);
//   static bool unit(std::size_t index);   // may go without content
// and `T` its names, expecting text and variant lookups.

#include <optional>
#include <string_view>
#include <utility>

#include "ve/json/codec.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/error.hpp"
#include "ve/json/reader.hpp"
#include "ve/json/value.hpp"
#include "ve/tools/tool_json.hpp"

namespace ve::tools::reading {

// The members of the object form, its "{" taken. Content met before the tag is
// held as a value and read once the tag names its variant.
template <class T, class Spec>
json::Status read_tagged_members(json::Reader& r, T& out) {
  using json::Error;
  std::optional<std::size_t> index;
  std::optional<json::Value> held;
  bool content_read = false;
  bool first = true;
  for (;;) {
    auto more = r.next_key(first);
    if (!more) return json::fail(std::move(more).error());
    if (!*more) break;
    auto k = r.key();
    if (!k) return json::fail(std::move(k).error());
    if (*k == Spec::tag) {
      if (index) return json::fail(Error::duplicate_field(Spec::tag));
      if (auto st = r.colon(); !st) return st;
      auto i = json::read_variant_name(r, T::names);
      if (!i) return json::fail(std::move(i).error());
      index = *i;
      if (held) {
        json::Value v = std::move(*held);
        held.reset();
        if (auto st = Spec::value(*index, v, out); !st) return json::fail(r.fix_position(std::move(st).error()));
        content_read = true;
      }
    } else if (*k == Spec::content) {
      if (content_read || held) return json::fail(Error::duplicate_field(Spec::content));
      if (auto st = r.colon(); !st) return st;
      if (index) {
        if (auto st = Spec::text(*index, r, out); !st) return st;
        content_read = true;
      } else {
        auto v = r.value();
        if (!v) return json::fail(std::move(v).error());
        held = std::move(*v);
      }
    } else {
      if (auto st = r.colon(); !st) return st;
      if (auto st = r.skip(); !st) return st;
    }
  }
  if (!index) return json::fail(Error::missing_field(Spec::tag));
  if (!content_read) {
    if (!Spec::unit(*index)) return json::fail(Error::missing_field(Spec::content));
    return Spec::value(*index, json::Value{}, out);
  }
  return {};
}

// The elements of the array form, its "[" taken.
template <class T, class Spec>
json::Status read_tagged_elements(json::Reader& r, T& out) {
  using json::Error;
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return json::fail(std::move(more).error());
  if (!*more) return json::fail(Error::invalid_length(0, T::expecting_text));
  auto index = T::variant_from_str(r);
  if (!index) return json::fail(std::move(index).error());
  more = r.next_element(first);
  if (!more) return json::fail(std::move(more).error());
  if (!*more) return json::fail(Error::invalid_length(1, T::expecting_text));
  return Spec::text(*index, r, out);
}

// Stored calls and results hold values of any shape under keys we do not know;
// those count toward the nesting limit like built ones, so a crafted file fails
// cleanly in either key order.
template <class T, class Spec>
json::Status read_tagged(json::Reader& r, T& out) {
  const bool old = r.skip_counts_depth(true);
  json::Status st;
  const int c = r.peek_ws();
  if (c < 0) {
    st = json::fail(r.peek_error(json::ErrorCode::eof_while_parsing_value));
  } else if (c == '{' || c == '[') {
    if (auto e = r.enter(); !e) {
      st = std::move(e);
    } else {
      r.eat();
      st = c == '{' ? read_tagged_members<T, Spec>(r, out) : read_tagged_elements<T, Spec>(r, out);
      r.leave();
      json::Status end = c == '{' ? r.end_map() : r.end_seq();
      if (st && !end) st = std::move(end);
      if (!st) st = json::fail(r.fix_position(std::move(st).error()));
    }
  } else {
    st = json::fail(r.fix_position(r.invalid_type(T::expecting_text)));
  }
  r.skip_counts_depth(old);
  return st;
}

// The same from a buffered value.
template <class T, class Spec>
json::Status read_tagged(const json::Value& v, T& out, json::ValueFlavor flavor) {
  using json::Error;
  if (v.is_object()) {
    std::optional<std::size_t> index;
    const json::Value* content = nullptr;
    for (const auto& m : v.as_object()) {
      if (m.key == Spec::tag) {
        if (index) return json::fail(Error::duplicate_field(Spec::tag));
        auto i = json::read_variant_name(m.value, T::names, flavor);
        if (!i) return json::fail(std::move(i).error());
        index = *i;
      } else if (m.key == Spec::content) {
        if (content) return json::fail(Error::duplicate_field(Spec::content));
        content = &m.value;
      }
    }
    if (!index) return json::fail(Error::missing_field(Spec::tag));
    if (!content) {
      if (!Spec::unit(*index)) return json::fail(Error::missing_field(Spec::content));
      return Spec::value(*index, json::Value{}, out);
    }
    return Spec::value(*index, *content, out);
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() < 2) return json::fail(Error::invalid_length(a.size(), T::expecting_text));
    if (!a[0].is_string()) return json::fail(Error::invalid_type(json::describe(a[0]), variant_identifier_text));
    auto index = T::index_of_name(a[0].as_string());
    if (!index) return json::fail(T::unknown_variant(a[0].as_string()));
    if (a.size() > 2) return json::fail(json::too_many_elements(a.size(), 2, flavor));
    return Spec::value(*index, a[1], out);
  }
  return json::fail(Error::invalid_type(json::describe(v), T::expecting_text));
}

}  // namespace ve::tools::reading
