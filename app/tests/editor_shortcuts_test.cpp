#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app.hpp"
#include "app_test_support.hpp"
#include "editor_keys.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using project::settings::Key;
using project::settings::KeyPress;
using project::settings::pressed_modifiers;
using testing::HeadlessEditor;

constexpr Uint16 kCtrl = KMOD_LCTRL;
constexpr Uint16 kShift = KMOD_LSHIFT;
constexpr Uint16 kAlt = KMOD_LALT;

// The editor screen of a project with one 24 fps sequence, without the
// preview engine (seeks then have no engine duration to stop at).
struct Shortcuts : ::testing::Test {
  HeadlessEditor editor{"ve_app_keys"};
  App* app = nullptr;

  void SetUp() override {
    app = &editor.create_without_preview_engine();
    app->editor_open = true;
    editor.frame();
  }
  core::Sequence& seq() { return app->session.mutable_project().sequences[0]; }
  void press(SDL_Keycode key, Uint16 mod = KMOD_NONE) { editor.frame({HeadlessEditor::key(key, mod)}); }
  core::VideoClip& add_clip(double start, double duration) {
    seq().video_clips.push_back(core::VideoClip::create(core::Id::create(), 0, start, duration));
    return seq().video_clips.back();
  }
  // A text field holds the keyboard from the next frames on.
  void focus_text_field() {
    app->views.preview = [](App&) {
      static char buf[16] = "";
      ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##field", buf, sizeof buf);
    };
    for (int i = 0; i < 3; ++i) editor.frame();
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  }
};

TEST_F(Shortcuts, UserEntriesRebindOrDisableAnAction) {
  struct Case {
    std::optional<std::string> user;  // none: the default "Cmd+,"
    SDL_Keycode key;
    Uint16 mod;
    bool opens;
  };
  const Case cases[] = {
      {std::nullopt, SDLK_COMMA, kCtrl, true},
      {std::nullopt, SDLK_COMMA, KMOD_NONE, false},
      {" control + SHIFT + p ", SDLK_p, kCtrl | kShift, true},
      {" control + SHIFT + p ", SDLK_COMMA, kCtrl, false},  // the default no longer applies
      {"", SDLK_COMMA, kCtrl, false},
      {"   ", SDLK_COMMA, kCtrl, false},
      {"Super+,", SDLK_COMMA, kCtrl, false},
      {"Cmd++", SDLK_COMMA, kCtrl, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.value_or("(default)"));
    app->settings.keyboard_shortcuts.clear();
    if (c.user) app->settings.keyboard_shortcuts["settings"] = *c.user;
    app->settings_open = false;
    press(c.key, c.mod);
    EXPECT_EQ(app->settings_open, c.opens);
  }
}

TEST_F(Shortcuts, PlayheadKeys) {
  add_clip(0.0, 2.0);
  struct Case {
    double from;
    SDL_Keycode key;
    double to;
  };
  const Case cases[] = {
      {1.0, SDLK_RIGHT, 1.0 + 1.0 / 24.0},
      {2.0, SDLK_RIGHT, 2.0 + 1.0 / 24.0},  // past the end of the sequence
      {1.0, SDLK_LEFT, 1.0 - 1.0 / 24.0},
      {0.02, SDLK_LEFT, 0.0},
      {1.0, SDLK_HOME, 0.0},
      {1.0, SDLK_END, 2.0},
  };
  for (const auto& c : cases) {
    app->preview.playhead = c.from;
    press(c.key);
    EXPECT_DOUBLE_EQ(app->preview.playhead, c.to) << c.from << " " << SDL_GetKeyName(c.key);
  }

  // Two presses of Space in one frame toggle playback once; Escape stops
  // and leaves the playhead where it is.
  editor.frame({HeadlessEditor::key(SDLK_SPACE), HeadlessEditor::key(SDLK_SPACE)});
  EXPECT_TRUE(app->preview.is_playing);
  app->preview.playhead = 1.5;
  press(SDLK_ESCAPE);
  EXPECT_FALSE(app->preview.is_playing);
  EXPECT_EQ(app->preview.playhead, 1.5);
  press(SDLK_ESCAPE);
  EXPECT_FALSE(app->preview.is_playing);
}

TEST_F(Shortcuts, ZoomStaysInItsRangeAndFitNeedsALongEnoughSequence) {
  struct Case {
    double zoom;
    SDL_Keycode key;
    double expected;
  };
  const Case cases[] = {
      {100.0, SDLK_EQUALS, 125.0}, {450.0, SDLK_EQUALS, 500.0}, {100.0, SDLK_MINUS, 80.0}, {6.0, SDLK_MINUS, 5.0}};
  for (const auto& c : cases) {
    app->timeline_zoom = c.zoom;
    press(c.key, kCtrl);
    EXPECT_DOUBLE_EQ(app->timeline_zoom, c.expected) << c.zoom;
  }

  // Fit uses the width the timeline panel last drew at.
  const double width = app->timeline_width;
  ASSERT_GT(width, 200.0);
  struct Fit {
    double duration;
    std::optional<double> zoom;  // none: too short to fit, the zoom stays
  };
  const Fit fits[] = {{0.05, std::nullopt}, {10.0, (width - 100.0) * 0.9 / 10.0}, {1000.0, 5.0}, {1.0, 500.0}};
  for (const auto& f : fits) {
    seq().video_clips.clear();
    add_clip(0.0, f.duration);
    app->timeline_zoom = 77.0;
    app->timeline_scroll = 12.0;
    press(SDLK_0, kCtrl);
    EXPECT_DOUBLE_EQ(app->timeline_zoom, f.zoom.value_or(77.0)) << f.duration;
    if (f.zoom) EXPECT_EQ(app->timeline_scroll, 0.0) << f.duration;
  }
}

TEST(FixedTimelineKeys, PressesNoBindingTook) {
  const auto p = [](Key key, bool ctrl = false, bool shift = false, bool alt = false, bool consumed = false) {
    return KeyPress{key, pressed_modifiers(ctrl, shift, alt), consumed};
  };
  struct Case {
    const char* name;
    std::vector<KeyPress> presses;
    FixedTimelineKeys expected;
  };
  const Case cases[] = {
      {"V", {p(Key::V)}, {0, Key::V}},
      {"Shift+B", {p(Key::B, false, true)}, {0, Key::B}},
      {"T beats B beats V", {p(Key::V), p(Key::T), p(Key::B)}, {0, Key::T}},
      {"B beats V", {p(Key::B), p(Key::V)}, {0, Key::B}},
      {"Ctrl+V is no tool", {p(Key::V, true)}, {}},
      {"Alt+V is no tool", {p(Key::V, false, false, true)}, {}},
      {"Alt+Right", {p(Key::ArrowRight, false, false, true)}, {1, std::nullopt}},
      {"Alt+Left", {p(Key::ArrowLeft, false, false, true)}, {-1, std::nullopt}},
      {"right wins",
       {p(Key::ArrowLeft, false, false, true), p(Key::ArrowRight, false, false, true)},
       {1, std::nullopt}},
      {"Right alone", {p(Key::ArrowRight)}, {}},
      {"taken by a binding", {p(Key::ArrowRight, false, false, true, true), p(Key::V, false, false, false, true)}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_timeline_keys(c.presses), c.expected) << c.name;

  EXPECT_TRUE(cleanup_key_pressed(std::vector{p(Key::K, true, true, false, true)}));
  EXPECT_FALSE(cleanup_key_pressed(std::vector{p(Key::K, true)}));
  EXPECT_FALSE(cleanup_key_pressed(std::vector{p(Key::K, false, true)}));

  EXPECT_DOUBLE_EQ(frame_step(std::nullopt), 1.0 / 24.0);
  EXPECT_DOUBLE_EQ(frame_step(30.0), 1.0 / 30.0);
  EXPECT_DOUBLE_EQ(frame_step(0.0), 1.0);
}

// Every default binding and fixed key, pressed as the window reports it.
TEST(EditorKeyCommands, EachDefaultKeyWithItsModifiersRunsItsCommand) {
  struct Case {
    SDL_Keycode key;
    Uint16 mod;
    std::vector<std::string> actions;
    FixedTimelineKeys fixed;
  };
  const std::vector<std::string> none;
  const std::map<std::string, Case> table_keys = {
      {"play_pause", {SDLK_SPACE, KMOD_NONE, {"play_pause"}, {}}},
      {"stop", {SDLK_ESCAPE, KMOD_NONE, {"stop"}, {}}},
      {"frame_forward", {SDLK_RIGHT, KMOD_NONE, {"frame_forward"}, {}}},
      {"frame_backward", {SDLK_LEFT, KMOD_NONE, {"frame_backward"}, {}}},
      {"jump_start", {SDLK_HOME, KMOD_NONE, {"jump_start"}, {}}},
      {"jump_end", {SDLK_END, KMOD_NONE, {"jump_end"}, {}}},
      {"undo", {SDLK_z, kCtrl, {"undo"}, {}}},
      {"redo", {SDLK_z, kCtrl | kShift, {"redo"}, {}}},
      {"cut", {SDLK_x, kCtrl, {"cut"}, {}}},
      {"copy", {SDLK_c, kCtrl, {"copy"}, {}}},
      {"paste", {SDLK_v, kCtrl, {"paste"}, {}}},
      {"delete", {SDLK_BACKSPACE, KMOD_NONE, {"delete"}, {}}},
      {"split", {SDLK_b, kCtrl, {"split"}, {}}},
      {"select_all", {SDLK_a, kCtrl, {"select_all"}, {}}},
      {"zoom_in", {SDLK_EQUALS, kCtrl, {"zoom_in"}, {}}},
      {"zoom_out", {SDLK_MINUS, kCtrl, {"zoom_out"}, {}}},
      {"fit_timeline", {SDLK_0, kCtrl, {"fit_timeline"}, {}}},
      {"save", {SDLK_s, kCtrl, {"save"}, {}}},
      {"export", {SDLK_e, kCtrl, {"export"}, {}}},
      {"import", {SDLK_i, kCtrl, {"import"}, {}}},
      {"new_project", {SDLK_n, kCtrl, {"new_project"}, {}}},
      {"open_project", {SDLK_o, kCtrl, {"open_project"}, {}}},
      {"settings", {SDLK_COMMA, kCtrl, {"settings"}, {}}},
  };
  // A new default action needs its row here.
  std::vector<std::string> defaults, rows;
  for (const auto& [action, text] : project::settings::default_keyboard_shortcuts()) defaults.push_back(action);
  for (const auto& [action, c] : table_keys) rows.push_back(action);
  EXPECT_EQ(rows, defaults);

  const std::pair<const char*, Case> fixed_keys[] = {
      {"Alt+Right nudges", {SDLK_RIGHT, kAlt, none, {1, std::nullopt}}},
      {"Alt+Left nudges", {SDLK_LEFT, kAlt, none, {-1, std::nullopt}}},
      {"Shift+Alt+Right nudges", {SDLK_RIGHT, kAlt | kShift, none, {1, std::nullopt}}},
      {"Shift+Right steps", {SDLK_RIGHT, kShift, {"frame_forward"}, {}}},
      {"V", {SDLK_v, KMOD_NONE, none, {0, Key::V}}},
      {"B", {SDLK_b, KMOD_NONE, none, {0, Key::B}}},
      {"T", {SDLK_t, KMOD_NONE, none, {0, Key::T}}},
      {"Alt+Space still plays", {SDLK_SPACE, kAlt, {"play_pause"}, {}}},
  };
  auto check = [](const std::string& name, const Case& c) {
    const SDL_Event e = HeadlessEditor::key(c.key, c.mod);
    const auto commands = editor_key_commands({}, key_presses(std::span(&e, 1)));
    EXPECT_EQ(commands, (EditorKeyCommands{c.actions, c.fixed})) << name;
  };
  for (const auto& [name, c] : table_keys) check(name, c);
  for (const auto& [name, c] : fixed_keys) check(name, c);
}

TEST(EditorKeyCommands, ABindingNamingAsManyModifiersAsANudgeKeyTakesIt) {
  const auto press = [](SDL_Keycode key, Uint16 mod) {
    const SDL_Event e = HeadlessEditor::key(key, mod);
    return key_presses(std::span(&e, 1));
  };
  const project::settings::ShortcutMap user{{"jump_end", "Alt+Right"}, {"zoom_in", "Alt+Shift+Left"}};
  EXPECT_EQ(editor_key_commands(user, press(SDLK_RIGHT, kAlt)), (EditorKeyCommands{{"jump_end"}, {}}));
  EXPECT_EQ(editor_key_commands(user, press(SDLK_LEFT, kAlt | kShift)), (EditorKeyCommands{{"zoom_in"}, {}}));
  EXPECT_EQ(editor_key_commands(user, press(SDLK_LEFT, kAlt)), (EditorKeyCommands{{}, {-1, std::nullopt}}));
}

TEST_F(Shortcuts, AltArrowNudgesTheSelectedClipAndLeavesThePlayhead) {
  auto& clip = add_clip(1.0, 2.0);
  auto audio = core::AudioClip::create(clip.media_id, 0, 1.5, 2.0);
  clip.linked_audio_id = audio.id;
  audio.linked_video_id = clip.id;
  seq().audio_clips.push_back(audio);
  app->selected_clip_id = clip.id.value;
  app->preview.playhead = 0.5;

  const auto rebuilds = app->preview.preview_rebuilds;
  press(SDLK_RIGHT, kAlt);
  EXPECT_DOUBLE_EQ(seq().video_clips[0].timeline_start, 1.0 + 1.0 / 24.0);
  EXPECT_DOUBLE_EQ(seq().audio_clips[0].timeline_start, 1.5 + 1.0 / 24.0);
  EXPECT_EQ(app->preview.playhead, 0.5);
  EXPECT_EQ(app->session.undo_system.undo_stack.back().description, "Move clip");
  EXPECT_EQ(app->preview.preview_rebuilds, rebuilds + 1);
  press(SDLK_LEFT, kAlt);
  EXPECT_DOUBLE_EQ(seq().video_clips[0].timeline_start, 1.0);
  EXPECT_EQ(app->preview.playhead, 0.5);

  // At the start a step back has nowhere to go.
  seq().video_clips[0].timeline_start = 0.0;
  press(SDLK_LEFT, kAlt);
  EXPECT_EQ(seq().video_clips[0].timeline_start, 0.0);
  EXPECT_EQ(app->preview.preview_rebuilds, rebuilds + 2);

  // Only video clips move.
  app->selected_clip_id = seq().audio_clips[0].id.value;
  const double audio_start = seq().audio_clips[0].timeline_start;
  press(SDLK_RIGHT, kAlt);
  EXPECT_EQ(seq().audio_clips[0].timeline_start, audio_start);

  // Right alone still steps the playhead.
  press(SDLK_RIGHT);
  EXPECT_DOUBLE_EQ(app->preview.playhead, 0.5 + 1.0 / 24.0);
}

TEST_F(Shortcuts, VBAndTPickTheTimelineTool) {
  struct Case {
    SDL_Keycode key;
    Uint16 mod;
    TimelineTool tool;
  };
  const Case cases[] = {{SDLK_b, KMOD_NONE, TimelineTool::Blade},
                        {SDLK_t, KMOD_NONE, TimelineTool::Trim},
                        {SDLK_v, KMOD_NONE, TimelineTool::Select},
                        {SDLK_b, KMOD_LALT, TimelineTool::Select},
                        {SDLK_t, kCtrl, TimelineTool::Select}};
  for (const auto& c : cases) {
    app->timeline_tool = TimelineTool::Select;
    press(c.key, c.mod);
    EXPECT_EQ(app->timeline_tool, c.tool) << SDL_GetKeyName(c.key) << " mod " << c.mod;
  }
}

TEST_F(Shortcuts, TheCleanUpKeyStartsTheJobEvenFromATextField) {
  // Without a video clip the status says why nothing started.
  press(SDLK_k, KMOD_CTRL | KMOD_SHIFT);
  EXPECT_EQ(app->assistant.cleanup_status, "No video clip to clean up.");
  EXPECT_FALSE(app->assistant.cleanup_event_rx);

  auto item = core::MediaItem::create(editor.root() / "missing.mp4");
  item.duration = 4.0;
  const core::Id media = app->session.mutable_project().add_media(item);
  add_clip(0.0, 4.0).media_id = media;
  focus_text_field();
  press(SDLK_k, KMOD_CTRL | KMOD_SHIFT);
  EXPECT_TRUE(app->assistant.cleanup_event_rx.has_value());
  EXPECT_TRUE(app->assistant.cleanup_auto_apply);
  // The job fails on the missing file; the pump takes its end in.
  for (int i = 0; i < 500 && app->assistant.cleanup_event_rx; ++i) {
    editor.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(app->assistant.cleanup_event_rx);
}

TEST_F(Shortcuts, ATextFieldKeepsTheKeys) {
  add_clip(0.0, 4.0);
  app->preview.playhead = 1.0;
  focus_text_field();
  press(SDLK_RIGHT);
  press(SDLK_SPACE);
  EXPECT_EQ(app->preview.playhead, 1.0);
  EXPECT_FALSE(app->preview.is_playing);
  // The steps after the keyboard still run.
  app->new_project_imports = {editor.root() / "missing.mp4"};
  editor.frame();
  EXPECT_TRUE(app->new_project_imports.empty());
}

TEST_F(Shortcuts, CutCopyAndPasteAreEditsLikeTheOthers) {
  auto& clip = add_clip(1.0, 2.0);
  clip.track_index = 0;
  const std::string id = clip.id.value;
  app->selected_clip_id = id;

  press(SDLK_c, kCtrl);
  ASSERT_EQ(app->tool_state.clipboard_video_clips.size(), 1u);
  EXPECT_EQ(seq().video_clips.size(), 1u);
  EXPECT_TRUE(app->session.undo_system.undo_stack.empty());

  const auto rebuilds = app->preview.preview_rebuilds;
  app->session.collab_dirty = false;
  press(SDLK_x, kCtrl);
  EXPECT_TRUE(seq().video_clips.empty());
  EXPECT_EQ(app->session.undo_system.undo_stack.back().description, "Cut clips");
  EXPECT_EQ(app->preview.preview_rebuilds, rebuilds + 1);
  EXPECT_TRUE(app->session.collab_dirty);

  app->preview.playhead = 5.0;
  press(SDLK_v, kCtrl);
  ASSERT_EQ(seq().video_clips.size(), 1u);
  EXPECT_DOUBLE_EQ(seq().video_clips[0].timeline_start, 5.0);
  EXPECT_EQ(app->session.undo_system.undo_stack.back().description, "Paste clips");
  EXPECT_EQ(app->preview.preview_rebuilds, rebuilds + 2);

  // Both can be undone.
  press(SDLK_z, kCtrl);
  EXPECT_TRUE(seq().video_clips.empty());
  press(SDLK_z, kCtrl);
  ASSERT_EQ(seq().video_clips.size(), 1u);
  EXPECT_EQ(seq().video_clips[0].id.value, id);

  // A clipboard of audio alone pastes onto an audio track.
  seq().video_clips.clear();
  app->tool_state.clipboard_video_clips.clear();
  auto audio = core::AudioClip::create(core::Id::create(), 0, 0.0, 1.0);
  app->tool_state.clipboard_audio_clips = {audio};
  press(SDLK_v, kCtrl);
  EXPECT_TRUE(seq().video_clips.empty());
  EXPECT_EQ(seq().audio_clips.size(), 1u);
}

TEST_F(Shortcuts, SaveAndNewProject) {
  // Without a folder, asked for in so many words, the save panel opens.
  press(SDLK_s, kCtrl);
  EXPECT_TRUE(app->file_dialog_rx.has_value());
  EXPECT_FALSE(app->session.pending_save_project);
  for (int i = 0; i < 500 && editor.dialogs->waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(editor.dialogs->panels().size(), 1u);
  editor.dialogs->answer(std::nullopt);
  for (int i = 0; i < 500 && app->file_dialog_rx; ++i) {
    editor.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(app->file_dialog_rx.has_value());

  const fs::path folder = editor.root() / "Trip";
  fs::create_directories(folder);
  app->session.mutable_project().path = folder;
  app->settings.auto_save = false;  // an explicit save does not ask the setting
  add_clip(0.0, 3.0);
  // What one press logs, once the saves it asked for have ended and a frame
  // has reported them. The save hands the chat history to the writer
  // thread, which logs from there on its own time, so the press's line need
  // not be the last.
  auto press_logging = [&](SDL_Keycode key, std::string_view line_start) {
    testing::LogLines log("ve_app");
    press(key, kCtrl);
    app->session.saver_.wait_idle();
    editor.frame();
    const auto lines = log.lines();
    const bool found =
        std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(line_start); });
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return found ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "logged:\n" << all;
  };
  EXPECT_TRUE(press_logging(SDLK_s, "info Cmd+S saved to " + (folder / "project.loro").string()));
  auto saved = project::loro_serde::load_from_loro_file(folder / "project.loro");
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->sequences[0].video_clips.size(), 1u);

  // A folder that is a file cannot take "project.loro".
  const fs::path blocker = editor.root() / "blocker";
  { std::ofstream(blocker) << "x"; }
  app->session.mutable_project().path = blocker;
  EXPECT_TRUE(press_logging(SDLK_s, "error Cmd+S save failed: Failed to save project: "));
  EXPECT_TRUE(press_logging(SDLK_n, "error Cmd+N save failed: Failed to save project: "));
  EXPECT_FALSE(app->editor_open);
  app->editor_open = true;
  app->session.mutable_project().path = folder;
  fs::remove(folder / "project.loro");
  press(SDLK_n, kCtrl);
  app->session.wait_for_saves();
  EXPECT_TRUE(fs::exists(folder / "project.loro"));
  EXPECT_FALSE(app->editor_open);
}

// Cmd+S hands the project to the saver and the frame goes on; whatever order
// the saves end in, the file holds the state of the last one asked for, and a
// switch to another project waits for it.
TEST_F(Shortcuts, CmdSSavesOffTheFrameAndTheFileEndsWithTheLastStateAskedFor) {
  const fs::path folder = editor.root() / "Trip";
  fs::create_directories(folder);
  app->session.mutable_project().path = folder;
  app->settings.auto_save = true;
  const auto saved_clips = [&]() -> std::size_t {
    auto saved = project::loro_serde::load_from_loro_file(folder / "project.loro");
    return saved ? saved->sequences[0].video_clips.size() : 0;
  };
  // Auto-saves, presses and the frame's own save request, each after an edit,
  // queued back to back while the saver still writes the first.
  for (int i = 0; i < 6; ++i) {
    add_clip(i * 3.0, 3.0);
    switch (i % 3) {
      case 0: app->session.autosave_project(); break;
      case 1: press(SDLK_s, kCtrl); break;
      case 2:
        app->session.pending_save_project = true;
        editor.frame();
        break;
    }
  }
  press(SDLK_s, kCtrl);
  EXPECT_FALSE(app->session.pending_save_project);
  app->session.wait_for_saves();
  EXPECT_EQ(saved_clips(), 6u);
  EXPECT_FALSE(app->session.save_failure);

  // A press, then at once another project: the press's save has ended by the
  // time the project went, with the clip added just before it.
  add_clip(30.0, 3.0);
  press(SDLK_s, kCtrl);
  const fs::path other = editor.root() / "Other";
  ASSERT_TRUE(project::ProjectHandle::create(other, "Other"));
  ASSERT_TRUE(app->open_project_folder(other));
  EXPECT_FALSE(app->session.saver_.busy());
  EXPECT_EQ(saved_clips(), 7u);
}

// Home, Cmd+N, the welcome screen's new project and the save after an
// assistant's action hand the project to the saver and go on. Opening a
// project (the same one again among them) and closing the window wait for
// those saves, so what they read or write is the last state asked for.
TEST_F(Shortcuts, SavesThatLeaveTheFrameEndBeforeAnOpenOrAClose) {
  const fs::path folder = editor.root() / "Trip";
  ASSERT_TRUE(project::ProjectHandle::create(folder, "Trip"));
  ASSERT_TRUE(app->open_project_folder(folder));
  const std::pair<const char*, std::function<void()>> routes[] = {
      {"Home", [&] { app->go_home(); }},
      {"Cmd+N", [&] { press(SDLK_n, kCtrl); }},
      {"an assistant's action",
       [&] { app->assistant.save_project_after_brain_action(app->assistant_editor(), "add_marker"); }},
  };
  std::size_t clips = 0;
  for (const auto& [what, save] : routes) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 3; ++i) {
      app->editor_open = true;
      add_clip(static_cast<double>(clips++) * 3.0, 3.0);
      save();
    }
    ASSERT_TRUE(app->open_project_folder(folder));
    EXPECT_FALSE(app->session.saver_.busy());
    EXPECT_EQ(seq().video_clips.size(), clips);
  }

  // A new project from the welcome screen, then at once another project.
  const fs::path made = editor.root() / "Made";
  app->editor_open = false;
  app->welcome_action = WelcomeAction{WelcomeAction::CreateProject{"Made", made, {}}};
  editor.frame();
  ASSERT_EQ(app->session.project().path, made);
  ASSERT_TRUE(app->open_project_folder(folder));
  EXPECT_TRUE(fs::exists(made / "project.loro"));

  // The close: a save asked for, one more clip, then the close; the file holds both.
  add_clip(static_cast<double>(clips++) * 3.0, 3.0);
  app->assistant.save_project_after_brain_action(app->assistant_editor(), "add_marker");
  add_clip(static_cast<double>(clips++) * 3.0, 3.0);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(app->may_close());
  (void)::testing::internal::GetCapturedStdout();
  auto saved = project::loro_serde::load_from_loro_file(folder / "project.loro");
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->sequences[0].video_clips.size(), clips);
}

// A Cmd+S that fails is shown as every failed save is (the top bar's "Not
// saved" and the notice read the same record), and the next one that works
// clears it.
TEST_F(Shortcuts, ACmdSThatFailsIsShownOnceItEnds) {
  const fs::path blocker = editor.root() / "blocker";
  { std::ofstream(blocker) << "x"; }
  app->session.mutable_project().path = blocker;  // a file cannot hold "project.loro"
  testing::LogLines log("ve_app");
  press(SDLK_s, kCtrl);
  app->session.saver_.wait_idle();
  editor.frame();
  ASSERT_TRUE(app->session.save_failure);
  EXPECT_EQ(app->session.save_failure->file, blocker / "project.loro");
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("error Cmd+S save failed: Failed to save project: ");
  }));

  const fs::path folder = editor.root() / "Trip";
  fs::create_directories(folder);
  app->session.mutable_project().path = folder;
  press(SDLK_s, kCtrl);
  app->session.saver_.wait_idle();
  editor.frame();
  EXPECT_FALSE(app->session.save_failure);
  EXPECT_TRUE(fs::exists(folder / "project.loro"));
}

TEST_F(Shortcuts, KeysThatLeaveARequestOrRunACommand) {
  testing::LogLines log("ve_app");
  press(SDLK_e, kCtrl);
  EXPECT_TRUE(app->exports.show_export_window);
  press(SDLK_o, kCtrl);  // the open panel starts in the same frame
  EXPECT_FALSE(app->session.pending_load_project);
  EXPECT_TRUE(app->file_dialog_rx.has_value());
  for (int i = 0; i < 500 && editor.dialogs->waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  editor.dialogs->answer(std::nullopt);
  for (int i = 0; i < 500 && app->file_dialog_rx; ++i) {
    editor.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  press(SDLK_a, kCtrl);
  EXPECT_EQ(log.lines().back(), "info select_all: editor is single-select only — not supported yet");

  auto& clip = add_clip(0.0, 4.0);
  app->selected_clip_id = clip.id.value;
  app->preview.playhead = 1.0;
  press(SDLK_b, kCtrl);
  ASSERT_EQ(seq().video_clips.size(), 2u);
  EXPECT_EQ(seq().video_clips[0].timeline_duration, 1.0);
  ::testing::internal::CaptureStdout();
  press(SDLK_BACKSPACE);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(seq().video_clips.size(), 1u);
  EXPECT_FALSE(app->selected_clip_id);
}

TEST_F(Shortcuts, DroppedFilesAndANewProjectsFilesAreImported) {
  testing::LogLines log("ve_app"), media_log("ve_app::media");
  std::string path = (editor.root() / "dropped.mp4").string();
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = path.data();
  SDL_Event no_path{};
  no_path.type = SDL_DROPFILE;
  editor.frame({drop, no_path});
  const auto lines = media_log.lines();
  const auto queued = [](const std::string& l) { return l.find("Queuing file for import") != std::string::npos; };
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), queued), 1);
  const auto line = std::find_if(lines.begin(), lines.end(), queued);
  ASSERT_NE(line, lines.end());
  EXPECT_NE(line->find("dropped.mp4"), std::string::npos) << *line;

  app->new_project_imports = {editor.root() / "a.mp4", editor.root() / "b.wav"};
  editor.frame();
  EXPECT_TRUE(app->new_project_imports.empty());
  const auto app_lines = log.lines();
  EXPECT_NE(std::find(app_lines.begin(), app_lines.end(), "info Importing 2 files from new project"), app_lines.end());
  std::vector<std::string> queued_now;
  for (const auto& l : media_log.lines())
    if (queued(l)) queued_now.push_back(l);
  ASSERT_EQ(queued_now.size(), 3u);
  EXPECT_NE(queued_now[1].find("a.mp4"), std::string::npos);
  EXPECT_NE(queued_now[2].find("b.wav"), std::string::npos);
}

}  // namespace
}  // namespace ve::app
