// Number text: the writer's shortest round-trip form at each width, and the
// texts of integers of every width.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "ve/json/json.hpp"

namespace {

TEST(JsonNumberTest, F64Layout) {
  // Positional notation runs from 1e-5 to just below 1e16; outside it the exponent carries its
  // sign, as in 1e+16 and 1e-6. Whole numbers keep ".0", without which the reader would class them
  // as integers. JSON has no text for NaN or the infinities, so they become null.
  const std::vector<std::pair<double, std::string>> cases = {
      {24.0, "24.0"},
      {0.5, "0.5"},
      {1920.5, "1920.5"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {12.5, "12.5"},
      {0.00125, "0.00125"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e13, "10000000000000.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {2.5e20, "2.5e+20"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {-1234.5678, "-1234.5678"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(ve::json::to_string(v).value(), text) << text;
}

TEST(JsonNumberTest, F32LayoutAtItsOwnWidth) {
  // The upper switch comes earlier than for double: 1e12 is still written out and 1e13 is not,
  // while 1e-6 is still positional. Digits are the shortest for a float, so 0.8f is "0.8" and not
  // the longer text of the double nearest to it.
  const std::vector<std::pair<float, std::string>> cases = {
      {0.8f, "0.8"},
      {0.1f, "0.1"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {-0.0f, "-0.0"},
      {1.17549435e-38f, "1.1754944e-38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(ve::json::to_string(v).value(), text) << text;
}

TEST(JsonNumberTest, RandomDoublesAndFloatsReadBackBitIdentical) {
  std::mt19937_64 rng(20240611);
  int checked = 0;
  while (checked < 10000) {
    // Random bits reach all exponents and the subnormals, which a uniform range of values would
    // hardly touch. NaN and infinity are passed over without being counted, since they write as
    // null.
    const double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    const std::string text = ve::json::to_string(d).value();
    auto back = ve::json::from_str<double>(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    // Bits are compared because == would take 0.0 and -0.0 for the same.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(d)) << text;
    ++checked;
  }
  checked = 0;
  while (checked < 10000) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(f)) continue;
    const std::string text = ve::json::to_string(f).value();
    auto back = ve::json::from_str<float>(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(f)) << text;
    ++checked;
  }
  // Values spread by magnitude as well, where the layouts switch.
  std::uniform_real_distribution<double> exponent(-30, 30);
  for (int i = 0; i < 10000; ++i) {
    // The exponent is drawn evenly from -30 to 30, so the switches near 1e-6, 1e13 and 1e16 are
    // met often; random bits spread over some 600 decades. The range also fits a float, and odd
    // rounds are negative.
    const double d = std::pow(10.0, exponent(rng)) * (i % 2 ? -1 : 1);
    const float f = static_cast<float>(d);
    ASSERT_EQ(ve::json::from_str<double>(ve::json::to_string(d).value()).value(), d);
    ASSERT_EQ(ve::json::from_str<float>(ve::json::to_string(f).value()).value(), f);
  }
}

TEST(JsonNumberTest, ShortestDigitsAreTheNearestOfTheShortest) {
  // 5e-324 and 1e23 are the classic cases where a longer or farther string
  // would also read back.
  const auto a = ve::json::shortest_digits(5e-324);
  EXPECT_EQ(std::string(a.digits, a.count), "5");
  EXPECT_EQ(a.exponent, -324);
  // The double for 1e23 lies slightly below it, so a converter that takes the nearest long string
  // gives a row of nines instead of one digit.
  const auto b = ve::json::shortest_digits(1e23);
  EXPECT_EQ(std::string(b.digits, b.count), "1");
  EXPECT_EQ(b.exponent, 23);
  // Taken as a float; the same value as a double would need many more digits.
  const auto c = ve::json::shortest_digits(0.3f);
  EXPECT_EQ(std::string(c.digits, c.count), "3");
}

TEST(JsonNumberTest, IntegersOfEveryWidth) {
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
  EXPECT_EQ(ve::json::to_string(std::int64_t{-9223372036854775807 - 1}).value(), "-9223372036854775808");
  EXPECT_EQ(ve::json::to_string(std::uint64_t{18446744073709551615ull}).value(), "18446744073709551615");
  // Negating 2^126 before doubling it reaches -2^127 without passing through +2^127, which would
  // overflow. Writer::i128 meets the same limit by taking the magnitude in unsigned arithmetic.
  const __int128 i128_min = -(static_cast<__int128>(1) << 126) * 2;
  EXPECT_EQ(ve::json::to_string(i128_min).value(), "-170141183460469231731687303715884105728");
  EXPECT_EQ(ve::json::to_string(~static_cast<unsigned __int128>(0)).value(), "340282366920938463463374607431768211455");
  // Zero still needs one digit, which is why the digit loop in Writer::u128 tests at its end.
  EXPECT_EQ(ve::json::to_string(static_cast<__int128>(0)).value(), "0");
  EXPECT_EQ(ve::json::from_str<unsigned __int128>("340282366920938463463374607431768211455").value(),
            ~static_cast<unsigned __int128>(0));
  // One above the largest value, refused at its 39th and last digit; a negative number is refused
  // at the minus sign, column 1.
  EXPECT_EQ(ve::json::from_str<unsigned __int128>("340282366920938463463374607431768211456").error().to_string(),
            "number out of range at line 1 column 39");
  EXPECT_EQ(ve::json::from_str<unsigned __int128>("-1").error().to_string(), "number out of range at line 1 column 1");
}

TEST(JsonNumberTest, IntegerRangesPerWidth) {
  EXPECT_EQ(ve::json::from_str<std::int32_t>("-2147483648").value(), INT32_MIN);
  EXPECT_EQ(ve::json::from_str<std::int32_t>("2147483648").error().to_string(),
            "invalid value: integer `2147483648`, expected i32 at line 1 column 10");
  EXPECT_EQ(ve::json::from_str<std::uint16_t>("65536").error().to_string(),
            "invalid value: integer `65536`, expected u16 at line 1 column 5");
  // This number fits an unsigned 64-bit integer, so it is read as one and then refused for the
  // target type, with the value in the message.
  EXPECT_EQ(ve::json::from_str<std::int64_t>("9223372036854775808").error().to_string(),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  // "-0" is classed as floating point to keep its sign, so an integer field refuses it by type and
  // not by range.
  EXPECT_EQ(ve::json::from_str<std::uint8_t>("-0").error().to_string(),
            "invalid type: floating point `-0.0`, expected u8 at line 1 column 2");
}

}  // namespace
