/*
 * Converts between nanosecond UTC instants and RFC 3339 text, with the calendar arithmetic done in
 * integers. The formatter splits an instant into days and a time of day and gets the date from
 * civil_from_days; the parser checks the text field by field and goes back through
 * days_from_civil. Both day conversions count years from March, so the leap day falls at the end
 * of a year. Text that fails a check yields an empty optional.
 */
#include "ve/base/time.hpp"

#include <fmt/format.h>

namespace ve::base {

UtcTime utc_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Gives days since 1970-01-01, negative before it, and expects a valid date. For 1970-01-01 the
// year becomes 1969, with era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468
// is 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365, or the last day of a leap year would spill
  // into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string format_rfc3339(UtcTime t, int fraction_digits) {
  using namespace std::chrono;
  const std::int64_t ns_total = t.time_since_epoch().count();
  std::int64_t secs = ns_total / 1'000'000'000;
  std::int64_t ns = ns_total % 1'000'000'000;
  // Negative counts leave negative remainders, so a second is borrowed here and a day below: -1 ns
  // prints as 1969-12-31T23:59:59.999999999Z.
  if (ns < 0) {
    ns += 1'000'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::int64_t y;
  unsigned mo, d;
  civil_from_days(days, y, mo, d);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, mo, d, sod / 3600, sod / 60 % 60, sod % 60);
  // Widths go up to the next of 3, 6 or 9, so 4 gives 6; digits beyond that are cut, not rounded.
  int digits = fraction_digits <= 0 ? 0 : fraction_digits <= 3 ? 3 : fraction_digits <= 6 ? 6 : 9;
  if (digits > 0) {
    std::string frac = fmt::format("{:09}", ns);
    out.push_back('.');
    out.append(frac, 0, static_cast<std::size_t>(digits));
  }
  out.push_back('Z');
  return out;
}

std::string format_rfc3339_auto(UtcTime t) {
  std::int64_t ns = t.time_since_epoch().count() % 1'000'000'000;
  if (ns < 0) ns += 1'000'000'000;
  // Picks the shortest width that loses nothing: 1'500'000 ns needs 6 digits and prints as
  // .001500.
  int digits = ns == 0 ? 0 : ns % 1'000'000 == 0 ? 3 : ns % 1000 == 0 ? 6 : 9;
  return format_rfc3339(t, digits);
}

namespace {
bool digits_at(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}
bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length test must come before the direct indexing; digits_at checks its own bounds.
  if (!digits_at(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits_at(s, 5, 2, mo) || s[7] != '-' ||
      !digits_at(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits_at(s, 11, 2, h) || s[13] != ':' || !digits_at(s, 14, 2, mi) || s[16] != ':' || !digits_at(s, 17, 2, sec))
    return std::nullopt;
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12) return std::nullopt;
  int mdays = month_days[mo - 1] + (mo == 2 && is_leap(y) ? 1 : 0);
  if (d < 1 || d > mdays || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The scale reaches 0 after nine digits, so further digits are accepted but add nothing.
    int scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits_at(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits_at(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // The offset is subtracted later to reach UTC: +02:00 gives 7200, which moves the instant two
    // hours earlier.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second folds onto the next second.
  std::int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                      mi * 60 + sec - offset;
  // Nanoseconds since 1970 in 64 bits reach only the years 1677 to 2262.
  // Borrowing a second first keeps the product in range right down to the earliest instant.
  if (secs < 0 && ns > 0) {
    // The earliest instant has secs -9223372037 and ns 145224192, whose product alone would
    // overflow; borrowed, it is -9223372036 and -854775808.
    ++secs;
    ns -= 1'000'000'000;
  }
  std::int64_t total;
  if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &total) || __builtin_add_overflow(total, ns, &total))
    return std::nullopt;
  return UtcTime(std::chrono::nanoseconds(total));
}

}  // namespace ve::base
