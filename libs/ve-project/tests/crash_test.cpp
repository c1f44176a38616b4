// A project killed at random points while it saves, commits and changes
// branches: every acknowledged save and commit survives, the history reads
// whole, and the next open leaves no temporary behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "test_support.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/temporaries.hpp"

extern char** environ;

namespace ve::project {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

struct Driver {
  pid_t pid = -1;
  int out = -1;
  std::string text;  // everything read so far

  Driver(const fs::path& dir, std::uint64_t seed) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    const std::string program = VE_CRASH_DRIVER, folder = dir.string(), seed_text = std::to_string(seed);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()),
                    const_cast<char*>(seed_text.c_str()), nullptr};
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
  }
  ~Driver() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.starts_with(prefix);
    return n;
  }
  // Reads until `saves` saves are acknowledged, the driver ends, or the limit passes.
  bool read_until(std::size_t saves, Clock::time_point limit) {
    while (count("saved ") < saves) {
      if (Clock::now() > limit) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Kills it, reaps it and reads what it said before it died.
  int kill_and_drain() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    char buf[4096];
    for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return status;
  }
  // The complete lines only: a line cut by the kill was never acknowledged.
  std::vector<std::string> lines() const {
    std::vector<std::string> out_lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out_lines.push_back(text.substr(start, end - start));
    return out_lines;
  }
};

bool is_ours(const fs::path& path) {
  const std::string name = path.filename().string();
  return temporaries::is_replace_temporary(name) || name.starts_with(".tmp_") || name.starts_with("loro.rebuild-");
}

std::vector<fs::path> temporaries_below(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (is_ours(e.path())) found.push_back(e.path());
  return found;
}

TEST(Crash, KilledAtRandomPointsLosesNoAcknowledgedSaveAndLeavesNoTemporary) {
  TempDir root;
  const fs::path dir = root / "P";
  std::mt19937_64 rng(20261216);
  int last_saved = 0;
  std::map<std::string, std::set<std::string>> acknowledged;  // branch → commit ids
  std::size_t killed_with_temporaries = 0;
  const auto started = Clock::now();
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    Driver driver(dir, rng());
    ASSERT_GT(driver.pid, 0);
    // A few steps in, then a little further to land anywhere inside a step.
    ASSERT_TRUE(driver.read_until(1 + rng() % 3, Clock::now() + std::chrono::seconds(30))) << driver.text;
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    const int status = driver.kill_and_drain();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the driver ended by itself: " << status;
    for (const std::string& line : driver.lines()) {
      if (line.starts_with("saved ")) last_saved = std::stoi(line.substr(6));
      if (line.starts_with("commit ")) {
        std::istringstream words(line.substr(7));
        std::string branch, id;
        words >> branch >> id;
        acknowledged[branch].insert(id);
      }
    }
    const auto left = temporaries_below(dir);
    killed_with_temporaries += !left.empty();

    // The next open removes what the kill left once it is older than the open.
    for (const auto& tmp : left) {
      std::error_code ec;
      const auto written = fs::last_write_time(tmp, ec);
      const auto limit = Clock::now() + std::chrono::seconds(5);
      while (!ec && temporaries::before_now() <= written && Clock::now() < limit) std::this_thread::yield();
    }
    auto handle = ProjectHandle::open(dir);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(temporaries_below(dir), std::vector<fs::path>{});

    auto project = loro_serde::load_from_loro_file(dir / "project.loro");
    ASSERT_TRUE(project) << project.error().message;
    const int on_disk = std::stoi(project->name.substr(5));
    // The last acknowledged save, or one that finished before it could be acknowledged.
    EXPECT_TRUE(on_disk == last_saved || on_disk == last_saved + 1) << on_disk << " after " << last_saved;
    last_saved = on_disk;

    // The branch store opens, or, cut off while it was first made, is
    // made whole from the history by the next commit.
    if (!handle->branch_store && fs::exists(dir / ".quillaro" / "loro")) {
      auto id = handle->commit_project("after the kill", *project);
      ASSERT_TRUE(id) << id.error();
      acknowledged[handle->vcs.current_branch()].insert(storage::hash_to_hex(*id));
      EXPECT_TRUE(handle->branch_store) << "the branch store is rebuilt";
    }
    // The history reads whole and holds every acknowledged commit.
    for (const auto& [branch, ids] : acknowledged) {
      auto head = handle->vcs.head_commit_id_for_branch(branch);
      ASSERT_TRUE(head) << head.error();
      std::set<std::string> reachable;
      for (const auto& id : handle->vcs.reachable_commits(branch)) {
        auto state = handle->vcs.state_at_commit(id);
        ASSERT_TRUE(state) << storage::hash_to_hex(id) << ": " << state.error();
        reachable.insert(storage::hash_to_hex(id));
      }
      for (const auto& id : ids) EXPECT_TRUE(reachable.contains(id)) << branch << " lost " << id;
    }
    auto log = handle->vcs.log();
    ASSERT_TRUE(log) << log.error();
  }
  // The kills did land inside writes, not only between them.
  EXPECT_GT(killed_with_temporaries, 0u);
  RecordProperty("seconds",
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()));
}

}  // namespace
}  // namespace ve::project
