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

// One editor on an X server of its own: its root folder with a private home
// whose project folder is "Videos/Projects/Cut", the editor started and
// started again there, its window driven and read. A test of two editors
// holds two.
class WindowedEditor {
 public:
  WindowedEditor() = default;
  WindowedEditor(const WindowedEditor&) = delete;
  WindowedEditor& operator=(const WindowedEditor&) = delete;

  // A fresh root named after `tag` with an X server and the project folder in its home.
  void open_display(const std::string& tag) {
    open_display_in(fs::temp_directory_path() / (tag + "_" + std::to_string(getpid())));
  }
  void open_display_in(const fs::path& root) {
    root_ = root;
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

  // The connection, the editor and the X server ended; the root stays.
  void end_programs() {
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    win_ = 0;
    stop(app_.pid);
    app_.pid = -1;
    stop_xvfb(xvfb_);
    xvfb_.pid = -1;
  }
  // All of it ended and the root removed; again, it does nothing.
  void close() {
    end_programs();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
    root_.clear();
  }
  ~WindowedEditor() { close(); }

  // The editor with `env` added to the test's environment; waits for its
  // window. Started again, it keeps the connection to the X server.
  void launch(const std::map<std::string, std::string>& env, const std::string& tag) {
    app_ = spawn({exe_path()}, child_env(env), root_, tag);
    open_window_of(app_, display_, dpy_, win_);
  }
  // The editor with `home_` as its home, config and cache, and `more` in its
  // environment; waits for its window.
  void start(const std::string& tag, const std::map<std::string, std::string>& more = {}) {
    auto env = editor_env(display_, home_);
    env.insert(more.begin(), more.end());
    launch(env, tag);
  }
  // Ended at once, as a crash ends it: nothing of its own runs on the way out.
  void kill_editor() {
    stop(app_.pid);
    app_.pid = -1;
  }

  // Waits (up to `tries` × 50 ms) until the window shows what `ready` looks
  // for, then saves it. `poke` runs every fourth try (to wake an idle editor).
  Image shot(const std::string& name, const std::function<bool(const Image&)>& ready, int tries = 100,
             const std::function<void(int)>& poke = {}) {
    return picture_when(dpy_, win_, shots_dir() / name, ready, tries, poke).value_or(Image{});
  }

  void move(int x, int y) {
    xdotool(display_, {"mousemove", "--window", std::to_string(win_), std::to_string(x), std::to_string(y)});
  }
  // The pointer's move and the press go out back to back: the X server keeps
  // their order, and the editor draws a frame with the pointer where it moved
  // before a press or a release gets a frame of its own. What an input starts
  // is waited for on screen (shot) or in the files.
  void click(int x, int y, int button = 1) {
    move(x, y);
    xdotool(display_, {"click", std::to_string(button)});
  }
  // A pause after each key or typed text, for a test whose pictures are
  // taken as the window stands and so need the typing already drawn; none by
  // default.
  std::chrono::milliseconds after_key_{0};
  // Sent as the keyboard sends it (XTEST), to the window under the pointer.
  void key(const std::string& keys) {
    xdotool(display_, {"key", keys});
    std::this_thread::sleep_for(after_key_);
  }
  void type(const std::string& text, int key_delay_ms = 20) {
    xdotool(display_, {"type", "--delay", std::to_string(key_delay_ms), text});
    std::this_thread::sleep_for(after_key_);
  }

  // How a drag is paced: `hold` after the first move, the press and the
  // last move, then `steps` moves `step` apart between, `settle` after the
  // release. `hover_first` moves a pixel on before the press, so that the
  // editor has seen the pointer over where the drag starts.
  struct DragPace {
    std::chrono::milliseconds hold{0};
    int steps = 10;
    std::chrono::milliseconds step{30};
    std::chrono::milliseconds settle{0};
    bool hover_first = false;
  };
  void drag(int x0, int y0, int x1, int y1, const DragPace& pace) {
    move(x0, y0);
    std::this_thread::sleep_for(pace.hold);
    if (pace.hover_first) {
      move(x0 + 1, y0);
      std::this_thread::sleep_for(pace.hold);
    }
    xdotool(display_, {"mousedown", "1"});
    std::this_thread::sleep_for(pace.hold);
    for (int i = 1; i <= pace.steps; ++i) {
      move(x0 + (x1 - x0) * i / pace.steps, y0 + (y1 - y0) * i / pace.steps);
      std::this_thread::sleep_for(pace.step);
    }
    std::this_thread::sleep_for(pace.hold);
    xdotool(display_, {"mouseup", "1"});
    std::this_thread::sleep_for(pace.settle);
  }
  void drag(int x0, int y0, int x1, int y1) { drag(x0, y0, x1, y1, DragPace{}); }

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

// A test of one editor, ended with the test.
class EditorWindow : public ::testing::Test, public WindowedEditor {
 protected:
  void TearDown() override { close(); }
};

}  // namespace ve::app::testing
