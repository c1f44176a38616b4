#pragma once
// Whole-file writes of the project folder's small state files
// ("chat_history.json", "editor_state.json"): each goes to a fresh temporary
// beside its target and is renamed over it, so a reader never sees a cut
// file. Writes to one path are ordered by when they were requested: the last
// request wins, whichever thread finishes first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace ve::app {

// A place in the order of writes to `path`, taken on the requesting thread.
std::uint64_t file_write_ticket(const std::filesystem::path& path);

enum class FileWriteOutcome { Written, Superseded };

// Writes `text` unless a later ticket of the same path has been taken or has
// already written. The error is the I/O error's text.
std::expected<FileWriteOutcome, std::string> write_latest(const std::filesystem::path& path, std::string_view text,
                                                          std::uint64_t ticket);

// Thread body of the chat-history writer: the write above, reported in the log.
void file_write_thread(std::filesystem::path path, std::string text, std::uint64_t ticket);

// Takes a ticket and starts `file_write_thread` detached; returns at once.
void start_file_write(const std::filesystem::path& path, std::string text);

}  // namespace ve::app
