/*
 * Starts child processes with posix_spawnp, collects their output and reports how they ended.
 * spawn hands back a Child holding the pid and the read ends of two pipes; the caller drains both,
 * then calls wait_for once, and kill_group is valid only before that wait. run_captured goes
 * through this whole sequence itself and gathers both streams in memory. Fd closes each descriptor
 * on early returns too, and system errors come back as text from os_error_text.
 */
#include "export_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

// POSIX leaves this declaration to the program. spawn passes it on so that the child gets the same
// environment.
extern char** environ;

namespace ve::tools::export_ops::process {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

// Closes the descriptor it held before taking over the new one. Without the self-check, a move
// onto itself would close the descriptor it is meant to keep.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second reset, or the destructor after it, do nothing; closing the old number again
  // could hit a descriptor opened since.
  fd_ = -1;
}

namespace {

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of every child under their original numbers. A write end
  // left open in some child would keep the reader from seeing the end of the output. The copies
  // made by dup2 in spawn do not carry the flag, so the child keeps those.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // Each flag is set only after its init succeeded, so the destructor does not destroy an object
  // that was never set up.
  bool have_actions = false;
  bool have_attr = false;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::expected<Child, std::string> spawn(const std::string& program, const std::vector<std::string>& args) {
  auto out = make_pipe();
  if (!out) return std::unexpected(os_error_text(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(os_error_text(err.error()));

  SpawnSetup setup;
  // The posix_spawn functions return the error number instead of setting errno, so `rc` is what
  // goes into the message.
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  setup.have_actions = true;
  rc = posix_spawnattr_init(&setup.attr);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  setup.have_attr = true;

  // ffmpeg reads commands from a terminal on its standard input; it gets the
  // null device so that nothing the editor's terminal receives reaches it.
  if ((rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) != 0 ||
      (rc = posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO)) != 0 ||
      (rc = posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO)) != 0)
    return std::unexpected(os_error_text(rc));

  // A blocked or ignored signal stays so across exec. The empty mask and the defaults give the
  // child normal handling of these signals, whatever the editor has set for itself.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  // The attributes take effect only with their flags set. Group 0 means a new group numbered like
  // the child's pid, which is what lets kill_group address it as `-pid`.
  if ((rc = posix_spawnattr_setflags(&setup.attr,
                                     POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0 ||
      (rc = posix_spawnattr_setpgroup(&setup.attr, 0)) != 0 ||
      (rc = posix_spawnattr_setsigmask(&setup.attr, &no_signals)) != 0 ||
      (rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults)) != 0)
    return std::unexpected(os_error_text(rc));

  std::vector<char*> argv;
  // Room for the program name and the closing null pointer. The entries point into `program` and
  // `args`, which outlive the call.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(os_error_text(rc));

  Child child;
  child.pid = pid;
  // Only the read ends move out. The parent's write ends close when `out` and `err` go out of
  // scope; were they kept open, the pipes would never report their end.
  child.stdout_pipe = std::move(out->read);
  child.stderr_pipe = std::move(err->read);
  return child;
}

// Retries when a signal interrupts the wait. Success reaps the child, after which its pid may be
// reused and must not be waited for or killed.
std::expected<int, std::string> wait_for(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return std::unexpected(os_error_text(errno));
  }
}

void kill_group(pid_t pid) noexcept {
  // For kill, 0 would mean the caller's own group, and negating the default pid of -1 would
  // address process 1.
  if (pid <= 0) return;
  // The child leads its own group; should it have left it, kill it alone.
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// The exit code has a meaning only after a normal exit, so a child ended by a signal gives false.
bool exited_cleanly(int wait_status) noexcept { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

std::expected<Captured, std::string> run_captured(const std::string& program, const std::vector<std::string>& args) {
  auto child = spawn(program, args);
  if (!child) return std::unexpected(child.error());

  Captured captured;
  // These are plain copies of the descriptor numbers; `child` still owns and closes them.
  std::array<pollfd, 2> fds{pollfd{child->stdout_pipe.get(), POLLIN, 0}, pollfd{child->stderr_pipe.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&captured.out, &captured.err};
  int open_count = 2;
  char buf[8192];
  while (open_count > 0) {
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event leads to a read, including a hang-up without data: the read then returns 0 and
      // closes that stream's entry.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;  // ignored by poll from now on
        --open_count;
      }
    }
  }
  // If poll failed, the child may still be writing. Closing the pipes first makes those writes
  // fail, so they cannot block the child and hang the wait.
  child->stdout_pipe.reset();
  child->stderr_pipe.reset();
  auto status = wait_for(child->pid);
  if (!status) return std::unexpected(status.error());
  captured.wait_status = *status;
  return captured;
}

// Meant for reading in the log, not for pasting into a shell: "$" and backquotes are put in quotes
// but not escaped.
std::string command_text(std::string_view program, const std::vector<std::string>& args) {
  const auto part = [](std::string_view s) {
    // An empty argument is not plain, so it shows up as a pair of quotes instead of vanishing
    // between two spaces.
    const bool plain = !s.empty() && s.find_first_of(" \t\n\"'\\$`;&|()<>[]*?{}") == std::string_view::npos;
    if (plain) return std::string(s);
    std::string q = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') q.push_back('\\');
      if (c == '\n') {
        q += "\\n";
        continue;
      }
      q.push_back(c);
    }
    q.push_back('"');
    return q;
  };
  std::string text = part(program);
  for (const auto& a : args) {
    text.push_back(' ');
    text += part(a);
  }
  return text;
}

}  // namespace ve::tools::export_ops::process
