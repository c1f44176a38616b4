#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "ve/base/encoding.hpp"

namespace ve::base {

struct AtomicWriteError {
  enum class Stage { Create, Write, Sync, Rename };
  Stage stage;
  std::error_code code;
  // "create <tmp>: <reason>", "write <tmp>: …", "sync <tmp>: …", "rename <tmp> → <target>: …"
  std::string message;
  std::string reason() const { return code.message(); }
};

// Writes `data` to `tmp_path` (beside the target), loops until every byte is written,
// fsyncs, then renames over `target` and fsyncs the folder. On any failure the
// temporary file is removed and the old target is left untouched.
std::expected<void, AtomicWriteError> atomic_write(const std::filesystem::path& target, ByteView data,
                                                   const std::filesystem::path& tmp_path);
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
