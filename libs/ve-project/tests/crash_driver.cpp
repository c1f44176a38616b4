// Saves, commits and switches branches in a loop until it is killed, for the
// kill test (crash_test.cpp). Each finished step is acknowledged on stdout:
//   "ready"                      the project is open
//   "saved <n>"                  project.loro holds step n
//   "commit <branch> <hex id>"   the commit is on the branch
// Usage: ve_project_crash_driver <project folder> <seed>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <fmt/format.h>

#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/storage.hpp"

namespace fs = std::filesystem;
using namespace ve;

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: ve_project_crash_driver <project folder> <seed>");
  const fs::path dir = argv[1];
  std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));
  auto handle = fs::exists(dir) ? project::ProjectHandle::open(dir) : project::ProjectHandle::create(dir, "Crash");
  if (!handle) return fail("open: " + handle.error().to_string());
  const fs::path file = dir / "project.loro";
  core::Project p = core::Project::create("step 0");
  p.id = core::Id("crash-project");
  int step = 0;
  if (fs::exists(file)) {
    auto loaded = project::loro_serde::load_from_loro_file(file);
    if (!loaded) return fail("load: " + loaded.error().message);
    p = std::move(*loaded);
    step = std::atoi(p.name.c_str() + 5);
  }
  say("ready");
  for (;;) {
    ++step;
    p.name = fmt::format("step {}", step);
    core::MediaItem item = core::MediaItem::create(fmt::format("/media/{}.mp4", step % 12));
    item.id = core::Id(fmt::format("m{}", step % 12));
    item.content_description = std::string(2048 + rng() % 4096, static_cast<char>('a' + step % 26));
    p.media_pool[item.id.value] = item;
    if (auto saved = project::loro_serde::save_to_loro_file(p, file); !saved)
      return fail("save: " + saved.error().message);
    say(fmt::format("saved {}", step));
    // A branch is made from a commit: until there is one, every step commits.
    if (step % 3 != 2 || !handle->vcs.head_commit_id_for_branch(handle->vcs.current_branch())) {
      auto id = handle->commit_project(p.name, p);
      if (!id) return fail("commit: " + id.error().to_string());
      say(fmt::format("commit {} {}", handle->vcs.current_branch(), project::storage::hash_to_hex(*id)));
    } else {
      const std::string other = handle->vcs.current_branch() == "main" ? "side" : "main";
      if (!handle->vcs.head_commit_id_for_branch(other))
        if (auto made = handle->create_branch(other); !made) return fail("branch: " + made.error().to_string());
      if (auto moved = handle->checkout(other); !moved) return fail("checkout: " + moved.error().to_string());
    }
  }
}
