/*
 * Fits a picture of four bytes per pixel to the fixed thumbnail size by picking one source pixel
 * for each output pixel, without averaging.
 */
#include "ve/codec/video_frame.hpp"

namespace ve::codec {

std::vector<std::uint8_t> downscale_thumbnail(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                              std::uint32_t height) {
  constexpr std::uint32_t W = kMediaThumbnailWidth;
  constexpr std::uint32_t H = kMediaThumbnailHeight;
  if (width == W && height == H) return {pixels.begin(), pixels.end()};

  std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * H * 4, 0);
  const float scale_x = static_cast<float>(width) / static_cast<float>(W);
  const float scale_y = static_cast<float>(height) / static_cast<float>(H);
  for (std::uint32_t y = 0; y < H; ++y) {
    // Truncation picks the pixel at or before the scaled position: at twice the height, output row
    // 3 reads source row 6.
    const auto sy = static_cast<std::uint64_t>(scale_y * static_cast<float>(y));
    for (std::uint32_t x = 0; x < W; ++x) {
      const auto sx = static_cast<std::uint64_t>(scale_x * static_cast<float>(x));
      const std::uint64_t src = (sy * width + sx) * 4;
      // Rows are taken as packed. Pixels beyond a short buffer's end stay zero.
      if (src + 4 > pixels.size()) continue;
      const std::size_t dst = (static_cast<std::size_t>(y) * W + x) * 4;
      for (int c = 0; c < 4; ++c) out[dst + c] = pixels[src + c];
    }
  }
  return out;
}

}  // namespace ve::codec
