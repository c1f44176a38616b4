/*
 * Makes identifiers as random version 4 UUIDs in lowercase text, and prints them. When the
 * platform can't supply random bytes, creation throws rather than return a weaker id.
 */
#include "ve/core/types.hpp"

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <stdexcept>

#include "ve/platform/entropy.hpp"

namespace ve::core {

Id Id::create() {
  std::array<std::uint8_t, 16> bytes{};
  try {
    ve::platform::fill_random(std::span<std::uint8_t>(bytes));
  } catch (const std::runtime_error& e) {
    // The platform text already says what failed and why.
    throw std::runtime_error(std::string("new identifier: ") + e.what());
  }
  // Only the top bits are fixed: 0xab becomes 0x4b here, and 0xff becomes 0xbf below.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes give the 8-4-4-4-12 layout, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0f]);
  }
  return Id(std::move(text));
}

std::ostream& operator<<(std::ostream& os, const Id& id) { return os << id.value; }

}  // namespace ve::core
