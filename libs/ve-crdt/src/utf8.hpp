/*
 * Converts text between UTF-8 bytes and code points, one function for each direction. Decoding
 * validates as it goes and can count code points without storing them, which lets a caller compare
 * the count with a number of elements. Encoding appends one code point and does not check it, so a
 * round trip needs code points that decoding would accept.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ve::crdt::detail {

// Decodes well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
// Appends the code points to `out` when given; false on malformed input.
inline bool decode_utf8(std::string_view s, std::vector<char32_t>* out, std::uint32_t* count) {
  std::uint32_t n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    char32_t cp;
    unsigned extra;
    const unsigned char b = *p;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      extra = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // Checking the whole sequence here lets the loop below read its continuation bytes without
    // testing for the end.
    if (static_cast<std::size_t>(end - p) < extra + 1u) return false;
    ++p;
    for (unsigned i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*p & 0x3F);
    }
    // Lead bytes C0 and C1 are already refused, so overlong forms remain only for longer
    // sequences: E0 80 80 gives 0, below 0x800.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    // On a later failure the code points already appended stay in `out`, while `count` is left
    // unwritten.
    if (out) out->push_back(cp);
    ++n;
  }
  if (count) *count = n;
  return true;
}

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace ve::crdt::detail
