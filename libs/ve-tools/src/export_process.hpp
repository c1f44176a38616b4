#pragma once
// Child processes for the exports: ffmpeg started from an argument vector
// (never through a shell) with its standard input on the null device and its
// standard output and error on pipes.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ve::tools::export_ops::process {

// The system's message for an error number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// A pipe end that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() noexcept;
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Child {
  pid_t pid = -1;
  Fd stdout_pipe;
  Fd stderr_pipe;
};

// Starts `program` (a path, or a bare name looked up on the search path) in
// a process group of its own, so that killing it also ends anything it
// started. Fails with the system's message.
std::expected<Child, std::string> spawn(const std::string& program, const std::vector<std::string>& args);

// Waits for the child to end; the raw wait status, or the system's message.
std::expected<int, std::string> wait_for(pid_t pid);

// Kills the child's process group at once; failures are ignored.
void kill_group(pid_t pid) noexcept;

// True for a normal exit with code 0.
bool exited_cleanly(int wait_status) noexcept;

struct Captured {
  int wait_status{};
  std::string out;
  std::string err;
};

// Runs the program to its end, reading both pipes together so that neither
// can fill up and stall it.
std::expected<Captured, std::string> run_captured(const std::string& program, const std::vector<std::string>& args);

// Reads `fd` to its end in 8192-byte blocks, calling `on_line` for every
// line (split at "\n", a trailing "\r" removed; a last line without "\n"
// too). Interrupted reads are retried; any other read error ends reading.
template <class F>
void read_lines(int fd, F&& on_line);

// "program arg arg …" for the log, each part quoted as debug text when it
// holds anything but plain characters.
std::string command_text(std::string_view program, const std::vector<std::string>& args);

}  // namespace ve::tools::export_ops::process

#include <unistd.h>

#include <cerrno>

namespace ve::tools::export_ops::process {

template <class F>
void read_lines(int fd, F&& on_line) {
  std::string pending;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = pending.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(pending.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      on_line(line);
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) {
    std::string_view line(pending);
    if (line.back() == '\r') line.remove_suffix(1);
    on_line(line);
  }
}

}  // namespace ve::tools::export_ops::process
