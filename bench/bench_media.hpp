/*
 * Returns the path of a named media file, running ffmpeg as a child process only when the cache
 * folder has no file of that name. The name alone decides: a file made earlier with other
 * arguments is returned as it is.
 */
#pragma once
// Media for the benchmarks, made with ffmpeg on first use and kept in
// $TMPDIR/ve-codec-bench-<uid>.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ve::bench {

namespace fs = std::filesystem;

// Runs ffmpeg with its output thrown away; false when it fails.
inline bool run_ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp("ffmpeg", cargv.data());
    // Reached only when execvp fails; _exit ends the child without running the exit handlers it
    // inherited from the benchmark.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline fs::path media(const std::string& name, std::vector<std::string> args) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("ve-codec-bench-" + std::to_string(getuid()));
    fs::create_directories(d);
    return d;
  }();
  const fs::path out = dir / name;
  if (fs::exists(out)) return out;
  // ffmpeg writes under a name holding the process id, and only a finished file gets the final
  // name, so a failed run is not mistaken for a cached file. The name comes last to keep its
  // extension, from which ffmpeg picks the container.
  const fs::path tmp = dir / ("part-" + std::to_string(getpid()) + "-" + name);
  args.push_back(tmp.string());
  if (!run_ffmpeg(args)) throw std::runtime_error("could not make " + name);
  fs::rename(tmp, out);
  return out;
}

}  // namespace ve::bench
