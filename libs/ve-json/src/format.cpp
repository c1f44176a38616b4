/*
 * Turns numbers and strings into text, in JSON form for output and in a debug form for messages.
 * To print a nonzero finite float, digits_of() reduces it to a sign, its shortest digits and a
 * decimal exponent, and layout() writes those in plain or scientific notation, depending on an
 * exponent range that the caller picks. NaN, infinities and zero are dealt with before that. The
 * write functions fill a caller's buffer and return the end of the text without a terminator,
 * while the append functions add to a string.
 */
#include "ve/json/format.hpp"

#include "utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace ve::json {

namespace {

// std::to_chars in scientific form without a precision gives the shortest
// round-trip digits ("1.2345e+02", "5e-324"); the layouts below differ from
// its own, so its digits and exponent are taken apart here.
template <class F>
Digits digits_of(F v) noexcept {
  // v must be finite, since the steps below count on a digit first and an 'e' later. 123.45
  // arrives as "1.2345e+02" and becomes the digits 12345 with exponent 2, the point belonging
  // after the first digit.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  d.digits[d.count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') d.digits[d.count++] = *p++;
  }
  ++p;  // 'e'
  const bool neg_exp = *p == '-';
  ++p;  // sign
  int e = 0;
  while (p < res.ptr) e = e * 10 + (*p++ - '0');
  d.exponent = neg_exp ? -e : e;
  // to_chars never pads the shortest form, but keep the invariant explicit.
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// Digits come out last first, so they are collected in tmp and copied backwards. Nothing is
// padded, unlike in std::to_chars: 7 gives e7, or e+7 with plus_sign.
char* write_exponent(char* p, int e, bool plus_sign) {
  *p++ = 'e';
  if (e < 0) {
    *p++ = '-';
    e = -e;
  } else if (plus_sign) {
    *p++ = '+';
  }
  char tmp[8];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + e % 10);
    e /= 10;
  } while (e != 0);
  while (n > 0) *p++ = tmp[--n];
  return p;
}

// Plain notation when lo <= exponent <= hi, scientific otherwise.
char* layout(char* p, const Digits& d, int lo, int hi, bool plus_sign) {
  if (d.negative) *p++ = '-';
  const int n = d.count;
  const int e = d.exponent;
  // The exponent belongs to the first digit, so e + 1 digits stand before the point. The digits 15
  // give 0.0015 for e = -3 and 1500.0 for e = 3; for e = 20, with hi at 15 and plus_sign set, they
  // give 1.5e+20.
  if (e >= lo && e <= hi) {
    if (e < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -e - 1; ++i) *p++ = '0';
      std::memcpy(p, d.digits, static_cast<std::size_t>(n));
      p += n;
    } else if (n <= e + 1) {
      // A whole number is filled with zeros up to the units place and gets ".0", so that
      // parse_integer() reads it back as f64 and not as an integer.
      std::memcpy(p, d.digits, static_cast<std::size_t>(n));
      p += n;
      for (int i = n; i < e + 1; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    } else {
      std::memcpy(p, d.digits, static_cast<std::size_t>(e + 1));
      p += e + 1;
      *p++ = '.';
      std::memcpy(p, d.digits + e + 1, static_cast<std::size_t>(n - e - 1));
      p += n - e - 1;
    }
    return p;
  }
  *p++ = d.digits[0];
  if (n > 1) {
    *p++ = '.';
    std::memcpy(p, d.digits + 1, static_cast<std::size_t>(n - 1));
    p += n - 1;
  }
  return write_exponent(p, e, plus_sign);
}

template <class F>
char* write_float(char* p, F v, int lo, int hi) noexcept {
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (v == 0) {
    if (std::signbit(v)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  return layout(p, digits_of(v), lo, hi, true);
}

// Unlike write_float(), this names NaN and the infinities and puts no plus in the exponent: 1e16
// gives 1e16 here and 1e+16 there.
template <class F>
void append_debug_float(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[number_text_max];
  char* p = buf;
  if (v == 0) {
    if (std::signbit(v)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    p += 3;
  } else {
    // 1e-4 <= |v| < 1e16 is plain: exponents -4..15.
    p = layout(p, digits_of(v), -4, 15, false);
  }
  out.append(buf, p);
}

void append_chars(std::string& out, const char* b, const char* e) { out.append(b, static_cast<std::size_t>(e - b)); }

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

Digits shortest_digits(double v) noexcept { return digits_of(v); }
Digits shortest_digits(float v) noexcept { return digits_of(v); }

// Exponents from -5 to 15 stay plain: 0.00001 and 1e15 are written out in full, 0.000001 becomes
// 1e-6 and 1e16 becomes 1e+16.
char* write_f64(char* out, double v) noexcept { return write_float(out, v, -5, 15); }
// The narrower type switches at other limits: 0.000001 and 1e12 are still written out, 1e13
// becomes 1e+13.
char* write_f32(char* out, float v) noexcept { return write_float(out, v, -6, 12); }

void append_f64(std::string& out, double v) {
  char buf[number_text_max];
  append_chars(out, buf, write_f64(buf, v));
}

void append_f32(std::string& out, float v) {
  char buf[number_text_max];
  append_chars(out, buf, write_f32(buf, v));
}

void append_debug_f64(std::string& out, double v) { append_debug_float(out, v); }
void append_debug_f32(std::string& out, float v) { append_debug_float(out, v); }

// The plain range starts at -5 as in write_f64(), but at -4 in append_debug_f64(): 0.00001 stays
// as it is here and is 1e-5 there.
std::string found_float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[number_text_max];
  char* p = buf;
  if (v == 0) {
    if (std::signbit(v)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    p += 3;
  } else {
    p = layout(p, digits_of(v), -5, 15, false);
  }
  return std::string(buf, p);
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  append_chars(out, buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  append_chars(out, buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void append_u128(std::string& out, unsigned __int128 v) {
  // The largest value has 39 digits. They are produced from the last one on, filling the buffer
  // from its end, and the do loop makes zero print as 0.
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  append_chars(out, p, buf + sizeof buf);
}

void append_i128(std::string& out, __int128 v) {
  if (v < 0) {
    out += '-';
    // Negate in the unsigned domain so that the minimum value survives.
    append_u128(out, static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v));
  } else {
    append_u128(out, static_cast<unsigned __int128>(v));
  }
}

void append_json_string(std::string& out, std::string_view s) {
  // 0: copied as it is; 'u': \u00xx; otherwise the letter after the backslash.
  static constexpr auto escapes = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
  }();
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  // run marks the first byte not yet copied. Bytes are appended in one piece when an escape
  // interrupts them or the text ends: for a"b, first a, then \", then b. Bytes from 0x80 up pass
  // unchanged, without a check for UTF-8.
  const char* run = p;
  while (p < end) {
    const char esc = escapes[static_cast<unsigned char>(*p)];
    if (esc == 0) {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (esc == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char u[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 15]};
      out.append(u, 6);
    } else {
      const char two[2] = {'\\', esc};
      out.append(two, 2);
    }
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(p - run));
  out += '"';
}

void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  auto hex_escape = [&](std::string_view prefix, std::uint32_t cp) {
    out += prefix;
    out += '{';
    char buf[8];
    int n = 0;
    do {
      buf[n++] = hex_digits[cp & 15];
      cp >>= 4;
    } while (cp != 0);
    while (n > 0) out += buf[--n];
    out += '}';
  };
  while (p < end) {
    const unsigned char c = *p;
    switch (c) {
      case '"':
        out += "\\\"";
        ++p;
        continue;
      case '\\':
        out += "\\\\";
        ++p;
        continue;
      case '\n':
        out += "\\n";
        ++p;
        continue;
      case '\r':
        out += "\\r";
        ++p;
        continue;
      case '\t':
        out += "\\t";
        ++p;
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      hex_escape("\\u", c);
      ++p;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++p;
      continue;
    }
    const std::size_t n = detail::utf8_sequence(p, end);
    if (n == 0) {
      // Only one byte of a broken sequence is consumed, so scanning resumes at the very next byte
      // and valid text there is kept.
      hex_escape("\\x", c);
      ++p;
      continue;
    }
    // C1 control characters (U+0080..U+009F) are not printable either.
    if (n == 2 && c == 0xC2 && p[1] < 0xA0) {
      hex_escape("\\u", p[1]);
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  out += '"';
}

bool is_valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = detail::utf8_sequence(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace ve::json
