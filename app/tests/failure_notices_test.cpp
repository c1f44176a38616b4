// What the user is told when a save, an open or an import fails, and that no
// work goes without a word: saves on a real full disk (a small tmpfs), the
// window's close while the project is not saved, a damaged project file with
// its committed state beside it, and the start-up, history and import notices.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app.hpp"
#include "app_test_support.hpp"
#include "media_fixtures.hpp"
#include "small_disk_support.hpp"
#include "ui/export_windows.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessEditor;
using testing::read_all;
using testing::SmallDisk;
using testing::write_all;

bool has(const std::optional<std::string>& text, std::string_view part) {
  return text && text->find(part) != std::string::npos;
}

// The window was drawn in the last frame.
bool drawn(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active;
}
bool notice_drawn() { return drawn("Notice##notice"); }
bool close_prompt_drawn() { return drawn("Quit Without Saving?##close_prompt"); }

struct Failures : ::testing::Test {
  HeadlessEditor ed{"ve_app_failures"};
  App* app = nullptr;

  void SetUp() override {
    ed.app = App::create(ed.services());
    app = ed.app.get();
    app->preview.use_single_file_players();
  }
  fs::path at(const std::string& rel) const { return ed.root() / rel; }

  // A project folder whose snapshot holds `media` items.
  fs::path project_folder(const fs::path& dir, const std::string& name, std::size_t media) {
    EXPECT_TRUE(project::ProjectHandle::create(dir, name).has_value());
    auto p = core::Project::create(name);
    for (std::size_t i = 0; i < media; ++i)
      p.add_media(core::MediaItem::create("/media/clip" + std::to_string(i) + ".mp4"));
    EXPECT_TRUE(project::loro_serde::save_to_loro_file(p, dir / "project.loro").has_value());
    return dir;
  }

  // Frames (and probe results) until every queued import has reported.
  void frames_until_imported() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (app->media.pending_imports > 0 && std::chrono::steady_clock::now() < until) {
      ed.frame();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(app->media.pending_imports, 0u);
    ed.frame();
  }
};

// ---------------------------------------------------------------- a full disk

struct FullDisk : Failures {
  std::unique_ptr<SmallDisk> disk;
  fs::path folder;

  void SetUp() override {
    Failures::SetUp();
    disk = std::make_unique<SmallDisk>(at("disk"), 1024 * 1024);
    if (!disk->mounted()) GTEST_SKIP() << "no tmpfs for the full disk: " << disk->why_not();
    folder = project_folder(disk->path() / "Trip", "Trip", 1);
    ASSERT_TRUE(app->open_project_folder(folder));
    app->settings.auto_save = true;
    ASSERT_TRUE(disk->fill());
  }
  void TearDown() override {
    if (ed.app) ed.app->session.mutable_project().path.reset();  // nothing writes into the disk once it is gone
    disk.reset();
  }
  std::size_t saved_media() {
    auto p = project::loro_serde::load_from_loro_file(folder / "project.loro");
    EXPECT_TRUE(p.has_value());
    return p ? p->media_pool.size() : 0;
  }
};

TEST_F(FullDisk, EverySaveThatFailsIsShownUntilOneSucceeds) {
  const fs::path file = folder / "project.loro";
  const std::string before = read_all(file);
  app->session.mutable_project().add_media(core::MediaItem::create("/media/after-the-disk-filled.mp4"));

  // Every save, each written off the UI thread, fails, and each failure is
  // kept for the user with the file and the system's reason.
  const std::vector<std::pair<const char*, std::function<void()>>> saves = {
      {"auto-save", [&] { app->session.autosave_project(); }},
      {"Cmd+S", [&] { app->save_project_command(); }},
      {"the pending save",
       [&] {
         app->session.pending_save_project = true;
         ed.frame();
       }},
      {"Home", [&] { app->go_home(); }},
      {"Cmd+N", [&] { ed.frame({HeadlessEditor::key(SDLK_n, KMOD_LCTRL)}); }},
      {"the save after an assistant's action",
       [&] { app->assistant.save_project_after_brain_action(app->assistant_editor(), "add_marker"); }},
  };
  for (const auto& [what, save] : saves) {
    SCOPED_TRACE(what);
    app->session.save_failure.reset();
    app->editor_open = true;
    save();
    app->session.wait_for_saves();
    ASSERT_TRUE(app->session.save_failure.has_value());
    EXPECT_EQ(app->session.save_failure->file, file);
    EXPECT_NE(app->session.save_failure->reason.find("No space left on device"), std::string::npos)
        << app->session.save_failure->reason;
    const std::string text = save_failure_text(*app->session.save_failure);
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
  }
  app->editor_open = true;
  // On screen, in the editor and on the welcome screen alike; there is no OK to dismiss it.
  ed.frame();
  EXPECT_TRUE(notice_drawn());
  app->editor_open = false;
  ed.frame();
  EXPECT_TRUE(notice_drawn());
  app->editor_open = true;
  EXPECT_EQ(read_all(file), before) << "the old snapshot stays whole";

  // Room again: the next auto-save writes the import and the notice goes.
  disk->free_space();
  app->session.autosave_project();
  app->session.wait_for_saves();
  EXPECT_FALSE(app->session.save_failure.has_value());
  EXPECT_EQ(saved_media(), 2u);
  ed.frame();
  EXPECT_FALSE(notice_drawn());
}

// Home hands its save to the saver; a project opened at once waits for it.
// The failure goes with the project it belongs to, so the notice says so.
TEST_F(FullDisk, ASaveThatFailsAsTheProjectGoesIsToldAfterTheSwitch) {
  const fs::path other = project_folder(at("Other"), "Other", 0);
  app->session.mutable_project().add_media(core::MediaItem::create("/media/after-the-disk-filled.mp4"));
  app->go_home();
  ASSERT_TRUE(app->open_project_folder(other));
  EXPECT_FALSE(app->session.save_failure) << "the failure went with its project";
  EXPECT_TRUE(has(app->notice, "could not save \"" + (folder / "project.loro").string() + "\""))
      << app->notice.value_or("");
  EXPECT_TRUE(has(app->notice, "No space left on device")) << app->notice.value_or("");
  ed.frame();
  EXPECT_TRUE(notice_drawn());
}

TEST_F(FullDisk, TheCloseAsksAndOnlyTheAnswerDropsTheWork) {
  app->session.mutable_project().add_media(core::MediaItem::create("/media/after-the-disk-filled.mp4"));
  app->session.autosave_project();
  app->session.wait_for_saves();
  ASSERT_TRUE(app->session.save_failure);

  // The close tries the save; it fails, so the window stays and asks.
  EXPECT_FALSE(app->may_close());
  EXPECT_TRUE(app->close_prompt_open);
  EXPECT_FALSE(app->wants_to_close());
  ed.frame();
  EXPECT_TRUE(close_prompt_drawn());
  // The quit that comes with a window's close asks nothing more.
  EXPECT_FALSE(app->may_close());

  // Retry on a disk still full: still asking.
  app->retry_save_for_close();
  EXPECT_TRUE(app->close_prompt_open);
  EXPECT_FALSE(app->wants_to_close());

  // Cancel (Escape) keeps the editor; the next close asks again.
  ed.frame({HeadlessEditor::key(SDLK_ESCAPE)});
  EXPECT_FALSE(app->close_prompt_open);
  ed.frame();
  EXPECT_FALSE(close_prompt_drawn());
  EXPECT_FALSE(app->may_close());
  EXPECT_TRUE(app->close_prompt_open);

  // Room again: Retry saves, and the window closes with the import on disk.
  disk->free_space();
  app->retry_save_for_close();
  EXPECT_TRUE(app->wants_to_close());
  EXPECT_FALSE(app->session.save_failure);
  EXPECT_EQ(saved_media(), 2u);
  ::testing::internal::CaptureStdout();
  app->on_exit();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Project saved on exit"), std::string::npos) << "saved once, at the close: " << out;
}

TEST_F(FullDisk, QuitWithoutSavingIsTheUsersOwnAnswer) {
  const std::string before = read_all(folder / "project.loro");
  app->session.mutable_project().add_media(core::MediaItem::create("/media/after-the-disk-filled.mp4"));
  EXPECT_FALSE(app->may_close());
  app->quit_without_saving();
  EXPECT_TRUE(app->wants_to_close());
  disk->free_space();  // even with room, the exit writes nothing the user declined
  ::testing::internal::CaptureStdout();
  app->on_exit();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_all(folder / "project.loro"), before);
}

TEST_F(FullDisk, SaveElsewhereSavesThroughThePanelAndThenCloses) {
  app->session.mutable_project().add_media(core::MediaItem::create("/media/after-the-disk-filled.mp4"));
  EXPECT_FALSE(app->may_close());

  // A cancelled panel leaves the prompt up.
  app->save_elsewhere_for_close();
  for (int i = 0; i < 2000 && ed.dialogs->waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(ed.dialogs->waiting(), 1u);
  ed.dialogs->answer(std::nullopt);
  for (int i = 0; i < 2000 && app->file_dialog_rx; ++i) {
    ed.frame();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(app->close_prompt_open);
  EXPECT_FALSE(app->wants_to_close());

  // A folder on another disk: saved there, and the close goes on.
  app->save_elsewhere_for_close();
  for (int i = 0; i < 2000 && ed.dialogs->waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(ed.dialogs->waiting(), 1u);
  ed.dialogs->answer(at("Rescue.quillaro"));
  for (int i = 0; i < 2000 && app->file_dialog_rx; ++i) {
    ed.frame();
    std::this_thread::sleep_for(1ms);
  }
  // The close goes on once the save, written on the saver, has ended.
  app->session.wait_for_saves();
  ed.frame();
  EXPECT_TRUE(app->wants_to_close());
  EXPECT_FALSE(app->session.save_failure);
  auto rescued = project::loro_serde::load_from_loro_file(at("Rescue") / "project.loro");
  ASSERT_TRUE(rescued.has_value());
  EXPECT_EQ(rescued->media_pool.size(), 2u);
}

TEST_F(Failures, AProjectThatSavesClosesWithoutAsking) {
  const fs::path dir = project_folder(at("Fine"), "Fine", 1);
  ASSERT_TRUE(app->open_project_folder(dir));
  app->session.mutable_project().add_media(core::MediaItem::create("/media/new.mp4"));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(app->may_close());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Project saved on exit: " + (dir / "project.loro").string() + "\n");
  EXPECT_FALSE(app->close_prompt_open);
  auto saved = project::loro_serde::load_from_loro_file(dir / "project.loro");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->media_pool.size(), 2u);
}

// ---------------------------------------------------------------- a damaged project file

TEST_F(Failures, ADamagedProjectFileOpensTheLastCommittedState) {
  struct Damage {
    const char* name;
    std::function<std::string(const std::string&)> apply;
  };
  // The file's history (its length at byte 6, the history from byte 14): a
  // state damaged alone is rebuilt from it, so the damage goes there.
  const auto history_middle = [](const std::string& b) {
    std::size_t len = 0;
    for (int i = 0; i < 8; ++i) len |= std::size_t{static_cast<unsigned char>(b[6 + i])} << (8 * i);
    return 14 + len / 2;
  };
  const Damage damages[] = {
      {"flipped bytes",
       [&](std::string b) {
         b[history_middle(b)] ^= 0x01;
         return b;
       }},
      {"truncated", [&](const std::string& b) { return b.substr(0, history_middle(b)); }},
      {"empty", [](const std::string&) { return std::string(); }},
  };
  struct Kept {
    const char* name;
    bool committed_file;  // committed.loro is there; else only the history's head commit
    const char* says;
  };
  const Kept kept[] = {{"committed.loro", true, "committed.loro"}, {"head commit", false, "\"Two clips\""}};
  int n = 0;
  for (const auto& damage : damages) {
    for (const auto& k : kept) {
      SCOPED_TRACE(std::string(damage.name) + ", " + k.name);
      // Two clips committed, a third saved after the commit.
      const fs::path dir = project_folder(at("Hurt" + std::to_string(n++)), "Hurt", 2);
      ASSERT_TRUE(app->open_project_folder(dir));
      app->apply_versions_action(VersionsAction{VersionsAction::CommitChanges{"Two clips"}});
      ASSERT_TRUE(app->session.save_project_to(dir / "project.loro"));
      ASSERT_TRUE(fs::exists(dir / "committed.loro"));
      app->session.mutable_project().add_media(core::MediaItem::create("/media/after-the-commit.mp4"));
      ASSERT_TRUE(app->session.save_project_to(dir / "project.loro"));
      if (!k.committed_file) fs::remove(dir / "committed.loro");
      const std::string damaged = damage.apply(read_all(dir / "project.loro"));
      write_all(dir / "project.loro", damaged);
      app->notice.reset();

      ASSERT_TRUE(app->open_project_folder(dir));
      EXPECT_EQ(app->session.project().media_pool.size(), 2u) << "the committed state, not an empty project";
      EXPECT_FALSE(app->session.has_uncommitted_changes()) << "it is the committed state";
      EXPECT_TRUE(has(app->notice, k.says)) << app->notice.value_or("");
      EXPECT_TRUE(has(app->notice, "project.loro.corrupt-")) << app->notice.value_or("");

      // The exit save writes that state, and the damaged bytes stay aside.
      ::testing::internal::CaptureStdout();
      app->on_exit();
      (void)::testing::internal::GetCapturedStdout();
      auto reread = project::loro_serde::load_from_loro_file(dir / "project.loro");
      ASSERT_TRUE(reread.has_value());
      EXPECT_EQ(reread->media_pool.size(), 2u);
      std::vector<fs::path> aside;
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("project.loro.corrupt-")) aside.push_back(e.path());
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(read_all(aside[0]), damaged);
    }
  }
}

TEST_F(Failures, WhenNothingCommittedReadsTheEmptyProjectIsNotCalledCommitted) {
  const fs::path dir = project_folder(at("Lost"), "Lost", 2);
  ASSERT_TRUE(app->open_project_folder(dir));
  app->apply_versions_action(VersionsAction{VersionsAction::CommitChanges{"Two clips"}});
  write_all(dir / "committed.loro", "junk");
  write_all(dir / ".quillaro" / "refs" / "heads" / "main", "not an id");
  write_all(dir / "project.loro", "");
  ASSERT_TRUE(app->open_project_folder(dir));
  EXPECT_TRUE(app->session.project().media_pool.empty());
  EXPECT_TRUE(app->session.has_uncommitted_changes());
  EXPECT_TRUE(has(app->notice, "could not be read either")) << app->notice.value_or("");
}

// ---------------------------------------------------------------- start-up, history and imports

TEST_F(Failures, AStartUpProjectThatDoesNotOpenIsToldOnTheWelcomeScreen) {
  const fs::path dir = project_folder(at("Torn"), "Torn", 1);
  const std::string manifest = read_all(dir / "Torn.quillaro");
  write_all(dir / "Torn.quillaro", manifest.substr(0, manifest.size() / 2));
  app->settings.show_welcome_screen = false;
  app->recent_projects.add_with_metadata(dir, "Torn", 1920, 1080, 30.0);
  app->recent_projects.projects.front().exists = true;
  ed.frame();
  EXPECT_FALSE(app->editor_open);
  EXPECT_TRUE(has(app->notice, dir.string())) << app->notice.value_or("");
  EXPECT_TRUE(notice_drawn());

  // Opened from its card, it says why too.
  app->notice.reset();
  app->welcome_action = WelcomeAction{WelcomeAction::OpenRecent{dir}};
  ed.frame();
  EXPECT_FALSE(app->editor_open);
  EXPECT_TRUE(has(app->notice, "Could not open " + dir.string() + ": ")) << app->notice.value_or("");
  ed.frame();
  EXPECT_TRUE(notice_drawn());
}

TEST_F(Failures, AHistoryOpenedOnMainInsteadOfItsBranchSaysSo) {
  const fs::path dir = project_folder(at("Branchy"), "Branchy", 1);
  write_all(dir / ".quillaro" / "HEAD", "ref: refs/hea");
  ASSERT_TRUE(app->open_project_folder(dir));
  EXPECT_EQ(app->session.current_branch, "main");
  EXPECT_TRUE(has(app->notice, "opened on \"main\"")) << app->notice.value_or("");
  EXPECT_EQ(app->session.project().media_pool.size(), 1u);
}

TEST_F(Failures, ARefusedImportIsShownWhereTheUserLooks) {
  const fs::path dir = project_folder(at("Imports"), "Imports", 0);
  ASSERT_TRUE(app->open_project_folder(dir));
  codec::test::ScratchDir media("refused-imports");
  write_all(media / "empty.mp4", "");
  write_all(media / "half.mp4", read_all(codec::test::video_only_mp4()).substr(0, 2000));
  write_all(media / "notes.mp4", "these are notes, not a film");
  for (const char* name : {"empty.mp4", "half.mp4", "notes.mp4"}) app->queue_media_import(media / name);
  frames_until_imported();
  EXPECT_TRUE(app->session.project().media_pool.empty());
  for (const char* name : {"empty.mp4", "half.mp4", "notes.mp4"})
    EXPECT_TRUE(has(app->notice, std::string("Couldn't import ") + name + ": ")) << app->notice.value_or("");
  EXPECT_TRUE(notice_drawn());
}

TEST_F(Failures, AFileNameThatIsNoUtf8IsRefusedNotStoredUnderAnotherName) {
  const fs::path dir = project_folder(at("Names"), "Names", 0);
  ASSERT_TRUE(app->open_project_folder(dir));
  codec::test::ScratchDir media("non-utf8-names");
  const fs::path bad = media / "bad\xff\xfe.mp4";
  const fs::path fine = media / "caf\xc3\xa9.mp4";
  fs::copy_file(codec::test::video_only_mp4(), bad);
  fs::copy_file(codec::test::video_only_mp4(), fine);
  app->queue_media_import(bad);
  app->queue_media_import(fine);
  frames_until_imported();
  EXPECT_TRUE(has(app->notice, "is not UTF-8 text")) << app->notice.value_or("");

  // Through a save and a reopen, every stored path still names its own file.
  ASSERT_TRUE(app->session.save_project_to(dir / "project.loro"));
  app->session.mutable_project() = core::Project::create("Elsewhere");
  ASSERT_TRUE(app->open_project_folder(dir));
  ASSERT_EQ(app->session.project().media_pool.size(), 1u);
  for (const auto& [id, item] : app->session.project().media_pool) {
    EXPECT_TRUE(fs::exists(item.path)) << item.path;
    EXPECT_EQ(item.path, fine);
  }
}

}  // namespace
}  // namespace ve::app
