#include "app.hpp"
#include "ve/base/thread.hpp"

namespace ve::app {

void App::start_auth_task(auth::AuthTaskServices services) {
  auto [command_tx, command_rx] = base::Channel<AuthCommand>::unbounded();
  auto [event_tx, event_rx] = base::Channel<auth::AuthEvent>::unbounded();
  // std::function wants a copyable callable; the receiver moves out once, on the thread.
  auto commands = std::make_shared<base::Receiver<AuthCommand>>(std::move(command_rx));
  base::spawn_named("auth-task", [commands, events = std::move(event_tx), services = std::move(services)]() mutable {
    auth::auth_task_thread(std::move(*commands), std::move(events), std::move(services));
  });
  auth_command_tx = std::move(command_tx);
  auth_event_rx = std::move(event_rx);
}

}  // namespace ve::app
