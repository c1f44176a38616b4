#pragma once
// File helpers shared by the storage and history modules. Every failure is a
// ReadError carrying the I/O error.

#include <filesystem>
#include <string>
#include <string_view>

#include "ve/base/encoding.hpp"
#include "ve/project/error.hpp"

namespace ve::project::detail {

// Something exists at the path; a failing test counts as absent.
bool exists(const std::filesystem::path& path) noexcept;

// Writes `data` into `tmp` (created or truncated), optionally forces it to the
// device, then renames it over `target` (and, when flushed, syncs the folder;
// a folder that does not flush fails the write, the new file in place).
// A failed write removes the temporary file again.
Result<void> write_replacing(const std::filesystem::path& target, const std::filesystem::path& tmp, base::ByteView data,
                             bool flush);

// Forces a folder's entries to the device. A folder that cannot be opened or
// flushed fails (ReadError); a file system that cannot flush folders at all
// (EINVAL) does not.
Result<void> sync_folder(const std::filesystem::path& folder);

// Writes `data` over `target` the way project files are written: a fresh
// "<target>.tmp-<16 hex>", flushed, renamed over the target, and the folder
// flushed (see base::atomic_write). ReadError with the writer's message.
Result<void> write_atomic(const std::filesystem::path& target, base::ByteView data);

Result<base::Bytes> read_bytes(const std::filesystem::path& path);
// The whole file, which must be valid UTF-8.
Result<std::string> read_utf8(const std::filesystem::path& path);

Result<void> create_directories(const std::filesystem::path& path);

// A temporary name in `folder` that no other writer, in this process or
// another, picks at the same time: `stem` followed by 16 random hexadecimal
// characters.
std::filesystem::path unique_temporary(const std::filesystem::path& folder, std::string_view stem);

// Unicode White_Space trimmed from both ends of UTF-8 text.
std::string_view trim(std::string_view text) noexcept;

}  // namespace ve::project::detail
