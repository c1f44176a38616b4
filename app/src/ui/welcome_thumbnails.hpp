#pragma once
// Finding a recent project's card picture: its project file, a video of it
// and that video's frame in the shared thumbnail cache.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "ui/welcome_screen.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::app {

// The most of an old single-file project (JSON) read for its card picture:
// the JSON parser holds several times the text, and such projects are far
// smaller. A larger one is refused before it is read.
inline constexpr std::size_t kMaxLegacyProjectBytes = std::size_t{64} << 20;

// The cache key of a media file that carries no content hash: BLAKE3 of its
// path, size and modification time (16 zero bytes for a time before 1970).
// None when the file's metadata cannot be read.
std::optional<std::array<std::uint8_t, 32>> card_thumbnail_key(const std::filesystem::path& media);

// The picture of the project at `path` (a folder, a snapshot file or an old
// single-file project) as `store` holds it; none at the first thing missing.
std::optional<CardPicture> find_card_picture(const std::filesystem::path& path,
                                             const project::thumbnail_cache::ThumbnailStore& store);

// Whether a picture can be drawn as it stands: sides from 1 to 4096 and
// exactly width × height × 4 bytes.
bool card_picture_ok(const CardPicture& picture);

}  // namespace ve::app
