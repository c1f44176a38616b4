/*
 * Wraps POSIX and std::filesystem calls for the cache and turns their failures into ProjectError
 * values. Writes share one loop that copes with short writes and owns the descriptor; replacing a
 * file is an in-place write to a temporary path followed by a rename. Folder walking and removal
 * are best effort: they skip or ignore what fails instead of reporting it.
 */
#include "thumbnail_cache_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace ve::project::thumbnail_cache::detail {

namespace {

ProjectError last_error() { return ProjectError::read_error(IoError::last()); }

// Writes everything to an open descriptor; closes it in every case.
Result<void> write_all_and_close(int fd, base::ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A write may take only part of the data, so each round continues after the bytes already
    // accepted. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is captured before close, which may overwrite errno.
      auto error = last_error();
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    // Without this case, a write that accepts nothing would repeat forever.
    if (n == 0) {
      ::close(fd);
      return std::unexpected(
          ProjectError::read_error(IoError::custom(std::errc::io_error, "failed to write whole buffer")));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write failure only on close, so its result counts as part
  // of the write.
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

bool exists(const fs::path& path) noexcept {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

Result<void> create_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(ProjectError::read_error(ec));
  return {};
}

// Truncation happens on opening, so a failure midway leaves a shortened file. Use write_replacing
// where the old content must survive.
Result<void> write_in_place(const fs::path& path, base::ByteView data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  return write_all_and_close(fd, data);
}

// The target is untouched until the rename, which swaps it in one step; readers see the old file
// or the new one. Both paths must be on the same file system, and a failure can leave `tmp`
// behind.
Result<void> write_replacing(const fs::path& target, const fs::path& tmp, base::ByteView data) {
  if (auto st = write_in_place(tmp, data); !st) return st;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

Result<base::Bytes> read_file(const fs::path& path, bool* opened) {
  if (opened) *opened = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  if (opened) *opened = true;
  base::Bytes out;
  struct stat st {};
  // The size is only a hint for the reservation. The loop reads until end of file, so a file that
  // grows or reports no size is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = last_error();
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

// Compares against the remaining room rather than adding first, which would wrap: max - 1 plus 5
// gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t folder_size(const fs::path& folder, WalkCount count) noexcept {
  std::uint64_t total = 0;
  // The folder itself may be reached through a link; nothing below it is.
  struct stat top {};
  if (::stat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return 0;
  // An explicit stack replaces recursion, so deep trees don't use up the call stack.
  std::vector<std::string> pending{folder.native()};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    while (const dirent* e = ::readdir(d)) {
      // Following these two entries would make the walk go round in circles.
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string child = dir + "/" + e->d_name;
      struct stat st {};
      // lstat describes a link itself, so a link to a folder is never queued. It adds its own size
      // under Everything and nothing under RegularFiles.
      if (::lstat(child.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(std::move(child));
      } else if (count == WalkCount::Everything || S_ISREG(st.st_mode)) {
        total = saturating_add(total, static_cast<std::uint64_t>(st.st_size));
      }
    }
    ::closedir(d);
  }
  return total;
}

void remove_below(const fs::path& root, const fs::path& first, const fs::path& second) noexcept {
  std::error_code ec;
  const fs::path middle = root / first;
  // symlink_status doesn't follow a link at `middle`, so such a link isn't a directory here and
  // nothing is deleted through it.
  const auto middle_status = fs::symlink_status(middle, ec);
  if (ec || !fs::is_directory(middle_status)) return;
  // remove_all takes a link as the link itself and never descends through one.
  fs::remove_all(middle / second, ec);
}

}  // namespace ve::project::thumbnail_cache::detail
