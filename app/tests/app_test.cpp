// The App without a window: construction, the frame's steps on a clock the
// test moves, exit, the settings actions, the Escape rules and the layout.
#include "app.hpp"
#include "ui/editor_view.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app_test_support.hpp"
#include "editor_state.hpp"
#include "timeline_display.hpp"
#include "visuals.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::app {
namespace {

using testing::HeadlessEditor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Missing parent folders are made first and an existing file is replaced. The stream is a
// temporary that closes at the end of its statement, so the text has been flushed when the
// function returns.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A project folder as the editor makes one: the history and "project.loro".
fs::path make_project_folder(const fs::path& dir, const std::string& name) {
  auto handle = project::ProjectHandle::create(dir, name);
  EXPECT_TRUE(handle.has_value());
  auto p = core::Project::create(name);
  // The project file is a separate step from the history, so a test can delete project.loro and
  // still have a project folder.
  EXPECT_TRUE(project::loro_serde::save_to_loro_file(p, dir / "project.loro").has_value());
  return dir;
}

// ASSERT_TRUE returns from the enclosing function, which therefore has to be void.
void save_settings(const project::UserSettings& s) { ASSERT_TRUE(s.save().has_value()); }

// The time is a fixed base of fifty 365-day years plus the given minutes, so more minutes means
// opened later: an entry with 90 is newer than one with 10. The real clock plays no part.
project::RecentProject recent_entry(const fs::path& path, int minutes) {
  project::RecentProject r;
  r.path = path;
  r.name = path.filename().string();
  r.last_opened = base::UtcTime(std::chrono::minutes(minutes) + std::chrono::hours(24 * 365 * 50));
  return r;
}

// ---------------------------------------------------------------- App::create

TEST(AppCreate, GenerationChoicesFromPreferences) {
  // A case without a file runs on the built-in defaults. Model names have to match exactly:
  // "imagen 4" is not "Imagen 4" and falls back to "FLUX 2 Dev".
  const struct {
    const char* name;
    std::optional<std::string> file;
    // The order is video, image, speech and music model, then aspect ratio index, duration and
    // audio. An ending of 2, 8, false means ratio index 2, duration 8, audio off.
    GenerationChoices want;
  } cases[] = {
      {"no file", std::nullopt, {"Veo 3.1", "FLUX 2 Dev", "ElevenLabs", "Lyria", 0, 5, true}},
      {"kept as stored",
       R"({"selected_video_model":"Hailuo Fast","selected_image_model":"Imagen 4","selected_tts_model":"TTS-1",)"
       R"("selected_music_model":"Lyria","gen_duration":8,"gen_audio_on":false,"gen_aspect_ratio":2})",
       {"Hailuo Fast", "Imagen 4", "TTS-1", "Lyria", 2, 8, false}},
      {"case counts; any music model is Lyria",
       R"({"selected_image_model":"imagen 4","selected_video_model":"Veo 3.1 ","selected_music_model":"Suno"})",
       {"Veo 3.1", "FLUX 2 Dev", "ElevenLabs", "Lyria", 0, 5, true}},
      {"array form: the ratio index comes before the duration",
       R"(["Veo 3.1","FLUX 2 Klein 4B","TTS-1 HD",null,6,null,null])",
       {"Veo 3.1", "FLUX 2 Klein 4B", "TTS-1 HD", "Lyria", 6, 5, true}},
      {"a repeated key spoils the file",
       R"({"selected_image_model":"Imagen 4","selected_image_model":"Imagen 4"})",
       {"Veo 3.1", "FLUX 2 Dev", "ElevenLabs", "Lyria", 0, 5, true}},
      {"invalid JSON", R"({"selected_image_model":)", {"Veo 3.1", "FLUX 2 Dev", "ElevenLabs", "Lyria", 0, 5, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new editor for each case keeps one case's preferences from reaching the next. The file has
    // to be there before create(), because the choices are compared without running a frame.
    HeadlessEditor ed("ve_app_prefs");
    if (c.file) write_file(ed.config() / "preferences.json", *c.file);
    // Without this check, the cases that expect defaults would also pass if the app looked for its
    // file somewhere else.
    EXPECT_EQ(preferences_path(), ed.config() / "preferences.json");
    App& app = ed.create();
    const GenerationChoices got{app.assistant.selected_video_model, app.assistant.selected_image_model,
                                app.assistant.selected_tts_model,   app.assistant.selected_music_model,
                                app.assistant.gen_aspect_ratio,     app.assistant.gen_duration,
                                app.assistant.gen_audio_on};
    EXPECT_EQ(got, c.want);
  }
}

TEST(AppCreate, StartValues) {
  HeadlessEditor ed("ve_app_start");
  App& app = ed.create();
  EXPECT_EQ(app.session.project().name, "Untitled Project");
  EXPECT_FALSE(app.session.project().path);
  EXPECT_FALSE(app.session.project_handle);
  EXPECT_EQ(app.session.current_branch, "main");
  EXPECT_FALSE(app.editor_open);
  EXPECT_FALSE(app.applied_theme);
  // Zero lies below the smallest scale the frame applies, which is 0.5, so the first frame sees a
  // difference and applies its scale.
  EXPECT_EQ(app.applied_ui_scale, 0.0f);
  EXPECT_EQ(app.timeline_zoom, 100.0);
  EXPECT_EQ(app.exports.export_custom_width, 1920u);
  EXPECT_EQ(app.exports.export_custom_height, 1080u);
  EXPECT_EQ(app.exports.export_settings.video_bitrate_kbps, 10000u);
  EXPECT_EQ(app.exports.export_settings.audio_bitrate_kbps, 192u);
  // No settings or recent list was written beforehand, so both have to equal freshly constructed
  // objects.
  EXPECT_EQ(app.settings, project::UserSettings{});
  EXPECT_EQ(app.recent_projects, project::RecentProjects{});
  EXPECT_FALSE(app.auth_command_tx) << "no sign-in task, so no command sender";
  EXPECT_EQ(app.projects_dir, ed.home() / "Videos" / "Projects");
  EXPECT_EQ(app.default_folder, ed.home() / "Videos");
}

// A folder from the settings serves both as the projects folder and as the default folder. Without
// a home directory there is no projects folder at all and the default falls back to the root. Each
// editor has its own block, so the first is destroyed before the second is built.
TEST(AppCreate, ProjectFolders) {
  {
    HeadlessEditor ed("ve_app_dirs");
    project::UserSettings s;
    s.default_project_path = ed.root() / "mine";
    save_settings(s);
    App& app = ed.create();
    EXPECT_EQ(app.projects_dir, ed.root() / "mine");
    EXPECT_EQ(app.default_folder, ed.root() / "mine");
  }
  {
    HeadlessEditor ed("ve_app_nohome", /*with_home=*/false);
    App& app = ed.create();
    EXPECT_EQ(app.projects_dir, std::nullopt) << "never the literal ~/Projects";
    EXPECT_EQ(app.default_folder, fs::path("/"));
  }
}

TEST(AppCreate, BadSettingsFileGivesDefaults) {
  HeadlessEditor ed("ve_app_badsettings");
  // The JSON stops before its closing brace, so the whole file is unreadable and not just one
  // value.
  write_file(ed.config() / "settings.json", "{\"theme\": 12");
  App& app = ed.create();
  EXPECT_EQ(app.settings, project::UserSettings{});
}

TEST(AppCreate, RecentListCutToTheSettingsLimit) {
  HeadlessEditor ed("ve_app_recent");
  project::UserSettings s;
  s.recent_project_limit = 5;
  save_settings(s);
  project::RecentProjects recent;
  // Times fall from 100 to 93 minutes, so p0 is the newest and p7 the oldest. A limit of 5 keeps
  // p0 to p4.
  for (int i = 0; i < 8; ++i) recent.projects.push_back(recent_entry(ed.root() / ("p" + std::to_string(i)), 100 - i));
  ASSERT_TRUE(recent.save().has_value());

  App& app = ed.create();
  ASSERT_EQ(app.recent_projects.projects.size(), 5u);
  EXPECT_EQ(app.recent_projects.limit, 5u);
  EXPECT_EQ(app.recent_projects.projects.front().path, ed.root() / "p0");
  EXPECT_EQ(app.recent_projects.projects.back().path, ed.root() / "p4");
  // Read back from disk, because a list cut only in memory would pass the checks above.
  auto reread = project::RecentProjects::load();
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->projects.size(), 5u) << "the file is rewritten";
  EXPECT_EQ(reread->limit, 5u);
}

// ---------------------------------------------------------------- the frame

TEST(AppFrame, InterfaceScale) {
  const struct {
    const char* name;
    std::vector<float> ui_scales;  // one frame each
    std::optional<float> native;
    // Lists the scales handed to the toolkit, not one per frame. A frame that finds nothing new
    // adds no entry.
    std::vector<float> applied;
  } cases[] = {
      {"clamped high", {3.0f}, std::nullopt, {2.5f}},
      {"clamped low", {0.2f}, std::nullopt, {0.5f}},
      {"a tiny change is not re-applied", {1.0f, 1.0005f, 1.0f}, std::nullopt, {1.0f}},
      {"a real change is", {1.0f, 1.5f}, std::nullopt, {1.0f, 1.5f}},
      {"native density multiplies", {1.25f}, 2.0f, {2.5f}},
  };
  // Worked values: 3.0 becomes 2.5, 0.2 becomes 0.5, and a setting of 1.25 on a native density of
  // 2.0 gives 2.5. Steps of 0.0005 are too small to be applied again, so three frames leave a
  // single entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessEditor ed("ve_app_scale");
    ed.native_pixels_per_point = c.native;
    App& app = ed.create();
    for (float s : c.ui_scales) {
      app.settings.ui_scale = s;
      ed.frame();
    }
    EXPECT_EQ(ed.pixels_per_point, c.applied);
  }
}

TEST(AppFrame, ThemeAndTimelineDisplay) {
  HeadlessEditor ed("ve_app_theme");
  App& app = ed.create();
  app.settings.theme = project::Theme::System;
  app.settings.timeline_settings.track_height = project::TrackHeight::Tall;
  app.settings.timeline_settings.show_waveforms = false;
  ed.frame();
  EXPECT_EQ(current_visuals(), app_dark_visuals()) << "system follows the dark fallback with the editor's own look";
  EXPECT_EQ(app.applied_theme, project::Theme::System);
  // Tall rows give 1.4 and Compact rows 0.7. The value is checked in the app and again in
  // timeline_display(), since the frame has to keep the two in step.
  EXPECT_FLOAT_EQ(app.track_height_scale, 1.4f);
  EXPECT_FALSE(app.show_waveforms);
  EXPECT_FLOAT_EQ(timeline_display().track_height_scale, 1.4f);
  EXPECT_FALSE(timeline_display().show_waveforms);
  EXPECT_TRUE(timeline_display().show_thumbnails);

  // The second frame shows that a theme or row height changed while running takes effect without a
  // restart.
  app.settings.theme = project::Theme::Light;
  app.settings.timeline_settings.track_height = project::TrackHeight::Compact;
  ed.frame();
  EXPECT_EQ(current_visuals(), app_light_visuals());
  EXPECT_FLOAT_EQ(timeline_display().track_height_scale, 0.7f);
}

// Starts each test with a project folder on disk, opened from its project.loro, and with the
// editor showing. The folder is made before the app.
class OpenProject : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = make_project_folder(ed.root() / "Film", "Film");
    App& app = ed.create();
    ASSERT_TRUE(app.open_project_file(folder / "project.loro"));
    app.editor_open = true;
  }
  // Reports whether the file appeared since the last call and removes it, so that each call
  // answers only for the frames in between. The wait has to come first: a write still under way
  // could otherwise land after the removal and be counted for the next check.
  bool saved_since_last_check() {
    ed.app->session.wait_for_saves();  // the auto-save writes off the UI thread
    const bool there = fs::exists(loro());
    fs::remove(loro());
    return there;
  }
  fs::path loro() const { return folder / "project.loro"; }

  HeadlessEditor ed{"ve_app_open"};
  fs::path folder;
};

TEST_F(OpenProject, PeriodicAutosaveInterval) {
  const struct {
    std::uint32_t interval;
    // Intervals below five seconds are raised to five, so 0 and 1 behave like 5, while 30 is used
    // as it stands.
    std::chrono::seconds period;
  } cases[] = {{0, 5s}, {1, 5s}, {5, 5s}, {30, 30s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    App& app = *ed.app;
    app.settings.auto_save_interval = c.interval;
    // Forgetting the last save makes the next frame eligible at once. Otherwise the time left over
    // from the previous case would shift this one.
    app.session.last_autosave.reset();
    fs::remove(loro());
    ed.frame();
    EXPECT_TRUE(saved_since_last_check()) << "the first eligible frame saves at once";
    // One millisecond short of the period must not save, and the millisecond added next must. This
    // pins the limit as inclusive.
    ed.advance(c.period - 1ms);
    ed.frame();
    EXPECT_FALSE(saved_since_last_check());
    ed.advance(1ms);
    ed.frame();
    EXPECT_TRUE(saved_since_last_check());
    // One second after a save nothing is due again, which shows that the save restarted the
    // period.
    ed.advance(1s);
    ed.frame();
    EXPECT_FALSE(saved_since_last_check());
  }
}

// Each step breaks one condition and restores it before the next, so every check has a single
// possible cause.
TEST_F(OpenProject, NoAutosaveWhenOffOrOnTheWelcomeScreenOrWithoutAFolder) {
  App& app = *ed.app;
  fs::remove(loro());
  app.settings.auto_save = false;
  ed.frame();
  EXPECT_FALSE(fs::exists(loro()));
  app.settings.auto_save = true;
  app.editor_open = false;
  ed.frame();
  EXPECT_FALSE(fs::exists(loro()));
  app.editor_open = true;
  app.session.mutable_project().path.reset();
  ed.frame();
  EXPECT_FALSE(fs::exists(loro()));
}

TEST_F(OpenProject, ExitSavesEvenWithAutosaveOff) {
  App& app = *ed.app;
  app.settings.auto_save = false;
  fs::remove(loro());
  ::testing::internal::CaptureStdout();
  app.on_exit();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The whole output is compared, so an extra line printed on exit fails the test too.
  EXPECT_EQ(out, "=== ON_EXIT CALLED ===\nProject saved on exit: " + loro().string() + "\n");
  auto reread = project::loro_serde::load_from_loro_file(loro());
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->name, "Film");
}

TEST_F(OpenProject, ExitKeepsTheTimelineViewOfAnOpenEditorOnly) {
  App& app = *ed.app;
  const fs::path view = loro().parent_path() / "editor_state.json";
  // The closed editor goes first and the view file is removed in each pass, so a file found in the
  // second pass was written by that pass.
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "editor open" : "welcome screen");
    fs::remove(view);
    app.editor_open = open;
    app.timeline_zoom = 58.5;
    app.timeline_scroll = 2.25;
    app.timeline_scroll_y = 12.0;
    ::testing::internal::CaptureStdout();
    app.on_exit();
    (void)::testing::internal::GetCapturedStdout();
    const auto kept = read_saved_editor_state(loro().parent_path());
    ASSERT_EQ(kept.has_value(), open);
    // On the welcome screen there is nothing to compare, and the lines below would dereference an
    // empty optional.
    if (!kept) continue;
    EXPECT_FLOAT_EQ(kept->zoom, 58.5f);
    EXPECT_DOUBLE_EQ(kept->scroll_offset, 2.25);
    EXPECT_FLOAT_EQ(kept->scroll_y_offset, 12.0f);
  }
}

TEST(AppExit, WithoutAFolderNothingIsWritten) {
  HeadlessEditor ed("ve_app_exit");
  App& app = ed.create();
  // Counted after create(), so files made at start-up are not blamed on the exit. The count takes
  // in every file and folder below the root.
  const auto before = std::distance(fs::recursive_directory_iterator(ed.root()), fs::recursive_directory_iterator());
  ::testing::internal::CaptureStdout();
  app.on_exit();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "=== ON_EXIT CALLED ===\n");
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(ed.root()), fs::recursive_directory_iterator()), before);
}

TEST_F(OpenProject, ExitReportsAFailedSave) {
  App& app = *ed.app;
  fs::remove(loro());
  fs::create_directories(loro() / "blocked");  // a folder where the file should go
  ::testing::internal::CaptureStdout();
  app.on_exit();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Only the fixed beginning is matched, because what follows is the reason for the failure, and
  // that wording may differ between systems.
  EXPECT_NE(out.find("Failed to save project on exit: Failed to save project: "), std::string::npos) << out;
}

// Puts the test at the receiving end of the channel that carries project copies to collaborators.
// A sender in collab_cmd_tx is what makes the frame ship at all. Auto-save is off, so periodic
// saves do not mix with the snapshots.
class Hosting : public OpenProject {
 protected:
  void SetUp() override {
    OpenProject::SetUp();
    auto [tx, rx] = base::Channel<CollabCommand>::unbounded();
    ed.app->collab.collab_cmd_tx = std::move(tx);
    commands = std::move(rx);
    ed.app->settings.auto_save = false;
  }
  // Empties the channel and returns how many commands had arrived since the last call. Any command
  // other than ShipProject fails the test but is still counted.
  int shipped() {
    // The copy handed over off the UI thread has reached the channel.
    ed.app->session.saver_.release_live();
    int n = 0;
    while (true) {
      auto r = commands.try_recv();
      if (!std::holds_alternative<CollabCommand>(r)) return n;
      EXPECT_TRUE(std::holds_alternative<collab::command::ShipProject>(std::get<CollabCommand>(r)));
      ++n;
    }
  }
  base::Receiver<CollabCommand> commands;
};

// On the test's clock, copies go out at 0 ms, at 250 ms because the project changed, and at 5250
// ms because five seconds have passed since the last one. The frames at 249 ms and 4250 ms send
// nothing.
TEST_F(Hosting, SnapshotTiming) {
  App& app = *ed.app;
  ed.frame();
  EXPECT_EQ(shipped(), 1) << "never sent: the first check ships";
  ed.advance(249ms);
  // The flag has to survive the frame that comes too early, or the change would be forgotten
  // before the next check.
  app.session.collab_dirty = true;
  ed.frame();
  EXPECT_EQ(shipped(), 0) << "checks are at least 250 ms apart";
  ed.advance(1ms);
  ed.frame();
  EXPECT_EQ(shipped(), 1) << "a changed project ships at the next check";
  EXPECT_FALSE(app.session.collab_dirty);
  ed.advance(4000ms);
  ed.frame();
  EXPECT_EQ(shipped(), 0) << "unchanged and sent 4 s ago";
  ed.advance(1000ms);
  ed.frame();
  EXPECT_EQ(shipped(), 1) << "an unchanged project still ships every 5 s";
}

TEST_F(Hosting, NothingShipsOffMainDuringADragOrWhileImporting) {
  App& app = *ed.app;
  ed.frame();
  ASSERT_EQ(shipped(), 1);
  // The branch is read from the folder's history each frame.
  auto check_out = [this](App& a, const std::string& branch) {
    // The HEAD file is rewritten and the handle opened again, so the session's history really is
    // on the other branch. Setting current_branch alone would not last, as the frame reads it
    // anew.
    write_file(folder / ".quillaro" / "HEAD", "ref: refs/heads/" + branch);
    auto handle = project::ProjectHandle::open(folder);
    ASSERT_TRUE(handle.has_value());
    a.session.project_handle = std::move(*handle);
  };
  // Each case pairs a way to hold shipping back with the way to let it go, and each release
  // restores the starting state for the next case.
  const struct {
    const char* name;
    std::function<void(App&)> hold;
    std::function<void(App&)> release;
  } cases[] = {
      {"off main", [&](App& a) { check_out(a, "feature"); }, [&](App& a) { check_out(a, "main"); }},
      {"drag", [](App& a) { a.timeline_drag_active = true; }, [](App& a) { a.timeline_drag_active = false; }},
      {"imports", [](App& a) { a.media.pending_imports = 2; }, [](App& a) { a.media.pending_imports = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.session.collab_dirty = true;
    c.hold(app);
    // Three frames six seconds apart pass both the 250 ms gap and the five-second limit while the
    // project is dirty, so only the hold can explain the silence.
    for (int i = 0; i < 3; ++i) {
      ed.advance(6s);
      ed.frame();
    }
    EXPECT_EQ(shipped(), 0);
    c.release(app);
    // The clock has not moved since the last held frame. A held frame must therefore not count as
    // a check, or the 250 ms gap would still block this one.
    ed.frame();
    EXPECT_EQ(app.session.current_branch, "main");
    EXPECT_EQ(shipped(), 1) << "the next check after the hold ships";
  }
}

TEST_F(Hosting, AFailedSendMarksTheProjectDirtyAgain) {
  App& app = *ed.app;
  // With the receiver closed, the send started by the next frame is bound to fail.
  commands.close();
  ed.frame();
  // The copy is sent from the saver's thread; the frame after it learns that
  // the send failed.
  app.session.saver_.release_live();
  ed.frame();
  EXPECT_TRUE(app.session.collab_dirty);
  // With no time of sending, the project counts as never sent, so the next check can try again
  // without waiting five seconds.
  EXPECT_FALSE(app.collab.last_snapshot_sent);
}

TEST_F(Hosting, NoSenderNoShipping) {
  App& app = *ed.app;
  app.collab.collab_cmd_tx.reset();
  app.session.collab_dirty = true;
  ed.frame();
  // Without a sender the frame does not even record a check, and the change stays marked until
  // there is someone to ship to.
  EXPECT_TRUE(app.session.collab_dirty);
  EXPECT_FALSE(app.collab.last_snapshot_check);
}

// The settings and the recent list have to be on disk before create(), and opening the project is
// left to the first frame. Entries whose folder is gone are passed over. Here that leaves C to win
// over B, which has the same time, and over the older A.
TEST(WelcomeSkip, OpensTheNewestExistingProject) {
  HeadlessEditor ed("ve_app_skip");
  const fs::path a = make_project_folder(ed.root() / "A", "A");
  const fs::path b = make_project_folder(ed.root() / "B", "B");
  const fs::path c = make_project_folder(ed.root() / "C", "C");
  project::UserSettings s;
  s.show_welcome_screen = false;
  save_settings(s);
  project::RecentProjects recent;
  // "gone" is the newest but its folder does not exist; B and C tie and C comes later.
  recent.projects = {recent_entry(ed.root() / "gone", 90), recent_entry(a, 10), recent_entry(b, 50),
                     recent_entry(c, 50)};
  ASSERT_TRUE(recent.save().has_value());
  App& app = ed.create();
  ed.frame();
  EXPECT_TRUE(app.startup_checked);
  ASSERT_TRUE(app.editor_open);
  EXPECT_EQ(app.session.project().path, c);
  EXPECT_EQ(app.session.project().name, "C");
}

TEST(WelcomeSkip, ANewestProjectWithoutItsFileLeavesTheWelcomeScreen) {
  HeadlessEditor ed("ve_app_skip2");
  const fs::path a = make_project_folder(ed.root() / "A", "A");
  const fs::path b = make_project_folder(ed.root() / "B", "B");
  // The folder stays, so B is still chosen as the newest, and only opening it fails.
  fs::remove(b / "project.loro");
  project::UserSettings s;
  s.show_welcome_screen = false;
  save_settings(s);
  project::RecentProjects recent;
  recent.projects = {recent_entry(b, 90), recent_entry(a, 10)};
  ASSERT_TRUE(recent.save().has_value());
  App& app = ed.create();
  ed.frame();
  EXPECT_FALSE(app.editor_open) << "an older project is not tried";
  EXPECT_FALSE(app.session.project().path);

  // Once per run: a later frame does not look again.
  ASSERT_TRUE(project::loro_serde::save_to_loro_file(core::Project::create("B"), b / "project.loro").has_value());
  // B could be opened by now, so staying on the welcome screen shows that the start-up check is
  // not repeated.
  ed.frame();
  EXPECT_FALSE(app.editor_open);
}

// No settings are saved here, so the default applies, and that is to show the welcome screen even
// though a project could be opened.
TEST(WelcomeSkip, ShownWhenTheSettingAsksForIt) {
  HeadlessEditor ed("ve_app_skip3");
  const fs::path a = make_project_folder(ed.root() / "A", "A");
  project::RecentProjects recent;
  recent.projects = {recent_entry(a, 10)};
  ASSERT_TRUE(recent.save().has_value());
  App& app = ed.create();
  ed.frame();
  EXPECT_FALSE(app.editor_open);
}

// The bundle's Resources folder is searched before the folder beside the executable. For each logo
// the first file found decides: google comes from Resources, openai from beside the program, and
// runway is left out although a good copy lies in the second place.
TEST(ProviderLogos, LoadedOnceFromTheExecutablesFolders) {
  HeadlessEditor ed("ve_app_logos");
  const fs::path bin = ed.root() / "bundle/Contents/MacOS";
  const fs::path resources = ed.root() / "bundle/Contents/Resources/assets/logos";
  const fs::path beside = bin / "assets/logos";
  fs::create_directories(resources);
  fs::create_directories(beside);
  // A 2 x 1 grey PNG without alpha, and a file that is not a PNG.
  const std::string grey_png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x01\x08\x00\0\0\0\x8f\x8a\x63\x49\0\0\0\x0bIDATx\x9c\x63\x60\x60"
      "\x00\x00\x00\x03\x00\x01\x25\x6a\x28\x8c\0\0\0\0IEND\xae\x42\x60\x82",
      67);
  // Proves the hand-written PNG itself decodes, so a logo missing below is due to the search and
  // not to the test data.
  ASSERT_TRUE(decode_png_rgba(std::vector<std::uint8_t>(grey_png.begin(), grey_png.end())).has_value());
  write_file(resources / "google.png", grey_png);
  write_file(beside / "google.png", "not this one");
  write_file(beside / "openai.png", grey_png);
  write_file(resources / "runway.png", "not a png");  // found first, fails to decode: skipped
  write_file(beside / "runway.png", grey_png);
  ed.executable = bin / "quillaro";
  App& app = ed.create();
  ed.frame();
  // The second frame would load everything again if logos_loaded were not respected, and the live
  // textures would then number more than two.
  ed.frame();
  EXPECT_TRUE(app.assistant.logos_loaded);
  ASSERT_EQ(app.assistant.model_logos.size(), 2u);
  EXPECT_EQ(app.assistant.model_logos.at("google"), "logo_google");
  EXPECT_EQ(app.assistant.model_logos.at("openai"), "logo_openai");
  EXPECT_TRUE(app.textures().contains("logo_google"));
  ASSERT_EQ(ed.textures->live.size(), 2u) << "loaded once";
  const auto& img = ed.textures->live.front().image;
  EXPECT_EQ(img.width, 2);
  // Byte 3 is the alpha of the first pixel. The source has no alpha channel, so the decoder has to
  // fill in full opacity.
  EXPECT_EQ(img.rgba[3], 255) << "opaque";
}

// ---------------------------------------------------------------- settings window

TEST(SettingsActions, SaveWritesCutsAndPrunes) {
  HeadlessEditor ed("ve_app_save");
  App& app = ed.create();
  for (int i = 0; i < 6; ++i) {
    app.recent_projects.projects.push_back(recent_entry(ed.root() / ("p" + std::to_string(i)), 60 - i));
  }
  app.settings.recent_project_limit = 3;
  app.settings.ui_scale = 1.5f;
  app.settings.cache_settings.max_age_days = 9;
  app.settings.cache_settings.max_size_gb = 4;
  app.settings_open = true;
  // Action 2 saves the settings. In these tests 1 closes the window, 3 signs in, 4 signs out, 5
  // clears the cache, and 0 leaves the window as it is.
  app.apply_settings_action(2);
  EXPECT_TRUE(app.settings_open) << "the window stays open";
  auto saved = project::UserSettings::load();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->ui_scale, 1.5f);
  // Six entries meet a limit of 3, and both the list in memory and the file have to be cut.
  EXPECT_EQ(app.recent_projects.projects.size(), 3u);
  auto recent = project::RecentProjects::load();
  ASSERT_TRUE(recent.has_value());
  EXPECT_EQ(recent->projects.size(), 3u);
  // Exactly one prune, with the size limit first and the age second: 4 GB and 9 days.
  EXPECT_EQ(ed.prunes, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{4, 9}}));
}

TEST(SettingsActions, AFailedSaveStillCutsTheListAndPrunes) {
  HeadlessEditor ed("ve_app_savefail");
  App& app = ed.create();
  fs::create_directories(ed.config().parent_path());
  // A plain file now sits at the path of the settings folder, so nothing can be written below it.
  // This comes after create(), so only the save is affected.
  write_file(ed.config(), "a file where the folder should be");
  app.recent_projects.projects = {recent_entry(ed.root() / "a", 2), recent_entry(ed.root() / "b", 1)};
  app.settings.recent_project_limit = 1;
  app.apply_settings_action(2);
  EXPECT_EQ(app.settings.recent_project_limit, 1u) << "kept in memory";
  EXPECT_EQ(app.recent_projects.projects.size(), 1u);
  // The cache limits still hold in memory, so pruning goes ahead although the save failed.
  EXPECT_EQ(ed.prunes.size(), 1u);
}

TEST(SettingsActions, SignInAndOut) {
  HeadlessEditor ed("ve_app_auth");
  App& app = ed.create();
  app.apply_settings_action(3);  // no sign-in task: nothing to send to, nothing breaks
  app.apply_settings_action(4);
  auto [tx, rx] = base::Channel<AuthCommand>::unbounded();
  app.auth_command_tx = tx;
  // Takes one waiting command without blocking. An empty result means that nothing was sent, which
  // is itself checked below.
  auto next = [&]() -> std::optional<AuthCommand> {
    auto r = rx.try_recv();
    if (auto* c = std::get_if<AuthCommand>(&r)) return *c;
    return std::nullopt;
  };
  app.apply_settings_action(3);
  auto c = next();
  ASSERT_TRUE(c);
  EXPECT_TRUE(std::holds_alternative<auth_command::StartLogin>(*c));
  app.apply_settings_action(4);
  EXPECT_FALSE(next()) << "sign-out without a stored sign-in sends nothing";
  project::AuthState auth;
  // Signing out needs the refresh token, and the command has to carry this very value.
  auth.refresh_token = "r-123";
  app.settings.auth = auth;
  app.apply_settings_action(4);
  c = next();
  ASSERT_TRUE(c);
  ASSERT_TRUE(std::holds_alternative<auth_command::Logout>(*c));
  EXPECT_EQ(std::get<auth_command::Logout>(*c).refresh_token, "r-123");
  app.settings.auth.reset();
}

TEST(SettingsActions, CloseAndClearCache) {
  HeadlessEditor ed("ve_app_clear");
  App& app = ed.create();
  // The store is asked for its own folder, so the entry is planted where the clearing will look.
  const auto* store = project::thumbnail_cache::shared_thumbnail_store();
  ASSERT_NE(store, nullptr);
  const fs::path entry = store->thumbnails_dir() / "ab" / "cdef";
  fs::create_directories(entry);
  write_file(entry / "meta.json", "{}");
  app.settings_open = true;
  app.apply_settings_action(5);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(app.settings_open);
  // Action 0 must change nothing, since it is what the page reports in a frame without a click.
  app.apply_settings_action(0);
  EXPECT_TRUE(app.settings_open);
  app.apply_settings_action(1);
  EXPECT_FALSE(app.settings_open);
}

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    App& app = ed.create();
    app.editor_open = true;
    app.settings_open = true;
    app.views.settings_page = [this](App&, SettingsPageState&, std::uint8_t& action) {
      ++page_frames;
      action = next_action;
      // Reset after use, so an action set by a test is reported in one frame only and not repeated
      // in the next.
      next_action = 0;
    };
    app.views.clear_cache_confirm = [this](App& a, std::uint8_t&) {
      ++confirm_frames;
      // Closes the dialog from inside its own drawing, where a button of the dialog would do it.
      if (dismiss_confirm) a.confirm_clear_cache = false;
    };
  }
  void escape() { ed.frame({HeadlessEditor::key(SDLK_ESCAPE)}); }

  HeadlessEditor ed{"ve_app_settings_window"};
  int page_frames = 0;
  int confirm_frames = 0;
  bool dismiss_confirm = false;
  std::uint8_t next_action = 0;
};

// One Escape closes one layer: first the dialog, and the window behind it only with the next key
// press.
TEST_F(SettingsWindow, EscapeClosesTheConfirmationFirstThenTheWindow) {
  App& app = *ed.app;
  app.confirm_clear_cache = true;
  ed.frame();
  EXPECT_EQ(confirm_frames, 1);
  escape();
  EXPECT_FALSE(app.confirm_clear_cache);
  EXPECT_TRUE(app.settings_open);
  escape();
  EXPECT_FALSE(app.settings_open);
  // The count is taken after the window has closed, so any further drawing of the page shows up as
  // a difference.
  const int seen = page_frames;
  ed.frame();
  EXPECT_EQ(page_frames, seen) << "a closed window draws nothing";
}

TEST_F(SettingsWindow, EscapeCancelsAnEditInProgressFirst) {
  App& app = *ed.app;
  // A value here means that the page is waiting for a key for this action. Escape has to end that
  // wait and leave the window open.
  app.view().settings_page.capturing_action = "split";
  escape();
  EXPECT_FALSE(app.view().settings_page.capturing_action);
  EXPECT_TRUE(app.settings_open);
  escape();
  EXPECT_FALSE(app.settings_open);
}

TEST_F(SettingsWindow, TheConfirmationClosesItself) {
  App& app = *ed.app;
  app.confirm_clear_cache = true;
  dismiss_confirm = true;
  ed.frame();
  EXPECT_FALSE(app.confirm_clear_cache);
  EXPECT_TRUE(app.settings_open);
}

TEST_F(SettingsWindow, EscapeInTheFrameOfAChangeStillSaves) {
  App& app = *ed.app;
  app.settings.ui_scale = 1.25f;
  // The page reports a save in the same frame in which Escape closes the window. The save must
  // still run, or the change would be lost with the window.
  next_action = 2;
  escape();
  EXPECT_FALSE(app.settings_open);
  auto saved = project::UserSettings::load();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->ui_scale, 1.25f);
  EXPECT_EQ(ed.prunes.size(), 1u);
}

// All three layers are active at once. Three presses take them off in turn: the recording, then
// the dialog, then the window.
TEST_F(SettingsWindow, EscapeEndsARecordingBeforeTheDialogAndThePage) {
  App& app = *ed.app;
  app.view().settings_page.capturing_action = "zoom_in";
  app.confirm_clear_cache = true;
  escape();
  EXPECT_FALSE(app.view().settings_page.capturing_action);
  EXPECT_TRUE(app.confirm_clear_cache);
  escape();
  EXPECT_FALSE(app.confirm_clear_cache);
  EXPECT_TRUE(app.settings_open);
  escape();
  EXPECT_FALSE(app.settings_open);
}

TEST_F(SettingsWindow, ThePagesActionIsCarriedOut) {
  App& app = *ed.app;
  next_action = 2;
  ed.frame();
  // The fixture saves no settings of its own, so the file can only come from the action the page
  // reported.
  EXPECT_TRUE(fs::exists(ed.config() / "settings.json"));
  EXPECT_TRUE(app.settings_open);
  next_action = 1;
  ed.frame();
  EXPECT_FALSE(app.settings_open);
}

TEST_F(SettingsWindow, CtrlCommaOpensItUnlessATextFieldHasTheKeyboard) {
  App& app = *ed.app;
  app.settings_open = false;
  ed.frame({HeadlessEditor::key(SDLK_COMMA)});
  EXPECT_FALSE(app.settings_open) << "the binding needs Ctrl";
  ed.frame({HeadlessEditor::key(SDLK_COMMA, KMOD_LCTRL)});
  EXPECT_TRUE(app.settings_open);

  app.settings_open = false;
  app.views.preview = [](App&) {
    // Static because the text field edits this buffer in several frames and a local one would be
    // gone after each call.
    static char buf[16] = "";
    ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##field", buf, sizeof buf);
  };
  // Keyboard focus asked for in one frame takes hold in a later one, hence several frames. The
  // assertion then makes sure that the field really has the keyboard before the shortcut is tried.
  for (int i = 0; i < 3; ++i) ed.frame();
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  ed.frame({HeadlessEditor::key(SDLK_COMMA, KMOD_LCTRL)});
  EXPECT_FALSE(app.settings_open);
}

TEST(DiffViewWindow, EscapeClosesItInTheSameFrame) {
  HeadlessEditor ed("ve_app_diff");
  App& app = ed.create();
  app.editor_open = true;
  app.collab.diff_view = DiffViewState{};
  int frames = 0;
  app.views.diff_view = [&](App&, DiffViewState&, bool&) { ++frames; };
  ed.frame();
  EXPECT_TRUE(app.collab.diff_view);
  ed.frame({HeadlessEditor::key(SDLK_ESCAPE)});
  EXPECT_FALSE(app.collab.diff_view);
  // Drawn once in the plain frame and once in the Escape frame: the view is still drawn in the
  // frame that closes it.
  EXPECT_EQ(frames, 2);
  app.collab.diff_view = DiffViewState{};
  // The view closes itself by clearing the flag it is handed, and the frame then drops the state.
  app.views.diff_view = [](App&, DiffViewState&, bool& open) { open = false; };
  ed.frame();
  EXPECT_FALSE(app.collab.diff_view) << "its close button";
}

// ---------------------------------------------------------------- layout

TEST(EditorLayout, PanelsTakeSpaceInOrder) {
  // Default sizes are 20 for the top bar, 250 for the timeline, 390 for the side panel and 380 for
  // the chat. The preview takes the rest: 1400 - 390 - 380 = 630 wide and 900 - 20 - 250 = 630
  // high.
  const EditorLayout l = layout_editor(1400, 900, PanelSizes{});
  EXPECT_EQ(l.top_bar, (Rect{0, 0, 1400, 20}));
  EXPECT_EQ(l.timeline, (Rect{0, 650, 1400, 250}));
  EXPECT_EQ(l.side_panel, (Rect{0, 20, 390, 630}));
  EXPECT_EQ(l.chat, (Rect{1020, 20, 380, 630}));
  EXPECT_EQ(l.preview, (Rect{390, 20, 630, 630}));

  // The timeline is cut from 900 to 600 and the side panel from 700 to 600. That leaves 1000 - 600
  // = 400 for the chat, which asked for 650, and nothing for the preview.
  const EditorLayout tight = layout_editor(1000, 700, PanelSizes{30, 900, 700, 650});
  EXPECT_EQ(tight.timeline.h, 600) << "sizes are clamped to their limits";
  EXPECT_EQ(tight.side_panel.w, 600);
  EXPECT_EQ(tight.chat.w, 400) << "the chat gets what the side panel left";
  EXPECT_EQ(tight.preview.w, 0);
}

// Drags an edge with the toolkit's pointer, frame by frame.
void drag(HeadlessEditor& ed, ImVec2 from, ImVec2 to) {
  ImGuiIO& io = ImGui::GetIO();
  // The pointer rests on the edge for one frame before the button goes down, so the toolkit
  // already knows what is under it when the press arrives.
  io.MousePos = from;
  ed.frame();
  io.MouseDown[0] = true;
  ed.frame();

  // Four equal steps, one per frame. A drag from 651 to 551 passes 626, 601 and 576 on its way.
  for (int i = 1; i <= 4; ++i) {
    io.MousePos = ImVec2(from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4);
    ed.frame();
  }
  // The release needs a frame of its own, or the next drag would begin with the button still held.
  io.MouseDown[0] = false;
  ed.frame();
}

TEST(EditorLayout, DraggingTheEdgesResizesWithinLimits) {
  HeadlessEditor ed("ve_app_drag");
  App& app = ed.create();
  app.editor_open = true;
  ed.frame();
  // The timeline's top edge lies at 900 - 250 = 650. Pulling it up by 100 gives 350, the next pull
  // stops at the upper limit of 600, and the pull down stops at the lower limit of 100. Each drag
  // starts from where the last one left the edge.
  drag(ed, ImVec2(700, 651), ImVec2(700, 551));
  EXPECT_FLOAT_EQ(app.view().panel_sizes.timeline_height, 350.0f);
  drag(ed, ImVec2(700, 551), ImVec2(700, 50));
  EXPECT_FLOAT_EQ(app.view().panel_sizes.timeline_height, 600.0f);
  drag(ed, ImVec2(700, 301), ImVec2(700, 890));
  EXPECT_FLOAT_EQ(app.view().panel_sizes.timeline_height, 100.0f);

  // At a height of 300 the pointer is clear of the top bar and the timeline. The side panel stops
  // at 200 when pushed in and then follows the pointer to 450.
  drag(ed, ImVec2(390, 300), ImVec2(100, 300));
  EXPECT_FLOAT_EQ(app.view().panel_sizes.side_panel_width, 200.0f);
  drag(ed, ImVec2(200, 300), ImVec2(450, 300));
  EXPECT_FLOAT_EQ(app.view().panel_sizes.side_panel_width, 450.0f);
  // The chat's left edge lies at 1400 - 380 = 1020. Pulling it 320 to the left asks for 700 and
  // gets the limit of 600.
  drag(ed, ImVec2(1020, 300), ImVec2(700, 300));
  EXPECT_FLOAT_EQ(app.view().panel_sizes.chat_width, 600.0f);

  // Sizes are kept from frame to frame.
  ed.frame();
  EXPECT_FLOAT_EQ(app.view().panel_sizes.timeline_height, 100.0f);
  const EditorLayout l = layout_editor(1400, 900, app.view().panel_sizes);
  EXPECT_EQ(l.preview.w, 1400 - 450 - 600);
}

TEST(EditorLayout, PanelsCallTheirContentsInOrder) {
  HeadlessEditor ed("ve_app_views");
  App& app = ed.create();
  std::vector<std::string> calls;
  app.views.top_bar = [&](App&) { calls.push_back("top"); };
  app.views.timeline = [&](App&) { calls.push_back("timeline"); };
  app.views.side_panel = [&](App&) { calls.push_back("side"); };
  app.views.chat = [&](App&) { calls.push_back("chat"); };
  app.views.preview = [&](App&) { calls.push_back("preview"); };
  app.views.welcome_screen = [&](App&) { calls.push_back("welcome"); };
  // The editor is not open yet, so the welcome screen is the only view called, and no panel may
  // draw behind it.
  ed.frame();
  EXPECT_EQ(calls, (std::vector<std::string>{"welcome"}));
  calls.clear();
  app.editor_open = true;
  ed.frame();
  // The order matters because each panel takes its space from what the earlier ones left, and the
  // preview gets the remainder.
  EXPECT_EQ(calls, (std::vector<std::string>{"top", "timeline", "side", "chat", "preview"}));
}

TEST(EditorLayout, TheTopBarFitsItsContents) {
  HeadlessEditor ed("ve_app_topbar");
  App& app = ed.create();
  app.editor_open = true;
  // The editor's own bar settles at its 28-point strip.
  for (int i = 0; i < 3; ++i) ed.frame();
  EXPECT_FLOAT_EQ(app.view().panel_sizes.top_bar_height, 28.0f);
  app.views.top_bar = [](App&) { ImGui::Dummy(ImVec2(10, 40)); };
  ed.frame();
  // The bar follows its contents: 40 points for the dummy item plus 8 points around it make 48.
  EXPECT_FLOAT_EQ(app.view().panel_sizes.top_bar_height, 48.0f);
}

}  // namespace
}  // namespace ve::app

namespace ve::app {
namespace {
TEST(AppSignIn, TheAppKeepsTheSignInTaskChannels) {
  testing::HeadlessEditor ed("ve_app_auth");
  App& app = ed.create();
  auth::AuthTaskServices services;
  // Both endpoints are on the local machine, so the test depends on no outside server.
  services.service = {"http://127.0.0.1:1", "http://127.0.0.1:1"};
  app.start_auth_task(std::move(services));
  // Both ends have to be kept by the app: the sender for commands from the settings window, the
  // receiver for the task's events. The lines below dereference them.
  ASSERT_TRUE(app.auth_command_tx && app.auth_event_rx);
  (void)app.auth_command_tx->send(auth_command::Logout{"r"});
  // The event comes back over the channel from the task, so the test waits for it, but for ten
  // seconds at most.
  auto r = app.auth_event_rx->recv_timeout(std::chrono::seconds(10));
  ASSERT_TRUE(std::holds_alternative<auth::AuthEvent>(r));
  EXPECT_TRUE(std::holds_alternative<auth::auth_event::LogoutComplete>(std::get<auth::AuthEvent>(r)));
}
}  // namespace
}  // namespace ve::app
