/*
 * Runs sign-in, token refresh and logout for the account service on one thread, turning commands
 * from one channel into events on another. A sign-in binds a local port, starts a second thread to
 * wait there for the browser's callback and leaves a PendingSignIn behind, which the main loop
 * polls between commands until it is settled. Refresh and logout are blocking HTTP calls inside
 * that loop, so other commands and a finished sign-in wait until they return. Small helpers build
 * and check the addresses that these steps use.
 */
#include "auth/auth_task.hpp"

#include <chrono>
#include <cstdlib>

#include "auth/form_codec.hpp"
#include "ve/assistant/providers/http_client.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/base/utf8.hpp"
#include "ve/platform/entropy.hpp"

namespace ve::app::auth {

namespace http = assistant::providers;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("quillaro::auth"); }

constexpr std::uint16_t kFirstPort = 49152;
constexpr std::uint64_t kPortCount = 16383;  // 49152–65534
constexpr int kBindAttempts = 100;
constexpr std::size_t kMaxErrorBody = 1024;

std::uint16_t draw_port() {
  // Rejection keeps the draw uniform over the 16383 ports.
  constexpr std::uint64_t limit = UINT64_MAX - UINT64_MAX % kPortCount;
  for (;;) {
    std::uint64_t v = platform::random_u64();
    // The remainder lies in 0 to 16382, so a draw of 16382 gives 65534 and one of 16383 wraps to
    // 49152.
    if (v < limit) return static_cast<std::uint16_t>(kFirstPort + v % kPortCount);
  }
}

// Sixteen random bytes become 32 hex digits. The value goes into the page address and must come
// back in the callback, where the loopback server compares it before it accepts any tokens.
std::string draw_state() {
  std::array<std::uint8_t, 16> bytes{};
  platform::fill_random(bytes);
  return base::hex_encode(bytes);
}

// The task's end of a running sign-in: the server thread sends at most one result into the channel
// and looks at the shared flag between its waits.
struct PendingSignIn {
  base::Receiver<LoopbackResult> results;
  std::shared_ptr<std::atomic<bool>> cancel;
};

struct RefreshTokenBody {
  std::string refresh_token;
  static constexpr auto json_describe() {
    return json::record<RefreshTokenBody>("RefreshTokenBody",
                                          json::field("refresh_token", &RefreshTokenBody::refresh_token));
  }
};

std::string refresh_body(const std::string& refresh_token) {
  return json::to_string(RefreshTokenBody{refresh_token}).value();
}

class AuthTask {
 public:
  AuthTask(base::Sender<AuthEvent> events, AuthTaskServices services, http::HttpClient client)
      : events_(std::move(events)), s_(std::move(services)), client_(std::move(client)) {}

  void serve(AuthCommand command) {
    std::visit([this](auto& c) { handle(c); }, command);
  }

  bool pending() const { return pending_.has_value(); }

  // An empty channel leaves the sign-in pending for the next turn. Any other outcome clears it,
  // which lets the main loop go back to sleeping on the command channel.
  void poll_sign_in() {
    if (!pending_) return;
    auto r = pending_->results.try_recv();
    if (auto* e = std::get_if<base::RecvError>(&r)) {
      if (*e == base::RecvError::Empty) return;
      log()->warn("Callback channel disconnected");
      pending_.reset();
      return;
    }
    auto& result = std::get<LoopbackResult>(r);
    if (auto* failure = std::get_if<std::string>(&result)) {
      log()->error("Login failed: {}", *failure);
      send(auth_event::LoginError{*failure});
    } else {
      auto& data = std::get<CallbackData>(result);
      log()->info("Login complete for user: {}", data.user.email);
      auth_event::LoginComplete done;
      done.access_token = std::move(data.access_token);
      done.refresh_token = std::move(data.refresh_token);
      done.expires_at = expires_at(data.expires_in);
      done.user = std::move(data.user);
      if (s_.repaint) s_.repaint();
      // Runs on a thread of its own, so a slow window call does not hold up the event below.
      if (s_.raise_window) base::spawn_named("raise-window", s_.raise_window);
      send(std::move(done));
    }
    pending_.reset();
  }

 private:
  template <class E>
  void send(E event) {
    (void)events_.send(AuthEvent(std::move(event)));
  }

  std::int64_t expires_at(std::uint64_t lifetime) const {
    // A lifetime above INT64_MAX would turn negative in the cast and look long expired, so it is
    // capped first.
    auto clamped = lifetime > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(lifetime);
    return project::AuthState::expiry_after(s_.utc_now(), clamped);
  }

  void handle(const auth_command::StartLogin&) {
    log()->info("Starting loopback login flow");
    // A new sign-in replaces the old one: its server is told to stop, and assigning pending_ below
    // drops its receiver, so a late result from it is not reported.
    if (pending_) pending_->cancel->store(true);
    std::unique_ptr<LoopbackHttpServer> server;
    std::uint16_t port = 0;
    // A port may be in use, so each failed bind draws another, up to 100 times. The socket listens
    // before the browser opens, so an early callback waits in the backlog.
    for (int i = 0; i < kBindAttempts && !server; ++i) {
      port = draw_port();
      if (auto b = s_.bind(port)) server = std::move(*b);
    }
    if (!server) {
      send(auth_event::LoginError{"Could not find available port"});
      return;
    }
    std::string state = draw_state();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = base::Channel<LoopbackResult>::unbounded();
    // std::function wants a copyable callable; the server moves out once, on the thread.
    auto holder = std::make_shared<std::unique_ptr<LoopbackHttpServer>>(std::move(server));
    base::spawn_named("auth-loopback", [holder, state, cancel, port, tx]() mutable {
      loopback_server_thread(std::move(*holder), std::move(state), std::move(cancel), port, std::move(tx));
    });
    pending_ = PendingSignIn{std::move(rx), std::move(cancel)};
    std::string url = sign_in_page_url(s_.service, port, state);
    if (s_.open_browser) {
      // A browser that fails to open does not end the sign-in: the server keeps waiting, and the
      // event below still carries the address.
      if (auto opened = s_.open_browser(url); !opened) log()->error("Failed to open browser: {}", opened.error());
    }
    send(auth_event::AwaitingBrowser{std::move(url)});
  }

  void handle(const auth_command::CancelLogin&) {
    log()->info("Cancelling login");
    if (pending_) {
      // The flag stops the server at its next check. Dropping the receiver as well means that a
      // result already on its way is discarded, and no event is sent.
      pending_->cancel->store(true);
      pending_.reset();
    }
  }

  http::HttpRequest api_call(std::string_view path, const std::string& refresh_token) const {
    auto req = http::HttpRequest::post(s_.service.api_base + std::string(path));
    req.json_text(refresh_body(refresh_token));
    return req;
  }

  // LogoutComplete goes out even when the request fails, so signing out does not depend on the
  // network.
  void handle(const auth_command::Logout& c) {
    log()->info("Logging out");
    auto reply = client_.send(api_call("/api/auth/logout", c.refresh_token));
    if (reply && !reply->ok()) log()->warn("Logout request failed: {}", reply->status_text());
    send(auth_event::LogoutComplete{});
  }

  void handle(const auth_command::Refresh& c) {
    log()->info("Refreshing token");
    auto fail = [this](std::string message, bool definitive) {
      send(auth_event::RefreshFailed{std::move(message), definitive});
    };
    auto reply = client_.send(api_call("/api/auth/refresh", c.refresh_token));
    if (!reply) return fail("Network error: " + reply.error().message, false);
    if (!reply->ok()) {
      std::string text = reply->text();
      // A 401 is definitive, a 503 is not. The body is cut to 1024 bytes to keep the message
      // short.
      return fail(
          fmt::format("Server error {}: {}", reply->status_text(), base::utf8::truncate_to_bytes(text, kMaxErrorBody)),
          reply->status >= 400 && reply->status <= 499);
    }
    auto api = read_token_reply(reply->raw_text());
    if (!api) return fail("Invalid response: " + api.error(), false);
    if (!api->success) return fail(api->error.value_or("Unknown error"), true);
    if (!api->data) return fail("No data in response", false);
    auth_event::TokenRefreshed done;
    done.access_token = std::move(api->data->access_token);
    done.refresh_token = std::move(api->data->refresh_token);
    done.expires_at = expires_at(api->data->expires_in);
    done.user = std::move(api->data->user);
    send(std::move(done));
  }

  base::Sender<AuthEvent> events_;
  AuthTaskServices s_;
  http::HttpClient client_;
  std::optional<PendingSignIn> pending_;
};

}  // namespace

project::AuthState to_auth_state(const SignedInTokens& t) {
  return project::AuthState{t.access_token, t.refresh_token, to_user_profile(t.user), t.expires_at};
}

std::expected<void, std::string> check_account_base(std::string_view name, std::string_view url) {
  auto host_is_loopback = [](std::string_view rest) {
    std::string_view host = rest.substr(0, rest.find_first_of(":/?#"));
    return host == "127.0.0.1" || host == "localhost";
  };
  if (url.starts_with("https://") && url.size() > 8) return {};
  if (url.starts_with("http://") && host_is_loopback(url.substr(7))) return {};
  return std::unexpected(
      fmt::format("{} must be an https address (or http on 127.0.0.1 or localhost), not \"{}\"", name, url));
}

std::expected<AccountService, std::string> account_service_from_environment() {
  AccountService s;
  auto take = [](const char* name, std::string& out) -> std::expected<void, std::string> {
    const char* v = std::getenv(name);
    if (!v || !*v) return {};
    std::string_view text(v);
    while (text.ends_with('/')) text.remove_suffix(1);
    if (auto ok = check_account_base(name, text); !ok) return ok;
    out = std::string(text);
    return {};
  };
  if (auto ok = take("QUILLARO_ACCOUNT_WEB_BASE", s.web_base); !ok) return std::unexpected(ok.error());
  if (auto ok = take("QUILLARO_ACCOUNT_API_BASE", s.api_base); !ok) return std::unexpected(ok.error());
  return s;
}

std::string sign_in_page_url(const AccountService& service, std::uint16_t port, std::string_view state) {
  return fmt::format("{}/auth/desktop?redirect_uri={}&state={}", service.web_base,
                     percent_encode(fmt::format("http://127.0.0.1:{}/callback", port)), state);
}

void run_auth_task(base::Receiver<AuthCommand> commands, base::Sender<AuthEvent> events, AuthTaskServices services) {
  http::HttpOptions options;
  options.total_timeout = 30s;
  options.connect_timeout = 30s;
  if (services.ca_file) options.ca_file = *services.ca_file;
  if (!services.utc_now)
    services.utc_now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  // The options and the clock must be settled before this line, which moves services away.
  AuthTask task(std::move(events), std::move(services), http::HttpClient(options));
  for (;;) {
    // Idle: sleep on the channel. Waiting for a callback: turn every 100 ms.
    std::optional<AuthCommand> command;
    bool closed = false;
    if (task.pending()) {
      // A time-out leaves command empty and closed false, so the turn goes straight on to
      // poll_sign_in.
      auto r = commands.recv_timeout(100ms);
      if (auto* c = std::get_if<AuthCommand>(&r))
        command = std::move(*c);
      else
        closed = std::get<base::RecvError>(r) == base::RecvError::Disconnected;
    } else {
      command = commands.recv();
      closed = !command;
    }
    if (closed) {
      log()->info("Auth task: command channel closed, exiting");
      return;
    }
    if (command) task.serve(std::move(*command));
    task.poll_sign_in();
  }
}

void auth_task_thread(base::Receiver<AuthCommand> commands, base::Sender<AuthEvent> events, AuthTaskServices services) {
  run_auth_task(std::move(commands), std::move(events), std::move(services));
}

}  // namespace ve::app::auth
