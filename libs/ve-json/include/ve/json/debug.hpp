#pragma once
// The debug text of a value: the one-line, developer-facing form that log
// lines print with "{:?}".
//
//   record          Name { field: value, other: value }   (Name alone with no fields)
//   struct variant  Variant { field: value }
//   newtype variant Variant(content)
//   unit variant    Variant
//   optional        None, Some(value)
//   list            [a, b]          pair / tuple  (a, b)
//   map             {"key": value}
//   text            "…" with \" \\ \n \r \t and \u{hex} for other control characters
//   f64 / f32       shortest round-trip digits, at least one decimal (2.0);
//                   exponent form from 1e16 up and below 1e-4 (1e16, 2.5e-5);
//                   NaN, inf, -inf
//
// debug(v) wraps a reference for fmt (and so spdlog): the text is built only
// when the line is actually formatted, so a log line below the logger's level
// costs nothing.

#include <string>

#include <fmt/format.h>

#include "ve/json/codec.hpp"
#include "ve/json/describe.hpp"

namespace ve::json {

template <Codable T>
void append_debug(std::string& out, const T& v) {
  Codec<T>::debug(out, v);
}

template <Codable T>
std::string debug_string(const T& v) {
  std::string out;
  Codec<T>::debug(out, v);
  return out;
}

template <class T>
struct DebugRef {
  const T& value;
};

template <Codable T>
DebugRef<T> debug(const T& v) noexcept {
  return DebugRef<T>{v};
}

}  // namespace ve::json

template <class T>
struct fmt::formatter<ve::json::DebugRef<T>> : fmt::formatter<fmt::string_view> {
  template <class Ctx>
  auto format(const ve::json::DebugRef<T>& ref, Ctx& ctx) const {
    std::string text;
    ve::json::Codec<T>::debug(text, ref.value);
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
  }
};
