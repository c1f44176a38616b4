#pragma once
// Identifiers of model objects.

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ve::core {

// The identifier of every model object: a text. New identifiers are random
// version-4 UUIDs in lower-case hyphenated form; identifiers read from files,
// tool arguments or peers are kept exactly as given, unchecked.
struct Id {
  std::string value;

  Id() = default;
  explicit Id(std::string text) : value(std::move(text)) {}
  explicit Id(std::string_view text) : value(text) {}
  explicit Id(const char* text) : value(text) {}

  // A new random identifier from the platform entropy source. Throws
  // std::runtime_error when no random bytes can be had; nothing else can fail.
  static Id create();

  // Wraps a copy of `text`, whatever it holds (the empty text included).
  static Id from_str(std::string_view text) { return Id(text); }

  const std::string& str() const noexcept { return value; }
  bool empty() const noexcept { return value.empty(); }

  friend bool operator==(const Id&, const Id&) = default;
  friend std::strong_ordering operator<=>(const Id&, const Id&) = default;
};

// Prints the text unchanged.
std::ostream& operator<<(std::ostream& os, const Id& id);

}  // namespace ve::core

template <>
struct std::hash<ve::core::Id> {
  std::size_t operator()(const ve::core::Id& id) const noexcept { return std::hash<std::string_view>{}(id.value); }
};

template <>
struct fmt::formatter<ve::core::Id> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const ve::core::Id& id, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(id.value), ctx);
  }
};
