// The timeline in the real editor under Xvfb, tried as a user would: a
// project with two video clips, one linked audio clip and a text clip, made
// with ffmpeg media; clicks and drags through xdotool, checked on screenshots
// and on the saved "project.loro".
#include <gtest/gtest.h>
#include "process_support.hpp"
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"
#include "x11_support.hpp"
#include "editor_window_support.hpp"

#include <stb_image_write.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ve::app::testing;

// Where the timeline's parts sit in the 1400 x 900 window: the panel is the
// bottom 250 px; the toolbar is 36 px, the ruler 28 px.
constexpr int kPanelTop = 650;
constexpr int kRulerTop = kPanelTop + 36;
constexpr int kRowsTop = kRulerTop + 28 + 2;
constexpr int kTextRow = kRowsTop;         // 28 px
constexpr int kVideoRow = kTextRow + 29;   // 64 px
constexpr int kAudioRow = kVideoRow + 65;  // 38 px
constexpr int kClipLeft = 140;             // x of time 0 at 100 px/s

int x_at(double t) { return kClipLeft + static_cast<int>(std::lround(t * 100)); }

class TimelineWindow : public EditorWindow {
 protected:
  void SetUp() override {
    open_display("ve_timeline_ui");
    ASSERT_TRUE(ve::project::ProjectHandle::create(folder_, "Cut").has_value());
    auto film = cut_of_a_test_film(folder_, "320x180", true);
    ASSERT_TRUE(film);
    ve::core::Project& p = film->project;
    auto& seq = p.sequences.front();
    auto first = film->video_at(0.0);
    auto second = film->video_at(6.0);
    auto sound = film->audio_at(0.0);
    first.linked_audio_id = sound.id;
    sound.linked_video_id = first.id;
    first_id_ = first.id.str();
    second_id_ = second.id.str();
    audio_id_ = sound.id.str();
    seq.video_clips = {first, second};
    seq.audio_clips = {sound};
    seq.text_clips = {ve::core::TextClip::create(0, "Title", 1.0, 2.0)};
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder_ / "project.loro"));

    open_folder_at_start();
  }

  void start() { EditorWindow::start("timeline"); }

  std::string first_id_, second_id_, audio_id_;
};

constexpr std::uint32_t kRuler = 0x161616;
constexpr std::uint32_t kIdleVideo = 0x343434;
constexpr std::uint32_t kSelectedVideo = 0x545454;
constexpr std::uint32_t kIdleAudio = 0x059669;
constexpr std::uint32_t kIdleText = 0xDB2777;
constexpr std::uint32_t kPlayhead = 0xFB923C;
// Screenshot tries (50 ms apart) for a reaction on a busy machine.
constexpr int kPatient = 400;

// The first x in [from, to) on row y whose colour is `rgb`.
std::optional<int> first_column(const Image& img, int y, int from, int to, std::uint32_t rgb) {
  for (int x = from; x < to; ++x)
    if (img.at(x, y) == rgb) return x;
  return std::nullopt;
}

TEST_F(TimelineWindow, ANewUserSelectsMovesTrimsSplitsZoomsHidesAndDeletes) {
  start();
  const int video_mid = kVideoRow + 32;
  const int audio_mid = kAudioRow + 19;
  // Away from the thumbnails and the duration label: the clip body's own fill.
  const int body_y = kVideoRow + 4;

  Image first = shot(
      "timeline_open.png", [&](const Image& i) { return i.at(x_at(2), body_y) == kIdleVideo; }, kPatient);
  EXPECT_EQ(first.at(kClipLeft + 300, kRulerTop + 4), kRuler) << "the ruler";
  EXPECT_EQ(first.at(60, kTextRow + 4), kRuler) << "the TEXT row's header";
  EXPECT_EQ(first.at(x_at(1.5), kTextRow + 14), kIdleText);
  EXPECT_EQ(first.at(x_at(5), body_y), 0x202020) << "video row 0 (even)";
  EXPECT_EQ(first.at(x_at(5), kAudioRow + 10), 0x1C1C1C) << "audio row 0 (even)";
  EXPECT_EQ(first.at(x_at(2), body_y), kIdleVideo);
  EXPECT_EQ(first.at(x_at(8), body_y), kIdleVideo);
  EXPECT_EQ(first.at(x_at(2), kAudioRow + 4), kIdleAudio);
  EXPECT_TRUE(first_column(first, kRulerTop + 2, kClipLeft - 3, kClipLeft + 3, kPlayhead))
      << "the playhead's head at 0";

  // A click on the second video clip selects it and moves the playhead to its start.
  click(x_at(8), body_y);
  Image selected = shot(
      "timeline_selected.png",
      [&](const Image& i) {
        return i.at(x_at(8), body_y) == kSelectedVideo &&
               first_column(i, kAudioRow + 30, x_at(6) - 2, x_at(6) + 3, kPlayhead).has_value();
      },
      kPatient);
  EXPECT_EQ(selected.at(x_at(8), body_y), kSelectedVideo);
  EXPECT_TRUE(first_column(selected, kAudioRow + 30, x_at(6) - 2, x_at(6) + 3, kPlayhead)) << "playhead at 6 s";

  // A click on the audio clip selects it; the playhead stays at 6 s.
  click(x_at(1), audio_mid);
  Image audio = shot(
      "timeline_audio_selected.png", [&](const Image& i) { return i.at(x_at(2), kAudioRow + 4) == 0x2DCA91; },
      kPatient);
  // The selected fill #34D399 under the clip's green tint.
  EXPECT_EQ(audio.at(x_at(2), kAudioRow + 4), 0x2DCA91u);
  EXPECT_TRUE(first_column(audio, kAudioRow + 30, x_at(6) - 2, x_at(6) + 3, kPlayhead));

  // Dragging the first clip's body 100 px right moves it 1 s, and its audio with it.
  drag(x_at(2), body_y + 10, x_at(2) + 100, body_y + 10);
  Image moved = shot(
      "timeline_moved.png",
      [&](const Image& i) { return i.at(x_at(0.5), body_y) == 0x202020 && i.at(x_at(4.5), body_y) != 0x202020; },
      kPatient);
  EXPECT_EQ(moved.at(x_at(0.5), body_y), 0x202020u) << "the clip left 0..1 s";
  EXPECT_NE(moved.at(x_at(4.5), body_y), 0x202020u) << "and now reaches 5 s";
  {
    const auto seq = saved_when([&](const ve::core::Sequence& s) {
      const auto* v = clip(s.video_clips, first_id_);
      const auto* a = clip(s.audio_clips, audio_id_);
      return v && a && v->timeline_start > 0.5 && a->timeline_start > 0.5;
    });
    const auto* v = clip(seq.video_clips, first_id_);
    const auto* a = clip(seq.audio_clips, audio_id_);
    ASSERT_TRUE(v && a);
    EXPECT_NEAR(v->timeline_start, 1.0, 0.02);
    EXPECT_NEAR(a->timeline_start, 1.0, 0.02) << "the linked audio follows";
  }

  // Trim tool (T key is the shortcuts' own; the toolbar button here): the
  // right half of the second clip drags its end 1 s left.
  click(12 + 2 * 30 + 14, kPanelTop + 18);
  drag(x_at(9.8), body_y + 10, x_at(8.8), body_y + 10);
  Image trimmed = shot(
      "timeline_trimmed.png",
      [&](const Image& i) {
        return i.at(x_at(9.5), body_y) != kIdleVideo && i.at(x_at(9.5), body_y) != kSelectedVideo;
      },
      kPatient);
  {
    const auto seq = saved_when([&](const ve::core::Sequence& s) {
      const auto* v = clip(s.video_clips, second_id_);
      return v && v->timeline_duration < 3.5;
    });
    const auto* v = clip(seq.video_clips, second_id_);
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->timeline_duration, 3.0, 0.05);
    EXPECT_NEAR(v->source_out, 3.0, 0.05);
  }

  // Blade, then a click, splits the second clip in two.
  click(12 + 30 + 14, kPanelTop + 18);
  click(x_at(7.5), body_y + 10);
  EXPECT_EQ(saved_when([](const ve::core::Sequence& s) { return s.video_clips.size() >= 3; }).video_clips.size(), 3u)
      << "split into two";
  click(12 + 30 + 14, kPanelTop + 18);  // Blade again: back to Select

  // Ctrl+wheel zooms in: the 1 s ticks move apart.
  auto tick_gap = [&](const Image& i) {
    std::vector<int> xs;
    for (int x = kClipLeft + 2; x < 1300; ++x)
      if (i.at(x, kRulerTop + 24) == 0x505050 || i.at(x, kRulerTop + 24) == 0x2D2D2D) xs.push_back(x);
    return xs.size() >= 2 ? xs[1] - xs[0] : 0;
  };
  const int gap_before = tick_gap(trimmed);
  move(700, kVideoRow + 20);
  xdotool(display_, {"keydown", "ctrl"});
  xdotool(display_, {"click", "4"});
  xdotool(display_, {"keyup", "ctrl"});
  Image zoomed = shot(
      "timeline_zoomed.png", [&](const Image& i) { return tick_gap(i) != gap_before; }, kPatient);
  EXPECT_NE(tick_gap(zoomed), gap_before) << "Ctrl+wheel changes the tick spacing";
  // The zoom-out button changes it again.
  const int gap_zoomed = tick_gap(zoomed);
  click(1400 - 120 + 12, kPanelTop + 18);
  Image out = shot(
      "timeline_zoom_out.png", [&](const Image& i) { return tick_gap(i) != gap_zoomed; }, kPatient);
  EXPECT_NE(tick_gap(out), gap_zoomed);

  // The eye button veils the video track.
  const std::uint32_t row_before = out.at(1100, kVideoRow + 60);
  click(104, video_mid);
  Image veiled = shot(
      "timeline_veiled.png", [&](const Image& i) { return i.at(1100, kVideoRow + 60) != row_before; }, kPatient);
  EXPECT_LT(veiled.at(1100, kVideoRow + 60) & 0xFF, row_before & 0xFF) << "darker under the veil";

  // Clicking the ruler moves the playhead.
  click(x_at(3), kRulerTop + 14);
  Image sought = shot(
      "timeline_ruler_click.png",
      [&](const Image& i) { return first_column(i, kRulerTop + 2, x_at(0) + 1, 1300, kPlayhead).has_value(); },
      kPatient);
  EXPECT_TRUE(first_column(sought, kRulerTop + 2, x_at(0) + 1, 1300, kPlayhead).has_value());

  // The audio track's menu: "Delete Track" removes it.
  const auto menu_row = [&](const Image& i) {
    std::vector<std::uint32_t> row;
    for (int x = 116; x < 230; ++x) row.push_back(i.at(x, audio_mid + 10 + 20));
    return row;
  };
  const auto without_menu =
      menu_row(grab(dpy_, win_, 1400, 900).value_or(Image{1400, 900, std::vector<unsigned char>(1400 * 900 * 4)}));
  click(126, audio_mid);
  shot(
      "timeline_track_menu.png", [&](const Image& i) { return menu_row(i) != without_menu; }, kPatient);
  click(116 + 30, audio_mid + 10 + 20);  // the second entry of the menu below the button
  EXPECT_TRUE(saved_when([](const ve::core::Sequence& s) { return s.audio_tracks.empty(); }).audio_tracks.empty())
      << "Delete Track removed A1";
  shot("timeline_track_deleted.png", [](const Image&) { return true; });

  // Idle: nothing playing, the pointer still: no CPU.
  move(700, 300);
  EXPECT_LT(settled_cpu_seconds(app_.pid, 3s, 0.2), 0.2) << "an idle timeline asks for no frames";
}

}  // namespace
