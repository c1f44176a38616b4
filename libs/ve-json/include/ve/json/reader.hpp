#pragma once
// Strict streaming pull reader over JSON bytes (RFC 8259).
//
// Accepted: space, tab, line feed and carriage return between tokens; strings
// of UTF-8 with the standard escapes (surrogate pairs joined, lone surrogates
// refused); the number grammar of the RFC. Refused: a byte-order mark,
// comments, trailing commas, raw control characters in strings, invalid
// UTF-8, anything but whitespace after the top-level value.
//
// Places: every error names the byte where reading stopped as line (1 + the
// line feeds before it) and column (its place in the line, counted in bytes
// from 1; 0 when nothing of the line was taken). position() is the place of the
// last byte taken, peek_position() that of the next one.
//
// Nesting: every array or object that is read into something (enter()) counts
// one level; opening the 128th fails with "recursion limit exceeded". skip()
// scans a value iteratively without counting, however deep it is. Nothing in
// the reader recurses on the depth of the input.
//
// The typed readers (read_bool, read_string, the Codec readers of codec.hpp)
// each take exactly one value at the current place and leave the reader just
// after it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ve/json/error.hpp"
#include "ve/json/value.hpp"

namespace ve::json {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A number as the text classifies it.
struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  union {
    std::uint64_t u = 0;
    std::int64_t i;
    double f;
  };

  static Number of_u64(std::uint64_t v) noexcept {
    Number n;
    n.kind = Kind::u64;
    n.u = v;
    return n;
  }
  static Number of_i64(std::int64_t v) noexcept {
    Number n;
    n.kind = Kind::i64;
    n.i = v;
    return n;
  }
  static Number of_f64(double v) noexcept {
    Number n;
    n.kind = Kind::f64;
    n.f = v;
    return n;
  }
  double to_f64() const noexcept {
    return kind == Kind::u64 ? static_cast<double>(u) : kind == Kind::i64 ? static_cast<double>(i) : f;
  }
  // "integer `5`", "floating point `2.5`"
  std::string describe() const;
};

class Reader {
 public:
  static constexpr int depth_limit = 128;

  explicit Reader(std::string_view input) noexcept
      : begin_(input.data()), cur_(input.data()), end_(input.data() + input.size()) {}
  explicit Reader(std::span<const std::uint8_t> input) noexcept
      : Reader(std::string_view(reinterpret_cast<const char*>(input.data()), input.size())) {}

  // --- bytes and places ---------------------------------------------------
  std::string_view input() const noexcept { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(cur_ - begin_); }
  Position position() const { return position_at(offset()); }
  Position peek_position() const { return position_at(cur_ < end_ ? offset() + 1 : offset()); }
  // Line and column after the first `offset` bytes.
  Position position_at(std::size_t offset) const;

  // Skips whitespace; the next byte, or -1 at the end of the input.
  int peek_ws() noexcept {
    while (cur_ < end_) {
      const auto c = static_cast<unsigned char>(*cur_);
      if (c > ' ') return c;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++cur_;
    }
    return -1;
  }
  int peek() const noexcept { return cur_ < end_ ? static_cast<unsigned char>(*cur_) : -1; }
  void eat() noexcept { ++cur_; }

  // An error at position() / at peek_position().
  Error error(ErrorCode code) const;
  Error peek_error(ErrorCode code) const;
  // Gives an error that has no place yet the current position().
  Error fix_position(Error e) const;

  // --- containers ---------------------------------------------------------
  // Counts one level for the "[" or "{" at the current byte (not yet taken);
  // fails there when it is the 128th.
  Status enter() {
    if (--depth_ == 0) return fail(peek_error(ErrorCode::recursion_limit_exceeded));
    return {};
  }
  void leave() noexcept { ++depth_; }

  // Inside an array (its "[" taken): whether another element follows; takes
  // the "," before it. `first` is true before the first element.
  std::expected<bool, Error> next_element(bool& first);
  // Inside an object (its "{" taken): whether another member follows; takes
  // the "," before it and stops at the key's opening quote.
  std::expected<bool, Error> next_key(bool& first);
  // Reads the key that next_key() stopped at. The view stays valid until the
  // next string is read.
  std::expected<std::string_view, Error> key();
  // Takes the ":" after a key.
  Status colon();
  // Takes the closing "]" / "}" after the last element or member; a further
  // element there is "trailing characters" ("trailing comma" for a lone ",").
  Status end_seq();
  Status end_map();
  // Only whitespace may remain.
  Status end();

  // --- values -------------------------------------------------------------
  // The invalid-type error for the value that starts at the current byte
  // (whitespace already skipped), naming `expected`. A scalar is taken so
  // that it can be described; an array or object is not.
  Error invalid_type(std::string_view expected);
  // Takes the rest of a literal whose first byte was taken ("ull" of null).
  Status parse_ident(std::string_view rest);
  // Reads a string whose opening quote was taken; the view stays valid until
  // the next string is read.
  std::expected<std::string_view, Error> parse_str();
  // Reads a number starting at the current byte ("-" or a digit).
  std::expected<Number, Error> parse_number();
  // Skips whitespace and reads a number; any other value is the invalid-type
  // error naming `expected`.
  std::expected<Number, Error> read_number(std::string_view expected);
  // Skips one whole value of any shape and depth.
  Status skip();
  // Readers whose skipped values must count toward the nesting limit, as if
  // they were built (stored tool calls), turn this on; the default skips any depth.
  bool skip_counts_depth(bool on) noexcept {
    bool old = skip_counts_depth_;
    skip_counts_depth_ = on;
    return old;
  }
  // Reads one whole value into a buffered Value (counts its levels).
  std::expected<Value, Error> value();

  Status read_bool(bool& out);
  // null.
  Status read_unit();
  Status read_string(std::string& out, std::string_view expected = "a string");
  std::expected<std::string_view, Error> read_str(std::string_view expected = "a string");
  // Optional digits after an optional "-" and nothing else; a fraction or an
  // exponent is left in place.
  Status read_i128(__int128& out);
  Status read_u128(unsigned __int128& out);
  // When the next value is null, takes it and yields true.
  std::expected<bool, Error> take_null();

 private:
  template <bool Keep>
  std::expected<std::string_view, Error> scan_str();
  Status parse_escape();
  Status parse_unicode_escape();
  std::expected<std::uint16_t, Error> decode_hex_escape();
  std::expected<Number, Error> parse_integer(bool positive, const char* start);
  Status skip_integer();
  Status scan_integer128(std::string& digits);

  const char* begin_;
  const char* cur_;
  const char* end_;
  int depth_ = depth_limit;
  bool skip_counts_depth_ = false;
  std::string scratch_;
  // Last line counted by position_at(), so that many errors and position()
  // calls along one document count each line feed once.
  mutable std::size_t cache_offset_ = 0;
  mutable std::size_t cache_line_ = 1;
  mutable std::size_t cache_line_start_ = 0;
};

}  // namespace ve::json
