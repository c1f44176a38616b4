#pragma once
// Number and string texts shared by the JSON writers, the debug-text writer and
// the value descriptions inside error messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ve::json {

// The shortest decimal digits that read back to exactly the same value at the
// value's own width, and among those the nearest to the exact value. The value
// is d1.d2…dn × 10^exponent. Only for finite, non-zero values.
struct Digits {
  char digits[20];
  int count = 0;
  int exponent = 0;
  bool negative = false;
};
Digits shortest_digits(double v) noexcept;
Digits shortest_digits(float v) noexcept;

// Room that every append_*/write_* number text below fits in.
inline constexpr std::size_t number_text_max = 48;

// JSON writer form: "null" when not finite, 0.0 and -0.0 for zeros, plain
// notation with at least one digit after the point when the exponent lies in
// −5..15 (f64) or −6..12 (f32), else d[.ddd]e±X. Returns the end of the text.
char* write_f64(char* out, double v) noexcept;
char* write_f32(char* out, float v) noexcept;
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);

// Debug form: plain with at least one decimal when 1e-4 <= |v| < 1e16, else
// d[.ddd]eX / d[.ddd]e-X; NaN, inf, -inf.
void append_debug_f64(std::string& out, double v);
void append_debug_f32(std::string& out, float v);

// The form in which error messages show a floating-point value found in the
// input (plain for exponents −5..15 with ".0" on integral values, else
// d[.ddd]eX).
std::string found_float_text(double v);

void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
void append_u128(std::string& out, unsigned __int128 v);
void append_i128(std::string& out, __int128 v);

// A JSON string with the writer's escapes: \" \\ \b \t \n \f \r, \u00xx for
// the other control characters below 0x20, every other byte as it is.
void append_json_string(std::string& out, std::string_view s);

// A debug-quoted text: "…" with \" \\ \n \r \t escaped and the other control
// characters as \u{hex}; bytes that are not UTF-8 as \x{hex}.
void append_debug_string(std::string& out, std::string_view s);

bool is_valid_utf8(std::string_view s) noexcept;

}  // namespace ve::json
