/*
 * Deletes leftover temporary files and abandoned rebuild folders, either beside one target file or
 * across the folders of a project. An entry goes only when its name has the expected shape, ending
 * in 16 lowercase hex digits, and its last write lies before the caller's cutoff. Errors are not
 * reported: what cannot be listed, dated or removed is passed over, and the result counts what
 * went.
 */
#include "ve/project/temporaries.hpp"

#include <chrono>
#include <string>

namespace ve::project::temporaries {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTail = ".tmp-";
constexpr std::size_t kRandom = 16;

// True for empty text, so callers check the length as well.
bool all_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The length test must come first, or the subtraction below could wrap. The shortest match for
// ".tmp-" with a stem of 1 is 1 + 5 + 16 = 22 characters, which puts the tail at index 1.
bool ends_in_random(std::string_view name, std::string_view tail, std::size_t min_stem) {
  if (name.size() < min_stem + tail.size() + kRandom) return false;
  const std::size_t at = name.size() - kRandom - tail.size();
  return name.substr(at, tail.size()) == tail && all_hex(name.substr(at + tail.size()));
}

// ".tmp_<8 hex>-<16 hex>" of the object store.
bool is_object_temporary(std::string_view name) {
  // The exact length of 30, tested first, makes the fixed positions after it valid.
  return name.size() == 5 + 8 + 1 + kRandom && name.starts_with(".tmp_") && all_hex(name.substr(5, 8)) &&
         name[13] == '-' && all_hex(name.substr(14));
}

// An entry whose time cannot be read counts as not older, so it stays.
bool older(const fs::directory_entry& entry, fs::file_time_type before) {
  std::error_code ec;
  const auto when = entry.last_write_time(ec);
  return !ec && when < before;
}

void remove_file(const fs::directory_entry& entry, Removed& removed) {
  std::error_code ec;
  const auto size = entry.file_size(ec);
  if (fs::remove(entry.path(), ec) && !ec) {
    ++removed.files;
    removed.bytes += size;
  }
}

// Looks at one folder without descending. A missing folder sets `ec` and the loop never starts;
// `kind` is separate so that one unreadable entry does not end the walk.
template <class Match>
void sweep(const fs::path& folder, fs::file_time_type before, Removed& removed, Match&& match) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind) || !match(it->path().filename().native())) continue;
    if (older(*it, before)) remove_file(*it, removed);
  }
}

}  // namespace

bool is_replace_temporary(std::string_view file_name) { return ends_in_random(file_name, kTail, 1); }

// Anything written in the last 100 ms before `now` is not older than this cutoff and survives a
// sweep.
fs::file_time_type before(fs::file_time_type now) { return now - std::chrono::milliseconds(100); }

Removed remove_stale_beside(const fs::path& target, fs::file_time_type before) {
  Removed removed;
  const std::string prefix = target.filename().native() + std::string(kTail);
  // A bare file name has no parent path, so the current folder is swept instead.
  sweep(target.parent_path().empty() ? fs::path(".") : target.parent_path(), before, removed,
        [&](std::string_view name) {
          return name.size() == prefix.size() + kRandom && name.starts_with(prefix) &&
                 all_hex(name.substr(prefix.size()));
        });
  return removed;
}

Removed remove_stale_in_project(const fs::path& dir, fs::file_time_type before) {
  Removed removed;
  const fs::path history = dir / ".quillaro";
  for (const fs::path& folder :
       {dir, history, history / "refs", history / "pull_requests", history / "loro", history / "loro" / "branches"})
    sweep(folder, before, removed, is_replace_temporary);
  std::error_code ec;
  // Objects lie one level down, in subfolders of "objects", so each of those is swept in turn.
  for (fs::directory_iterator it(history / "objects", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) sweep(it->path(), before, removed, is_object_temporary);
  }
  // A branch store rebuilt apart and never moved into place.
  for (fs::directory_iterator it(history, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    const std::string name = it->path().filename().native();
    if (!it->is_directory(kind) || !name.starts_with("loro.rebuild-") || !ends_in_random(name, ".rebuild-", 4))
      continue;
    // This is the age of the folder itself, not of the files in it.
    if (!older(*it, before)) continue;
    std::error_code gone;
    // A whole folder adds one to the file count and nothing to the bytes.
    if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed.files;
  }
  return removed;
}

}  // namespace ve::project::temporaries
