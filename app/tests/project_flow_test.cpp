// Opening, switching, creating and saving projects through the App, on real
// project folders in a private place, with the scripted file panels.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "assistant/ai_chat.hpp"
#include "app.hpp"
#include "app_test_support.hpp"
#include "ve/collab/endpoint.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/collab/ticket.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessEditor;
using testing::LogLines;
using testing::read_all;
using testing::write_all;

// A project folder holding one media item, saved as the editor saves it.
fs::path project_folder(const fs::path& dir, const std::string& name, std::size_t media = 1) {
  // Lays down the folder with its manifest. The handle that create returns is a temporary and is
  // gone at the end of this statement, so a test that opens the folder later takes its own.
  EXPECT_TRUE(project::ProjectHandle::create(dir, name).has_value());
  auto p = core::Project::create(name);
  for (std::size_t i = 0; i < media; ++i) {
    // With media = 2 the pool holds /media/clip0.mp4 and /media/clip1.mp4. The tests only count
    // the items, so these files need not exist.
    auto item = core::MediaItem::create("/media/clip" + std::to_string(i) + ".mp4");
    p.add_media(item);
  }
  EXPECT_TRUE(project::loro_serde::save_to_loro_file(p, dir / "project.loro").has_value());
  return dir;
}

// Matches a part of a line, so a test may give only the fixed start or middle of a message and
// leave out what varies, such as a path or a parser's own words.
bool contains(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Polls for a background write to land.
bool eventually(const std::function<bool()>& done) {
  // Up to 500 tries with 2 ms between them give a write at least a second. It is meant for the
  // chat history, which goes out on a thread of its own.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One more look after the last sleep, so a write that lands during it still counts.
  return done();
}

// Each test gets a fresh fixture, and with it an editor and a root folder of its own. The order of
// the members matters: ed must be built first, because dialogs is copied from it.
struct Editor : ::testing::Test {
  HeadlessEditor ed{"ve_app_flow"};
  // Shared with the editor, so the answers a test gives here are the ones the App's panels
  // receive.
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = ed.dialogs;
  // Borrowed from ed and set in SetUp, so it is null until then and must not be used once ed is
  // gone.
  App* app = nullptr;

  void SetUp() override {
    app = &ed.create_at_once();
    app->preview.use_single_file_players();
  }
  fs::path at(const std::string& rel) const { return ed.root() / rel; }
  // Runs frames until the App has taken in the panel's answer, which empties file_dialog_rx. The
  // answer must have been given before the call, or the loop runs through its 2000 rounds and
  // fails. An ASSERT in a helper leaves only the helper, so the test itself goes on after a
  // failure here.
  void frames_until_no_dialog() {
    for (int i = 0; i < 2000 && app->file_dialog_rx; ++i) {
      ed.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(app->file_dialog_rx.has_value());
  }
  // Waits about two seconds at most for a panel to open. It runs no frames, so the request must
  // already have been made by a command or an earlier frame. Exactly one panel may be waiting,
  // since a second would make it unclear which one the next answer goes to.
  void wait_for_panel() {
    for (int i = 0; i < 2000 && dialogs->waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(dialogs->waiting(), 1u);
  }
};

// ---------------------------------------------------------------- opening

TEST_F(Editor, ChosenPathsMeanTheirFolders) {
  const fs::path film = project_folder(at("Film"), "Film", 2);
  fs::copy_file(film / "Film.quillaro", film / "Film.QUILLARO");
  struct Case {
    fs::path chosen;
    bool opens;
  };
  const Case cases[] = {
      {film / "Film.quillaro", true},
      {film, true},
      {film / "project.loro", true},
      // Not the manifest's extension: the path itself, which is no project
      // folder and no old single-file project either.
      {film / "Film.QUILLARO", false},
  };
  for (const auto& c : cases) {
    // Every case starts from a project called Before with the editor closed. A refused open is
    // then seen by both staying as they are, and an accepted one cannot pass on what the case
    // before it left behind.
    app->session.mutable_project() = core::Project::create("Before");
    app->editor_open = false;
    EXPECT_EQ(app->open_project_folder(c.chosen), c.opens) << c.chosen;
    if (!c.opens) {
      EXPECT_EQ(app->session.project().name, "Before");
      EXPECT_FALSE(app->editor_open);
      continue;
    }
    EXPECT_EQ(app->session.project().name, "Film");
    // Whichever of the three paths was chosen, the project's path is the folder and never the file
    // inside it.
    EXPECT_EQ(app->session.project().path, film);
    EXPECT_EQ(app->session.project().media_pool.size(), 2u);
    ASSERT_TRUE(app->session.project_handle);
    EXPECT_EQ(app->session.project_handle->dir, film);
    EXPECT_TRUE(app->editor_open);
    EXPECT_FALSE(app->session.has_uncommitted_changes());
    ASSERT_FALSE(app->recent_projects.projects.empty());
    EXPECT_EQ(app->recent_projects.projects.front().path, film);
    EXPECT_EQ(app->recent_projects.projects.front().name, "Film");
  }
}

TEST_F(Editor, TheManifestGivesNameAndFormatWithoutMakingTheProjectDirty) {
  const fs::path dir = project_folder(at("Trip"), "Trip");
  auto manifest = project::ProjectManifest::load(dir);
  ASSERT_TRUE(manifest);
  // From here the manifest and the snapshot disagree: the snapshot still carries the name Trip.
  // The checks below show that the manifest wins for name, resolution and frame rate.
  manifest->name = "Road Trip";
  manifest->resolution = {1280, 720};
  manifest->frame_rate = 25.0;
  ASSERT_TRUE(manifest->save(dir));
  ASSERT_TRUE(app->open_project_folder(dir));
  EXPECT_EQ(app->session.project().name, "Road Trip");
  EXPECT_EQ(app->session.project().sequences[0].resolution, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  EXPECT_EQ(app->session.project().sequences[0].frame_rate, 25.0);
  // Values taken over from the manifest must not count as an edit, or a project would ask to be
  // saved just for being opened. The item added next shows that a real edit still counts.
  EXPECT_FALSE(app->session.has_uncommitted_changes());
  app->session.mutable_project().add_media(core::MediaItem::create("/new.mp4"));
  EXPECT_TRUE(app->session.has_uncommitted_changes());
}

TEST_F(Editor, AFolderWithoutItsSnapshotOpensEmptyAndClean) {
  const fs::path dir = project_folder(at("Empty"), "Empty");
  // Only the snapshot goes. The manifest stays, so the folder is still a project and can give the
  // name.
  fs::remove(dir / "project.loro");
  LogLines log("ve_app");
  ASSERT_TRUE(app->open_project_folder(dir / "Empty.quillaro"));
  EXPECT_TRUE(contains(log.lines(), "warning No project.loro found, starting with empty project"));
  EXPECT_EQ(app->session.project().name, "Empty");
  EXPECT_TRUE(app->session.project().media_pool.empty());
  EXPECT_FALSE(app->session.has_uncommitted_changes());
  // The pool is empty already, so this changes nothing in it, and the unsaved change seen below
  // comes from the added item.
  app->session.mutable_project().media_pool.clear();
  app->session.mutable_project().add_media(core::MediaItem::create("/m.mp4"));
  EXPECT_TRUE(app->session.has_uncommitted_changes());
}

TEST_F(Editor, ADamagedSnapshotIsMovedAsideByteForByte) {
  const fs::path dir = project_folder(at("Hurt"), "Hurt");
  // The bytes outside printable text would show up a copy that passed through text conversion,
  // since the file set aside is compared byte for byte.
  const std::string damaged = "not a snapshot \x01\x02\xff";
  write_all(dir / "project.loro", damaged);
  // The open succeeds in spite of the damage: the user gets an empty project under the manifest's
  // name and a notice about what happened.
  ASSERT_TRUE(app->open_project_folder(dir));
  EXPECT_EQ(app->session.project().name, "Hurt");
  EXPECT_TRUE(app->session.project().media_pool.empty());
  ASSERT_TRUE(app->notice.has_value());
  // The end of the new name is not known to the test, so the file is looked for by its prefix.
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("project.loro.corrupt-")) aside.push_back(e.path());
  // An ASSERT rather than an EXPECT, because aside[0] is read next and would be out of range in an
  // empty list.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_all(aside[0]), damaged);

  // Saving the empty project writes a new snapshot and leaves the old bytes.
  app->settings.auto_save = true;
  // Only hands the write to the saver. The files may be read back once wait_for_saves has
  // returned.
  app->session.autosave_project();
  app->session.wait_for_saves();
  EXPECT_TRUE(project::loro_serde::load_from_loro_file(dir / "project.loro").has_value());
  EXPECT_EQ(read_all(aside[0]), damaged);

  // A second damaged file the same second gets a name of its own.
  write_all(dir / "project.loro", "again");
  ASSERT_TRUE(app->open_project_folder(dir));
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("project.loro.corrupt-")) ++count;
  // Two names mean that the second file did not replace the first. The check after this one makes
  // sure the first still has its own bytes.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(read_all(aside[0]), damaged);
}

TEST_F(Editor, AnUnreadableBaselineFallsBackToTheProject) {
  const fs::path dir = project_folder(at("B"), "B");
  // The project snapshot beside it is sound, so only the baseline is damaged and the open has
  // something to fall back on.
  write_all(dir / "committed.loro", "junk");
  LogLines log("ve_app");
  ASSERT_TRUE(app->open_project_folder(dir));
  EXPECT_TRUE(contains(log.lines(), "could not be loaded"));
  // A session without any baseline counts as changed, so a clean one here means that the loaded
  // project has been put in the baseline's place in memory. The file itself stays junk, as the
  // next check shows.
  EXPECT_FALSE(app->session.has_uncommitted_changes());
  EXPECT_EQ(read_all(dir / "committed.loro"), "junk") << "a baseline is written only by a commit";
}

TEST_F(Editor, AFailedOpenChangesNothing) {
  const fs::path a = project_folder(at("A"), "A");
  ASSERT_TRUE(app->open_project_folder(a));
  // The zoom, the thumbnail with its texture and the undo step are all things that a real switch
  // clears. If a failed open began to switch before it knew the project was readable, one of them
  // would be missing below.
  app->timeline_zoom = 42.0;
  ASSERT_TRUE(app->textures().upload(media_picture_texture("m"), RgbaImage{1, 1, {0, 0, 0, 255}}));
  app->media.media_thumbnails["m"] = media_picture_texture("m");
  app->session.undo_system.save_state(app->session.project(), "x");
  write_all(at("notes.txt"), "hello");
  // Two ways to fail: a path with nothing there, and an ordinary file whose text is no project.
  // The second pass also shows that the first left everything in place.
  for (const fs::path& bad : {at("missing"), at("notes.txt")}) {
    EXPECT_FALSE(app->open_project_folder(bad));
    EXPECT_EQ(app->session.project().name, "A");
    EXPECT_EQ(app->session.project().path, a);
    ASSERT_TRUE(app->session.project_handle);
    EXPECT_EQ(app->session.project_handle->dir, a);
    EXPECT_TRUE(app->editor_open);
    EXPECT_EQ(app->timeline_zoom, 42.0);
    EXPECT_EQ(app->media.media_thumbnails.size(), 1u);
    EXPECT_TRUE(app->textures().contains(media_picture_texture("m")));
    EXPECT_EQ(app->session.undo_system.undo_stack.size(), 1u);
  }
}

TEST_F(Editor, AnOldSingleFileProjectOpensWithoutAFolder) {
  const fs::path a = project_folder(at("A"), "A");
  ASSERT_TRUE(app->open_project_folder(a));
  auto legacy = core::Project::create("Old");
  // A path stored in the file must not be believed. The checks below expect none at all, so a
  // later save cannot land in that place.
  legacy.path = "/somewhere/else";
  // Blanks and line breaks around the JSON are accepted. A second value after the first, as in
  // two.json below, makes the whole file unreadable.
  write_all(at("old.json"), "\n " + legacy.to_json().value() + " \n");
  // Opening A may have rebuilt the preview as well, so the later checks count from here instead of
  // from zero.
  const auto rebuilds = app->preview.preview_rebuilds;
  ASSERT_TRUE(app->open_project_folder(at("old.json")));
  EXPECT_EQ(app->session.project().name, "Old");
  EXPECT_FALSE(app->session.project().path) << "the next save asks for a folder";
  // Folder A's handle must not outlive the switch, because the project now open belongs to no
  // folder.
  EXPECT_FALSE(app->session.project_handle);
  EXPECT_EQ(app->preview.preview_rebuilds, rebuilds + 1) << "the preview shows the old project, not nothing";

  write_all(at("two.json"), legacy.to_json().value() + "{}");
  EXPECT_FALSE(app->open_project_folder(at("two.json")));
  EXPECT_EQ(app->session.project().name, "Old");
  EXPECT_EQ(app->preview.preview_rebuilds, rebuilds + 1) << "a file that does not read leaves the preview alone";
}

TEST_F(Editor, ReloadingTheOpenFolderKeepsPicturesAndAnotherFolderDropsThem) {
  const fs::path a = project_folder(at("A"), "A");
  const fs::path b = project_folder(at("B"), "B");
  // Gives only a zoom and a horizontal offset. The vertical offset is left out and has to come
  // back as 0.
  write_all(a / "editor_state.json", R"({"zoom": 50, "scroll_offset": 12.5})");
  ASSERT_TRUE(app->open_project_file(a / "project.loro"));
  EXPECT_EQ(app->timeline_zoom, 50.0);
  EXPECT_EQ(app->timeline_scroll, 12.5);
  EXPECT_EQ(app->timeline_scroll_y, 0.0);

  // The smallest image that can be uploaded: one pixel by one, four bytes. The test only asks
  // whether a texture exists, not what it shows.
  const RgbaImage pixel{1, 1, {0, 0, 0, 255}};
  ASSERT_TRUE(app->textures().upload(media_picture_texture("m"), pixel));
  ASSERT_TRUE(app->textures().upload(filmstrip_texture("m", 0), pixel));
  ASSERT_TRUE(app->textures().upload(kVideoFrameTexture, pixel));
  app->media.media_thumbnails["m"] = media_picture_texture("m");
  app->media.waveform_cache["m"] = {0.5f};
  app->media.timeline_thumbnails["m"] = {{0.0, filmstrip_texture("m", 0)}};
  // The same folder again: the media are the same, so thumbnails, waveforms and filmstrips are
  // kept instead of being made anew.
  ASSERT_TRUE(app->open_project_file(a / "project.loro"));
  EXPECT_EQ(app->media.media_thumbnails.size(), 1u);
  EXPECT_EQ(app->media.waveform_cache.size(), 1u);
  EXPECT_EQ(app->media.timeline_thumbnails.size(), 1u);
  EXPECT_TRUE(app->textures().contains(media_picture_texture("m")));
  EXPECT_TRUE(app->textures().contains(filmstrip_texture("m", 0)));

  ASSERT_TRUE(app->open_project_file(b / "project.loro"));
  EXPECT_TRUE(app->media.media_thumbnails.empty());
  EXPECT_TRUE(app->media.waveform_cache.empty());
  EXPECT_TRUE(app->media.timeline_thumbnails.empty());
  // Emptying the caches is not enough. The textures they point to must be released too, along with
  // the video frame, which is in none of the three caches.
  for (const std::string& name :
       {media_picture_texture("m"), filmstrip_texture("m", 0), std::string(kVideoFrameTexture)})
    EXPECT_FALSE(app->textures().contains(name)) << name << " went with the project left";
  // B has no editor_state.json, so the zoom of 50 that came from A gives way to the default of
  // 100.
  EXPECT_EQ(app->timeline_zoom, 100.0);

  auto failed = app->open_project_file(at("nowhere/project.loro"));
  ASSERT_FALSE(failed);
  // Only the start is compared: the fixed words and the path. The reason after the colon comes
  // from the loader.
  EXPECT_TRUE(failed.error().starts_with("Failed to load project from " + at("nowhere/project.loro").string() + ": "));
  EXPECT_EQ(app->session.project().path, b);
}

TEST_F(Editor, SavedSessionsAreLoggedAndUnknownRolesWarned) {
  const fs::path dir = project_folder(at("S"), "S");
  // Each role is paired with the log line it must give. The second pass overwrites the session
  // record and opens the same folder again.
  for (const auto& [role, line] : std::vector<std::pair<std::string, std::string>>{
           {"joiner", "info Resuming joiner collab session for " + dir.string()},
           {"observer", "warning Unknown role in collab_session.json: observer"}}) {
    write_all(
        dir / "collab_session.json",
        R"({"version":1,"role":")" + role +
            R"(","session_code":"ABCD-EFGH","created_at":"2026-01-01T00:00:00Z","last_active_at":"2026-01-01T00:00:00Z"})");
    LogLines log("ve_app");
    ASSERT_TRUE(app->open_project_folder(dir));
    EXPECT_TRUE(contains(log.lines(), line)) << role;
    // An unknown role is only worth a warning; the project opens all the same.
    EXPECT_TRUE(app->editor_open);
  }
}

TEST_F(Editor, TheSwitchClearsWhatBelongedToTheProject) {
  ASSERT_TRUE(app->open_project_folder(project_folder(at("A"), "A")));
  // From here to the texture upload, the test sets one value for each thing the switch has to
  // reset, all different from the values expected afterwards.
  app->preview.playhead = 3.0;
  app->preview.is_playing = true;
  app->selected_clip_id = "c";
  app->timeline_zoom = 300.0;
  app->session.pending_save_project = true;
  app->session.pending_load_project = true;
  app->media.media_pool_request = MediaPoolRequest{MediaPoolRequest::OpenDialog{}};
  app->session.undo_system.save_state(app->session.project(), "x");
  ASSERT_TRUE(app->textures().upload(kVideoFrameTexture, RgbaImage{1, 1, {0, 0, 0, 255}}));
  // The switch, with the open project coming in again: what belonged to it goes all the same.
  app->session.replace(core::Project(app->session.project()), ProjectSession::Replacement::Switch);
  EXPECT_EQ(app->preview.playhead, 0.0);
  EXPECT_FALSE(app->preview.is_playing);
  EXPECT_FALSE(app->selected_clip_id);
  EXPECT_EQ(app->timeline_zoom, 100.0);
  // A request left over from the old project would otherwise be carried out on the new one at the
  // next frame.
  EXPECT_FALSE(app->session.pending_save_project);
  EXPECT_FALSE(app->session.pending_load_project);
  EXPECT_FALSE(app->media.media_pool_request);
  EXPECT_TRUE(app->session.undo_system.undo_stack.empty());
  EXPECT_FALSE(app->preview.preview_texture());
  // The replacement alone leaves the session without a baseline, and without one it counts as
  // changed. A folder opened through open_project_folder is clean, so the open has to supply the
  // baseline after the switch.
  EXPECT_FALSE(app->session.committed_baseline());
  EXPECT_TRUE(app->session.has_uncommitted_changes()) << "no baseline";
  EXPECT_EQ(app->session.project().name, "A") << "the project put in is the open one";
  EXPECT_TRUE(app->session.project_handle);
}

// ---------------------------------------------------------------- saving and dialog results

TEST_F(Editor, SavingThroughThePanelMakesAProjectFolder) {
  app->editor_open = true;
  app->settings.auto_save = true;
  app->session.mutable_project().add_media(core::MediaItem::create("/m.mp4"));
  app->save_project_command();  // no folder yet: the panel
  wait_for_panel();
  // The answer names a manifest file, but a folder is made from it: Trip.quillaro in the root
  // becomes the folder Trip, with the manifest inside.
  dialogs->answer(at("Trip.quillaro"));
  frames_until_no_dialog();
  // Written on the saver; the frame after it ended takes the folder in.
  app->session.wait_for_saves();
  ed.frame();
  const fs::path trip = at("Trip");
  EXPECT_EQ(app->session.project().path, trip);
  EXPECT_EQ(app->session.project().name, "Trip");
  for (const char* f : {"Trip.quillaro", ".quillaro", "project.loro", "committed.loro"})
    EXPECT_TRUE(fs::exists(trip / f)) << f;
  // The panel was offered the name the project had at that time, Untitled Project, with the
  // manifest's extension added.
  EXPECT_EQ(dialogs->panels().front(), project_save_panel("Untitled Project.quillaro"));
  EXPECT_EQ(app->recent_projects.projects.front().path, trip);
  EXPECT_FALSE(app->session.has_uncommitted_changes());

  // The next auto-save writes into the folder.
  fs::remove(trip / "project.loro");
  app->session.autosave_project();
  app->session.wait_for_saves();
  auto back = project::loro_serde::load_from_loro_file(trip / "project.loro");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->media_pool.size(), 1u);

  // Saving as "Trip" again never writes into the project already there.
  const std::string first = read_all(trip / "project.loro");
  // Trip is taken, so the project goes to the next free name, Trip-2. Its path is checked without
  // waiting for the saver, since it changes at once and not when the write ends.
  ASSERT_TRUE(app->save_project_as(at("Trip.quillaro")));
  EXPECT_EQ(app->session.project().path, at("Trip-2"));
  EXPECT_EQ(read_all(trip / "project.loro"), first);
}

// Save As writes on the saver's threads: the project is named after its new
// folder at once, and takes the folder's history and baseline (the project as
// written, not as it has become since) when the save has ended; a save that
// fails gives the project back its old name and folder, and is shown.
TEST_F(Editor, SaveAsEndsOnTheSaverAndAFailureGivesTheOldFolderBack) {
  app->editor_open = true;
  // The snapshot writer refuses a frame rate that is not finite, which gives a save that starts as
  // usual and then fails on the saver.
  app->session.mutable_project().sequences[0].frame_rate = std::numeric_limits<double>::quiet_NaN();
  // Takes one Save As from the command to the moment its answer is taken in. The write may still
  // be running when this returns, so the caller has to wait for the saver and then run a frame
  // before looking at the outcome.
  const auto save_as = [&](const char* chosen) {
    app->save_project_command();
    wait_for_panel();
    dialogs->answer(at(chosen));
    frames_until_no_dialog();
  };
  save_as("Broken.quillaro");
  app->session.wait_for_saves();
  // The saver's result reaches the project only in a frame. Without this one the project would
  // still carry the new name and folder.
  ed.frame();
  EXPECT_FALSE(app->session.project().path);
  EXPECT_EQ(app->session.project().name, "Untitled Project");
  ASSERT_TRUE(app->notice);
  EXPECT_NE(app->notice->find("Failed to save project: "), std::string::npos) << *app->notice;
  EXPECT_NE(app->notice->find("non-finite"), std::string::npos) << *app->notice;
  ASSERT_TRUE(app->session.save_failure);
  EXPECT_EQ(app->session.save_failure->file, at("Broken") / "project.loro");
  EXPECT_FALSE(app->session.project_handle);
  // A folder whose save failed must not be offered as a recent project.
  EXPECT_TRUE(app->recent_projects.projects.empty());

  // Cleared so that the later check for no notice speaks of the second save alone.
  app->notice.reset();
  app->session.mutable_project().sequences[0].frame_rate = 25.0;
  // The first frame with a folder would also auto-save, change and all, racing
  // the reads below: the auto-save has just run as far as its timer knows.
  app->session.last_autosave = ed.now;
  save_as("Fine.quillaro");
  // A change made while the save runs is not in what it wrote.
  app->session.mutable_project().add_media(core::MediaItem::create("/after-the-save.mp4"));
  app->session.wait_for_saves();
  ed.frame();
  // The text after the check is evaluated only when the check fails, and then the notice is set,
  // so reading it is allowed.
  EXPECT_FALSE(app->notice) << *app->notice;
  EXPECT_FALSE(app->session.save_failure);
  const fs::path fine = at("Fine");
  EXPECT_EQ(app->session.project().path, fine);
  ASSERT_TRUE(app->session.project_handle);
  EXPECT_EQ(app->session.project_handle->dir, fine);
  EXPECT_EQ(app->recent_projects.projects.front().path, fine);
  ASSERT_TRUE(app->session.committed_baseline());
  // The baseline is the copy that was written, with no media, while the open project now has one
  // item. That difference is why the session counts as changed on the next line; a baseline taken
  // when the save ended would hide the edit.
  EXPECT_TRUE(app->session.committed_baseline()->media_pool.empty());
  EXPECT_TRUE(app->session.has_uncommitted_changes());
  for (const char* f : {"project.loro", "committed.loro"}) {
    auto back = project::loro_serde::load_from_loro_file(fine / f);
    ASSERT_TRUE(back) << f;
    EXPECT_TRUE(back->media_pool.empty()) << f;
    EXPECT_EQ(back->sequences[0].frame_rate, 25.0) << f;
  }
}

TEST_F(Editor, ThePendingSaveFollowsAutoSaveAndTheShortcutDoesNot) {
  app->editor_open = true;
  ed.frame();
  app->settings.auto_save = false;
  {
    LogLines log("ve_app");
    ::testing::internal::CaptureStdout();
    // Sets the request directly, as code inside the App would, so the auto-save setting applies to
    // it.
    app->session.pending_save_project = true;
    ed.frame();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[AUTO-SAVE] pending_save_project triggered\n");
    EXPECT_TRUE(contains(log.lines(), "debug Auto-save off; skipping pending_save_project"));
    EXPECT_FALSE(app->file_dialog_rx);
    // The request is used up even though nothing was saved. Left set, it would come back at the
    // next frame.
    EXPECT_FALSE(app->session.pending_save_project);
  }
  // Ctrl+S asks for a folder even with auto-save off.
  ed.frame({HeadlessEditor::key(SDLK_s, KMOD_LCTRL)});
  wait_for_panel();
  // No path stands for a panel the user cancelled.
  dialogs->answer(std::nullopt);
  frames_until_no_dialog();
  EXPECT_FALSE(app->session.project().path) << "a cancelled panel leaves the project without a folder";

  // With auto-save on, the pending save of a folderless project opens the panel.
  app->settings.auto_save = true;
  ::testing::internal::CaptureStdout();
  app->session.pending_save_project = true;
  ed.frame();
  // The save is written off the UI thread; the frame after it ended says how it went.
  app->session.wait_for_saves();
  ed.frame();
  // Compared whole, so the order of the lines counts, and so does the absence of any line claiming
  // that the project was saved.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[AUTO-SAVE] pending_save_project triggered\n[AUTO-SAVE] No project path - showing save dialog\n");
  wait_for_panel();
  dialogs->answer(std::nullopt);
  frames_until_no_dialog();
  // One panel from the shortcut and one from the pending save. The request made with auto-save off
  // opened none.
  EXPECT_EQ(dialogs->panels().size(), 2u);
}

TEST_F(Editor, ThePendingSaveOfAFolderPrintsItsLines) {
  const fs::path dir = project_folder(at("P"), "P");
  ASSERT_TRUE(app->open_project_folder(dir));
  app->settings.auto_save = true;
  // Removed so that finding the file again proves that this save wrote it.
  fs::remove(dir / "project.loro");
  ::testing::internal::CaptureStdout();
  app->session.pending_save_project = true;
  ed.frame();
  // The save is written off the UI thread; the frame after it ended says how it went.
  app->session.wait_for_saves();
  ed.frame();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[AUTO-SAVE] pending_save_project triggered\n[AUTO-SAVE] project path: \"" + dir.string() +
                "\"\n[AUTO-SAVE] Project saved successfully\n");
  EXPECT_TRUE(fs::exists(dir / "project.loro"));
  // The conversations follow a requested save, on their own thread.
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / "chat_history.json"); }));

  // A folder that a file has taken the place of: the failure is printed and logged.
  fs::remove_all(dir);
  // With an ordinary file standing at the folder's path, no file can be created beneath it, so the
  // save has to fail.
  write_all(dir, "x");
  LogLines log("ve_app");
  ::testing::internal::CaptureStdout();
  app->session.pending_save_project = true;
  ed.frame();
  app->session.wait_for_saves();
  ed.frame();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[AUTO-SAVE] Failed: Failed to save project: "), std::string::npos) << out;
  // The phrase comes twice because the logger puts it before an error that already begins with it.
  // The printed line puts only Failed: before the same error.
  EXPECT_TRUE(contains(log.lines(), "error Failed to save project: Failed to save project: "));
}

TEST_F(Editor, TheOpenPanelSwitchesThroughTheFolderFlow) {
  const fs::path a = project_folder(at("A"), "A");
  // Three items against the single one in A, so the count alone tells which project is open.
  const fs::path b = project_folder(at("B"), "B", 3);
  ASSERT_TRUE(app->open_project_folder(a));
  ed.frame({HeadlessEditor::key(SDLK_o, KMOD_LCTRL)});
  ed.frame();
  wait_for_panel();
  EXPECT_EQ(dialogs->panels().back(), project_open_panel());
  // Answers with the manifest. The handle checked below must still point to the folder B.
  dialogs->answer(b / "B.quillaro");
  frames_until_no_dialog();
  EXPECT_EQ(app->session.project().name, "B");
  EXPECT_EQ(app->session.project().media_pool.size(), 3u);
  ASSERT_TRUE(app->session.project_handle);
  EXPECT_EQ(app->session.project_handle->dir, b);
  EXPECT_EQ(app->recent_projects.projects.front().path, b);

  // A file that is no project: nothing changes, the user is told.
  write_all(at("x.txt"), "x");
  // Asks for the panel through the flag instead of the shortcut, so both ways in are covered.
  app->session.pending_load_project = true;
  ed.frame();
  wait_for_panel();
  dialogs->answer(at("x.txt"));
  frames_until_no_dialog();
  EXPECT_EQ(app->session.project().name, "B");
  EXPECT_TRUE(app->notice.has_value());
}

// ---------------------------------------------------------------- welcome actions

TEST_F(Editor, CreateProjectMakesTheFolderAndNeverOverwrites) {
  // A new project takes its format from these settings. The same 1280 by 720 at 25 is then
  // expected in the sequence, in the recent list and after reopening.
  app->settings.default_resolution = {1280, 720};
  app->settings.default_frame_rate = 25.0;
  const fs::path folder = at("Projects/Trip");
  const std::vector<fs::path> files = {at("a.mp4"), at("b.wav")};
  // The welcome screen only leaves an action behind; the next frame carries it out.
  app->welcome_action = WelcomeAction{WelcomeAction::CreateProject{"Trip", folder, files}};
  ed.frame();
  ASSERT_TRUE(app->editor_open);
  app->session.wait_for_saves();  // the first save is written off the UI thread
  for (const char* f : {"Trip.quillaro", ".quillaro", "project.loro", "committed.loro"})
    EXPECT_TRUE(fs::exists(folder / f)) << f;
  EXPECT_EQ(app->session.project().path, folder);
  EXPECT_EQ(app->session.project().sequences[0].resolution, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  // The files are kept as a list to import later. Neither of them exists on disk, and the project
  // is created all the same.
  EXPECT_EQ(app->new_project_imports, files);
  const auto& recent = app->recent_projects.projects.front();
  EXPECT_EQ(recent.path, folder);
  EXPECT_EQ(recent.resolution, (project::Resolution{1280, 720}));
  EXPECT_EQ(recent.frame_rate, 25.0);
  EXPECT_FALSE(app->session.has_uncommitted_changes());

  // Reopened, it keeps its format.
  ASSERT_TRUE(app->open_project_folder(folder));
  EXPECT_EQ(app->session.project().sequences[0].resolution, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  EXPECT_EQ(app->session.project().sequences[0].frame_rate, 25.0);

  // Maps each file's path to its content, subfolders included. Comparing two such maps finds a
  // changed file as well as an added or missing one.
  std::map<std::string, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) before[e.path().string()] = read_all(e.path());
  app->editor_open = false;
  // The same name and folder as before. Instead of writing into it, the App has to choose Trip-2
  // beside it.
  app->welcome_action = WelcomeAction{WelcomeAction::CreateProject{"Trip", folder, {}}};
  ed.frame();
  EXPECT_EQ(app->session.project().path, at("Projects/Trip-2"));
  std::map<std::string, std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) after[e.path().string()] = read_all(e.path());
  EXPECT_EQ(after, before);
}

TEST_F(Editor, CreateProjectRefusesNamesThatAreNoFolderName) {
  // Among these are the two dot names, which mean existing folders, and names with a slash or a
  // backslash, which would lead into another folder.
  for (const char* name : {"", ".", "..", "a/b", "..\\x"}) {
    app->editor_open = false;
    app->welcome_action = WelcomeAction{WelcomeAction::CreateProject{name, at("Projects") / name, {}}};
    ed.frame();
    EXPECT_FALSE(app->editor_open) << name;
    EXPECT_TRUE(app->welcome_error.has_value()) << name;
    EXPECT_EQ(app->session.project().name, "Untitled Project");
  }
  // Not even the parent folder may appear, so the name has to be checked before anything is
  // created.
  EXPECT_FALSE(fs::exists(at("Projects")));
}

TEST_F(Editor, JoinSessionMakesAFolderNamedAfterTheCode) {
  struct Case {
    std::string code;
    std::optional<std::string> folder;  // none: refused
  };
  collab::SessionTicket ticket;
  // The code has to decode to a real ticket to be accepted, so the test makes one with a freshly
  // generated key.
  ticket.endpoint_id = collab::NodeIdentity::generate().public_key;
  ticket.project_id = "p";
  const std::string code = ticket.to_code().value();
  std::string letters;
  // The cast is needed because isalnum is undefined for a negative char.
  for (char ch : code)
    if (std::isalnum(static_cast<unsigned char>(ch))) letters += ch;
  // The folder takes the first eight letters or digits of the code, without the dashes: a code
  // that starts with ABCD-EFGH gives Collab-ABCDEFGH. The order of the cases matters, since the
  // second needs the folder made by the first.
  const Case cases[] = {
      {code, "Collab-" + letters.substr(0, 8)},
      // The second join of the same code gets a folder of its own.
      {code, "Collab-" + letters.substr(0, 8) + "-2"},
      {"abcd-efgh-ijkl-mnop", std::nullopt},  // no ticket
      {"../../etc", std::nullopt},
      {"a/b", std::nullopt},
      {"---", std::nullopt},
  };
  for (const auto& c : cases) {
    app->editor_open = false;
    // An error left by an earlier case would otherwise let a refused code pass without a message
    // of its own.
    app->welcome_error.reset();
    LogLines log("ve_app");
    app->welcome_action = WelcomeAction{WelcomeAction::JoinSession{c.code}};
    ed.frame();
    if (!c.folder) {
      EXPECT_FALSE(app->editor_open) << c.code;
      EXPECT_TRUE(app->welcome_error) << c.code;
      continue;
    }
    const fs::path dir = ed.home() / "Videos" / "Projects" / *c.folder;
    ASSERT_TRUE(app->editor_open) << c.code;
    app->session.wait_for_saves();
    EXPECT_EQ(app->session.project().path, dir);
    // The project's name is the same for every join; only the folder carries part of the code.
    EXPECT_EQ(app->session.project().name, "Collab Session");
    for (const char* f : {".quillaro", "project.loro", "committed.loro", "collab_session.json"})
      EXPECT_TRUE(fs::exists(dir / f)) << f;
    const std::string record = read_all(dir / "collab_session.json");
    EXPECT_NE(record.find("\"joiner\""), std::string::npos);
    // The host's secret key has no place in a joiner's record, so not even the field's name may
    // appear.
    EXPECT_EQ(record.find("host_secret_key_hex"), std::string::npos);
    EXPECT_EQ(app->recent_projects.projects.front().path, dir);
    // The log shows no more than the code's first four characters.
    if (c.code.size() > 4)
      for (const auto& line : log.lines()) EXPECT_EQ(line.find(c.code.substr(0, 5)), std::string::npos) << line;
  }
}

TEST_F(Editor, OpenRequestsFromTheWelcomeScreen) {
  const fs::path a = project_folder(at("A"), "A");
  app->welcome_action = WelcomeAction{WelcomeAction::OpenRecent{a}};
  ed.frame();
  EXPECT_TRUE(app->editor_open);
  EXPECT_EQ(app->session.project().path, a);

  app->editor_open = false;
  app->welcome_action = WelcomeAction{WelcomeAction::OpenProjectFile{at("none.quillaro")}};
  ed.frame();
  EXPECT_FALSE(app->editor_open);
  EXPECT_TRUE(app->welcome_error);
  // The failed request leaves A in the session, although the editor is closed.
  EXPECT_EQ(app->session.project().path, a);
}

// ---------------------------------------------------------------- the stored conversations

TEST_F(Editor, ConversationsComeWithTheProjectAndStayWithIt) {
  const fs::path a = project_folder(at("A"), "A");
  const fs::path b = project_folder(at("B"), "B");
  write_all(a / "chat_history.json",
            R"({"conversations":[{"id":"c1","title":"Cut","created_at":1,"updated_at":2,"messages":[)"
            R"({"role":"user","content":"cut it"},{"role":"assistant","content":"done","actions":[]}]}],)"
            R"("active_conversation_id":"c1"})");
  {
    LogLines log("ve_app");
    ASSERT_TRUE(app->open_project_folder(a));
    EXPECT_TRUE(contains(log.lines(), "info Chat history loaded from \"" + (a / "chat_history.json").string() + "\""));
  }
  ASSERT_EQ(app->assistant.chat_history.conversations.size(), 1u);
  // Two stored messages make one turn: the user's text is its prompt and the assistant's answer
  // its response.
  ASSERT_EQ(app->assistant.chat_turns.size(), 1u);
  EXPECT_EQ(app->assistant.chat_turns[0].prompt, "cut it");
  EXPECT_EQ(app->assistant.chat_turns[0].response, "done");

  // Cmd+S writes the history beside the project, in its own pretty form.
  app->assistant.chat_history.push_user_message("and now?");
  // Taken before the save. The history does not change until the file has been compared, so the
  // written bytes must be exactly these.
  const std::string expected = app->assistant.chat_history.serialize().value();
  app->save_project_command();
  // Polled because the history is written on another thread. A file read too early is simply
  // unequal and is read again.
  EXPECT_TRUE(eventually([&] { return read_all(a / "chat_history.json") == expected; }));

  // Another project without a history shows an empty chat.
  ASSERT_TRUE(app->open_project_folder(b));
  EXPECT_TRUE(app->assistant.chat_history.conversations.empty());
  EXPECT_TRUE(app->assistant.chat_turns.empty());
  // An empty history is written too, so B gets its file.
  app->save_chat_history();
  EXPECT_TRUE(eventually([&] { return fs::exists(b / "chat_history.json"); }));

  // No folder, nothing written and nothing read.
  app->session.mutable_project().path.reset();
  app->assistant.chat_history.push_user_message("x");
  app->save_chat_history();
  app->load_chat_history();
  // The message began a conversation, and it is still there. Had the load gone to B's folder, the
  // empty history saved there would have replaced it.
  EXPECT_EQ(app->assistant.chat_history.conversations.size(), 1u);
}

TEST_F(Editor, AnUnreadableHistoryIsKeptAsideBeforeTheFirstSave) {
  const fs::path a = project_folder(at("A"), "A");
  // This is well-formed JSON; what cannot be read is the role tool, which the history does not
  // know. The log line below names an unknown variant for that reason.
  const std::string damaged =
      R"({"conversations":[{"id":"c","title":"t","created_at":1,"updated_at":2,"messages":[{"role":"tool","content":"p"}]}]})";
  write_all(a / "chat_history.json", damaged);
  {
    LogLines log("ve_app");
    ASSERT_TRUE(app->open_project_folder(a));
    EXPECT_TRUE(
        contains(log.lines(), "warning Failed to load chat history: Failed to parse chat history: unknown variant"));
  }
  EXPECT_TRUE(app->assistant.chat_history.conversations.empty());
  // Moving the file aside is left to the first save, so merely looking at a project changes
  // nothing in its folder.
  EXPECT_EQ(read_all(a / "chat_history.json"), damaged) << "opening leaves the file alone";

  app->assistant.chat_history.push_user_message("hello");
  const std::string expected = app->assistant.chat_history.serialize().value();
  app->save_chat_history();
  // Once the new text is in place, the old file must already have its other name. That order is
  // why the folder can be searched below without waiting again.
  EXPECT_TRUE(eventually([&] { return read_all(a / "chat_history.json") == expected; }));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(a))
    if (e.path().filename().string().starts_with("chat_history.json.unreadable-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_all(aside[0]), damaged);

  // Only the first save moves a file aside.
  app->assistant.chat_history.push_user_message("again");
  app->save_chat_history();
  const std::string again = app->assistant.chat_history.serialize().value();
  EXPECT_TRUE(eventually([&] { return read_all(a / "chat_history.json") == again; }));
  std::size_t kept = 0;
  for (const auto& e : fs::directory_iterator(a))
    kept += e.path().filename().string().starts_with("chat_history.json.unreadable-") ? 1 : 0;
  // Still one: the file replaced by the second save was written by the App itself and needs no
  // keeping.
  EXPECT_EQ(kept, 1u);
}

TEST(AiChat, TheAssistantExistsOnlyForASignedInUser) {
  LogLines log("ve_app::ai_chat");
  for (const std::optional<std::string>& none : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    EXPECT_FALSE(ai_chat::create_brain(none).has_value());
  }
  const auto lines = log.lines();
  // The loop above ran twice, and each refusal must log its line once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info AI Brain unavailable: sign in to enable AI."), 2);

  ::setenv("QUILLARO_AI_PROXY_URL", "http://127.0.0.1:9", 1);
  // Plain http is accepted here because the address is the machine itself, so the token does not
  // leave it. The same scheme with another host is refused further down.
  auto brain = ai_chat::create_brain("jwt");
  ASSERT_TRUE(brain.has_value());
  EXPECT_EQ(brain->kimi.proxy_base_url, "http://127.0.0.1:9");
  EXPECT_EQ(brain->kimi.auth_jwt, "jwt");
  EXPECT_TRUE(contains(log.lines(), "info AI Brain initialized in proxy mode (keys server-side)"));

  // The token never goes to an address in the clear.
  ::setenv("QUILLARO_AI_PROXY_URL", "http://proxy.example", 1);
  EXPECT_FALSE(ai_chat::create_brain("jwt").has_value());
  ::unsetenv("QUILLARO_AI_PROXY_URL");
}

TEST_F(Editor, ClosingTheWindowWritesTheHistoryBeforeItReturns) {
  const fs::path a = project_folder(at("A"), "A");
  ASSERT_TRUE(app->open_project_folder(a));
  app->assistant.chat_history.push_user_message("keep me");
  // The message above has not been saved yet, so the exit is its only chance to reach the disk.
  app->on_exit();
  // Read at once, with no polling. A write still running on another thread when on_exit returned
  // could be lost with the process.
  EXPECT_EQ(read_all(a / "chat_history.json"), app->assistant.chat_history.serialize().value());
}

}  // namespace
}  // namespace ve::app
