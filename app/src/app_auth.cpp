/*
 * Runs sign-in on its own thread, tied to the App by two channels: commands go out and events come
 * back. start_sign_in obtains the services, starts the thread and queues a refresh at once when
 * the stored token is close to its expiry. The standard services connect that thread to the
 * browser, the repaint scheduler and the window.
 */
#include <unistd.h>

#include <chrono>

#include "app.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/platform/browser.hpp"
#include "ve/platform/window_raise.hpp"

namespace ve::app {

void App::start_auth_task(auth::AuthTaskServices services) {
  auto [command_tx, command_rx] = base::Channel<AuthCommand>::unbounded();
  auto [event_tx, event_rx] = base::Channel<auth::AuthEvent>::unbounded();
  // std::function wants a copyable callable; the receiver moves out once, on the thread.
  auto commands = std::make_shared<base::Receiver<AuthCommand>>(std::move(command_rx));
  auth_thread.spawn("auth-task", [commands, events = std::move(event_tx), services = std::move(services)]() mutable {
    auth::auth_task_thread(std::move(*commands), std::move(events), std::move(services));
  });
  // Stored only once the spawn has succeeded: if it throws, the App keeps the channel ends it had.
  auth_command_tx = std::move(command_tx);
  auth_event_rx = std::move(event_rx);
}

void App::start_sign_in() {
  if (!services_.sign_in) return;
  auto services = services_.sign_in();
  if (!services) {
    base::logger("ve_app")->error("Sign-in is unavailable: {}", services.error());
    return;
  }
  // Picked before the next line moves the services away; the App's own clock stands in when they
  // bring none.
  auto utc_now = services->utc_now ? services->utc_now : [this] { return utc_now_seconds(); };
  start_auth_task(std::move(*services));
  if (!settings.auth) return;
  // `now + 300`, not `expires_at - 300`: a stored expiry can be anything.
  if (utc_now() + 300 >= settings.auth->expires_at) {
    // With utc_now() at 1000, an expiry of 1300 gets here and 1301 does not; an expiry already
    // past does too.
    base::logger("ve_app")->info("Token expires soon, requesting refresh");
    (void)auth_command_tx->send(auth_command::Refresh{settings.auth->refresh_token});
    refresh_in_flight = true;  // the frames' own check waits for this answer
  }
}

std::expected<auth::AuthTaskServices, std::string> standard_sign_in_services(
    std::shared_ptr<RepaintScheduler> repaint) {
  // The error goes back as text; start_sign_in logs it and starts no thread.
  auto service = auth::account_service_from_environment();
  if (!service) return std::unexpected(service.error());
  auth::AuthTaskServices s;
  s.service = std::move(*service);
  s.open_browser = platform::open_url;
  s.repaint = [repaint = std::move(repaint)] {
    if (repaint) repaint->request_repaint();
  };
  s.raise_window = [pid = static_cast<std::uint32_t>(::getpid())] { raise_window_thread(pid); };
  return s;
}

void raise_window_thread(std::uint32_t pid) {
  if (auto asked = platform::raise_process_windows(pid); !asked)
    base::logger("ve_app")->debug("Window raise skipped: {}", asked.error());
}

}  // namespace ve::app
