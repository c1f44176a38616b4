// Sessions across two home networks behind masquerading routers, with a TURN
// relay (coturn) on the public side, in network namespaces this program makes:
// the same topology the NAT tests use. Each figure is taken over the direct
// path (endpoint-independent NATs, after punching) and over the relay (the
// joiner's NAT is symmetric):
//   a clip move from host to joiner, beside a plain UDP echo of the shipped
//   snapshot's size between the same two hosts;
//   a 128 MB media file copied by the blob synchronisation, beside the same
//   file sent over one TCP connection between the same two hosts.
// The plain baselines take the same path: on the direct path a UDP flow and a
// TCP connection (simultaneous open) punched through both NATs; through the
// relay the UDP echo goes through the same TURN server with our own client
// (send and data indications), and the TCP copy through a TCP forwarder in the
// relay's namespace (TURN over UDP relays no TCP).
// Needs root, iproute2, nftables and coturn; without them each benchmark is
// skipped with the reason. Run: build/bench/bench_nat
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "../libs/ve-p2p/src/turn_client.hpp"
#include "clip_move_support.hpp"
#include "nat_topology.hpp"
#include "ve/collab/blob_sync.hpp"
#include "ve/collab/endpoint.hpp"
#include "ve/collab/session.hpp"

namespace {

using namespace std::chrono_literals;
using ve::p2p::testing::Nat;
using ve::p2p::testing::NatTopology;
namespace fs = std::filesystem;

enum class Path { Direct, Relay };

// The topology for one path, with the relay running; why not, when it cannot be made.
struct Net {
  NatTopology topo;
  std::string why_not;
  explicit Net(Path path) {
    ::unsetenv("VE_COLLAB_LOOPBACK");  // every interface, as across the internet
    if (!topo.available())
      why_not = "NAT topology unavailable: " + topo.why_not();
    else if (!topo.make(Nat::EndpointIndependent, path == Path::Direct ? Nat::EndpointIndependent : Nat::Symmetric) ||
             !topo.start_relay())
      why_not = topo.why_not();
  }
  bool skip(benchmark::State& state) const {
    if (!why_not.empty()) state.SkipWithError(why_not.c_str());
    return !why_not.empty();
  }
  ve::bench::Spawn in(const std::string& ns) const {
    return [ns](std::function<void()> f) { return NatTopology::thread_in(ns, std::move(f)); };
  }
};

const char* kHostIp = "10.1.0.2";
const char* kJoinerIp = "10.2.0.2";
const char* kHostPublic = "198.51.100.2";
const char* kJoinerPublic = "198.51.100.3";

sockaddr_in v4(const char* ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A socket opened in namespace `ns` and bound there; it stays in that namespace
// whichever thread uses it.
int socket_in(const std::string& ns, int type, const char* ip, std::uint16_t port) {
  int fd = -1;
  NatTopology::in_netns(ns, [&] {
    fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1, big = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    auto a = v4(ip, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  });
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// ---- the collaboration session's own figures

void BM_NatClipMoveHostToJoiner(benchmark::State& state, Path path) {
  Net net(path);
  if (net.skip(state)) return;
  ve::bench::ClipMoveSides sides;
  sides.host = net.in(net.topo.host_a());
  sides.joiner = net.in(net.topo.host_b());
  sides.relay = NatTopology::relay_config();
  sides.relayed = path == Path::Relay;
  ve::bench::clip_move_host_to_joiner(state, sides);
}
BENCHMARK_CAPTURE(BM_NatClipMoveHostToJoiner, direct, Path::Direct)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_NatClipMoveHostToJoiner, relay, Path::Relay)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->UseRealTime();

constexpr std::size_t kBigFile = 128u << 20;

// A private folder with the 128 MB source file and the two sides' blob folders.
struct Files {
  fs::path root = fs::temp_directory_path() / ("ve-nat-bench-" + std::to_string(::getpid()));
  fs::path source = root / "source.mkv";
  Files() {
    for (auto sub : {"host", "joiner"}) fs::create_directories(root / sub);
    fs::permissions(root, fs::perms::owner_all);
    for (auto sub : {"host", "joiner"}) fs::permissions(root / sub, fs::perms::owner_all);
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block((1u << 20) / 8);
    for (std::size_t done = 0; done < kBigFile; done += 1u << 20) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), 1u << 20);
    }
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_NatSyncFromPeer128MB(benchmark::State& state, Path path) {
  using namespace ve::collab;
  Net net(path);
  if (net.skip(state)) return;
  Files files;
  std::shared_ptr<CollabEndpoint> host_ep, joiner_ep;
  NatTopology::in_netns(net.topo.host_a(), [&] {
    host_ep = *CollabEndpoint::bind(NodeIdentity::generate(), NatTopology::relay_config());
  });
  NatTopology::in_netns(net.topo.host_b(), [&] {
    joiner_ep = *CollabEndpoint::bind(NodeIdentity::generate(), NatTopology::relay_config());
  });
  if (!host_ep->endpoint().wait_online(ve::p2p::after(10s)) || !joiner_ep->endpoint().wait_online(ve::p2p::after(10s)))
    return state.SkipWithError("the relay gave no allocation");
  auto host = BlobSync::create_at(files.root / "host");
  auto joiner = BlobSync::create_at(files.root / "joiner");
  auto c = const_cast<ve::p2p::Endpoint&>(joiner_ep->endpoint())
               .connect(host_ep->endpoint().addr(), kCollabAlpn, ve::p2p::after(30s));
  if (!c) return state.SkipWithError(c.error().message.c_str());
  auto in = host_ep->accept();
  if (!in) return state.SkipWithError(in.error().to_string().c_str());
  const auto want = path == Path::Direct ? ve::p2p::PathKind::Direct : ve::p2p::PathKind::Relayed;
  for (auto until = std::chrono::steady_clock::now() + 20s; c->path_kind() != want;) {
    if (std::chrono::steady_clock::now() > until)
      return state.SkipWithError("the connection did not settle on the path");
    std::this_thread::sleep_for(20ms);
  }
  host->add_peer(joiner_ep->identity().public_key, in->connection);
  const auto host_id = host_ep->identity().public_key;
  joiner->add_peer(host_id, *c);
  auto digest = host->add_file(files.source.string());
  if (!digest) return state.SkipWithError(digest.error().to_string().c_str());
  const auto copy = files.root / "joiner" / sync_blobs::hex_encode(*digest);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
    if (auto r = joiner->sync_from_peer(host_id); !r) return state.SkipWithError(r.error().to_string().c_str());
  }
  if (fs::file_size(copy) != kBigFile) state.SkipWithError("incomplete copy");
  if (c->path_kind() != want) state.SkipWithError("the path changed while timing");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
  joiner.reset();
  host.reset();
}
BENCHMARK_CAPTURE(BM_NatSyncFromPeer128MB, direct, Path::Direct)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_NatSyncFromPeer128MB, relay, Path::Relay)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- the plain baselines over the same paths

using Clock = std::chrono::steady_clock;
std::uint64_t nanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Our TURN client on a socket of its own, with nothing of QUIC around it.
struct TurnPeer {
  int fd = -1;
  std::unique_ptr<ve::p2p::detail::TurnClient> turn;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(70'000);

  TurnPeer(const std::string& ns, const char* ip) {
    fd = socket_in(ns, SOCK_DGRAM, ip, 0);
    auto url = *ve::p2p::parse_relay_url(NatTopology::kRelayUrl);
    auto server = *url.resolve();
    turn = std::make_unique<ve::p2p::detail::TurnClient>(
        NatTopology::relay_config(), url, server,
        [fd = fd](std::span<const std::uint8_t> d, const ve::p2p::SocketAddr& to) {
          sockaddr_storage ss;
          auto len = to.to_sockaddr(ss);
          ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&ss), len);
        });
    turn->start(nanos());
  }
  ~TurnPeer() {
    turn->release();
    ::close(fd);
  }
  // Runs the client until `done` or the deadline; data from peers go to `on_data`.
  bool pump(Clock::time_point until, const std::function<bool()>& done,
            const ve::p2p::detail::TurnClient::DeliverFn& on_data) {
    while (!done()) {
      const auto now = nanos(), end = static_cast<std::uint64_t>(until.time_since_epoch().count());
      if (now >= end) return false;
      // Short waits: `done` may be set by another thread.
      const auto wake = std::min({end, std::max(turn->next_wake(), now), now + 10'000'000});
      timespec ts{static_cast<time_t>((wake - now) / 1'000'000'000), static_cast<long>((wake - now) % 1'000'000'000)};
      pollfd p{fd, POLLIN, 0};
      ::ppoll(&p, 1, &ts, nullptr);
      for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;)
        turn->handle(std::span(buf.data(), static_cast<std::size_t>(n)), nanos(), on_data);
      turn->tick(nanos());
    }
    return true;
  }
  bool ready(Clock::time_point until) {
    pump(
        until, [&] { return turn->status().state != ve::p2p::RelayState::Pending; }, [](auto&, auto) {});
    return turn->status().state == ve::p2p::RelayState::Ready;
  }
};

// The bytes the clip move ships (the snapshot of the shared project), sent at
// in datagrams of the size QUIC uses through the relay, each echoed back.
std::size_t snapshot_size() {
  auto project = ve::bench::shared_project();
  auto doc = *ve::collab::SessionDocument::from_project(project);
  return doc->ship(project)->size();
}
constexpr std::size_t kDatagram = 1200;
// Datagrams sent and not yet echoed at most: a burst of all of them overflows
// the relay's socket buffers, and this echo has no loss recovery.
constexpr std::size_t kWindow = 32;

void udp_echo_direct(benchmark::State& state, const Net& net, std::size_t size) {
  // Fixed ports, which both masquerades keep: each side sends to the other's
  // public address first, so each NAT has the flow before the other's packets come.
  const std::uint16_t pa = 41'000, pb = 42'000;
  int a = socket_in(net.topo.host_a(), SOCK_DGRAM, kHostIp, pa);
  int b = socket_in(net.topo.host_b(), SOCK_DGRAM, kJoinerIp, pb);
  if (a < 0 || b < 0) return state.SkipWithError("could not bind the UDP sockets");
  const auto to_b = v4(kJoinerPublic, pb), to_a = v4(kHostPublic, pa);
  timeval tv{0, 200'000};
  ::setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<char> buf(70'000);
    while (!stop) {
      ::sendto(a, "", 0, 0, reinterpret_cast<const sockaddr*>(&to_b), sizeof to_b);  // keeps our NAT open
      for (ssize_t n; !stop && (n = ::recv(a, buf.data(), buf.size(), 0)) >= 0;)
        if (n > 0)
          ::sendto(a, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to_b),
                   sizeof to_b);
    }
  });
  std::vector<char> msg(kDatagram, 0x5a), buf(70'000);
  bool through = false;
  for (int i = 0; i < 25 && !through; ++i) {
    ::sendto(b, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&to_a), sizeof to_a);
    through = ::recv(b, buf.data(), buf.size(), 0) == static_cast<ssize_t>(kDatagram);
  }
  while (::recv(b, buf.data(), buf.size(), MSG_DONTWAIT) >= 0) {
  }
  std::vector<double> us;
  if (!through) state.SkipWithError("no echo came through the NATs (did they keep the ports?)");
  for (auto _ : state) {
    if (!through) break;
    auto t0 = Clock::now();
    std::size_t sent = 0, back = 0;
    auto send_one = [&] {
      const auto n = std::min(kDatagram, size - sent);
      ::sendto(b, msg.data(), n, 0, reinterpret_cast<const sockaddr*>(&to_a), sizeof to_a);
      sent += n;
    };
    while (sent < size && sent < kWindow * kDatagram) send_one();
    for (ssize_t n; back < size && (n = ::recv(b, buf.data(), buf.size(), 0)) >= 0;) {
      back += static_cast<std::size_t>(n);
      if (sent < size) send_one();
    }
    if (back != size) {
      state.SkipWithError("echo lost");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  stop = true;
  echo.join();
  ::close(a);
  ::close(b);
  ve::bench::report_latency(state, us);
}

void udp_echo_relay(benchmark::State& state, const Net& net, std::size_t size) {
  TurnPeer a(net.topo.host_a(), kHostIp), b(net.topo.host_b(), kJoinerIp);
  if (!a.ready(Clock::now() + 10s) || !b.ready(Clock::now() + 10s))
    return state.SkipWithError("the relay gave no allocation");
  const auto a_relayed = *a.turn->status().relayed;
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    a.pump(
        Clock::time_point::max(), [&] { return stop.load(); },
        [&](const ve::p2p::SocketAddr& from, std::span<const std::uint8_t> d) {
          a.turn->send_to_peer(from, d, nanos());
        });
  });
  std::vector<std::uint8_t> msg(kDatagram, 0x5a);
  std::size_t sent = 0, back = 0;
  auto send_one = [&] {
    const auto n = std::min(kDatagram, size - sent);
    b.turn->send_to_peer(a_relayed, std::span(msg).first(n), nanos());
    sent += n;
  };
  auto on_echo = [&](const ve::p2p::SocketAddr&, std::span<const std::uint8_t> d) {
    back += d.size();
    if (sent < size) send_one();
  };
  // The first sends may meet a permission still being set up.
  bool through = false;
  for (int i = 0; i < 25 && !through; ++i) {
    back = 0;
    sent = size;  // one datagram alone
    b.turn->send_to_peer(a_relayed, msg, nanos());
    through = b.pump(
        Clock::now() + 200ms, [&] { return back > 0; }, on_echo);
  }
  b.pump(
      Clock::now() + 200ms, [] { return false; }, [](auto&, auto) {});
  std::vector<double> us;
  if (!through) state.SkipWithError("no echo came through the relay");
  for (auto _ : state) {
    if (!through) break;
    back = sent = 0;
    auto t0 = Clock::now();
    while (sent < size && sent < kWindow * kDatagram) send_one();
    if (!b.pump(
            Clock::now() + 2s, [&] { return back >= size; }, on_echo)) {
      state.SkipWithError("echo lost");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  stop = true;
  echo.join();
  ve::bench::report_latency(state, us);
}

// UDP from the joiner to the host and back: the bytes the clip move ships.
void BM_NatUdpEchoOfSnapshot(benchmark::State& state, Path path) {
  Net net(path);
  if (net.skip(state)) return;
  const auto size = snapshot_size();
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["datagrams"] = static_cast<double>((size + kDatagram - 1) / kDatagram);
  if (path == Path::Direct)
    udp_echo_direct(state, net, size);
  else
    udp_echo_relay(state, net, size);
}
// Fixed counts: each run of a benchmark makes its own topology.
BENCHMARK_CAPTURE(BM_NatUdpEchoOfSnapshot, direct, Path::Direct)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_NatUdpEchoOfSnapshot, relay, Path::Relay)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500)
    ->UseRealTime();

// A TCP connection between host and joiner over `path`: `sender` on the host,
// `receiver` on the joiner. False when none could be made.
bool tcp_pair(const Net& net, Path path, int& sender, int& receiver, std::string& why) {
  if (path == Path::Direct) {
    // Simultaneous open: each side's SYN opens its own NAT for the other's.
    const std::uint16_t pa = 43'000, pb = 44'000;
    sender = socket_in(net.topo.host_a(), SOCK_STREAM, kHostIp, pa);
    receiver = socket_in(net.topo.host_b(), SOCK_STREAM, kJoinerIp, pb);
    if (sender < 0 || receiver < 0) return why = "could not bind the TCP sockets", false;
    const auto to_b = v4(kJoinerPublic, pb), to_a = v4(kHostPublic, pa);
    for (int fd : {sender, receiver}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::connect(sender, reinterpret_cast<const sockaddr*>(&to_b), sizeof to_b);
    ::connect(receiver, reinterpret_cast<const sockaddr*>(&to_a), sizeof to_a);
    pollfd p[2] = {{sender, POLLOUT, 0}, {receiver, POLLOUT, 0}};
    for (auto until = Clock::now() + 10s; Clock::now() < until;) {
      ::poll(p, 2, 100);
      if ((p[0].revents & POLLOUT) && (p[1].revents & POLLOUT)) break;
    }
    for (int fd : {sender, receiver}) {
      int e = 0;
      socklen_t l = sizeof e;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &l);
      pollfd one{fd, POLLOUT, 0};
      if (e != 0 || ::poll(&one, 1, 0) != 1)
        return why = "the simultaneous TCP open did not get through the NATs", false;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return true;
  }
  // Through the relay's namespace: both sides dial out to a forwarder there,
  // the receiver first.
  int listener = socket_in(net.topo.pub(), SOCK_STREAM, "198.51.100.1", 0);
  if (listener < 0 || ::listen(listener, 2) != 0) return why = "no TCP forwarder", false;
  const auto fwd = v4("198.51.100.1", port_of(listener));
  std::thread forwarder([listener] {
    int to = ::accept(listener, nullptr, nullptr), from = ::accept(listener, nullptr, nullptr);
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = ::recv(from, buf.data(), buf.size(), 0)) > 0;)
      for (ssize_t off = 0; off < n;) {
        auto w = ::send(to, buf.data() + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
        if (w <= 0) break;
        off += w;
      }
    ::close(from);
    ::close(to);
    ::close(listener);
  });
  forwarder.detach();
  receiver = socket_in(net.topo.host_b(), SOCK_STREAM, kJoinerIp, 0);
  sender = socket_in(net.topo.host_a(), SOCK_STREAM, kHostIp, 0);
  if (::connect(receiver, reinterpret_cast<const sockaddr*>(&fwd), sizeof fwd) != 0 ||
      ::connect(sender, reinterpret_cast<const sockaddr*>(&fwd), sizeof fwd) != 0)
    return why = "could not reach the TCP forwarder", false;
  return true;
}

// The same 128 MB file read on the host, sent over one TCP connection and
// written out on the joiner.
void BM_NatPlainTcpCopy128MB(benchmark::State& state, Path path) {
  Net net(path);
  if (net.skip(state)) return;
  Files files;
  const auto copy = files.root / "joiner" / "tcp-copy";
  std::vector<char> buf(1 << 20);
  std::size_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int sender = -1, receiver = -1;
    std::string why;
    if (!tcp_pair(net, path, sender, receiver, why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.ResumeTiming();
    std::thread send_file([&] {
      std::vector<char> out(1 << 20);
      int f = ::open(files.source.c_str(), O_RDONLY | O_CLOEXEC);
      for (ssize_t n; (n = ::read(f, out.data(), out.size())) > 0;)
        for (ssize_t off = 0; off < n;) {
          auto w = ::send(sender, out.data() + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) break;
          off += w;
        }
      ::close(f);
      ::shutdown(sender, SHUT_WR);
    });
    int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    total = 0;
    for (ssize_t n; (n = ::recv(receiver, buf.data(), buf.size(), 0)) > 0; total += static_cast<std::size_t>(n))
      for (ssize_t off = 0; off < n;) {
        auto w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
        if (w <= 0) break;
        off += w;
      }
    ::close(out);
    send_file.join();
    ::close(sender);
    ::close(receiver);
    if (total != kBigFile) {
      state.SkipWithError("incomplete copy");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}
BENCHMARK_CAPTURE(BM_NatPlainTcpCopy128MB, direct, Path::Direct)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_NatPlainTcpCopy128MB, relay, Path::Relay)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
