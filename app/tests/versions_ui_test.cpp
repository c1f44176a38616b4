// The side panel in the real editor under Xvfb, tried as a new user would on
// a project folder with two commits: the Versions tab from a commit to a
// merge, and the other tabs' bodies. Clicks and keys through xdotool, checked
// on screenshots, on the folder's history and on the saved project.
#include <gtest/gtest.h>

// Before the window support: Xlib's macros would rename what these declare.
#include "ve/project/project_handle.hpp"
#include "editor_window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ve::app::testing;

// The 1400 x 900 window: the side panel is the left 390 px above the 250 px
// timeline; its tab bar is 30 px and each tab 75.6 px wide. The places below
// were measured with a 20 px top bar; the bar is 28 px, so everything above
// the timeline sits 8 px lower (`y_of`).
constexpr int kTabY = 20 + 15;
constexpr int kTimelineTop = 640;
int y_of(int y) { return y < kTimelineTop ? y + 8 : y; }
int tab_x(int i) { return static_cast<int>(6 + 75.6 * i + 37.8); }

class VersionsWindow : public EditorWindow {
 protected:
  void SetUp() override {
    // A window that goes away while the editor's windows are searched is not
    // an error of the test; Xlib's default handler would end the process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    open_display("ve_versions_ui");
    auto handle = ve::project::ProjectHandle::create(folder_, "Cut");
    ASSERT_TRUE(handle.has_value());
    auto film = cut_of_a_test_film(folder_, "320x180", false);
    ASSERT_TRUE(film);
    ve::core::Project& p = film->project;
    const auto clip = film->video_at(0.0);
    ASSERT_TRUE(handle->commit_project("Start", p).has_value());
    p.sequences.front().video_clips = {clip};
    ASSERT_TRUE(handle->commit_project("Add the clip", p).has_value());
    // A second media item, not on the timeline, for the Media tab's search.
    fs::copy_file(folder_ / "clip.mp4", folder_ / "sunset.mp4");
    ve::core::MediaItem other = ve::core::MediaItem::create(folder_ / "sunset.mp4");
    other.duration = 4.0;
    other.video_streams.push_back({});
    p.add_media(other);
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder_ / "project.loro"));
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder_ / "committed.loro"));
    open_folder_at_start();
  }

  void start() { EditorWindow::start("versions"); }
  // The inputs go out without waiting on the editor: the X server hands them
  // over in order, and the editor gives each press, release and key a frame
  // of its own, with the pointer and the modifiers of its moment. What an
  // input starts is waited for on screen (shot) or in the files.
  void click(int x, int y) { EditorWindow::click(x, y_of(y)); }
  void move(int x, int y) { EditorWindow::move(x, y_of(y)); }
  void drag(int x0, int y0, int x1, int y1) { EditorWindow::drag(x0, y_of(y0), x1, y_of(y1)); }
  // The editor draws a couple of frames after an input and then waits for
  // the next: its answer is on screen once two grabs in a row agree and the
  // window shows what `done` looks for, by default any change since the last
  // shot.
  Image shot(const std::string& name, const std::function<bool(const Image&)>& done = {}) {
    std::optional<Image> last;
    Image got = EditorWindow::shot(
        name,
        [&](const Image& img) {
          const bool settled = last && last->rgba == img.rgba && img.share_of(0x000000) < 0.5 &&
                               (done ? done(img) : img.rgba != last_shot_.rgba);
          last = img;
          return settled;
        },
        400);
    last_shot_ = got;
    return got;
  }
  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), k.begin(), k.end());
    xdotool(display_, args);
  }
  void chord(const std::string& mod, const std::string& key) {
    xdotool(display_, {"keydown", mod});
    xdotool(display_, {"keydown", key});
    xdotool(display_, {"keyup", key});
    xdotool(display_, {"keyup", mod});
  }
  void type(const std::string& text) { xdotool(display_, {"type", "--delay", "40", text}); }
  // The branch's history once it matches `expected`, or as it stands after 10 s.
  std::vector<std::string> messages_when(const std::string& branch, const std::vector<std::string>& expected) {
    std::vector<std::string> got;
    for (int i = 0; i < 100; ++i) {
      got = messages(branch);
      if (got == expected) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }
  std::vector<std::string> messages(const std::string& branch) {
    auto vcs = ve::project::VersionControl::open(folder_);
    std::vector<std::string> out;
    if (!vcs) return out;
    if (vcs->current_branch() != branch) return {"on " + vcs->current_branch()};
    if (auto log = vcs->log())
      for (const auto& c : *log) out.push_back(c.message);
    return out;
  }

  Image last_shot_;
};

TEST_F(VersionsWindow, ANewUserCommitsComparesBranchesPushesAndMerges) {
  start();
  shot("versions_0_start.png");
  click(tab_x(1), kTabY);
  shot("versions_1_tab.png");
  drag(300, 748, 400, 748);
  // Selecting the clip shows its properties; the user goes back.
  click(tab_x(1), kTabY);
  shot("versions_2_pending.png");
  click(150, 166);
  type("Moved the clip");
  chord("ctrl", "Return");
  shot("versions_3_committed.png");
  EXPECT_EQ(messages_when("main", {"Moved the clip", "Add the clip", "Start"}),
            (std::vector<std::string>{"Moved the clip", "Add the clip", "Start"}));

  // "Diff" on the newest row: what that commit changed. The row shows the
  // button in the frame of the pointer's move, before the press's own.
  move(200, 205);
  click(350, 210);
  shot("versions_4_diff.png");
  keys({"Escape"});
  shot("versions_5_diff_closed.png");

  // A branch from here.
  click(367, 73);
  shot("versions_6_form.png");
  click(150, 112);
  type("feature");
  click(190, 150);
  shot("versions_7_branch.png");
  EXPECT_EQ(messages_when("feature", {"Moved the clip", "Add the clip", "Start"}),
            (std::vector<std::string>{"Moved the clip", "Add the clip", "Start"}));

  // A change on the branch, committed, is ready to push.
  drag(450, 748, 550, 748);
  click(tab_x(1), kTabY);
  click(150, 166);
  type("Later start");
  chord("ctrl", "Return");
  shot("versions_8_ready.png");
  EXPECT_EQ(messages_when("feature", {"Later start", "Moved the clip", "Add the clip", "Start"}).front(),
            "Later start");
  // The push button is white; once the push is done its place shows the
  // panel again (the pull request's card sits above it). A push still in
  // flight on a loaded machine must not be taken for the popup below.
  const auto push_button = [](const Image& i) {
    const std::uint32_t c = i.at(40, y_of(190));
    return (c & 0xff) > 200 && ((c >> 8) & 0xff) > 200 && (c >> 16) > 200;
  };
  ASSERT_TRUE(push_button(shot("versions_8b_push_shown.png", push_button))) << "the push button is shown";
  click(190, 178);
  const Image pushed = shot("versions_9_pushed.png", [&](const Image& i) { return !push_button(i); });
  ASSERT_FALSE(push_button(pushed)) << "the push is done";

  // Back on main, the pull request offers "Merge".
  // Where the popup's first row is: its colour tells open from closed.
  const auto row = [](const Image& i) { return i.at(150, y_of(132)); };
  click(50, 73);
  const Image open = shot("versions_10_popup.png", [&](const Image& i) { return row(i) != row(pushed); });
  click(50, 73);  // the selector again closes it
  const Image closed = shot("versions_10b_closed.png", [&](const Image& i) { return row(i) != row(open); });
  EXPECT_NE(row(open), row(closed));
  click(50, 73);
  shot("versions_10c_open.png", [&](const Image& i) { return row(i) == row(open); });
  keys({"Escape"});
  EXPECT_EQ(row(shot("versions_10c_escaped.png", [&](const Image& i) { return row(i) != row(open); })), row(closed))
      << "Escape closes it";
  click(50, 73);
  EXPECT_EQ(row(shot("versions_10d_again.png", [&](const Image& i) { return row(i) != row(closed); })), row(open));
  click(100, 132);
  EXPECT_EQ(messages_when("main", {"Moved the clip", "Add the clip", "Start"}).front(), "Moved the clip");
  // On main the clip starts at 1 s and covers x = 300; the branch's later
  // start (about 2 s at 100 px/s) leaves track background there. Each shot
  // waits for its own timeline, so a switch drawn late is not taken for the merge.
  const auto clip_at_300 = [](const Image& i) { return i.at(300, 748) != i.at(200, 748); };
  const Image before_merge = shot("versions_11_main.png", clip_at_300);
  ASSERT_TRUE(clip_at_300(before_merge)) << "main's clip starts at 1 s";
  click(96, 200);
  const Image merged = shot("versions_12_merged.png", [&](const Image& i) { return !clip_at_300(i); });
  std::vector<std::string> on_main;
  for (int i = 0; i < 100 && (on_main = messages("main")).size() != 4; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(on_main.size(), 4u) << "the merge commit";
  EXPECT_NE(before_merge.at(300, 748), merged.at(300, 748));
  EXPECT_EQ(merged.at(300, 748), merged.at(200, 748)) << "track background left of the clip";
}

TEST_F(VersionsWindow, AHistoryThatDoesNotReadSaysSoInsteadOfNoCommits) {
  // A ref cut short, as a crash in the middle of its write would leave it.
  const fs::path ref = folder_ / ".quillaro" / "refs" / "heads" / "main";
  std::string whole;
  {
    std::ifstream in(ref, std::ios::binary);
    std::getline(in, whole);
  }
  {
    std::ofstream out(ref, std::ios::binary | std::ios::trunc);
    out << whole.substr(0, 24);
  }
  start();
  // The editor has drawn its first frame before the tab is clicked.
  EditorWindow::shot(
      "versions_torn_ref_0.png", [](const Image& img) { return img.share_of(0x000000) < 0.5; }, 400);
  click(tab_x(1), kTabY);
  // The notice's title is red (#ef4444, smoothed at its edges); "No commits
  // yet" and everything else in the panel is grey or white.
  auto has_red = [](const Image& img) {
    for (int y = y_of(80); y < kTimelineTop; ++y)
      for (int x = 0; x < 390; ++x) {
        const std::uint32_t c = img.at(x, y);
        if ((c >> 16) > 0xc0 && ((c >> 8) & 0xff) < 0x70 && (c & 0xff) < 0x70) return true;
      }
    return false;
  };
  const bool red = has_red(EditorWindow::shot("versions_torn_ref.png", has_red));
  EXPECT_TRUE(red) << "no red notice in versions_torn_ref.png";
}

TEST_F(VersionsWindow, TheOtherTabsShowTheirBodies) {
  start();
  click(300, 748);  // selects the clip, which shows its properties
  shot("tabs_1_properties.png");
  drag(359, 474, 268, 474);  // the Opacity slider, from full to about half
  shot("tabs_1b_opacity.png");

  click(tab_x(0), kTabY);
  click(200, 78);
  type("sun");
  shot("tabs_2_media.png");
  drag(70, 150, 740, 748);  // the one card left, onto the timeline at 6 s
  shot("tabs_2b_dropped.png");

  click(tab_x(4), kTabY);
  click(1073 - 800, 172);
  const Image landscape = shot("tabs_3_canvas.png");
  click(240, 251);  // "1080×1920 (Vertical)"
  // The popup closes at once; the narrowed picture comes with the preview's
  // rebuild, which a loaded machine takes a while over.
  const Image portrait =
      shot("tabs_3b_vertical.png", [&](const Image& img) { return img.at(450, 300) != landscape.at(450, 300); });
  // Left of the narrowed canvas the preview panel shows its own background.
  EXPECT_NE(landscape.at(450, 300), portrait.at(450, 300));
  EXPECT_EQ(portrait.at(450, 300), portrait.at(400, 300));
  const auto written_before = fs::last_write_time(folder_ / "project.loro");
  chord("ctrl", "s");
  // Written beside and renamed into place: once new, the file is whole.
  for (int i = 0; i < 100 && fs::last_write_time(folder_ / "project.loro") == written_before; ++i)
    std::this_thread::sleep_for(100ms);
  auto saved = ve::project::loro_serde::load_from_loro_file(folder_ / "project.loro");
  ASSERT_TRUE(saved.has_value());
  const auto& seq = saved->sequences.front();
  ASSERT_GE(seq.video_clips.size(), 1u);
  EXPECT_LT(seq.video_clips.front().transform.opacity, 0.8f);
  EXPECT_GT(seq.video_clips.front().transform.opacity, 0.2f);
  ASSERT_EQ(seq.video_clips.size(), 2u) << "the dropped card";
  EXPECT_NEAR(seq.video_clips.back().timeline_start, 6.0, 0.3);
  EXPECT_EQ(seq.resolution, (std::pair<std::uint32_t, std::uint32_t>{1080, 1920}));
}

}  // namespace
