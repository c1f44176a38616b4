/*
 * Pins down the RFC 3339 writer and parser: fixed and automatic fraction lengths, offsets folded
 * into UTC, and refusal of malformed or unrepresentable times.
 */
#include "ve/base/time.hpp"

#include <gtest/gtest.h>

using namespace ve::base;
using std::chrono::nanoseconds;

TEST(Rfc3339, WritesFixedFractionDigits) {
  UtcTime t{nanoseconds(1'765'769'069'123'456'789LL)};
  EXPECT_EQ(format_rfc3339(t, 0), "2025-12-15T03:24:29Z");
  EXPECT_EQ(format_rfc3339(t, 3), "2025-12-15T03:24:29.123Z");
  EXPECT_EQ(format_rfc3339(t, 6), "2025-12-15T03:24:29.123456Z");
  EXPECT_EQ(format_rfc3339(t, 9), "2025-12-15T03:24:29.123456789Z");
  // One nanosecond before the epoch must round down to second -1 with fraction 999999999;
  // truncating toward zero would leave second 0 and a negative fraction.
  EXPECT_EQ(format_rfc3339(UtcTime{nanoseconds(-1)}, 9), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format_rfc3339_auto(UtcTime{nanoseconds(1'500'000'000)}), "1970-01-01T00:00:01.500Z");
  EXPECT_EQ(format_rfc3339_auto(UtcTime{nanoseconds(0)}), "1970-01-01T00:00:00Z");
}

TEST(Rfc3339, ParsesOffsetsIntoUtcAndRoundTrips) {
  struct Case {
    std::string in, utc;
  } cases[] = {
      {"2026-12-15T03:24:29Z", "2026-12-15T03:24:29Z"},
      {"2026-12-15T08:54:29+05:30", "2026-12-15T03:24:29Z"},
      {"2026-12-14T22:24:29.5-05:00", "2026-12-15T03:24:29.500Z"},
      {"2024-02-29t00:00:00.000000001z", "2024-02-29T00:00:00.000000001Z"},
      {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z"},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807Z"},  // the last representable instant
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    // Fatal on failure, because the lines below dereference `t`.
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(format_rfc3339_auto(*t), c.utc) << c.in;
    // Nine digits carry the full nanosecond value, so the way back loses nothing; fewer would drop
    // the 1 ns case.
    EXPECT_EQ(parse_rfc3339(format_rfc3339(*t, 9)), t);
  }
  // The last entry is one nanosecond past what a signed 64-bit count from 1970 holds, so it must
  // fail rather than wrap.
  for (const char* bad :
       {"", "2026-12-15", "2026-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T03:24:29",
        "2026-12-15T03:24:29+5:30", "2026-12-15T03:24:29.Z", "2026-12-15T03:24:29Zjunk", "9999-12-31T23:59:59Z",
        "0001-01-01T00:00:00Z", "2262-04-11T23:47:16.854775808Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}
