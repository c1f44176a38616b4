#pragma once
// Child processes for the tests and benchmarks that run the real editor:
// started with an argument vector and an environment, waited for with a
// limit, and their CPU time read from procfs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ve::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Child {
  pid_t pid = -1;
  fs::path out;
  fs::path err;
};

inline Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& dir,
                   const std::string& tag) {
  Child c;
  c.out = dir / (tag + ".stdout");
  c.err = dir / (tag + ".stderr");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int rc = posix_spawn(&c.pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) c.pid = -1;
  return c;
}

// The exit status, or nullopt when the child is still running after `limit`.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  if (!wait_exit(pid, 0ms)) {
    kill(pid, SIGKILL);
    wait_exit(pid, 5000ms);
  }
}

// User plus system CPU time of a process, in seconds.
inline double cpu_seconds(pid_t pid) {
  std::string stat = slurp(fs::path("/proc") / std::to_string(pid) / "stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU a process uses over `window` once it has gone quiet. An input's last
// frames, and what they started, can still run for a while on a loaded
// machine, so windows are measured back to back until one stays under `most`
// or `bound` has passed; the figure of the last window is returned. A process
// that keeps working never has a quiet window and is reported as it is.
inline double settled_cpu_seconds(pid_t pid, std::chrono::milliseconds window, double most,
                                  std::chrono::milliseconds bound = std::chrono::milliseconds(30000)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(window);
    const double used = cpu_seconds(pid) - before;
    if (used < most || std::chrono::steady_clock::now() + window > until) return used;
  }
}

// CPU time of a process's threads less those of Mesa's software rasteriser
// ("llvmpipe-N"): under Xvfb they do the work a graphics card does for a user,
// so what is left is the editor's own work.
inline double cpu_seconds_without_rasteriser(pid_t pid) {
  unsigned long long ticks = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    if (slurp(task.path() / "comm").starts_with("llvmpipe")) continue;
    const std::string stat = slurp(task.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stoull(field);
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of every thread of a process in nanoseconds, from the scheduler's
// statistics (finer than the clock ticks of "stat").
inline double cpu_seconds_precise(pid_t pid) {
  double total = 0.0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::istringstream in(slurp(task.path() / "schedstat"));
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) / 1e9;
  }
  return total;
}

// An X server of its own (1600 x 1000, 24 bits) and its display name. Its
// keys do not repeat: on a loaded machine xdotool can be held up for longer
// than the repeat delay between a key's press and its release, and the editor
// would rightly take the repeats as more of that key.
inline std::optional<std::pair<Child, std::string>> start_xvfb(const fs::path& logs) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  const std::vector<std::string> argv = {
      "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
      "-noreset",      "-r"};
  Child xvfb = spawn(argv, env, logs, "xvfb");
  close(fds[1]);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  char ch = 0;
  while (poll(&pfd, 1, 30000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  if (xvfb.pid <= 0 || number.empty()) {
    stop(xvfb.pid);
    return std::nullopt;
  }
  return std::pair{xvfb, ":" + number};
}

// Ends an X server from start_xvfb: asked to, then made to when it lingers.
inline void stop_xvfb(const Child& xvfb) {
  if (xvfb.pid <= 0) return;
  kill(xvfb.pid, SIGTERM);
  if (!wait_exit(xvfb.pid, 5000ms)) stop(xvfb.pid);
}

// Runs a tool (ffmpeg) to its end with the system's PATH; true when it exits 0.
inline bool run_tool(const std::vector<std::string>& argv) {
  Child c = spawn(argv, {"PATH=/usr/bin:/bin"}, fs::temp_directory_path(), "ffmpeg_" + std::to_string(getpid()));
  const auto status = wait_exit(c.pid, 60000ms);
  // The logs sit in the shared temporary folder, named by this process.
  std::error_code ec;
  fs::remove(c.out, ec);
  fs::remove(c.err, ec);
  return status && *status == 0;
}

// ffmpeg's arguments for a film of the lavfi sources `picture` and `sound`,
// as long as the shorter, encoded by `codecs`.
inline std::vector<std::string> ffmpeg_film(const std::string& picture, const std::string& sound,
                                            const std::vector<std::string>& codecs, const fs::path& out) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   picture,           "-f", "lavfi", "-i", sound};
  argv.insert(argv.end(), codecs.begin(), codecs.end());
  argv.insert(argv.end(), {"-shortest", out.string()});
  return argv;
}

// A test-card film made by ffmpeg: `size` ("320x180") at 24 frames a second
// for `seconds`, with a 440 Hz tone as long when `sound`.
inline bool make_test_film(const fs::path& out, const std::string& size, int seconds, bool sound) {
  const std::string length = std::to_string(seconds);
  const std::string picture = "testsrc=size=" + size + ":rate=24:duration=" + length;
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture};
  if (sound) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + length, "-shortest"});
  argv.insert(argv.end(), {"-pix_fmt", "yuv420p", out.string()});
  return run_tool(argv);
}

// The editor started with `home` as its home skips the welcome screen and
// opens `folder`, the project `name` its user last worked on. `more_settings`
// are the settings file's other members ("\"auto_save_interval\": 5").
// Returns the editor's config folder.
inline fs::path last_worked_on(const fs::path& home, const fs::path& folder, const std::string& name,
                               const std::string& more_settings = {}) {
  const fs::path config = home / ".config" / "quillaro";
  fs::create_directories(config);
  std::ofstream(config / "settings.json")
      << R"({"show_welcome_screen": false)" << (more_settings.empty() ? "" : ", " + more_settings) << "}";
  std::ofstream(config / "recent_projects.json")
      << R"({"projects": [{"path": ")" << folder.string() << R"(", "name": ")" << name
      << R"(", "last_opened": "2026-01-02T03:04:05Z"}], "limit": 20})";
  return config;
}

}  // namespace ve::app::testing
