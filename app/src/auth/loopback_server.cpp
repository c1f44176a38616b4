/*
 * Waits on a loopback port for the browser to bring back the result of a sign-in and passes it to
 * the sign-in task. run_loopback_server takes requests one at a time from next_request, refuses
 * those with the wrong path or state, and ends on the first callback whose state matches, on a
 * time-out, on a server error or when cancelled. Sockets are non-blocking and belong either to the
 * server, while a request head is still arriving, or to the HttpRequest handed out, which respond
 * closes. At most one result is sent, and none when the cancel flag ends the loop.
 */
#include "auth/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "auth/form_codec.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"

namespace ve::app::auth {

namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("quillaro::auth"); }

// Reads errno, so it must run before any call that may change it, such as close.
std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// A browser may open spare connections it never uses; a few are kept waiting.
constexpr std::size_t kMaxConnections = 8;

std::string_view status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 400: return "Bad Request";
    case 431: return "Request Header Fields Too Large";
    default: return "Unknown";
  }
}

// Returns false once the peer is gone or takes nothing for five seconds. The five seconds apply to
// each stall, not to the whole answer.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would by
    // default end the whole process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The length counts bytes, as HTTP wants, and "Connection: close" fits a server that answers one
// request per connection. The callback's address holds tokens, hence the headers against caching
// and against passing it on as a referrer.
std::string answer_text(int status, std::string_view content_type, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n{}",
      status, status_text(status), content_type, body.size(), body);
}

}  // namespace

// The descriptor has one owner: the source is left with -1, so its destructor does not close what
// has moved on.
HttpRequest::HttpRequest(HttpRequest&& o) noexcept
    : fd(std::exchange(o.fd, -1)), method(std::move(o.method)), target(std::move(o.target)) {}
HttpRequest& HttpRequest::operator=(HttpRequest&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
    method = std::move(o.method);
    target = std::move(o.target);
  }
  return *this;
}
HttpRequest::~HttpRequest() {
  if (fd >= 0) ::close(fd);
}

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::bind(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    auto e = errno_text("bind");
    ::close(fd);
    return std::unexpected(e);
  }
  return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(fd, port));
}

// Closes connections still waiting; a request already handed out has its own descriptor and may
// outlive the server.
LoopbackHttpServer::~LoopbackHttpServer() {
  for (auto& c : connections_) ::close(c.fd);
  ::close(listen_fd_);
}

void LoopbackHttpServer::drop(std::size_t index) {
  ::close(connections_[index].fd);
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Returns the first complete request, an empty optional on time-out, or an error when poll or the
// listening socket fails. Unfinished heads stay in connections_ and are continued by the next
// call.
std::expected<std::optional<HttpRequest>, std::string> LoopbackHttpServer::next_request(
    std::chrono::milliseconds timeout) {
  // Fixed once, so interrupts and partial data do not stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<pollfd> fds;
    // Entry 0 is the listener, so connection i sits at i + 1.
    fds.push_back({listen_fd_, POLLIN, 0});
    for (auto& c : connections_) fds.push_back({c.fd, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("poll"));
    }
    if (n == 0) return std::optional<HttpRequest>{};
    if (fds[0].revents & (POLLERR | POLLNVAL)) return std::unexpected(std::string("listening socket failed"));
    // Connections first (by index from the back, so drops keep indexes valid).
    for (std::size_t i = connections_.size(); i-- > 0;) {
      if (!fds[i + 1].revents) continue;
      auto& c = connections_[i];
      char buf[4096];
      ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        drop(i);
        continue;
      }
      // The blank line may be split between reads: with "\r\n\r" already held and "\n" just
      // arrived, the search has to start three bytes back.
      std::size_t scan_from = c.head.size() >= 3 ? c.head.size() - 3 : 0;
      c.head.append(buf, static_cast<std::size_t>(got));
      std::size_t end = c.head.find("\r\n\r\n", scan_from);
      if (end == std::string::npos || end + 4 > kMaxRequestHead) {
        // A complete head that is too long also lands here, since its size is at least end + 4. An
        // unfinished one within the limit just waits for more.
        if (c.head.size() > kMaxRequestHead) {
          write_all(c.fd, answer_text(431, "text/plain; charset=UTF-8", "Request Header Fields Too Large"));
          drop(i);
        }
        continue;
      }
      // A view into the connection's buffer, so method and target are copied out before the entry
      // is erased.
      std::string_view line(c.head.data(), c.head.find("\r\n"));
      std::size_t sp1 = line.find(' ');
      // For "GET /callback?a=1 HTTP/1.1" the spaces are at 3 and 17, giving the method "GET" and
      // the target "/callback?a=1".
      std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) {
        write_all(c.fd, answer_text(400, "text/plain; charset=UTF-8", "Bad Request"));
        drop(i);
        continue;
      }
      HttpRequest req;
      req.method = std::string(line.substr(0, sp1));
      req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      // Ownership passes to the request here. The entry is erased without drop, which would close
      // the descriptor.
      req.fd = c.fd;
      connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
      return std::optional<HttpRequest>(std::move(req));
    }
    // New connections are taken after the loop, because they have no entry in fds. One is accepted
    // per turn; others stay in the backlog and wake the next poll.
    if (fds[0].revents & POLLIN) {
      int cfd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (cfd >= 0) {
        // Entries are in order of arrival, so index 0 is the oldest.
        if (connections_.size() >= kMaxConnections) drop(0);
        connections_.push_back({cfd, {}});
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED &&
                 errno != EMFILE && errno != ENFILE) {
        return std::unexpected(errno_text("accept"));
      }
    }
  }
}

// Answers once and closes the connection whether or not the write succeeded; the -1 makes a second
// call fail and keeps the destructor from closing again.
std::expected<void, std::string> LoopbackHttpServer::respond(HttpRequest& request, int status,
                                                             std::string_view content_type, std::string_view body) {
  if (request.fd < 0) return std::unexpected(std::string("request already answered"));
  bool ok = write_all(request.fd, answer_text(status, content_type, body));
  ::shutdown(request.fd, SHUT_WR);
  ::close(request.fd);
  request.fd = -1;
  if (!ok) return std::unexpected(std::string("could not write the answer"));
  return {};
}

// Collects differences over the whole common length instead of stopping at the first, so the time
// taken does not show how many characters were right. The volatile keeps the compiler from cutting
// the loop short.
bool constant_time_equal(std::string_view a, std::string_view b) {
  // The length of the expected state is no secret (always 32).
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::size_t n = std::min(a.size(), b.size());
  volatile unsigned char acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc = acc | static_cast<unsigned char>(a[i] ^ b[i]);
  return (diff | acc) == 0;
}

// Kept apart from read_callback so that the state can be compared before any parse error counts. A
// missing state gives nullopt and an empty one an empty string; neither matches the 32 digits
// expected.
std::optional<std::string> callback_state(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::string_view rest = target.substr(0, target.find('#'));
  std::size_t q = rest.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto params = parse_form(rest.substr(q + 1));
  auto s = params.find("state");
  if (s == params.end()) return std::nullopt;
  return s->second;
}

std::expected<CallbackData, std::string> read_callback(std::string_view target) {
  // Relative to http://localhost the target is always an absolute URL once it
  // starts with "/"; only the fragment needs dropping before the query is read.
  if (target.empty() || target.front() != '/') return std::unexpected("Invalid URL: relative URL without a base");
  std::string_view rest = target.substr(0, target.find('#'));
  std::size_t q = rest.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);
  auto params = parse_form(query);
  CallbackData data;
  auto at = params.find("access_token");
  if (at == params.end()) return std::unexpected("Missing access_token");
  auto rt = params.find("refresh_token");
  if (rt == params.end()) return std::unexpected("Missing refresh_token");
  data.access_token = at->second;
  data.refresh_token = rt->second;
  // An unreadable number falls back to 3600, while an absent one leaves the default of
  // CallbackData.
  if (auto e = params.find("expires_in"); e != params.end())
    data.expires_in = parse_unsigned_decimal(e->second).value_or(3600);
  if (auto s = params.find("state"); s != params.end()) data.state = s->second;
  auto u = params.find("user");
  if (u == params.end()) return std::unexpected("Missing user");
  auto user = read_user_profile(u->second);
  if (!user) return std::unexpected("Invalid user JSON: " + user.error());
  data.user = std::move(*user);
  return data;
}

// The flag and the time limit are looked at between waits, so either may take effect up to
// timing.wait late.
void run_loopback_server(std::unique_ptr<LoopbackHttpServer> server, std::string state,
                         std::shared_ptr<std::atomic<bool>> cancel, std::uint16_t port,
                         base::Sender<LoopbackResult> result, const LoopbackTiming& timing) {
  log()->info("Loopback auth server started on port {}", port);
  const auto start = timing.now();
  std::uint64_t refused = 0;
  while (!cancel->load()) {
    if (timing.now() - start > timing.limit) {
      (void)result.send(LoopbackResult(std::string("Authentication timed out")));
      break;
    }
    auto next = server->next_request(timing.wait);
    if (!next) {
      log()->error("Server error: {}", next.error());
      (void)result.send(LoopbackResult("Server error: " + next.error()));
      break;
    }
    if (!*next) continue;
    HttpRequest& req = **next;
    // Cut at the query, because that part carries the tokens and must stay out of the log.
    log()->info("Received request: {}", std::string_view(req.target).substr(0, req.target.find_first_of("?#")));
    if (!req.target.starts_with("/callback")) {
      (void)server->respond(req, 404, "text/plain; charset=UTF-8", "Not Found");
      continue;
    }
    // Only the state proves a callback comes from this sign-in. Anything else
    // that finds the port is refused and the server goes on waiting, so that
    // nobody but the browser can end the sign-in.
    const auto got_state = callback_state(req.target);
    if (!got_state || !constant_time_equal(*got_state, state)) {
      ++refused;
      log()->warn("State mismatch in callback; refused ({} so far)", refused);
      (void)server->respond(req, 400, "text/html; charset=UTF-8", refusal_page());
      continue;
    }
    auto data = read_callback(req.target);
    if (!data) {
      // The state matched, so this is the awaited callback and waiting on would bring nothing
      // better: the error ends the sign-in, and the page shows the same text.
      log()->error("Failed to parse callback: {}", data.error());
      (void)server->respond(req, 200, "text/html", error_page(data.error()));
      (void)result.send(LoopbackResult(data.error()));
    } else {
      (void)server->respond(req, 200, "text/html", success_page());
      (void)result.send(LoopbackResult(std::move(*data)));
    }
    break;
  }
  if (refused) log()->info("Loopback auth server refused {} callback(s)", refused);
  log()->info("Loopback auth server shutting down");
}

void loopback_server_thread(std::unique_ptr<LoopbackHttpServer> server, std::string state,
                            std::shared_ptr<std::atomic<bool>> cancel, std::uint16_t port,
                            base::Sender<LoopbackResult> result) {
  run_loopback_server(std::move(server), std::move(state), std::move(cancel), port, std::move(result));
}

std::string success_page() {
  return R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Signed in</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; align-items: center; justify-content: center; min-height: 100vh;
    background: #08080b; color: #f4f4f5;
    font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif;
  }
  .card {
    text-align: center; padding: 2rem 2.25rem; max-width: 22rem;
    border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 1rem;
    background: rgba(255, 255, 255, 0.03);
  }
  .badge {
    width: 3.25rem; height: 3.25rem; margin: 0 auto 1.25rem; border-radius: 50%;
    display: flex; align-items: center; justify-content: center;
    border: 1px solid rgba(52, 211, 153, 0.18); background: rgba(16, 185, 129, 0.08);
    box-shadow: 0 0 24px rgba(16, 185, 129, 0.12);
  }
  .badge svg { width: 1.35rem; height: 1.35rem; }
  h1 { margin: 0 0 0.5rem; font-size: 1.125rem; font-weight: 600; letter-spacing: -0.02em; }
  p { margin: 0; color: #a1a1aa; font-size: 0.875rem; }
  .dots { animation: pulse 1.2s ease-in-out infinite; }
  @keyframes pulse { 0%, 100% { opacity: 0.35; } 50% { opacity: 1; } }
</style>
</head>
<body>
<div class="card">
  <div class="badge">
    <svg viewBox="0 0 24 24" fill="none" stroke="#6ee7b7" stroke-width="2.25" stroke-linecap="round" stroke-linejoin="round"><path d="M5 13l4 4L19 7"/></svg>
  </div>
  <h1>Signed in</h1>
  <p>Returning to the editor<span class="dots">…</span></p>
</div>
</body>
</html>
)";
}

// Fixed text that repeats nothing from the request, since the request has not been matched to the
// sign-in.
std::string refusal_page() {
  return R"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Quillaro — Request refused</title></head>
<body style="font-family: sans-serif; background: #0a0a0a; color: #9ca3af; text-align: center; padding: 2rem;">
<p>This request does not belong to the sign-in in progress.</p>
</body>
</html>
)";
}

// The page goes through fmt::format, so braces meant for the CSS are doubled and the one single
// pair takes the message. The message is escaped so that it shows as text and cannot add markup.
std::string error_page(std::string_view message) {
  return fmt::format(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quillaro — Error</title>
<style>
  html, body {{ height: 100%; margin: 0; }}
  body {{
    display: flex; align-items: center; justify-content: center; min-height: 100vh;
    background: #0a0a0a; color: #ffffff;
    font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif;
  }}
  .content {{ text-align: center; padding: 2rem; }}
  .icon {{
    width: 64px; height: 64px; margin: 0 auto 1.5rem; border-radius: 50%; background: #ef4444;
    display: flex; align-items: center; justify-content: center;
  }}
  .icon svg {{ width: 32px; height: 32px; }}
  h1 {{ margin: 0 0 0.75rem; font-size: 1.5rem; }}
  p {{ margin: 0; color: #9ca3af; }}
</style>
</head>
<body>
<div class="content">
  <div class="icon">
    <svg viewBox="0 0 24 24" fill="none" stroke="#ffffff" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="M6 18L18 6M6 6l12 12"/></svg>
  </div>
  <h1>Authentication Failed</h1>
  <p>{}</p>
</div>
</body>
</html>
)",
                     html_escape(message));
}

}  // namespace ve::app::auth
