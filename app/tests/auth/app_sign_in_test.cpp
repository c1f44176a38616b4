// The editor's start-up with the sign-in task against a local account service.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_test_support.hpp"
#include "test_server.hpp"
#include "ve/platform/credentials.hpp"

namespace ve::app {
namespace {

using namespace std::chrono_literals;
using assistant::testing::Reply;
using assistant::testing::TestServer;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr const char* kRefreshed =
    R"({"success":true,"data":{"access_token":"acc-2","refresh_token":"ref-2","token_type":"Bearer","expires_in":3600,)"
    R"("user":{"clerk_id":"u1","email":"e@x.org","plan":"pro"}}})";

// A headless editor whose settings hold a sign-in that expires at `expires_at`
// (none: signed out), its sign-in task pointed at `server`.
struct SignedInEditor {
  testing::HeadlessEditor ed{"ve_app_sign_in"};
  explicit SignedInEditor(std::optional<std::int64_t> expires_at) {
    platform::set_credential_store(platform::make_memory_store());
    if (expires_at) {
      project::UserSettings s;
      s.set_auth(project::AuthState{"acc-1", "ref-1", project::UserProfile{"u1", "e@x.org", std::nullopt, std::nullopt, "free"}, *expires_at});
      EXPECT_TRUE(s.save().has_value());
    }
  }
  App& start(const TestServer& server) {
    auto services = ed.services();
    services.sign_in = [base = server.base_url()]() -> std::expected<auth::AuthTaskServices, std::string> {
      auth::AuthTaskServices s;
      s.service = {base, base};
      s.utc_now = [] { return kNow; };
      return s;
    };
    ed.app = App::create(std::move(services));
    return *ed.app;
  }
  ~SignedInEditor() { platform::set_credential_store(nullptr); }
};

struct StartCase {
  const char* name;
  std::optional<std::int64_t> expires_at;
  bool refresh;
};

// The task serves commands in order: once a later logout is answered, a refresh
// sent at start-up has been served too.
TEST(AppSignInStartUp, RefreshesAStoredSignInThatExpiresWithinFiveMinutes) {
  const StartCase cases[] = {
      {"signed out", std::nullopt, false},
      {"expired", kNow - 10, true},
      {"in exactly 300 s", kNow + 300, true},
      {"in 301 s", kNow + 301, false},
      {"an expiry far below any clock", INT64_MIN, true},
      {"an expiry far above any clock", INT64_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    server.on("POST", "/api/auth/refresh", Reply::json(200, kRefreshed));
    server.on("POST", "/api/auth/logout", Reply::json(200, R"({"success":true})"));
    SignedInEditor editor(c.expires_at);
    testing::LogLines logs("ve_app");
    App& app = editor.start(server);
    ASSERT_TRUE(app.auth_command_tx && app.auth_event_rx);
    ASSERT_EQ(app.settings.auth.has_value(), c.expires_at.has_value());
    (void)app.auth_command_tx->send(auth_command::Logout{"ref-1"});
    std::vector<std::size_t> kinds;
    while (kinds.empty() || kinds.back() != 3) {
      auto r = app.auth_event_rx->recv_timeout(10s);
      ASSERT_TRUE(std::holds_alternative<auth::AuthEvent>(r));
      kinds.push_back(std::get<auth::AuthEvent>(r).index());
    }
    auto seen = server.requests();
    std::vector<std::string> paths;
    for (auto& s : seen) paths.push_back(s.path());
    if (c.refresh) {
      EXPECT_EQ(kinds, (std::vector<std::size_t>{4, 3}));  // TokenRefreshed, LogoutComplete
      EXPECT_EQ(paths, (std::vector<std::string>{"/api/auth/refresh", "/api/auth/logout"}));
      EXPECT_EQ(seen[0].body, R"({"refresh_token":"ref-1"})");
    } else {
      EXPECT_EQ(kinds, std::vector<std::size_t>{3});
      EXPECT_EQ(paths, std::vector<std::string>{"/api/auth/logout"});
    }
    auto lines = logs.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info Token expires soon, requesting refresh"), c.refresh ? 1 : 0);
  }
}

TEST(AppSignInStartUp, ARefusedAccountAddressLeavesTheEditorWithoutSignIn) {
  testing::HeadlessEditor ed("ve_app_sign_in");
  testing::LogLines logs("ve_app");
  auto services = ed.services();
  services.sign_in = []() -> std::expected<auth::AuthTaskServices, std::string> {
    return std::unexpected(std::string("QUILLARO_ACCOUNT_API_BASE must be an https address"));
  };
  ed.app = App::create(std::move(services));
  EXPECT_FALSE(ed.app->auth_command_tx);
  EXPECT_FALSE(ed.app->auth_event_rx);
  auto lines = ed.app ? logs.lines() : std::vector<std::string>{};
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "error Sign-in is unavailable: QUILLARO_ACCOUNT_API_BASE must be an https address"),
            lines.end());
}

// The editor's own services read the environment once, at start-up.
TEST(AppSignInStartUp, StandardServicesTakeTheAccountAddressesFromTheEnvironment) {
  struct EnvCase {
    const char* web;
    const char* api;
    std::string error;  // empty: accepted
  };
  const EnvCase cases[] = {
      {"", "", ""},
      {"http://127.0.0.1:8123/", "http://localhost:9", ""},
      {"http://accounts.example.org", "", "QUILLARO_ACCOUNT_WEB_BASE must be an https address"},
      {"", "ftp://127.0.0.1", "QUILLARO_ACCOUNT_API_BASE must be an https address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.web) + " " + c.api);
    ::setenv("QUILLARO_ACCOUNT_WEB_BASE", c.web, 1);
    ::setenv("QUILLARO_ACCOUNT_API_BASE", c.api, 1);
    auto s = standard_sign_in_services(nullptr);
    ::unsetenv("QUILLARO_ACCOUNT_WEB_BASE");
    ::unsetenv("QUILLARO_ACCOUNT_API_BASE");
    if (!c.error.empty()) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().starts_with(c.error)) << s.error();
      continue;
    }
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(s->open_browser && s->repaint && s->raise_window);
    if (*c.web) {
      EXPECT_EQ(s->service.web_base, "http://127.0.0.1:8123");
      EXPECT_EQ(s->service.api_base, "http://localhost:9");
    } else {
      EXPECT_TRUE(s->service.web_base.starts_with("https://"));
      EXPECT_TRUE(s->service.api_base.starts_with("https://"));
    }
    s->repaint();  // without a scheduler, a no-op
  }
}

}  // namespace
}  // namespace ve::app
