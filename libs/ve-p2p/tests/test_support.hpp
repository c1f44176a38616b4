#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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

// A UDP forwarder on loopback between one client and a server. Once cut it
// passes nothing either way, as a peer that was killed sends nothing more,
// not even a close.
class CuttablePath {
 public:
  explicit CuttablePath(SocketAddr server) : server_(server) {
    front_ = open_bound();
    back_ = open_bound();
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&ss), &len);
    addr_ = *SocketAddr::from_sockaddr(ss);
    thread_ = std::thread([this] { loop(); });
  }
  ~CuttablePath() {
    stop_ = true;
    thread_.join();
    ::close(front_);
    ::close(back_);
  }
  CuttablePath(const CuttablePath&) = delete;
  CuttablePath& operator=(const CuttablePath&) = delete;
  // Where the client sends to reach the server.
  SocketAddr addr() const { return addr_; }
  void cut() { cut_ = true; }

 private:
  static int open_bound() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_storage ss;
    auto len = SocketAddr::v4_of({127, 0, 0, 1}, 0).to_sockaddr(ss);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0)
      throw std::runtime_error("no loopback socket for the path");
    return fd;
  }
  void loop() {
    std::vector<std::uint8_t> buf(65536);
    sockaddr_storage client{}, server;
    socklen_t client_len = 0;
    const socklen_t server_len = server_.to_sockaddr(server);
    while (!stop_) {
      pollfd pfd[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      ::poll(pfd, 2, 20);
      for (int side = 0; side < 2; ++side) {
        for (;;) {
          sockaddr_storage from;
          socklen_t from_len = sizeof from;
          const ssize_t n = ::recvfrom(side ? back_ : front_, buf.data(), buf.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &from_len);
          if (n < 0) break;
          if (cut_) continue;
          if (side == 0) {
            client = from, client_len = from_len;
            ::sendto(back_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&server),
                     server_len);
          } else if (client_len) {
            ::sendto(front_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                     client_len);
          }
        }
      }
    }
  }

  SocketAddr server_, addr_;
  int front_ = -1, back_ = -1;
  std::atomic<bool> stop_{false}, cut_{false};
  std::thread thread_;
};

}  // namespace ve::p2p::testing
