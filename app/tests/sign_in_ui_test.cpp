// Signing in from the settings page in the real editor under Xvfb, as a new
// user would: "Sign In" on the account card, the real xdg-open handing the
// page to a small test browser, the account site stand-in sending the tokens
// back to the editor's callback, and the tokens in a private Secret Service.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "auth/account_site.hpp"
#include "ve/platform/credentials.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"
// After the project headers: X11's macros (Status) would change theirs.
#include "settings_window_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ve::app::testing;

constexpr std::uint32_t kWhite = 0xFFFFFF;

class SignInWindow : public EditorWindowTest {
 protected:
  void SetUp() override {
    if (!std::getenv("VE_PRIVATE_KEYRING"))
      GTEST_SKIP() << "runs only inside the private keyring session (ctest -R SignIn.SettingsAccountCard)";
    auto store = ve::platform::make_secret_service_store();
    if (!store) GTEST_SKIP() << "no Secret Service in the private session: " << store.error();
    keyring_ = *store;
    extra_env_["GST_REGISTRY_1_0"] = VE_CODEC_TEST_REGISTRY;
    start_server("sign_in_ui");
    const fs::path folder = home_ / "Videos" / "Projects" / "Talk";
    ASSERT_TRUE(ve::project::ProjectHandle::create(folder, "Talk").has_value());
    ve::core::Project p = ve::core::Project::create("Talk");
    p.path = folder;
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(p, folder / "project.loro"));
    config_ = last_worked_on(home_, folder, "Talk");

    // xdg-open in its generic mode hands the address to the test browser.
    const fs::path xdg = root_ / "xdg";
    fs::create_directories(xdg / "data");
    for (const char* v : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION",
                          "XDG_SESSION_DESKTOP"})
      unsetenv(v);
    extra_env_["XDG_DATA_DIRS"] = (xdg / "data").string();
    extra_env_["XDG_DATA_HOME"] = (xdg / "data").string();
    extra_env_["BROWSER"] = VE_TEST_BROWSER;
    extra_env_["VE_TEST_BROWSER_OUT"] = (xdg / "final_page.html").string();
    extra_env_["QUILLARO_ACCOUNT_WEB_BASE"] = site_.base();
    extra_env_["QUILLARO_ACCOUNT_API_BASE"] = site_.base();
    page_ = xdg / "final_page.html";
  }

  std::optional<std::string> stored_tokens() {
    auto got = keyring_->get("com.quillaro.app", "auth-tokens");
    return got ? *got : std::nullopt;
  }
  bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return done();
  }

  ve::app::auth::testing::AccountSite site_{
      "acc-UI-1", "ref-UI-1", R"({"clerk_id":"u7","email":"grace@example.org","name":"Grace Hopper","plan":"free"})"};
  std::shared_ptr<ve::platform::CredentialStore> keyring_;
  fs::path config_, page_;
};

// The account card's button, at the right end of the settings page's General
// category's first row: found on the row as the white "Sign In" fill, a run of
// white wider than any stroke of the white "Sign Out" label's letters.
constexpr int kButtonY = kPageTop + 104;
std::optional<int> sign_in_button_x(const Image& img) {
  int run = 0;
  for (int x = kPageLeft + 700; x > kPageLeft + 400; --x) {
    run = img.at(x, kButtonY) == kWhite ? run + 1 : 0;
    if (run == 8) return x + run - 1 - 20;
  }
  return std::nullopt;
}

TEST_F(SignInWindow, SignInShowsTheAccountCardAndSignOutBringsBackSignIn) {
  start("sign_in");
  shot("sign_in_0_editor.png", [](const Image& img) { return img.at(700, 200) != 0; });
  xdotool(display_, {"key", "--window", std::to_string(win_), "ctrl+comma"});
  Image img = shot("sign_in_1_settings.png", [](const Image& i) {
    return i.at(kPageLeft + 400, kPageTop + 300) == kPageFill && sign_in_button_x(i).has_value();
  });
  const auto button = sign_in_button_x(img);
  ASSERT_TRUE(button) << "a white Sign In button on the account card";
  EXPECT_FALSE(stored_tokens());

  click(*button, kButtonY);
  ASSERT_TRUE(eventually([&] {
    return slurp(config_ / "settings.json").find("grace@example.org") != std::string::npos;
  })) << slurp(app_.out)
      << slurp(app_.err);
  img = shot("sign_in_2_signed_in.png", [](const Image& i) { return !sign_in_button_x(i); });
  EXPECT_FALSE(sign_in_button_x(img)) << "the card shows the account and Sign Out";
  EXPECT_NE(slurp(page_).find("<title>Signed in</title>"), std::string::npos);
  EXPECT_EQ(stored_tokens(), R"({"access_token":"acc-UI-1","refresh_token":"ref-UI-1"})");
  const std::string settings = slurp(config_ / "settings.json");
  EXPECT_NE(settings.find("Grace Hopper"), std::string::npos);
  EXPECT_EQ(settings.find("acc-UI-1"), std::string::npos) << "no token in the settings file";

  // "Sign Out" takes the button's place at the card's right end.
  click(*button, kButtonY);
  ASSERT_TRUE(eventually([&] { return !stored_tokens(); })) << "the keyring item is removed";
  img = shot("sign_in_3_signed_out.png", [](const Image& i) { return sign_in_button_x(i).has_value(); });
  EXPECT_TRUE(sign_in_button_x(img)) << "Sign In is back";
  EXPECT_EQ(site_.logouts.load(), 1);
  EXPECT_EQ(slurp(config_ / "settings.json").find("grace@example.org"), std::string::npos);
}

}  // namespace
