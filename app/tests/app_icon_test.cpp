/*
 * Checks the icon built into the program, from raw PNG bytes to RGBA pixels. The same decoder is
 * then given input it must refuse, and finally the background job is compared with a direct decode
 * of the same bytes.
 */
#include "app_icon.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace ve::app {
namespace {

TEST(AppIcon, EmbeddedPngDecodesToA1024SquareWithTransparentCorners) {
  const auto png = app_icon_png();
  ASSERT_GT(png.size(), 8u);
  // The eight bytes that open every PNG file. The size assertion above keeps std::equal from
  // reading past the end.
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));

  const auto icon = decode_icon(png);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 1024);
  EXPECT_EQ(icon->height, 1024);
  ASSERT_EQ(icon->rgba.size(), 1024u * 1024u * 4u);
  // Rows are stored top to bottom with four bytes per pixel, alpha last. For (512, 512) the index
  // is (512 * 1024 + 512) * 4 + 3 = 2099203.
  auto alpha = [&](int x, int y) { return icon->rgba[(static_cast<size_t>(y) * 1024 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(1023, 1023), 0);
  EXPECT_EQ(alpha(512, 512), 255);
}

TEST(AppIcon, BytesThatDoNotDecodeGiveNoIcon) {
  const auto png = app_icon_png();
  // 64 bytes keep the whole signature but lose the image data, so the refusal has to come from
  // decoding and not from a signature check.
  const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 64);
  const std::vector<std::uint8_t> garbage(4096, 0x5A);
  EXPECT_FALSE(decode_icon({}).has_value());
  EXPECT_FALSE(decode_icon(truncated).has_value());
  EXPECT_FALSE(decode_icon(garbage).has_value());
}

// Start-up decodes the icon on a thread of its own: the window gets what a
// decode in place gives, once.
TEST(AppIcon, TheDecodeJobHandsOverWhatADecodeInPlaceGivesOnce) {
  const auto png = app_icon_png();
  const std::vector<std::uint8_t> garbage(4096, 0x5A);
  // The spans only view png and garbage, which therefore have to outlive the jobs made in the
  // loop.
  const std::span<const std::uint8_t> cases[] = {png, garbage};
  for (const auto bytes : cases) {
    IconDecodeJob job(bytes);
    const auto in_place = decode_icon(bytes);
    const auto taken = job.take();
    // For the garbage bytes both sides are empty, and that counts as agreement.
    ASSERT_EQ(taken.has_value(), in_place.has_value());
    if (taken) {
      EXPECT_EQ(taken->width, in_place->width);
      EXPECT_EQ(taken->height, in_place->height);
      EXPECT_TRUE(taken->rgba == in_place->rgba);
    }
    EXPECT_FALSE(job.take().has_value()) << "handed over once";
  }
}

}  // namespace
}  // namespace ve::app
