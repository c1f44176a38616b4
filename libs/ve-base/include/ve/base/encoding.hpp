#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ve::base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Lower-case hexadecimal.
std::string hex_encode(ByteView bytes);
// Accepts upper and lower case; nullopt on odd length or a non-hex character.
std::optional<Bytes> hex_decode(std::string_view text);

enum class Base32Alphabet { Rfc4648Upper, Rfc4648Lower };
std::string base32_encode(ByteView bytes, Base32Alphabet alphabet = Base32Alphabet::Rfc4648Upper, bool padding = true);
// Case-insensitive; padding optional; nullopt on any other character or impossible length.
std::optional<Bytes> base32_decode(std::string_view text);

enum class Base64Alphabet { Standard, UrlSafe };
std::string base64_encode(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::Standard, bool padding = true);
// Padding optional; nullopt on characters outside the alphabet or a malformed tail.
std::optional<Bytes> base64_decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard);

// Standard alphabet, canonical "=" padding required, non-zero trailing bits
// refused. The error names the first fault: "Invalid symbol {byte}, offset
// {offset}.", "Invalid input length: {length}", "Invalid last symbol {byte},
// offset {offset}." or "Invalid padding" ({byte} in decimal).
std::expected<Bytes, std::string> base64_decode_strict(std::string_view text);

}  // namespace ve::base
