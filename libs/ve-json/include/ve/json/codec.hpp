#pragma once
// Codec<T>: how one C++ type is read, written and shown.
//
// Every codec has the same four static functions:
//   Status read(Reader&, T&)                 the text path
//   Status read(const Value&, T&, ValueFlavor)  the buffered path
//   void   write(Writer&, const T&)
//   void   debug(std::string&, const T&)     the debug text
// and `using value_type = T`. A codec whose type may be left out of an object
// (std::optional) also has `static constexpr bool optional = true`.
//
// Readers assign into a value-initialised T. On failure the target holds a
// partial value that callers drop; the entry points (from_str, from_value)
// only ever hand back whole values.
//
// Built in: bool, every integer type up to 128 bits, double, float,
// std::string, std::filesystem::path, std::optional, std::vector, std::array,
// std::pair, std::tuple, std::map / std::unordered_map with string keys, and
// Value. Records, enumerations and variants get theirs from a description
// (describe.hpp).

#include <array>
#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve/json/error.hpp"
#include "ve/json/format.hpp"
#include "ve/json/reader.hpp"
#include "ve/json/value.hpp"
#include "ve/json/writer.hpp"

namespace ve::json {

// Which in-memory value a buffered-path read works on. They differ in two
// messages and one acceptance:
// - buffered: a value kept by a reader in document order (repeated keys
//   kept). A too long array is "invalid length N, expected M elements in
//   sequence"; an empty object stands for null as a unit variant's content.
// - parsed: an in-memory JSON value whose keys are sorted and unique. A too
//   long array is "invalid length N, expected fewer elements in array".
enum class ValueFlavor : std::uint8_t { buffered, parsed };

template <class T>
struct Codec;

template <class C>
concept Optional_codec = requires {
  C::optional;
}
&&C::optional;

template <class T>
concept Codable = requires {
  typename Codec<T>::value_type;
};

// The description of a buffered value in messages ("null", "integer `5`",
// "sequence", …).
std::string describe(const Value& v);

// "invalid length N, expected …" for an array longer than `expected`.
Error too_many_elements(std::size_t len, std::size_t expected, ValueFlavor flavor);

namespace detail {

// Reads an array: `visit` takes the elements through r.next_element(). The
// closing "]" is taken even after a failed element, so that an error without a
// place gets the place reading stopped at.
template <class Visit>
Status read_array(Reader& r, std::string_view expected, Visit&& visit) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(ErrorCode::eof_while_parsing_value));
  if (c != '[') return fail(r.invalid_type(expected));
  if (auto st = r.enter(); !st) return st;
  r.eat();
  Status st = visit();
  r.leave();
  Status end = r.end_seq();
  if (!st) return fail(r.fix_position(std::move(st).error()));
  return end;
}

// Reads an object: `visit` takes the members through r.next_key().
template <class Visit>
Status read_object(Reader& r, std::string_view expected, Visit&& visit) {
  const int c = r.peek_ws();
  if (c < 0) return fail(r.peek_error(ErrorCode::eof_while_parsing_value));
  if (c != '{') return fail(r.invalid_type(expected));
  if (auto st = r.enter(); !st) return st;
  r.eat();
  Status st = visit();
  r.leave();
  Status end = r.end_map();
  if (!st) return fail(r.fix_position(std::move(st).error()));
  return end;
}

// A 64-bit value as f32, rounded to nearest; beyond the f32 range the result
// is the infinity of its sign, as the hardware conversion would give.
inline float narrow_to_f32(double d) noexcept {
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
    // Halfway between FLT_MAX and 2^128 rounds to even, which is infinity.
    const double halfway = std::ldexp(33554431.0, 103);
    const float sign = std::signbit(d) ? -1.0f : 1.0f;
    return std::fabs(d) < halfway ? sign * FLT_MAX : sign * std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

inline Number number_of(const Value& v) noexcept {
  switch (v.kind()) {
    case Value::Kind::u64: return Number::of_u64(v.as_u64());
    case Value::Kind::i64: return Number::of_i64(v.as_i64());
    default: return Number::of_f64(v.as_f64());
  }
}

template <class T>
void debug_list(std::string& out, const T& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    Codec<std::remove_cvref_t<decltype(item)>>::debug(out, item);
  }
  out += ']';
}

}  // namespace detail

// --- scalars -----------------------------------------------------------------

template <>
struct Codec<bool> {
  using value_type = bool;
  static Status read(Reader& r, bool& out) { return r.read_bool(out); }
  static Status read(const Value& v, bool& out, ValueFlavor) {
    if (!v.is_bool()) return fail(Error::invalid_type(describe(v), "a boolean"));
    out = v.as_bool();
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static void debug(std::string& out, bool v) { out += v ? "true" : "false"; }
};

// The words with which messages name integer types.
namespace words {
inline constexpr char u8[] = "u8";
inline constexpr char u16[] = "u16";
inline constexpr char u32[] = "u32";
inline constexpr char u64[] = "u64";
inline constexpr char usize[] = "usize";
inline constexpr char i8[] = "i8";
inline constexpr char i16[] = "i16";
inline constexpr char i32[] = "i32";
inline constexpr char i64[] = "i64";
inline constexpr char i128[] = "i128";
inline constexpr char u128[] = "u128";
}  // namespace words

// Integers up to 64 bits. A number with a fraction or an exponent (or an
// integer beyond 64 bits, which the text classifies as a float) is the
// invalid-type error; an integer outside I's range is the invalid-value error.
template <class I, const char* Word>
struct IntegerCodec {
  using value_type = I;
  static constexpr std::string_view word = Word;

  static Status visit(const Number& n, I& out) {
    using L = std::numeric_limits<I>;
    switch (n.kind) {
      case Number::Kind::u64:
        if (n.u > static_cast<std::uint64_t>(L::max())) return fail(Error::invalid_value(n.describe(), word));
        out = static_cast<I>(n.u);
        return {};
      case Number::Kind::i64:
        if constexpr (std::is_signed_v<I>) {
          if (n.i < static_cast<std::int64_t>(L::min()) || n.i > static_cast<std::int64_t>(L::max()))
            return fail(Error::invalid_value(n.describe(), word));
        } else {
          if (n.i < 0 || static_cast<std::uint64_t>(n.i) > static_cast<std::uint64_t>(L::max()))
            return fail(Error::invalid_value(n.describe(), word));
        }
        out = static_cast<I>(n.i);
        return {};
      case Number::Kind::f64: break;
    }
    return fail(Error::invalid_type(n.describe(), word));
  }
  static Status read(Reader& r, I& out) {
    auto n = r.read_number(word);
    if (!n) return fail(std::move(n).error());
    if (auto st = visit(*n, out); !st) return fail(r.fix_position(std::move(st).error()));
    return {};
  }
  static Status read(const Value& v, I& out, ValueFlavor) {
    if (!v.is_number()) return fail(Error::invalid_type(describe(v), word));
    return visit(detail::number_of(v), out);
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.i64(static_cast<std::int64_t>(v));
    else
      w.u64(static_cast<std::uint64_t>(v));
  }
  static void debug(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>)
      append_i64(out, static_cast<std::int64_t>(v));
    else
      append_u64(out, static_cast<std::uint64_t>(v));
  }
};

// std::uint64_t (which is std::size_t here) is named "usize", the word for
// indexes and counts; codecs::U64 names it "u64" where a field needs that.
template <>
struct Codec<unsigned char> : IntegerCodec<unsigned char, words::u8> {};
template <>
struct Codec<unsigned short> : IntegerCodec<unsigned short, words::u16> {};
template <>
struct Codec<unsigned int> : IntegerCodec<unsigned int, words::u32> {};
template <>
struct Codec<unsigned long> : IntegerCodec<unsigned long, words::usize> {};
template <>
struct Codec<unsigned long long> : IntegerCodec<unsigned long long, words::u64> {};
template <>
struct Codec<signed char> : IntegerCodec<signed char, words::i8> {};
template <>
struct Codec<short> : IntegerCodec<short, words::i16> {};
template <>
struct Codec<int> : IntegerCodec<int, words::i32> {};
template <>
struct Codec<long> : IntegerCodec<long, words::i64> {};
template <>
struct Codec<long long> : IntegerCodec<long long, words::i64> {};

// 128-bit integers: on the text path their own scan (an optional "-" and
// digits, nothing after them), so that every 128-bit value is exact.
template <>
struct Codec<__int128> {
  using value_type = __int128;
  static Status read(Reader& r, __int128& out) { return r.read_i128(out); }
  static Status read(const Value& v, __int128& out, ValueFlavor) {
    if (v.is_u64()) {
      out = v.as_u64();
      return {};
    }
    if (v.is_i64()) {
      out = v.as_i64();
      return {};
    }
    return fail(Error::invalid_type(describe(v), words::i128));
  }
  static void write(Writer& w, __int128 v) { w.i128(v); }
  static void debug(std::string& out, __int128 v) { append_i128(out, v); }
};

template <>
struct Codec<unsigned __int128> {
  using value_type = unsigned __int128;
  static Status read(Reader& r, unsigned __int128& out) { return r.read_u128(out); }
  static Status read(const Value& v, unsigned __int128& out, ValueFlavor) {
    if (v.is_u64()) {
      out = v.as_u64();
      return {};
    }
    if (v.is_i64()) return fail(Error::invalid_value(describe(v), words::u128));
    return fail(Error::invalid_type(describe(v), words::u128));
  }
  static void write(Writer& w, unsigned __int128 v) { w.u128(v); }
  static void debug(std::string& out, unsigned __int128 v) { append_u128(out, v); }
};

template <>
struct Codec<double> {
  using value_type = double;
  static Status read(Reader& r, double& out) {
    auto n = r.read_number("f64");
    if (!n) return fail(std::move(n).error());
    out = n->to_f64();
    return {};
  }
  static Status read(const Value& v, double& out, ValueFlavor) {
    if (!v.is_number()) return fail(Error::invalid_type(describe(v), "f64"));
    out = v.to_f64();
    return {};
  }
  static void write(Writer& w, double v) { w.f64(v); }
  static void debug(std::string& out, double v) { append_debug_f64(out, v); }
};

// An integer becomes the nearest f32; any other number is read as f64 and then
// rounded to the nearest f32, so magnitudes beyond the f32 range become an
// infinity of their sign.
template <>
struct Codec<float> {
  using value_type = float;
  static float from(const Number& n) noexcept {
    switch (n.kind) {
      case Number::Kind::u64: return static_cast<float>(n.u);
      case Number::Kind::i64: return static_cast<float>(n.i);
      case Number::Kind::f64: break;
    }
    return detail::narrow_to_f32(n.f);
  }
  static Status read(Reader& r, float& out) {
    auto n = r.read_number("f32");
    if (!n) return fail(std::move(n).error());
    out = from(*n);
    return {};
  }
  static Status read(const Value& v, float& out, ValueFlavor) {
    if (!v.is_number()) return fail(Error::invalid_type(describe(v), "f32"));
    out = from(detail::number_of(v));
    return {};
  }
  static void write(Writer& w, float v) { w.f32(v); }
  static void debug(std::string& out, float v) { append_debug_f32(out, v); }
};

template <>
struct Codec<std::string> {
  using value_type = std::string;
  static Status read(Reader& r, std::string& out) { return r.read_string(out); }
  static Status read(const Value& v, std::string& out, ValueFlavor) {
    if (!v.is_string()) return fail(Error::invalid_type(describe(v), "a string"));
    out = v.as_string();
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static void debug(std::string& out, const std::string& v) { append_debug_string(out, v); }
};

// A path is its bytes. Writing one that is not UTF-8 fails the whole write.
template <>
struct Codec<std::filesystem::path> {
  using value_type = std::filesystem::path;
  static Status read(Reader& r, std::filesystem::path& out) {
    auto s = r.read_str("path string");
    if (!s) return fail(std::move(s).error());
    out = std::filesystem::path(std::string(*s));
    return {};
  }
  static Status read(const Value& v, std::filesystem::path& out, ValueFlavor) {
    if (!v.is_string()) return fail(Error::invalid_type(describe(v), "path string"));
    out = std::filesystem::path(v.as_string());
    return {};
  }
  static void write(Writer& w, const std::filesystem::path& v) {
    if (!is_valid_utf8(v.native())) {
      w.fail(Error::custom("path contains invalid UTF-8 characters"));
      w.null();
      return;
    }
    w.string(v.native());
  }
  static void debug(std::string& out, const std::filesystem::path& v) { append_debug_string(out, v.native()); }
};

// The whole value, whatever it holds.
template <>
struct Codec<Value> {
  using value_type = Value;
  static Status read(Reader& r, Value& out) {
    auto v = r.value();
    if (!v) return fail(std::move(v).error());
    out = std::move(*v);
    return {};
  }
  static Status read(const Value& v, Value& out, ValueFlavor) {
    out = v;
    return {};
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
  // Shown as its compact JSON text.
  static void debug(std::string& out, const Value& v) {
    Writer w(out);
    w.value(v);
  }
};

// --- composites --------------------------------------------------------------

// null or the inner value. A key left out reads as empty (see optional).
template <class C>
struct OptionalOf {
  using inner_type = typename C::value_type;
  using value_type = std::optional<inner_type>;
  static constexpr bool optional = true;

  static Status read(Reader& r, value_type& out) {
    auto is_null = r.take_null();
    if (!is_null) return fail(std::move(is_null).error());
    if (*is_null) {
      out.reset();
      return {};
    }
    out.emplace();
    return C::read(r, *out);
  }
  static Status read(const Value& v, value_type& out, ValueFlavor f) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return C::read(v, *out, f);
  }
  static void write(Writer& w, const value_type& v) {
    if (v)
      C::write(w, *v);
    else
      w.null();
  }
  static void debug(std::string& out, const value_type& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    C::debug(out, *v);
    out += ')';
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalOf<Codec<T>> {};

// Any array; each element read by C.
template <class C>
struct ListOf {
  using element_type = typename C::value_type;
  using value_type = std::vector<element_type>;

  static Status read(Reader& r, value_type& out) {
    return detail::read_array(r, "a sequence", [&]() -> Status {
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) return {};
        out.emplace_back();
        if (auto st = C::read(r, out.back()); !st) return st;
      }
    });
  }
  static Status read(const Value& v, value_type& out, ValueFlavor f) {
    if (!v.is_array()) return fail(Error::invalid_type(describe(v), "a sequence"));
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) {
      out.emplace_back();
      if (auto st = C::read(item, out.back(), f); !st) return st;
    }
    return {};
  }
  static void write(Writer& w, const value_type& v) {
    w.begin_array();
    for (const auto& item : v) C::write(w, item);
    w.end_array();
  }
  static void debug(std::string& out, const value_type& v) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      C::debug(out, item);
    }
    out += ']';
  }
};

template <class T>
struct Codec<std::vector<T>> : ListOf<Codec<T>> {};

namespace detail {

// Fixed-size arrays and tuples: exactly N elements. Fewer is the
// invalid-length error naming `expected`; more is "trailing characters" on
// the text path and too_many_elements() on the buffered path.
template <std::size_t N, class F>
Status read_fixed(Reader& r, std::string_view expected, F&& read_element) {
  return read_array(r, expected, [&]() -> Status {
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      auto more = r.next_element(first);
      if (!more) return fail(std::move(more).error());
      if (!*more) return fail(Error::invalid_length(i, expected));
      if (auto st = read_element(i); !st) return st;
    }
    return {};
  });
}

template <std::size_t N, class F>
Status read_fixed(const Value& v, std::string_view expected, ValueFlavor f, F&& read_element) {
  if (!v.is_array()) return fail(Error::invalid_type(describe(v), expected));
  const auto& a = v.as_array();
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= a.size()) return fail(Error::invalid_length(i, expected));
    if (auto st = read_element(i, a[i]); !st) return st;
  }
  if (a.size() > N) return fail(too_many_elements(a.size(), N, f));
  return {};
}

template <class Tuple, class F, std::size_t... I>
Status tuple_at(Tuple& t, std::size_t i, F&& f, std::index_sequence<I...>) {
  Status st;
  ((i == I ? (st = f(std::get<I>(t)), true) : false) || ...);
  return st;
}

template <std::size_t N>
std::string tuple_text() {
  return fmt::format("a tuple of size {}", N);
}

}  // namespace detail

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  using value_type = std::array<T, N>;
  static std::string expected() { return fmt::format("an array of length {}", N); }
  static Status read(Reader& r, value_type& out) {
    const std::string exp = expected();
    return detail::read_fixed<N>(r, exp, [&](std::size_t i) { return Codec<T>::read(r, out[i]); });
  }
  static Status read(const Value& v, value_type& out, ValueFlavor f) {
    const std::string exp = expected();
    return detail::read_fixed<N>(v, exp, f,
                                 [&](std::size_t i, const Value& item) { return Codec<T>::read(item, out[i], f); });
  }
  static void write(Writer& w, const value_type& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
  static void debug(std::string& out, const value_type& v) { detail::debug_list(out, v); }
};

// Pairs and tuples are arrays of their elements: [first, second].
template <class... Ts>
struct TupleCodec {
  using value_type = std::tuple<Ts...>;
  static constexpr std::size_t N = sizeof...(Ts);

  template <class Tup>
  static Status read_text(Reader& r, Tup& out) {
    const std::string exp = detail::tuple_text<N>();
    auto elem = [&](std::size_t i) {
      return detail::tuple_at(
          out, i, [&](auto& e) { return Codec<std::remove_cvref_t<decltype(e)>>::read(r, e); },
          std::make_index_sequence<N>{});
    };
    return detail::read_fixed<N>(r, exp, elem);
  }
  template <class Tup>
  static Status read_value(const Value& v, Tup& out, ValueFlavor f) {
    const std::string exp = detail::tuple_text<N>();
    auto elem = [&](std::size_t i, const Value& item) {
      return detail::tuple_at(
          out, i, [&](auto& e) { return Codec<std::remove_cvref_t<decltype(e)>>::read(item, e, f); },
          std::make_index_sequence<N>{});
    };
    return detail::read_fixed<N>(v, exp, f, elem);
  }
  template <class Tup>
  static void write_all(Writer& w, const Tup& v) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::remove_cvref_t<decltype(e)>>::write(w, e), ...); }, v);
    w.end_array();
  }
  template <class Tup>
  static void debug_all(std::string& out, const Tup& v) {
    out += '(';
    std::size_t i = 0;
    std::apply(
        [&](const auto&... e) {
          ((out += (i++ == 0 ? "" : ", "), Codec<std::remove_cvref_t<decltype(e)>>::debug(out, e)), ...);
        },
        v);
    out += ')';
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> : TupleCodec<Ts...> {
  using value_type = std::tuple<Ts...>;
  static Status read(Reader& r, value_type& out) { return TupleCodec<Ts...>::read_text(r, out); }
  static Status read(const Value& v, value_type& out, ValueFlavor f) {
    return TupleCodec<Ts...>::read_value(v, out, f);
  }
  static void write(Writer& w, const value_type& v) { TupleCodec<Ts...>::write_all(w, v); }
  static void debug(std::string& out, const value_type& v) { TupleCodec<Ts...>::debug_all(out, v); }
};

template <class A, class B>
struct Codec<std::pair<A, B>> : TupleCodec<A, B> {
  using value_type = std::pair<A, B>;
  static Status read(Reader& r, value_type& out) { return TupleCodec<A, B>::read_text(r, out); }
  static Status read(const Value& v, value_type& out, ValueFlavor f) { return TupleCodec<A, B>::read_value(v, out, f); }
  static void write(Writer& w, const value_type& v) { TupleCodec<A, B>::write_all(w, v); }
  static void debug(std::string& out, const value_type& v) { TupleCodec<A, B>::debug_all(out, v); }
};

// Objects as maps from key text to values; a repeated key keeps the later
// value. Written in the map's own order.
template <class M>
struct MapCodec {
  using value_type = M;
  using mapped = typename M::mapped_type;

  static Status read(Reader& r, M& out) {
    return detail::read_object(r, "a map", [&]() -> Status {
      bool first = true;
      for (;;) {
        auto more = r.next_key(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) return {};
        auto k = r.key();
        if (!k) return fail(std::move(k).error());
        std::string key(*k);
        if (auto st = r.colon(); !st) return st;
        mapped v{};
        if (auto st = Codec<mapped>::read(r, v); !st) return st;
        out.insert_or_assign(std::move(key), std::move(v));
      }
    });
  }
  static Status read(const Value& v, M& out, ValueFlavor f) {
    if (!v.is_object()) return fail(Error::invalid_type(describe(v), "a map"));
    for (const auto& m : v.as_object()) {
      mapped item{};
      if (auto st = Codec<mapped>::read(m.value, item, f); !st) return st;
      out.insert_or_assign(m.key, std::move(item));
    }
    return {};
  }
  static void write(Writer& w, const M& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Codec<mapped>::write(w, item);
    }
    w.end_object();
  }
  static void debug(std::string& out, const M& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : v) {
      if (!first) out += ", ";
      first = false;
      append_debug_string(out, k);
      out += ": ";
      Codec<mapped>::debug(out, item);
    }
    out += '}';
  }
};

template <class V, class Cmp, class Alloc>
struct Codec<std::map<std::string, V, Cmp, Alloc>> : MapCodec<std::map<std::string, V, Cmp, Alloc>> {};
template <class V, class Hash, class Eq, class Alloc>
struct Codec<std::unordered_map<std::string, V, Hash, Eq, Alloc>>
    : MapCodec<std::unordered_map<std::string, V, Hash, Eq, Alloc>> {};

// Codecs to name on a field (field(…).with<codecs::U64>()) where a member's
// own type does not say enough.
namespace codecs {
// An unsigned 64-bit integer named "u64" in messages.
struct U64 : IntegerCodec<std::uint64_t, words::u64> {};
// An unsigned 64-bit integer named "usize" (the default of std::uint64_t).
struct Usize : IntegerCodec<std::uint64_t, words::usize> {};
}  // namespace codecs

// --- entry points ------------------------------------------------------------

// Reads one value at the reader's place.
template <Codable T>
Status read(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

template <Codable T>
std::expected<T, Error> read(Reader& r) {
  T out{};
  if (auto st = Codec<T>::read(r, out); !st) return fail(std::move(st).error());
  return out;
}

// A whole document: one value and nothing but whitespace around it. Every
// error names a place: one that has none yet gets the place reading stopped.
template <Codable T>
std::expected<T, Error> from_str(std::string_view text) {
  Reader r(text);
  T out{};
  if (auto st = Codec<T>::read(r, out); !st) return fail(r.fix_position(std::move(st).error()));
  if (auto st = r.end(); !st) return fail(std::move(st).error());
  return out;
}

template <Codable T>
std::expected<T, Error> from_bytes(std::span<const std::uint8_t> bytes) {
  return from_str<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <Codable T>
std::expected<T, Error> from_value(const Value& v, ValueFlavor flavor = ValueFlavor::buffered) {
  T out{};
  if (auto st = Codec<T>::read(v, out, flavor); !st) return fail(std::move(st).error());
  return out;
}

// A whole document as a buffered value.
std::expected<Value, Error> parse(std::string_view text);

template <Codable T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// Compact text.
template <Codable T>
std::expected<std::string, Error> to_string(const T& v) {
  std::string out;
  Writer w(out);
  Codec<T>::write(w, v);
  w.finish();
  if (w.failed()) return fail(*w.error());
  return out;
}

// Pretty text with the given indentation unit.
template <Codable T>
std::expected<std::string, Error> to_string_pretty(const T& v, std::string_view indent = "  ") {
  std::string out;
  Writer w(out, indent);
  Codec<T>::write(w, v);
  w.finish();
  if (w.failed()) return fail(*w.error());
  return out;
}

}  // namespace ve::json
