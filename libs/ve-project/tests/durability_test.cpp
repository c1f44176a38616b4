// Every file the project layer replaces is published only once its folder is
// on the device: a write whose folder flush fails is not reported done.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "fsync_fault.hpp"
#include "settings_fixture.hpp"
#include "test_support.hpp"
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/manifest.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/recent_projects.hpp"
#include "ve/project/settings.hpp"

namespace ve::project {
namespace {

using namespace testing_support;

class Durability : public SettingsFolder {
 protected:
  // Lies inside the fixture's temporary folder. The first test lets ProjectHandle::create fill it,
  // the second makes it by hand.
  fs::path project_dir() { return dir_.path() / "P"; }
};

// Each case writes the same target twice: first with folder flushes failing, then with the fault
// gone. The first must give an error that names the folder sync, the second must succeed, so a
// failed flush may not leave anything behind that blocks a retry.
TEST_F(Durability, AWriteWhoseFolderDoesNotFlushFails) {
  auto handle = ProjectHandle::create(project_dir(), "Film");
  ASSERT_TRUE(handle) << handle.error();
  ASSERT_TRUE(handle->commit_project("first", core::Project::create("Film")));
  const core::Project project = core::Project::create("Film");
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> write;  // the failure's text, none on success
  };
  // The writers return different error types, so the branch is picked at compile time: an error
  // with a message member gives that text, one without it is rendered by to_string().
  auto text = [](const auto& r) -> std::optional<std::string> {
    if (r) return std::nullopt;
    if constexpr (requires { r.error().message; })
      return r.error().message;
    else
      return r.error().to_string();
  };
  // The closures hold handle and project by reference, which is sound because they run only inside
  // this function.
  const std::vector<Case> cases = {
      {"project.loro", [&] { return text(loro_serde::save_to_loro_file(project, project_dir() / "project.loro")); }},
      {"manifest", [&] { return text(ProjectManifest::create("Film").save(project_dir())); }},
      {"settings.json", [&] { return text(UserSettings{}.save()); }},
      {"recent_projects.json", [&] { return text(RecentProjects{}.save()); }},
      {"commit", [&] { return text(handle->vcs.commit("second", std::string_view("state"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> failed;
    int refused = 0;
    {
      // The fault lasts for this inner block only, so its count is copied out before it is
      // destroyed and the retry below runs without it.
      testing::FolderSyncFailure failing(EIO);
      failed = c.write();
      refused = failing.refused();
    }
    ASSERT_TRUE(failed);
    // A lower bound, since one write may flush more than one folder.
    EXPECT_GE(refused, 1);
    EXPECT_NE(failed->find("sync folder "), std::string::npos) << *failed;
    auto again = c.write();
    EXPECT_FALSE(again) << *again;
  }
}

TEST_F(Durability, SmallFilesGoThroughFreshTemporaries) {
  // Names a crashed writer of the old fixed form left behind no longer stand in the way.
  ASSERT_TRUE(fs::create_directories(project_dir() / "Film.tmp" / "x"));
  // A folder with something in it can neither be opened as a file nor replaced by renaming a file
  // over it, so a writer still using this fixed name would fail.
  ASSERT_TRUE(fs::create_directories(file("settings.tmp") / "x"));
  ASSERT_TRUE(fs::create_directories(file("recent_projects.tmp") / "x"));
  EXPECT_TRUE(ProjectManifest::create("Film").save(project_dir()));
  EXPECT_TRUE(UserSettings{}.save());
  EXPECT_TRUE(RecentProjects{}.save());
  // The planted folders end in ".tmp" without the dash, so this search passes over them and finds
  // only left-over temporaries.
  for (const auto& folder : {project_dir(), config_dir()})
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace ve::project
