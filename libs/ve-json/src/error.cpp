/*
 * Builds the errors that the JSON code reports and the texts they carry. Syntax errors get a fixed
 * message by code, together with a line and a column. Data errors are formatted from what was
 * found and what was expected, and start without a place, which the Reader can fill in later.
 * category() sorts both sorts by code alone, and to_string() adds the place when there is one. The
 * functions in found word the first half of a type mismatch.
 */
#include "ve/json/error.hpp"

#include <ostream>

#include "ve/json/format.hpp"

namespace ve::json {

// Codes whose message is built case by case, such as invalid_type, fall to the default and give an
// empty view.
std::string_view syntax_message(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::eof_while_parsing_list: return "EOF while parsing a list";
    case ErrorCode::eof_while_parsing_object: return "EOF while parsing an object";
    case ErrorCode::eof_while_parsing_string: return "EOF while parsing a string";
    case ErrorCode::eof_while_parsing_value: return "EOF while parsing a value";
    case ErrorCode::expected_colon: return "expected `:`";
    case ErrorCode::expected_list_comma_or_end: return "expected `,` or `]`";
    case ErrorCode::expected_object_comma_or_end: return "expected `,` or `}`";
    case ErrorCode::expected_some_ident: return "expected ident";
    case ErrorCode::expected_some_value: return "expected value";
    case ErrorCode::invalid_escape: return "invalid escape";
    case ErrorCode::invalid_number: return "invalid number";
    case ErrorCode::number_out_of_range: return "number out of range";
    case ErrorCode::invalid_unicode_code_point: return "invalid unicode code point";
    case ErrorCode::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::key_must_be_a_string: return "key must be a string";
    case ErrorCode::lone_leading_surrogate_in_hex_escape: return "lone leading surrogate in hex escape";
    case ErrorCode::trailing_comma: return "trailing comma";
    case ErrorCode::trailing_characters: return "trailing characters";
    case ErrorCode::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case ErrorCode::recursion_limit_exceeded: return "recursion limit exceeded";
    default: return {};
  }
}

Category Error::category() const noexcept {
  switch (code_) {
    case ErrorCode::eof_while_parsing_list:
    case ErrorCode::eof_while_parsing_object:
    case ErrorCode::eof_while_parsing_string:
    case ErrorCode::eof_while_parsing_value: return Category::eof;
    case ErrorCode::invalid_type:
    case ErrorCode::invalid_value:
    case ErrorCode::invalid_length:
    case ErrorCode::unknown_variant:
    case ErrorCode::unknown_field:
    case ErrorCode::missing_field:
    case ErrorCode::duplicate_field:
    case ErrorCode::custom: return Category::data;
    // Syntax is the class of each code not listed above, so a new data code must get its own case
    // or it is taken for a syntax error.
    default: return Category::syntax;
  }
}

Error Error::syntax(ErrorCode code, std::size_t line, std::size_t column) {
  return Error(code, std::string(syntax_message(code)), line, column);
}

// The first argument is a phrase such as the found functions give: the integer 5 where a boolean
// is due reads "invalid type: integer `5`, expected a boolean".
Error Error::invalid_type(std::string_view found, std::string_view expected) {
  return Error(ErrorCode::invalid_type, fmt::format("invalid type: {}, expected {}", found, expected));
}

Error Error::invalid_value(std::string_view found, std::string_view expected) {
  return Error(ErrorCode::invalid_value, fmt::format("invalid value: {}, expected {}", found, expected));
}

Error Error::invalid_length(std::size_t len, std::string_view expected) {
  return Error(ErrorCode::invalid_length, fmt::format("invalid length {}, expected {}", len, expected));
}

// One name gives "`a`", two give "`a` or `b`", three give "one of `a`, `b`, `c`". An empty list
// would leave a bare "one of ", so both callers below handle that case first.
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

Error Error::unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty())
    return Error(ErrorCode::unknown_variant, fmt::format("unknown variant `{}`, there are no variants", name));
  return Error(ErrorCode::unknown_variant, fmt::format("unknown variant `{}`, expected {}", name, one_of(expected)));
}

Error Error::unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty())
    return Error(ErrorCode::unknown_field, fmt::format("unknown field `{}`, there are no fields", name));
  return Error(ErrorCode::unknown_field, fmt::format("unknown field `{}`, expected {}", name, one_of(expected)));
}

Error Error::missing_field(std::string_view field) {
  return Error(ErrorCode::missing_field, fmt::format("missing field `{}`", field));
}

Error Error::duplicate_field(std::string_view field) {
  return Error(ErrorCode::duplicate_field, fmt::format("duplicate field `{}`", field));
}

Error Error::custom(std::string message) { return Error(ErrorCode::custom, std::move(message)); }

std::string Error::to_string() const {
  if (line_ == 0) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.to_string(); }

namespace found {

std::string boolean(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }

std::string integer(std::int64_t v) { return fmt::format("integer `{}`", v); }

// found_float_text() names NaN and the infinities, where write_f64() would give null.
std::string floating(double v) { return fmt::format("floating point `{}`", found_float_text(v)); }

std::string string(std::string_view v) {
  // The debug form adds the quotes and escapes control characters, so a line break in the input
  // shows as \n inside the message.
  std::string out = "string ";
  append_debug_string(out, v);
  return out;
}

}  // namespace found

}  // namespace ve::json
