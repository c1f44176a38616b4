#include "ve/base/encoding.hpp"

#include <gtest/gtest.h>

using namespace ve::base;

TEST(Encoding, Rfc4648Vectors) {
  struct Case {
    std::string in, b64, b32;
  } cases[] = {{"", "", ""},           {"f", "Zg==", "MY======"},         {"fo", "Zm8=", "MZXQ===="},
               {"foo", "Zm9v", "MZXW6==="}, {"foob", "Zm9vYg==", "MZXW6YQ="}, {"fooba", "Zm9vYmE=", "MZXW6YTB"},
               {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(as_bytes(c.in)), c.b64);
    EXPECT_EQ(base32_encode(as_bytes(c.in)), c.b32);
    EXPECT_EQ(as_text(*base64_decode(c.b64)), c.in);
    EXPECT_EQ(as_text(*base32_decode(c.b32)), c.in);
    auto unpadded = c.b32.substr(0, c.b32.find('='));
    EXPECT_EQ(as_text(*base32_decode(unpadded)), c.in);
  }
}

TEST(Encoding, AlphabetsAndRejects) {
  const Bytes b = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(b), "+/+/");
  EXPECT_EQ(base64_encode(b, Base64Alphabet::UrlSafe), "-_-_");
  EXPECT_EQ(*base64_decode("-_-_", Base64Alphabet::UrlSafe), b);
  EXPECT_FALSE(base64_decode("-_-_"));
  EXPECT_FALSE(base64_decode("Zg=a"));
  EXPECT_FALSE(base64_decode("Z"));
  EXPECT_EQ(hex_encode(b), "fbffbf");
  EXPECT_EQ(*hex_decode("FBffBf"), b);
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_EQ(base32_encode(as_bytes("foobar"), Base32Alphabet::Rfc4648Lower, false), "mzxw6ytboi");
  EXPECT_FALSE(base32_decode("M1"));
}
