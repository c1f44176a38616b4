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

// Expiry times are written as offsets from this fixed time, so the results do not depend on the
// day the tests run.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr const char* kRefreshed =
    R"({"success":true,"data":{"access_token":"acc-2","refresh_token":"ref-2","token_type":"Bearer","expires_in":3600,)"
    R"("user":{"clerk_id":"u1","email":"e@x.org","plan":"pro"}}})";

// A headless editor whose settings hold a sign-in that expires at `expires_at`
// (none: signed out), its sign-in task pointed at `server`.
struct SignedInEditor {
  // Built before the constructor's body runs, so the settings saved there land in this editor's
  // private home folder and not in the user's own.
  testing::HeadlessEditor ed{"ve_app_sign_in"};
  explicit SignedInEditor(std::optional<std::int64_t> expires_at) {
    // The in-memory store has to be in place before the settings are saved here and loaded in
    // start().
    platform::set_credential_store(platform::make_memory_store());
    if (expires_at) {
      project::UserSettings s;
      s.set_auth(project::AuthState{
          "acc-1", "ref-1", project::UserProfile{"u1", "e@x.org", std::nullopt, std::nullopt, "free"}, *expires_at});
      // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
      // constructor.
      EXPECT_TRUE(s.save().has_value());
    }
  }
  // Kept apart from the constructor so that a test can begin capturing log lines after the
  // settings are stored but before the app starts and logs.
  App& start(const TestServer& server) {
    auto services = ed.services();
    // The address is copied into the lambda, so the lambda holds no reference to the server.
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
  // The limit is inclusive: 300 s left asks for a refresh, 301 s does not. Subtracting kNow from
  // INT64_MIN would overflow a signed 64-bit integer, so that row rules out a check by plain
  // subtraction.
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
    // Declared before the editor and so destroyed after it: the server still answers while the app
    // shuts down.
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
    // Gathers the index of each event until 3, LogoutComplete, arrives. A start-up refresh is
    // answered earlier, so its 4 is already in the list by then.
    while (kinds.empty() || kinds.back() != 3) {
      // A wait that runs out yields another alternative than AuthEvent, so the next line fails the
      // test after 10 s where a plain receive could block for good.
      auto r = app.auth_event_rx->recv_timeout(10s);
      ASSERT_TRUE(std::holds_alternative<auth::AuthEvent>(r));
      kinds.push_back(std::get<auth::AuthEvent>(r).index());
    }
    // Read only after the logout was answered, so a missing refresh request means that none was
    // sent, not that it is still on its way.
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
    // Captured lines have the form "level text", so this checks the level as well, and that a
    // refresh is announced exactly once.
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
  // A refused address must not stop the start-up: the app is still created, both channel ends stay
  // unset, and the reason goes to the log as an error.
  ed.app = App::create(std::move(services));
  EXPECT_FALSE(ed.app->auth_command_tx);
  EXPECT_FALSE(ed.app->auth_event_rx);
  auto lines = ed.app ? logs.lines() : std::vector<std::string>{};
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "error Sign-in is unavailable: QUILLARO_ACCOUNT_API_BASE must be an https address"),
            lines.end());
}

// ---------------------------------------------------------------- the events in the editor's frames

// A headless editor without a sign-in task: the test sends the task's events
// and reads the commands the frames send.
struct SignInFrames : ::testing::Test {
  testing::HeadlessEditor ed{"ve_app_sign_in_frames"};
  // The test holds the far ends of both channels: it sends the events a task would send and
  // receives the commands meant for it.
  std::optional<base::Sender<auth::AuthEvent>> events;
  std::optional<base::Receiver<AuthCommand>> commands;
  std::int64_t now = kNow;
  int raises = 0;

  void SetUp() override {
    platform::set_credential_store(platform::make_memory_store());
    auto services = ed.services();
    // Reads the member at each call, so a test that changes now moves the app's clock.
    services.utc_now = [this] { return now; };
    services.raise_window = [this] { ++raises; };
    ed.app = App::create(std::move(services));
    ed.app->preview.use_single_file_players();
    ed.app->editor_open = true;
    // Each channel is split between the two sides: the app gets the event receiver and the command
    // sender, the fixture keeps the other ends. They are put in after create(), as these services
    // start no task.
    auto [etx, erx] = base::Channel<auth::AuthEvent>::unbounded();
    auto [ctx, crx] = base::Channel<AuthCommand>::unbounded();
    events = std::move(etx);
    commands = std::move(crx);
    ed.app->auth_event_rx = std::move(erx);
    ed.app->auth_command_tx = std::move(ctx);
  }
  void TearDown() override { platform::set_credential_store(nullptr); }
  App& app() { return *ed.app; }
  // Changes the settings in memory only; nothing is saved until the app or the test does so.
  void sign_in_expiring_at(std::int64_t expires_at, std::string refresh = "ref-1") {
    app().settings.set_auth(
        project::AuthState{"acc-1", std::move(refresh),
                           project::UserProfile{"u1", "e@x.org", std::nullopt, std::nullopt, "free"}, expires_at});
  }
  // Empties the command queue while counting, so a second call counts only what was sent since the
  // first. Commands other than Refresh are dropped.
  std::size_t refreshes_sent() {
    std::size_t n = 0;
    for (;;) {
      auto r = commands->try_recv();
      auto* c = std::get_if<AuthCommand>(&r);
      if (!c) return n;
      if (std::holds_alternative<auth_command::Refresh>(*c)) ++n;
    }
  }
  static auth::SignedInTokens tokens(std::string access) {
    auth::SignedInTokens t;
    t.access_token = std::move(access);
    t.refresh_token = "ref-2";
    t.user.clerk_id = "u1";
    t.user.email = "e@x.org";
    t.user.name = "Ada";
    // With 3600 s left the token is far from the refresh limit, so frames drawn after such a
    // sign-in ask for no refresh while now stays at kNow.
    t.expires_at = kNow + 3600;
    return t;
  }
};

TEST_F(SignInFrames, ATokenNearItsExpiryIsRefreshedOnceUntilTheAnswerComes) {
  const struct {
    const char* name;
    std::int64_t expires_in;
    std::string refresh_token;
    std::size_t sent;
  } cases[] = {
      {"in 299 s", 299, "ref-1", 1},
      {"in 301 s", 301, "ref-1", 0},
      {"no refresh token to send", 10, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No answer arrives in this loop, so a refresh sent for one case would leave the flag set and
    // keep the next case from sending.
    app().refresh_in_flight = false;
    sign_in_expiring_at(now + c.expires_in, c.refresh_token);
    testing::LogLines log("ve_app");
    // Five frames at an unchanged time: without the flag, the 299 s case would send five refreshes
    // instead of one.
    for (int i = 0; i < 5; ++i) ed.frame();
    EXPECT_EQ(refreshes_sent(), c.sent);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info Token expiring soon — proactively refreshing"),
              static_cast<long>(c.sent));
  }
  // The answer clears the flag; a token that is again near its end asks again.
  sign_in_expiring_at(now + 100);
  app().refresh_in_flight = true;
  (void)events->send(auth::auth_event::RefreshFailed{"timed out", false});
  // One frame is enough for both steps: the failure is taken first and clears the flag, then the
  // check finds 100 s left and sends again.
  ed.frame();
  EXPECT_EQ(refreshes_sent(), 1u) << "a transient failure keeps the sign-in, so the next frame tries again";
  EXPECT_TRUE(app().settings.auth.has_value());
}

TEST_F(SignInFrames, SigningInMakesTheAssistantAndBringsTheWindowForward) {
  testing::LogLines log("ve_app");
  (void)events->send(auth::auth_event::AwaitingBrowser{});
  (void)events->send(auth::auth_event::LoginComplete{tokens("acc-9")});
  // Both events wait in the queue, and this single frame handles the two of them.
  ed.frame();
  EXPECT_EQ(raises, 2) << "once for the event, once for the first of the eight frames";
  // Seven of these ten frames raise the window again, which completes the eight: 1 for the event +
  // 8 = 9. The last three add nothing.
  for (int i = 0; i < 10; ++i) ed.frame();
  EXPECT_EQ(raises, 9);
  ASSERT_TRUE(app().settings.auth.has_value());
  EXPECT_EQ(app().settings.auth->access_token, "acc-9");
  ASSERT_TRUE(app().assistant.brain.has_value());
  EXPECT_EQ(app().assistant.brain->kimi.auth_jwt, "acc-9");
  const auto lines = log.lines();
  EXPECT_TRUE(std::count(lines.begin(), lines.end(), "info Waiting for user to authenticate in browser"));
  EXPECT_TRUE(std::count(lines.begin(), lines.end(), "info Login complete for user: Ada"));
  // Loads the settings afresh, which shows that the sign-in was saved and not just set in memory.
  auto saved = project::UserSettings::load();
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(saved->auth.has_value());
  EXPECT_EQ(saved->auth->user.email, "e@x.org");

  // A refreshed token keeps the assistant's conversation.
  app().assistant.brain->messages.push_back({"user", std::string("keep me"), std::nullopt, std::nullopt, std::nullopt});
  app().refresh_in_flight = true;
  (void)events->send(auth::auth_event::TokenRefreshed{tokens("acc-10")});
  ed.frame();
  EXPECT_FALSE(app().refresh_in_flight);
  ASSERT_TRUE(app().assistant.brain.has_value());
  EXPECT_EQ(app().assistant.brain->kimi.auth_jwt, "acc-10");
  // The new token went into the existing assistant; one built anew would have lost this message.
  EXPECT_EQ(app().assistant.brain->messages.back().content, "keep me");
  EXPECT_EQ(app().settings.auth->access_token, "acc-10");
}

TEST_F(SignInFrames, ASignInFinishedOnEitherScreenIsStoredInThatFrame) {
  for (const bool editor : {false, true}) {
    SCOPED_TRACE(editor ? "editor" : "welcome screen");
    app().editor_open = editor;
    // Each pass starts signed out, in memory and in the saved settings, so what is found after the
    // frame cannot be left over from the pass before. The two access tokens differ for the same
    // reason.
    app().settings.clear_auth();
    app().assistant.brain.reset();
    ASSERT_TRUE(app().settings.save().has_value());
    (void)events->send(auth::auth_event::LoginComplete{tokens(editor ? "acc-e" : "acc-w")});
    ed.frame();
    // Finishing a sign-in must not switch between the welcome screen and the editor.
    ASSERT_EQ(app().editor_open, editor);
    ASSERT_TRUE(app().settings.auth.has_value());
    EXPECT_EQ(app().settings.auth->access_token, editor ? "acc-e" : "acc-w");
    EXPECT_TRUE(app().assistant.brain.has_value());
    auto saved = project::UserSettings::load();
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(saved->auth.has_value());
    EXPECT_EQ(saved->auth->access_token, editor ? "acc-e" : "acc-w");
  }
  // A token near its end is refreshed from the welcome screen too.
  app().editor_open = false;
  app().refresh_in_flight = false;
  sign_in_expiring_at(now + 10);
  (void)refreshes_sent();
  // The queue was emptied just before, so the count below belongs to this frame alone.
  ed.frame();
  EXPECT_EQ(refreshes_sent(), 1u);
}

TEST_F(SignInFrames, ASignOutOrARefusedRefreshEndsTheAssistant) {
  // The flag in RefreshFailed decides: true means the service refused the token and the sign-in
  // ends, false means the answer was lost and the sign-in stays.
  const struct {
    const char* name;
    auth::AuthEvent event;
    bool signed_in_after;
  } cases[] = {
      {"sign-out", auth::auth_event::LogoutComplete{}, false},
      {"refresh refused by the service", auth::auth_event::RefreshFailed{"HTTP 401", true}, false},
      {"refresh lost on the network", auth::auth_event::RefreshFailed{"timed out", false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)events->send(auth::auth_event::LoginComplete{tokens("acc-1")});
    // The sign-in gets a frame of its own, so that the assistant exists before the event under
    // test; an earlier case may have removed it.
    ed.frame();
    ASSERT_TRUE(app().assistant.brain.has_value());
    app().refresh_in_flight = true;
    (void)events->send(c.event);
    ed.frame();
    EXPECT_EQ(app().settings.auth.has_value(), c.signed_in_after);
    EXPECT_EQ(app().assistant.brain.has_value(), c.signed_in_after);
    auto saved = project::UserSettings::load();
    ASSERT_TRUE(saved.has_value());
    // The saved settings must agree with memory, or a sign-in that has ended would come back at
    // the next start.
    EXPECT_EQ(saved->auth.has_value(), c.signed_in_after);
    if (std::holds_alternative<auth::auth_event::RefreshFailed>(c.event)) {
      EXPECT_FALSE(app().refresh_in_flight);
    }
  }
}

// The editor's own services read the environment once, at start-up.
TEST(AppSignInStartUp, StandardServicesTakeTheAccountAddressesFromTheEnvironment) {
  struct EnvCase {
    const char* web;
    const char* api;
    std::string error;  // empty: accepted
  };
  // Plain http is accepted for a loopback host but refused for another one, and ftp is refused
  // even on loopback. The error begins with the name of the variable at fault.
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
    // The variables are set for this call alone and removed before the first assertion, so a
    // failing case cannot leave them behind for later tests.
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
      // The slash at the end of the given address has been dropped.
      EXPECT_EQ(s->service.web_base, "http://127.0.0.1:8123");
      EXPECT_EQ(s->service.api_base, "http://localhost:9");
    } else {
      // Only the scheme of the built-in addresses is checked, so changing their hosts does not
      // break this test.
      EXPECT_TRUE(s->service.web_base.starts_with("https://"));
      EXPECT_TRUE(s->service.api_base.starts_with("https://"));
    }
    s->repaint();  // without a scheduler, a no-op
  }
}

}  // namespace
}  // namespace ve::app
