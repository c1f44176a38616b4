// The preview of the real editor under Xvfb, tried as a new user would: a
// project with a video clip at half size and a text clip "Hello" on a dark
// box, both under the playhead; handles dragged with xdotool and checked on
// screenshots and on the saved "project.loro".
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

class PreviewWindow : public EditorWindow {
 protected:
  void SetUp() override { prepare(); }
  void prepare() {
    open_display("ve_preview_ui");
    auto handle = ve::project::ProjectHandle::create(folder_, "Cut");
    ASSERT_TRUE(handle.has_value());
    if (portrait_) {
      // The folder's manifest holds the canvas size the project opens with.
      handle->manifest.resolution = {1080, 1920};
      ASSERT_TRUE(handle->manifest.save(folder_).has_value());
    }
    auto film = cut_of_a_test_film(folder_, "640x360", true);
    ASSERT_TRUE(film);
    ve::core::Project& p = film->project;
    auto& seq = p.sequences.front();
    auto video = film->video_at(0.0);
    video.transform.scale_x = video.transform.scale_y = 0.5f;
    video_id_ = video.id.str();
    seq.video_clips = {video};
    auto text = ve::core::TextClip::create(0, "Hello", 0.0, 4.0);
    text.background_color = "#000000B3";
    text_id_ = text.id.str();
    seq.text_clips = {text};
    if (portrait_) {
      seq.resolution = {1080, 1920};
      seq.video_clips.clear();
      seq.text_clips.clear();
    }
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder_ / "project.loro"));

    open_folder_at_start();
  }

  void start() { EditorWindow::start("preview"); }

  // The preview engine's first picture shows on the next repaint, so the
  // pointer moves over an empty corner while waiting.
  Image shot(const std::string& name, const std::function<bool(const Image&)>& ready) {
    return EditorWindow::shot(name, ready, 200, [this](int i) { move(400 + i % 2, 600); });
  }

  std::string video_id_, text_id_;
  bool portrait_ = false;
};

// The preview panel of the 1400 x 900 window: between the side panel (390)
// and the chat (380), below the 20 px top bar, above the 250 px timeline.
constexpr int kPreviewLeft = 390, kPreviewRight = 1020, kPreviewTop = 20, kPreviewBottom = 650;
// The preview panel starts below the 28 px top bar.
constexpr int kPreviewPanelTop = 28;
constexpr std::uint32_t kArea = 0x1A1A1A;
constexpr std::uint32_t kHandle = 0xFFFFFF;
constexpr int kTimelineVideoRow = 650 + 36 + 28 + 2 + 29 + 20;
constexpr int kTimelineTextRow = 650 + 36 + 28 + 2 + 12;

struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;
};

// The canvas: the black rectangle around the preview's centre row.
Box canvas_of(const Image& img) {
  Box b;
  const int y = (kPreviewTop + kPreviewBottom) / 2 + 8;
  for (int x = kPreviewLeft + 2; x < kPreviewRight - 2; ++x)
    if (img.at(x, y) != kArea) {
      if (b.left < 0) b.left = x;
      b.right = x;
    }
  const int x = b.left + 3;
  for (int yy = kPreviewTop + 20; yy < kPreviewBottom - 2; ++yy)
    if (img.at(x, yy) == 0x000000) {
      if (b.top < 0) b.top = yy;
      b.bottom = yy;
    }
  return b;
}

// The widest extent of non-black picture inside the canvas over its rows
// (the handles' white is left out).
std::pair<int, int> picture_span(const Image& img, const Box& c) {
  int first = -1, last = -1;
  for (int y = c.top + 12; y < c.bottom - 12; y += 3) {
    int a = -1, b = -1;
    for (int x = c.left + 1; x < c.right; ++x) {
      const std::uint32_t p = img.at(x, y);
      if (p != 0x000000 && p != 0xFFFFFF && p != 0xE6E6EB) {
        if (a < 0) a = x;
        b = x;
      }
    }
    if (a >= 0 && b - a > last - first) first = a, last = b;
  }
  return {first, last};
}

// Pixels of the region that are not the given colour.
std::size_t count_not(const Image& img, int x0, int y0, int x1, int y1, std::uint32_t rgb) {
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += img.at(x, y) != rgb;
  return n;
}

std::size_t count_bright(const Image& img, int x0, int y0, int x1, int y1) {
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t p = img.at(x, y);
      n += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
    }
  return n;
}

int luma(std::uint32_t p) { return static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3; }

std::size_t count_in(const Image& img, int x0, int y0, int x1, int y1, std::uint32_t rgb) {
  std::size_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += img.at(x, y) == rgb;
  return n;
}

TEST_F(PreviewWindow, ANewUserSeesTheFrameAndTheTextAndDragsTheHandles) {
  start();
  // Under load the first pictures may be drawn before the clip's frame has
  // reached the texture: wait until the frame spans its half of the canvas.
  const Image first = shot("preview_start.png", [](const Image& i) {
    if (i.at((kPreviewLeft + kPreviewRight) / 2 + 150, (kPreviewTop + kPreviewBottom) / 2 + 30) != 0x000000 ||
        i.at((kPreviewLeft + kPreviewRight) / 2 + 60, (kPreviewTop + kPreviewBottom) / 2 + 60) == 0x000000)
      return false;
    const Box b = canvas_of(i);
    if (b.left < 0) return false;
    const auto [s0, s1] = picture_span(i, b);
    return s0 >= 0 && std::abs((s1 - s0 + 1) - (b.right - b.left + 1) / 2.0) <= 6;
  });
  ASSERT_GT(first.width, 0);
  const Box c = canvas_of(first);
  ASSERT_GE(c.left, 0);
  EXPECT_NEAR(c.right - c.left + 1, 602, 3) << "the canvas is as wide as the panel allows";
  EXPECT_NEAR((c.bottom - c.top + 1) * 16.0 / 9.0, c.right - c.left + 1, 4) << "at the sequence's aspect";
  EXPECT_NEAR((c.left + c.right) / 2.0, (kPreviewLeft + kPreviewRight) / 2.0, 2) << "centred";
  EXPECT_EQ(first.at(kPreviewLeft + 5, (c.top + c.bottom) / 2), kArea);
  const auto [f0, f1] = picture_span(first, c);
  ASSERT_GE(f0, 0) << "the frame is shown";
  EXPECT_NEAR(f1 - f0 + 1, (c.right - c.left + 1) / 2.0, 6) << "the half-size clip covers half the width";
  EXPECT_GT(f0 - c.left, 100) << "with black canvas beside it";
  EXPECT_GT(count_not(first, kPreviewLeft + 2, kPreviewTop + 2, kPreviewLeft + 120, kPreviewTop + 18, kArea), 30u)
      << "the canvas label above the canvas";
  EXPECT_EQ(count_not(first, kPreviewLeft + 2, kPreviewTop + 20, kPreviewRight - 2, c.top - 2, kArea), 0u)
      << "nothing else between the label and the canvas";
  const int cx = (c.left + c.right) / 2, cy = (c.top + c.bottom) / 2;
  EXPECT_GT(count_bright(first, cx - 40, cy - 15, cx + 40, cy + 15), 20u) << "white text at the centre";
  EXPECT_LT(luma(first.at(cx - 28, cy)), 90) << "on a dark box";

  click(300, kTimelineVideoRow);
  const Image selected = shot("preview_selected.png", [&](const Image& i) {
    return count_in(i, c.left, c.top, c.right + 1, c.bottom + 1, kHandle) > 400;
  });
  const int bl = cx - (c.right - c.left) / 4, br = cx + (c.right - c.left) / 4;
  const int bt = cy - (c.bottom - c.top) / 4, bb = cy + (c.bottom - c.top) / 4;
  for (auto [hx, hy] : {std::pair{bl, bt}, {br, bt}, {bl, bb}, {br, bb}, {cx, bt}, {cx, bb}, {bl, cy}, {br, cy}})
    EXPECT_GT(count_in(selected, hx - 4, hy - 4, hx + 4, hy + 4, kHandle), 30u) << "a handle at " << hx << "," << hy;

  // Idle with the clip selected and its handles shown: no CPU.
  move(400, 600);
  EXPECT_LT(settled_cpu_seconds(app_.pid, 3s, 0.2), 0.2) << "a still preview asks for no frames";

  drag(br, bb, br + 80, bb + 45);
  move(400, 600);
  const Image bigger = shot("preview_resized.png", [&](const Image& i) {
    const auto [a, b] = picture_span(i, c);
    return b - a > f1 - f0 + 60;
  });
  const auto [g0, g1] = picture_span(bigger, c);
  EXPECT_GT(g1 - g0, f1 - f0 + 60) << "the frame area grew";
  const auto after_resize = saved_when([](const ve::core::Sequence& s) {
    return s.video_clips.size() == 1 && s.video_clips[0].transform.scale_x > 0.6f &&
           s.video_clips[0].transform.scale_y > 0.6f;
  });
  ASSERT_EQ(after_resize.video_clips.size(), 1u);
  EXPECT_GT(after_resize.video_clips[0].transform.scale_x, 0.6f);
  EXPECT_GT(after_resize.video_clips[0].transform.scale_y, 0.6f);

  // The text's own, smaller handles replace the clip's before the drag starts.
  const size_t clip_handles = count_in(bigger, c.left, c.top, c.right + 1, c.bottom + 1, kHandle);
  click(300, kTimelineTextRow);
  shot("preview_text_selected.png",
       [&](const Image& i) { return count_in(i, c.left, c.top, c.right + 1, c.bottom + 1, kHandle) != clip_handles; });
  drag(cx, cy, cx + 120, cy);
  shot("preview_text_moved.png", [](const Image&) { return true; });
  const auto after_text = saved_when(
      [](const ve::core::Sequence& s) { return s.text_clips.size() == 1 && s.text_clips[0].position_x > 0.2f; });
  ASSERT_EQ(after_text.text_clips.size(), 1u);
  EXPECT_GT(after_text.text_clips[0].position_x, 0.2f);
}

TEST_F(PreviewWindow, APortraitSequenceShowsATallCanvasBetweenGreySides) {
  TearDown();
  portrait_ = true;
  prepare();
  start();
  const Image img = shot("preview_portrait.png", [](const Image& i) {
    return i.at((kPreviewLeft + kPreviewRight) / 2, (kPreviewTop + kPreviewBottom) / 2) == 0x000000 &&
           i.at(kPreviewLeft + 60, (kPreviewTop + kPreviewBottom) / 2) == kArea;
  });
  const int y = (kPreviewTop + kPreviewBottom) / 2;
  EXPECT_EQ(img.at((kPreviewLeft + kPreviewRight) / 2, y), 0x000000u);
  EXPECT_EQ(img.at(kPreviewLeft + 60, y), kArea);
  EXPECT_EQ(img.at(kPreviewRight - 60, y), kArea);
  const Box c = canvas_of(img);
  EXPECT_NEAR((c.bottom - c.top + 1) * 9.0 / 16.0, c.right - c.left + 1, 4) << "tall, at 9:16";
  // The top bar takes its 28 px one frame after the first: either height may be on screen.
  EXPECT_NEAR(c.bottom - c.top + 1, kPreviewBottom - kPreviewPanelTop - 20 - 20 + 4, 10) << "limited by the height";
}

}  // namespace
