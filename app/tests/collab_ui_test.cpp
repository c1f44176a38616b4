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

struct Editor {
  fs::path root, home, folder;
  Child xvfb, app;
  std::string display;
  Display* dpy = nullptr;
  Window win = 0;

  void open(const fs::path& r) {
    root = r;
    fs::remove_all(root);
    fs::create_directories(root);
    auto server = start_xvfb(root);
    ASSERT_TRUE(server.has_value());
    xvfb = server->first;
    display = server->second;
    home = root / "home";
    folder = home / "Videos" / "Projects" / "Cut";
    last_worked_on(home, folder, "Cut");
  }
  void start(const std::string& tag) {
    auto env = editor_env(display, home);
    env["VE_COLLAB_LOOPBACK"] = "1";
    env["TMPDIR"] = root.string();
    app = spawn({QUILLARO_EXE}, child_env(env), root, tag);
    ASSERT_GT(app.pid, 0);
    if (!dpy) dpy = XOpenDisplay(display.c_str());
    ASSERT_NE(dpy, nullptr);
    win = 0;
    win = wait_for_window(dpy, app);
    ASSERT_NE(win, 0u);
    // A click before the first frame is lost: wait for the editor's top bar.
    bool drawn = false;
    for (int i = 0; i < 1200 && !drawn; ++i) {
      const auto img = grab(dpy, win, 1400, 900);
      drawn = img && !img->rgba.empty() && img->at(10, 26) == kEditorBar;
      if (!drawn) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(drawn) << "the editor never drew its top bar";
  }
  void kill_app() {
    if (app.pid > 0) {
      ::kill(app.pid, SIGKILL);
      (void)wait_exit(app.pid, 5000ms);
      app.pid = 0;
    }
  }
  void close() {
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
    stop(app.pid);
    stop_xvfb(xvfb);
  }
  // The joiner's editor, its Collab tab open at the code field.
  void start_at_join_field(const std::string& tag) {
    start(tag);
    click(kCollabTabX, kTabY);
    click(195, 268);  // "Join Session"
    click(120, 268);  // the code field
  }
  // The pointer's move and the press go out back to back, and the next input
  // after them: the X server keeps their order, and the editor draws a frame
  // with the pointer there before the press gets its own. What a click starts
  // is waited for on screen (shot) or in the files.
  void click(int x, int y) {
    xdotool(display, {"mousemove", "--window", std::to_string(win), std::to_string(x), std::to_string(y)});
    xdotool(display, {"click", "1"});
  }
  // Sent as the keyboard sends it (XTEST), to the window under the pointer.
  void key(const std::string& keys) { xdotool(display, {"key", keys}); }
  // Waits until `ready` holds on the window (about `tries` × 100 ms), saving the last picture.
  Image shot(const std::string& name, const std::function<bool(const Image&)>& ready, int tries = 150) {
    std::optional<Image> img;
    for (int i = 0; i < tries; ++i) {
      img = grab(dpy, win, 1400, 900);
      if (img && ready(*img)) break;
      // Nudge the window so that an idle editor draws a frame.
      xdotool(display, {"mousemove", "--window", std::to_string(win), std::to_string(700 + i % 2), "500"});
      std::this_thread::sleep_for(100ms);
    }
    fs::create_directories(VE_APP_SCREENSHOT_DIR);
    if (img)
      stbi_write_png((fs::path(VE_APP_SCREENSHOT_DIR) / name).c_str(), img->width, img->height, 4, img->rgba.data(),
                     img->width * 4);
    return img.value_or(Image{});
  }
};

std::uint32_t pixel(const Image& img, int x, int y) {
  const auto* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}
// Any pixel of this colour in the rectangle.
bool any_of_colour(const Image& img, int x0, int y0, int x1, int y1, std::uint32_t rgb) {
  if (img.rgba.empty()) return false;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (pixel(img, x, y) == rgb) return true;
  return false;
}
constexpr std::uint32_t kGreen = 0x22C55E;
// A glyph's thin strokes are blended with the box: green enough is enough.
bool any_greenish(const Image& img, int x0, int y0, int x1, int y1) {
  if (img.rgba.empty()) return false;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t c = pixel(img, x, y);
      const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (g > 120 && g > r + 60 && g > b + 40) return true;
    }
  return false;
}

class CollabWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const fs::path base = fs::temp_directory_path() / ("ve_collab_ui_" + std::to_string(getpid()));
    a.open(base / "A");
    b.open(base / "B");
    // A's project: two clips ffmpeg made.
    auto handle = ve::project::ProjectHandle::create(a.folder, "Cut");
    ASSERT_TRUE(handle.has_value());
    ve::core::Project p = ve::core::Project::create("Cut");
    p.path = a.folder;
    int n = 0;
    for (const char* name : {"beach.mp4", "sunset.mp4"}) {
      const fs::path media = a.folder / name;
      Child c = spawn({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       fmt::format("testsrc=size=320x180:rate=24:duration=2"), "-pix_fmt", "yuv420p", media.string()},
                      {"PATH=/usr/bin:/bin"}, a.root, "ffmpeg");
      auto st = wait_exit(c.pid, 60000ms);
      ASSERT_TRUE(st && *st == 0);
      ve::core::MediaItem item = ve::core::MediaItem::create(media);
      item.duration = 2.0;
      item.video_streams.push_back({0, 320, 180, 24.0, "h264"});
      const ve::core::Id id = p.add_media(item);
      auto clip = ve::core::VideoClip::create(id, 0, 2.0 * n++, 2.0);
      clip.source_out = 2.0;
      clip.source_duration = 2.0;
      p.sequences.front().video_clips.push_back(clip);
    }
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, a.folder / "project.loro"));
    // B's project folder starts empty.
    ASSERT_TRUE(ve::project::ProjectHandle::create(b.folder, "Cut").has_value());
    ASSERT_TRUE(
        ve::project::loro_serde::save_to_loro_file(ve::core::Project::create("Cut"), b.folder / "project.loro"));
  }
  void TearDown() override {
    a.close();
    b.close();
    std::error_code ec;
    fs::remove_all(a.root.parent_path(), ec);
  }
  Editor a, b;
};

// An error's red text in the tab's body.
bool any_error_text(const Image& img) {
  if (img.rgba.empty()) return false;
  for (int y = 100; y < 260; ++y)
    for (int x = 0; x < 390; ++x) {
      const std::uint32_t c = pixel(img, x, y);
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
    record = ve::collab::CollabSessionMeta::load(a.folder);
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
    ClipboardOwner clipboard(b.display, code);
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
    auto p = ve::project::loro_serde::load_from_loro_file(b.folder / "project.loro");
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
    const fs::path mine = a.folder / item.path.filename();
    std::ifstream x(item.path, std::ios::binary), y(mine, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(x), {}), std::string(std::istreambuf_iterator<char>(y), {}))
        << item.path;
  }
  b.shot(
      "collab_6_b_media.png", [](const Image&) { return true; }, 10);

  // Killed without closing, B comes back to the same folder and rejoins.
  b.kill_app();
  auto saved = ve::collab::CollabSessionMeta::load(b.folder);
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
  ClipboardOwner clipboard(b.display, outdated);
  ASSERT_TRUE(clipboard.owns());
  b.key("ctrl+v");
  b.click(350, 268);  // "Join"
  Image refused = b.shot("collab_8_b_outdated_code.png", any_error_text);
  EXPECT_TRUE(any_error_text(refused));
}

}  // namespace
