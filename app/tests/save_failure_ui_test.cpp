// A full disk in the real editor: the project folder is a small tmpfs that the
// test fills after the editor opened it, a clip is imported through the real
// import panel, and the window (under Xvfb, driven with xdotool) must show the
// failed save, mark the project unsaved, and ask before it closes.
// GoogleTest and our own headers before Xlib: Xlib's macros break them.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "small_disk_support.hpp"
#include "ui/close_prompt_layout.hpp"
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

#include "editor_window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ve::app::testing;

const fs::path kShots = VE_APP_SCREENSHOT_DIR;
constexpr int kWidth = 1400;
constexpr int kHeight = 900;
// Pixels of the red ink (0xF26D6D, smoothed into the grey around it) of
// "Not saved" in the top bar and of the notice's title, in [x0, x1) × [y0, y1).
int red_ink(const Image& img, int x0, int x1, int y0, int y1) {
  if (img.width == 0) return 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t c = img.at(x, y);
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      n += r > 150 && r - g > 60 && r - b > 60 && std::abs(g - b) < 24;
    }
  return n;
}
// The top bar, and the notice below it (clear of the media tab's pictures).
int top_bar_red(const Image& img) { return red_ink(img, 500, 900, 0, 30); }
int notice_red(const Image& img) { return red_ink(img, 400, 1000, 60, 300); }

// The real editor on an X server of its own, for a user whose home is `home_`.
class EditorUnderXvfb : public EditorWindow {
 protected:
  // The user skips the welcome screen and last worked on `folder`.
  void last_worked_on(const fs::path& folder, const std::string& name) {
    ve::app::testing::last_worked_on(home_, folder, name, R"("auto_save_interval": 5)");
  }

  void start_editor() {
    launch({{"DISPLAY", display_},
            {"SDL_AUDIODRIVER", "dummy"},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"SPDLOG_LEVEL", "info"},
            {"NO_AT_BRIDGE", "1"},
            {"GSETTINGS_BACKEND", "memory"}},
           "editor");
  }

  void TearDown() override {
    for (pid_t z : zenity_children(app_.pid)) stop(z);
    end_programs();
    before_removal();
    close();
  }
  // Runs once the programs are gone, before the test's folder is removed.
  virtual void before_removal() {}

  bool logged(const std::string& text) const {
    return slurp(app_.err).find(text) != std::string::npos || slurp(app_.out).find(text) != std::string::npos;
  }
  bool wait_logged(const std::string& text, std::chrono::milliseconds limit) const {
    return wait_for([&] { return logged(text); }, limit);
  }
  std::string log_tail() const {
    const std::string all = slurp(app_.out) + slurp(app_.err);
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
  }

  // Waits (up to 20 s) for the window to show what `ready` looks for; saves the picture.
  Image shot(const std::string& name, const std::function<bool(const Image&)>& ready) {
    return EditorWindow::shot(name, ready, 400);
  }

  void click_prompt(int button) {
    const auto at = ve::app::close_prompt_button_centre(button, kWidth, kHeight);
    click(at.x, at.y);
  }
  // Points at the prompt's Cancel button and waits until the window shows it
  // hovered: the editor has taken and drawn an input that came after whatever
  // it did last, with the prompt still up. `shown` is a picture of the prompt
  // with the pointer elsewhere, saved as `name`.
  bool prompt_answers_pointer(const Image& shown, const std::string& name) {
    const auto at = ve::app::close_prompt_button_centre(3, kWidth, kHeight);
    // Inside the button, left of its label.
    const int x = static_cast<int>(at.x - ve::app::kCloseCancelWidth * 0.5f + 5.0f), y = static_cast<int>(at.y);
    move(static_cast<int>(at.x), static_cast<int>(at.y));
    const Image hovered = shot(name, [&](const Image& i) { return i.width > 0 && i.at(x, y) != shown.at(x, y); });
    return hovered.width > 0 && hovered.at(x, y) != shown.at(x, y);
  }

  void ask_to_close() { ve::app::testing::ask_window_to_close(dpy_, win_); }

  // Answers the file panel the editor just opened with `path`; it closes.
  void answer_panel(const std::string& path, bool save_panel) {
    const Window panel = wait_for_file_panel(dpy_, app_.pid, save_panel);
    ASSERT_NE(panel, 0u) << log_tail();
    ASSERT_NO_FATAL_FAILURE(answer_file_panel(display_, dpy_, panel, path, save_panel));
    if (!wait_file_panels_closed(app_.pid)) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(dpy_, panel, &a))
        if (auto img = grab(dpy_, panel, a.width, a.height))
          stbi_write_png((kShots / "file_panel_left_open.png").c_str(), img->width, img->height, 4, img->rgba.data(),
                         img->width * 4);
      FAIL() << "the panel stayed open after Return (file_panel_left_open.png)\n" << log_tail();
    }
  }
};

class FullDiskWindow : public EditorUnderXvfb {
 protected:
  void SetUp() override {
    open_display("ve_full_disk_ui");
    disk_ = std::make_unique<SmallDisk>(home_ / "Videos" / "Projects", 2 * 1024 * 1024);
    if (!disk_->mounted()) GTEST_SKIP() << "no tmpfs for the full disk: " << disk_->why_not();
    folder_ = disk_->path() / "Cut";
    ASSERT_TRUE(ve::project::ProjectHandle::create(folder_, "Cut").has_value());
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(ve::core::Project::create("Cut"), folder_ / "project.loro"));
    last_worked_on(folder_, "Cut");
    // The clip lives off the small disk.
    clip_ = root_ / "clip.mp4";
    Child ff = spawn({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                      "-pix_fmt", "yuv420p", clip_.string()},
                     child_env({}), root_, "ffmpeg_clip");
    ASSERT_EQ(wait_exit(ff.pid, 60000ms), std::optional<int>(0)) << slurp(ff.err);
    ASSERT_NO_FATAL_FAILURE(start_editor());
    ASSERT_TRUE(wait_logged("Welcome skipped per user setting; auto-opened", 30s)) << log_tail();
  }
  void before_removal() override { disk_.reset(); }

  // Fills the disk, imports the clip, and waits for the auto-save to fail on
  // screen: the notice and the top bar's "Not saved".
  void import_onto_a_full_disk() {
    ASSERT_TRUE(disk_->fill());
    xdotool(display_, {"key", "--window", std::to_string(win_), "ctrl+i"});
    ASSERT_NO_FATAL_FAILURE(answer_panel(clip_.string(), false));
    ASSERT_TRUE(wait_logged("Imported: \"" + clip_.string() + "\"", 30s)) << log_tail();
    ASSERT_TRUE(wait_logged("Autosave failed: Failed to save project: ", 30s)) << log_tail();
    const Image failed =
        shot("full_disk_notice.png", [](const Image& i) { return top_bar_red(i) > 20 && notice_red(i) > 20; });
    EXPECT_GT(top_bar_red(failed), 20) << "the top bar says \"Not saved\"";
    EXPECT_GT(notice_red(failed), 20) << "the notice under the top bar";
    before_close_ = failed;
  }

  // Closes the window; the save fails, and the prompt comes up instead.
  void close_into_the_prompt(const std::string& picture) {
    ask_to_close();
    ASSERT_TRUE(wait_logged("Failed to save project on exit: Failed to save project: ", 20s)) << log_tail();
    const auto centre = ve::app::close_prompt_button_centre(0, kWidth, kHeight);
    const Image prompt = shot(picture, [&](const Image& i) {
      return i.width > 0 && i.at(static_cast<int>(centre.x), static_cast<int>(centre.y)) !=
                                before_close_.at(static_cast<int>(centre.x), static_cast<int>(centre.y));
    });
    ASSERT_GT(prompt.width, 0);
    prompt_ = prompt;
    ASSERT_TRUE(prompt_answers_pointer(prompt_, "full_disk_prompt_answers.png"))
        << "the prompt does not answer the pointer\n"
        << log_tail();
    EXPECT_FALSE(wait_exit(app_.pid, 0ms).has_value()) << "the window closed without asking\n" << log_tail();
  }

  std::size_t media_in(const fs::path& loro) const {
    auto p = ve::project::loro_serde::load_from_loro_file(loro);
    EXPECT_TRUE(p.has_value()) << loro;
    if (!p) return 0;
    for (const auto& [id, item] : p->media_pool) EXPECT_EQ(item.path, clip_);
    return p->media_pool.size();
  }

  fs::path clip_;
  std::unique_ptr<SmallDisk> disk_;
  Image before_close_;
  Image prompt_;  // the close prompt, the pointer away from its buttons
};

TEST_F(FullDiskWindow, RetryClosesOnceThereIsRoomAndKeepsTheImport) {
  ASSERT_NO_FATAL_FAILURE(import_onto_a_full_disk());
  EXPECT_EQ(media_in(folder_ / "project.loro"), 0u) << "the old snapshot is kept whole";
  ASSERT_NO_FATAL_FAILURE(close_into_the_prompt("full_disk_close_prompt.png"));

  // Retry on a disk still full: the prompt stays.
  click_prompt(0);
  ASSERT_TRUE(wait_logged("Retried save before closing failed: ", 20s)) << log_tail();
  ASSERT_TRUE(prompt_answers_pointer(prompt_, "full_disk_retry_still_full.png"))
      << "the prompt went with the failed retry\n"
      << log_tail();
  EXPECT_FALSE(wait_exit(app_.pid, 0ms).has_value()) << log_tail();

  // Room made outside the editor: Retry saves and the window closes.
  disk_->free_space();
  click_prompt(0);
  const auto status = wait_exit(app_.pid, 30000ms);
  ASSERT_TRUE(status.has_value()) << log_tail();
  EXPECT_EQ(*status, 0);
  app_.pid = -1;
  EXPECT_EQ(media_in(folder_ / "project.loro"), 1u) << "the import made on the full disk";
}

TEST_F(FullDiskWindow, SaveElsewhereThroughThePanelThenCloses) {
  ASSERT_NO_FATAL_FAILURE(import_onto_a_full_disk());
  ASSERT_NO_FATAL_FAILURE(close_into_the_prompt("full_disk_close_prompt_elsewhere.png"));
  click_prompt(1);
  const fs::path rescue = root_ / "Rescue.quillaro";
  ASSERT_NO_FATAL_FAILURE(answer_panel(rescue.string(), true));
  const auto status = wait_exit(app_.pid, 30000ms);
  ASSERT_TRUE(status.has_value()) << log_tail();
  EXPECT_EQ(*status, 0);
  app_.pid = -1;
  EXPECT_EQ(media_in(root_ / "Rescue" / "project.loro"), 1u) << log_tail();
  EXPECT_EQ(media_in(folder_ / "project.loro"), 0u);
}

// A project that does not open at start-up leaves the welcome screen saying why.
TEST_F(EditorUnderXvfb, AStartUpProjectThatFailsIsToldOnTheWelcomeScreen) {
  open_display("ve_start_notice_ui");
  const fs::path folder = home_ / "Videos" / "Projects" / "Torn";
  ASSERT_TRUE(ve::project::ProjectHandle::create(folder, "Torn").has_value());
  ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(ve::core::Project::create("Torn"), folder / "project.loro"));
  const std::string manifest = slurp(folder / "Torn.quillaro");
  std::ofstream(folder / "Torn.quillaro", std::ios::trunc) << manifest.substr(0, manifest.size() / 2);
  last_worked_on(folder, "Torn");
  ASSERT_NO_FATAL_FAILURE(start_editor());
  ASSERT_TRUE(wait_logged("Failed to open project: ", 30s)) << log_tail();
  // The welcome screen's wide fill, with the notice's window over its top.
  constexpr std::uint32_t kWelcomeFill = 0x232323;
  const Image img = shot("start_up_open_failed.png", [](const Image& i) {
    return i.width > 0 && i.share_of(kWelcomeFill) > 0.5 && i.at(700, 70) != kWelcomeFill;
  });
  ASSERT_GT(img.width, 0);
  EXPECT_GT(img.share_of(kWelcomeFill), 0.5) << "the welcome screen";
  EXPECT_NE(img.at(700, 70), kWelcomeFill) << "the notice at the top";
}

}  // namespace
