/*
 * Splits the bytes of a pipe into lines and appends them to text guarded by a mutex, which is
 * taken per line and never held during a blocking read.
 */
#include "export/export_progress_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "ve/base/utf8.hpp"

namespace ve::app {

namespace {

constexpr std::size_t kBufferBytes = 8192;

void append_line(SharedProgressText& shared, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::lock_guard lock(shared.mutex);
  if (shared.broken) return;
  try {
    shared.text += base::utf8::from_lossy(line);
    shared.text += '\n';
  } catch (...) {
    // The text may now end in a line without its line feed; the flag stops later lines from being
    // joined to it.
    shared.broken = true;
  }
}

}  // namespace

void export_progress_reader_thread(std::shared_ptr<SharedProgressText> shared, int fd) {
  std::vector<char> buffer(kBufferBytes);
  std::string pending;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      append_line(*shared, std::string_view(pending).substr(start, nl - start));
    }
    // Keeps the unfinished tail for the next read: after "a\nbc", start is 2 and "bc" stays.
    pending.erase(0, start);
  }
  if (!pending.empty()) append_line(*shared, pending);
  ::close(fd);
}

}  // namespace ve::app
