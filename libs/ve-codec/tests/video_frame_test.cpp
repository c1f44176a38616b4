#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ve/codec/decoder.hpp"
#include "ve/codec/video_frame.hpp"

namespace {

using ve::codec::DecodedFrame;
using ve::codec::downscale_thumbnail;

// An RGBA picture whose every pixel spells its own coordinates.
std::vector<std::uint8_t> coordinate_picture(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x & 0xff);
      p[1] = static_cast<std::uint8_t>(x >> 8);
      p[2] = static_cast<std::uint8_t>(y & 0xff);
      p[3] = static_cast<std::uint8_t>(y >> 8);
    }
  return px;
}

std::pair<unsigned, unsigned> source_of(const std::vector<std::uint8_t>& out, unsigned x, unsigned y) {
  const auto* p = &out[(y * 120 + x) * 4];
  return {p[0] | (p[1] << 8), p[2] | (p[3] << 8)};
}

TEST(DownscaleThumbnail, SamplesTopLeftOfEachCellOfAFullHdFrame) {
  const auto src = coordinate_picture(1920, 1080);
  const auto out = downscale_thumbnail(src, 1920, 1080);
  ASSERT_EQ(out.size(), 43'200u);
  EXPECT_EQ(source_of(out, 0, 0), std::make_pair(0u, 0u));
  EXPECT_EQ(source_of(out, 1, 1), std::make_pair(16u, 12u));
  EXPECT_EQ(source_of(out, 2, 3), std::make_pair(32u, 36u));
  EXPECT_EQ(source_of(out, 119, 89), std::make_pair(1904u, 1068u));
}

TEST(DownscaleThumbnail, EdgeBuffers) {
  // A frame already at 120 × 90 comes back as it is, whatever its length.
  const std::vector<std::uint8_t> short_buf = {1, 2, 3, 4, 5};
  EXPECT_EQ(downscale_thumbnail(short_buf, 120, 90), short_buf);

  // No pixels at all: transparent black.
  EXPECT_EQ(downscale_thumbnail({}, 640, 480), std::vector<std::uint8_t>(43'200, 0));

  // Only the first source row exists: the first output row is filled, the rest stays zero.
  const auto full = coordinate_picture(240, 180);
  const std::vector<std::uint8_t> first_row(full.begin(), full.begin() + 240 * 4);
  const auto out = downscale_thumbnail(first_row, 240, 180);
  EXPECT_EQ(source_of(out, 119, 0), std::make_pair(238u, 0u));
  EXPECT_EQ(out[(1 * 120 + 0) * 4 + 2], 0);  // source row 2 would spell 2 here
  EXPECT_EQ(out[(1 * 120 + 5) * 4 + 0], 0);
  EXPECT_EQ(out.back(), 0);

  // Upscaling from a smaller picture repeats source pixels.
  const auto tiny = coordinate_picture(60, 45);
  const auto up = downscale_thumbnail(tiny, 60, 45);
  EXPECT_EQ(source_of(up, 1, 1), std::make_pair(0u, 0u));
  EXPECT_EQ(source_of(up, 119, 89), std::make_pair(59u, 44u));
}

TEST(DecodedFrame, PlaceholderIsOpaqueDarkGreyAtTheRequestedTime) {
  const auto p = DecodedFrame::placeholder(12.5, 3, 2);
  EXPECT_TRUE(p.is_placeholder);
  EXPECT_EQ(p.timestamp, 12.5);
  EXPECT_EQ(p.frame_number, 0u);
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 2u);
  ASSERT_EQ(p.data.size(), 24u);
  for (std::size_t i = 0; i < p.data.size(); i += 4) {
    EXPECT_EQ(p.data[i], 40);
    EXPECT_EQ(p.data[i + 1], 40);
    EXPECT_EQ(p.data[i + 2], 40);
    EXPECT_EQ(p.data[i + 3], 255);
  }
  EXPECT_TRUE(DecodedFrame::placeholder(1.0, 0, 90).data.empty());
}

TEST(DecodedFrame, ConvertsToTheCacheFrame) {
  DecodedFrame f{{1, 2, 3, 4}, 2.5, 60, 1, 1, false};
  const ve::codec::VideoFrame expected{{1, 2, 3, 4}, 2.5, 1, 1};
  EXPECT_EQ(f.to_video_frame(), expected);
  EXPECT_EQ(f.data.size(), 4u);  // the copy leaves the frame intact
  EXPECT_EQ(std::move(f).to_video_frame(), expected);
}

}  // namespace
