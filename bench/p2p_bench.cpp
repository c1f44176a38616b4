// The QUIC peer endpoint against the plain kernel paths on loopback, in one run:
//   a 1 KiB message there and back on one-way streams vs. a raw UDP echo of 1 KiB;
//   a 256 MiB stream vs. a plain TCP copy of 256 MiB.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "ve/p2p/endpoint.hpp"

namespace {

using namespace std::chrono_literals;
using ve::p2p::after;
constexpr std::string_view kAlpn = "quillaro-collab/1";

ve::p2p::Endpoint loopback_endpoint() {
  ve::p2p::EndpointOptions o;
  randombytes_buf(o.secret_key.data(), o.secret_key.size());
  o.bind_addr = ve::p2p::SocketAddr::v4_of({127, 0, 0, 1}, 0);
  return *ve::p2p::Endpoint::bind(o);
}

// Members are built in declaration order and destroyed in reverse, so both connections go before
// the endpoints they came from.
struct PeerPair {
  ve::p2p::Endpoint server = loopback_endpoint(), client = loopback_endpoint();
  ve::p2p::Connection to_server, to_client;
  PeerPair() {
    // The protocol name is set before the client connects, because both sides have to agree on it
    // in the handshake. Connect and accept run one after the other on this thread, each waiting at
    // most 5 s.
    server.set_alpns({std::string(kAlpn)});
    to_server = *client.connect(server.addr(), kAlpn, after(5s));
    to_client = *server.accept(after(5s));
  }
};

// Sorts the caller's samples in place and picks by index: with 1000 samples the median is entry
// 500 and the 99th percentile entry 990.
void report_latency(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_QuicUniStreamRoundTrip1KiB(benchmark::State& state) {
  PeerPair p;
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    while (!stop) {
      // The short wait bounds shutdown: with no stream coming in, the loop looks at the stop flag
      // again after about 200 ms, so the join below does not hang.
      auto in = p.to_client.accept_uni(after(200ms));
      if (!in) continue;
      auto msg = in->read_to_end(4096, after(5s));
      auto out = p.to_client.open_uni(after(5s));
      // A failed read or open drops this message without a reply; the measuring side then sees its
      // own 5 s accept run out and reports the error.
      if (!msg || !out) continue;
      (void)out->write_all(*msg, after(5s));
      (void)out->finish();
    }
  });
  std::vector<std::uint8_t> msg(1024, 0x5a);
  std::vector<double> us;
  for (auto _ : state) {
    // The clock starts before the stream is opened, so a sample covers two stream openings, one
    // each way, as well as both transfers.
    auto t0 = std::chrono::steady_clock::now();
    auto s = p.to_server.open_uni(after(5s));
    if (!s) {
      state.SkipWithError(("open: " + s.error().message).c_str());
      break;
    }
    (void)s->write_all(msg, after(5s));
    (void)s->finish();
    auto back = p.to_server.accept_uni(after(5s));
    // A failed accept is turned into the same result type as a failed read, so the one check below
    // handles both. Only the length of the echo is compared, not its bytes.
    auto got = back ? back->read_to_end(4096, after(5s)) : std::unexpected(back.error());
    if (!got || got->size() != msg.size()) {
      state.SkipWithError(("echo: " + (got ? std::string("short") : got.error().message)).c_str());
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  // Reached after a failed iteration too, since the loop is left by break and not by return; the
  // thread has to be joined before its captured locals go away.
  stop = true;
  echo.join();
  report_latency(state, us);
}
BENCHMARK(BM_QuicUniStreamRoundTrip1KiB)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_RawUdpEcho1KiB(benchmark::State& state) {
  // The port stays zero, so the kernel picks a free one for each socket; the server's is read back
  // below for the client to send to.
  auto open = [] {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  };
  int server = open(), client = open();
  sockaddr_in to{};
  socklen_t len = sizeof to;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&to), &len);
  // Zero seconds plus 200,000 microseconds: a receive gives up after 200 ms with a negative
  // result, which sends nothing and lets the echo loop see the stop flag.
  timeval tv{0, 200'000};
  ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<char> buf(2048);
    while (!stop) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      auto n = ::recvfrom(server, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) ::sendto(server, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  });
  std::vector<char> msg(1024, 0x5a), buf(2048);
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ::sendto(client, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (::recv(client, buf.data(), buf.size(), 0) != 1024) state.SkipWithError("echo failed");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  stop = true;
  echo.join();
  ::close(server);
  ::close(client);
  report_latency(state, us);
}
BENCHMARK(BM_RawUdpEcho1KiB)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

constexpr std::size_t kBulk = 256u << 20;

void BM_QuicStream256MiB(benchmark::State& state) {
  PeerPair p;
  std::vector<std::uint8_t> block(1 << 20, 0xa5);
  for (auto _ : state) {
    // Writing needs its own thread: once the flow control window is full, writes wait for the
    // reader.
    std::thread writer([&] {
      auto s = p.to_server.open_uni(after(5s));
      // 256 writes of 1 MiB land exactly on the total; a block size that does not divide it would
      // overshoot and fail the length check.
      for (std::size_t sent = 0; sent < kBulk; sent += block.size()) (void)s->write_all(block, after(60s));
      (void)s->finish();
    });
    auto r = p.to_client.accept_uni(after(5s));
    std::size_t total = 0;
    for (;;) {
      auto chunk = r->read_some(1 << 20, after(60s));
      // An error and the end of the stream both leave the loop; the byte count afterwards tells
      // them apart.
      if (!chunk || chunk->empty()) break;
      total += chunk->size();
    }
    writer.join();
    if (total != kBulk) state.SkipWithError("short stream");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}
// Much of the work runs on other threads, so throughput is taken from wall time, not this thread's
// CPU time.
BENCHMARK(BM_QuicStream256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TcpCopy256MiB(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<char> block(1 << 20, 0x5a);
  for (auto _ : state) {
    std::thread writer([&] {
      int c = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      for (std::size_t sent = 0; sent < kBulk;) {
        // A send may take less than it was offered, so progress follows its return value, and the
        // last request is capped at what remains.
        auto n = ::send(c, block.data(), std::min(block.size(), kBulk - sent), 0);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(c);
    });
    int s = ::accept(listener, nullptr, nullptr);
    std::vector<char> buf(1 << 20);
    std::size_t total = 0;
    for (;;) {
      auto n = ::recv(s, buf.data(), buf.size(), 0);
      // Zero means the writer has closed its socket, which is how the reader learns that the copy
      // is over.
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    ::close(s);
    writer.join();
    if (total != kBulk) state.SkipWithError("short copy");
  }
  ::close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}
BENCHMARK(BM_TcpCopy256MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
