/*
 * Parses JSON text with a single cursor, cur_, that moves towards end_. A caller either pulls
 * typed scalars and walks containers step by step in document order, or takes a whole value at
 * once: value() builds it, skip() only checks it and passes over it. Both keep their open
 * containers on an explicit stack instead of recursing. Failures come back as an Error whose line
 * and column are worked out from the cursor at that moment. Strings with escapes are decoded into
 * the shared scratch_, so a returned view must be used before the next string is read.
 */
#include "ve/json/reader.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "utf8.hpp"

namespace ve::json {

namespace {

constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// Returns -1 for anything but a hex digit, which decode_hex_escape() turns into an error.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes one byte below 0x80, two below 0x800, three below 0x10000 and four above: U+20AC gives E2
// 82 AC. Surrogates must not arrive here; parse_unicode_escape() refuses them or joins a pair
// first.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Runs over string bytes that need no attention: printable ASCII other than
// the quote and the backslash, and valid UTF-8 sequences. Stops at a quote, a
// backslash, a control character or the end. Invalid UTF-8 is noted in `bad`
// and passed over, since the string's other faults are reported first.
const char* skip_plain(const char* p, const char* end, bool& bad) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // Xor turns each quote or backslash byte into zero, and (x - 1) & ~x & 0x80 sets the top bit
      // for a zero byte. The same subtraction with 0x20 finds control characters. A borrow can
      // also mark a byte above a real hit, but it needs that hit to arise, so a zero result proves
      // that all eight bytes are plain.
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t backslash = w ^ (ones * '\\');
      const std::uint64_t special = (w & highs) | ((w - ones * 0x20) & ~w & highs) | ((quote - ones) & ~quote & highs) |
                                    ((backslash - ones) & ~backslash & highs);
      // The special byte may be any of the eight, so the code below takes a single byte and then
      // tries eight again.
      if (special != 0) break;
      p += 8;
    }
    if (p == end) return p;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const std::size_t n =
          detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (n == 0) {
        bad = true;
        ++p;
      } else {
        p += n;
      }
      continue;
    }
    if (c == '"' || c == '\\' || c < 0x20) return p;
    ++p;
  }
}

}  // namespace

std::string Number::describe() const {
  switch (kind) {
    case Kind::u64: return found::integer(u);
    case Kind::i64: return found::integer(i);
    case Kind::f64: break;
  }
  return found::floating(f);
}

Position Reader::position_at(std::size_t offset) const {
  std::size_t line = 1;
  std::size_t start = 0;
  std::size_t from = 0;
  if (offset >= cache_offset_) {
    line = cache_line_;
    start = cache_line_start_;
    from = cache_offset_;
  }
  const char* p = begin_ + from;
  const char* e = begin_ + offset;
  while (p < e) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(e - p));
    if (nl == nullptr) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    start = static_cast<std::size_t>(p - begin_);
  }
  cache_offset_ = offset;
  cache_line_ = line;
  cache_line_start_ = start;
  return {line, offset - start};
}

Error Reader::error(ErrorCode code) const {
  const Position p = position();
  return Error::syntax(code, p.line, p.column);
}

Error Reader::peek_error(ErrorCode code) const {
  const Position p = peek_position();
  return Error::syntax(code, p.line, p.column);
}

Error Reader::fix_position(Error e) const {
  // Only an error without a place gets one, so a more exact place set further in is kept.
  if (!e.has_position()) {
    const Position p = position();
    e.set_position(p.line, p.column);
  }
  return e;
}

// --- containers --------------------------------------------------------------

std::expected<bool, Error> Reader::next_element(bool& first) {
  // True means that an element is due at the cursor, false that the closing bracket was seen but
  // not consumed, which is left to end_seq() or the caller. The flag must start as true for each
  // array; it lets the first element come without a comma.
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_list));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return fail(peek_error(ErrorCode::expected_list_comma_or_end));
  eat();
  const int d = peek_ws();
  if (d == ']') return fail(peek_error(ErrorCode::trailing_comma));
  if (d < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
  return true;
}

// Works like next_element(), but true also promises that the cursor stands on an opening quote,
// which key() then eats without a check.
std::expected<bool, Error> Reader::next_key(bool& first) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_object));
  if (c == '}') return false;
  if (first) {
    first = false;
    if (c != '"') return fail(peek_error(ErrorCode::key_must_be_a_string));
    return true;
  }
  if (c != ',') return fail(peek_error(ErrorCode::expected_object_comma_or_end));
  eat();
  const int d = peek_ws();
  if (d == '"') return true;
  if (d == '}') return fail(peek_error(ErrorCode::trailing_comma));
  if (d < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
  return fail(peek_error(ErrorCode::key_must_be_a_string));
}

// The view may lie in scratch_, so the name must be compared or copied before another string is
// read.
std::expected<std::string_view, Error> Reader::key() {
  eat();  // the opening quote that next_key() stopped at
  return parse_str();
}

Status Reader::colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return {};
  }
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_object));
  return fail(peek_error(ErrorCode::expected_colon));
}

// Closes an array from which no more elements are wanted: a comma with another element after it
// counts as trailing characters, a comma right before the bracket as a trailing comma.
Status Reader::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail(peek_error(ErrorCode::trailing_comma));
    return fail(peek_error(ErrorCode::trailing_characters));
  }
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_list));
  return fail(peek_error(ErrorCode::expected_list_comma_or_end));
}

Status Reader::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return fail(peek_error(ErrorCode::trailing_comma));
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_object));
  return fail(peek_error(ErrorCode::trailing_characters));
}

Status Reader::end() {
  if (peek_ws() >= 0) return fail(peek_error(ErrorCode::trailing_characters));
  return {};
}

// --- scalars -----------------------------------------------------------------

Status Reader::parse_ident(std::string_view rest) {
  // The caller has already eaten the first letter. Each byte is consumed before it is judged, so
  // the cursor is past the wrong byte when the error takes its position.
  for (const char expected : rest) {
    if (cur_ == end_) return fail(error(ErrorCode::eof_while_parsing_value));
    if (*cur_++ != expected) return fail(error(ErrorCode::expected_some_ident));
  }
  return {};
}

// False leaves a value of another kind untouched for the caller to read; an error means that the
// value began with n but was not null.
std::expected<bool, Error> Reader::take_null() {
  if (peek_ws() != 'n') return false;
  eat();
  if (auto st = parse_ident("ull"); !st) return fail(std::move(st).error());
  return true;
}

std::expected<std::uint16_t, Error> Reader::decode_hex_escape() {
  // Too few bytes count as an unfinished text, even if one of them is no hex digit, and the cursor
  // goes to the end so that the error is placed there.
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return fail(error(ErrorCode::eof_while_parsing_string));
  }
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(*cur_++);
    if (v < 0) return fail(error(ErrorCode::invalid_escape));
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return static_cast<std::uint16_t>(n);
}

Status Reader::parse_unicode_escape() {
  auto first = decode_hex_escape();
  if (!first) return fail(std::move(first).error());
  const unsigned n1 = *first;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(error(ErrorCode::lone_leading_surrogate_in_hex_escape));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    push_utf8(scratch_, n1);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (const char expected : {'\\', 'u'}) {
    if (cur_ == end_) return fail(error(ErrorCode::eof_while_parsing_string));
    if (*cur_++ != expected) return fail(error(ErrorCode::unexpected_end_of_hex_escape));
  }
  auto second = decode_hex_escape();
  if (!second) return fail(std::move(second).error());
  const unsigned n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error(ErrorCode::lone_leading_surrogate_in_hex_escape));
  // Each half carries ten bits: D83D and DE00 give ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600.
  push_utf8(scratch_, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Status Reader::parse_escape() {
  if (cur_ == end_) return fail(error(ErrorCode::eof_while_parsing_string));
  switch (*cur_++) {
    case '"': scratch_ += '"'; break;
    case '\\': scratch_ += '\\'; break;
    case '/': scratch_ += '/'; break;
    case 'b': scratch_ += '\b'; break;
    case 'f': scratch_ += '\f'; break;
    case 'n': scratch_ += '\n'; break;
    case 'r': scratch_ += '\r'; break;
    case 't': scratch_ += '\t'; break;
    case 'u': return parse_unicode_escape();
    default: return fail(error(ErrorCode::invalid_escape));
  }
  return {};
}

// Keep: build the decoded text (a view into the input when the string has no
// escapes, else into scratch_); otherwise only check and pass over it.
template <bool Keep>
std::expected<std::string_view, Error> Reader::scan_str() {
  // start marks the input not yet copied. At an escape the bytes before it go to scratch_, the
  // decoded character follows, and start moves behind the escape; the closing quote adds the rest.
  // Without an escape nothing is copied and the view points straight into the input.
  const char* start = cur_;
  bool copied = false;
  bool bad_utf8 = false;
  scratch_.clear();
  for (;;) {
    cur_ = skip_plain(cur_, end_, bad_utf8);
    if (cur_ == end_) return fail(error(ErrorCode::eof_while_parsing_string));
    const char c = *cur_;
    if (c == '"') {
      std::string_view s;
      if constexpr (Keep) {
        if (copied) {
          scratch_.append(start, cur_);
          s = scratch_;
        } else {
          s = std::string_view(start, static_cast<std::size_t>(cur_ - start));
        }
      }
      ++cur_;
      // Checked when the whole string is in, after its other faults.
      if (bad_utf8) return fail(error(ErrorCode::invalid_unicode_code_point));
      return s;
    }
    if (c == '\\') {
      if constexpr (Keep) scratch_.append(start, cur_);
      copied = true;
      ++cur_;
      if (auto st = parse_escape(); !st) return fail(std::move(st).error());
      // Escapes are decoded even when the text is not kept, since decoding is what checks them.
      // The result is dropped at once so that scratch_ does not grow over a long string.
      if constexpr (!Keep) scratch_.clear();
      start = cur_;
      continue;
    }
    ++cur_;
    return fail(error(ErrorCode::control_character_while_parsing_string));
  }
}

std::expected<std::string_view, Error> Reader::parse_str() { return scan_str<true>(); }

// The cursor must stand on a byte of the input, as it is read here without a check for the end.
// start keeps the sign, because std::from_chars later reads the whole number again from there.
std::expected<Number, Error> Reader::parse_number() {
  const char* start = cur_;
  if (*cur_ == '-') {
    ++cur_;
    return parse_integer(false, start);
  }
  return parse_integer(true, start);
}

std::expected<Number, Error> Reader::parse_integer(bool positive, const char* start) {
  if (cur_ == end_) return fail(error(ErrorCode::eof_while_parsing_value));
  const char* int_begin = cur_;
  const char first = *cur_++;
  std::uint64_t significand = 0;
  bool overflow = false;
  bool nonzero = false;
  if (first == '0') {
    // JSON allows no leading zeros, so 01 is refused here.
    if (is_digit(peek())) return fail(peek_error(ErrorCode::invalid_number));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    while (cur_ < end_ && is_digit(*cur_)) {
      const auto d = static_cast<std::uint64_t>(*cur_ - '0');
      if (!overflow) {
        // Tests whether significand * 10 + d still fits without computing it. Once overflow is
        // set, the remaining digits are only passed over and std::from_chars reads the number as
        // f64.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
          overflow = true;
        else
          significand = significand * 10 + d;
      }
      ++cur_;
    }
  } else {
    return fail(error(ErrorCode::invalid_number));
  }
  const char* int_end = cur_;
  bool is_float = overflow;
  const char* frac_begin = cur_;
  const char* frac_end = cur_;
  std::int64_t exponent = 0;

  if (cur_ < end_ && *cur_ == '.') {
    ++cur_;
    frac_begin = cur_;
    while (cur_ < end_ && is_digit(*cur_)) {
      // A nonzero digit in the fraction counts as much as one before the point: it tells
      // 0.0e9999999999, which is zero, from 0.1e9999999999, which is out of range.
      if (*cur_ != '0') nonzero = true;
      ++cur_;
    }
    frac_end = cur_;
    if (frac_begin == frac_end)
      return fail(peek_error(cur_ < end_ ? ErrorCode::invalid_number : ErrorCode::eof_while_parsing_value));
    is_float = true;
  }
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    bool positive_exp = true;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) {
      positive_exp = *cur_ == '+';
      ++cur_;
    }
    if (cur_ == end_) return fail(error(ErrorCode::eof_while_parsing_value));
    const char e0 = *cur_++;
    if (!is_digit(e0)) return fail(error(ErrorCode::invalid_number));
    std::int32_t e = e0 - '0';
    bool e_overflow = false;
    while (cur_ < end_ && is_digit(*cur_)) {
      const int d = *cur_++ - '0';
      if (e_overflow) continue;
      if (e > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
        // An exponent beyond 32 bits: infinity is refused, anything
        // that small is zero.
        if (nonzero && positive_exp) return fail(error(ErrorCode::number_out_of_range));
        e_overflow = true;
        continue;
      }
      e = e * 10 + d;
    }
    // Only a zero significand or a negative exponent gets here, so the result is a zero with the
    // sign of the text.
    if (e_overflow) return Number::of_f64(positive ? 0.0 : -0.0);
    exponent = positive_exp ? e : -e;
    is_float = true;
  }

  if (!is_float) {
    if (positive) return Number::of_u64(significand);
    // An integer zero could not keep the sign of -0, so it becomes f64.
    if (significand == 0) return Number::of_f64(-0.0);
    constexpr auto min_magnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // Magnitudes below 2^63 can be cast and then negated. 2^63 itself has no positive i64
    // counterpart, so the next line matches it apart; -9223372036854775809 and anything beyond
    // become f64.
    if (significand < min_magnitude) return Number::of_i64(-static_cast<std::int64_t>(significand));
    if (significand == min_magnitude) return Number::of_i64(std::numeric_limits<std::int64_t>::min());
    return Number::of_f64(-static_cast<double>(significand));
  }

  double value = 0;
  const auto res = std::from_chars(start, cur_, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for f64: decide by the place of the leading
    // digit. Too large fails; too small is zero.
    std::int64_t lead = 0;
    // std::from_chars reports both directions with one code. lead is the power of ten of the first
    // nonzero digit: 123e400 gives 2 + 400 = 402 and fails, 0.001e-400 gives -3 - 400 = -403 and
    // becomes zero.
    if (*int_begin != '0') {
      lead = (int_end - int_begin - 1) + exponent;
    } else {
      const char* p = frac_begin;
      while (p < frac_end && *p == '0') ++p;
      lead = -(p - frac_begin + 1) + exponent;
    }
    if (lead >= 0) return fail(error(ErrorCode::number_out_of_range));
    return Number::of_f64(positive ? 0.0 : -0.0);
  }
  return Number::of_f64(value);
}

// Follows the grammar of parse_integer() but builds no value, so a number beyond f64 such as 1e999
// passes. A minus must be eaten before the call.
Status Reader::skip_integer() {
  const char first = cur_ < end_ ? *cur_++ : '\0';
  if (first == '0') {
    if (is_digit(peek())) return fail(peek_error(ErrorCode::invalid_number));
  } else if (first >= '1' && first <= '9') {
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
  } else {
    return fail(error(ErrorCode::invalid_number));
  }
  if (cur_ < end_ && *cur_ == '.') {
    ++cur_;
    const char* digits = cur_;
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
    if (digits == cur_) return fail(peek_error(ErrorCode::invalid_number));
  }
  if (cur_ < end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    if (cur_ < end_ && (*cur_ == '+' || *cur_ == '-')) ++cur_;
    const char e0 = cur_ < end_ ? *cur_++ : '\0';
    if (!is_digit(e0)) return fail(error(ErrorCode::invalid_number));
    while (cur_ < end_ && is_digit(*cur_)) ++cur_;
  }
  return {};
}

// Reads the unwanted scalar in order to name it in the message. If that scalar is itself
// malformed, its syntax error is returned instead of the type error. For an array or object only
// the kind is named and nothing is consumed.
Error Reader::invalid_type(std::string_view expected) {
  std::string what;
  switch (peek()) {
    case 'n':
      eat();
      if (auto st = parse_ident("ull"); !st) return std::move(st).error();
      what = found::null;
      break;
    case 't':
      eat();
      if (auto st = parse_ident("rue"); !st) return std::move(st).error();
      what = found::boolean(true);
      break;
    case 'f':
      eat();
      if (auto st = parse_ident("alse"); !st) return std::move(st).error();
      what = found::boolean(false);
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      auto n = parse_number();
      if (!n) return std::move(n).error();
      what = n->describe();
      break;
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return std::move(s).error();
      what = found::string(*s);
      break;
    }
    case '[': what = found::sequence; break;
    case '{': what = found::map; break;
    default: return peek_error(ErrorCode::expected_some_value);
  }
  return fix_position(Error::invalid_type(what, expected));
}

std::expected<Number, Error> Reader::read_number(std::string_view expected) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
  if (c == '-' || is_digit(c)) return parse_number();
  return fail(invalid_type(expected));
}

Status Reader::read_bool(bool& out) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
  if (c == 't') {
    eat();
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return parse_ident("alse");
  }
  return fail(invalid_type("a boolean"));
}

Status Reader::read_unit() {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
  if (c == 'n') {
    eat();
    return parse_ident("ull");
  }
  return fail(invalid_type("unit"));
}

std::expected<std::string_view, Error> Reader::read_str(std::string_view expected) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
  if (c != '"') return fail(invalid_type(expected));
  eat();
  return parse_str();
}

Status Reader::read_string(std::string& out, std::string_view expected) {
  auto s = read_str(expected);
  if (!s) return fail(std::move(s).error());
  // Copies the text, since the view may lie in scratch_, which the next string overwrites.
  out.assign(s->data(), s->size());
  return {};
}

// Takes the integer part only: a point or an exponent stays unread at the cursor. The digits are
// added to the caller's string, which must start empty.
Status Reader::scan_integer128(std::string& digits) {
  const char first = cur_ < end_ ? *cur_++ : '\0';
  if (first == '0') {
    if (is_digit(peek())) return fail(peek_error(ErrorCode::invalid_number));
    digits += '0';
    return {};
  }
  if (first < '1' || first > '9') return fail(error(ErrorCode::invalid_number));
  digits += first;
  while (cur_ < end_ && is_digit(*cur_)) digits += *cur_++;
  return {};
}

Status Reader::read_i128(__int128& out) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
  const bool negative = c == '-';
  if (negative) eat();
  std::string digits;
  if (auto st = scan_integer128(digits); !st) return st;
  // Accumulate towards the sign so that the minimum value fits.
  __int128 v = 0;
  constexpr __int128 max = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
  constexpr __int128 min = -max - 1;
  for (const char ch : digits) {
    const int d = ch - '0';
    if (negative) {
      // Division truncates towards zero, which makes this test exact: v * 10 - d stays at or above
      // min just as long as v is not below (min + d) / 10.
      if (v < (min + d) / 10) return fail(error(ErrorCode::number_out_of_range));
      v = v * 10 - d;
    } else {
      if (v > (max - d) / 10) return fail(error(ErrorCode::number_out_of_range));
      v = v * 10 + d;
    }
  }
  out = v;
  return {};
}

Status Reader::read_u128(unsigned __int128& out) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
  if (c == '-') return fail(peek_error(ErrorCode::number_out_of_range));
  std::string digits;
  if (auto st = scan_integer128(digits); !st) return st;
  unsigned __int128 v = 0;
  constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (const char ch : digits) {
    const auto d = static_cast<unsigned>(ch - '0');
    if (v > (max - d) / 10) return fail(error(ErrorCode::number_out_of_range));
    v = v * 10 + d;
  }
  out = v;
  return {};
}

// --- whole values ------------------------------------------------------------

Status Reader::skip() {
  // Open containers outside the innermost one ('[' or '{'); the innermost
  // is `enclosing`.
  std::string frames;
  // A value is due at the top of each turn of the loop. frames and enclosing together name the
  // containers that stand open around it, at one byte per level.
  char enclosing = 0;
  for (;;) {
    const int c = peek_ws();
    if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
    char frame = 0;
    switch (c) {
      case 'n':
        eat();
        if (auto st = parse_ident("ull"); !st) return st;
        break;
      case 't':
        eat();
        if (auto st = parse_ident("rue"); !st) return st;
        break;
      case 'f':
        eat();
        if (auto st = parse_ident("alse"); !st) return st;
        break;
      case '-':
        eat();
        if (auto st = skip_integer(); !st) return st;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (auto st = skip_integer(); !st) return st;
        break;
      case '"': {
        eat();
        auto s = scan_str<false>();
        if (!s) return fail(std::move(s).error());
        break;
      }
      case '[':
      case '{':
        // depth_ holds the levels left, and skip() does not change it but subtracts what it has
        // opened itself. With depth_ at 2, a first [ leaves 2 - 0 - 0 - 1 = 1 and is let in, while
        // a second inside it leaves 2 - 0 - 1 - 1 = 0 and fails.
        if (skip_counts_depth_ && depth_ - static_cast<int>(frames.size()) - (enclosing != 0 ? 1 : 0) - 1 <= 0)
          return fail(peek_error(ErrorCode::recursion_limit_exceeded));
        if (enclosing != 0) frames += enclosing;
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default: return fail(peek_error(ErrorCode::expected_some_value));
    }

    bool accept_comma = false;
    // No frame means that a scalar was just read, so the innermost open container goes on; with
    // none open, the scalar was the whole value. A comma is accepted only after a value, not
    // straight after an opening bracket.
    if (frame == 0) {
      if (enclosing != 0) {
        frame = enclosing;
        enclosing = 0;
      } else if (!frames.empty()) {
        frame = frames.back();
        frames.pop_back();
      } else {
        return {};
      }
      accept_comma = true;
    }

    for (;;) {
      const int d = peek_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      // A closed container is a finished value of the one outside it, so the loop goes on there:
      // in [[1]] both closing brackets are taken by this loop.
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if (frames.empty()) return {};
        frame = frames.back();
        frames.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0)
        return fail(peek_error(frame == '[' ? ErrorCode::eof_while_parsing_list : ErrorCode::eof_while_parsing_object));
      if (accept_comma)
        return fail(
            peek_error(frame == '[' ? ErrorCode::expected_list_comma_or_end : ErrorCode::expected_object_comma_or_end));
      break;
    }

    // Key and colon are taken here, so that the next turn starts at a value for arrays and objects
    // alike.
    if (frame == '{') {
      const int k = peek_ws();
      if (k < 0) return fail(peek_error(ErrorCode::eof_while_parsing_object));
      if (k != '"') return fail(peek_error(ErrorCode::key_must_be_a_string));
      eat();
      auto s = scan_str<false>();
      if (!s) return fail(std::move(s).error());
      const int d = peek_ws();
      if (d < 0) return fail(peek_error(ErrorCode::eof_while_parsing_object));
      if (d != ':') return fail(peek_error(ErrorCode::expected_colon));
      eat();
    }
    enclosing = frame;
  }
}

// Values of all open containers wait on two shared lists; a container that
// closes takes its own tail of the list in one allocation of its exact size.
std::expected<Value, Error> Reader::value() {
  // start is where a container's own entries begin on items or members. In [1,[2,3]] the inner
  // array opens with start = 1; at its closing bracket items holds 1, 2 and 3, the tail 2, 3 moves
  // out, and the finished array goes back on the list as the second item.
  struct Frame {
    bool object;
    bool first;
    std::size_t start;
  };
  std::vector<Frame> stack;
  std::vector<Value> items;
  std::vector<Value::Member> members;
  // A member is pushed with a null value as soon as its key is read, so the value that follows
  // belongs to the last member. Entries of inner containers have been cut off by then.
  auto place = [&](Value&& v) {
    if (stack.back().object)
      members.back().value = std::move(v);
    else
      items.push_back(std::move(v));
  };
  for (;;) {
    // One value starts here.
    const int c = peek_ws();
    if (c < 0) return fail(peek_error(ErrorCode::eof_while_parsing_value));
    Value v;
    switch (c) {
      case 'n':
        eat();
        if (auto st = parse_ident("ull"); !st) return fail(std::move(st).error());
        break;
      case 't':
        eat();
        if (auto st = parse_ident("rue"); !st) return fail(std::move(st).error());
        v = Value::make_bool(true);
        break;
      case 'f':
        eat();
        if (auto st = parse_ident("alse"); !st) return fail(std::move(st).error());
        v = Value::make_bool(false);
        break;
      case '"': {
        eat();
        auto s = parse_str();
        if (!s) return fail(std::move(s).error());
        v = Value::make_string(std::string(*s));
        break;
      }
      case '[':
      case '{':
        // Runs before the bracket is eaten, so a failure leaves the cursor on it. leave() is the
        // counterpart when the container closes.
        if (auto st = enter(); !st) return fail(std::move(st).error());
        eat();
        stack.push_back(Frame{c == '{', true, c == '{' ? members.size() : items.size()});
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail(peek_error(ErrorCode::expected_some_value));
        auto n = parse_number();
        if (!n) return fail(std::move(n).error());
        switch (n->kind) {
          case Number::Kind::u64: v = Value::make_u64(n->u); break;
          case Number::Kind::i64: v = Value::make_i64(n->i); break;
          case Number::Kind::f64: v = Value::make_f64(n->f); break;
        }
        break;
      }
    }
    // A container that has just opened is no finished value yet; it goes on to the loop below,
    // which looks for its first entry or its end.
    if (c != '[' && c != '{') {
      if (stack.empty()) return v;
      place(std::move(v));
    }
    // Close what is complete; stop where the next value starts.
    for (;;) {
      Frame& top = stack.back();
      if (!top.object) {
        auto more = next_element(top.first);
        if (!more) return fail(std::move(more).error());
        if (*more) break;
      } else {
        auto more = next_key(top.first);
        if (!more) return fail(std::move(more).error());
        if (*more) {
          auto k = key();
          if (!k) return fail(std::move(k).error());
          // The key is copied before the value is read, since the next string reuses scratch_.
          members.push_back(Value::Member{std::string(*k), Value()});
          if (auto st = colon(); !st) return fail(std::move(st).error());
          break;
        }
      }
      eat();  // the "]" or "}" that next_element()/next_key() saw
      leave();
      Value done;
      if (top.object) {
        Value::Object o(std::make_move_iterator(members.begin() + static_cast<std::ptrdiff_t>(top.start)),
                        std::make_move_iterator(members.end()));
        // The emptied tail must be gone before the object is placed, or members.back() would not
        // be the outer member that waits for it.
        members.resize(top.start);
        done = Value(std::move(o));
      } else {
        Value::Array a(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(top.start)),
                       std::make_move_iterator(items.end()));
        items.resize(top.start);
        done = Value(std::move(a));
      }
      // top refers into stack, so the pop comes after its last use. An empty stack means that the
      // outermost container has closed and is the result.
      stack.pop_back();
      if (stack.empty()) return done;
      place(std::move(done));
    }
  }
}

}  // namespace ve::json
