/*
 * Tests the editor's file panels: first the zenity command line that each kind of panel turns
 * into, then the life of a request, with scripted panels in place of real ones. A request fills
 * app->file_dialog_rx and a worker thread asks for the panel; the test supplies the answer, and a
 * later frame takes it and empties the receiver. The filled receiver is also the lock that turns
 * further requests away. So a test has to answer and then run frames until the receiver is empty
 * before it opens another panel.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <thread>

#include "app.hpp"
#include "app_test_support.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;

TEST(FileDialogPanels, ZenityArgumentsOfEachKind) {
  struct Case {
    platform::FilePanel panel;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {import_media_panel(),
       {"zenity", "--file-selection",
        "--file-filter=Media | *.mp4 *.mov *.mkv *.avi *.webm *.m4v *.mp3 *.wav *.aac *.flac *.ogg *.m4a",
        "--file-filter=Video | *.mp4 *.mov *.mkv *.avi *.webm *.m4v",
        "--file-filter=Audio | *.mp3 *.wav *.aac *.flac *.ogg *.m4a", "--file-filter=All files | *"}},
      {export_save_panel("Trip.mov", "MOV Video", "mov"),
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=Trip.mov",
        "--file-filter=MOV Video | *.mov", "--file-filter=All Video | *.mp4 *.mov *.webm"}},
      {project_save_panel("Trip.quillaro"),
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=Trip.quillaro",
        "--file-filter=Quillaro Project | *.quillaro *.json"}},
      {project_open_panel(),
       {"zenity", "--file-selection", "--file-filter=Quillaro Project | *.quillaro *.json",
        "--file-filter=All Files | *"}},
  };
  // Whole vectors are compared, so the order of the flags and filters counts as much as their
  // text.
  for (const auto& c : cases) EXPECT_EQ(platform::zenity_arguments(c.panel), c.argv);
}

struct Dialogs : ::testing::Test {
  testing::HeadlessEditor editor{"ve_app_dialogs"};
  // Copied from editor, so it has to stay declared after it: members are initialised in the order
  // of their declaration.
  std::shared_ptr<platform::ScriptedFileDialogs> scripted = editor.dialogs;
  App* app = nullptr;

  void SetUp() override {
    app = &editor.create_at_once();
    app->editor_open = true;
    editor.frame();  // the first frame's one-time steps log lines of their own
  }
  // Frames until the open panel's answer has been taken.
  void frames_until_closed() {
    // Gives up after 2000 frames with a pause of 1 ms each, so a lost answer fails the assertion
    // below instead of hanging the run. The pause leaves the worker thread time to send.
    for (int i = 0; i < 2000 && app->file_dialog_rx; ++i) {
      editor.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_FALSE(app->file_dialog_rx.has_value());
  }
  void wait_for_panel(std::size_t n) {
    // The panel is asked for on another thread, so the count rises some time after the request has
    // returned.
    for (int i = 0; i < 2000 && scripted->waiting() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(scripted->waiting(), n);
  }
};

TEST_F(Dialogs, OnePanelAtATimeAndACancelImportsNothing) {
  testing::LogLines log("ve_app");
  app->open_import_dialog();
  wait_for_panel(1);
  // The first panel is still waiting, so both of these requests must be dropped with a debug line
  // each; panels() further down then lists the import panel alone.
  app->open_import_dialog();
  app->open_export_dialog("P.mp4", "MP4 Video", "mp4");
  (void)editor.repaint->take_due(RepaintScheduler::Clock::now() + std::chrono::hours(1));
  editor.frame();  // nothing yet: the frame asks to be drawn again soon
  EXPECT_TRUE(app->file_dialog_rx.has_value());
  // Every 50 ms at the latest, so the editor goes on drawing at 20 frames a second.
  const auto due = editor.repaint->time_until_due(RepaintScheduler::Clock::now());
  // Earlier repaint requests were taken just before the frame, with the clock set an hour ahead,
  // so the time left here comes from that frame.
  ASSERT_TRUE(due.has_value());
  EXPECT_LE(due->count(), 50);
  scripted->answer(std::nullopt);
  frames_until_closed();
  EXPECT_EQ(scripted->panels(), std::vector<platform::FilePanel>{import_media_panel()});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"debug File dialog already in flight; ignoring new import request",
                                                   "debug File dialog already in flight; ignoring new export request",
                                                   "debug Import dialog cancelled"}));
  EXPECT_EQ(app->session.project().media_pool.size(), 0u);

  // The lock is free again: the next request opens a new panel.
  app->open_project_load_dialog();
  // One again and not two, since the panel answered above no longer waits.
  wait_for_panel(1);
  scripted->answer(std::nullopt);
  frames_until_closed();
  EXPECT_EQ(scripted->panels().back(), project_open_panel());
  EXPECT_EQ(log.lines().back(), "debug Project-load dialog cancelled");
}

TEST_F(Dialogs, CancelLinesOfEachKind) {
  testing::LogLines log("ve_app");
  app->open_export_dialog("P.webm", "WebM Video", "webm");
  // There is no wait for the panel here, so the answer may arrive before the worker has asked for
  // it; either order has to work.
  scripted->answer(std::nullopt);
  frames_until_closed();
  app->open_project_save_dialog("P.quillaro");
  scripted->answer(std::nullopt);
  frames_until_closed();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"debug Export dialog cancelled", "debug Project-save dialog cancelled"}));
  EXPECT_EQ(scripted->panels(), (std::vector<platform::FilePanel>{export_save_panel("P.webm", "WebM Video", "webm"),
                                                                  project_save_panel("P.quillaro")}));
}

TEST_F(Dialogs, AThreadEndingWithoutAResultFreesTheLock) {
  testing::LogLines log("ve_app");
  // The worker returns and lets its sender go unused. The frame loop must notice the closed
  // channel, warn and empty the receiver, or every later request would be turned away.
  app->start_file_dialog("import", [](FileDialogSender) {});
  frames_until_closed();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning File-dialog worker disconnected without sending a result"});
  app->open_import_dialog();
  // Filled by the time the request returns, so this needs no wait, unlike the scripted panel's
  // count.
  EXPECT_TRUE(app->file_dialog_rx.has_value());
  scripted->answer(std::nullopt);
  frames_until_closed();
}

TEST_F(Dialogs, ThreadIsNamedByItsKindCutTo15Bytes) {
  std::string name;
  app->start_file_dialog("project-save", [&name](FileDialogSender tx) {
    // Written on the worker before it sends, and read by the test only after a frame has taken the
    // result.
    name = base::current_thread_name();
    (void)tx.send(FileDialogResult{FileDialogResult::ProjectSave{}});
  });
  frames_until_closed();
  // Linux keeps 15 bytes of a thread name. "file-dialog-" takes 12 of them, which leaves three for
  // the kind: "project-save" becomes "pro".
  EXPECT_EQ(name, "file-dialog-pro");
}

TEST_F(Dialogs, ShortcutsImportUndoAndRedo) {
  testing::LogLines log("ve_app");
  // Ctrl+I twice in quick succession: one panel.
  editor.frame({testing::HeadlessEditor::key(SDLK_i, KMOD_LCTRL)});
  wait_for_panel(1);
  editor.frame({testing::HeadlessEditor::key(SDLK_i, KMOD_LCTRL)});
  EXPECT_FALSE(app->media.media_pool_request.has_value());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"debug File dialog already in flight; ignoring new import request"});
  scripted->answer(std::nullopt);
  frames_until_closed();

  auto& seq = app->session.mutable_project().sequences[0];
  // The state is saved before the clip goes in, so undo returns to a track without it, and redo
  // has to bring back the state that undo left.
  app->session.undo_system.save_state(app->session.project(), "Add 'x'");
  seq.video_clips.push_back(core::VideoClip::create(core::Id::create(), 0, 0.0, 1.0));
  editor.frame({testing::HeadlessEditor::key(SDLK_z, KMOD_LCTRL)});
  EXPECT_TRUE(app->session.project().sequences[0].video_clips.empty());
  // Cmd+Shift+Z redoes; undo, bound to fewer modifiers, does not take it.
  editor.frame({testing::HeadlessEditor::key(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT)});
  EXPECT_EQ(app->session.project().sequences[0].video_clips.size(), 1u);
}

}  // namespace
}  // namespace ve::app
