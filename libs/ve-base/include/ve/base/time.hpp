#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ve::base {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();

// "2026-12-15T03:24:29.123Z": fraction_digits is 0, 3, 6 or 9 (others round up to the next).
std::string format_rfc3339(UtcTime t, int fraction_digits);
// The fewest of 0, 3, 6 or 9 fraction digits that keep the time exact.
std::string format_rfc3339_auto(UtcTime t);

// Accepts any offset ("Z", "z", "+05:30", "-00:00") and converts to UTC. Fractions
// beyond nanoseconds are cut. nullopt on any malformed text and on times outside
// what UtcTime holds (about 1677 to 2262).
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// Civil-date helpers in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace ve::base
