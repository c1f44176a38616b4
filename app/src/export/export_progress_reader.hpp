#pragma once
// Collects a child process's progress lines into a text shared with the job
// that reads it from time to time.
#include <memory>
#include <mutex>
#include <string>

namespace ve::app {

struct SharedProgressText {
  std::mutex mutex;
  std::string text;     // every line read so far, each ending in a line feed
  bool broken = false;  // a holder failed while holding the lock; nothing more is appended
};

// Thread body: reads `fd` (the read end of the pipe, closed at the end) line by
// line until its end or a read error, dropping each line's line feed and one
// carriage return before it, and appends each line and a line feed. A line
// that is not valid UTF-8 is taken with its bad bytes replaced.
void export_progress_reader_thread(std::shared_ptr<SharedProgressText> shared, int fd);

}  // namespace ve::app
