// Project documents as snapshot bytes and as files.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "loro_serde_internal.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/core/finite.hpp"
#include "ve/platform/entropy.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/temporaries.hpp"

namespace ve::project::loro_serde {

using detail::fail;

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

crdt::ImportLimits import_limits() { return crdt::ImportLimits{}; }

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  // The whole file name stays in front, so that no two targets share a
  // temporary; the random tail keeps two writers of one target apart.
  std::filesystem::path tmp = path;
  tmp += fmt::format(".tmp-{:016x}", platform::random_u64());
  return tmp;
}

DocResult<void> detail::write_flushed(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                      std::span<const std::uint8_t> bytes, const FlushedWriteTexts& texts) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail("{}: {}", texts.create, errno_text(errno));
  // On every way out the descriptor is closed and, unless the rename
  // published it, the temporary removed.
  struct Cleanup {
    int& fd;
    const std::filesystem::path& tmp;
    bool published = false;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!published) ::unlink(tmp.c_str());
    }
  } cleanup{fd, tmp};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}: {}", texts.write, errno_text(errno));
    }
    if (n == 0) return fail("{}: failed to write whole buffer", texts.write);
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return fail("{}: {}", texts.fsync, errno_text(errno));
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return fail("{}: {}", texts.write, errno_text(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("{}: {}", texts.rename, errno_text(errno));
  cleanup.published = true;
  // The rename itself reaches the device only with the folder.
  // Until then the save is not done: a power cut could still undo it.
  const std::filesystem::path parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail("sync folder {}: {}", parent.string(), errno_text(errno));
  int rc;
  while ((rc = ::fsync(dir)) != 0 && errno == EINTR) {
  }
  const int code = rc == 0 ? 0 : errno;
  ::close(dir);
  // EINVAL: the file system has no way to flush a folder.
  if (rc != 0 && code != EINVAL) return fail("sync folder {}: {}", parent.string(), errno_text(code));
  return {};
}

DocResult<base::Bytes> detail::read_document_file(const std::filesystem::path& path, std::string_view what) {
  const std::size_t cap = import_limits().max_bytes;
  auto bytes = base::read_file(path, cap);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == std::errc::file_too_large)
    return fail("{}: {} is larger than the {} bytes an import takes", what, path.string(), cap);
  return fail("{}: {}", what, bytes.error().message());
}

DocResult<void> save_to_loro_file(const core::Project& project, const std::filesystem::path& path) {
  // Such a value would be stored, but every other stored form of the project
  // writes it as null and cannot read it back; refuse it before anything is written.
  if (auto bad = core::find_non_finite(project))
    return fail("project holds a non-finite number at {} ({}); not saved", bad->path, bad->value);
  auto doc = project_to_doc(project);
  if (!doc) return std::unexpected(doc.error());
  const base::Bytes bytes = doc->export_snapshot();

  if (path.empty() || path.relative_path().empty()) return fail("loro path has no parent: {}", path.string());
  const auto started = temporaries::before_now();
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail("create parent dir: {}", ec.message());
  }
  auto written = detail::write_flushed(path, temporary_path(path), bytes,
                                       {"create tmp file", "write tmp file", "fsync tmp file", "rename tmp → final"});
  if (!written) return written;
  // What earlier saves of this file left when they were cut off.
  if (const auto removed = temporaries::remove_stale_beside(path, started); removed.files > 0)
    base::logger("ve_project::loro_serde")
        ->info("removed {} temporaries ({} bytes) that earlier saves of {} left", removed.files, removed.bytes,
               path.string());
  return {};
}

DocResult<base::Bytes> project_to_snapshot_bytes(const core::Project& project) {
  auto doc = project_to_doc(project);
  if (!doc) return std::unexpected(doc.error());
  return doc->export_snapshot();
}

DocResult<core::Project> project_from_snapshot_bytes(std::span<const std::uint8_t> bytes) {
  // Bytes from anywhere: the document is rebuilt from the history they carry.
  auto doc = crdt::Document::from_bytes(bytes, import_limits(), crdt::Trust::untrusted);
  if (!doc) return fail("loro snapshot import: {}", doc.error().message);
  return project_from_doc(*doc);
}

DocResult<crdt::Document> detail::load_document_file(const std::filesystem::path& path, std::string_view read_what,
                                                     std::string_view import_what) {
  auto bytes = read_document_file(path, read_what);
  if (!bytes) return std::unexpected(bytes.error());
  // This program's own file: its saved state may be used where its checksum holds.
  crdt::Document doc;
  auto status = doc.import(*bytes, import_limits(), crdt::Trust::own_file);
  if (!status) return fail("{}: {}: {}", import_what, path.string(), status.error().message);
  if (status->state_rebuilt)
    base::logger("ve_project::loro_serde")
        ->warn("{}: the saved state was not used ({}); rebuilt it from the file's history", path.string(),
               *status->state_rebuilt);
  return doc;
}

DocResult<core::Project> load_from_loro_file(const std::filesystem::path& path) {
  auto doc = detail::load_document_file(path, "read loro file", "loro snapshot import");
  if (!doc) return std::unexpected(doc.error());
  return project_from_doc(*doc);
}

}  // namespace ve::project::loro_serde
