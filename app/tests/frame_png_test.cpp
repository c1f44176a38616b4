/*
 * Checks the PNG encoders by a round trip: generated RGBA pixels are encoded, read back with
 * stb_image and compared byte for byte. encode_frame_png and write_frame_png_file take rows bottom
 * first, so their output is held against a flipped copy, while encode_png must return the rows in
 * the order given. Input that cannot be encoded has to yield an empty result, and a file that
 * cannot be written has to yield false.
 */
#include "frame_png.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace ve::app {
namespace {

namespace fs = std::filesystem;

// Rows bottom first, as OpenGL reads them; every channel changes from row to
// row and from pixel to pixel, the differences wrapping past 255 too.
std::vector<std::uint8_t> pattern(int width, int height) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
  // The cast keeps the low 8 bits: byte 6 is 222 ^ 1 = 223, byte 7 is 259 ^ 1 = 258, stored as 2.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37) ^ (i / 5) ^ (i >> 9));
  return px;
}

// The pixels top row first, as the decoded file must show them.
std::vector<std::uint8_t> flipped(const std::vector<std::uint8_t>& px, int width, int height) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> out;
  // y must be signed, since the loop ends when it reaches -1. For 3x2 a row is 12 bytes, so bytes
  // 12 to 23 are copied first, then 0 to 11.
  for (int y = height - 1; y >= 0; --y)
    out.insert(out.end(), px.begin() + static_cast<std::ptrdiff_t>(row * y),
               px.begin() + static_cast<std::ptrdiff_t>(row * (y + 1)));
  return out;
}

std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& png, int& w, int& h) {
  int n = 0;
  // The final 4 forces RGBA output whatever the file stores; n only receives the file's own
  // channel count.
  stbi_uc* p = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
  if (!p) return {};
  std::vector<std::uint8_t> out(p, p + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(p);
  return out;
}

TEST(FramePng, DecodesToThePixelsTopRowFirst) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{1, 1}, Case{1, 7}, Case{5, 1}, Case{3, 2}, Case{17, 9}, Case{1400, 900}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const auto px = pattern(c.width, c.height);
    int w = 0, h = 0;
    const auto decoded = decode(encode_frame_png(px, c.width, c.height), w, h);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    EXPECT_TRUE(decoded == flipped(px, c.width, c.height));
    // Rows given top first, as a decoded video frame's are, come out as given.
    const auto as_given = decode(encode_png(px, c.width, c.height), w, h);
    ASSERT_EQ(std::pair(w, h), std::pair(c.width, c.height));
    EXPECT_TRUE(as_given == px);
  }
}

TEST(FramePng, SizesThatDoNotMatchThePixelsGiveNoImage) {
  const auto px = pattern(4, 4);
  EXPECT_TRUE(encode_frame_png(px, 4, 3).empty());
  EXPECT_TRUE(encode_png(px, 4, 3).empty());
  EXPECT_TRUE(encode_frame_png(px, 0, 16).empty());
  // The two negatives multiply to 16 pixels, exactly the 64 bytes px holds, so a check on the
  // product alone would accept them.
  EXPECT_TRUE(encode_frame_png(px, -4, -4).empty());
  EXPECT_TRUE(encode_frame_png({}, 1, 1).empty());
}

TEST(FramePng, FileIsRenamedIntoPlaceAndAFolderThatIsMissingFails) {
  const fs::path dir = fs::temp_directory_path() / ("ve_frame_png_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto px = pattern(6, 4);
  const fs::path shot = dir / "frame.png";
  ASSERT_TRUE(write_frame_png_file(shot, px, 6, 4));
  EXPECT_FALSE(fs::exists(dir / "frame.png.tmp"));
  std::ifstream in(shot, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int w = 0, h = 0;
  EXPECT_TRUE(decode(bytes, w, h) == flipped(px, 6, 4));

  EXPECT_FALSE(write_frame_png_file(dir / "missing" / "frame.png", px, 6, 4));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ve::app
