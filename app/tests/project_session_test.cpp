// The open project's owner on its own: what an edit is followed by, what a
// replacement takes with the old project, and when it saves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "project/project_session.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using Save = ProjectSession::EditOptions::Save;

// A session whose hooks count what they were asked for.
struct Counted {
  ProjectSession session;
  project::UserSettings settings;
  int rebuilds = 0;
  int switch_clears = 0;
  fs::path folder = fs::temp_directory_path() / ("project_session_" + std::to_string(getpid()));

  Counted() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    session.settings = &settings;
    session.rebuild_preview = [this] { ++rebuilds; };
    session.clear_for_switch = [this] { ++switch_clears; };
    session.mutable_project().path = folder;
  }
  ~Counted() { fs::remove_all(folder); }

  bool saved() const { return fs::exists(folder / "project.loro"); }
  // An edit that adds a marker to the active sequence, or changes nothing.
  bool add_marker(ProjectSession::EditOptions options, bool changes = true) {
    return session.edit(
        "Add marker",
        [&](core::Project& p) {
          if (changes) p.active_sequence()->markers.push_back(core::Marker::create("m", 1.0));
          return changes;
        },
        options);
  }
};

TEST(ProjectSession, AnEditIsFollowedAsItsOptionsSay) {
  struct Case {
    const char* name;
    ProjectSession::EditOptions options;
    bool changes;
    std::size_t snapshots;
    bool dirty;
    int rebuilds;
    bool saved;
    bool pending;
  } cases[] = {
      {"a user's edit", {}, true, 1, true, 1, true, false},
      {"no snapshot", {.snapshot = false}, true, 0, true, 1, true, false},
      {"an inspector's edit", {.snapshot = false, .rebuild_preview = false, .save = Save::Pending}, true, 0, true, 0,
       false, true},
      {"quiet", {.mark_dirty = false, .rebuild_preview = false, .save = Save::None}, true, 1, false, 0, false, false},
      // The snapshot was taken before the change ran; nothing else follows.
      {"a change that changed nothing", {}, false, 1, false, 0, false, false},
  };
  for (const auto& c : cases) {
    Counted s;
    EXPECT_EQ(s.add_marker(c.options, c.changes), c.changes) << c.name;
    EXPECT_EQ(s.session.undo_system.undo_stack.size(), c.snapshots) << c.name;
    EXPECT_EQ(s.session.collab_dirty, c.dirty) << c.name;
    EXPECT_EQ(s.rebuilds, c.rebuilds) << c.name;
    EXPECT_EQ(s.saved(), c.saved) << c.name;
    EXPECT_EQ(s.session.pending_save_project, c.pending) << c.name;
    EXPECT_EQ(s.session.project().active_sequence()->markers.size(), c.changes ? 1u : 0u) << c.name;
  }
}

TEST(ProjectSession, TheAutoSaveFollowsItsSettingAndTheFolder) {
  Counted off;
  off.settings.auto_save = false;
  off.add_marker({});
  EXPECT_FALSE(off.saved()) << "auto-save off";

  Counted no_folder;
  no_folder.session.mutable_project().path.reset();
  no_folder.add_marker({});
  EXPECT_FALSE(no_folder.saved());
  EXPECT_FALSE(no_folder.session.save_failure) << "no folder is no failed save";

  // A folder that is a file cannot take "project.loro": a failure kept for
  // the user, which the next save that works clears.
  Counted blocked;
  const fs::path file = blocked.folder / "blocker";
  { std::ofstream(file) << "x"; }
  blocked.session.mutable_project().path = file;
  blocked.add_marker({});
  ASSERT_TRUE(blocked.session.save_failure);
  EXPECT_EQ(blocked.session.save_failure->file, file / "project.loro");
  blocked.session.mutable_project().path = blocked.folder;
  blocked.add_marker({});
  EXPECT_TRUE(blocked.saved());
  EXPECT_FALSE(blocked.session.save_failure);
}

TEST(ProjectSession, UndoAndRedoRestoreAndAreNotSaved) {
  Counted s;
  s.add_marker({.save = Save::None});
  s.session.collab_dirty = false;
  s.session.undo();
  EXPECT_TRUE(s.session.project().active_sequence()->markers.empty());
  EXPECT_TRUE(s.session.collab_dirty);
  EXPECT_EQ(s.rebuilds, 2);
  s.session.redo();
  EXPECT_EQ(s.session.project().active_sequence()->markers.size(), 1u);
  EXPECT_EQ(s.rebuilds, 3);
  EXPECT_FALSE(s.saved());

  // Nothing to undo: nothing follows.
  Counted fresh;
  fresh.session.undo();
  EXPECT_FALSE(fresh.session.collab_dirty);
  EXPECT_EQ(fresh.rebuilds, 0);
}

TEST(ProjectSession, OnlyASwitchTakesTheOldProjectsStateWithIt) {
  for (const auto why : {ProjectSession::Replacement::Switch, ProjectSession::Replacement::Reload,
                         ProjectSession::Replacement::NewState}) {
    Counted s;
    s.add_marker({.save = Save::None});
    s.session.set_committed_baseline(s.session.project());
    s.session.pending_save_project = true;
    s.session.pending_load_project = true;
    s.session.save_failure = ProjectSession::SaveFailure{"/x/project.loro", "disk full"};
    s.rebuilds = 0;

    s.session.replace(core::Project::create("Next"), why);
    EXPECT_EQ(s.session.project().name, "Next");
    const bool cleared = why == ProjectSession::Replacement::Switch;
    EXPECT_EQ(s.switch_clears, cleared ? 1 : 0);
    EXPECT_EQ(s.session.committed_baseline().has_value(), !cleared);
    EXPECT_EQ(s.session.undo_system.undo_stack.empty(), cleared);
    EXPECT_EQ(s.session.pending_save_project, !cleared);
    EXPECT_EQ(s.session.pending_load_project, !cleared);
    EXPECT_EQ(s.session.save_failure.has_value(), !cleared);
    EXPECT_EQ(s.rebuilds, 0) << "the preview follows a replacement at its site";
  }
}

}  // namespace
}  // namespace ve::app
