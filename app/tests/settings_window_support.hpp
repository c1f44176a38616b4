#pragma once
// The real editor on an X server of its own, for tests that drive its window
// as a user would: a private home folder, the editor started in it, pointer
// and keys through xdotool, and screenshots of the window.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "process_support.hpp"
#include "window_harness.hpp"

namespace ve::app::testing {

// The settings page: 720 x 520, centred in the 1400 x 900 window, and its fill.
constexpr int kPageLeft = (1400 - 720) / 2;
constexpr int kPageTop = (900 - 520) / 2;
constexpr std::uint32_t kPageFill = 0x1E1E20;

class EditorWindowTest : public ::testing::Test {
 protected:
  // An X server and a fresh `root_` (with `home_` inside) named after `tag`.
  void start_server(const std::string& tag) {
    root_ = fs::temp_directory_path() / ("ve_" + tag + "_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::create_directories(shots_);
    home_ = root_ / "home";
    auto server = start_xvfb(root_);
    ASSERT_TRUE(server.has_value());
    xvfb_ = server->first;
    display_ = server->second;
  }

  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
    stop(app_.pid);
    stop_xvfb(xvfb_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The editor with `home_` as its home, config and cache; waits for its window.
  void start(const std::string& log_tag) {
    auto env = editor_env(display_, home_);
    env.insert(extra_env_.begin(), extra_env_.end());
    app_ = spawn({QUILLARO_EXE}, child_env(env), root_, log_tag);
    open_window_of(app_, display_, dpy_, win_);
  }

  // Waits (50 ms a try) until the window shows what `ready` looks for, then saves it.
  Image shot(const std::string& name, const std::function<bool(const Image&)>& ready, int tries = 100) {
    std::optional<Image> img;
    for (int i = 0; i < tries; ++i) {
      img = grab(dpy_, win_, 1400, 900);
      if (img && ready(*img)) break;
      std::this_thread::sleep_for(50ms);
    }
    if (img) stbi_write_png((shots_ / name).c_str(), img->width, img->height, 4, img->rgba.data(), img->width * 4);
    return img.value_or(Image{});
  }

  void move(int x, int y) {
    xdotool(display_, {"mousemove", "--window", std::to_string(win_), std::to_string(x), std::to_string(y)});
  }
  // The move, the press and the release go out back to back: the X server
  // keeps their order, and the editor draws a frame with the pointer where
  // it moved, then gives the press and the release a frame each, so a busy
  // editor still sees the press. What a click starts is waited for on screen.
  void click(int x, int y) {
    move(x, y);
    xdotool(display_, {"mousedown", "1"});
    xdotool(display_, {"mouseup", "1"});
  }

  fs::path shots_ = VE_APP_SCREENSHOT_DIR;        // where screenshots go
  std::map<std::string, std::string> extra_env_;  // more of the editor's environment
  fs::path root_, home_;
  Child xvfb_, app_;
  std::string display_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

}  // namespace ve::app::testing
