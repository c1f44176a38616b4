// The settings page in the real editor under Xvfb, tried as a new user would:
// open it with Ctrl+, over a project with a video clip, switch categories,
// flip a switch, record a shortcut, clear a real thumbnail cache; checked on
// screenshots and on the files the editor writes.
#include <gtest/gtest.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "film_project_support.hpp"
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"
// After the project headers: X11's macros (Status) would change theirs.
#include "settings_window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ve::app::testing;

// Sidebar item i: 8 in, 156 x 30, 2 apart, below the title.
int item_y(int i) { return kPageTop + 52 + i * 32 + 15; }
constexpr int kItemX = kPageLeft + 8 + 78;

// Screenshot tries (50 ms apart) for a reaction on a busy machine.
constexpr int kPatient = 400;
constexpr std::uint32_t kSidebar = 0x18181A;
constexpr std::uint32_t kToggleOn = 0x34C759;
constexpr std::uint32_t kToggleOff = 0x48484B;

// A near-white pixel on row y in [from, to): the capture outline.
bool bright_on_row(const Image& img, int y, int from, int to) {
  for (int x = from; x < to; ++x) {
    const std::uint32_t c = img.at(x, y);
    if ((c >> 16) > 0x80 && ((c >> 8) & 0xFF) > 0x80 && (c & 0xFF) > 0x80) return true;
  }
  return false;
}

class SettingsPageWindow : public EditorWindowTest {
 protected:
  void SetUp() override {
    // The build's plugin registry: a fresh home would make GStreamer scan every plugin again.
    extra_env_["GST_REGISTRY_1_0"] = VE_CODEC_TEST_REGISTRY;
    start_server("settings_ui");
    ASSERT_TRUE(ve::project::ProjectHandle::create(folder_, "Cut").has_value());
    auto film = cut_of_a_test_film(folder_, "320x180", false);
    ASSERT_TRUE(film);
    ve::core::Project& p = film->project;
    const auto clip = film->video_at(0.0);
    p.sequences.front().video_clips = {clip};
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder_ / "project.loro"));

    config_ = last_worked_on(home_, folder_, "Cut");
  }

  void start() { EditorWindowTest::start("settings"); }

  // The window once four pictures of it 300 ms apart agree (up to 30 s).
  Image settled(const std::string& name) {
    std::optional<Image> last;
    int same = 0;
    for (int i = 0; i < 100 && same < 3; ++i) {
      auto img = grab(dpy_, win_, 1400, 900);
      same = img && last && img->rgba == last->rgba ? same + 1 : 0;
      last = img;
      std::this_thread::sleep_for(300ms);
    }
    return shot(name, [](const Image&) { return true; });
  }
  void key(const std::string& keys) {
    xdotool(display_, {"key", "--window", std::to_string(win_), keys});
    std::this_thread::sleep_for(150ms);
  }

  fs::path config_;
};

TEST_F(SettingsPageWindow, ANewUserChangesSettingsRecordsAShortcutAndClearsTheCache) {
  start();
  shot("settings_0_editor.png", [](const Image& img) { return img.at(700, 200) != 0; });
  key("ctrl+comma");
  Image img = shot(
      "settings_1_open.png", [](const Image& i) { return i.at(kPageLeft + 400, kPageTop + 300) == kPageFill; },
      kPatient);
  EXPECT_EQ(img.at(kPageLeft + 186, kPageTop + 480), kPageFill);
  EXPECT_EQ(img.at(kPageLeft + 100, kPageTop + 480), kSidebar);
  // "Light" cannot be chosen yet and says so.
  click(kPageLeft + 508, kPageTop + 216);
  img = shot("settings_1_light.png", [](const Image&) { return true; });
  EXPECT_EQ(slurp(config_ / "settings.json").find("\"theme\": \"light\""), std::string::npos);
  const std::uint32_t dimmed_panel = img.at(200, 300);
  EXPECT_LT(dimmed_panel & 0xFF, 0x1A) << "the editor under the page is darkened";

  // The clip's thumbnail tiles, then none once "Show Thumbnails" is off.
  auto clip_colours = [](const Image& i) {
    std::set<std::uint32_t> seen;
    for (int x = 150; x < 520; x += 3) seen.insert(i.at(x, 740));
    return seen.size();
  };
  constexpr int kThumbSwitchX = kPageLeft + 602, kThumbSwitchY = kPageTop + 243;
  click(kItemX, item_y(3));
  // The thumbnails are decoded on a worker: on a busy machine that can take a while.
  img = shot(
      "settings_2_timeline.png",
      [&](const Image& i) { return clip_colours(i) > 8 && i.at(kThumbSwitchX - 14, kThumbSwitchY) == kToggleOn; }, 600);
  ASSERT_GT(clip_colours(img), 8u) << "thumbnails drawn";
  EXPECT_EQ(img.at(kThumbSwitchX - 14, kThumbSwitchY), kToggleOn);
  click(kThumbSwitchX, kThumbSwitchY);
  img = shot("settings_3_thumbnails_off.png", [&](const Image& i) {
    return i.at(kThumbSwitchX + 14, kThumbSwitchY) == kToggleOff && clip_colours(i) < 4;
  });
  EXPECT_EQ(img.at(kThumbSwitchX + 14, kThumbSwitchY), kToggleOff);
  EXPECT_LT(clip_colours(img), 4u) << "the clip lost its tiles";
  EXPECT_NE(slurp(config_ / "settings.json").find("\"show_thumbnails\": false"), std::string::npos)
      << slurp(config_ / "settings.json");

  click(kItemX, item_y(5));
  move(kPageLeft + 400, kPageTop + 300);
  for (int i = 0; i < 30; ++i) xdotool(display_, {"click", "5"});
  // The editor takes the wheel turns one frame each: the list has stopped once
  // two pictures of it a moment apart agree.
  img = settled("settings_4_shortcuts.png");

  // "Zoom In" is the second row of "Timeline", shown whole at the list's end.
  constexpr int kZoomInX = kPageLeft + 583, kZoomInY = kPageTop + 121;
  auto capturing = [&](const Image& i) { return bright_on_row(i, kZoomInY, kZoomInX - 48, kZoomInX - 36); };
  EXPECT_FALSE(capturing(img));
  click(kZoomInX, kZoomInY);
  img = shot("settings_5_press_key.png", [&](const Image& i) { return capturing(i); });
  EXPECT_TRUE(capturing(img)) << "the binding shows its capture outline";
  key("ctrl+shift+i");
  img = shot("settings_6_recorded.png", [&](const Image& i) { return !capturing(i); });
  EXPECT_FALSE(capturing(img));
  EXPECT_NE(slurp(config_ / "settings.json").find("\"zoom_in\": \"Cmd+Shift+I\""), std::string::npos)
      << slurp(config_ / "settings.json");

  // The close cross; then the recorded keys zoom the timeline.
  click(kPageLeft + 692, kPageTop + 30);
  const Image before = shot("settings_7_closed.png", [](const Image& i) { return i.at(200, 300) == 0x1A1A1A; });
  ASSERT_EQ(before.at(200, 300), 0x1A1A1Au) << "the page closed";
  auto ruler = [](const Image& i) {
    std::vector<std::uint32_t> row;
    for (int x = 140; x < 1400; ++x) row.push_back(i.at(x, 695));
    return row;
  };
  key("ctrl+shift+i");
  const Image after = shot(
      "settings_8_zoomed.png", [&](const Image& i) { return ruler(i) != ruler(before); }, kPatient);
  EXPECT_NE(ruler(after), ruler(before)) << "the timeline zoomed";

  // The cache holds the clip's thumbnails by now; "Clear" empties it.
  const fs::path cache = home_ / ".cache" / "quillaro" / "thumbnails";
  auto cached_files = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache))
      if (e.is_regular_file()) ++n;
    return n;
  };
  EXPECT_GT(cached_files(), 0u);
  key("ctrl+comma");
  shot(
      "settings_9_open.png", [](const Image& i) { return i.at(kPageLeft + 186, kPageTop + 480) == kPageFill; },
      kPatient);
  constexpr std::uint32_t kRed = 0xDC3545;
  click(kItemX, item_y(6));
  img = shot(
      "settings_9_cache.png", [&](const Image& i) { return i.at(kPageLeft + 562, kPageTop + 404) == kRed; }, kPatient);
  EXPECT_EQ(img.at(kPageLeft + 562, kPageTop + 404), kRed) << "the Clear button";
  click(kPageLeft + 589, kPageTop + 404);
  img = shot("settings_10_confirm.png", [&](const Image& i) { return i.at(790, 490) == kRed; });
  // The button under the pointer shows its hover colour, so the box counts as
  // gone once the page around it is no longer dimmed.
  const auto box_gone = [&](const Image& i) { return i.at(kPageLeft + 186, kPageTop + 480) == kPageFill; };
  click(790, 490);
  img = shot("settings_11_cleared.png", box_gone, kPatient);
  for (int i = 0; i < 400 && cached_files() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cached_files(), 0u) << "the cache folder is empty";
  EXPECT_EQ(img.at(kPageLeft + 186, kPageTop + 480), kPageFill) << "the page stays open";

  // Escape closes the page; once open again and settled, it costs no CPU.
  key("Escape");
  img = shot(
      "settings_12_escape.png", [](const Image& i) { return i.at(200, 300) == 0x1A1A1A; }, kPatient);
  EXPECT_EQ(img.at(200, 300), 0x1A1A1Au);
  key("ctrl+comma");
  img = shot(
      "settings_13_idle.png", [](const Image& i) { return i.at(kPageLeft + 186, kPageTop + 480) == kPageFill; },
      kPatient);
  std::this_thread::sleep_for(1s);
  const double cpu = cpu_seconds_precise(app_.pid);
  std::this_thread::sleep_for(3s);
  EXPECT_LT(cpu_seconds_precise(app_.pid) - cpu, 0.05) << "idle with the page open";
}

}  // namespace
