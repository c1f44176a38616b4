/*
 * Shows file panels by running zenity as a child process and reading the chosen path from its
 * standard output. A panel becomes an argument list, run_program collects the output and wait
 * status, and ZenityFileDialogs::run turns these into a path or nullopt. The scripted provider
 * starts no process: run() records the panel and blocks until answer() has queued a reply, with
 * its queue, panel list and waiting count under one mutex.
 */
#include "ve/platform/file_dialogs.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "ve/base/log.hpp"

extern char** environ;

namespace ve::platform {

namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_platform::file_dialogs"); }

// Runs `argv` with standard output on a pipe; the exit status and the output,
// or the errno of a start that failed.
struct Finished {
  int status = -1;
  std::string out;
};

// Returns nullopt only when the pipe or the start failed, and only then is start_error written.
// The status is the raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS.
std::optional<Finished> run_program(const std::vector<std::string>& args, int& start_error) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends from leaking into the child. The copy that dup2 puts on
  // standard output doesn't carry the flag, so it survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    start_error = errno;
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    start_error = rc;
    return std::nullopt;
  }
  Finished done;
  char buf[4096];
  // The end of the output is seen only when no write end is left open, hence the parent's close of
  // fds[1] above. Reading before waitpid matters too: a child that fills the pipe would block and
  // never exit.
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0)
      done.out.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  done.status = status;
  return done;
}

}  // namespace

std::vector<std::string> zenity_arguments(const FilePanel& panel, const std::string& program) {
  std::vector<std::string> args{program, "--file-selection"};
  if (panel.kind == PanelKind::Save) {
    args.emplace_back("--save");
    args.emplace_back("--confirm-overwrite");
    if (panel.default_name) args.push_back("--filename=" + *panel.default_name);
  } else if (panel.kind == PanelKind::Folder) {
    args.emplace_back("--directory");
    // The final "/" makes zenity open inside the folder rather than select it.
    if (panel.start_folder) args.push_back("--filename=" + *panel.start_folder + "/");
  }
  for (const auto& filter : panel.filters) {
    std::string arg = "--file-filter=" + filter.label + " |";
    // "mp4" becomes " *.mp4", while "*" stays " *", since "*.*" would miss names without a dot.
    for (const auto& ext : filter.extensions) arg += ext == "*" ? " *" : " *." + ext;
    args.push_back(std::move(arg));
  }
  return args;
}

// Cancel, a failed start, a crash and an empty answer all give nullopt; only the log tells the
// failures from a cancel.
std::optional<std::filesystem::path> ZenityFileDialogs::run(const FilePanel& panel) {
  int start_error = 0;
  auto done = run_program(zenity_arguments(panel, program_), start_error);
  if (!done) {
    log()->error("Cannot show the file panel: {} could not be started ({})", program_, std::strerror(start_error));
    return std::nullopt;
  }
  if (!WIFEXITED(done->status)) {
    log()->error("The file panel ({}) ended abnormally", program_);
    return std::nullopt;
  }
  const int code = WEXITSTATUS(done->status);
  if (code == 1) return std::nullopt;  // the user cancelled
  if (code != 0) {
    // posix_spawnp reports a missing program to the parent only through
    // the child's exit status 127.
    if (code == 127)
      log()->error("Cannot show the file panel: {} is not installed", program_);
    else
      log()->error("The file panel ({}) failed with exit status {}", program_, code);
    return std::nullopt;
  }
  std::string out = std::move(done->out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return std::nullopt;
  return std::filesystem::path(out);
}

// The answer is queued under the lock and announced after its release, so a woken run() needn't
// wait for this thread to let go of the mutex.
void ScriptedFileDialogs::answer(std::optional<std::filesystem::path> path) {
  {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(path));
  }
  ready_.notify_all();
}

std::optional<std::filesystem::path> ScriptedFileDialogs::run(const FilePanel& panel) {
  std::unique_lock lock(mutex_);
  panels_.push_back(panel);
  ++waiting_;
  // The predicate lets an answer queued beforehand be taken at once and guards against spurious
  // wakeups. A queued nullopt is an answer too, standing for a cancel.
  ready_.wait(lock, [&] { return !answers_.empty(); });
  --waiting_;
  auto path = std::move(answers_.front());
  answers_.pop_front();
  return path;
}

std::vector<FilePanel> ScriptedFileDialogs::panels() const {
  std::lock_guard lock(mutex_);
  return panels_;
}

std::size_t ScriptedFileDialogs::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace ve::platform
