#pragma once
// The sign-in task: one long-lived thread that owns every exchange with the
// account service. Commands come in on one channel, events go out on another.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "auth/account_records.hpp"
#include "auth/auth_command.hpp"
#include "auth/loopback_server.hpp"
#include "ve/base/channel.hpp"

namespace ve::app::auth {

struct SignedInTokens {
  std::string access_token;
  std::string refresh_token;
  UserProfileResponse user;
  std::int64_t expires_at = 0;  // Unix seconds, UTC
  friend bool operator==(const SignedInTokens&, const SignedInTokens&) = default;
};

// The settings' form of the tokens, for `UserSettings::set_auth`.
project::AuthState to_auth_state(const SignedInTokens& tokens);

namespace auth_event {
struct AwaitingBrowser {
  std::string url;
};
struct LoginComplete : SignedInTokens {};
struct LoginError {
  std::string message;
};
struct LogoutComplete {};
struct TokenRefreshed : SignedInTokens {};
struct RefreshFailed {
  std::string message;
  // A refusal by the service (4xx or `success: false`), as against a network
  // failure, a time-out, a 5xx or an unreadable reply, which may pass.
  bool definitive = false;
};
}  // namespace auth_event
using AuthEvent = std::variant<auth_event::AwaitingBrowser, auth_event::LoginComplete, auth_event::LoginError,
                               auth_event::LogoutComplete, auth_event::TokenRefreshed, auth_event::RefreshFailed>;

// The two base addresses of the account service, without a trailing slash.
struct AccountService {
  std::string web_base = "https://quillaro.app";
  std::string api_base = "https://api.quillaro.app";
};

// The defaults, or QUILLARO_ACCOUNT_WEB_BASE / QUILLARO_ACCOUNT_API_BASE when
// set; only https, or http on 127.0.0.1 or localhost.
std::expected<AccountService, std::string> account_service_from_environment();
std::expected<void, std::string> check_account_base(std::string_view name, std::string_view url);

// The page the browser opens for a sign-in whose server listens on `port`.
std::string sign_in_page_url(const AccountService& service, std::uint16_t port, std::string_view state);

// What the task needs from outside; the defaults are the real ones.
struct AuthTaskServices {
  AccountService service;
  std::function<std::expected<std::unique_ptr<LoopbackHttpServer>, std::string>(std::uint16_t)> bind =
      LoopbackHttpServer::bind;
  std::function<std::expected<void, std::string>(const std::string&)> open_browser;  // ve::platform::open_url
  std::function<void()> repaint;                                                     // may be empty
  std::function<void()> raise_window;     // run on a detached thread after a sign-in; may be empty
  std::function<std::int64_t()> utc_now;  // Unix seconds
  std::optional<std::string> ca_file;     // trust only this bundle (tests)
};

// Returns when the command channel is closed.
void run_auth_task(base::Receiver<AuthCommand> commands, base::Sender<AuthEvent> events, AuthTaskServices services);

// The detached thread's body ("auth-task").
void auth_task_thread(base::Receiver<AuthCommand> commands, base::Sender<AuthEvent> events, AuthTaskServices services);

}  // namespace ve::app::auth
