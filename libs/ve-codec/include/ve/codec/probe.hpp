#pragma once
// What the discoverer tells of a media file, as a new media-pool item.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "ve/codec/error.hpp"
#include "ve/core/timeline.hpp"

namespace ve::codec {

// Blocking, for up to `limit` (in whole seconds, one to 3600; by default
// probe_time_limit of the file's size), and a discovery that runs out of time
// fails; any thread. The item keeps `path` as given; still-image video streams
// are left out.
std::expected<ve::core::MediaItem, Error> probe_media_file(const std::filesystem::path& path);
std::expected<ve::core::MediaItem, Error> probe_media_file(const std::filesystem::path& path,
                                                           std::chrono::milliseconds limit);

// How long a file of `file_bytes` may take to probe.
std::chrono::milliseconds probe_time_limit(std::uintmax_t file_bytes);

}  // namespace ve::codec
