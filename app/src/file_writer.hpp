#pragma once
// Whole-file writes of the editor's small state files ("chat_history.json",
// "editor_state.json", "recent_projects.json"): each goes to a fresh temporary
// beside its target and is renamed over it, so a reader never sees a cut
// file. Writes to one path are ordered by when they were requested: the last
// request wins, whichever thread finishes first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "ve/project/recent_projects.hpp"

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

// Writes the list of recent projects to the user's config folder. `wait`
// writes it on this thread; otherwise a writer thread does, and opening a
// project spends no frame time on the disk. Every writer of the list goes
// through here, so the file keeps the last list asked for. Failures are
// logged: the list in memory stays as it is.
void save_recent_list(const project::RecentProjects& list, bool wait);

// Returns once every write started by `start_file_write` or
// `save_recent_list` has ended (the editor waits for them before it exits).
void wait_for_file_writes();

}  // namespace ve::app
