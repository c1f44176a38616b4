/*
 * Runs one whole sign-in: run_auth_task works on its own thread, a test AccountSite serves both
 * service addresses, and platform::open_url starts the test browser. Commands go in through one
 * channel and events come back through another, where the test expects AwaitingBrowser and then
 * LoginComplete. The result is saved through UserSettings, after which the tokens must be in the
 * Secret Service and absent from settings.json and the captured log lines. The fixture sets the
 * credential store and the environment first, because both the save and the launched browser
 * depend on them.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "auth/auth_task.hpp"
#include "auth/account_site.hpp"
#include "auth/form_codec.hpp"
#include "settings_fixture.hpp"
#include "test_support.hpp"
#include "ve/platform/browser.hpp"
#include "ve/platform/credentials.hpp"
#include "ve/project/settings.hpp"

namespace ve::app::auth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAccess = "acc-E2E-7f3a9c";
constexpr const char* kRefresh = "ref-E2E-51d0be";

// A file that cannot be opened gives an empty string, not an error, so a check that some text is
// absent needs another check that the file was read.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SignInEndToEnd : public project::testing_support::SettingsFolder {
 protected:
  void SetUp() override {
    if (!std::getenv("VE_PRIVATE_KEYRING"))
      GTEST_SKIP() << "runs only inside the private keyring session (ctest -R SignIn.EndToEndInPrivateKeyring)";
    SettingsFolder::SetUp();
    auto store = platform::make_secret_service_store();
    if (!store) GTEST_SKIP() << "no Secret Service in the private session: " << store.error();
    platform::set_credential_store(*store);
    secret_service_ = *store;
    // xdg-open in its generic mode, handing the address to our browser.
    xdg_ = dir_.path() / "xdg";
    fs::create_directories(xdg_ / "data");
    fs::create_directories(xdg_ / "config");
    // With a desktop detected, xdg-open would use that desktop's own opener and pass over BROWSER.
    for (const char* v : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION",
                          "XDG_SESSION_DESKTOP"})
      unsetenv(v);
    setenv("XDG_DATA_DIRS", (xdg_ / "data").c_str(), 1);
    setenv("XDG_DATA_HOME", (xdg_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (xdg_ / "config").c_str(), 1);
    setenv("BROWSER", VE_TEST_BROWSER, 1);
    setenv("VE_TEST_BROWSER_OUT", (xdg_ / "final_page.html").c_str(), 1);
  }
  std::shared_ptr<platform::CredentialStore> secret_service_;
  fs::path xdg_;
};

TEST_F(SignInEndToEnd, BrowserToCallbackToTheKeyring) {
  project::testing_support::LogCapture logs("quillaro::auth");
  testing::AccountSite site(kAccess, kRefresh, R"({"clerk_id":"u9","email":"ada@example.org","plan":"pro"})");
  auto [ctx, crx] = base::Channel<AuthCommand>::unbounded();
  auto [etx, erx] = base::Channel<AuthEvent>::unbounded();
  AuthTaskServices services;
  services.service = {site.base(), site.base()};
  services.open_browser = platform::open_url;
  // The thread owns its channel ends and the services, and the lambda is mutable so that it can
  // move them on. The test keeps ctx and erx.
  std::thread task([crx = std::move(crx), etx = std::move(etx), s = std::move(services)]() mutable {
    run_auth_task(std::move(crx), std::move(etx), std::move(s));
  });
  (void)ctx.send(auth_command::StartLogin{});
  auto first = erx.recv_timeout(30s);
  ASSERT_TRUE(std::holds_alternative<AuthEvent>(first));
  auto* waiting = std::get_if<auth_event::AwaitingBrowser>(&std::get<AuthEvent>(first));
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->url.starts_with(site.base() + "/auth/desktop?redirect_uri=")) << waiting->url;
  // This wait outlasts the 20 s that the test browser allows its fetch.
  auto second = erx.recv_timeout(30s);
  ASSERT_TRUE(std::holds_alternative<AuthEvent>(second));
  auto* done = std::get_if<auth_event::LoginComplete>(&std::get<AuthEvent>(second));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->access_token, kAccess);
  EXPECT_EQ(done->refresh_token, kRefresh);
  EXPECT_EQ(done->user.email, "ada@example.org");
  EXPECT_EQ(done->user.plan, "pro");
  EXPECT_NE(slurp(xdg_ / "final_page.html").find("<title>Signed in</title>"), std::string::npos);

  auto settings = project::UserSettings::load();
  ASSERT_TRUE(settings) << settings.error();
  settings->set_auth(to_auth_state(*done));
  ASSERT_TRUE(settings->save());
  EXPECT_EQ(secret_service_->get("com.quillaro.app", "auth-tokens")->value_or(""),
            fmt::format(R"({{"access_token":"{}","refresh_token":"{}"}})", kAccess, kRefresh));
  std::string text = slurp(file("settings.json"));
  // Finding the address shows that the file was written and read, so the two absence checks below
  // cannot pass on an empty string.
  EXPECT_NE(text.find("ada@example.org"), std::string::npos);
  EXPECT_EQ(text.find(kAccess), std::string::npos);
  EXPECT_EQ(text.find(kRefresh), std::string::npos);

  // Replacing the sender closes the command channel, which lets the task end. The join comes
  // before the log check so that the task's last lines are included.
  ctx = {};
  task.join();
  for (const auto& l : logs.lines()) {
    EXPECT_EQ(l.find(kAccess), std::string::npos) << l;
    EXPECT_EQ(l.find(kRefresh), std::string::npos) << l;
  }
}

}  // namespace
}  // namespace ve::app::auth
