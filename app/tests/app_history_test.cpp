/*
 * Checks what undo and redo do to a whole App rather than to the undo stack alone. Each step on
 * the session should swap the project, ask the preview for a rebuild, mark the project dirty for
 * collaborators and log one line, while writing nothing to disk. With empty stacks none of these
 * effects may appear.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

#include "app.hpp"
#include "app_test_support.hpp"
#include "ve/base/log.hpp"

namespace ve::app {
namespace {

TEST(AppHistory, UndoAndRedoRebuildThePreviewAndSaveNothing) {
  testing::HeadlessEditor editor("ve_app_history");
  App& app = editor.create();
  auto& seq = app.session.mutable_project().sequences[0];
  // The state is saved before the edit, so undo returns to a project without the clip and redo
  // brings the clip back.
  app.session.undo_system.save_state(app.session.project(), "Add 'clip'");
  seq.video_clips.push_back(core::VideoClip::create(core::Id::create(), 0, 0.0, 2.0));
  app.selected_clip_id = seq.video_clips[0].id.value;
  app.preview.playhead = 1.5;

  testing::LogLines log("ve_app");
  app.session.undo();
  EXPECT_TRUE(app.session.project().sequences[0].video_clips.empty());
  EXPECT_EQ(app.preview.preview_rebuilds, 1u);
  EXPECT_TRUE(app.session.collab_dirty);
  // Selection and playhead go on as they were.
  EXPECT_TRUE(app.selected_clip_id.has_value());
  EXPECT_EQ(app.preview.playhead, 1.5);

  // Cleared by hand because undo has set it. Otherwise the check after redo would pass without
  // redo doing anything.
  app.session.collab_dirty = false;
  app.session.redo();
  EXPECT_EQ(app.session.project().sequences[0].video_clips.size(), 1u);
  EXPECT_EQ(app.preview.preview_rebuilds, 2u);
  EXPECT_TRUE(app.session.collab_dirty);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info Undo performed", "info Redo performed"}));
  EXPECT_FALSE(app.session.project().path.has_value());
  EXPECT_FALSE(std::filesystem::exists(editor.home() / "project.loro"));
}

TEST(AppHistory, EmptyStacksDoNothingAndLogNothing) {
  testing::HeadlessEditor editor("ve_app_history");
  App& app = editor.create();
  testing::LogLines app_log("ve_app"), undo_log("ve_core::undo");
  // A full copy, not a reference, so the comparison below can notice a change made in place.
  const auto before = app.session.project();
  app.session.undo();
  app.session.redo();
  EXPECT_EQ(app.session.project(), before);
  EXPECT_EQ(app.preview.preview_rebuilds, 0u);
  EXPECT_FALSE(app.session.collab_dirty);
  EXPECT_TRUE(app_log.lines().empty());
  EXPECT_TRUE(undo_log.lines().empty());
}

}  // namespace
}  // namespace ve::app
