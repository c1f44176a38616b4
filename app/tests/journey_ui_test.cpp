// A new user's first project, end to end, in the real editor under Xvfb: a
// fresh home, media made here with ffmpeg, the mouse and keys through xdotool,
// the sound through SDL's disk driver into a file. Each step keeps its
// screenshot (journey_NN_*.png under the build folder) and is checked on the
// files the editor writes.
#include <gtest/gtest.h>

// Before the window support: Xlib's macros would rename what these declare.
#include "ve/project/project_handle.hpp"
#include "ve/project/loro_vcs.hpp"
#include "editor_window_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ve::app::testing;

// The 1400 x 900 window: a 28 px top bar, the side panel the left 390 px
// above the 250 px timeline (tabs 75.6 px wide), the preview beside it.
constexpr int kTabY = 28 + 15;
int tab_x(int i) { return static_cast<int>(6 + 75.6 * i + 37.8); }
constexpr int kPanelTop = 650;
constexpr int kRulerTop = kPanelTop + 36;
constexpr int kClipLeft = 140;  // x of time 0 at 100 px/s

class Journey : public EditorWindow {
 protected:
  void SetUp() override {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    open_display("ve_journey_ui");
    media_ = root_ / "media";
    fs::create_directories(media_);
    // 10 s of a moving 1080p30 pattern with a 1 kHz tone from 2.0 s.
    ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
                     "aevalsrc=if(gte(t\\,2)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d=10", "-c:v", "libx264", "-preset",
                     "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip().string()}));
    ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=640x360:rate=30:duration=6", "-f", "lavfi", "-i", "sine=frequency=660:duration=6",
                     "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "500k", "-c:a", "libopus",
                     "-shortest", webm().string()}));
    // The bed is low (220 Hz), well away from the tone the onset check listens for.
    ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=220:duration=20:sample_rate=48000", "-ac", "2", music().string()}));
    ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "smptebars=size=1280x720", "-frames:v", "1", still().string()}));
  }

  // The editor's logs stay beside the pictures: they say what a failed step saw.
  void TearDown() override {
    std::error_code ec;
    fs::create_directories(shots_dir() / "journey_logs", ec);
    for (const auto& e : fs::directory_iterator(root_, ec))
      if (e.path().extension() == ".stderr" || e.path().extension() == ".stdout")
        fs::copy_file(e.path(), shots_dir() / "journey_logs" / e.path().filename(), fs::copy_options::overwrite_existing, ec);
    EditorWindow::TearDown();
  }

  fs::path clip() const { return media_ / "city.mp4"; }
  fs::path webm() const { return media_ / "beach.webm"; }
  fs::path music() const { return media_ / "music.wav"; }
  fs::path still() const { return media_ / "title.png"; }
  fs::path projects() const { return home_ / "Videos" / "Projects"; }
  fs::path sound() const { return root_ / "sound.raw"; }

  // The editor as a new user starts it: the test's home, the sound into a file.
  void launch(const std::string& tag) {
    app_ = spawn({exe_path()},
                 child_env({{"DISPLAY", display_},
                            {"SDL_AUDIODRIVER", "disk"},
                            {"SDL_DISKAUDIOFILE", sound().string()},
                            {"HOME", home_.string()},
                            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                            {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                            {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
                            {"SPDLOG_LEVEL", "info"},
                            {"NO_AT_BRIDGE", "1"},
                            {"GSETTINGS_BACKEND", "memory"}}),
                 root_, tag);
    ASSERT_GT(app_.pid, 0);
    if (!dpy_) dpy_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(dpy_, nullptr);
    win_ = 0;
    for (int i = 0; i < 1200 && !win_; ++i) {
      ASSERT_FALSE(wait_exit(app_.pid, 0ms).has_value()) << "exited early: " << slurp(app_.err);
      win_ = find_window_of(dpy_, app_.pid);
      if (!win_) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(win_, 0u);
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms))
      if (done()) return true;
    return done();
  }
  bool logged(const std::string& line) const { return slurp(app_.err).find(line) != std::string::npos; }

  // A picture of the step once `ready` holds (up to 30 s): journey_<name>.png.
  Image step(const std::string& name, const std::function<bool(const Image&)>& ready = {}) {
    std::this_thread::sleep_for(150ms);
    return shot("journey_" + name + ".png", ready ? ready : [](const Image&) { return true; }, 600);
  }
  void key(const std::string& k) {
    xdotool(display_, {"key", "--clearmodifiers", k});
    std::this_thread::sleep_for(150ms);
  }
  // Held long enough for a frame to see the keys down.
  void chord(const std::vector<std::string>& keys) {
    for (const auto& k : keys) xdotool(display_, {"keydown", k});
    std::this_thread::sleep_for(120ms);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) xdotool(display_, {"keyup", *it});
    std::this_thread::sleep_for(150ms);
  }
  void type(const std::string& text) {
    xdotool(display_, {"type", "--delay", "40", text});
    std::this_thread::sleep_for(150ms);
  }
  void click_at(int x, int y) {
    click(x, y);
    std::this_thread::sleep_for(120ms);
  }

  // Ctrl+I and a path typed into the real zenity panel.
  void import_through_panel(const fs::path& file) {
    xdotool(display_, {"key", "--window", std::to_string(win_), "ctrl+i"});
    Window panel = 0;
    ASSERT_TRUE(wait_until([&] {
      std::string id;
      for (const auto& entry : fs::directory_iterator("/proc")) {
        if (slurp(entry.path() / "comm") != "zenity\n") continue;
        if ((panel = find_window_of(dpy_, std::stoi(entry.path().filename().string())))) return true;
      }
      return false;
    })) << "no import panel";
    std::this_thread::sleep_for(700ms);  // the chooser takes the keyboard once it has drawn
    xdotool(display_, {"windowfocus", "--sync", std::to_string(panel)});
    xdotool(display_, {"key", "ctrl+l"});
    std::this_thread::sleep_for(300ms);
    xdotool(display_, {"type", "--delay", "15", file.string()});
    std::this_thread::sleep_for(300ms);
    xdotool(display_, {"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return logged("Imported: \"" + file.string() + "\""); })) << slurp(app_.err);
  }

  // The media card whose name holds `name`, searched for, dragged to (x, y).
  void place(const std::string& name, int x, int y) {
    click_at(200, 86);
    chord({"ctrl", "a"});
    key("BackSpace");
    type(name);
    step("search_" + name);
    slow_drag(70, 158, x, y);
  }

  // A drag an idle editor cannot miss: each stage gets frames of its own.
  void slow_drag(int x0, int y0, int x1, int y1) {
    move(x0, y0);
    std::this_thread::sleep_for(200ms);
    move(x0 + 1, y0);
    std::this_thread::sleep_for(200ms);
    xdotool(display_, {"mousedown", "1"});
    std::this_thread::sleep_for(200ms);
    for (int i = 1; i <= 20; ++i) {
      move(x0 + (x1 - x0) * i / 20, y0 + (y1 - y0) * i / 20);
      std::this_thread::sleep_for(40ms);
    }
    std::this_thread::sleep_for(250ms);
    xdotool(display_, {"mouseup", "1"});
    std::this_thread::sleep_for(250ms);
  }

  // Ctrl+S, then the project as written.
  ve::core::Project save_and_read() {
    const fs::path file = folder_ / "project.loro";
    const auto before = fs::exists(file) ? fs::last_write_time(file) : fs::file_time_type{};
    chord({"ctrl", "s"});
    wait_until([&] { return fs::exists(file) && fs::last_write_time(file) != before; }, 20s);
    std::this_thread::sleep_for(200ms);
    return saved_project();
  }
  const ve::core::Sequence& sequence_of(const ve::core::Project& p) { return p.sequences.front(); }

  ve::core::Project saved_project() const {
    auto p = ve::project::loro_serde::load_from_loro_file(folder_ / "project.loro");
    return p ? *p : ve::core::Project{};
  }

  fs::path media_;
};

TEST_F(Journey, ANewUsersFirstCut) {
  folder_ = projects() / "First cut";

  // 1. The welcome screen, then "First cut" through the New Project dialog.
  launch("journey_1");
  step("01_welcome", [](const Image& i) { return i.at(200, 60) == 0xFFFFFFu; });
  click_at(140, 70);
  step("01b_new_project_dialog");
  type("First cut");
  click_at(836, 550);
  step("01c_editor", [](const Image& i) { return i.at(200, 60) != 0xFFFFFFu; });
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder_ / "project.loro"); })) << slurp(app_.err);

  // 2. The four files through the import panel.
  for (const fs::path& f : {clip(), webm(), music(), still()}) import_through_panel(f);
  Image media = step("02_imported", [&](const Image& i) { return i.at(194, 140) != 0x232328u && i.at(319, 140) != 0x232328u; });
  EXPECT_EQ(save_and_read().media_pool.size(), 4u);

  // 3. Each card dragged onto the timeline: the city clip at 0 s, the beach at 10 s, the music at 0 s.
  // The pool's order is not the import order: each card is found through the tab's search.
  place("city", 140, 757);
  step("03a_one");
  place("beach", 140 + 10 * 100, 748);
  step("03b_two");
  place("music", 140, 800);
  step("03_on_timeline");
  const auto placed = save_and_read();
  EXPECT_EQ(sequence_of(placed).video_clips.size(), 2u);
  EXPECT_EQ(sequence_of(placed).audio_clips.size(), 3u);
}

}  // namespace
