#pragma once
// Temporaries that a crash left behind. Every file this program replaces is
// written first to "<file>.tmp-" and 16 random hexadecimal characters (an
// object of the history to ".tmp_<8 hex>-<16 hex>", a rebuilt branch store to
// the folder "loro.rebuild-<16 hex>") and renamed over its target; a process
// killed before the rename leaves the temporary, as large as the file.
//
// Only names of exactly these forms are ours, and only those last changed
// before `before` are removed: a writer that is still running keeps its own.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ve::project::temporaries {

struct Removed {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};

// "<stem>.tmp-" and 16 hexadecimal characters, with a non-empty stem.
bool is_replace_temporary(std::string_view file_name);

// A moment safely before `now` for the test against a file's time: file times
// come from a coarser clock than `now` and can lag it, so a temporary made
// just after `now` could otherwise look older.
std::filesystem::file_time_type before(std::filesystem::file_time_type now);
inline std::filesystem::file_time_type before_now() { return before(std::filesystem::file_time_type::clock::now()); }

// The temporaries of `target` ("<target>.tmp-<16 hex>") changed before `before`.
Removed remove_stale_beside(const std::filesystem::path& target, std::filesystem::file_time_type before);

// Those of a project folder: its own files' and the history's below
// ".quillaro" (refs, HEAD, objects, pull requests, the branch store).
Removed remove_stale_in_project(const std::filesystem::path& dir, std::filesystem::file_time_type before);

}  // namespace ve::project::temporaries
