#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "ve/base/encoding.hpp"

namespace ve::base {

struct AtomicWriteError {
  enum class Stage { Create, Write, Sync, Rename, SyncFolder };
  Stage stage;
  std::error_code code;
  // "create <tmp>: <reason>", "write <tmp>: …", "sync <tmp>: …", "rename <tmp> → <target>: …",
  // "sync folder <folder>: …"
  std::string message;
  std::string reason() const { return code.message(); }
};

// Writes `data` to `tmp_path` (beside the target), loops until every byte is written,
// fsyncs, then renames over `target` and fsyncs the folder. On any failure before the
// rename the temporary file is removed and the old target is left untouched. A folder
// that cannot be flushed fails with Stage::SyncFolder: the new content is in place but
// may not survive a power cut, so the write is not reported done. (A file system that
// cannot flush folders at all, EINVAL, is not a failure.)
std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, ByteView data,
                                                   const std::filesystem::path& tmp_path);
// For a file that holds a credential: readable by its owner only, from the moment
// its (unique) temporary is created.
std::expected<void, AtomicWriteError> atomic_write_private(const std::filesystem::path& target, std::string_view text);
// "<target>.tmp-" and 16 random lowercase hexadecimal characters: a temporary that no
// other writer of the target, in this process or another, picks at the same time.
std::filesystem::path unique_temporary_path(const std::filesystem::path& target);

// Same, with the temporary name "<target>.tmp".
std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, ByteView data);
inline std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, std::string_view text) {
  return atomic_write(target, as_bytes(text));
}

// Reads a whole file.
std::expected<Bytes, std::error_code> read_file(const std::filesystem::path& path);
// Reads a whole file of at most `max_bytes`; a larger one fails with
// std::errc::file_too_large, before its content is read when its size shows it.
std::expected<Bytes, std::error_code> read_file(const std::filesystem::path& path, std::size_t max_bytes);
std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path);

}  // namespace ve::base
