/*
 * Exercises the loopback callback server over real sockets, with a few direct calls to its parser
 * and comparison function. A helper binds a free port and runs the server on its own thread; tests
 * send requests to it and read the single outcome, callback data or an error text, from a channel.
 * Unknown paths and callbacks with the wrong state are answered and the server goes on listening,
 * while a callback with the right state ends it, whether or not the rest parses. A time limit and
 * a shared cancel flag are the other ways out. Logs are compared after the join, because the
 * shutdown line comes last.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "auth/form_codec.hpp"
#include "auth/loopback_server.hpp"
#include "test_support.hpp"
#include "ve/assistant/providers/http_client.hpp"
#include "ve/platform/entropy.hpp"

namespace ve::app::auth {
namespace {

using namespace std::chrono_literals;
using project::testing_support::LogCapture;
namespace http = assistant::providers;

constexpr const char* kState = "0123456789abcdef0123456789abcdef";
// Percent-encoded so that the JSON fits in one query value. It has no name, which is why the
// parsed user's name is expected to be empty.
const std::string kUser = percent_encode(R"({"clerk_id":"u1","email":"e@x.org","plan":"free"})");

// Tries up to 100 random ports and leaves the bound one in port. The remainder runs from 0 to
// 16382, so ports run from 49152 to 65534. When all tries fail it records a failure and returns
// null.
std::unique_ptr<LoopbackHttpServer> bind_free(std::uint16_t& port) {
  for (int i = 0; i < 100; ++i) {
    port = static_cast<std::uint16_t>(49152 + platform::random_u64() % 16383);
    if (auto s = LoopbackHttpServer::bind(port)) return std::move(*s);
  }
  ADD_FAILURE() << "no free port";
  return nullptr;
}

// A server thread with its result channel, joined at the end.
class RunningServer {
 public:
  explicit RunningServer(LoopbackTiming timing = {}) {
    auto server = bind_free(port);
    auto [tx, rx] = base::Channel<LoopbackResult>::unbounded();
    results = std::move(rx);
    // The thread reads cancel and port through this, so the object must stay where it was built.
    // Members are initialised before the constructor body, so both are ready when the thread
    // starts.
    thread = std::thread([this, s = std::move(server), tx = std::move(tx), timing]() mutable {
      run_loopback_server(std::move(s), kState, cancel, port, std::move(tx), timing);
    });
  }
  ~RunningServer() {
    // The flag has to be set before the join, or a server still waiting for a callback would hold
    // the test until its time limit.
    cancel->store(true);
    if (thread.joinable()) thread.join();
  }
  std::string url(std::string_view target) const { return fmt::format("http://127.0.0.1:{}{}", port, target); }
  // A failed request is recorded and an empty response returned, so the caller's own checks go on
  // to fail instead of reading a missing value.
  http::HttpResponse get(std::string_view target) const {
    auto r = client.send(http::HttpRequest::get(url(target)));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : http::HttpResponse{};
  }
  // Empty both when nothing came within 5 s and when the server ended without a result.
  std::optional<LoopbackResult> result() {
    auto r = results.recv_timeout(5s);
    if (auto* v = std::get_if<LoopbackResult>(&r)) return std::move(*v);
    return std::nullopt;
  }
  // Call it once, and only when the server is ending by itself or has been cancelled. The
  // destructor then finds nothing left to join.
  void join() { thread.join(); }

  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  base::Receiver<LoopbackResult> results;
  std::thread thread;
  http::HttpClient client;
};

// Turns all three outcomes into text, so that a test can compare an error and also print what came
// instead.
std::string failure_of(const std::optional<LoopbackResult>& r) {
  if (!r) return "<no result>";
  if (auto* s = std::get_if<std::string>(&*r)) return *s;
  return "<callback data>";
}

TEST(LoopbackServer, OtherPathsGet404AndTheServerKeepsListening) {
  LogCapture logs("quillaro::auth");
  RunningServer s;
  // "/call" is only the beginning of the callback path and must not match it.
  for (const char* target : {"/favicon.ico", "/", "/call"}) {
    auto r = s.get(target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(r.raw_text(), "Not Found");
  }
  auto ok = s.get(fmt::format("/callback?access_token=A&refresh_token=R&user={}&state={}", kUser, kState));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.header("Content-Type"), "text/html");
  EXPECT_EQ(ok.header("Cache-Control"), "no-store");
  EXPECT_EQ(ok.header("Referrer-Policy"), "no-referrer");
  EXPECT_NE(ok.raw_text().find("<title>Signed in</title>"), std::string::npos);
  auto res = s.result();
  ASSERT_TRUE(res && std::holds_alternative<CallbackData>(*res)) << failure_of(res);
  const auto& data = std::get<CallbackData>(*res);
  EXPECT_EQ(data.access_token, "A");
  EXPECT_EQ(data.refresh_token, "R");
  // The request has no expires_in, so the default of 3600 applies.
  EXPECT_EQ(data.expires_in, 3600u);
  EXPECT_EQ(data.user.email, "e@x.org");
  EXPECT_FALSE(data.user.name);
  EXPECT_EQ(data.state, kState);
  s.join();
  auto lines = logs.lines();
  // The callback is logged by path alone: its query, which holds the tokens, does not appear.
  std::vector<std::string> want = {fmt::format("info Loopback auth server started on port {}", s.port),
                                   "info Received request: /favicon.ico",
                                   "info Received request: /",
                                   "info Received request: /call",
                                   "info Received request: /callback",
                                   "info Loopback auth server shutting down"};
  EXPECT_EQ(lines, want);
}

// The failure and log_line texts are matched as prefixes and page_holds as a substring, since the
// JSON reader adds its own detail after "Invalid user JSON:".
struct CallbackCase {
  std::string target;
  std::string failure;     // empty: a valid callback
  std::string page_holds;  // on the page the browser gets
  std::string log_line;    // beside the start and end lines
};

TEST(LoopbackServer, CallbackOutcomes) {
  const std::string state = fmt::format("state={}", kState);
  const std::string good_tail = fmt::format("&user={}&{}", kUser, state);
  // All of these carry the right state and so get as far as parsing. The first lacks three
  // parameters but reports only access_token, the first one checked. "/callbackextra" is accepted
  // because the path is matched by its beginning.
  const CallbackCase cases[] = {
      {"/callback?" + state, "Missing access_token", "Missing access_token",
       "error Failed to parse callback: Missing access_token"},
      {"/callback?access_token=A&" + state, "Missing refresh_token", "Missing refresh_token",
       "error Failed to parse callback: Missing refresh_token"},
      {"/callback?access_token=A&refresh_token=R&" + state, "Missing user", "Missing user",
       "error Failed to parse callback: Missing user"},
      {"/callback?access_token=A&refresh_token=R&user=%3Cscript%3E&" + state,
       "Invalid user JSON:", "Invalid user JSON:", "error Failed to parse callback: Invalid user JSON:"},
      {"/callbackextra?access_token=A&refresh_token=R" + good_tail, "", "Signed in", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    LogCapture logs("quillaro::auth");
    RunningServer s;
    auto page = s.get(c.target);
    // Even a callback that fails to parse gets status 200; the error shows in the page and in the
    // result, and the server ends.
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.raw_text().find(c.page_holds), std::string::npos);
    auto res = s.result();
    if (c.failure.empty()) {
      EXPECT_TRUE(res && std::holds_alternative<CallbackData>(*res)) << failure_of(res);
    } else {
      EXPECT_TRUE(failure_of(res).starts_with(c.failure)) << failure_of(res);
      EXPECT_NE(page.raw_text().find("<title>Quillaro — Error</title>"), std::string::npos);
    }
    s.join();
    auto lines = logs.lines();
    // A valid callback logs exactly three lines: start, request and shutdown.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "info Loopback auth server shutting down");
    // The parse error is the last line before the shutdown line.
    if (!c.log_line.empty()) EXPECT_TRUE(lines[lines.size() - 2].starts_with(c.log_line)) << lines[lines.size() - 2];
  }
}

// Only the sign-in's state ends the sign-in: any other callback, well formed
// or not, is refused with 400 and the server keeps waiting for the browser.
TEST(LoopbackServer, ForgedCallbacksAreRefusedAndTheRightOneStillSignsIn) {
  LogCapture logs("quillaro::auth");
  RunningServer s;
  const std::string tokens = fmt::format("access_token=A&refresh_token=R&user={}", kUser);
  // None of these has the right state in its query: it is absent, differs in the case of its last
  // letter, is one character too long, is empty, or stands in the fragment. Complete tokens do not
  // help.
  const std::string forged[] = {
      "/callback",
      "/callback?access_token=A",
      "/callback?" + tokens,
      fmt::format("/callback?{}&state=0123456789abcdef0123456789abcdeF", tokens),
      fmt::format("/callback?{}&state={}0", tokens, kState),
      fmt::format("/callback?{}&state=", tokens),
      fmt::format("/callback?{}#state={}", tokens, kState),
  };
  for (const auto& target : forged) {
    SCOPED_TRACE(target);
    auto page = s.get(target);
    EXPECT_EQ(page.status, 400);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_NE(page.raw_text().find("does not belong to the sign-in in progress"), std::string::npos);
    EXPECT_LT(page.raw_text().size(), 512u);
  }
  // The short wait shows that seven refusals have put nothing on the result channel.
  auto nothing = s.results.recv_timeout(200ms);
  EXPECT_FALSE(std::holds_alternative<LoopbackResult>(nothing)) << "a refusal ends nothing";

  auto ok = s.get(fmt::format("/callback?{}&state={}", tokens, kState));
  EXPECT_EQ(ok.status, 200);
  auto res = s.result();
  ASSERT_TRUE(res && std::holds_alternative<CallbackData>(*res)) << failure_of(res);
  EXPECT_EQ(std::get<CallbackData>(*res).access_token, "A");
  s.join();
  std::vector<std::string> refusals;
  for (const auto& l : logs.lines())
    if (l.find("refused") != std::string::npos) refusals.push_back(l);
  // One warning for each refusal plus one summary line at the end, so 8 for the 7 targets.
  ASSERT_EQ(refusals.size(), std::size(forged) + 1);
  for (std::size_t i = 0; i < std::size(forged); ++i)
    EXPECT_EQ(refusals[i], fmt::format("warning State mismatch in callback; refused ({} so far)", i + 1));
  // The summary comes once the server stops, after the accepted callback, so it holds the final
  // count.
  EXPECT_EQ(refusals.back(), fmt::format("info Loopback auth server refused {} callback(s)", std::size(forged)));
  EXPECT_EQ(logs.lines().back(), "info Loopback auth server shutting down");
}

TEST(LoopbackServer, InvalidUserJsonIsEscapedOnThePage) {
  RunningServer s;
  // The user value decodes to a quoted JSON string holding a b tag: valid JSON, but not an object.
  // The error text repeats it, so the page must show it escaped.
  auto page = s.get(fmt::format("/callback?access_token=A&refresh_token=R&user=%22%3Cb%3E%22&state={}", kState));
  EXPECT_EQ(page.raw_text().find("<b>"), std::string::npos);
  EXPECT_NE(page.raw_text().find("&lt;b&gt;"), std::string::npos) << page.raw_text();
  EXPECT_TRUE(failure_of(s.result()).starts_with("Invalid user JSON: "));
}

TEST(LoopbackServer, ParameterDecoding) {
  struct Case {
    std::string query;
    std::string access_token;
    std::uint64_t expires_in;
    std::optional<std::string> name;
  };
  // The plus sign is left unencoded between two encoded pieces, because form decoding turns it
  // into a space: the name becomes "A B".
  const std::string named_user =
      percent_encode(R"({"clerk_id":"u1","email":"e","plan":"p","name":"A)") + "+B" + percent_encode(R"("})");
  // The last of two equal keys wins, and an empty access_token counts as present. An expiry that
  // is negative, empty, in exponent form or one past the 64-bit maximum falls back to 3600, while
  // an encoded plus before 120 is accepted.
  const Case cases[] = {
      {"access_token=first&access_token=second&refresh_token=R&expires_in=-5", "second", 3600, std::nullopt},
      {"access_token=&refresh_token=R&expires_in=", "", 3600, std::nullopt},
      {"access_token=A&refresh_token=R&expires_in=1e3", "A", 3600, std::nullopt},
      {"access_token=A&refresh_token=R&expires_in=%2B120", "A", 120, std::nullopt},
      {"access_token=A&refresh_token=R&expires_in=18446744073709551616", "A", 3600, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto d = read_callback(fmt::format("/callback?{}&user={}&state={}", c.query, kUser, kState));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->access_token, c.access_token);
    EXPECT_EQ(d->expires_in, c.expires_in);
  }
  // This query has no state and still parses, so comparing the state is not the parser's work.
  auto plus = read_callback(fmt::format("/callback?access_token=A&refresh_token=R&user={}", named_user));
  ASSERT_TRUE(plus) << plus.error();
  EXPECT_EQ(plus->user.name, "A B");
  // "+120" as sent unencoded decodes to " 120", which is no number.
  EXPECT_EQ(
      read_callback(fmt::format("/callback?access_token=A&refresh_token=R&expires_in=+120&user={}", kUser))->expires_in,
      3600u);
}

TEST(LoopbackServer, GivesUpAfterTheLimitOnce) {
  LogCapture logs("quillaro::auth");
  // Shared and atomic because the clock function is copied into the server's thread and advances
  // the count there.
  auto fake_now = std::make_shared<std::atomic<std::int64_t>>(0);
  LoopbackTiming timing;
  // A short wait per turn brings the tenth turn in a fraction of a second instead of many minutes.
  timing.wait = 10ms;
  // Each look at the clock moves it on 100 s: past 900 s on the tenth turn.
  timing.now = [fake_now] {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(fake_now->fetch_add(100)));
  };
  RunningServer s(timing);
  EXPECT_EQ(failure_of(s.result()), "Authentication timed out");
  s.join();
  // After the join the channel holds nothing more, so the timeout was reported exactly once.
  EXPECT_TRUE(std::holds_alternative<base::RecvError>(s.results.try_recv()));
  auto lines = logs.lines();
  // Only the start and shutdown lines are expected: the timeout goes to the result channel and is
  // not logged here.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "info Loopback auth server shutting down");
}

TEST(LoopbackServer, CancelEndsWithinAboutHalfASecondWithoutAMessage) {
  RunningServer s;
  // Serving: it answers a request, and keeps listening after it.
  EXPECT_EQ(s.get("/favicon.ico").status, 404);
  auto t0 = std::chrono::steady_clock::now();
  s.cancel->store(true);
  s.join();
  // The server sees the flag between waits, so the limit leaves room for one full wait plus some
  // scheduling delay.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 700ms);
  auto r = s.results.try_recv();
  ASSERT_TRUE(std::holds_alternative<base::RecvError>(r));
  // Disconnected, as opposed to merely empty, proves that the sender is gone and that no message
  // was left behind.
  EXPECT_EQ(std::get<base::RecvError>(r), base::RecvError::Disconnected);
  // The socket closed with the thread.
  EXPECT_FALSE(s.client.send(http::HttpRequest::get(s.url("/callback"))));
}

// A plain socket lets a test send an incomplete request or none, which the HTTP client would not
// do. The caller closes the descriptor.
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Reads until the peer closes or an error occurs, so it returns only once the server has let go of
// the connection.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(LoopbackServer, OversizedHeadGets431AndAnIdleConnectionBlocksNobody) {
  RunningServer s;
  int idle = connect_to(s.port);  // a browser's spare connection, never used
  int big = connect_to(s.port);
  // The head never reaches its closing blank line, so the server has to answer on size alone and
  // not wait for the end.
  std::string head = "GET /callback?access_token=A HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(20000, 'a');
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise the signal
  // would kill the whole test program.
  ASSERT_EQ(::send(big, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  EXPECT_TRUE(read_all(big).starts_with("HTTP/1.1 431 "));
  ::close(big);
  // The idle connection was opened first and is still open, so an answer here shows that the
  // server does not wait on it.
  auto page = s.get(fmt::format("/callback?access_token=A&refresh_token=R&user={}&state={}", kUser, kState));
  EXPECT_EQ(page.status, 200);
  auto res = s.result();
  EXPECT_TRUE(res && std::holds_alternative<CallbackData>(*res)) << failure_of(res);
  ::close(idle);
}

TEST(LoopbackServer, ListensOnLoopbackOnlyAndRefusesATakenPort) {
  std::uint16_t port = 0;
  auto server = bind_free(port);
  ASSERT_TRUE(server);
  // The first server still holds the port, so a second bind must fail.
  EXPECT_FALSE(LoopbackHttpServer::bind(port));
  std::ifstream tcp("/proc/net/tcp");
  std::string line, want = fmt::format("0100007F:{:04X}", port);
  bool found = false;
  while (std::getline(tcp, line))
    if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos) found = true;
  EXPECT_TRUE(found) << "no listening socket " << want;
}

// The comparison respects letter case and length: the 16-character beginning of the state does not
// match the whole, and two empty strings are equal.
TEST(LoopbackServer, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal(kState, kState));
  EXPECT_FALSE(constant_time_equal(kState, "0123456789abcdef0123456789abcdeF"));
  EXPECT_FALSE(constant_time_equal(kState, "0123456789abcdef"));
  EXPECT_FALSE(constant_time_equal("", "a"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

}  // namespace
}  // namespace ve::app::auth
