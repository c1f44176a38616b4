#pragma once
// File helpers of the thumbnail cache. Every failure is a ReadError carrying
// the I/O error.

#include <cstdint>
#include <filesystem>
#include <string>

#include "ve/base/encoding.hpp"
#include "ve/project/error.hpp"

namespace ve::project::thumbnail_cache::detail {

namespace fs = std::filesystem;

inline constexpr const char* log_target = "ve_project::thumbnail_cache";

// Something exists at the path (links followed); a failing test counts as absent.
bool exists(const fs::path& path) noexcept;

Result<void> create_directories(const fs::path& path);

// Creates or truncates the file and writes all of `data` in place.
Result<void> write_in_place(const fs::path& path, base::ByteView data);
// Writes `tmp` (created or truncated) and renames it over `target`.
Result<void> write_replacing(const fs::path& target, const fs::path& tmp, base::ByteView data);

// The whole file. `opened` tells an open failure apart from a read failure.
Result<base::Bytes> read_file(const fs::path& path, bool* opened = nullptr);

// What a folder walk adds up.
enum class WalkCount : std::uint8_t {
  Everything,    // links with their own size, every non-folder entry with its size
  RegularFiles,  // regular files only
};

// The sizes below a folder, walked depth first without following links; the
// sum saturates; a missing folder is 0 and unreadable parts are skipped.
std::uint64_t folder_size(const fs::path& folder, WalkCount count) noexcept;

// Deletes `root`/`first`/`second` with everything in it without following a
// link anywhere below `root`: a link at `first` leaves everything alone, a link
// at `second` is removed itself. Failures are ignored.
void remove_below(const fs::path& root, const fs::path& first, const fs::path& second) noexcept;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept;

}  // namespace ve::project::thumbnail_cache::detail
