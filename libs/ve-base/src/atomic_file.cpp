/*
 * Replaces files so that the target path holds either its old content or the whole of the new, and
 * reads files back under an optional size cap. The writing functions all end in write_and_rename,
 * which fills and flushes a temporary, renames it over the target and then flushes the parent
 * folder. They differ in the mode and in how the temporary is named. Failures come back as values,
 * and a writing failure also carries the stage it happened in.
 */
#include "ve/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace ve::base {

namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }

AtomicWriteError make_error(AtomicWriteError::Stage stage, std::error_code code, const std::filesystem::path& tmp,
                            const std::filesystem::path& target) {
  std::string what;
  switch (stage) {
    case AtomicWriteError::Stage::Create: what = "create " + tmp.string(); break;
    case AtomicWriteError::Stage::Write: what = "write " + tmp.string(); break;
    case AtomicWriteError::Stage::Sync: what = "sync " + tmp.string(); break;
    case AtomicWriteError::Stage::Rename: what = "rename " + tmp.string() + " \xE2\x86\x92 " + target.string(); break;
    // write_and_rename passes the folder in place of the temporary for this stage.
    case AtomicWriteError::Stage::SyncFolder: what = "sync folder " + tmp.string(); break;
  }
  return {stage, code, what + ": " + code.message()};
}

// A rename changes the folder, so flushing the file alone would not make the new name last through
// a power cut.
std::expected<void, std::error_code> sync_parent(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  const std::error_code code = rc == 0 ? std::error_code{} : last_error();
  ::close(fd);
  // EINVAL: the file system has no way to flush a folder; there is nothing to wait for.
  if (code && code != std::errc::invalid_argument) return std::unexpected(code);
  return {};
}
}  // namespace

namespace {
// The temporary has to be on the target's file system, as rename cannot move a file across two.
// The renamed file brings its own mode along, so the old target's permissions are not kept.
std::expected<void, AtomicWriteError> write_and_rename(const std::filesystem::path& target, ByteView data,
                                                       const std::filesystem::path& tmp_path, mode_t mode) {
  using Stage = AtomicWriteError::Stage;
  // Cleaning up a failed temporary must never delete the file it was meant to replace.
  if (tmp_path.lexically_normal() == target.lexically_normal())
    return std::unexpected(
        make_error(Stage::Create, std::make_error_code(std::errc::invalid_argument), tmp_path, target));
  // The mode counts only when open creates the file, and the umask narrows it; a leftover
  // temporary is emptied and keeps the mode it had.
  int fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(make_error(Stage::Create, last_error(), tmp_path, target));
  // The code is an argument, so errno is read before close and unlink can overwrite it.
  auto fail = [&](Stage stage, std::error_code code) {
    ::close(fd);
    ::unlink(tmp_path.c_str());
    return std::unexpected(make_error(stage, code, tmp_path, target));
  };
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Stage::Write, last_error());
    }
    if (n == 0) return fail(Stage::Write, std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, or a crash could leave the new name on a file whose data never
  // reached the disk.
  if (::fsync(fd) != 0) return fail(Stage::Sync, last_error());
  // fail is not used from here on, because the descriptor is gone whether or not close succeeds.
  if (::close(fd) != 0) {
    auto code = last_error();
    ::unlink(tmp_path.c_str());
    return std::unexpected(make_error(Stage::Write, code, tmp_path, target));
  }
  if (::rename(tmp_path.c_str(), target.c_str()) != 0) {
    auto code = last_error();
    ::unlink(tmp_path.c_str());
    return std::unexpected(make_error(Stage::Rename, code, tmp_path, target));
  }
  // By now the target already has the new content; an error here says only that the rename may not
  // outlast a crash.
  if (auto synced = sync_parent(target); !synced) {
    auto parent = target.parent_path();
    return std::unexpected(make_error(Stage::SyncFolder, synced.error(), parent.empty() ? "." : parent, target));
  }
  return {};
}
}  // namespace

std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, ByteView data,
                                                   const std::filesystem::path& tmp_path) {
  return write_and_rename(target, data, tmp_path, 0644);
}

std::expected<void, AtomicWriteError> atomic_write_private(const std::filesystem::path& target, std::string_view text) {
  return write_and_rename(target, as_bytes(text), unique_temporary_path(target), 0600);
}

std::filesystem::path unique_temporary_path(const std::filesystem::path& target) {
  std::uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    // No entropy to be had: the clock and the process still keep writers apart.
    r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 40);
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, ".tmp-%016llx", static_cast<unsigned long long>(r));
  std::filesystem::path tmp = target;
  // Appends to the file name without adding a path component, so a.json with r = 31 becomes
  // a.json.tmp-000000000000001f in the same folder.
  tmp += tail;
  return tmp;
}

std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, ByteView data) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return atomic_write(target, data, tmp);
}

std::expected<Bytes, std::error_code> read_file(const std::filesystem::path& path) {
  // The cast gives the largest size_t, which means no cap.
  return read_file(path, static_cast<std::size_t>(-1));
}

std::expected<Bytes, std::error_code> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  auto fail = [&](std::error_code code) {
    ::close(fd);
    return std::unexpected(code);
  };
  Bytes out;
  struct stat st {};
  // Other kinds, such as pipes, report no useful size, so only the check in the loop holds them to
  // the cap.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
      return fail(std::make_error_code(std::errc::file_too_large));
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same cap.
    if (static_cast<std::size_t>(n) > max_bytes - out.size())
      return fail(std::make_error_code(std::errc::file_too_large));
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace ve::base
