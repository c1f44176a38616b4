#pragma once
// The thumbnail frame that the media workers hand to the thumbnail cache, and
// the 120 × 90 media-item picture made from one, as the cache defines them.
#include <cstdint>

#include "ve/project/thumbnail_cache.hpp"

namespace ve::codec {

using ve::project::thumbnail_cache::downscale_thumbnail;
using ve::project::thumbnail_cache::VideoFrame;

inline constexpr std::uint32_t kMediaThumbnailWidth = ve::project::thumbnail_cache::media_thumbnail_width;
inline constexpr std::uint32_t kMediaThumbnailHeight = ve::project::thumbnail_cache::media_thumbnail_height;

}  // namespace ve::codec
