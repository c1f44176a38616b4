/*
 * Reads, writes and names files for project storage, turning each failure into a ReadError.
 * Replacing a file goes through a temporary one that is renamed over the target, so a reader sees
 * either the old content or the new. When flushing is asked for, the order is file data, rename,
 * then folder, because each step relies on the one before it being on the device. The text helpers
 * check UTF-8 and trim Unicode white space.
 */
#include "fs_util.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "ve/base/atomic_file.hpp"
#include "ve/base/utf8.hpp"
#include "ve/platform/entropy.hpp"

namespace ve::project::detail {

bool exists(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  // The parent_path of a bare file name such as "a.json" is empty, and open fails on an empty
  // path, so the working directory is named instead.
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  auto failed = [&](const IoError& error) -> Result<void> {
    return std::unexpected(ProjectError::read_error(
        IoError{error.code, fmt::format("sync folder {}: {}", where.string(), error.message)}));
  };
  int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(IoError::last());
  int rc;
  // A signal can interrupt fsync before it finishes, in which case it is simply called again.
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  // The error is captured before close, which may overwrite errno.
  const IoError error = rc == 0 ? IoError{} : IoError::last();
  ::close(fd);
  // EINVAL: the file system has no way to flush a folder.
  if (rc != 0 && error.code != std::errc::invalid_argument) return failed(error);
  return {};
}

Result<void> write_atomic(const std::filesystem::path& target, base::ByteView data) {
  auto written = base::atomic_write(target, data, base::unique_temporary_path(target));
  if (!written)
    return std::unexpected(ProjectError::read_error(IoError{written.error().code, written.error().message}));
  return {};
}

Result<void> write_replacing(const std::filesystem::path& target, const std::filesystem::path& tmp, base::ByteView data,
                             bool flush) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(ProjectError::read_error(IoError::last()));
  // The argument is built before this body runs, so IoError::last() at the call sites reads errno
  // before close and unlink can change it.
  auto fail = [&](IoError error) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(ProjectError::read_error(std::move(error)));
  };
  std::size_t done = 0;
  // write may take fewer bytes than offered: if 4 of 10 are accepted, the next turn offers the
  // remaining 6 from offset 4. Empty data skips the loop and yields an empty file.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last());
    }
    // Without this check, a write that makes no progress would repeat forever.
    if (n == 0) return fail(IoError::custom(std::errc::io_error, "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  // Flushing must come before the rename, or a crash could leave the target's name on content that
  // never reached the device.
  if (flush && ::fsync(fd) != 0) return fail(IoError::last());
  int closed = ::close(fd);
  // The descriptor is given up even when close fails, and its number may be reused by another
  // thread, so `fail` must not close it again.
  fd = -1;
  if (closed != 0) return fail(IoError::last());
  // rename replaces the target in one step, but only within one file system, so `tmp` has to be on
  // the same one as `target`.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(IoError::last());
  if (flush) return sync_folder(target.parent_path());
  return {};
}

Result<base::Bytes> read_bytes(const std::filesystem::path& path) {
  auto bytes = base::read_file(path);
  if (!bytes) return std::unexpected(ProjectError::read_error(bytes.error()));
  return std::move(*bytes);
}

Result<std::string> read_utf8(const std::filesystem::path& path) {
  auto bytes = base::read_file(path);
  if (!bytes) return std::unexpected(ProjectError::read_error(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  if (!base::utf8::is_valid(text))
    return std::unexpected(ProjectError::read_error(
        IoError::custom(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8")));
  return text;
}

Result<void> create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(ProjectError::read_error(ec));
  return {};
}

std::filesystem::path unique_temporary(const std::filesystem::path& folder, std::string_view stem) {
  // The number is padded to 16 digits, so names have a fixed length: 255 becomes 00000000000000ff.
  return folder / fmt::format("{}{:016x}", stem, platform::random_u64());
}

namespace {
// Length of the White_Space character that starts at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto len = base::utf8::sequence_length_at(s, i);
  // One-byte characters were settled above, and four-byte ones start at U+10000, beyond the last
  // White_Space character.
  if (!len || *len == 1 || *len == 4) return 0;
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  // Joins the payload bits of the two or three bytes: C2 A0 gives (2 << 6) | 0x20 = 0xA0, and E3
  // 80 80 gives 3 << 12 = 0x3000.
  char32_t cp =
      *len == 2 ? ((b(0) & 0x1F) << 6) | (b(1) & 0x3F) : ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
               cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? *len : 0;
}
}  // namespace

std::string_view trim(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // For text that is all white space, `begin` has already reached the end, so the loop below does
  // not run and the result is empty.
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = space_at(text, start);
    // The character must end exactly at `end`. In "a", space, 0x80 the step back lands on the
    // space, whose length 1 falls short of `end`, so the stray byte stops the trimming.
    if (n == 0 || start + n != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace ve::project::detail
