#pragma once
// The one error type of every JSON read and write.
//
// A message comes from a fixed template ("missing field `id`", "invalid type:
// null, expected a string", "trailing comma" …). Text input adds the place
// where reading stood: line (from 1) and byte column; to_string() appends it as
// " at line L column C". Errors raised while reading a buffered Value carry no
// place of their own; the text reader that handed the Value over fills in its
// own place (Reader::fix_position), and an error that never gets one prints
// the message alone.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ve::json {

enum class ErrorCode : std::uint8_t {
  // The input ended inside something.
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  // Syntax.
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_some_ident,
  expected_some_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_while_parsing_string,
  key_must_be_a_string,
  lone_leading_surrogate_in_hex_escape,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
  // Well-formed input of the wrong shape.
  invalid_type,
  invalid_value,
  invalid_length,
  unknown_variant,
  unknown_field,
  missing_field,
  duplicate_field,
  custom,
};

enum class Category : std::uint8_t { syntax, data, eof };

// The fixed text of a syntax or end-of-input code ("expected `,` or `]`").
std::string_view syntax_message(ErrorCode code) noexcept;

class Error {
 public:
  Error(ErrorCode code, std::string message, std::size_t line = 0, std::size_t column = 0)
      : message_(std::move(message)), line_(line), column_(column), code_(code) {}

  static Error syntax(ErrorCode code, std::size_t line, std::size_t column);
  // "invalid type: {found}, expected {expected}"
  static Error invalid_type(std::string_view found, std::string_view expected);
  // "invalid value: {found}, expected {expected}"
  static Error invalid_value(std::string_view found, std::string_view expected);
  // "invalid length {len}, expected {expected}"
  static Error invalid_length(std::size_t len, std::string_view expected);
  // "unknown variant `{name}`, expected {`a` or `b` | one of `a`, `b`, …}"
  static Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
  // "unknown field `{name}`, expected {…}"
  static Error unknown_field(std::string_view name, std::span<const std::string_view> expected);
  static Error missing_field(std::string_view field);
  static Error duplicate_field(std::string_view field);
  static Error custom(std::string message);

  ErrorCode code() const noexcept { return code_; }
  Category category() const noexcept;
  // The message without the place.
  const std::string& message() const noexcept { return message_; }
  // 0 when the error carries no place.
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  bool has_position() const noexcept { return line_ != 0; }
  void set_position(std::size_t line, std::size_t column) noexcept {
    line_ = line;
    column_ = column;
  }

  // The message, then " at line L column C" when the error has a place.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  ErrorCode code_;
};

std::ostream& operator<<(std::ostream& os, const Error& e);

// Outcome of a read or write step that yields nothing else.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Lists the names of an unknown-variant or unknown-field message: "`a`",
// "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// How messages describe a value that was found where another was expected.
namespace found {
inline constexpr std::string_view null = "null";
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view map = "map";
inline constexpr std::string_view unit_variant = "unit variant";
std::string boolean(bool v);
std::string integer(std::uint64_t v);
std::string integer(std::int64_t v);
std::string floating(double v);
// `string "…"` with the text in its debug-quoted form.
std::string string(std::string_view v);
}  // namespace found

}  // namespace ve::json

template <>
struct fmt::formatter<ve::json::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const ve::json::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
