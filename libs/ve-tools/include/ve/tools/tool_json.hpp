#pragma once
// Shared machinery of the tool-protocol records: the codecs for model ids and
// free-form JSON values, the key matchers, the "params" writer and the texts
// that readers put into their errors.
//
// Every record of the protocol has exactly one field table: its ve::json
// description (json_describe()). Writers, debug texts, key matchers and the
// readers all walk that table, so a key or an order cannot differ between
// them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ve/core/fields.hpp"
#include "ve/core/types.hpp"
#include "ve/json/codec.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/writer.hpp"

namespace ve::tools {

// --- codecs named on fields -------------------------------------------------

// A model id held as core::Id and written as its text.
struct IdText {
  using value_type = core::Id;
  static json::Status read(json::Reader& r, core::Id& out) { return r.read_string(out.value); }
  static json::Status read(const json::Value& v, core::Id& out, json::ValueFlavor) {
    if (!v.is_string()) return json::fail(json::Error::invalid_type(json::describe(v), "a string"));
    out.value = v.as_string();
    return {};
  }
  static void write(json::Writer& w, const core::Id& v) { w.string(v.value); }
  static void debug(std::string& out, const core::Id& v) { json::append_debug_string(out, v.value); }
};

// Any JSON value whose objects keep their members in ascending byte order of
// the keys (the last of a repeated key wins) and whose integers stay
// integers. Values are put into that order when read and again when written,
// so a value built by hand in another order still comes out sorted.
struct FreeFormValue {
  using value_type = json::Value;
  static json::Status read(json::Reader& r, json::Value& out);
  static json::Status read(const json::Value& v, json::Value& out, json::ValueFlavor);
  static void write(json::Writer& w, const json::Value& v);
  // Its compact JSON text, keys sorted.
  static void debug(std::string& out, const json::Value& v);
};

// Whether every object inside `v` already has strictly ascending keys.
bool keys_sorted(const json::Value& v) noexcept;

// The field of record T whose member is `member`, read and written as a model id
// (plain, optional or a list of them).
template <class T, class M>
constexpr auto id_field(std::string_view key, M T::*member) {
  return json::field(key, member).template with<IdText>();
}

template <class T, class M>
constexpr auto free_form_field(std::string_view key, M T::*member) {
  return json::field(key, member).template with<FreeFormValue>();
}

// --- records described by the model's field tables -------------------------

// A ve::json description built from a core field table (type_name, fields()),
// for records declared with the model's conventions.
namespace detail {
template <class M>
inline constexpr bool is_optional_member = false;
template <class X>
inline constexpr bool is_optional_member<std::optional<X>> = true;

// An optional member may be left out of both forms (none), so that an array
// may stop before it.
template <class T, class M>
constexpr auto core_json_field(std::string_view key, M T::*member) {
  if constexpr (is_optional_member<M>)
    return json::field(key, member).defaulted();
  else
    return json::field(key, member);
}
}  // namespace detail

template <core::DescribedRecord T>
constexpr auto json_record_from_core() {
  return std::apply(
      [](const auto&... f) { return json::record<T>(T::type_name, detail::core_json_field(f.name, f.member)...); },
      T::fields());
}

// A ve::json enumeration description built from the enumeration's core table:
// JSON names and display (debug) names in declaration order.
template <core::DescribedEnum E>
constexpr auto json_enum_from_core() {
  using Traits = core::EnumTraits<E>;
  constexpr std::size_t N = Traits::entries.size();
  json::EnumDesc<E, N> d{Traits::type_name, {}, {}};
  for (std::size_t i = 0; i < N; ++i) {
    d.json[i] = Traits::entries[i].json_name;
    d.debug[i] = Traits::entries[i].display;
  }
  return d;
}

// --- key matching -------------------------------------------------------------

// A second key under which a reader also takes a field.
struct KeyAlias {
  std::string_view key;
  std::string_view field;
};

template <class T>
inline constexpr std::size_t field_count = std::remove_cvref_t<decltype(json::descriptor<T>)>::size;

template <class T>
inline constexpr auto field_keys = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(json::descriptor<T>.fields).key...};
}
(std::make_index_sequence<field_count<T>>{});

namespace detail {
template <class T>
constexpr auto key_aliases_of() {
  if constexpr (requires { T::key_aliases; })
    return T::key_aliases;
  else
    return std::array<KeyAlias, 0>{};
}
template <class T>
constexpr std::size_t index_of_key(std::string_view key) noexcept {
  const auto& keys = field_keys<T>;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return keys.size();
}
template <class T>
constexpr bool aliases_name_fields() {
  for (const auto& a : key_aliases_of<T>())
    if (index_of_key<T>(a.field) == field_count<T> || index_of_key<T>(a.key) != field_count<T>) return false;
  return true;
}
}  // namespace detail

// The field number (position in declaration order) that `key` names in record
// T, counting T's key aliases; field_count<T> (the ignore slot) for any other
// key. Exact, byte-for-byte comparison.
template <class T>
constexpr std::size_t field_from_str(std::string_view key) noexcept {
  static_assert(detail::aliases_name_fields<T>(), "an alias must name a field and differ from every key");
  if (const std::size_t i = detail::index_of_key<T>(key); i != field_count<T>) return i;
  for (const auto& a : detail::key_aliases_of<T>())
    if (a.key == key) return detail::index_of_key<T>(a.field);
  return field_count<T>;
}

// The same for a key held as raw bytes.
template <class T>
std::size_t field_from_bytes(std::span<const std::uint8_t> key) noexcept {
  return field_from_str<T>(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// --- writing ------------------------------------------------------------------

// The member "params" holding the record's object: every field in declaration
// order, none left out (an absent optional value is null).
template <class T>
void serialize_params(json::Writer& w, const T& record) {
  w.key("params");
  json::write(w, record);
}

// --- texts of the readers -------------------------------------------------------

// "struct Name"
template <class T>
std::string expecting_text() {
  return json::Expecting{"struct ", {}, json::descriptor<T>.name}.text();
}

// "struct Name with N elements" ("with 1 element" for one field).
template <class T>
std::string length_text() {
  return json::Expecting{"struct ", {}, json::descriptor<T>.name}.length_text(field_count<T>);
}

// "unit variant Union::Variant"
std::string unit_variant_text(std::string_view union_name, std::string_view variant);

inline constexpr std::string_view variant_identifier_text = "variant identifier";

}  // namespace ve::tools

// The members every record of the protocol has: its key matchers and deep
// equality. Parameter records also write themselves as the "params" member.
#define VE_TOOLS_RECORD(T)                                                          \
  static constexpr std::size_t field_from_str(std::string_view key) noexcept {      \
    return ::ve::tools::field_from_str<T>(key);                                     \
  }                                                                                 \
  static std::size_t field_from_bytes(std::span<const std::uint8_t> key) noexcept { \
    return ::ve::tools::field_from_bytes<T>(key);                                   \
  }                                                                                 \
  friend bool operator==(const T&, const T&) = default

#define VE_TOOLS_PARAMS(T) \
  VE_TOOLS_RECORD(T);      \
  void serialize_json(::ve::json::Writer& w) const { ::ve::tools::serialize_params(w, *this); }
