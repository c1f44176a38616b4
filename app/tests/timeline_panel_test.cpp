// The timeline panel in a headless editor: scripted pointer input through the
// toolkit, and the frame's requests applied to the App.
#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "timeline_requests.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

namespace ve::app {
namespace {

using testing::HeadlessEditor;
using testing::LogLines;

// Without text clips the rows start 30 px below the 28 px ruler; the panel is
// the bottom 250 px of the 1400 x 900 screen and its toolbar is 36 px.
constexpr float kPanelTop = 650;
constexpr float kRowsTop = kPanelTop + 36 + 30;
constexpr float kClipLeft = 140;

struct Timeline {
  HeadlessEditor ed{"ve_timeline_panel"};
  App* app = nullptr;
  std::string video_id, audio_id;

  explicit Timeline(bool saved = false) {
    app = &ed.create_without_preview_engine();
    core::Project p = core::Project::create("T");
    auto& seq = p.sequences.front();
    core::MediaItem item = core::MediaItem::create("/media/clip.mp4");
    item.duration = 3.0;
    item.video_streams.push_back({});
    item.audio_streams.push_back({});
    const core::Id media = p.add_media(item);
    auto v = core::VideoClip::create(media, 0, 0.0, 4.0);
    auto a = core::AudioClip::create(media, 0, 0.0, 4.0);
    v.source_out = a.source_out = 4.0;
    v.linked_audio_id = a.id;
    a.linked_video_id = v.id;
    video_id = v.id.str();
    audio_id = a.id.str();
    seq.video_clips.push_back(v);
    seq.audio_clips.push_back(a);
    if (saved) {
      const auto folder = ed.root() / "T";
      (void)project::ProjectHandle::create(folder, "T");
      p.path = folder;
    }
    app->session.mutable_project() = p;
    app->editor_open = true;
    app->settings.auto_save = true;
    ed.frame();
  }

  core::Sequence& seq() { return app->session.mutable_project().sequences.front(); }

  void pointer(float x, float y, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    ed.frame();
  }
  // Press, move in `steps` frames by `dx` each, release.
  void drag(float x, float y, float dx, int steps, float dy = 0) {
    pointer(x, y, false);
    pointer(x, y, true);
    for (int i = 1; i <= steps; ++i) pointer(x + dx * i, y + dy * i, true);
    pointer(x + dx * steps, y + dy * steps, false);
    pointer(x + dx * steps, y + dy * steps, false);
  }
  void click(float x, float y) {
    pointer(x, y, false);
    pointer(x, y, true);
    pointer(x, y, false);
  }
};

TEST(TimelinePanel, ADragMakesOneUndoEntryAndRebuildsAndSavesOnce) {
  Timeline tl(true);
  tl.app->session.wait_for_saves();  // the first frame's periodic auto-save is not the drag's
  LogLines log("ve_app");
  const auto rebuilds = tl.app->preview.preview_rebuilds;
  const float y = kRowsTop + 20;
  tl.pointer(kClipLeft + 200, y, false);
  tl.pointer(kClipLeft + 200, y, true);
  for (int i = 1; i <= 5; ++i) {
    tl.pointer(kClipLeft + 200 + 20.0f * i, y, true);
    EXPECT_EQ(tl.app->preview.preview_rebuilds, rebuilds) << "no rebuild while dragging";
  }
  EXPECT_TRUE(tl.app->timeline_drag_active);
  EXPECT_NEAR(tl.seq().video_clips[0].timeline_start, 1.0, 1e-3) << "the model follows the pointer live";
  tl.pointer(kClipLeft + 300, y, false);
  tl.pointer(kClipLeft + 300, y, false);

  EXPECT_FALSE(tl.app->timeline_drag_active);
  ASSERT_EQ(tl.app->session.undo_system.undo_stack.size(), 1u);
  EXPECT_EQ(tl.app->session.undo_system.undo_stack.back().description, "Move clip");
  EXPECT_EQ(tl.app->preview.preview_rebuilds, rebuilds + 1);
  tl.app->session.wait_for_saves();  // the auto-save writes off the UI thread
  int saves = 0;
  for (const auto& l : log.lines()) saves += l.find("Autosave OK") != std::string::npos;
  EXPECT_EQ(saves, 1);
  EXPECT_NEAR(tl.seq().audio_clips[0].timeline_start, 1.0, 1e-3) << "the linked audio follows";
  EXPECT_EQ(tl.app->selected_clip_id, tl.video_id);

  // The saved file holds the new start.
  auto back = project::loro_serde::load_from_loro_file(*tl.app->session.project().path / "project.loro");
  ASSERT_TRUE(back.has_value());
  EXPECT_NEAR(back->sequences.front().video_clips[0].timeline_start, 1.0, 1e-3);
}

TEST(TimelinePanel, ClicksSelectSeekAndSplit) {
  Timeline tl;
  const float video_y = kRowsTop + 20, audio_y = kRowsTop + 65 + 19;
  tl.app->preview.playhead = 2.5;
  tl.click(kClipLeft + 100, audio_y);
  EXPECT_EQ(tl.app->selected_clip_id, tl.audio_id);
  EXPECT_EQ(tl.app->side_panel_tab, 3u);
  EXPECT_DOUBLE_EQ(tl.app->preview.playhead, 2.5) << "an audio click leaves the playhead";
  tl.click(kClipLeft + 100, video_y);
  EXPECT_EQ(tl.app->selected_clip_id, tl.video_id);
  EXPECT_DOUBLE_EQ(tl.app->preview.playhead, 0.0) << "a video click moves it to the clip's start";

  // Blade: twice on the button returns to Select.
  const float blade_x = 12 + 30 + 14, tools_y = kPanelTop + 18;
  tl.click(blade_x, tools_y);
  EXPECT_EQ(tl.app->timeline_tool, TimelineTool::Blade);
  // 0.005 s before the end does nothing; the middle splits.
  tl.click(kClipLeft + 400 - 0.5f, video_y);
  EXPECT_EQ(tl.seq().video_clips.size(), 1u);
  tl.click(kClipLeft + 150, video_y);
  ASSERT_EQ(tl.seq().video_clips.size(), 2u);
  EXPECT_NEAR(tl.seq().video_clips[0].timeline_duration, 1.5, 1e-3);
  tl.click(blade_x, tools_y);
  EXPECT_EQ(tl.app->timeline_tool, TimelineTool::Select);

  // An empty spot of a row seeks.
  tl.click(kClipLeft + 700, video_y);
  EXPECT_NEAR(tl.app->preview.playhead, 7.0, 1e-3);
}

TEST(TimelinePanel, TrackMenuDeletesAndEscapeClosesIt) {
  Timeline tl;
  const float audio_y = kRowsTop + 65 + 19;
  const ImVec2 delete_entry(146, audio_y + 10 + 20);  // the second entry, below the menu button
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 41;
  tl.click(126, audio_y);
  io.KeysDown[41] = true;
  tl.ed.frame();
  io.KeysDown[41] = false;
  tl.ed.frame();
  tl.click(delete_entry.x, delete_entry.y);
  EXPECT_EQ(tl.seq().audio_tracks.size(), 1u) << "Escape closed the menu";

  tl.click(126, audio_y);
  tl.click(delete_entry.x, delete_entry.y);
  EXPECT_TRUE(tl.seq().audio_tracks.empty());
  EXPECT_TRUE(tl.seq().audio_clips.empty());
  EXPECT_EQ(tl.app->session.undo_system.undo_stack.back().description, "Remove audio track");
}

TEST(TimelinePanel, RequestsOnTracks) {
  Timeline tl(true);
  // Through the session each time: a save started by a request copies the
  // project on a thread of its own until the next change releases it.
  // A move past the last track appends exactly one track, and the partner follows.
  TimelineInteraction move;
  move.move_clip = TimelineMoveRequest{tl.video_id, 0.0, 1};
  apply_timeline_requests(*tl.app, move, std::nullopt, 1400);
  EXPECT_EQ(tl.seq().video_tracks.size(), 2u);
  EXPECT_EQ(tl.seq().audio_tracks.size(), 2u);
  EXPECT_EQ(tl.seq().audio_clips[0].track_index, 1u);
  EXPECT_TRUE(tl.app->session.collab_dirty);
  TimelineInteraction end;
  end.drag_finished = true;
  apply_timeline_requests(*tl.app, end, std::nullopt, 1400);

  // Removing V2 of three deletes its clips, moves V3's down and renames.
  tl.seq().video_tracks.push_back(core::Track::video(2));
  tl.seq().video_clips.push_back(core::VideoClip::create(core::Id{"m"}, 2, 5, 1));
  const std::string on_v3 = tl.seq().video_clips.back().id.str();
  const auto rebuilds = tl.app->preview.preview_rebuilds;
  tl.app->session.collab_dirty = false;
  TimelineInteraction remove;
  remove.remove_video_track = 1;
  apply_timeline_requests(*tl.app, remove, std::nullopt, 1400);
  ASSERT_EQ(tl.seq().video_tracks.size(), 2u);
  EXPECT_EQ(tl.seq().video_tracks[0].name, "V1");
  EXPECT_EQ(tl.seq().video_tracks[1].name, "V2");
  ASSERT_EQ(tl.seq().video_clips.size(), 1u) << "V2's clip went with it";
  EXPECT_EQ(tl.seq().video_clips[0].id.str(), on_v3);
  EXPECT_EQ(tl.seq().video_clips[0].track_index, 1u);
  EXPECT_EQ(tl.app->session.undo_system.undo_stack.back().description, "Remove video track");
  EXPECT_EQ(tl.app->preview.preview_rebuilds, rebuilds + 1) << "the preview no longer shows the removed clips";
  EXPECT_TRUE(tl.app->session.collab_dirty);
  tl.app->session.wait_for_saves();
  auto back = project::loro_serde::load_from_loro_file(*tl.app->session.project().path / "project.loro");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->sequences.front().video_tracks.size(), 2u) << "a removal is saved";

  // An index that does not exist takes the snapshot and changes nothing.
  TimelineInteraction missing;
  missing.remove_audio_track = 9;
  missing.toggle_video_track = 9;
  const core::Sequence before = tl.seq();
  apply_timeline_requests(*tl.app, missing, std::nullopt, 1400);
  EXPECT_EQ(tl.seq(), before);

  // Hiding a track rebuilds the preview without an undo entry.
  const auto undo_size = tl.app->session.undo_system.undo_stack.size();
  TimelineInteraction hide;
  hide.toggle_video_track = 0;
  apply_timeline_requests(*tl.app, hide, std::nullopt, 1400);
  EXPECT_TRUE(tl.seq().video_tracks[0].is_muted);
  EXPECT_EQ(tl.app->session.undo_system.undo_stack.size(), undo_size);
  EXPECT_EQ(tl.app->preview.preview_rebuilds, rebuilds + 2);
}

TEST(TimelinePanel, ZoomAndScrollRequests) {
  Timeline tl;
  tl.app->timeline_zoom = std::nan("");
  tl.ed.frame();
  EXPECT_DOUBLE_EQ(tl.app->timeline_zoom, 5.0) << "a stored zoom that cannot divide";
  tl.app->timeline_zoom = 100;
  TimelineInteraction wheel;
  wheel.zoom_delta = 10.0f;
  apply_timeline_requests(*tl.app, wheel, std::nullopt, 1400);
  EXPECT_DOUBLE_EQ(tl.app->timeline_zoom, 500);
  TimelineInteraction scroll;
  scroll.scroll_delta = 100;  // the sequence is 4 s long: nothing to scroll
  apply_timeline_requests(*tl.app, scroll, std::nullopt, 1400);
  EXPECT_DOUBLE_EQ(tl.app->timeline_scroll, 1.6) << "4 s less the 2.4 s visible at 500 px/s";
}

// A media item dragged from a window of its own and released over the track area.
TEST(TimelinePanel, MediaDropPlacesTheItemAndGuardsTheClipsBelow) {
  Timeline tl;
  const std::string media_id = tl.seq().video_clips[0].media_id.str();
  ImGuiIO& io = ImGui::GetIO();
  auto frame = [&](ImVec2 pos, bool down) {
    io.MousePos = pos;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(600, 200));
    ImGui::SetNextWindowSize(ImVec2(120, 60));
    ImGui::Begin("media source", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::Button("item", ImVec2(100, 40));
    if (ImGui::BeginDragDropSource()) {
      ImGui::SetDragDropPayload(kMediaPayload, media_id.data(), media_id.size());
      ImGui::EndDragDropSource();
    }
    ImGui::End();
    FrameContext ctx{nullptr, *tl.ed.repaint, {}, std::nullopt};
    tl.app->update(ctx);
    ImGui::Render();
  };
  ::testing::internal::CaptureStdout();
  frame(ImVec2(650, 220), false);
  frame(ImVec2(650, 220), true);
  const ImVec2 over(kClipLeft + 600, kRowsTop + 20);
  for (int i = 1; i <= 6; ++i) frame(ImVec2(650 + (over.x - 650) * i / 6, 220 + (over.y - 220) * i / 6), true);
  frame(over, false);
  frame(over, false);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("DROP: t=6.000s, track=0\n"), std::string::npos) << out;
  bool placed = false;
  for (const auto& c : tl.seq().video_clips) placed |= std::fabs(c.timeline_start - 6.0) < 1e-6;
  EXPECT_TRUE(placed) << "the item lands at the mapped time";

  // Right after the drop a press and drag on a clip starts no drag.
  const double start = tl.seq().video_clips[0].timeline_start;
  const auto tracks = tl.seq().video_tracks.size();
  float y = kRowsTop + 20;
  if (tracks > 1) y += 65.0f * static_cast<float>(tracks - 1 - tl.seq().video_clips[0].track_index);
  tl.drag(kClipLeft + 200, y, 20, 5);
  EXPECT_DOUBLE_EQ(tl.seq().video_clips[0].timeline_start, start);
  EXPECT_FALSE(tl.app->timeline_drag_active);
}

}  // namespace
}  // namespace ve::app
