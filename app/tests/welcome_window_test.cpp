// The welcome screen in the real editor under an X server of its own, tried
// as a user would with xdotool: three recent projects (one whose video frame
// is in the thumbnail cache), search, sort, remove, delete, a new project,
// Home and reopening it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "folder_env_support.hpp"
#include "ve/core/project.hpp"
#include "ve/platform/folders.hpp"
#include "ve/project/folders.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/recent_projects.hpp"
#include "ve/project/settings.hpp"
#include "ve/project/thumbnail_cache.hpp"
#include "editor_window_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace tc = ve::project::thumbnail_cache;
using namespace std::chrono_literals;
using namespace ve::app::testing;

constexpr std::uint32_t kWelcomeFill = 0x232323;
constexpr std::uint32_t kTriangle = 0x646464;
constexpr std::uint32_t kEditorBar = 0x121212;  // the editor's top bar, which the welcome screen never shows

// Card i's thumbnail centre in the 1400 × 900 window (four columns).
int card_x(int i) { return 313 + 240 * i + 110; }
constexpr int kCardY = 102 + 62;

class WelcomeWindow : public EditorWindow {
 protected:
  void SetUp() override {
    open_display("ve_welcome_window");
    fs::create_directories(home());
  }

  fs::path home() const { return home_; }
  fs::path recent_file() const { return home() / ".config" / "quillaro" / "recent_projects.json"; }

  // Three projects in the recent list, newest first: "Alpha Reel" (its video's
  // frame is cached), "Zoo Palace" and "Beta".
  void write_fixture() {
    std::map<std::string, std::string> env{{"HOME", home().string()},
                                           {"XDG_CONFIG_HOME", (home() / ".config").string()},
                                           {"XDG_CACHE_HOME", (home() / ".cache").string()}};
    use_folder_environment(env);
    const tc::ContentHash hash = tc::compute_content_hash("/media/alpha.mp4", 1000, 1);
    {
      auto store = tc::ThumbnailStore::open(ve::project::cache_dir());
      ASSERT_TRUE(store);
      std::vector<std::uint8_t> px(160 * 90 * 4);
      for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = 200;
        px[i + 1] = 40;
        px[i + 2] = 40;
        px[i + 3] = 255;
      }
      ASSERT_TRUE(store->store_thumbnails(hash, std::vector<tc::VideoFrame>{{px, 0.0, 160, 90}}, 160, 90, 10.0));
      ASSERT_TRUE(store->save_index());
    }
    ve::project::RecentProjects recent;
    const std::pair<const char*, int> projects[] = {{"Alpha Reel", 300}, {"Zoo Palace", 200}, {"Beta", 100}};
    for (const auto& [name, opened] : projects) {
      const fs::path folder = home() / "Films" / name;
      ASSERT_TRUE(ve::project::ProjectHandle::create(folder, name));
      auto project = ve::core::Project::create(name);
      if (std::string(name) == "Alpha Reel") {
        auto item = ve::core::MediaItem::create("/media/alpha.mp4");
        item.video_streams.push_back(ve::core::VideoStreamInfo{0, 160, 90, 30.0, "h264"});
        item.cached_content_hash = tc::hash_to_hex(hash);
        project.add_media(item);
      }
      ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(project, folder / "project.loro"));
      if (std::string(name) == "Beta") std::ofstream(folder / "collab_session.json") << "{}";
      ve::project::RecentProject entry;
      entry.path = folder;
      entry.name = name;
      entry.last_opened = ve::base::UtcTime(std::chrono::seconds(1'700'000'000 + opened));
      recent.projects.push_back(entry);
    }
    ASSERT_TRUE(recent.save());
    ve::project::UserSettings settings;
    settings.auto_save = false;
    ASSERT_TRUE(settings.save());
    ve::platform::set_folder_environment(std::nullopt);
  }

  void start() { EditorWindow::start("editor"); }

  Image shot(const std::string& name = "") {
    auto img = grab(dpy_, win_, 1400, 900);
    EXPECT_TRUE(img);
    if (!img) return {};
    if (!name.empty()) {
      stbi_write_png((shots_dir() / name).c_str(), img->width, img->height, 4, img->rgba.data(), img->width * 4);
    }
    return *img;
  }
  // Polls the window until `ok` holds for a screenshot; the last one is kept under `name`.
  bool wait_for(const std::string& name, const std::function<bool(const Image&)>& ok,
                std::chrono::milliseconds limit = 60s) {
    const Image img = EditorWindow::shot(name, ok, static_cast<int>(limit / 50ms));
    return !img.rgba.empty() && ok(img);
  }
  void type(const std::string& text) { EditorWindow::type(text, 40); }
  std::string recent_text() const { return slurp(recent_file()); }
  static bool wait_until(const std::function<bool()>& ok, std::chrono::milliseconds limit = 20s) {
    return ve::app::testing::wait_for(ok, limit);
  }
};

bool reddish(std::uint32_t c) { return ((c >> 16) & 0xFF) > 150 && ((c >> 8) & 0xFF) < 90; }

TEST_F(WelcomeWindow, ANewUserFindsCreatesLeavesAndReopensProjects) {
  write_fixture();
  start();

  // The sidebar, and the first card with its picture, the others with the placeholder.
  ASSERT_TRUE(
      wait_for("welcome_cards.png", [](const Image& img) { return reddish(img.at(card_x(0) + 40, kCardY + 30)); }))
      << "the cached frame never showed on the first card; stderr: " << slurp(app_.err);
  {
    const Image img = shot();
    EXPECT_EQ(img.at(200, 60), 0xFFFFFFu) << "the \"New Project\" button";
    EXPECT_EQ(img.at(200, 110), 0x373737u) << "the \"Open Project\" button";
    EXPECT_EQ(img.at(200, 160), 0x373737u) << "the \"Join Session\" button";
    EXPECT_EQ(img.at(card_x(1), kCardY), kTriangle);
    EXPECT_EQ(img.at(card_x(2), kCardY), kTriangle);
    // "Beta" (the third card) has a session file: the indigo "Collab" badge in its corner.
    const std::uint32_t badge = img.at(card_x(2) - 110 + 10, 102 + 10);
    EXPECT_TRUE((badge & 0xFF) > 200 && (badge >> 16) < 110) << std::hex << badge;
    EXPECT_EQ(img.at(card_x(1) - 110 + 10, 102 + 10), 0x191919u) << "no badge without the file";
  }

  // Idle once the workers have answered. GStreamer sets itself up on a thread of its own beside the
  // first frames; that work is the start's, not the idle screen's.
  ASSERT_TRUE(wait_until([&] { return slurp(app_.err).find("GStreamer set up") != std::string::npos; }, 60s))
      << "GStreamer's set-up never ended";
  EXPECT_LT(settled_cpu_seconds(app_.pid, 3s, 0.1), 0.1) << "the welcome screen keeps drawing while nothing changes";

  // Search: "al" keeps "Alpha Reel" and "Zoo Palace".
  click(1224, 66);
  type("al");
  EXPECT_TRUE(wait_for("welcome_search.png", [](const Image& img) {
    return img.at(card_x(2), kCardY) == kWelcomeFill && img.at(card_x(1), kCardY) == kTriangle;
  })) << "the third card should go";
  key("BackSpace");
  key("BackSpace");
  EXPECT_TRUE(
      wait_for("welcome_search_cleared.png", [](const Image& img) { return img.at(card_x(2), kCardY) == kTriangle; }));

  // Sort "A-Z": Alpha Reel, Beta, Zoo Palace. Then remove the second card from the list.
  click(1352, 66);
  click(1318, 86 + 4 + 56 + 14);
  shot("welcome_sorted.png");
  click(card_x(1), kCardY, 3);
  shot("welcome_context_menu.png");
  click(card_x(1) + 60, kCardY + 36);  // "Remove from Recent", the menu's second row
  EXPECT_TRUE(
      wait_for("welcome_removed.png", [](const Image& img) { return img.at(card_x(2), kCardY) == kWelcomeFill; }));
  EXPECT_EQ(recent_text().find("\"Beta\""), std::string::npos) << recent_text();
  EXPECT_NE(recent_text().find("\"Zoo Palace\""), std::string::npos);
  EXPECT_TRUE(fs::exists(home() / "Films" / "Beta" / "project.loro")) << "removing a card leaves its folder";

  // The card menu's Delete, confirmed: "Zoo Palace" is now the second card.
  click(313 + 240 + 210, 234 + 12);
  click(313 + 240 + 50 + 5 + 80, 234 + 28 + 5 + 34 + 17);
  // A loaded machine draws the dialog frames after the click: the confirm click waits for its button.
  const int confirm_x = 530 + 240 + 40, confirm_y = 370 + 108 + 16;
  ASSERT_TRUE(wait_for("welcome_delete_confirm.png", [&](const Image& img) {
    const std::uint32_t c = img.at(confirm_x - 32, confirm_y);  // the button's fill, left of its label
    return ((c >> 16) & 0xFF) >= 190 && ((c >> 8) & 0xFF) < 80 && (c & 0xFF) < 80;
  })) << "the delete confirmation never showed";
  click(confirm_x, confirm_y);
  EXPECT_TRUE(wait_until([&] {
    return !fs::exists(home() / "Films" / "Zoo Palace") && recent_text().find("\"Zoo Palace\"") == std::string::npos;
  })) << recent_text();

  // A new project, opened in the editor with its name in the top bar.
  click(140, 70);
  type("Fresh");
  click(836, 550);
  const fs::path fresh = home() / "Videos" / "Projects" / "Fresh";
  EXPECT_TRUE(wait_for("welcome_new_project_editor.png",
                       [](const Image& img) { return img.at(200, 60) != 0xFFFFFFu && img.at(10, 26) == kEditorBar; }));
  EXPECT_TRUE(fs::exists(fresh / "project.loro"));
  {
    const Image img = shot();
    int white = 0, left = 1400, right = 0;
    for (int x = 500; x < 900; ++x) {
      for (int y = 4; y < 24; ++y) {
        const std::uint32_t c = img.at(x, y);
        if (((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) > 200) {
          ++white;
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    EXPECT_GT(white, 20) << "the name in the top bar";
    EXPECT_EQ(img.at(10, 26), kEditorBar) << "the bar is 28 tall";
    EXPECT_LT(std::abs((left + right) / 2 - 700), 4) << "centred: " << left << ".." << right;
  }

  // Zoom in twice, then Home.
  move(700, 400);
  key("ctrl+equal");
  key("ctrl+equal");
  click(1288, 14);
  EXPECT_TRUE(wait_for("welcome_after_home.png", [](const Image& img) { return img.at(200, 60) == 0xFFFFFFu; }));
  const std::string view = slurp(fresh / "editor_state.json");
  EXPECT_NE(view.find("\"zoom\": 156.25"), std::string::npos) << view;

  // Reopening its card restores the zoom. Cards by name: Alpha Reel, Fresh.
  click(card_x(1), kCardY);
  EXPECT_TRUE(wait_for("welcome_reopened.png",
                       [](const Image& img) { return img.at(200, 60) != 0xFFFFFFu && img.at(10, 26) == kEditorBar; }));
  EXPECT_TRUE(wait_until([&] {
    return (slurp(app_.out) + slurp(app_.err)).find("Restored editor state: zoom=156.25, scroll=0") !=
           std::string::npos;
  })) << slurp(app_.out) + slurp(app_.err);
}

}  // namespace
