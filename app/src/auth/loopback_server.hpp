#pragma once
// The one-sign-in HTTP server on 127.0.0.1 that the browser is sent back to
// with the tokens, and the thread body that serves it until the callback with
// the sign-in's state arrives (callbacks without it are refused with 400).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "auth/account_records.hpp"
#include "ve/base/channel.hpp"

namespace ve::app::auth {

struct CallbackData {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 3600;
  UserProfileResponse user;
  std::optional<std::string> state;
  friend bool operator==(const CallbackData&, const CallbackData&) = default;
};

// A valid callback, or the failure text that ends the sign-in.
using LoopbackResult = std::variant<CallbackData, std::string>;

// A request head received in full; answered once through its connection.
struct HttpRequest {
  int fd = -1;
  std::string method;
  std::string target;  // exactly as received: path and query
  HttpRequest() = default;
  HttpRequest(HttpRequest&& o) noexcept;
  HttpRequest& operator=(HttpRequest&& o) noexcept;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  ~HttpRequest();
};

// Requests whose line and headers exceed this are answered 431.
inline constexpr std::size_t kMaxRequestHead = 16 * 1024;

// A minimal HTTP/1.1 server: plain HTTP, one response per connection.
class LoopbackHttpServer {
 public:
  // Listens on 127.0.0.1:port; fails when the port is taken or not allowed.
  static std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> bind(std::uint16_t port);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Waits up to `timeout` for the next complete request head; none when the
  // time ran out. An error means the listening socket itself failed.
  std::expected<std::optional<HttpRequest>, std::string> next_request(std::chrono::milliseconds timeout);
  // Writes the whole answer and closes the connection.
  std::expected<void, std::string> respond(HttpRequest& request, int status, std::string_view content_type,
                                           std::string_view body);

  std::uint16_t port() const { return port_; }

 private:
  struct Connection {
    int fd = -1;
    std::string head;
  };
  explicit LoopbackHttpServer(int fd, std::uint16_t port) : listen_fd_(fd), port_(port) {}
  void drop(std::size_t index);
  int listen_fd_;
  std::uint16_t port_;
  std::vector<Connection> connections_;
};

// The seams of the server loop: the monotonic clock, the wait per turn and
// the overall limit.
struct LoopbackTiming {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds wait{500};
  std::chrono::seconds limit{900};
};

void run_loopback_server(std::unique_ptr<LoopbackHttpServer> server, std::string state,
                         std::shared_ptr<std::atomic<bool>> cancel, std::uint16_t port,
                         base::Sender<LoopbackResult> result, const LoopbackTiming& timing = {});

// The detached thread's body ("auth-loopback").
void loopback_server_thread(std::unique_ptr<LoopbackHttpServer> server, std::string state,
                            std::shared_ptr<std::atomic<bool>> cancel, std::uint16_t port,
                            base::Sender<LoopbackResult> result);

// The "state" parameter of a callback target, when it has one.
std::optional<std::string> callback_state(std::string_view target);
// Reads a callback target ("/callback?…") into its data, or the failure text.
std::expected<CallbackData, std::string> read_callback(std::string_view target);

std::string success_page();
// The short page a refused callback gets.
std::string refusal_page();
std::string error_page(std::string_view message);

// Equal in length and every byte, in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace ve::app::auth
