/*
 * Drives the auth task on a real thread and checks what comes out: the events it sends, the HTTP
 * requests a local test server records, and the lines it logs. Commands go in through one channel
 * and events come back through another, so a test sends a command and then waits for the matching
 * event. The login tests replace the browser opener, and some the port binder, with lambdas, then
 * play the browser by requesting the callback address themselves. Dropping the command sender is
 * what ends the task, so tests that compare whole logs close the task before reading them.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "auth/auth_task.hpp"
#include "auth/form_codec.hpp"
#include "test_server.hpp"
#include "test_support.hpp"
#include "ve/assistant/providers/http_client.hpp"
#include "ve/json/json.hpp"

namespace ve::app::auth {
namespace {

using namespace std::chrono_literals;
using assistant::testing::Reply;
using assistant::testing::TestServer;
using project::testing_support::LogCapture;
namespace http = assistant::providers;

constexpr const char* kProfile = R"({"clerk_id":"u1","email":"e@x.org","plan":"pro"})";

// The task on its own thread, with the channels the shell would hold.
class RunningTask {
 public:
  // The task gets the receiving end of the commands and the sending end of the events; the test
  // keeps the opposite ends. The lambda is mutable because it moves its captures on into
  // run_auth_task.
  explicit RunningTask(AuthTaskServices services) {
    auto [ctx, crx] = base::Channel<AuthCommand>::unbounded();
    auto [etx, erx] = base::Channel<AuthEvent>::unbounded();
    commands = std::move(ctx);
    events = std::move(erx);
    thread = std::thread([crx = std::move(crx), etx = std::move(etx), s = std::move(services)]() mutable {
      run_auth_task(std::move(crx), std::move(etx), std::move(s));
    });
  }
  ~RunningTask() { close(); }
  // The sender must go before the join: the task leaves its loop when the command channel closes,
  // so joining first would wait forever. A second call does nothing, which lets a test close early
  // and the destructor close again.
  void close() {
    commands = {};
    if (thread.joinable()) thread.join();
  }
  // An empty result covers both a timeout and a closed channel. Tests use that with a short wait
  // to state that no further event came.
  std::optional<AuthEvent> next(std::chrono::milliseconds wait = 10s) {
    auto r = events.recv_timeout(wait);
    if (auto* e = std::get_if<AuthEvent>(&r)) return std::move(*e);
    return std::nullopt;
  }
  // A wrong or absent event is recorded as a failure and a default E comes back, so the test runs
  // on with empty fields. The printed number is the variant index of the event that did come, or
  // 99 for none.
  template <class E>
  E expect() {
    auto e = next();
    EXPECT_TRUE(e && std::holds_alternative<E>(*e)) << (e ? e->index() : 99);
    return e && std::holds_alternative<E>(*e) ? std::get<E>(*e) : E{};
  }

  base::Sender<AuthCommand> commands;
  base::Receiver<AuthEvent> events;
  std::thread thread;
};

// One base serves as both addresses, so a test server receives whatever the task sends. The
// browser opener and binder keep their defaults until a test replaces them.
AuthTaskServices services_for(const std::string& base) {
  AuthTaskServices s;
  s.service = {base, base};
  return s;
}

// Wall-clock seconds since the epoch, the same scale as the expires_at values in the events.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct RefreshCase {
  Reply reply;
  std::string message;  // empty: TokenRefreshed
  // True when the refusal is final, as for a 401 or a body with success false; false for 5xx
  // replies, unreadable bodies and network errors. Not looked at when message is empty.
  bool definitive;
};

TEST(AuthTask, RefreshOutcomes) {
  // The doubled braces are format escapes for single ones. The error text beside success true
  // shows that the field has no effect on a successful reply.
  const std::string good = fmt::format(
      R"({{"success":true,"error":"ignored","data":{{"access_token":"acc-2","refresh_token":"ref-2","token_type":"Bearer","expires_in":7200,"user":{}}}}})",
      kProfile);
  // The 3000-character body must come back cut to 1024 characters. A reply with success true but
  // no data is not definitive, while success false is, with "Unknown error" standing in when the
  // reply gives no reason.
  const RefreshCase cases[] = {
      {Reply::text(401, "expired"), "Server error 401 Unauthorized: expired", true},
      {Reply::text(503, "busy"), "Server error 503 Service Unavailable: busy", false},
      {Reply::text(500, std::string(3000, 'x')), "Server error 500 Internal Server Error: " + std::string(1024, 'x'),
       false},
      {Reply::json(200, R"({"success":true})"), "No data in response", false},
      {Reply::json(200, R"({"success":false})"), "Unknown error", true},
      {Reply::json(200, R"({"success":false,"error":"revoked","data":null})"), "revoked", true},
      {Reply::json(200, "{}"), "Invalid response: missing field `success`", false},
      {Reply::json(200, "<html>"), "Invalid response: ", false},
      {Reply::json(200, good), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new server and log capture for each case keep the request count at one and the log lines
    // exact.
    TestServer server;
    server.on("POST", "/api/auth/refresh", c.reply);
    LogCapture logs("quillaro::auth");
    RunningTask task(services_for(server.base_url()));
    (void)task.commands.send(auth_command::Refresh{"ref-1"});
    auto e = task.next();
    ASSERT_TRUE(e);
    if (c.message.empty()) {
      ASSERT_TRUE(std::holds_alternative<auth_event::TokenRefreshed>(*e));
      const auto& t = std::get<auth_event::TokenRefreshed>(*e);
      EXPECT_EQ(t.access_token, "acc-2");
      EXPECT_EQ(t.refresh_token, "ref-2");
      EXPECT_EQ(t.user.plan, "pro");
      // The task computes the expiry a moment before this line reads the clock, so a tick in
      // between is allowed: a reply handled at second 1000 gives 8200, while the test may already
      // expect 8201.
      EXPECT_NEAR(static_cast<double>(t.expires_at), static_cast<double>(now_s() + 7200), 1.0);
    } else {
      ASSERT_TRUE(std::holds_alternative<auth_event::RefreshFailed>(*e));
      const auto& f = std::get<auth_event::RefreshFailed>(*e);
      // The prefix check suits parse errors, whose tail comes from the JSON reader. Server errors
      // are compared whole below, which is what proves the cut at 1024.
      EXPECT_TRUE(f.message.starts_with(c.message)) << f.message;
      if (c.message.starts_with("Server error")) {
        EXPECT_EQ(f.message, c.message);
      }
      EXPECT_EQ(f.definitive, c.definitive);
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // The refresh token travels in the body alone, with no Authorization header.
    EXPECT_EQ(seen[0].header_count("Authorization"), 0u);
    struct Body {
      std::string refresh_token;
      static constexpr auto json_describe() {
        return json::record<Body>("Body", json::field("refresh_token", &Body::refresh_token));
      }
    };
    auto body = json::from_str<Body>(seen[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->refresh_token, "ref-1");
    // Parsing proves the field is readable; the exact text also proves that no other field is
    // sent.
    EXPECT_EQ(seen[0].body, R"({"refresh_token":"ref-1"})");
    // The exit line is written while the task ends, so the log is complete only after the join.
    task.close();
    auto lines = logs.lines();
    // The list is the same for success and failure: the reason for a failed refresh reaches the
    // event, not these lines.
    std::vector<std::string> want = {"info Refreshing token", "info Auth task: command channel closed, exiting"};
    EXPECT_EQ(lines, want);
  }
}

TEST(AuthTask, RefreshAgainstAStoppedServiceIsATransientNetworkError) {
  // No HTTP reply exists here, so the message takes the network prefix and the failure stays
  // non-definitive, like a 503.
  RunningTask task(services_for(fmt::format("http://127.0.0.1:{}", assistant::testing::closed_port())));
  (void)task.commands.send(auth_command::Refresh{"ref-1"});
  auto f = task.expect<auth_event::RefreshFailed>();
  EXPECT_TRUE(f.message.starts_with("Network error: ")) << f.message;
  EXPECT_FALSE(f.definitive);
}

TEST(AuthTask, LogoutAlwaysCompletes) {
  TestServer server;
  // The replies are used in turn: the first logout meets the 500, the second the 200. Both must
  // end in LogoutComplete.
  server.on("POST", "/api/auth/logout", {Reply::text(500, "boom"), Reply::json(200, "{}")});
  LogCapture logs("quillaro::auth");
  {
    // The inner scope joins this task before the next one starts, which fixes the order of the two
    // exit lines below.
    RunningTask task(services_for(server.base_url()));
    (void)task.commands.send(auth_command::Logout{"ref-1"});
    task.expect<auth_event::LogoutComplete>();
    (void)task.commands.send(auth_command::Logout{"ref-1"});
    task.expect<auth_event::LogoutComplete>();
  }
  {
    RunningTask task(services_for(fmt::format("http://127.0.0.1:{}", assistant::testing::closed_port())));
    (void)task.commands.send(auth_command::Logout{"ref-1"});
    task.expect<auth_event::LogoutComplete>();
  }
  // The 500 leaves a warning, while the unreachable service in the second block leaves none in the
  // capture.
  std::vector<std::string> want = {"info Logging out", "warning Logout request failed: 500 Internal Server Error",
                                   "info Logging out", "info Auth task: command channel closed, exiting",
                                   "info Logging out", "info Auth task: command channel closed, exiting"};
  EXPECT_EQ(logs.lines(), want);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].body, R"({"refresh_token":"ref-1"})");
}

TEST(AuthTask, StartLoginDrawsAPortAndAStateAndASecondStartReplacesTheFirst) {
  std::vector<std::string> opened;
  // The opener is called by the task, which runs on another thread, so the list needs a lock. Both
  // are declared before the task and so outlive its thread.
  std::mutex m;
  auto s = services_for("https://accounts.test");
  s.open_browser = [&](const std::string& url) -> std::expected<void, std::string> {
    std::lock_guard l(m);
    opened.push_back(url);
    return {};
  };
  LogCapture logs("quillaro::auth");
  RunningTask task(std::move(s));
  // Group 1 is the port and group 2 the state, 32 lowercase hex digits. The redirect address is
  // percent-encoded inside the query, hence %3A for a colon and %2F for a slash.
  const std::regex shape(
      R"(https://accounts\.test/auth/desktop\?redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fcallback&state=([0-9a-f]{32}))");
  auto start = [&] {
    (void)task.commands.send(auth_command::StartLogin{});
    // The address is kept in a local because the match results point into it.
    auto url = task.expect<auth_event::AwaitingBrowser>().url;
    std::smatch mt;
    EXPECT_TRUE(std::regex_match(url, mt, shape)) << url;
    int port = std::stoi(mt[1]);
    EXPECT_GE(port, 49152);
    EXPECT_LE(port, 65534);
    return std::pair<int, std::string>(port, mt[2]);
  };
  auto [port1, state1] = start();
  auto [port2, state2] = start();
  EXPECT_NE(state1, state2);
  {
    std::lock_guard l(m);
    // The count is read as soon as the second AwaitingBrowser arrives, so it holds only if the
    // task opens the browser before sending that event.
    ASSERT_EQ(opened.size(), 2u);
  }
  http::HttpClient client;
  auto callback = [&](int port, const std::string& state) {
    return client.send(http::HttpRequest::get(
        fmt::format("http://127.0.0.1:{}/callback?access_token=acc&refresh_token=ref&expires_in=60&user={}&state={}",
                    port, percent_encode(kProfile), state)));
  };
  // The first server was told to stop; a callback that still reaches it is lost.
  (void)callback(port1, state1);
  auto page = callback(port2, state2);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto done = task.expect<auth_event::LoginComplete>();
  EXPECT_EQ(done.access_token, "acc");
  EXPECT_EQ(done.refresh_token, "ref");
  EXPECT_EQ(done.user.email, "e@x.org");
  EXPECT_NEAR(static_cast<double>(done.expires_at), static_cast<double>(now_s() + 60), 1.0);
  // One LoginComplete is all that may come: the replaced login adds neither a result nor an error.
  EXPECT_FALSE(task.next(300ms));
  task.close();
  for (const auto& l : logs.lines()) {
    // Token values must stay out of the log. The search is by substring, so a line with the word
    // "refused" would fail too; both callbacks above carry their own server's state and cause no
    // such line.
    EXPECT_EQ(l.find("acc"), std::string::npos) << l;
    EXPECT_EQ(l.find("ref"), std::string::npos) << l;
  }
}

// Whatever finds the callback port first cannot end the sign-in: a forged
// callback is refused, and the browser's own callback still signs in.
TEST(AuthTask, AForgedCallbackBeforeTheRightOneStillSignsIn) {
  auto s = services_for("https://accounts.test");
  s.open_browser = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  RunningTask task(std::move(s));
  (void)task.commands.send(auth_command::StartLogin{});
  const auto url = task.expect<auth_event::AwaitingBrowser>().url;
  std::smatch mt;
  // A search is enough here because only the port and the state are needed; the test above checks
  // the whole address.
  ASSERT_TRUE(std::regex_search(url, mt, std::regex(R"(127\.0\.0\.1%3A(\d+)%2Fcallback&state=([0-9a-f]{32}))"))) << url;
  const int port = std::stoi(mt[1]);
  const std::string state = mt[2];
  http::HttpClient client;
  auto callback = [&](const std::string& st) {
    return client.send(http::HttpRequest::get(
        fmt::format("http://127.0.0.1:{}/callback?access_token=acc&refresh_token=ref&user={}&state={}", port,
                    percent_encode(kProfile), st)));
  };
  auto forged = callback("forged");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 400);
  // The refusal is answered to the HTTP caller alone and does not reach the event channel.
  EXPECT_FALSE(task.next(300ms)) << "the sign-in goes on";
  auto page = callback(state);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(task.expect<auth_event::LoginComplete>().access_token, "acc");
}

TEST(AuthTask, NoFreePortGivesOneErrorAndNoBrowser) {
  // The task's thread raises these while the test reads them, hence atomics.
  std::atomic<int> binds{0}, opens{0};
  auto s = services_for("https://accounts.test");
  s.bind = [&](std::uint16_t) -> std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> {
    ++binds;
    return std::unexpected(std::string("in use"));
  };
  s.open_browser = [&](const std::string&) -> std::expected<void, std::string> {
    ++opens;
    return {};
  };
  RunningTask task(std::move(s));
  (void)task.commands.send(auth_command::StartLogin{});
  EXPECT_EQ(task.expect<auth_event::LoginError>().message, "Could not find available port");
  EXPECT_FALSE(task.next(300ms));
  // The task gives up after 100 failed binds and reports once, not once per try. The browser stays
  // closed because there is no port to put in the address.
  EXPECT_EQ(binds.load(), 100);
  EXPECT_EQ(opens.load(), 0);
}

TEST(AuthTask, ASecondStartWithoutAPortLeavesTheFirstToEndSilently) {
  std::atomic<int> binds{0};
  auto s = services_for("https://accounts.test");
  s.bind = [&](std::uint16_t port) -> std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> {
    // The postfix increment lets only the first call see 0 and bind for real. Later calls fail, so
    // the second start runs out of tries.
    if (binds++ == 0) return LoopbackHttpServer::bind(port);
    return std::unexpected(std::string("in use"));
  };
  s.open_browser = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  LogCapture logs("quillaro::auth");
  RunningTask task(std::move(s));
  (void)task.commands.send(auth_command::StartLogin{});
  task.expect<auth_event::AwaitingBrowser>();
  (void)task.commands.send(auth_command::StartLogin{});
  EXPECT_EQ(task.expect<auth_event::LoginError>().message, "Could not find available port");
  // The first server saw its cancel flag and ended without a result.
  EXPECT_FALSE(task.next(1500ms));
  task.close();
  auto lines = logs.lines();
  // The server's own lines share this capture, so the warning is searched for instead of comparing
  // the whole list.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "warning Callback channel disconnected"), lines.end());
}

TEST(AuthTask, CancelAndAFailingBrowser) {
  auto s = services_for("https://accounts.test");
  s.open_browser = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("xdg-open exited with status 3"));
  };
  LogCapture logs("quillaro::auth");
  RunningTask task(std::move(s));
  (void)task.commands.send(auth_command::CancelLogin{});
  (void)task.commands.send(auth_command::StartLogin{});
  // The event arrives although the opener fails; the failure is only logged and the login keeps
  // waiting.
  task.expect<auth_event::AwaitingBrowser>();
  (void)task.commands.send(auth_command::CancelLogin{});
  // A cancelled login ends without an event. The wait is longer than the roughly half second a
  // server may need to see its cancel flag.
  EXPECT_FALSE(task.next(800ms));
  task.close();
  std::vector<std::string> want = {"info Cancelling login", "info Starting loopback login flow",
                                   "error Failed to open browser: xdg-open exited with status 3",
                                   "info Cancelling login", "info Auth task: command channel closed, exiting"};
  auto lines = logs.lines();
  // The cancelled server's own lines interleave; the task's lines keep their order.
  std::vector<std::string> task_lines;
  for (auto& l : lines)
    if (l.find("Loopback auth server") == std::string::npos) task_lines.push_back(l);
  EXPECT_EQ(task_lines, want);
}

TEST(AuthTask, AccountBaseAddresses) {
  EXPECT_TRUE(check_account_base("X", "https://quillaro.app"));
  EXPECT_TRUE(check_account_base("X", "http://127.0.0.1:8080"));
  EXPECT_TRUE(check_account_base("X", "http://localhost"));
  // The second address begins with "localhost" but names another host, so a plain prefix check
  // would wrongly let it through. The others have a wrong scheme, no host, or no scheme.
  for (const char* bad : {"http://example.com", "http://localhost.example.com", "ftp://x", "https://", "quillaro.app"})
    EXPECT_FALSE(check_account_base("X", bad)) << bad;
  auto e = check_account_base("QUILLARO_ACCOUNT_API_BASE", "http://example.com");
  EXPECT_EQ(e.error(),
            "QUILLARO_ACCOUNT_API_BASE must be an https address (or http on 127.0.0.1 or localhost), not "
            "\"http://example.com\"");
  // The page address is built on the first base only; the second does not appear in it.
  EXPECT_EQ(sign_in_page_url({"https://w", "https://a"}, 49152, "ab"),
            "https://w/auth/desktop?redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback&state=ab");
}

}  // namespace
}  // namespace ve::app::auth
