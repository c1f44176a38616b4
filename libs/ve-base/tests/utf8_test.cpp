/*
 * Checks UTF-8 repair, validation, byte-limited truncation and conversion to and from code points,
 * on both well-formed and broken byte strings.
 */
#include "ve/base/utf8.hpp"

#include <gtest/gtest.h>

namespace utf8 = ve::base::utf8;

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubsequence) {
  // The literals with \xFF are split because the hex escape would otherwise take the following b
  // as another digit.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE2\x82", "\uFFFD"},  // truncated 3-byte sequence: one replacement
      {"\xE2\x82x", "\uFFFDx"},
      {"\xF0\x9F\x98", "\uFFFD"},                        // truncated emoji
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\x80", "\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::from_lossy(c.in), c.out) << testing::PrintToString(c.in);
    // Input must count as valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(utf8::is_valid(c.in), c.in == c.out);
  }
}

TEST(Utf8, TruncateKeepsWholeCharacters) {
  // The characters end at bytes 1, 2, 4, 8 and 9, so a budget of 7 falls inside the emoji and cuts
  // back to 4.
  const std::string s = "ab\xC3\xA9\xF0\x9F\x98\x80z";  // a b é 😀 z
  struct Case {
    std::size_t budget;
    std::string out;
  } cases[] = {{0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xC3\xA9"}, {7, "ab\xC3\xA9"}, {8, "ab\xC3\xA9\xF0\x9F\x98\x80"},
               {100, s}};
  for (const auto& c : cases) EXPECT_EQ(utf8::truncate_to_bytes(s, c.budget), c.out) << c.budget;
  EXPECT_EQ(utf8::count_scalars(s), 5u);
  EXPECT_EQ(utf8::from_u32(utf8::to_u32(s)), s);
}
