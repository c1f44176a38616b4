#pragma once
// Descriptions of records, enumerations and variants, and the codecs that read,
// write and show them from that one description.
//
// A type is described by one of:
//   - a static member function `static constexpr auto json_describe()`,
//   - a free function `constexpr auto json_describe(ve::json::Tag<T>)` in T's
//     namespace (found by argument-dependent lookup; the form for enum class
//     types and for std::variant aliases),
//   - a specialisation `template <> struct ve::json::Describe<T> { static
//     constexpr auto value = …; };`.
// returning record<T>(…), enumeration<T>(…), variants<T>(…) or
// untagged<T>(…).

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "ve/json/codec.hpp"

namespace ve::json {

template <class T>
struct Tag {
  using type = T;
};

template <class T>
struct Describe {};

namespace detail {
template <class T>
concept member_described = requires {
  T::json_describe();
};
template <class T>
concept adl_described = requires {
  json_describe(Tag<T>{});
};
template <class T>
concept trait_described = requires {
  Describe<T>::value;
};
}  // namespace detail

template <class T>
concept Described = detail::member_described<T> || detail::adl_described<T> || detail::trait_described<T>;

template <Described T>
constexpr auto describe_type() {
  if constexpr (detail::member_described<T>)
    return T::json_describe();
  else if constexpr (detail::adl_described<T>)
    return json_describe(Tag<T>{});
  else
    return Describe<T>::value;
}

template <Described T>
inline constexpr auto descriptor = describe_type<T>();

// What a message says was expected: "struct X", or "struct variant E::V" for
// the fields of a struct variant; with " with N elements" for the array form.
struct Expecting {
  std::string_view kind = "struct ";
  std::string_view owner = {};
  std::string_view name = {};

  std::string text() const {
    std::string s(kind);
    if (!owner.empty()) {
      s += owner;
      s += "::";
    }
    s += name;
    return s;
  }
  std::string length_text(std::size_t fields) const {
    return fmt::format("{} with {} element{}", text(), fields, fields == 1 ? "" : "s");
  }
};

// --- records -----------------------------------------------------------------

namespace detail {
template <class>
inline constexpr bool always_false = false;

template <class M, class C>
struct resolve_codec {
  static_assert(always_false<C>, "the codec's value_type fits neither the member nor its element");
};
template <class M, class C>
requires std::same_as<typename C::value_type, M>
struct resolve_codec<M, C> {
  using type = C;
};
template <class X, class C>
requires std::same_as<typename C::value_type, X>
struct resolve_codec<std::optional<X>, C> {
  using type = OptionalOf<C>;
};
template <class X, class C>
requires std::same_as<typename C::value_type, X>
struct resolve_codec<std::vector<X>, C> {
  using type = ListOf<C>;
};
}  // namespace detail

// One field: its JSON key, the member, and how it is treated when absent.
//   required (the default for other types): absent key → "missing field";
//     array form too short → "invalid length".
//   optional (the default for std::optional): absent key → none; in the array
//     form it must still be given (null for none).
//   defaulted(): absent key, or the array form ending before it → the
//     member's value in a value-initialised record (its default member
//     initialiser); null is still refused unless the member is optional.
template <class T, class M, class C = Codec<M>>
struct FieldDesc {
  using record_type = T;
  using member_type = M;
  using codec = C;

  std::string_view key;
  M T::*member;
  bool has_default = false;
  bool skip_none = false;
  std::string_view debug_key = {};

  constexpr FieldDesc defaulted() const {
    FieldDesc f = *this;
    f.has_default = true;
    return f;
  }
  // Writers leave the member out when it is none.
  constexpr FieldDesc skip_if_none() const {
    static_assert(Optional_codec<C>, "skip_if_none() needs an optional member");
    FieldDesc f = *this;
    f.skip_none = true;
    return f;
  }
  // The name in the debug text when it differs from the JSON key.
  constexpr FieldDesc debug_as(std::string_view name) const {
    FieldDesc f = *this;
    f.debug_key = name;
    return f;
  }
  // Reads, writes and shows the member with codec C2 (or C2 for the value
  // inside an optional or for each element of a vector).
  template <class C2>
  constexpr auto with() const {
    using R = typename detail::resolve_codec<M, C2>::type;
    return FieldDesc<T, M, R>{key, member, has_default, skip_none, debug_key};
  }
  constexpr std::string_view debug_name() const { return debug_key.empty() ? key : debug_key; }
};

template <class T, class M>
constexpr FieldDesc<T, M> field(std::string_view key, M T::*member) {
  return FieldDesc<T, M>{key, member};
}

template <class T, class... Fs>
struct RecordDesc {
  using value_type = T;
  std::string_view name;
  std::tuple<Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);
};

// The record's name (the type's declared name, used in "struct Name" and in
// the debug text) and its fields in declaration order.
template <class T, class... Fs>
constexpr RecordDesc<T, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_base_of_v<typename Fs::record_type, T> && ...), "a field of another record");
  return RecordDesc<T, Fs...>{name, std::tuple<Fs...>(fields...)};
}

// --- enumerations without data ----------------------------------------------

struct EnumName {
  std::string_view json;
  std::string_view debug;
};

template <class E, std::size_t N>
struct EnumDesc {
  using value_type = E;
  std::string_view name;
  std::array<std::string_view, N> json;
  std::array<std::string_view, N> debug;
  static constexpr std::size_t size = N;
};

// The values in declaration order (value i is static_cast<E>(i)), each with its
// JSON name and its debug name: enumeration<ClipType>("ClipType",
// {{"video", "Video"}, {"audio", "Audio"}}).
template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(std::string_view name, const EnumName (&names)[N]) {
  static_assert(std::is_enum_v<E>);
  EnumDesc<E, N> d{name, {}, {}};
  for (std::size_t i = 0; i < N; ++i) {
    d.json[i] = names[i].json;
    d.debug[i] = names[i].debug;
  }
  return d;
}

// --- variants ---------------------------------------------------------------

enum class AltKind : std::uint8_t { unit, newtype, record };

struct UnitAlt {
  static constexpr AltKind kind = AltKind::unit;
  std::string_view json;
  std::string_view debug;
};
struct NewtypeAlt {
  static constexpr AltKind kind = AltKind::newtype;
  std::string_view json;
  std::string_view debug;
};
template <class A, class M>
struct NewtypeMemberAlt {
  static constexpr AltKind kind = AltKind::newtype;
  std::string_view json;
  std::string_view debug;
  M A::*member;
};
struct RecordAlt {
  static constexpr AltKind kind = AltKind::record;
  std::string_view json;
  std::string_view debug;
  bool array_form = true;
  // Its fields only as an object.
  constexpr RecordAlt object_only() const {
    RecordAlt a = *this;
    a.array_form = false;
    return a;
  }
};

// A variant without content; its alternative type is default-constructed.
constexpr UnitAlt unit(std::string_view json, std::string_view debug) { return {json, debug}; }
constexpr UnitAlt unit(std::string_view name) { return {name, name}; }
// A variant whose content is the whole alternative, read by its codec.
constexpr NewtypeAlt newtype(std::string_view json, std::string_view debug) { return {json, debug}; }
constexpr NewtypeAlt newtype(std::string_view name) { return {name, name}; }
// A variant whose content is one member of the alternative.
template <class A, class M>
constexpr NewtypeMemberAlt<A, M> newtype(std::string_view json, std::string_view debug, M A::*member) {
  return {json, debug, member};
}
// A variant with named fields: the alternative is a described record; its
// messages expect "struct variant Enum::Name" and its debug text is named by
// the variant.
constexpr RecordAlt struct_variant(std::string_view json, std::string_view debug) { return {json, debug}; }
constexpr RecordAlt struct_variant(std::string_view name) { return {name, name}; }

enum class Tagging : std::uint8_t { external, untagged };

template <class V, class... Alts>
struct VariantDesc {
  using value_type = V;
  std::string_view name;
  Tagging tagging;
  std::tuple<Alts...> alts;
  static constexpr std::size_t size = sizeof...(Alts);
};

// A std::variant written as a string (variants without content) or as an
// object of one member, the variant's name mapped to its content. One
// alternative description per alternative type, in order.
template <class V, class... Alts>
constexpr VariantDesc<V, Alts...> variants(std::string_view name, Alts... alts) {
  static_assert(std::variant_size_v<V> == sizeof...(Alts), "one description per alternative");
  return VariantDesc<V, Alts...>{name, Tagging::external, std::tuple<Alts...>(alts...)};
}

// A std::variant written as its content alone; reading tries the
// alternatives in order on the buffered value and takes the first that
// accepts it, else fails with "data did not match any variant of untagged
// enum {name}".
template <class V, class... Alts>
constexpr VariantDesc<V, Alts...> untagged(std::string_view name, Alts... alts) {
  static_assert(std::variant_size_v<V> == sizeof...(Alts), "one description per alternative");
  return VariantDesc<V, Alts...>{name, Tagging::untagged, std::tuple<Alts...>(alts...)};
}

// --- operations ---------------------------------------------------------------

namespace detail {

template <std::size_t N, class F>
Status dispatch(std::size_t i, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Status st;
    ((i == I ? (st = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return st;
  }
  (std::make_index_sequence<N>{});
}

template <std::size_t N>
std::size_t find_name(const std::array<std::string_view, N>& names, std::string_view s) noexcept {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return i;
  return N;
}

template <class T>
struct RecordOps {
  using Desc = std::remove_cvref_t<decltype(descriptor<T>)>;
  static constexpr const Desc& desc = descriptor<T>;
  static constexpr std::size_t N = Desc::size;
  template <std::size_t I>
  using field_t = std::tuple_element_t<I, decltype(Desc::fields)>;

  static constexpr std::array<std::string_view, N> keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, N>{std::get<I>(desc.fields).key...};
  }
  (std::make_index_sequence<N>{});
  static constexpr std::array<bool, N> defaults = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, N>{std::get<I>(desc.fields).has_default...};
  }
  (std::make_index_sequence<N>{});
  static constexpr std::array<bool, N> optionals = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, N>{Optional_codec<typename field_t<I>::codec>...};
  }
  (std::make_index_sequence<N>{});

  static Expecting expecting() { return Expecting{"struct ", {}, desc.name}; }

  template <std::size_t I>
  static auto& member(T& out) {
    return out.*(std::get<I>(desc.fields).member);
  }

  static Status read_field(std::size_t i, Reader& r, T& out) {
    return dispatch<N>(i, [&](auto I) -> Status { return field_t<I>::codec::read(r, member<I>(out)); });
  }
  static Status read_field(std::size_t i, const Value& v, T& out, ValueFlavor f) {
    return dispatch<N>(i, [&](auto I) -> Status { return field_t<I>::codec::read(v, member<I>(out), f); });
  }

  // The fields not given, in declaration order: the first required one is
  // missing; optional ones are none; defaulted ones keep their default.
  static Status settle(const std::array<bool, N>& seen, T& out) {
    for (std::size_t i = 0; i < N; ++i) {
      if (seen[i] || defaults[i]) continue;
      if (!optionals[i]) return fail(Error::missing_field(keys[i]));
      dispatch<N>(i, [&](auto I) -> Status {
        if constexpr (Optional_codec<typename field_t<I>::codec>) member<I>(out).reset();
        return {};
      });
    }
    return {};
  }
  // The array ended before field i: the first field from i on without a
  // default makes it too short.
  static Status settle_short(std::size_t i, const Expecting& ex) {
    for (; i < N; ++i)
      if (!defaults[i]) return fail(Error::invalid_length(i, ex.length_text(N)));
    return {};
  }

  static Status read_members(Reader& r, T& out) {
    std::array<bool, N> seen{};
    bool first = true;
    for (;;) {
      auto more = r.next_key(first);
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      auto k = r.key();
      if (!k) return fail(std::move(k).error());
      const std::size_t i = find_name(keys, *k);
      if (i == N) {
        if (auto st = r.colon(); !st) return st;
        if (auto st = r.skip(); !st) return st;
        continue;
      }
      // Refused before its value is read, whatever the first one was.
      if (seen[i]) return fail(Error::duplicate_field(keys[i]));
      if (auto st = r.colon(); !st) return st;
      if (auto st = read_field(i, r, out); !st) return st;
      seen[i] = true;
    }
    return settle(seen, out);
  }

  static Status read_elements(Reader& r, T& out, const Expecting& ex) {
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      auto more = r.next_element(first);
      if (!more) return fail(std::move(more).error());
      if (!*more) return settle_short(i, ex);
      if (auto st = read_field(i, r, out); !st) return st;
    }
    return {};
  }

  static Status read(Reader& r, T& out, const Expecting& ex, bool array_form = true) {
    const int c = r.peek_ws();
    if (c < 0) return fail(r.peek_error(ErrorCode::eof_while_parsing_value));
    Status st;
    if (c == '{') {
      if (auto e = r.enter(); !e) return e;
      r.eat();
      st = read_members(r, out);
      r.leave();
      // Taken even after a failure: an error without a place gets the
      // place after the closing brace.
      Status end = r.end_map();
      if (st && !end) st = std::move(end);
    } else if (c == '[') {
      if (auto e = r.enter(); !e) return e;
      r.eat();
      if (array_form) {
        st = read_elements(r, out, ex);
      } else {
        // Taken only as an object: the array is entered and refused
        // there, so the place is after its opening bracket.
        st = fail(Error::invalid_type(found::sequence, ex.text()));
      }
      r.leave();
      Status end = r.end_seq();
      if (st && !end) st = std::move(end);
    } else {
      st = fail(r.invalid_type(ex.text()));
    }
    if (!st) return fail(r.fix_position(std::move(st).error()));
    return {};
  }

  static Status read(const Value& v, T& out, ValueFlavor f, const Expecting& ex, bool array_form = true) {
    if (v.is_object()) {
      std::array<bool, N> seen{};
      for (const auto& m : v.as_object()) {
        const std::size_t i = find_name(keys, m.key);
        if (i == N) continue;
        if (seen[i]) return fail(Error::duplicate_field(keys[i]));
        if (auto st = read_field(i, m.value, out, f); !st) return st;
        seen[i] = true;
      }
      return settle(seen, out);
    }
    if (v.is_array() && array_form) {
      const auto& a = v.as_array();
      for (std::size_t i = 0; i < N; ++i) {
        if (i >= a.size()) return settle_short(i, ex);
        if (auto st = read_field(i, a[i], out, f); !st) return st;
      }
      if (a.size() > N) return fail(too_many_elements(a.size(), N, f));
      return {};
    }
    return fail(Error::invalid_type(describe(v), ex.text()));
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... fd) {
          (
              [&](const auto& f) {
                using C = typename std::remove_cvref_t<decltype(f)>::codec;
                const auto& m = v.*(f.member);
                if constexpr (Optional_codec<C>)
                  if (f.skip_none && !m.has_value()) return;
                w.key(f.key);
                C::write(w, m);
              }(fd),
              ...);
        },
        desc.fields);
    w.end_object();
  }

  static void debug(std::string& out, const T& v, std::string_view name) {
    out += name;
    bool first = true;
    std::apply(
        [&](const auto&... fd) {
          (
              [&](const auto& f) {
                using C = typename std::remove_cvref_t<decltype(f)>::codec;
                out += first ? " { " : ", ";
                first = false;
                out += f.debug_name();
                out += ": ";
                C::debug(out, v.*(f.member));
              }(fd),
              ...);
        },
        desc.fields);
    if (!first) out += " }";
  }
};

inline std::size_t find_name(std::span<const std::string_view> names, std::string_view s) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return i;
  return names.size();
}

// An externally tagged value: a string naming a variant without content, or
// an object of one member naming the variant and holding its content.
// bare(i) settles the string form; content(i) reads the member's value.
template <class Bare, class Content>
Status read_external(Reader& r, std::span<const std::string_view> names, Bare&& bare, Content&& content) {
  const int c = r.peek_ws();
  if (c == '{') {
    if (auto st = r.enter(); !st) return st;
    r.eat();
    Status st = [&]() -> Status {
      const int k = r.peek_ws();
      if (k < 0) return fail(r.peek_error(ErrorCode::eof_while_parsing_value));
      if (k != '"') return fail(r.invalid_type("variant identifier"));
      r.eat();
      auto name = r.parse_str();
      if (!name) return fail(std::move(name).error());
      const std::size_t i = find_name(names, *name);
      if (i == names.size()) return fail(r.fix_position(Error::unknown_variant(*name, names)));
      if (auto st2 = r.colon(); !st2) return st2;
      return content(i);
    }();
    r.leave();
    if (!st) return st;
    const int e = r.peek_ws();
    if (e == '}') {
      r.eat();
      return {};
    }
    // A second member: the place is that of the byte before it.
    if (e < 0) return fail(r.error(ErrorCode::eof_while_parsing_object));
    return fail(r.error(ErrorCode::expected_some_value));
  }
  if (c == '"') {
    r.eat();
    auto name = r.parse_str();
    if (!name) return fail(std::move(name).error());
    const std::size_t i = find_name(names, *name);
    if (i == names.size()) return fail(r.fix_position(Error::unknown_variant(*name, names)));
    return bare(i);
  }
  if (c < 0) return fail(r.peek_error(ErrorCode::eof_while_parsing_value));
  return fail(r.peek_error(ErrorCode::expected_some_value));
}

template <class Bare, class Content>
Status read_external(const Value& v, std::span<const std::string_view> names, Bare&& bare, Content&& content) {
  if (v.is_string()) {
    const std::size_t i = find_name(names, v.as_string());
    if (i == names.size()) return fail(Error::unknown_variant(v.as_string(), names));
    return bare(i);
  }
  if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) return fail(Error::invalid_value(found::map, "map with a single key"));
    const std::size_t i = find_name(names, o[0].key);
    if (i == names.size()) return fail(Error::unknown_variant(o[0].key, names));
    return content(i, o[0].value);
  }
  return fail(Error::invalid_type(describe(v), "string or map"));
}

template <class Ops, class T>
Status read_external(Reader& r, T& out) {
  return read_external(
      r, Ops::names, [&](std::size_t i) { return Ops::read_bare(i, out); },
      [&](std::size_t i) { return Ops::read_content(i, r, out); });
}

template <class Ops, class T>
Status read_external(const Value& v, T& out, ValueFlavor f) {
  return read_external(
      v, Ops::names, [&](std::size_t i) { return Ops::read_bare(i, out); },
      [&](std::size_t i, const Value& content) { return Ops::read_content(i, content, out, f); });
}

// The content of a variant without content in the object form.
inline Status read_unit_content(const Value& v, ValueFlavor f) {
  if (v.is_null()) return {};
  if (f == ValueFlavor::buffered && v.is_object() && v.as_object().empty()) return {};
  return fail(Error::invalid_type(describe(v), "unit"));
}

template <class E>
struct EnumOps {
  using Desc = std::remove_cvref_t<decltype(descriptor<E>)>;
  static constexpr const Desc& desc = descriptor<E>;
  static constexpr std::size_t N = Desc::size;
  static constexpr const std::array<std::string_view, N>& names = desc.json;

  static Status read_bare(std::size_t i, E& out) {
    out = static_cast<E>(i);
    return {};
  }
  static Status read_content(std::size_t i, Reader& r, E& out) {
    out = static_cast<E>(i);
    return r.read_unit();
  }
  static Status read_content(std::size_t i, const Value& v, E& out, ValueFlavor f) {
    out = static_cast<E>(i);
    return read_unit_content(v, f);
  }
};

template <class V>
struct VariantOps {
  using Desc = std::remove_cvref_t<decltype(descriptor<V>)>;
  static constexpr const Desc& desc = descriptor<V>;
  static constexpr std::size_t N = Desc::size;
  template <std::size_t I>
  using alt_t = std::tuple_element_t<I, decltype(Desc::alts)>;
  template <std::size_t I>
  using type_t = std::variant_alternative_t<I, V>;

  static constexpr std::array<std::string_view, N> names = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, N>{std::get<I>(desc.alts).json...};
  }
  (std::make_index_sequence<N>{});

  template <std::size_t I>
  static Expecting record_expecting() {
    return Expecting{"struct variant ", desc.name, std::get<I>(desc.alts).debug};
  }

  // The string form names the variant alone: only a variant without
  // content can stand there.
  static Status read_bare(std::size_t i, V& out) {
    return dispatch<N>(i, [&](auto I) -> Status {
      constexpr AltKind kind = alt_t<I>::kind;
      if constexpr (kind == AltKind::unit) {
        out.template emplace<I>();
        return {};
      } else if constexpr (kind == AltKind::newtype) {
        return fail(Error::invalid_type(found::unit_variant, "newtype variant"));
      } else {
        return fail(Error::invalid_type(found::unit_variant, "struct variant"));
      }
    });
  }

  static Status read_content(std::size_t i, Reader& r, V& out) {
    return dispatch<N>(i, [&](auto I) -> Status {
      [[maybe_unused]] const auto& alt = std::get<I>(desc.alts);
      [[maybe_unused]] auto& x = out.template emplace<I>();
      if constexpr (alt_t<I>::kind == AltKind::unit) {
        return r.read_unit();
      } else if constexpr (alt_t<I>::kind == AltKind::record) {
        return RecordOps<type_t<I>>::read(r, x, record_expecting<I>(), alt.array_form);
      } else if constexpr (requires { alt.member; }) {
        auto& m = x.*(alt.member);
        return Codec<std::remove_cvref_t<decltype(m)>>::read(r, m);
      } else {
        return Codec<type_t<I>>::read(r, x);
      }
    });
  }

  static Status read_content(std::size_t i, const Value& v, V& out, ValueFlavor f) {
    return dispatch<N>(i, [&](auto I) -> Status {
      [[maybe_unused]] const auto& alt = std::get<I>(desc.alts);
      [[maybe_unused]] auto& x = out.template emplace<I>();
      if constexpr (alt_t<I>::kind == AltKind::unit) {
        return read_unit_content(v, f);
      } else if constexpr (alt_t<I>::kind == AltKind::record) {
        // An array where only the object form is taken names the
        // variant; any other kind of content does not.
        if (v.is_array() && !alt.array_form)
          return fail(Error::invalid_type(found::sequence, record_expecting<I>().text()));
        if (!v.is_object() && !v.is_array()) return fail(Error::invalid_type(describe(v), "struct variant"));
        return RecordOps<type_t<I>>::read(v, x, f, record_expecting<I>(), alt.array_form);
      } else if constexpr (requires { alt.member; }) {
        auto& m = x.*(alt.member);
        return Codec<std::remove_cvref_t<decltype(m)>>::read(v, m, f);
      } else {
        return Codec<type_t<I>>::read(v, x, f);
      }
    });
  }

  static Error no_match() {
    return Error::custom(fmt::format("data did not match any variant of untagged enum {}", desc.name));
  }

  template <std::size_t I>
  static bool try_alternative(const Value& v, V& out) {
    if constexpr (alt_t<I>::kind == AltKind::unit) {
      if (!v.is_null()) return false;
      out.template emplace<I>();
      return true;
    } else {
      V candidate;
      if (!read_content(I, v, candidate, ValueFlavor::buffered)) return false;
      out = std::move(candidate);
      return true;
    }
  }

  static Status read_untagged(const Value& v, V& out) {
    bool matched = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) { ((matched = matched || try_alternative<I>(v, out)), ...); }
    (std::make_index_sequence<N>{});
    if (!matched) return fail(no_match());
    return {};
  }

  static Status read(Reader& r, V& out) {
    if constexpr (desc.tagging == Tagging::untagged) {
      auto v = r.value();
      if (!v) return fail(std::move(v).error());
      return read_untagged(*v, out);
    } else {
      return read_external<VariantOps>(r, out);
    }
  }
  static Status read(const Value& v, V& out, ValueFlavor f) {
    if constexpr (desc.tagging == Tagging::untagged)
      return read_untagged(v, out);
    else
      return read_external<VariantOps>(v, out, f);
  }

  template <std::size_t I>
  static void write_content(Writer& w, [[maybe_unused]] const type_t<I>& x) {
    [[maybe_unused]] const auto& alt = std::get<I>(desc.alts);
    if constexpr (alt_t<I>::kind == AltKind::unit) {
      w.null();
    } else if constexpr (alt_t<I>::kind == AltKind::record) {
      RecordOps<type_t<I>>::write(w, x);
    } else if constexpr (requires { alt.member; }) {
      const auto& m = x.*(alt.member);
      Codec<std::remove_cvref_t<decltype(m)>>::write(w, m);
    } else {
      Codec<type_t<I>>::write(w, x);
    }
  }

  static void write(Writer& w, const V& v) {
    dispatch<N>(v.index(), [&](auto I) -> Status {
      [[maybe_unused]] const auto& alt = std::get<I>(desc.alts);
      const auto& x = std::get<I>(v);
      if constexpr (desc.tagging == Tagging::untagged) {
        write_content<I>(w, x);
      } else if constexpr (alt_t<I>::kind == AltKind::unit) {
        w.string(alt.json);
      } else {
        w.begin_object();
        w.key(alt.json);
        write_content<I>(w, x);
        w.end_object();
      }
      return {};
    });
  }

  static void debug(std::string& out, const V& v) {
    dispatch<N>(v.index(), [&](auto I) -> Status {
      const auto& alt = std::get<I>(desc.alts);
      [[maybe_unused]] const auto& x = std::get<I>(v);
      if constexpr (alt_t<I>::kind == AltKind::unit) {
        out += alt.debug;
      } else if constexpr (alt_t<I>::kind == AltKind::record) {
        RecordOps<type_t<I>>::debug(out, x, alt.debug);
      } else {
        out += alt.debug;
        out += '(';
        if constexpr (requires { alt.member; }) {
          const auto& m = x.*(alt.member);
          Codec<std::remove_cvref_t<decltype(m)>>::debug(out, m);
        } else {
          Codec<type_t<I>>::debug(out, x);
        }
        out += ')';
      }
      return {};
    });
  }
};

template <class T, class D>
struct DescribedCodec;

template <class T, class... Fs>
struct DescribedCodec<T, RecordDesc<T, Fs...>> {
  using value_type = T;
  using Ops = RecordOps<T>;
  static Status read(Reader& r, T& out) { return Ops::read(r, out, Ops::expecting()); }
  static Status read(const Value& v, T& out, ValueFlavor f) { return Ops::read(v, out, f, Ops::expecting()); }
  static void write(Writer& w, const T& v) { Ops::write(w, v); }
  static void debug(std::string& out, const T& v) { Ops::debug(out, v, Ops::desc.name); }
};

template <class E, std::size_t N>
struct DescribedCodec<E, EnumDesc<E, N>> {
  using value_type = E;
  using Ops = EnumOps<E>;
  static Status read(Reader& r, E& out) { return read_external<Ops>(r, out); }
  static Status read(const Value& v, E& out, ValueFlavor f) { return read_external<Ops>(v, out, f); }
  static void write(Writer& w, E v) { w.string(Ops::desc.json[static_cast<std::size_t>(v)]); }
  static void debug(std::string& out, E v) { out += Ops::desc.debug[static_cast<std::size_t>(v)]; }
};

template <class V, class... Alts>
struct DescribedCodec<V, VariantDesc<V, Alts...>> {
  using value_type = V;
  using Ops = VariantOps<V>;
  static Status read(Reader& r, V& out) { return Ops::read(r, out); }
  static Status read(const Value& v, V& out, ValueFlavor f) { return Ops::read(v, out, f); }
  static void write(Writer& w, const V& v) { Ops::write(w, v); }
  static void debug(std::string& out, const V& v) { Ops::debug(out, v); }
};

}  // namespace detail

template <Described T>
struct Codec<T> : detail::DescribedCodec<T, std::remove_cvref_t<decltype(descriptor<T>)>> {};

// --- records under another name ---------------------------------------------

// A described record read with other expecting texts, as the fields of a
// variant are ("struct variant ToolResult::Split"); array_form = false takes
// the object form only.
template <Described T>
Status read_record(Reader& r, T& out, const Expecting& expecting, bool array_form = true) {
  return detail::RecordOps<T>::read(r, out, expecting, array_form);
}

template <Described T>
Status read_record(const Value& v, T& out, ValueFlavor flavor, const Expecting& expecting, bool array_form = true) {
  return detail::RecordOps<T>::read(v, out, flavor, expecting, array_form);
}

// The record's debug text under another name ("Split { … }").
template <Described T>
void append_debug_record(std::string& out, const T& v, std::string_view name) {
  detail::RecordOps<T>::debug(out, v, name);
}

// --- variant names -----------------------------------------------------------

// Reads the name of a variant without content: a string holding one of
// `names`, or an object of one member, that name mapped to null (on the
// buffered path also to {}). Yields the name's index. The messages are those
// of an enumeration: unknown variant (listing `names`), "expected value" for
// another kind of value on the text path, "string or map" / "map with a
// single key" on the buffered path.
inline std::expected<std::size_t, Error> read_variant_name(Reader& r, std::span<const std::string_view> names) {
  std::size_t index = names.size();
  auto st = detail::read_external(
      r, names,
      [&](std::size_t i) -> Status {
        index = i;
        return {};
      },
      [&](std::size_t i) -> Status {
        index = i;
        return r.read_unit();
      });
  if (!st) return fail(std::move(st).error());
  return index;
}

inline std::expected<std::size_t, Error> read_variant_name(const Value& v, std::span<const std::string_view> names,
                                                           ValueFlavor flavor = ValueFlavor::buffered) {
  std::size_t index = names.size();
  auto st = detail::read_external(
      v, names,
      [&](std::size_t i) -> Status {
        index = i;
        return {};
      },
      [&](std::size_t i, const Value& content) -> Status {
        index = i;
        return detail::read_unit_content(content, flavor);
      });
  if (!st) return fail(std::move(st).error());
  return index;
}

// --- enumeration helpers ------------------------------------------------------

template <Described E>
requires std::is_enum_v<E>
constexpr std::string_view json_name(E v) noexcept { return descriptor<E>.json[static_cast<std::size_t>(v)]; }

template <Described E>
requires std::is_enum_v<E>
constexpr std::string_view debug_name(E v) noexcept { return descriptor<E>.debug[static_cast<std::size_t>(v)]; }

// Exact, byte-for-byte match on the JSON name.
template <Described E>
requires std::is_enum_v<E>
constexpr std::optional<E> from_json_name(std::string_view name) noexcept {
  const auto& d = descriptor<E>;
  for (std::size_t i = 0; i < d.size; ++i)
    if (d.json[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace ve::json
