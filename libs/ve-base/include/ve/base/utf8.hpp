#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ve::base::utf8 {

// Length in bytes of the valid UTF-8 sequence at `s[i]`, or nullopt when the bytes
// there do not start a valid sequence.
std::optional<std::size_t> sequence_length_at(std::string_view s, std::size_t i);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, ≤ U+10FFFF).
bool is_valid(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with one U+FFFD.
std::string from_lossy(std::string_view bytes);
inline std::string from_lossy(std::span<const std::uint8_t> bytes) {
  return from_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// True when `i` is 0, the size, or the first byte of a character.
bool is_char_boundary(std::string_view s, std::size_t i);

// The longest prefix of `s` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_to_bytes(std::string_view s, std::size_t max_bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view s);

// Appends the UTF-8 form of a scalar value.
void append_code_point(std::string& out, char32_t cp);

// Decodes valid UTF-8 into scalar values.
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

}  // namespace ve::base::utf8
