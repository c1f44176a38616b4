#pragma once
// What the discoverer tells of a media file, as a new media-pool item.
#include <expected>
#include <filesystem>

#include "ve/codec/error.hpp"
#include "ve/core/timeline.hpp"

namespace ve::codec {

// Blocking (up to the discoverer's 60-second time-out); any thread. The item
// keeps `path` as given; still-image video streams are left out.
std::expected<ve::core::MediaItem, Error> probe_media_file(const std::filesystem::path& path);

}  // namespace ve::codec
