#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ve/p2p/endpoint.hpp"

namespace ve::p2p::testing {

inline SecretKey random_key() {
  SecretKey k;
  randombytes_buf(k.data(), k.size());
  return k;
}

inline Endpoint bind_loopback(Limits limits = {}) {
  EndpointOptions o;
  o.secret_key = random_key();
  o.bind_addr = SocketAddr::v4_of({127, 0, 0, 1}, 0);
  o.limits = limits;
  auto e = Endpoint::bind(o);
  if (!e) throw std::runtime_error(e.error().message);
  return *e;
}

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return v;
}

// A UDP forwarder between one client and a server: the client sends to
// addr() to reach the server. Once cut it passes nothing either way, as a
// peer that was killed (or a link that is down) sends nothing more, not even a
// close. An impaired path delays every datagram by `delay` and drops `loss`
// of them, each way, as a slow lossy link does where the kernel cannot.
struct PathImpairment {
  std::chrono::milliseconds delay{0};
  double loss = 0.0;
};

class UdpPath {
 public:
  // Listens on `listen` (any port when it has none), on loopback by default.
  explicit UdpPath(SocketAddr server, SocketAddr listen = SocketAddr::v4_of({127, 0, 0, 1}, 0),
                   PathImpairment impairment = {})
      : server_(server), impairment_(impairment) {
    front_ = open_bound(listen);
    back_ = open_bound(SocketAddr::v4_of({listen.ip[0], listen.ip[1], listen.ip[2], listen.ip[3]}, 0));
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&ss), &len);
    addr_ = *SocketAddr::from_sockaddr(ss);
    thread_ = std::thread([this] { loop(); });
  }
  ~UdpPath() {
    stop_ = true;
    thread_.join();
    ::close(front_);
    ::close(back_);
  }
  UdpPath(const UdpPath&) = delete;
  UdpPath& operator=(const UdpPath&) = delete;

  SocketAddr addr() const { return addr_; }
  void cut(bool cut = true) { cut_ = cut; }

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    bool to_server;
    std::vector<std::uint8_t> data;
  };
  // Buffers of 8 MiB: an impaired path holds a window of datagrams in flight.
  static int open_bound(SocketAddr a) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int size = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_storage ss;
    auto len = a.to_sockaddr(ss);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0)
      throw std::runtime_error("no socket for the path");
    return fd;
  }
  void loop() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dice(0, 1);
    std::deque<Pending> queue;
    std::vector<std::uint8_t> buf(65536);
    sockaddr_storage client{}, server;
    socklen_t client_len = 0;
    const socklen_t server_len = server_.to_sockaddr(server);
    const auto send = [&](bool to_server, const std::uint8_t* data, std::size_t n) {
      if (to_server)
        ::sendto(back_, data, n, 0, reinterpret_cast<sockaddr*>(&server), server_len);
      else if (client_len)
        ::sendto(front_, data, n, 0, reinterpret_cast<sockaddr*>(&client), client_len);
    };
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      for (; !queue.empty() && queue.front().due <= now; queue.pop_front())
        send(queue.front().to_server, queue.front().data.data(), queue.front().data.size());
      const int wait =
          queue.empty() ? 20
                        : static_cast<int>(
                              std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().due - now).count());
      pollfd pfd[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      ::poll(pfd, 2, std::clamp(wait, 0, 20));
      for (int side = 0; side < 2; ++side) {
        for (;;) {
          sockaddr_storage from;
          socklen_t from_len = sizeof from;
          const ssize_t n = ::recvfrom(side ? back_ : front_, buf.data(), buf.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &from_len);
          if (n < 0) break;
          if (side == 0) client = from, client_len = from_len;
          if (cut_ || (impairment_.loss > 0 && dice(rng) < impairment_.loss)) continue;
          if (impairment_.delay.count() == 0)
            send(side == 0, buf.data(), static_cast<std::size_t>(n));
          else
            queue.push_back({std::chrono::steady_clock::now() + impairment_.delay, side == 0,
                             std::vector<std::uint8_t>(buf.begin(), buf.begin() + n)});
        }
      }
    }
  }

  SocketAddr server_, addr_;
  PathImpairment impairment_;
  int front_ = -1, back_ = -1;
  std::atomic<bool> stop_{false}, cut_{false};
  std::thread thread_;
};

}  // namespace ve::p2p::testing
