// Two endpoints in two network namespaces joined by a veth pair, the path delayed
// and lossy. Needs root and `ip`; reports itself skipped where namespaces cannot be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "test_support.hpp"
#include "ve/p2p/endpoint.hpp"

namespace ve::p2p {
namespace {

using namespace std::chrono_literals;
using testing::pattern;

// Sends 20 MiB between two endpoints over a delayed, lossy link, takes the link down for two
// seconds, then opens a stream from the other end to show the connection survived. Namespaces
// builds the topology and deletes it in its destructor; in_netns binds each endpoint inside its
// namespace, after which the test drives both from its own thread. The impairment comes from netem
// where both qdiscs install, otherwise from a UdpPath forwarder, and the outage follows the same
// choice.
constexpr std::string_view kAlpn = "quillaro-collab/1";
// Applied once in each direction, so a round trip gains 80 ms.
constexpr auto kDelay = 40ms;
constexpr double kLoss = 0.05;

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Two namespaces "a" and "b", veth 10.231.0.1 <-> 10.231.0.2, torn down at the end.
struct Namespaces {
  std::string a = fmt::format("ve-p2p-a-{}", ::getpid()), b = fmt::format("ve-p2p-b-{}", ::getpid());
  // Linux allows 15 characters in an interface name, hence the modulo: pid 1234567 gives
  // "vpa34567".
  std::string va = fmt::format("vpa{}", ::getpid() % 100000), vb = fmt::format("vpb{}", ::getpid() % 100000);
  std::string why_not;
  bool netem = false;

  // Stops at the first failing step with the reason in why_not; namespaces already made are left
  // to the destructor.
  bool make() {
    if (::geteuid() != 0) return fail("needs root to create network namespaces");
    if (!run("ip -V")) return fail("the ip tool (iproute2) is not installed");
    if (!run("ip netns add " + a) || !run("ip netns add " + b)) return fail("ip netns add failed");
    // Addresses and link state come after the move, because an interface loses both when it
    // changes namespace.
    if (!run(fmt::format("ip link add {} type veth peer name {}", va, vb)) ||
        !run(fmt::format("ip link set {} netns {}", va, a)) || !run(fmt::format("ip link set {} netns {}", vb, b)) ||
        !run(fmt::format("ip -n {} addr add 10.231.0.1/24 dev {}", a, va)) ||
        !run(fmt::format("ip -n {} addr add 10.231.0.2/24 dev {}", b, vb)) ||
        !run(fmt::format("ip -n {} link set {} up", a, va)) || !run(fmt::format("ip -n {} link set {} up", b, vb)) ||
        !run(fmt::format("ip -n {} link set lo up", a)) || !run(fmt::format("ip -n {} link set lo up", b)))
      return fail("could not join the namespaces with a veth pair");
    // netem shapes only what leaves a device, so each end needs its own qdisc to impair both
    // directions. The loss is given in percent: 0.05 becomes 5.
    auto qdisc = [&](const std::string& ns, const std::string& dev) {
      return run(fmt::format("ip netns exec {} tc qdisc add dev {} root netem delay {}ms loss {}%", ns, dev,
                             kDelay.count(), kLoss * 100));
    };
    netem = qdisc(a, va) && qdisc(b, vb);
    return true;
  }
  bool fail(std::string why) {
    why_not = std::move(why);
    return false;
  }
  // Taking down one end of a veth pair stops traffic both ways.
  void link(bool up) { run(fmt::format("ip -n {} link set {} {}", a, va, up ? "up" : "down")); }
  ~Namespaces() {
    run("ip netns del " + a);
    run("ip netns del " + b);
  }
};

// Runs `fn` on a thread that has entered namespace `ns`; sockets it opens stay there.
void in_netns(const std::string& ns, const std::function<void()>& fn) {
  // setns changes only the calling thread, so the test's own thread keeps its namespace. Joining
  // before return keeps the captured references valid.
  std::thread t([&] {
    int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
    ::close(fd);
    fn();
  });
  t.join();
}

TEST(P2pNetns, LossyDelayedPathCarriesTwentyMebibytesAndSurvivesAnOutage) {
  Namespaces ns;
  if (!ns.make()) GTEST_SKIP() << "network namespaces unavailable: " << ns.why_not;
  ::testing::Test::RecordProperty("impairment",
                                  ns.netem ? "tc netem" : "in-test forwarder (no sch_netem in this kernel)");
  std::printf("path impairment: %s, %lld ms delay and %.0f %% loss each way\n",
              ns.netem ? "tc netem" : "in-test UDP forwarder (this kernel has no sch_netem)",
              static_cast<long long>(kDelay.count()), kLoss * 100);

  // Declared after ns, so the endpoints are destroyed before the namespaces are deleted.
  Endpoint a, b;
  std::unique_ptr<testing::UdpPath> path;
  in_netns(ns.a, [&] {
    EndpointOptions o;
    o.secret_key = testing::random_key();
    o.bind_addr = SocketAddr::v4_of({10, 231, 0, 1}, 0);
    a = *Endpoint::bind(o);
  });
  in_netns(ns.b, [&] {
    EndpointOptions o;
    o.secret_key = testing::random_key();
    o.bind_addr = SocketAddr::v4_of({10, 231, 0, 2}, 0);
    b = *Endpoint::bind(o);
    // Where the kernel lacks netem, a forwarder on the far side of the veth
    // impairs the path instead.
    if (!ns.netem)
      path = std::make_unique<testing::UdpPath>(b.local_addr(), SocketAddr::v4_of({10, 231, 0, 2}, 0),
                                                testing::PathImpairment{kDelay, kLoss});
  });
  b.set_alpns({std::string(kAlpn)});
  EndpointAddr to_b = b.addr();
  // Replaces b's own addresses; if they stayed listed, a could connect around the forwarder and
  // miss the impairment.
  if (path) to_b.direct_addrs = {path->addr()};

  auto conn = a.connect(to_b, kAlpn, after(20s));
  ASSERT_TRUE(conn) << conn.error().message;
  auto in = b.accept(after(20s));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->remote_id(), a.id());

  const auto data = pattern(20 << 20, 4);
  auto s = conn->open_uni(after(5s));
  ASSERT_TRUE(s);
  // Writing on a second thread lets write_all wait for flow control while this thread reads.
  std::thread writer([&] {
    ASSERT_TRUE(s->write_all(data, after(120s)));
    ASSERT_TRUE(s->finish());
    ASSERT_TRUE(s->wait_received(after(120s)));
  });
  auto r = in->accept_uni(after(20s));
  ASSERT_TRUE(r);
  auto started = Clock::now();
  auto got = r->read_to_end(data.size(), after(120s));
  // Joined ahead of the ASSERT on got, whose early return would destroy a joinable thread and end
  // the process.
  writer.join();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(*got == data);
  std::printf("20 MiB across the impaired path in %.1f s\n",
              std::chrono::duration<double>(Clock::now() - started).count());

  // Two seconds with the link down, well inside the idle timeout.
  if (path)
    path->cut(true);
  else
    ns.link(false);
  std::this_thread::sleep_for(2s);
  if (path)
    path->cut(false);
  else
    ns.link(true);
  EXPECT_FALSE(conn->close_reason());
  // Opened by the accepting side, so the check after the outage runs against the direction of the
  // first transfer.
  auto again = in->open_bi(after(20s));
  ASSERT_TRUE(again);
  // Written in full before this same thread reads, so the data must fit in what the connection
  // buffers.
  ASSERT_TRUE(again->send.write_all(pattern(100'000, 9), after(20s)));
  ASSERT_TRUE(again->send.finish());
  auto back = conn->accept_bi(after(20s));
  ASSERT_TRUE(back) << back.error().message;
  auto echoed = back->recv.read_to_end(100'000, after(20s));
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(*echoed, pattern(100'000, 9));
  EXPECT_FALSE(conn->close_reason());
  a.close();
  b.close();
}

}  // namespace
}  // namespace ve::p2p
