/*
 * Opens an address by running xdg-open with its standard streams on /dev/null, then blocks until
 * that process ends. Each failure, from the start to the exit status, comes back as a message for
 * the caller.
 */
#include "ve/platform/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace ve::platform {

std::expected<void, std::string> open_url(const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The address is one argument vector entry: no shell ever reads it.
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno, which is why rc goes to
  // strerror.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(fmt::format("could not start xdg-open: {}", std::strerror(rc)));
  int status = 0;
  // A signal can interrupt the wait with EINTR. Waiting again reaps the child and makes status
  // valid for the checks below.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fmt::format("could not wait for xdg-open: {}", std::strerror(errno)));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return std::unexpected(fmt::format("xdg-open exited with status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return std::unexpected(fmt::format("xdg-open was ended by signal {}", WTERMSIG(status)));
  return std::unexpected(std::string("xdg-open ended abnormally"));
}

}  // namespace ve::platform
