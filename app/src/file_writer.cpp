#include "file_writer.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/json/debug.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

struct PathOrder {
  std::mutex write;             // one write of this path at a time
  std::uint64_t requested = 0;  // the latest ticket handed out
  std::uint64_t written = 0;    // the ticket whose text the file holds
};

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}

// Entries are never dropped: a session writes a handful of paths.
std::shared_ptr<PathOrder> order_of(const fs::path& path) {
  static std::map<fs::path, std::shared_ptr<PathOrder>> table;
  std::lock_guard lock(table_mutex());
  auto& slot = table[path.lexically_normal()];
  if (!slot) slot = std::make_shared<PathOrder>();
  return slot;
}

}  // namespace

std::uint64_t file_write_ticket(const fs::path& path) {
  auto order = order_of(path);
  std::lock_guard lock(table_mutex());
  return ++order->requested;
}

std::expected<FileWriteOutcome, std::string> write_latest(const fs::path& path, std::string_view text,
                                                          std::uint64_t ticket) {
  auto order = order_of(path);
  std::lock_guard write_lock(order->write);
  {
    std::lock_guard lock(table_mutex());
    // A later request is either written already or on its way; it carries
    // the newer text, so this one has nothing left to say.
    if (ticket <= order->written || ticket < order->requested) return FileWriteOutcome::Superseded;
  }
  if (auto done = base::atomic_write(path, base::as_bytes(text), project::loro_serde::temporary_path(path)); !done) {
    return std::unexpected(done.error().reason());
  }
  std::lock_guard lock(table_mutex());
  order->written = ticket;
  return FileWriteOutcome::Written;
}

void file_write_thread(fs::path path, std::string text, std::uint64_t ticket) {
  auto log = base::logger("ve_app");
  auto outcome = write_latest(path, text, ticket);
  if (!outcome) {
    log->warn("Failed to save chat history: {}", outcome.error());
  } else if (*outcome == FileWriteOutcome::Written) {
    log->info("Chat history saved to {}", json::debug_string(path.string()));
  }
}

void start_file_write(const fs::path& path, std::string text) {
  const std::uint64_t ticket = file_write_ticket(path);
  base::spawn_named("file-write", [path, text = std::move(text), ticket]() mutable {
    file_write_thread(std::move(path), std::move(text), ticket);
  });
}

}  // namespace ve::app
