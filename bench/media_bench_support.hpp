#pragma once
// What the media benchmarks share: running a program with its output thrown
// away, media made by ffmpeg on first use, and a quiet standard output.
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ve::bench {

// Runs `argv` (looked up on PATH) with standard output and error on /dev/null;
// true when it exits with 0.
inline bool run_program(std::vector<std::string> argv) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool run_ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(std::move(argv));
}

// $TMPDIR/ve-bench-media-<uid>/<name>, made by ffmpeg from `args` (the output
// path is appended) unless it exists.
inline std::filesystem::path bench_media(const std::string& name, std::vector<std::string> args) {
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("ve-bench-media-" + std::to_string(getuid()));
    fs::create_directories(d);
    return d;
  }();
  const fs::path out = dir / name;
  if (fs::exists(out)) return out;
  const fs::path tmp = dir / ("part-" + std::to_string(getpid()) + "-" + name);
  args.push_back(tmp.string());
  if (!run_ffmpeg(args)) throw std::runtime_error("could not make " + name);
  fs::rename(tmp, out);
  return out;
}

// While a benchmark runs, standard output goes to /dev/null and the logger
// shows errors only, so the result table stays readable.
class Quiet {
 public:
  Quiet() {
    spdlog::set_level(spdlog::level::err);
    std::fflush(stdout);
    saved_ = dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    ::close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, 1);
    ::close(saved_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace ve::bench
