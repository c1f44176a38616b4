// What the sign-in task reports, applied on the UI thread: the stored sign-in,
// the assistant made for its token, the window brought forward after a
// browser sign-in, and a refresh asked for shortly before the token expires.
#include <chrono>

#include "app.hpp"
#include "app_log.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

std::int64_t App::utc_now_seconds() const {
  if (services_.utc_now) return services_.utc_now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void App::save_settings_after_sign_in_change() {
  if (auto saved = settings.save(); !saved) log()->error("Failed to save settings: {}", saved.error().to_string());
}

void App::send_window_raise_requests() {
  if (services_.raise_window) services_.raise_window();
}

void App::take_sign_in_events(RepaintScheduler& repaint) {
  drain_auth_events(repaint);
  count_down_window_raise();
  refresh_token_when_expiring();
}

void App::drain_auth_events(RepaintScheduler& repaint) {
  if (!auth_event_rx) return;
  for (;;) {
    auto received = auth_event_rx->try_recv();
    auto* event = std::get_if<auth::AuthEvent>(&received);
    if (!event) break;
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, auth::auth_event::AwaitingBrowser>) {
            log()->info("Waiting for user to authenticate in browser");
          } else if constexpr (std::is_same_v<E, auth::auth_event::LoginComplete>) {
            log()->info("Login complete for user: {}", e.user.name.value_or(e.user.email));
            settings.set_auth(auth::to_auth_state(e));
            save_settings_after_sign_in_change();
            assistant.use_sign_in(e.access_token);
            raise_window_frames = 8;
            send_window_raise_requests();
            repaint.request_repaint();
          } else if constexpr (std::is_same_v<E, auth::auth_event::LoginError>) {
            log()->error("Login error: {}", e.message);
            repaint.request_repaint();
          } else if constexpr (std::is_same_v<E, auth::auth_event::LogoutComplete>) {
            log()->info("Logout complete");
            settings.clear_auth();
            save_settings_after_sign_in_change();
            assistant.use_sign_in(std::nullopt);
            repaint.request_repaint();
          } else if constexpr (std::is_same_v<E, auth::auth_event::TokenRefreshed>) {
            log()->info("Token refreshed");
            settings.set_auth(auth::to_auth_state(e));
            save_settings_after_sign_in_change();
            assistant.take_refreshed_token(e.access_token);
            refresh_in_flight = false;
          } else if constexpr (std::is_same_v<E, auth::auth_event::RefreshFailed>) {
            refresh_in_flight = false;
            // Only a refusal by the account service ends the sign-in; a
            // network failure or a time-out leaves it for the next try.
            if (e.definitive) {
              log()->warn("Token refresh failed: {}, clearing auth", e.message);
              settings.clear_auth();
              save_settings_after_sign_in_change();
              assistant.use_sign_in(std::nullopt);
            } else {
              log()->warn("Token refresh failed: {}, keeping the sign-in", e.message);
            }
          }
        },
        *event);
  }
}

void App::count_down_window_raise() {
  if (raise_window_frames == 0) return;
  --raise_window_frames;
  send_window_raise_requests();
}

void App::refresh_token_when_expiring() {
  if (refresh_in_flight || !settings.auth || settings.auth->access_token.empty()) return;
  if (!auth_command_tx) return;
  const std::int64_t now = utc_now_seconds();
  // `now + 300`, not `expires_at - 300`: a stored expiry can be anything.
  if (now < settings.auth->expires_at && settings.auth->expires_at - now > 300) return;
  // Nothing to refresh with: the next sign-in brings a new pair.
  if (settings.auth->refresh_token.empty()) return;
  log()->info("Token expiring soon — proactively refreshing");
  (void)auth_command_tx->send(auth_command::Refresh{settings.auth->refresh_token});
  refresh_in_flight = true;
}

}  // namespace ve::app
