/*
 * Checks base64, base32 and hex against known vectors, and the strict base64 reader against exact
 * error texts. The lenient reader accepts unpadded text, while the strict one takes only what the
 * encoder itself would produce. The last test ties the three together: over random texts, strict
 * acceptance must match a lenient decode that encodes back to the same text.
 */
#include "ve/base/encoding.hpp"

#include <gtest/gtest.h>

using namespace ve::base;

TEST(Encoding, Rfc4648Vectors) {
  struct Case {
    std::string in, b64, b32;
  } cases[] = {{"", "", ""},
               {"f", "Zg==", "MY======"},
               {"fo", "Zm8=", "MZXQ===="},
               {"foo", "Zm9v", "MZXW6==="},
               {"foob", "Zm9vYg==", "MZXW6YQ="},
               {"fooba", "Zm9vYmE=", "MZXW6YTB"},
               {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(as_bytes(c.in)), c.b64);
    // For text without padding find returns npos, and substr then keeps the whole string, so one
    // expression serves every vector.
    EXPECT_EQ(base64_encode(as_bytes(c.in), Base64Alphabet::Standard, false), c.b64.substr(0, c.b64.find('=')));
    EXPECT_EQ(base32_encode(as_bytes(c.in)), c.b32);
    EXPECT_EQ(as_text(*base64_decode(c.b64)), c.in);
    EXPECT_EQ(as_text(*base32_decode(c.b32)), c.in);
    auto unpadded = c.b32.substr(0, c.b32.find('='));
    EXPECT_EQ(as_text(*base32_decode(unpadded)), c.in);
  }
}

TEST(Encoding, AlphabetsAndRejects) {
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the two symbols on which the
  // standard and URL-safe alphabets differ.
  const Bytes b = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(b), "+/+/");
  EXPECT_EQ(base64_encode(b, Base64Alphabet::UrlSafe), "-_-_");
  EXPECT_EQ(*base64_decode("-_-_", Base64Alphabet::UrlSafe), b);
  EXPECT_FALSE(base64_decode("-_-_"));
  EXPECT_FALSE(base64_decode("Zg=a"));
  // One symbol carries six bits, too few for a byte.
  EXPECT_FALSE(base64_decode("Z"));
  EXPECT_EQ(hex_encode(b), "fbffbf");
  EXPECT_EQ(*hex_decode("FBffBf"), b);
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_EQ(base32_encode(as_bytes("foobar"), Base32Alphabet::Rfc4648Lower, false), "mzxw6ytboi");
  EXPECT_FALSE(base32_decode("M1"));
}

TEST(Encoding, StrictBase64RoundTripsEveryTailLength) {
  Bytes data;
  // Data grows by one byte per round, so lengths 0 to 12 cover each remainder modulo 3 several
  // times.
  for (int len = 0; len <= 12; ++len) {
    const std::string text = base64_encode(data);
    auto back = base64_decode_strict(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    EXPECT_EQ(*back, data);
    data.push_back(static_cast<std::uint8_t>(0xF7 - 31 * len));
  }
}

TEST(Encoding, StrictBase64NamesTheFirstFault) {
  struct Case {
    std::string_view in;
    std::string_view error;
  };
  // Messages give the byte value in decimal and a zero-based offset. A bad symbol is named ahead
  // of a wrong length, and misplaced padding is reported at the '=' and not at the symbol after
  // it. In "Zh==" the 'h' is 33, whose low four bits must be zero but are 0001; 'g' is 32 and
  // fits.
  const Case cases[] = {
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},  // URL-safe letters are not standard
      {"Zg=aZm9v", "Invalid symbol 61, offset 2."},  // padding inside the text
      {"Zm9vYg=a", "Invalid symbol 61, offset 6."},  // symbol after padding
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},  // stray final byte named, not the length
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vYg", "Invalid padding"},   // unpadded
      {"Zm9vYg=", "Invalid padding"},  // short padding
      {"Zm8", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // "Zg==" with trailing bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode_strict(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
  EXPECT_EQ(*base64_decode_strict("+/+/"), (Bytes{0xfb, 0xff, 0xbf}));
  EXPECT_TRUE(base64_decode_strict("")->empty());
  // The lenient reader keeps accepting what it accepted before.
  EXPECT_TRUE(base64_decode("Zm9vYg"));
}

TEST(Encoding, StrictBase64AcceptsExactlyTheCanonicalTexts) {
  // Over random texts near the alphabet, the strict reader accepts a text
  // exactly when encoding what it decodes gives the same text back.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  // '=' appears twice to make padding likelier, and A, Q, g and w have four zero low bits, so they
  // can validly stand before "==".
  const std::string_view symbols = "AQgw/+Zz09==\n-_";
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text(next() % 13, 'A');
    // The low bits of a generator modulo a power of two repeat quickly, so they are shifted out
    // before choosing a symbol.
    for (char& c : text) c = symbols[(next() >> 8) % symbols.size()];
    auto strict = base64_decode_strict(text);
    auto lenient = base64_decode(text);
    const bool canonical = lenient && base64_encode(*lenient) == text;
    ASSERT_EQ(strict.has_value(), canonical) << text << (strict ? "" : " : " + strict.error());
    if (strict) {
      EXPECT_EQ(*strict, *lenient);
      ++accepted;
    }
  }
  // Without enough accepted texts the comparison could pass on rejections alone.
  EXPECT_GT(accepted, 100);
}
