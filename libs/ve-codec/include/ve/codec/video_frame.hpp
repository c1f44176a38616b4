#pragma once
// The thumbnail frame that the media workers hand to the thumbnail cache, and
// the 120 × 90 media-item picture made from one. Both belong with the cache;
// they live here until the cache module exists.
#include <cstdint>
#include <span>
#include <vector>

namespace ve::codec {

struct VideoFrame {
  std::vector<std::uint8_t> data;  // RGBA, 4 bytes per pixel, rows from the top: width × height × 4
  double timestamp = 0.0;          // seconds into the media
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const VideoFrame&) const = default;
};

inline constexpr std::uint32_t kMediaThumbnailWidth = 120;
inline constexpr std::uint32_t kMediaThumbnailHeight = 90;

// Nearest-neighbour sample of an RGBA frame into 120 × 90 RGBA (43,200 bytes),
// stretched whatever the aspect ratio. A 120 × 90 frame comes back unchanged
// (whatever its length); source pixels missing from a short buffer stay zero.
std::vector<std::uint8_t> downscale_thumbnail(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                              std::uint32_t height);

}  // namespace ve::codec
