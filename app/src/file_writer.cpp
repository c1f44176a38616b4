#include "file_writer.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/json/debug.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/recent_projects.hpp"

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

namespace {

// Writes running on threads of their own, joined by whoever waits for them.
base::ThreadGroup& writers() {
  static base::ThreadGroup threads;
  return threads;
}

void spawn_write(std::function<void()> write) { writers().spawn("file-write", std::move(write)); }

void write_recent_list(const fs::path& path, const std::string& text, std::uint64_t ticket) {
  if (auto outcome = write_latest(path, text, ticket); !outcome)
    base::logger("ve_app")->warn("Failed to save the recent projects list: {}", outcome.error());
}

}  // namespace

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
  spawn_write([path, text = std::move(text), ticket]() mutable {
    file_write_thread(std::move(path), std::move(text), ticket);
  });
}

void save_recent_list(const project::RecentProjects& list, bool wait) {
  auto text = list.to_json_pretty();
  if (!text) {
    base::logger("ve_app")->warn("Failed to save the recent projects list: {}", text.error().message());
    return;
  }
  const fs::path path = project::RecentProjects::file_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The ticket is taken here, on the asking thread: it fixes this list's place
  // among all the writes of the file.
  const std::uint64_t ticket = file_write_ticket(path);
  if (wait) {
    write_recent_list(path, *text, ticket);
  } else {
    spawn_write([path, text = std::move(*text), ticket] { write_recent_list(path, text, ticket); });
  }
}

void wait_for_file_writes() {
  // A write may start another while it runs; the wait covers those too.
  while (writers().running() > 0) writers().join_all();
}

}  // namespace ve::app
