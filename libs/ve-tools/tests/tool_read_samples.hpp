#pragma once
// Records filled from their field tables: every field set, or only the
// required ones, so round trips cover each of them without a hand-made
// sample per record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ve/core/types.hpp"
#include "ve/json/describe.hpp"
#include "ve/json/value.hpp"

namespace ve::tools::testing {

template <class M>
struct Sample;

template <class T>
T sample(bool full);

template <>
struct Sample<std::string> {
  static std::string make(int k) { return "t\"é\\" + std::to_string(k); }
};
template <>
struct Sample<core::Id> {
  static core::Id make(int k) { return core::Id{"id-" + std::to_string(k)}; }
};
template <>
struct Sample<bool> {
  static bool make(int k) { return k % 2 == 0; }
};
template <>
struct Sample<std::uint64_t> {
  static std::uint64_t make(int k) { return 18446744073709551615ull - static_cast<std::uint64_t>(k); }
};
template <>
struct Sample<std::uint32_t> {
  static std::uint32_t make(int k) { return 4294967295u - static_cast<std::uint32_t>(k); }
};
template <>
struct Sample<double> {
  static double make(int k) { return -0.1 * k - 1e-3; }
};
template <>
struct Sample<float> {
  static float make(int k) { return 0.1f * static_cast<float>(k) + 0.25f; }
};
template <>
struct Sample<json::Value> {
  static json::Value make(int k) {
    json::Value::Object o;
    o.push_back({"a", json::Value::make_u64(static_cast<std::uint64_t>(k))});
    o.push_back(
        {"b", json::Value::make_array({json::Value(), json::Value::make_f64(0.5), json::Value::make_string("x")})});
    return json::Value(std::move(o));
  }
};
template <class A, class B>
struct Sample<std::pair<A, B>> {
  static std::pair<A, B> make(int k) { return {Sample<A>::make(k), Sample<B>::make(k + 1)}; }
};
template <class X>
struct Sample<std::vector<X>> {
  static std::vector<X> make(int k) { return {Sample<X>::make(k), Sample<X>::make(k + 1)}; }
};
template <class X>
struct Sample<std::optional<X>> {
  static std::optional<X> make(int k) { return Sample<X>::make(k); }
};
template <class E>
requires std::is_enum_v<E>
struct Sample<E> {
  // The last value, so that a reader that drops to the first is caught.
  static E make(int) { return static_cast<E>(json::descriptor<E>.size - 1); }
};

// A nested record, every field set.
template <class R>
requires(json::Described<R> && !std::is_enum_v<R>) struct Sample<R> {
  static R make(int) { return sample<R>(true); }
};

template <class M>
inline constexpr bool is_optional_v = false;
template <class X>
inline constexpr bool is_optional_v<std::optional<X>> = true;

// Every field set (full) or only those without a default (the others keep
// the record's own defaults).
template <class T>
T sample(bool full) {
  T out{};
  int k = 1;
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& fd) {
              using M = typename std::remove_cvref_t<decltype(fd)>::member_type;
              if (full || (!fd.has_default && !is_optional_v<M>)) out.*(fd.member) = Sample<M>::make(k);
              ++k;
            }(f),
            ...);
      },
      json::descriptor<T>.fields);
  return out;
}

}  // namespace ve::tools::testing
