#include "app_icon.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ve::app {
namespace {

TEST(AppIcon, EmbeddedPngDecodesToA1024SquareWithTransparentCorners) {
  const auto png = app_icon_png();
  ASSERT_GT(png.size(), 8u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));

  const auto icon = decode_icon(png);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 1024);
  EXPECT_EQ(icon->height, 1024);
  ASSERT_EQ(icon->rgba.size(), 1024u * 1024u * 4u);
  auto alpha = [&](int x, int y) { return icon->rgba[(static_cast<size_t>(y) * 1024 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(1023, 1023), 0);
  EXPECT_EQ(alpha(512, 512), 255);
}

TEST(AppIcon, BytesThatDoNotDecodeGiveNoIcon) {
  const auto png = app_icon_png();
  const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 64);
  const std::vector<std::uint8_t> garbage(4096, 0x5A);
  EXPECT_FALSE(decode_icon({}).has_value());
  EXPECT_FALSE(decode_icon(truncated).has_value());
  EXPECT_FALSE(decode_icon(garbage).has_value());
}

}  // namespace
}  // namespace ve::app
