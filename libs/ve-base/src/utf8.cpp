/*
 * Validates, repairs, cuts and converts UTF-8 held in byte strings. Validation, lossy repair and
 * the sequence length query share one scanner, which reports how many bytes belong together and
 * whether they form a whole sequence. The cutting, counting and UTF-32 decoding functions look
 * only at lead and continuation bits, so their results are meaningful for text that is already
 * valid.
 */
#include "ve/base/utf8.hpp"

namespace ve::base::utf8 {

namespace {
inline unsigned char at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Number of bytes of the longest prefix at `i` that could still start a valid
// sequence (the "maximal subpart"), with `complete` telling whether it is whole.
std::size_t scan(std::string_view s, std::size_t i, bool& complete) {
  // The caller must pass an index inside the string, since the first byte is read unchecked. The
  // result is at least 1, so loops that advance by it always finish.
  complete = false;
  unsigned char b0 = at(s, i);
  if (b0 < 0x80) {
    complete = true;
    return 1;
  }
  std::size_t need;
  // Only the first continuation byte has a narrower range. The limits below shut out overlong
  // forms after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 upward cannot start a sequence, so each is a bad
    // unit of one byte.
    return 1;
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + n >= s.size()) return n;
    unsigned char b = at(s, i + n);
    if (k == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return n;
    ++n;
  }
  complete = true;
  return n;
}
}  // namespace

std::optional<std::size_t> sequence_length_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  bool complete;
  std::size_t n = scan(s, i, complete);
  if (!complete) return std::nullopt;
  return n;
}

bool is_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII runs.
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII, so the test does not depend on
      // byte order. The scanner then takes one sequence before the fast path is tried again.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= s.size()) break;
    bool complete;
    std::size_t n = scan(s, i, complete);
    if (!complete) return false;
    i += n;
  }
  return true;
}

// Puts one U+FFFD in place of each broken unit: E2 82 41 becomes a single replacement followed by
// 'A'. A replacement takes three bytes, so the output can outgrow the reserved size.
std::string from_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    bool complete;
    std::size_t n = scan(s, i, complete);
    if (complete)
      out.append(s.substr(i, n));
    else
      out.append("\xEF\xBF\xBD");
    i += n;
  }
  return out;
}

// Both ends of the string count as boundaries, and an index past the end does not.
bool is_char_boundary(std::string_view s, std::size_t i) {
  if (i == 0 || i >= s.size()) return i <= s.size();
  return (at(s, i) & 0xC0) != 0x80;
}

// Backs up from the limit to a boundary, so the result may be shorter than allowed: 61 C3 A9 cut
// to 2 bytes leaves only 61. The view shares the storage of the input.
std::string_view truncate_to_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = max_bytes;
  while (end > 0 && !is_char_boundary(s, end)) --end;
  return s.substr(0, end);
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Does not check the value, so the caller must pass a valid scalar. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void append_code_point(std::string& out, char32_t cp) {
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

// The lead byte alone decides the width, so the input should be valid UTF-8. C3 A9 gives 3 from
// the lead, then 3 << 6 | 0x29, which is U+00E9.
std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b0 = at(s, i);
    char32_t cp;
    std::size_t n;
    if (b0 < 0x80) {
      cp = b0;
      n = 1;
    } else if (b0 < 0xE0) {
      cp = b0 & 0x1F;
      n = 2;
    } else if (b0 < 0xF0) {
      cp = b0 & 0x0F;
      n = 3;
    } else {
      cp = b0 & 0x07;
      n = 4;
    }
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (at(s, i + k) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_code_point(out, c);
  return out;
}

}  // namespace ve::base::utf8
