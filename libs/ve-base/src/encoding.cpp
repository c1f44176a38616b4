/*
 * Turns bytes into hexadecimal, base32 and base64 text and back, with no state kept between calls.
 * Base32 and the lenient base64 decoder collect bits in an integer and emit a unit as soon as
 * enough have gathered, while base64 encoding and the strict decoder work on groups of three bytes
 * and four characters. A decoder that meets bad input returns no partial output. The lenient
 * base32 and base64 decoders drop spare bits at the end unchecked; base64_decode_strict refuses
 * them unless they are zero.
 */
#include "ve/base/encoding.hpp"

#include <fmt/format.h>

namespace ve::base {

std::string hex_encode(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return out;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string base32_encode(ByteView bytes, Base32Alphabet alphabet, bool padding) {
  const char* table = alphabet == Base32Alphabet::Rfc4648Upper ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"
                                                               : "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  out.reserve((bytes.size() + 4) / 5 * 8);
  std::uint64_t buffer = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // The buffer is never cleared: bits counts the low bits still to be written, and older ones
    // are masked off below or shifted out at the top.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(table[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // The 1 to 4 bits left are filled up with zeros on the right. The byte 0x66 gives 01100 (M),
  // then 110 becomes 11000 (Y), so the text is MY and six padding characters.
  if (bits > 0) out.push_back(table[(buffer << (5 - bits)) & 31]);
  if (padding)
    while (out.size() % 8) out.push_back('=');
  return out;
}

std::optional<Bytes> base32_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Lengths whose last group carries no whole byte cannot come from an encoder.
  switch (text.size() % 8) {
    // One byte takes 2 characters, two take 4, three take 5 and four take 7, so a remainder of 1,
    // 3 or 6 never arises.
    case 1:
    case 3:
    case 6: return std::nullopt;
    default: break;
  }
  Bytes out;
  out.reserve(text.size() * 5 / 8);
  std::uint64_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a';
    else if (c >= '2' && c <= '7')
      v = c - '2' + 26;
    else
      return std::nullopt;
    buffer = (buffer << 5) | static_cast<unsigned>(v);
    bits += 5;
    if (bits >= 8) {
      // The cast keeps the eight oldest unread bits. Up to 4 bits can remain after the loop and
      // are ignored, so MZ decodes to 0x66 just as MY does.
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet, bool padding) {
  const char* table = alphabet == Base64Alphabet::Standard
                          ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Written through a pointer into a string sized up front: a clip's video
  // can be 200 MiB, and a capacity check per character costs as much as
  // the encoding itself.
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  // Four bytes make one whole group and a rest of 1: 8 characters with padding, 6 without.
  const std::size_t tail = rest == 0 ? 0 : padding ? 4 : rest + 1;
  std::string out(whole * 4 + tail, '\0');
  char* o = out.data();
  const std::uint8_t* in = bytes.data();
  for (std::size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    // Three bytes form 24 bits, read as four 6-bit indexes: 0x4D616E splits into 19, 22, 5 and 46,
    // which is TWFu.
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    o[0] = table[v >> 18];
    o[1] = table[(v >> 12) & 63];
    o[2] = table[(v >> 6) & 63];
    o[3] = table[v & 63];
  }
  if (rest != 0) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
    o[0] = table[v >> 18];
    o[1] = table[(v >> 12) & 63];
    if (rest == 2)
      o[2] = table[(v >> 6) & 63];
    else if (padding)
      o[2] = '=';
    if (padding) o[3] = '=';
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  std::size_t pad = 0;
  while (!text.empty() && text.back() == '=' && pad < 2) {
    text.remove_suffix(1);
    ++pad;
  }
  if (text.size() % 4 == 1) return std::nullopt;
  // Padding may be absent, but if present it must complete the quad: TQ and TQ== pass, TQ= does
  // not.
  if (pad && (text.size() + pad) % 4) return std::nullopt;
  const char c62 = alphabet == Base64Alphabet::Standard ? '+' : '-';
  const char c63 = alphabet == Base64Alphabet::Standard ? '/' : '_';
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == c62)
      v = 62;
    else if (c == c63)
      v = 63;
    else
      return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

namespace {

int standard_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Takes an unsigned byte so that values above 127 appear in the message as they are, not as
// negative numbers.
std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::expected<Bytes, std::string> base64_decode_strict(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // A stray final byte (a newline, say) is named as such rather than as a bad length.
  if (rem == 1) {
    // Four good symbols and a newline give "Invalid symbol 10, offset 4."
    const auto last = static_cast<unsigned char>(text[n - 1]);
    if (last != '=' && standard_value(last) < 0) return std::unexpected(invalid_symbol(last, n - 1));
  }
  // Every quad but the last is plain symbols; the last one may carry padding.
  const std::size_t body = rem == 0 ? (n >= 4 ? n - 4 : 0) : n - rem;
  Bytes out;
  out.reserve(n / 4 * 3 + 3);
  // An '=' has no value here, so padding before the last quad is an invalid symbol.
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      const int d = standard_value(c);
      if (d < 0) return std::unexpected(invalid_symbol(c, i + k));
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }

  std::uint32_t morsels[4] = {0, 0, 0, 0};
  std::size_t symbols = 0, padding = 0, first_padding = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[body + k]);
    if (c == '=') {
      // Padding may only follow two or three symbols of the quad.
      if (k < 2) return std::unexpected(invalid_symbol(c, body + k));
      if (padding == 0) first_padding = k;
      ++padding;
      continue;
    }
    // A symbol after padding is blamed on the first '=': TQ=A reports byte 61 at offset 2.
    if (padding > 0) return std::unexpected(invalid_symbol('=', body + first_padding));
    const int d = standard_value(c);
    if (d < 0) return std::unexpected(invalid_symbol(c, body + k));
    last_symbol = c;
    morsels[symbols++] = static_cast<std::uint32_t>(d);
  }
  // A lone symbol holds 6 bits, too few for a byte.
  if (n > 0 && symbols < 2) return std::unexpected(fmt::format("Invalid input length: {}", body + symbols));
  if ((symbols + padding) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  // Only empty text reaches this point without a symbol.
  if (symbols == 0) return out;

  const std::size_t tail_bytes = symbols * 6 / 8;
  // The symbols sit at the top of the 32 bits, so the first byte is bits 31 to 24 however many
  // symbols there are.
  const std::uint32_t packed = morsels[0] << 26 | morsels[1] << 20 | morsels[2] << 14 | morsels[3] << 8;
  // Bits below the last whole byte must be zero, or two texts would decode alike.
  const std::uint32_t unused = ~std::uint32_t{0} >> (tail_bytes * 8);
  // TR== has symbols 19 and 17: the byte is 77 and the lowest bit of 17 is left over, so symbol 82
  // at offset 1 is refused.
  if (packed & unused)
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + symbols - 1));
  for (std::size_t b = 0; b < tail_bytes; ++b) out.push_back(static_cast<std::uint8_t>(packed >> (24 - 8 * b)));
  return out;
}

}  // namespace ve::base
