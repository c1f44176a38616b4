#pragma once
// The real editor on an X server of its own, for tests that drive it as a
// user would: a private home whose settings skip the welcome screen and open
// one project folder, screenshots, xdotool input and the saved project.
// Include after GoogleTest (Xlib defines macros).
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "film_project_support.hpp"
#include "process_support.hpp"
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "window_harness.hpp"

namespace ve::app::testing {

class EditorWindow : public ::testing::Test {
 protected:
  // A fresh root with an X server and the project folder "Videos/Projects/Cut" in its home.
  void open_display(const std::string& tag) {
    root_ = fs::temp_directory_path() / (tag + "_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::create_directories(shots_dir());
    auto server = start_xvfb(root_);
    ASSERT_TRUE(server.has_value());
    xvfb_ = server->first;
    display_ = server->second;
    home_ = root_ / "home";
    folder_ = home_ / "Videos" / "Projects" / "Cut";
  }

  // The editor opens `folder_` at start-up, without the welcome screen.
  void open_folder_at_start() { last_worked_on(home_, folder_, "Cut"); }

  void TearDown() override {
    using namespace std::chrono_literals;
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    win_ = 0;
    stop(app_.pid);
    stop_xvfb(xvfb_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The editor with `home_` as its home, config and cache, and `more` in its
  // environment; waits for its window.
  void start(const std::string& tag, const std::map<std::string, std::string>& more = {}) {
    auto env = editor_env(display_, home_);
    env.insert(more.begin(), more.end());
    app_ = spawn({exe_path()}, child_env(env), root_, tag);
    open_window_of(app_, display_, dpy_, win_);
  }

  // Waits (up to `tries` × 50 ms) until the window shows what `ready` looks
  // for, then saves it. `poke` runs every fourth try (to wake an idle editor).
  Image shot(const std::string& name, const std::function<bool(const Image&)>& ready, int tries = 100,
             const std::function<void(int)>& poke = {}) {
    using namespace std::chrono_literals;
    std::optional<Image> img;
    for (int i = 0; i < tries; ++i) {
      img = grab(dpy_, win_, 1400, 900);
      if (img && ready(*img)) break;
      if (poke && i % 4 == 0) poke(i / 4);
      std::this_thread::sleep_for(50ms);
    }
    if (img) stbi_write_png((shots_dir() / name).c_str(), img->width, img->height, 4, img->rgba.data(), img->width * 4);
    return img.value_or(Image{});
  }

  void move(int x, int y) {
    xdotool(display_, {"mousemove", "--window", std::to_string(win_), std::to_string(x), std::to_string(y)});
  }
  // The pointer's move and the press go out back to back: the X server keeps
  // their order, and the editor draws a frame with the pointer where it moved
  // before a press or a release gets a frame of its own. What an input
  // starts is waited for on screen (shot) or in the files (saved_when).
  void click(int x, int y) {
    move(x, y);
    xdotool(display_, {"click", "1"});
  }
  // The drag moves at a hand's pace, 30 ms a step.
  void drag(int x0, int y0, int x1, int y1) {
    using namespace std::chrono_literals;
    move(x0, y0);
    xdotool(display_, {"mousedown", "1"});
    for (int step = 1; step <= 10; ++step) {
      move(x0 + (x1 - x0) * step / 10, y0 + (y1 - y0) * step / 10);
      std::this_thread::sleep_for(30ms);
    }
    xdotool(display_, {"mouseup", "1"});
  }

  ve::core::Sequence saved() {
    auto p = ve::project::loro_serde::load_from_loro_file(folder_ / "project.loro");
    EXPECT_TRUE(p.has_value());
    return p ? p->sequences.front() : ve::core::Sequence{};
  }

  // The saved sequence once `done` holds for it, or the last one read when
  // `limit` runs out: the editor writes the project a moment after an edit, and
  // later still on a busy machine.
  ve::core::Sequence saved_when(const std::function<bool(const ve::core::Sequence&)>& done,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto p = ve::project::loro_serde::load_from_loro_file(folder_ / "project.loro");
      const bool late = std::chrono::steady_clock::now() >= until;
      if (p && !p->sequences.empty() && (late || done(p->sequences.front()))) return p->sequences.front();
      if (late) {
        ADD_FAILURE() << "no saved project in " << folder_;
        return {};
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  template <class Clips>
  static const auto* clip(const Clips& clips, const std::string& id) {
    for (const auto& c : clips)
      if (c.id.str() == id) return &c;
    return static_cast<decltype(&clips.front())>(nullptr);
  }

  static std::string exe_path() { return QUILLARO_EXE; }
  static fs::path shots_dir() { return VE_APP_SCREENSHOT_DIR; }

  fs::path root_, home_, folder_;
  Child xvfb_, app_;
  std::string display_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

}  // namespace ve::app::testing
