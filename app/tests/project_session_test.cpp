// The open project's owner on its own: what an edit is followed by, what a
// replacement takes with the old project, and when it saves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "project/project_session.hpp"
#include "ve/project/loro_serde.hpp"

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
  // The saver may still be writing into the folder: members go only after
  // this body, so the folder is removed once its saves have ended.
  ~Counted() {
    session.wait_for_saves();
    fs::remove_all(folder);
  }

  // Whether "project.loro" is there once the saves asked for have ended.
  bool saved() {
    session.wait_for_saves();
    return fs::exists(folder / "project.loro");
  }
  std::size_t saved_markers() {
    session.wait_for_saves();
    auto p = project::loro_serde::load_from_loro_file(folder / "project.loro");
    return p ? p->active_sequence()->markers.size() : 0;
  }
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
      {"an inspector's edit",
       {.snapshot = false, .rebuild_preview = false, .save = Save::Pending},
       true,
       0,
       true,
       0,
       false,
       true},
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
  EXPECT_FALSE(blocked.saved());
  ASSERT_TRUE(blocked.session.save_failure);
  EXPECT_EQ(blocked.session.save_failure->file, file / "project.loro");
  blocked.session.mutable_project().path = blocked.folder;
  blocked.add_marker({});
  EXPECT_TRUE(blocked.saved());
  EXPECT_FALSE(blocked.session.save_failure);
}

// The auto-save writes on the saver's thread: however many edits ask for it
// while it writes, the file ends with the last state, and a save the user
// asks for afterwards is not overwritten by an older one still queued.
TEST(ProjectSession, TheFileEndsWithTheLastStateAskedFor) {
  Counted s;
  for (int i = 0; i < 40; ++i) s.add_marker({});
  EXPECT_EQ(s.saved_markers(), 40u);
  const auto ended = s.session.take_save_outcomes();
  ASSERT_FALSE(ended.empty());
  EXPECT_LE(ended.size(), 40u) << "a save that would be overwritten at once is dropped";
  for (const auto& outcome : ended) EXPECT_TRUE(outcome.result) << outcome.result.error();

  for (int i = 0; i < 10; ++i) s.add_marker({});
  s.session.mutable_project().active_sequence()->markers.push_back(core::Marker::create("last", 2.0));
  ASSERT_TRUE(s.session.save_project_to(s.folder / "project.loro"));
  EXPECT_EQ(s.saved_markers(), 51u);
}

// The saver copies the project on its own thread, for a save and for a copy
// shared (a hosted session's), and lets a reader (a session document taking
// in what changed) read the project itself there. Each way of changing the
// project waits for that copy or read and its hand-over, so a change made
// right after one was asked for is not in it (nor half in it). A reader
// alone, with nothing else asked for, is served as well.
TEST(ProjectSession, AChangeRightAfterASaveOrAShareIsNotInIt) {
  using Change = std::function<void(ProjectSession&)>;
  const std::pair<const char*, Change> changes[] = {
      {"the project for changes", [](ProjectSession& s) { s.mutable_project().active_sequence()->markers.clear(); }},
      {"an edit",
       [](ProjectSession& s) {
         s.edit("Clear", [](core::Project& p) { p.active_sequence()->markers.clear(); }, {.save = Save::None});
       }},
      {"a new state",
       [](ProjectSession& s) {
         core::Project next = s.project();
         next.active_sequence()->markers.clear();
         s.replace(std::move(next), ProjectSession::Replacement::NewState);
       }},
  };
  for (const bool reader_alone : {false, true})
    for (const auto& [what, change] : changes) {
      SCOPED_TRACE(reader_alone ? "a reader alone" : "a save, a share and a reader");
      Counted s;
      for (int i = 0; i < 5; ++i) s.add_marker({.save = Save::None});
      std::shared_ptr<const core::Project> shared;  // handed over on the saver's thread
      if (!reader_alone) {
        ASSERT_TRUE(s.session.queue_project_save(ProjectSaver::Kind::Autosave));
        s.session.share_project([&](std::shared_ptr<const core::Project> copy) { shared = std::move(copy); });
      }
      std::optional<std::size_t> read_markers;
      bool read_in_place = false;
      s.session.read_project([&](const core::Project& p) {
        read_markers = p.active_sequence()->markers.size();
        read_in_place = &p == &s.session.project();
      });
      change(s.session);
      EXPECT_EQ(read_markers, 5u) << what;
      EXPECT_TRUE(read_in_place) << what;
      if (!reader_alone) {
        ASSERT_TRUE(shared) << what;
        EXPECT_EQ(shared->active_sequence()->markers.size(), 5u) << what;
        EXPECT_EQ(s.saved_markers(), 5u) << what;
      }
      EXPECT_TRUE(s.session.project().active_sequence()->markers.empty()) << what;
    }
}

// An edit made inside another (an assistant's tool inside its turn) asks for
// the auto-save while the outer edit still changes the project: the save is
// queued once the outer edit has ended, with all it did.
TEST(ProjectSession, ASaveAskedForInsideAnEditIsQueuedWhenTheEditEnds) {
  Counted s;
  s.session.edit("Outer",
                 [&](core::Project& p) {
                   p.active_sequence()->markers.push_back(core::Marker::create("before", 1.0));
                   s.add_marker({});
                   EXPECT_FALSE(s.session.saver_.busy()) << "nothing is read while the edit runs";
                   p.active_sequence()->markers.push_back(core::Marker::create("after", 2.0));
                 },
                 {.save = Save::None});
  EXPECT_EQ(s.saved_markers(), 3u);
}

TEST(ProjectSession, ASaveAskedForIsWrittenBeforeTheSessionGoes) {
  const fs::path folder = fs::temp_directory_path() / ("project_session_end_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    project::UserSettings settings;
    ProjectSession session;
    session.settings = &settings;
    session.mutable_project().path = folder;
    for (int i = 0; i < 3; ++i)
      session.edit("Add marker",
                   [](core::Project& p) { p.active_sequence()->markers.push_back(core::Marker::create("m", 1.0)); });
  }
  auto p = project::loro_serde::load_from_loro_file(folder / "project.loro");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->active_sequence()->markers.size(), 3u);
  fs::remove_all(folder);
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

// A script of edits on a session: a user's ("u:name"), a grouped one
// ("g:step" adds the marker "step"), a grouped one that changes nothing
// ("g-"), a grouped one with a user's edit inside it ("g+step"), undo ("<"),
// redo (">") and the group's close ("|").
struct Scripted : Counted {
  EditGroup group{"Assistant"};

  void add(core::Project& p, const std::string& name) {
    p.active_sequence()->markers.push_back(
        core::Marker::create(name, static_cast<double>(p.active_sequence()->markers.size())));
  }
  void run(const std::vector<std::string>& script) {
    for (const std::string& step : script) {
      const std::string name = step.size() > 2 ? step.substr(2) : std::string();
      if (step.starts_with("u:")) {
        session.edit("Add marker", [&](core::Project& p) { add(p, name); });
      } else if (step.starts_with("g:")) {
        session.edit(name, [&](core::Project& p) { add(p, name); }, {.group = &group});
      } else if (step == "g-") {
        session.edit("list_clips", [](core::Project&) { return false; }, {.group = &group});
      } else if (step.starts_with("g+")) {
        session.edit(name, [&](core::Project&) { session.edit("Add 'clip'", [&](core::Project& p) { add(p, name); }); },
                     {.group = &group});
      } else if (step == "<") {
        session.undo();
      } else if (step == ">") {
        session.redo();
      } else if (step == "|") {
        group.close();
      }
    }
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : session.undo_system.undo_stack) out.push_back(e.description);
    return out;
  }
  std::vector<std::string> markers() const {
    std::vector<std::string> out;
    for (const auto& m : session.project().active_sequence()->markers) out.push_back(m.name);
    return out;
  }
};

TEST(ProjectSession, GroupedEditsUndoAsOneEntryBetweenTheUsersOwn) {
  using Names = std::vector<std::string>;
  const struct Case {
    const char* name;
    Names script;
    Names labels;       // the undo stack after the script, oldest first
    std::size_t redos;  // entries left on the redo stack
    Names after_undo;   // the markers once the newest entry is undone
  } cases[] = {
      {"one edit after the user's", {"u:a", "g:add_text"}, {"Add marker", "Assistant: add_text"}, 0, {"a"}},
      {"three edits are one entry", {"u:a", "g:x", "g:y", "g:z"}, {"Add marker", "Assistant: 3 edits"}, 0, {"a"}},
      {"a change of nothing records nothing and keeps the redo", {"u:a", "<", "g-"}, {}, 1, {}},
      {"changes of nothing around a change", {"g-", "g:x", "g-"}, {"Assistant: x"}, 0, {}},
      {"a user's edit in between starts a new entry",
       {"g:x", "u:a", "g:y"},
       {"Assistant: x", "Add marker", "Assistant: y"},
       0,
       {"x", "a"}},
      {"an edit inside takes no entry of its own", {"g+add_clip", "g:y"}, {"Assistant: 2 edits"}, 0, {}},
      {"after an undo the change is still recorded and the redo goes", {"u:a", "<", "g:x"}, {"Assistant: x"}, 0, {}},
      {"an undo of the group's entry: the next edit starts another",
       {"u:a", "g:x", "<", "g:y"},
       {"Add marker", "Assistant: y"},
       0,
       {"a"}},
      {"a closed group starts a new entry", {"g:x", "|", "g:y"}, {"Assistant: x", "Assistant: y"}, 0, {"x"}},
      {"redo after the group's undo brings it back",
       {"u:a", "g:x", "g:y", "<", ">"},
       {"Add marker", "Before redo"},
       0,
       {"a"}},
  };
  for (const auto& c : cases) {
    Scripted s;
    s.run(c.script);
    EXPECT_EQ(s.labels(), c.labels) << c.name;
    EXPECT_EQ(s.session.undo_system.redo_stack.size(), c.redos) << c.name;
    if (c.labels.empty()) continue;
    s.session.undo();
    EXPECT_EQ(s.markers(), c.after_undo) << c.name;
  }
}

TEST(ProjectSession, AGroupedEditIsFollowedAsAnyEdit) {
  Scripted s;
  s.run({"g-"});
  EXPECT_EQ(s.rebuilds, 0) << "nothing changed";
  EXPECT_FALSE(s.saved());
  s.run({"g:x"});
  EXPECT_EQ(s.rebuilds, 1);
  EXPECT_TRUE(s.session.collab_dirty);
  EXPECT_TRUE(s.saved());
  // The undo of the group's entry reaches the peers and the preview like any undo.
  s.session.collab_dirty = false;
  EXPECT_EQ(s.session.undo(), core::UndoOutcome::Restored);
  EXPECT_TRUE(s.session.collab_dirty);
  EXPECT_EQ(s.rebuilds, 2);
  EXPECT_TRUE(s.markers().empty());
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
