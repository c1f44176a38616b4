// A version-control message from one collaboration session to another on
// loopback (broadcast until the other side drains it), against a raw UDP echo of
// the same size as the floor of what the kernel path costs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ve/collab/session.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ve::collab;

void report_latency(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_VcsMessageSessionToSession(benchmark::State& state) {
  ::setenv("VE_COLLAB_LOOPBACK", "1", 1);
  auto host = CollabSession::host(NodeIdentity::generate(), "bench");
  if (!host) return state.SkipWithError(host.error().to_string().c_str());
  auto joiner = CollabSession::join(*(*host)->ticket()->to_code(), 10s);
  if (!joiner) return state.SkipWithError(joiner.error().to_string().c_str());
  while ((*host)->peers().empty()) std::this_thread::sleep_for(1ms);
  const auto size = static_cast<std::size_t>(state.range(0));
  // A submitted edit whose snapshot makes the message `size` bytes in all.
  VcsMessage msg{SubmitPeerEdit{"bench", "edit", std::vector<std::uint8_t>(size - 16, 0x5a)}};
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    (void)(*host)->broadcast_vcs(msg);
    while ((*joiner)->drain_vcs_messages().empty()) std::this_thread::yield();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["bytes"] = static_cast<double>(msg.encode().size());
  (*joiner)->close();
  (*host)->close();
  report_latency(state, us);
}
BENCHMARK(BM_VcsMessageSessionToSession)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// UDP carries at most 65,507 bytes in one datagram; the 64 KiB case echoes that.
void BM_RawUdpEcho(benchmark::State& state) {
  auto open = [] {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int big = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    return fd;
  };
  int server = open(), client = open();
  sockaddr_in to{};
  socklen_t len = sizeof to;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&to), &len);
  timeval tv{0, 200'000};
  ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<char> buf(70'000);
    while (!stop) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      auto n = ::recvfrom(server, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) ::sendto(server, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  });
  const auto size = std::min<std::size_t>(static_cast<std::size_t>(state.range(0)), 65'507);
  std::vector<char> msg(size, 0x5a), buf(70'000);
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ::sendto(client, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (::recv(client, buf.data(), buf.size(), 0) != static_cast<ssize_t>(size)) state.SkipWithError("echo failed");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  stop = true;
  echo.join();
  ::close(server);
  ::close(client);
  report_latency(state, us);
}
BENCHMARK(BM_RawUdpEcho)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
