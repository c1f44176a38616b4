// Two real editors, each on an X server of its own, collaborating as new users
// would: A hosts from the Collab tab, B pastes the code and joins, and B,
// killed without closing, rejoins from its saved record. Clicks and keys
// through xdotool, checked on screenshots and on the project folders.
#include <gtest/gtest.h>

// Before the window support: Xlib's macros would rename what these declare.
#include "ve/collab/endpoint.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/collab/ticket.hpp"
#include "ve/project/project_handle.hpp"
#include "editor_window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ve::app::testing;

// The 1400 x 900 window: a 28 px top bar, then the side panel's 30 px tab bar;
// the Collab tab is the third tab.
constexpr int kTabY = 28 + 15;
constexpr int kCollabTabX = static_cast<int>(6 + 75.6 * 2 + 37.8);
constexpr int kHeaderY = 58 + 19;
constexpr std::uint32_t kEditorBar = 0x121212;  // the top bar's fill

// One of the two editors: its Collab tab works over loopback, its temporary
// files stay in its root.
struct Editor : WindowedEditor {
  void start(const std::string& tag) {
    WindowedEditor::start(tag, {{"VE_COLLAB_LOOPBACK", "1"}, {"TMPDIR", root_.string()}});
    ASSERT_NE(win_, 0u);
    // A click before the first frame is lost: wait for the editor's top bar.
    ASSERT_TRUE(wait_for(
        [&] {
          const auto img = grab(dpy_, win_, 1400, 900);
          return img && !img->rgba.empty() && img->at(10, 26) == kEditorBar;
        },
        60000ms))
        << "the editor never drew its top bar";
  }
  // The joiner's editor, its Collab tab open at the code field.
  void start_at_join_field(const std::string& tag) {
    start(tag);
    click(kCollabTabX, kTabY);
    click(195, 268);  // "Join Session"
    click(120, 268);  // the code field
  }
  // Waits until `ready` holds on the window (about `tries` × 100 ms), saving
  // the last picture; the pointer is nudged so that an idle editor draws.
  Image shot(const std::string& name, const std::function<bool(const Image&)>& ready, int tries = 150) {
    return WindowedEditor::shot(name, ready, 2 * tries, [this](int i) { move(700 + i % 2, 500); });
  }
};

// Any pixel of this colour in the rectangle.
bool any_of_colour(const Image& img, int x0, int y0, int x1, int y1, std::uint32_t rgb) {
  if (img.rgba.empty()) return false;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (img.at(x, y) == rgb) return true;
  return false;
}
constexpr std::uint32_t kGreen = 0x22C55E;
// A glyph's thin strokes are blended with the box: green enough is enough.
bool any_greenish(const Image& img, int x0, int y0, int x1, int y1) {
  if (img.rgba.empty()) return false;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t c = img.at(x, y);
      const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (g > 120 && g > r + 60 && g > b + 40) return true;
    }
  return false;
}

class CollabWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    base_ = fs::temp_directory_path() / ("ve_collab_ui_" + std::to_string(getpid()));
    a.open_display_in(base_ / "A");
    b.open_display_in(base_ / "B");
    a.open_folder_at_start();
    b.open_folder_at_start();
    // A's project: two clips ffmpeg made.
    auto handle = ve::project::ProjectHandle::create(a.folder_, "Cut");
    ASSERT_TRUE(handle.has_value());
    ve::core::Project p = ve::core::Project::create("Cut");
    p.path = a.folder_;
    int n = 0;
    for (const char* name : {"beach.mp4", "sunset.mp4"}) {
      const fs::path media = a.folder_ / name;
      ASSERT_TRUE(make_test_film(media, "320x180", 2, false));
      ve::core::MediaItem item = ve::core::MediaItem::create(media);
      item.duration = 2.0;
      item.video_streams.push_back({0, 320, 180, 24.0, "h264"});
      const ve::core::Id id = p.add_media(item);
      auto clip = ve::core::VideoClip::create(id, 0, 2.0 * n++, 2.0);
      clip.source_out = 2.0;
      clip.source_duration = 2.0;
      p.sequences.front().video_clips.push_back(clip);
    }
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, a.folder_ / "project.loro"));
    // B's project folder starts empty.
    ASSERT_TRUE(ve::project::ProjectHandle::create(b.folder_, "Cut").has_value());
    ASSERT_TRUE(
        ve::project::loro_serde::save_to_loro_file(ve::core::Project::create("Cut"), b.folder_ / "project.loro"));
  }
  void TearDown() override {
    a.close();
    b.close();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path base_;
  Editor a, b;
};

// An error's red text in the tab's body.
bool any_error_text(const Image& img) {
  if (img.rgba.empty()) return false;
  for (int y = 100; y < 260; ++y)
    for (int x = 0; x < 390; ++x) {
      const std::uint32_t c = img.at(x, y);
      const int r = c >> 16, g = (c >> 8) & 0xFF, bl = c & 0xFF;
      if (r > 180 && g < 110 && bl < 110) return true;
    }
  return false;
}

TEST_F(CollabWindows, HostJoinByPastedCodeAndRejoinAfterAKill) {
  a.start("host");
  a.click(kCollabTabX, kTabY);
  a.shot(
      "collab_0_a_offline.png", [](const Image&) { return true; }, 5);
  // "Start Session", the first button of the offline body.
  a.click(195, 228);
  a.shot("collab_1_a_hosting.png", [](const Image& img) { return any_of_colour(img, 340, 60, 390, 95, kGreen); });
  std::optional<ve::collab::CollabSessionMeta> record;
  for (int i = 0; i < 100 && !record; ++i) {
    record = ve::collab::CollabSessionMeta::load(a.folder_);
    if (!record) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(record);
  EXPECT_EQ(record->role, "host");
  const std::string code = record->session_code;
  ASSERT_FALSE(code.empty());
  // Copy: the check mark shows, then goes after two seconds.
  a.click(362, 141);
  Image copied = a.shot(
      "collab_2_a_copied.png", [](const Image& img) { return any_greenish(img, 348, 128, 378, 156); }, 15);
  EXPECT_TRUE(any_greenish(copied, 348, 128, 378, 156));
  Image later = a.shot(
      "collab_2_a_copy_again.png", [](const Image& img) { return !any_greenish(img, 348, 128, 378, 156); }, 60);
  EXPECT_FALSE(any_greenish(later, 348, 128, 378, 156)) << "the check mark goes after two seconds";

  b.start_at_join_field("joiner");
  {
    // Pasted as a user pastes it: typed, a code of some 240 characters takes
    // the editor a frame a key, longer than a minute on a loaded machine. The
    // editor takes the paste, then the click, in the order they were sent.
    ClipboardOwner clipboard(b.display_, code);
    ASSERT_TRUE(clipboard.owns());
    b.key("ctrl+v");
    b.shot(
        "collab_3_b_code.png", [](const Image&) { return true; }, 3);
    b.click(350, 268);  // "Join"
    Image joined = b.shot("collab_4_b_connected.png",
                          [](const Image& img) { return any_of_colour(img, 340, 60, 390, 95, kGreen); });
    EXPECT_TRUE(any_of_colour(joined, 340, 60, 390, 95, kGreen));
  }
  Image host = a.shot("collab_5_a_peers.png", [](const Image& img) {
    // A peer row's green dot below the peers heading.
    return any_of_colour(img, 10, 190, 30, 260, kGreen);
  });
  EXPECT_TRUE(any_of_colour(host, 10, 190, 30, 260, kGreen));

  // B's folder gets A's project and both media, byte for byte.
  auto joined_project = [&]() -> std::optional<ve::core::Project> {
    auto p = ve::project::loro_serde::load_from_loro_file(b.folder_ / "project.loro");
    if (p && p->media_pool.size() == 2) return std::move(*p);
    return std::nullopt;
  };
  std::optional<ve::core::Project> got;
  for (int i = 0; i < 200 && !got; ++i) {
    got = joined_project();
    if (!got) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(got);
  for (const auto& [id, item] : got->media_pool) {
    const fs::path mine = a.folder_ / item.path.filename();
    std::ifstream x(item.path, std::ios::binary), y(mine, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(x), {}), std::string(std::istreambuf_iterator<char>(y), {}))
        << item.path;
  }
  b.shot(
      "collab_6_b_media.png", [](const Image&) { return true; }, 10);

  // Killed without closing, B comes back to the same folder and rejoins.
  b.kill_editor();
  auto saved = ve::collab::CollabSessionMeta::load(b.folder_);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->role, "joiner");
  b.start("joiner-again");
  b.click(kCollabTabX, kTabY);
  Image again =
      b.shot("collab_7_b_rejoined.png", [](const Image& img) { return any_of_colour(img, 340, 60, 390, 95, kGreen); });
  EXPECT_TRUE(any_of_colour(again, 340, 60, 390, 95, kGreen));

  // The killed B never said goodbye: its connection times out (30 s without
  // an answer) and the host lists the rejoined B alone, one row.
  const auto one_peer = [](const Image& img) {
    return any_of_colour(img, 10, 200, 30, 225, kGreen) && !any_of_colour(img, 10, 226, 30, 260, kGreen);
  };
  a.click(kCollabTabX, kTabY);
  Image listed = a.shot("collab_8_a_one_peer.png", one_peer, 600);
  EXPECT_TRUE(one_peer(listed));

  // The host ends the session: B is told it lost the host, not left "Connected".
  a.click(195, 256);  // "End Session", below the one peer
  Image lost = b.shot("collab_9_b_host_lost.png", any_error_text);
  EXPECT_TRUE(any_error_text(lost));
  EXPECT_FALSE(any_of_colour(lost, 340, 60, 390, 95, kGreen)) << "no live dot once the host is gone";
}

// A code from before codes carried a secret: the tab says what to do.
TEST_F(CollabWindows, AnOutdatedCodeIsRefusedWithItsMessageInTheTab) {
  ve::collab::SessionTicket t;
  t.endpoint_id = ve::collab::NodeIdentity::generate().public_key;
  t.direct_addrs = {ve::p2p::SocketAddr::v4_of({127, 0, 0, 1}, 9)};
  t.project_id = "old";
  const auto bytes = t.to_bytes();
  const std::string outdated =
      ve::collab::ticket::crockford_encode(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end() - 32));
  b.start_at_join_field("joiner");
  ClipboardOwner clipboard(b.display_, outdated);
  ASSERT_TRUE(clipboard.owns());
  b.key("ctrl+v");
  b.click(350, 268);  // "Join"
  Image refused = b.shot("collab_8_b_outdated_code.png", any_error_text);
  EXPECT_TRUE(any_error_text(refused));
}

}  // namespace
