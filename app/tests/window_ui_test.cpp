// Runs the real editor on an Xvfb server of its own and looks at the window
// from the outside: what it draws, its size hints and icon, its idle CPU, and
// how it ends when the window is closed.
// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) break its headers.
#include <gtest/gtest.h>
#include "process_support.hpp"
// Our headers too: they use names that Xlib defines as macros.
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

#include "window_harness.hpp"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ve::app::testing::answer_file_panel;
using ve::app::testing::Child;
using ve::app::testing::child_env;
using ve::app::testing::close_window;
using ve::app::testing::cpu_seconds;
using ve::app::testing::cpu_seconds_without_rasteriser;
using ve::app::testing::editor_env;
using ve::app::testing::ffmpeg_film;
using ve::app::testing::find_window_of;
using ve::app::testing::first_row;
using ve::app::testing::grab;
using ve::app::testing::Image;
using ve::app::testing::last_worked_on;
using ve::app::testing::load_png;
using ve::app::testing::open_window_of;
using ve::app::testing::picture_when;
using ve::app::testing::settled_cpu_seconds;
using ve::app::testing::slurp;
using ve::app::testing::spawn;
using ve::app::testing::stop;
using ve::app::testing::stop_xvfb;
using ve::app::testing::wait_exit;
using ve::app::testing::wait_file_panels_closed;
using ve::app::testing::wait_for_file_panel;
using ve::app::testing::wait_for_window;
using ve::app::testing::wait_until_still;
using ve::app::testing::xdotool;
using ve::app::testing::zenity_children;

const fs::path kExe = QUILLARO_EXE;
const fs::path kShots = VE_APP_SCREENSHOT_DIR;
const fs::path kPhosphor = fs::path(QUILLARO_BUILD_FONT_DIR) / "Phosphor.ttf";
constexpr std::uint32_t kPanelFill = 0x1A1A1A;
constexpr std::uint32_t kWelcomeFill = 0x232323;
// An open drop-down list's rows, from the closed list's centre down.
constexpr int kEntryStep = 27;
// The progress window's "Cancel" at its default place and size.
constexpr int kProgressCancelX = 425;
constexpr int kProgressCancelY = 225;
constexpr std::uint32_t kWelcomeSidebarFill = 0x1E1E1E;

// How much of the picture is the welcome screen's two fills (the rest is its
// buttons and texts); its main area alone covers three quarters.
double welcome_share(const Image& img) {
  const double main = img.share_of(kWelcomeFill);
  return main > 0.75 ? main + img.share_of(kWelcomeSidebarFill) : 0.0;
}

class AppEditorWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(kShots);
    // Each test runs in a process of its own, possibly in parallel: private logs.
    logs_ = fs::temp_directory_path() / ("ve_app_ui_" + std::to_string(getpid()));
    fs::create_directories(logs_);
    auto server = ve::app::testing::start_xvfb(logs_);
    ASSERT_TRUE(server.has_value()) << "Xvfb could not be started (scripts/setup installs xvfb)";
    xvfb_ = server->first;
    display_ = server->second;
  }

  static void TearDownTestSuite() {
    stop_xvfb(xvfb_);
    std::error_code ec;
    fs::remove_all(logs_, ec);
  }

  void TearDown() override { stop(app_.pid); }

  // Starts the editor on the test's X server for a user whose home is `home`;
  // `extra` adds to (or overrides) the environment.
  void spawn_editor(const fs::path& home, const std::string& tag, std::map<std::string, std::string> extra = {}) {
    auto env = editor_env(display_, home);
    for (auto& [k, v] : extra) env[k] = std::move(v);
    app_ = spawn({kExe.string()}, child_env(env), logs_, tag);
  }

  static Child xvfb_;
  static std::string display_;
  static fs::path logs_;
  Child app_;
};

Child AppEditorWindow::xvfb_;
std::string AppEditorWindow::display_;
fs::path AppEditorWindow::logs_;

TEST_F(AppEditorWindow, WithoutADisplayItSaysSoAndFails) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"no display variables", {}},
      {"empty DISPLAY", {{"DISPLAY", ""}}},
      {"DISPLAY naming no server", {{"DISPLAY", ":32511"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Child c = spawn({kExe.string()}, child_env(tc.env), logs_, "nodisplay");
    ASSERT_GT(c.pid, 0);
    const auto status = wait_exit(c.pid, 30000ms);
    if (!status) stop(c.pid);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_NE(*status, 0);
    // Start-up (GStreamer among it) runs before the window is tried.
    const std::string err = slurp(c.err);
    const std::string line = "no display: set DISPLAY or run under xvfb-run\n";
    EXPECT_TRUE(err.size() >= line.size() && err.substr(err.size() - line.size()) == line) << err;
    EXPECT_EQ(slurp(c.out), "");
  }
}

TEST_F(AppEditorWindow, OpensDrawsTheEditorIdlesAndClosesCleanly) {
  const fs::path shot = kShots / "editor_window.png";
  fs::remove(shot);
  // A new user: a home folder of its own, so the first screen is the welcome screen.
  const fs::path home = logs_ / "home_new_user";
  fs::create_directories(home);
  spawn_editor(home, "editor", {{"QUILLARO_SCREENSHOT", shot.string()}});
  ASSERT_GT(app_.pid, 0);

  // The first frame the idle editor shows.
  const auto limit = std::chrono::steady_clock::now() + 90s;
  while (!fs::exists(shot) && std::chrono::steady_clock::now() < limit) {
    ASSERT_FALSE(wait_exit(app_.pid, 0ms).has_value()) << "exited early: " << slurp(app_.err);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(shot)) << "no frame written; stderr: " << slurp(app_.err);
  const auto frame = load_png(shot);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 1400);
  EXPECT_EQ(frame->height, 900);
  EXPECT_GT(welcome_share(*frame), 0.95)
      << "a new user first sees the welcome screen: #232323 beside its #1E1E1E sidebar";

  Display* dpy = XOpenDisplay(display_.c_str());
  ASSERT_NE(dpy, nullptr);
  const Window win = wait_for_window(dpy, app_);
  ASSERT_NE(win, 0u);

  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(dpy, win, &attrs));
  EXPECT_EQ(attrs.width, 1400);
  EXPECT_EQ(attrs.height, 900);

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(dpy, win, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 1000);
  EXPECT_EQ(hints.min_height, 700);

  char* name = nullptr;
  if (XFetchName(dpy, win, &name) && name) {
    EXPECT_STREQ(name, "") << "the window has no title";
    XFree(name);
  }

  // The icon the window manager is offered: 1024 x 1024, pixel for pixel the
  // embedded PNG. It follows the opening frames, so it may come after the shot.
  {
    const Atom icon_atom = XInternAtom(dpy, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const auto icon_limit = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      ASSERT_EQ(XGetWindowProperty(dpy, win, icon_atom, 0, 2 + 1024 * 1024, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data),
                Success);
      if (data != nullptr || std::chrono::steady_clock::now() > icon_limit) break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(data, nullptr) << "no _NET_WM_ICON";
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    ASSERT_GE(items, 2u);
    EXPECT_EQ(longs[0], 1024u);
    EXPECT_EQ(longs[1], 1024u);
    EXPECT_EQ(items, 2u + 1024u * 1024u);
    const auto icon = load_png(VE_APP_ICON_PNG);
    ASSERT_TRUE(icon.has_value());
    for (auto [x, y] : {std::pair{0, 0}, {512, 512}, {300, 800}, {700, 300}, {1023, 1023}}) {
      const unsigned char* px = &icon->rgba[(static_cast<size_t>(y) * 1024 + x) * 4];
      const unsigned long argb = (static_cast<unsigned long>(px[3]) << 24) | (px[0] << 16) | (px[1] << 8) | px[2];
      EXPECT_EQ(longs[2 + y * 1024 + x] & 0xFFFFFFFFul, argb) << x << "," << y;
    }
    XFree(data);
  }

  // What the X server shows, not only what the program read back.
  std::optional<Image> screen;
  for (int i = 0; i < 100; ++i) {
    screen = grab(dpy, win, 1400, 900);
    if (screen && welcome_share(*screen) > 0.95) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(screen.has_value());
  EXPECT_GT(welcome_share(*screen), 0.95);
  stbi_write_png((kShots / "editor_window_x11.png").c_str(), screen->width, screen->height, 4, screen->rgba.data(),
                 screen->width * 4);

  // GStreamer sets itself up on a thread of its own beside the first frames;
  // that work is the start's, not the idle loop's, so idle is measured after it.
  {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (slurp(app_.err).find("GStreamer set up") == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_NE(slurp(app_.err).find("GStreamer set up"), std::string::npos) << "GStreamer's set-up never ended";
  }

  // Idle: no input and no repaint request, so no frames and (almost) no CPU.
  EXPECT_LT(settled_cpu_seconds(app_.pid, 2s, 0.2), 0.2) << "an idle editor must sleep, not spin";

  // Pointer motion over the window wakes the loop and frames are drawn again.
  const double cpu_before_input = cpu_seconds(app_.pid);
  for (int i = 0; i < 40; ++i) {
    XWarpPointer(dpy, None, win, 0, 0, 0, 0, 100 + i * 20, 100 + i * 10);
    XSync(dpy, False);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ve::app::testing::wait_for([&] { return cpu_seconds(app_.pid) > cpu_before_input; }, 10000ms))
      << "input must produce frames";

  close_window(dpy, win);

  const auto status = wait_exit(app_.pid, 30000ms);
  ASSERT_TRUE(status.has_value()) << "the editor did not end after its window was closed";
  EXPECT_EQ(*status, 0) << slurp(app_.err);
  app_.pid = -1;

  const std::string out = slurp(app_.out);
  const auto size_of = [](const char* p) { return std::to_string(fs::file_size(p)); };
  EXPECT_NE(out.find("Loaded SF Pro font (" + size_of("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") + " bytes)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find("Loaded SF Mono font (" + size_of("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf") + " bytes)\n"),
      std::string::npos)
      << out;
  if (fs::exists(kPhosphor)) {
    const std::string line = "Loaded Phosphor Icons font (" + std::to_string(fs::file_size(kPhosphor)) +
                             " bytes) from " + kPhosphor.lexically_normal().string() + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
  } else {
    EXPECT_EQ(out.find("Phosphor"), std::string::npos) << out;
  }
  EXPECT_TRUE(out.size() >= 23 && out.substr(out.size() - 23) == "=== ON_EXIT CALLED ===\n") << out;
}

// The empty project folder `name` (at first "Film") in a new home whose user
// skips the welcome screen and last worked on it.
fs::path project_of_a_user_who_skips_the_welcome(const fs::path& home, const std::string& name = "Film") {
  fs::remove_all(home);
  const fs::path film = home / "Videos" / "Projects" / name;
  EXPECT_TRUE(ve::project::ProjectHandle::create(film, name).has_value());
  EXPECT_TRUE(ve::project::loro_serde::save_to_loro_file(ve::core::Project::create(name), film / "project.loro"));
  last_worked_on(home, film, name);
  return film;
}

TEST_F(AppEditorWindow, EditorScreenLayoutDragsAndTheSettingsWindow) {
  const fs::path home = logs_ / "home_editor";
  const fs::path film = project_of_a_user_who_skips_the_welcome(home);

  spawn_editor(home, "editor_screen");
  Display* dpy = nullptr;
  Window win = 0;
  ASSERT_NO_FATAL_FAILURE(open_window_of(app_, display_, dpy, win));

  // Waits until the window shows what `ready` looks for, then saves it.
  auto shot = [&](const std::string& name, const std::function<bool(const Image&)>& ready) {
    return picture_when(dpy, win, kShots / name, ready);
  };
  constexpr std::uint32_t kBlack = 0x000000;
  constexpr std::uint32_t kTopBar = 0x121212;
  // The timeline's top edge: its black stroke, the first black row below the top bar at the centre column.
  // Column 398 is in the preview panel but left of its canvas at every timeline height.
  auto timeline_top = [&](const Image& img) { return first_row(img, 398, 30, 900, kBlack); };

  auto editor = shot("editor_screen.png", [&](const Image& img) { return timeline_top(img) == 650; });
  ASSERT_TRUE(editor.has_value());
  {
    const Image& img = *editor;
    // Top bar: #121212 inside its stroke (left of the centred title, whose
    // glyphs reach within 6 px of the top), at least 20 px high.
    EXPECT_EQ(img.at(600, 5), kTopBar);
    const auto below_top_bar = first_row(img, 700, 1, 200, kPanelFill);
    ASSERT_TRUE(below_top_bar.has_value());
    EXPECT_GE(*below_top_bar, 20);
    // Timeline: 250 px at the bottom.
    EXPECT_EQ(timeline_top(img), 650);
    EXPECT_EQ(img.at(700, 700), 0x161616u) << "the timeline's ruler";
    // Side panel: 390 px on the left; chat: 380 px on the right; preview between, all #1A1A1A.
    EXPECT_EQ(img.at(200, 300), kPanelFill);
    EXPECT_EQ(img.at(389, 300), kBlack) << "the side panel's stroke at its inner edge";
    EXPECT_EQ(img.at(398, 300), kPanelFill) << "the preview beside its canvas";
    EXPECT_EQ(img.at(1020, 300), kBlack) << "the chat's stroke at its inner edge";
    EXPECT_EQ(img.at(1200, 300), kPanelFill);
    EXPECT_EQ(img.at(0, 300), kBlack);
    EXPECT_EQ(img.at(390, 300), kPanelFill) << "the preview has no stroke";
  }

  // Dragging the timeline's edge: up 100 px, then past both limits.
  const struct {
    int to_y;
    int top;
  } drags[] = {{551, 550}, {0, 300}, {899, 800}};
  int grab_y = 651;
  for (const auto& d : drags) {
    xdotool(display_, {"mousemove", "--window", std::to_string(win), "700", std::to_string(grab_y)});
    xdotool(display_, {"mousedown", "1"});
    for (int step = 1; step <= 5; ++step) {
      const int y = grab_y + (d.to_y - grab_y) * step / 5;
      xdotool(display_, {"mousemove", "--window", std::to_string(win), "700", std::to_string(y)});
      std::this_thread::sleep_for(30ms);
    }
    xdotool(display_, {"mouseup", "1"});
    auto img = shot("editor_timeline_" + std::to_string(900 - d.top) + ".png",
                    [&](const Image& i) { return timeline_top(i) == d.top; });
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(timeline_top(*img), d.top) << "timeline height " << 900 - d.top << " after dragging to " << d.to_y;
    grab_y = d.top + 1;
  }
  // The same drag as one burst of events, quicker than the editor draws: the
  // press still lands on the edge, and the edge follows to where the pointer let go.
  xdotool(display_, {"mousemove", "--window", std::to_string(win), "700", std::to_string(grab_y), "mousedown", "1",
                     "mousemove", "--window", std::to_string(win), "700", "651", "mouseup", "1"});
  {
    auto img = shot("editor_timeline_burst.png", [&](const Image& i) { return timeline_top(i) == 650; });
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(timeline_top(*img), 650) << "a drag that arrives within one frame";
  }

  // Ctrl+, opens "Settings" (720 x 520, centred) over a darkened screen; Escape closes it.
  xdotool(display_, {"mousemove", "--window", std::to_string(win), "700", "100"});
  xdotool(display_, {"key", "--window", std::to_string(win), "ctrl+comma"});
  constexpr std::uint32_t kModalFill = 0x1E1E20;
  // The page's header strip shows the window's fill, its sidebar its own.
  auto settings = shot("editor_settings.png", [&](const Image& i) { return i.at(700, 200) == kModalFill; });
  ASSERT_TRUE(settings.has_value());
  {
    const Image& img = *settings;
    EXPECT_EQ(img.at(700, 200), kModalFill);
    EXPECT_EQ(img.at(345, 450), 0x18181Au) << "the sidebar inside the left edge (x 340)";
    EXPECT_EQ(img.at(1054, 196), kModalFill) << "inside the top right corner (1060, 190)";
    EXPECT_EQ(img.at(526, 700), kModalFill) << "beside the sidebar, above the bottom edge (710)";
    const std::uint32_t outside_left = img.at(330, 450);
    const std::uint32_t outside_below = img.at(700, 716);
    for (std::uint32_t c : {outside_left, outside_below}) {
      EXPECT_LT(c & 0xFF, 0x12) << std::hex << c << ": the screen around the window is darkened";
    }
    EXPECT_NE(img.at(330, 450), kModalFill);
  }
  xdotool(display_, {"key", "--window", std::to_string(win), "Escape"});
  auto closed = shot("editor_settings_closed.png", [&](const Image& i) { return i.at(398, 450) == kPanelFill; });
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->at(398, 450), kPanelFill);
  EXPECT_EQ(closed->at(200, 100), kPanelFill);

  // Closing saves the open project.
  close_window(dpy, win);
  const auto status = wait_exit(app_.pid, 30000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  app_.pid = -1;
  EXPECT_NE(slurp(app_.out).find("Project saved on exit: " + (film / "project.loro").string() + "\n"),
            std::string::npos)
      << slurp(app_.out);
}

// A window shrunk past its minimum (no window manager holds it under Xvfb or
// on some tiling ones) down to a single pixel and back: the welcome screen and
// the editor lay out at every size, keep drawing, and end cleanly.
TEST_F(AppEditorWindow, EveryViewLaysOutAtAnyWindowSize) {
  struct Screen {
    const char* name;
    std::function<fs::path()> home;
    std::uint32_t fill;  // what covers most of the window at full size
  };
  const Screen screens[] = {
      {"welcome",
       [&] {
         const fs::path home = logs_ / "home_resize_welcome";
         fs::remove_all(home);
         fs::create_directories(home);
         return home;
       },
       kWelcomeFill},
      {"editor",
       [&] {
         const fs::path home = logs_ / "home_resize_editor";
         project_of_a_user_who_skips_the_welcome(home);
         return home;
       },
       kPanelFill},
  };
  const std::pair<int, int> sizes[] = {{1000, 700}, {640, 480}, {300, 200}, {299, 199}, {200, 120}, {120, 300},
                                       {64, 48},    {20, 20},   {1400, 1},  {1, 900},   {2, 2},     {1, 1}};
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    spawn_editor(screen.home(), std::string("resize_") + screen.name);
    Display* dpy = nullptr;
    Window win = 0;
    ASSERT_NO_FATAL_FAILURE(open_window_of(app_, display_, dpy, win));
    const std::string w = std::to_string(win);
    // The share of the window's pixels in `fill`, once it is at least `share` (or the last look).
    auto wait_share = [&](int width, int height, std::uint32_t fill, double share) {
      double seen = 0.0;
      for (int i = 0; i < 200; ++i) {
        if (auto img = grab(dpy, win, width, height)) seen = img->share_of(fill);
        if (seen >= share) break;
        std::this_thread::sleep_for(50ms);
      }
      return seen;
    };
    EXPECT_GT(wait_share(1400, 900, screen.fill, 0.3), 0.3);

    for (auto [width, height] : sizes) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      xdotool(display_, {"windowsize", "--sync", w, std::to_string(width), std::to_string(height)});
      // The pointer passes over what is left, so hover and hit tests run at this size too.
      xdotool(display_, {"mousemove", "--window", w, std::to_string(width / 2), std::to_string(height / 2)});
      XWindowAttributes attrs;
      ASSERT_TRUE(XGetWindowAttributes(dpy, win, &attrs));
      EXPECT_EQ(attrs.width, width);
      EXPECT_EQ(attrs.height, height);
      // A frame at this size: where there is room for one, the window shows
      // the toolkit's greys, not the black it is cleared with.
      if (width >= 200 && height >= 120) {
        double black = 1.0;
        for (int i = 0; i < 200 && black >= 0.5; ++i) {
          if (auto img = grab(dpy, win, width, height)) black = img->share_of(0x000000);
          if (black >= 0.5) std::this_thread::sleep_for(50ms);
        }
        EXPECT_LT(black, 0.5) << "a black window";
        if (auto img = grab(dpy, win, width, height)) {
          const std::string name = std::string("resized_") + screen.name + "_" + std::to_string(width) + "x" +
                                   std::to_string(height) + ".png";
          stbi_write_png((kShots / name).c_str(), img->width, img->height, 4, img->rgba.data(), img->width * 4);
        }
      }
      ASSERT_FALSE(wait_exit(app_.pid, 0ms).has_value()) << "ended at this size: " << slurp(app_.err);
    }
    // Back to full size, the screen is drawn as before.
    xdotool(display_, {"windowsize", "--sync", w, "1400", "900"});
    xdotool(display_, {"mousemove", "--window", w, "700", "450"});
    EXPECT_GT(wait_share(1400, 900, screen.fill, 0.3), 0.3);
    if (auto img = grab(dpy, win, 1400, 900)) {
      const std::string name = std::string("resized_") + screen.name + ".png";
      stbi_write_png((kShots / name).c_str(), img->width, img->height, 4, img->rgba.data(), img->width * 4);
    }
    close_window(dpy, win);
    const auto status = wait_exit(app_.pid, 30000ms);
    ASSERT_TRUE(status.has_value()) << "the editor did not end after its window was closed";
    EXPECT_EQ(*status, 0) << slurp(app_.err);
    app_.pid = -1;
  }
}

TEST_F(AppEditorWindow, TheImportPanelIsTheRealZenityAndOneAtATime) {
  const fs::path home = logs_ / "home_import";
  const fs::path film = project_of_a_user_who_skips_the_welcome(home);
  const fs::path clip = home / "clip.mp4";
  {
    Child ff = spawn({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                      "-pix_fmt", "yuv420p", clip.string()},
                     child_env({}), logs_, "ffmpeg_clip");
    ASSERT_EQ(wait_exit(ff.pid, 60000ms), std::optional<int>(0)) << slurp(ff.err);
  }
  spawn_editor(home, "import_panel",
               {{"SPDLOG_LEVEL", "debug"}, {"NO_AT_BRIDGE", "1"}, {"GSETTINGS_BACKEND", "memory"}});
  Display* dpy = nullptr;
  Window win = 0;
  ASSERT_NO_FATAL_FAILURE(open_window_of(app_, display_, dpy, win));
  const std::string win_id = std::to_string(win);
  auto wait_until = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms))
      if (done()) return true;
    return done();
  };
  auto logged = [&](const std::string& line) { return slurp(app_.err).find(line) != std::string::npos; };
  ASSERT_TRUE(wait_until([&] { return logged("Welcome skipped per user setting"); }, 20000ms)) << slurp(app_.err);

  // Ctrl+I opens the panel; a second Ctrl+I while it is open opens no other.
  xdotool(display_, {"key", "--window", win_id, "ctrl+i"});
  Window panel = wait_for_file_panel(dpy, app_.pid, false);
  ASSERT_NE(panel, 0u) << slurp(app_.err);
  xdotool(display_, {"key", "--window", win_id, "ctrl+i"});
  ASSERT_TRUE(wait_until([&] { return logged("File dialog already in flight; ignoring new import request"); }, 10000ms))
      << slurp(app_.err);
  EXPECT_EQ(zenity_children(app_.pid).size(), 1u);

  // The editor goes on drawing under the open panel: moved aside, the panel
  // leaves the window in view, and Ctrl+, opens "Settings" over it.
  xdotool(display_, {"windowmove", std::to_string(panel), "1500", "0"});
  xdotool(display_, {"key", "--window", win_id, "ctrl+comma"});
  constexpr std::uint32_t kModalFill = 0x1E1E20;
  std::optional<Image> img;
  EXPECT_TRUE(
      wait_until([&] { return (img = grab(dpy, win, 1400, 900)) && img->at(700, 200) == kModalFill; }, 10000ms));
  if (img)
    stbi_write_png((kShots / "import_panel_open.png").c_str(), img->width, img->height, 4, img->rgba.data(),
                   img->width * 4);
  xdotool(display_, {"key", "--window", win_id, "Escape"});
  EXPECT_TRUE(
      wait_until([&] { return (img = grab(dpy, win, 1400, 900)) && img->at(398, 450) == kPanelFill; }, 10000ms));

  // Escape in the panel is a cancel.
  xdotool(display_, {"windowfocus", "--sync", std::to_string(panel)});
  xdotool(display_, {"key", "Escape"});
  ASSERT_TRUE(wait_until([&] { return logged("Import dialog cancelled"); }, 10000ms)) << slurp(app_.err);
  EXPECT_TRUE(wait_until([&] { return zenity_children(app_.pid).empty(); }, 10000ms));

  // A path given to a new panel comes back to the editor.
  xdotool(display_, {"key", "--window", win_id, "ctrl+i"});
  panel = wait_for_file_panel(dpy, app_.pid, false);
  ASSERT_NE(panel, 0u) << slurp(app_.err);
  ASSERT_NO_FATAL_FAILURE(answer_file_panel(display_, dpy, panel, clip.string(), false));
  // The chosen file is imported into the open project.
  EXPECT_TRUE(wait_until([&] { return logged("Imported: \"" + clip.string() + "\""); }, 20000ms)) << slurp(app_.err);
  EXPECT_TRUE(wait_until([&] { return zenity_children(app_.pid).empty(); }, 10000ms));

  close_window(dpy, win);
  const auto status = wait_exit(app_.pid, 30000ms);
  ASSERT_TRUE(status.has_value());
  app_.pid = -1;
  // The cancelled panel imported nothing; the chosen file is the project's one media item.
  auto saved = ve::project::loro_serde::load_from_loro_file(film / "project.loro");
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->media_pool.size(), 1u);
  EXPECT_EQ(saved->media_pool.begin()->second.path, clip);
}

// Runs a program to its end with `env` and returns its standard output.
std::string run_for_output(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& tag) {
  Child c = spawn(argv, env, fs::temp_directory_path(), tag + "_" + std::to_string(getpid()));
  if (c.pid <= 0) return {};
  const bool ended = wait_exit(c.pid, 120000ms).has_value();
  if (!ended) stop(c.pid);
  std::string out = ended ? slurp(c.out) : std::string();
  // The logs sit in the shared temporary folder, named by this process.
  std::error_code ec;
  fs::remove(c.out, ec);
  fs::remove(c.err, ec);
  return out;
}

// The centre of the pure white pixels inside [x0, x1) × [y0, y1): the export window's "Export" button.
std::optional<std::pair<int, int>> white_centre(const Image& img, int x0, int y0, int x1, int y1) {
  long sx = 0, sy = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (img.at(x, y) == 0xFFFFFF) sx += x, sy += y, ++n;
  if (n < 200) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(sx / n), static_cast<int>(sy / n)};
}

// The argument lists of the running processes called `name`.
std::vector<std::vector<std::string>> processes_named(const std::string& name) {
  std::vector<std::vector<std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = slurp(entry.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    const std::string raw = slurp(entry.path() / "cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < raw.size();) {
      const std::size_t end = raw.find('\0', at);
      args.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    found.push_back(std::move(args));
  }
  return found;
}

bool has_arg(const std::vector<std::vector<std::string>>& processes, const std::string& arg) {
  for (const auto& args : processes)
    for (const auto& a : args)
      if (a == arg) return true;
  return false;
}

TEST_F(AppEditorWindow, ExportThroughTheRealSavePanel) {
  const fs::path home = logs_ / "home_export";
  fs::remove_all(home);
  const fs::path projects = home / "Videos" / "Projects";
  const fs::path film = projects / "Film";
  fs::create_directories(film);
  const std::vector<std::string> plain_env = {"PATH=/usr/bin:/bin", "HOME=" + home.string()};
  // A 5 s 1920 × 1080 clip with sound, beside the project that uses it.
  const fs::path clip = film / "clip.mp4";
  run_for_output(
      ffmpeg_film("testsrc=s=1920x1080:r=30:d=5", "sine=f=440:sample_rate=48000:d=5",
                  {"-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}, clip),
      plain_env, "ffmpeg_clip");
  ASSERT_TRUE(fs::exists(clip));
  {
    ASSERT_TRUE(ve::project::ProjectHandle::create(film, "Film").has_value());
    auto p = ve::core::Project::create("Film");
    auto item = ve::core::MediaItem::create(clip);
    item.duration = 5.0;
    item.video_streams.push_back({0, 1920, 1080, 30, "h264"});
    item.audio_streams.push_back({1, 2, 48000, "aac"});
    const auto id = p.add_media(item);
    p.sequences[0].resolution = {1920, 1080};
    p.sequences[0].frame_rate = 30;
    p.sequences[0].video_clips.push_back(ve::core::VideoClip::create(id, 0, 0.0, 5.0));
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, film / "project.loro"));
  }
  const fs::path second = projects / "Second";
  {
    ASSERT_TRUE(ve::project::ProjectHandle::create(second, "Second").has_value());
    ASSERT_TRUE(
        ve::project::loro_serde::save_to_loro_file(ve::core::Project::create("Second"), second / "project.loro"));
  }
  const fs::path config = last_worked_on(home, film, "Film");

  spawn_editor(home, "export_switch", {{"SPDLOG_LEVEL", "info"}});
  Display* dpy = nullptr;
  Window win = 0;
  ASSERT_NO_FATAL_FAILURE(open_window_of(app_, display_, dpy, win));
  const std::string w = std::to_string(win);
  // Up to 20 s: a busy machine draws the editor's answer late.
  auto shot = [&](const std::string& name, const std::function<bool(const Image&)>& ready) {
    return picture_when(dpy, win, kShots / name, ready, 400);
  };
  auto logged = [&](const std::string& text) {
    return slurp(app_.out).find(text) != std::string::npos || slurp(app_.err).find(text) != std::string::npos;
  };
  auto log_tail = [&]() {
    std::string kept;
    std::istringstream lines(slurp(app_.out) + slurp(app_.err));
    for (std::string l; std::getline(lines, l);)
      if (l.find("dconf") == std::string::npos && !l.empty()) kept += l + "\n";
    return kept.size() > 3000 ? kept.substr(kept.size() - 3000) : kept;
  };
  auto wait_logged = [&](const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 20 && !logged(text); ++i) std::this_thread::sleep_for(50ms);
    return logged(text);
  };
  const std::vector<std::string> x_env = {"DISPLAY=" + display_, "PATH=/usr/bin:/bin", "HOME=" + home.string()};
  // The save or open panel the editor opened, once it can take keys.
  Window panel = 0;
  auto focus_panel = [&](bool save_panel) { return (panel = wait_for_file_panel(dpy, app_.pid, save_panel)) != 0; };
  auto panel_closed = [&]() { return wait_file_panels_closed(app_.pid, 10000ms); };
  ASSERT_TRUE(wait_logged("Welcome skipped per user setting; auto-opened " + film.string(), 30));
  shot("project_editor.png", [](const Image& i) { return i.at(700, 700) == kPanelFill; });

  // Ctrl+E: the export window over the dimmed editor.
  const auto export_shown = [](const Image& i) { return white_centre(i, 520, 250, 880, 650).has_value(); };
  xdotool(display_, {"mousemove", "--window", w, "700", "100"});
  xdotool(display_, {"key", "--window", w, "ctrl+e"});
  auto window = shot("export_window.png", export_shown);
  ASSERT_TRUE(window.has_value());
  EXPECT_LT(window->at(100, 100) & 0xFF, kPanelFill & 0xFF) << "the editor behind is dimmed";
  const auto button = white_centre(*window, 520, 250, 880, 650);
  ASSERT_TRUE(button.has_value()) << "no Export button in the export window";
  // The rows keep their places relative to the Export button.
  const int bx = button->first, by = button->second;
  const std::string codec_x = std::to_string(bx - 100), codec_y = std::to_string(by - 290);
  auto click = [&](int x, int y) {
    xdotool(display_, {"mousemove", "--window", w, std::to_string(x), std::to_string(y)});
    xdotool(display_, {"click", "1"});
  };
  // Opens the list at (x, y) and waits until it covers the window below it.
  auto open_list = [&](int x, int y, const std::string& name) {
    click(x, y);
    return shot(name, [&](const Image& i) { return i.at(x, y + 40) != window->at(x, y + 40); });
  };

  // Escape with the codec list open closes the list's owner not.
  click(bx - 100, by - 290);
  auto list = shot("export_codec_list.png",
                   [&](const Image& i) { return i.at(bx - 100, by - 250) != window->at(bx - 100, by - 250); });
  xdotool(display_, {"key", "--window", w, "Escape"});
  // The pointer then goes to the list's fourth entry: once that spot has
  // changed (the entry lit, or the list or the window gone), the Escape
  // before it has been handled too.
  const int fourth_y = by - 290 + kEntryStep * 4;
  xdotool(display_, {"mousemove", "--window", w, std::to_string(bx - 100), std::to_string(fourth_y)});
  auto after_escape = shot("export_after_escape.png",
                           [&](const Image& i) { return i.at(bx - 100, fourth_y) != list->at(bx - 100, fourth_y); });
  ASSERT_TRUE(after_escape && export_shown(*after_escape)) << "Escape with a list open closed the window";
  // A click on the backdrop closes the window, list and all.
  click(100, 400);
  auto closed = shot("export_backdrop_closed.png", [&](const Image& i) { return !export_shown(i); });
  ASSERT_TRUE(closed && !export_shown(*closed)) << "a click on the backdrop did not close the window";

  // "ProRes 422 (MOV)" proposes "Film.mov" under "MOV Video".
  xdotool(display_, {"key", "--window", w, "ctrl+e"});
  ASSERT_TRUE(shot("export_window_again.png", export_shown));
  auto opened = open_list(bx - 100, by - 290, "export_codec_open.png");
  ASSERT_TRUE(opened && opened->at(bx - 100, by - 250) != window->at(bx - 100, by - 250))
      << "the codec list did not open";
  if (list)
    stbi_write_png((kShots / "export_codec_list.png").c_str(), list->width, list->height, 4, list->rgba.data(),
                   list->width * 4);
  // Chosen once the list is gone: with the pointer off the window, whose
  // rows it would light, the row below the list's box looks as it did before
  // the list opened.
  const auto choose = [&](int entry_y, int below_y, const std::string& name) {
    click(bx - 100, entry_y);
    xdotool(display_, {"mousemove", "--window", w, "700", "100"});
    auto chosen = shot(name, [&](const Image& i) {
      return export_shown(i) && i.at(bx - 100, below_y) == window->at(bx - 100, below_y);
    });
    return chosen && export_shown(*chosen) && chosen->at(bx - 100, below_y) == window->at(bx - 100, below_y);
  };
  ASSERT_TRUE(choose(by - 290 + kEntryStep * 3, by - 250, "export_prores_chosen.png"));  // the third entry
  click(bx, by);
  ASSERT_TRUE(focus_panel(true)) << "the save panel did not open\n" << log_tail();
  const auto panels = processes_named("zenity");
  EXPECT_TRUE(has_arg(panels, "--filename=Film.mov")) << "the proposed name";
  EXPECT_TRUE(has_arg(panels, "--file-filter=MOV Video | *.mov"));
  EXPECT_TRUE(has_arg(panels, "--file-filter=All Video | *.mp4 *.mov *.webm"));
  xdotool(display_, {"key", "Escape"});
  ASSERT_TRUE(panel_closed()) << "the save panel did not close";

  // Back to H.264, then Export: a typed path and Enter start the export.
  // Away from the Export button, which the pointer lights, so it is pure white.
  xdotool(display_, {"mousemove", "--window", w, "700", "100"});
  xdotool(display_, {"key", "--window", w, "ctrl+e"});
  auto h264_window = shot("export_window_h264.png", export_shown);
  ASSERT_TRUE(h264_window && export_shown(*h264_window));
  auto h264_list = open_list(bx - 100, by - 290, "export_codec_open_h264.png");
  ASSERT_TRUE(h264_list && h264_list->at(bx - 100, by - 250) != window->at(bx - 100, by - 250))
      << "the codec list did not open";
  ASSERT_TRUE(choose(by - 290 + kEntryStep * 1, by - 250, "export_h264_chosen.png"));  // the first entry
  const fs::path out = home / "Film export.mp4";
  click(bx, by);
  ASSERT_TRUE(focus_panel(true)) << "the save panel did not open\n" << log_tail();
  EXPECT_TRUE(has_arg(processes_named("zenity"), "--filename=Film.mp4"));
  ASSERT_NO_FATAL_FAILURE(answer_file_panel(display_, dpy, panel, out.string(), true));
  ASSERT_TRUE(wait_logged("Exporting video to: " + out.string(), 30)) << log_tail();
  ASSERT_TRUE(panel_closed());
  const auto export_started = std::chrono::steady_clock::now();
  const double cpu_at_start = cpu_seconds_without_rasteriser(app_.pid);
  // The progress window: its bar fills and its frame count rises while ffmpeg works.
  // Between two pictures of the running export the bar and the frame row change.
  const auto changed = [](const Image& a, const Image& b) {
    int n = 0;
    for (int x = 60; x < 460; ++x)
      for (int y = 130; y < 200; ++y) n += a.at(x, y) != b.at(x, y);
    return n;
  };
  auto first = shot("export_progress.png", [](const Image& i) { return i.at(200, 62) != kPanelFill; });
  std::optional<Image> later;
  for (int i = 0; i < 400 && first && !logged("Export completed successfully"); ++i) {
    auto img = grab(dpy, win, 1400, 900);
    if (img && changed(*first, *img) > 150) {
      later = img;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (later)
    stbi_write_png((kShots / "export_progress_later.png").c_str(), later->width, later->height, 4, later->rgba.data(),
                   later->width * 4);
  EXPECT_TRUE(later.has_value()) << "the progress bar did not move";
  ASSERT_TRUE(wait_logged("Export completed successfully", 120)) << log_tail();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - export_started).count();
  const double editor_cpu = cpu_seconds_without_rasteriser(app_.pid) - cpu_at_start;
  std::printf("export: %.1f s, the editor's own CPU %.2f s\n", wall, editor_cpu);
  // The editor draws a frame per progress event, about two a second (a few
  // hundredths of a second of its own CPU); a loop drawing every frame would
  // take a large share of a core. The software rasteriser's threads are left
  // out: on a fast export their share of a few frames passed half the wall time.
  EXPECT_LT(editor_cpu, 0.05 * wall) << "the editor kept repainting while the export ran";
  const std::string probe = run_for_output(
      {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration", "-of",
       "default=noprint_wrappers=1", out.string()},
      plain_env, "ffprobe");
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=1920"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=1080"), std::string::npos) << probe;
  const auto at = probe.find("duration=");
  ASSERT_NE(at, std::string::npos) << probe;
  EXPECT_NEAR(std::stod(probe.substr(at + 9)), 5.0, 0.1) << probe;

  // A 4K export, cancelled while it runs: ffmpeg stops, the window goes.
  const auto progress_shown = [&](const Image& i) { return i.at(200, 62) != kPanelFill; };
  auto gone = shot("export_progress_gone.png", [&](const Image& i) { return !progress_shown(i); });
  ASSERT_TRUE(gone && !progress_shown(*gone)) << "the progress window stayed after the export";
  xdotool(display_, {"mousemove", "--window", w, "700", "100"});
  xdotool(display_, {"key", "--window", w, "ctrl+e"});
  auto window_4k = shot("export_window_4k.png", export_shown);
  ASSERT_TRUE(window_4k && export_shown(*window_4k));
  auto sizes = open_list(bx - 100, by - 250, "export_resolution_open.png");  // Resolution
  ASSERT_TRUE(sizes && sizes->at(bx - 100, by - 210) != window->at(bx - 100, by - 210))
      << "the resolution list did not open";
  ASSERT_TRUE(choose(by - 250 + kEntryStep * 2, by - 210, "export_window_4k_chosen.png"));  // "4K (3840×2160)"
  const fs::path long_out = home / "Film 4k.mp4";
  click(bx, by);
  ASSERT_TRUE(focus_panel(true)) << "the save panel did not open\n" << log_tail();
  ASSERT_NO_FATAL_FAILURE(answer_file_panel(display_, dpy, panel, long_out.string(), true));
  ASSERT_TRUE(wait_logged("Exporting video to: " + long_out.string(), 30)) << log_tail();
  ASSERT_TRUE(panel_closed());
  for (int i = 0; i < 200 && !has_arg(processes_named("ffmpeg"), long_out.string()); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(has_arg(processes_named("ffmpeg"), long_out.string())) << "ffmpeg did not start";
  auto running = shot("export_progress_4k.png", progress_shown);
  ASSERT_TRUE(running && progress_shown(*running));
  // Cancelled once it is under way: its progress row has moved on.
  ASSERT_TRUE(shot("export_progress_4k_later.png", [&](const Image& i) {
    return changed(*running, i) > 150 || logged("Export completed successfully: " + long_out.string());
  }));
  ASSERT_FALSE(logged("Export completed successfully: " + long_out.string()))
      << "the 4K export ended too soon to cancel";
  // "Cancel" sits at the bottom right of the 400-point window at (60, 60).
  click(kProgressCancelX, kProgressCancelY);
  ASSERT_TRUE(wait_logged("Export failed: Export cancelled", 30)) << log_tail();
  for (int i = 0; i < 100 && has_arg(processes_named("ffmpeg"), long_out.string()); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(has_arg(processes_named("ffmpeg"), long_out.string())) << "ffmpeg still runs after Cancel";
  auto cancelled = shot("export_cancelled.png", [&](const Image& i) { return !progress_shown(i); });
  EXPECT_TRUE(cancelled && !progress_shown(*cancelled)) << "the progress window stayed after Cancel";

  // Ctrl+O and the second project's manifest typed into the open panel switch the editor.
  xdotool(display_, {"key", "--window", w, "ctrl+o"});
  ASSERT_TRUE(focus_panel(false)) << "the open panel did not open";
  run_for_output({"/usr/bin/import", "-window", "root", (kShots / "open_panel.png").string()}, x_env, "import_root");
  ASSERT_NO_FATAL_FAILURE(answer_file_panel(display_, dpy, panel, (second / "Second.quillaro").string(), false));
  ASSERT_TRUE(wait_logged("Project loaded from: " + (second / "Second.quillaro").string(), 30)) << log_tail();
  // The list is written on a thread of its own after the load.
  std::string recent;
  for (int i = 0;
       i < 600 && (recent = slurp(config / "recent_projects.json")).find(second.string()) == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(recent.find(second.string()), std::string::npos) << recent;
  EXPECT_NE(recent.find("\"Second\""), std::string::npos) << recent;
  const auto saved_before = fs::last_write_time(second / "project.loro");
  // The file system stamps writes with a coarse clock: a later save is told
  // apart only once a write made now is stamped later.
  for (int i = 0; i < 200; ++i) {
    std::ofstream(home / "stamp") << i;
    if (fs::last_write_time(home / "stamp") > saved_before) break;
    std::this_thread::sleep_for(5ms);
  }
  xdotool(display_, {"key", "--window", w, "ctrl+s"});
  ASSERT_TRUE(wait_logged("Cmd+S saved to " + (second / "project.loro").string(), 30)) << log_tail();
  EXPECT_GT(fs::last_write_time(second / "project.loro"), saved_before);
  EXPECT_FALSE(logged("Cmd+S saved to " + (film / "project.loro").string()));

  close_window(dpy, win);
  const auto status = wait_exit(app_.pid, 30000ms);
  ASSERT_TRUE(status.has_value());
  app_.pid = -1;
}

// Without ffmpeg the export stops at its start: the editor's own box says why.
TEST_F(AppEditorWindow, ExportWithoutFfmpegShowsTheUnavailableBox) {
  const fs::path home = logs_ / "home_no_ffmpeg";
  const fs::path project = project_of_a_user_who_skips_the_welcome(home, "Plain");
  ASSERT_FALSE(HasFailure());
  // A search path with the file panel and nothing else.
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/zenity", bin / "zenity");

  spawn_editor(home, "no_ffmpeg",
               {{"SPDLOG_LEVEL", "info"}, {"PATH", bin.string()}, {"QUILLARO_FFMPEG", (home / "nothing").string()}});
  Display* dpy = nullptr;
  Window win = 0;
  ASSERT_NO_FATAL_FAILURE(open_window_of(app_, display_, dpy, win));
  const std::string w = std::to_string(win);
  auto logged = [&](const std::string& text) {
    return slurp(app_.out).find(text) != std::string::npos || slurp(app_.err).find(text) != std::string::npos;
  };
  auto wait_logged = [&](const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 20 && !logged(text); ++i) std::this_thread::sleep_for(50ms);
    return logged(text);
  };
  ASSERT_TRUE(wait_logged("Welcome skipped per user setting; auto-opened " + project.string(), 30));

  xdotool(display_, {"mousemove", "--window", w, "700", "100"});
  xdotool(display_, {"key", "--window", w, "ctrl+e"});
  std::optional<std::pair<int, int>> button;
  for (int i = 0; i < 100 && !button; ++i) {
    if (auto img = grab(dpy, win, 1400, 900)) button = white_centre(*img, 520, 250, 880, 650);
    if (!button) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(button.has_value()) << "the export window did not open";
  xdotool(display_, {"mousemove", "--window", w, std::to_string(button->first), std::to_string(button->second)});
  xdotool(display_, {"click", "1"});
  const Window panel = wait_for_file_panel(dpy, app_.pid, true);
  ASSERT_NE(panel, 0u) << "the save panel did not open";
  ASSERT_NO_FATAL_FAILURE(answer_file_panel(display_, dpy, panel, (home / "never.mp4").string(), true));
  ASSERT_TRUE(wait_logged("Export blocked: FFmpeg not found (ffmpeg): ", 30));
  EXPECT_FALSE(logged("Exporting video to:")) << "an export started without ffmpeg";

  // The box: a title bar and the message over the dimmed editor, in the middle.
  std::optional<Image> boxed;
  for (int i = 0; i < 100; ++i) {
    boxed = grab(dpy, win, 1400, 900);
    if (boxed && boxed->at(100, 100) != kPanelFill) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(boxed.has_value());
  stbi_write_png((kShots / "export_unavailable.png").c_str(), boxed->width, boxed->height, 4, boxed->rgba.data(),
                 boxed->width * 4);
  EXPECT_LT(boxed->at(100, 100) & 0xFF, kPanelFill & 0xFF) << "the editor behind the box is not dimmed";

  close_window(dpy, win);
  const auto status = wait_exit(app_.pid, 30000ms);
  ASSERT_TRUE(status.has_value());
  app_.pid = -1;
}

}  // namespace
