// The relay client against a real TURN server, and paths across NATs.
#include <gtest/gtest.h>

#include <thread>

#include "../src/stun.hpp"
#include "nat_topology.hpp"
#include "test_support.hpp"
#include "ve/p2p/endpoint.hpp"

namespace ve::p2p {
namespace {

using namespace std::chrono_literals;
using testing::Nat;
using testing::NatTopology;
using testing::pattern;

// Checks the STUN codec and the relay URL parser on their own, then runs whole endpoints behind
// emulated NATs with a TURN server. The endpoint tests build a NatTopology, start the relay, bind
// endpoints with bind_in and wait for them to come online before using their relay state. Those
// that connect then move checked data with exchange, and poll with within where the path is
// expected to change. They differ in the kind of NAT and in what is taken away: the relay, the
// direct path or the right password.
constexpr std::string_view kAlpn = "quillaro-collab/1";

TEST(Stun, MessagesRoundTripAndIntegrityCoversEveryByte) {
  const auto tx = stun::new_tx();
  const auto key = stun::long_term_key("user", "realm", "pass");
  const auto peer = SocketAddr::v4_of({198, 51, 100, 7}, 50123);
  // Both families are needed: STUN masks an IPv4 address with the magic cookie alone, but an IPv6
  // address with the cookie and the transaction id.
  const auto peer6 = SocketAddr::v6_of({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 3478);
  stun::Builder b(stun::kCreatePermission, stun::kRequest, tx);
  b.xor_addr(stun::kXorPeerAddress, peer).xor_addr(stun::kXorRelayedAddress, peer6).text(stun::kRealm, "realm");
  const auto bytes = b.finish(key);
  auto m = stun::parse(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->method, stun::kCreatePermission);
  EXPECT_EQ(m->cls, stun::kRequest);
  EXPECT_EQ(m->tx, tx);
  EXPECT_EQ(m->xor_addr(stun::kXorPeerAddress), peer);
  EXPECT_EQ(m->xor_addr(stun::kXorRelayedAddress), peer6);
  EXPECT_EQ(m->text(stun::kRealm), "realm");
  EXPECT_TRUE(m->integrity_ok(key));
  EXPECT_FALSE(m->integrity_ok(stun::long_term_key("user", "realm", "other")));
  // Adding 32 to i, instead of subtracting it from the size, avoids unsigned wrap-around on a
  // short message. For 100 bytes the last index tried is 67.
  for (std::size_t i = 0; i + 32 < bytes.size(); ++i) {  // every byte before MESSAGE-INTEGRITY's value
    auto bad = bytes;
    bad[i] ^= 0x01;
    auto t = stun::parse(bad);
    // Either refusal counts, since a flipped header byte can make parsing fail before there is an
    // integrity value to check.
    EXPECT_TRUE(!t || !t->integrity_ok(key)) << "byte " << i;
  }
  // Methods above 0x00F keep their bits apart from the class bits.
  stun::Builder hi(0x0ABC, stun::kError, tx);
  auto h = stun::parse(hi.finish());
  ASSERT_TRUE(h);
  // STUN puts the two class bits at positions 4 and 8 of the type, between the method bits. Method
  // 0x0ABC spreads out to 0x2A6C, and the error class adds 0x0110, giving 0x2B7C on the wire.
  EXPECT_EQ(h->method, 0x0ABC);
  EXPECT_EQ(h->cls, stun::kError);
}

TEST(Stun, MalformedMessagesAreRefused) {
  stun::Builder b(stun::kBinding, stun::kSuccess, stun::new_tx());
  // The attribute starts after the 20-byte header, with its length in bytes 22 and 23. Setting
  // byte 22 to 0x7f turns the length 1 into 0x7f01, or 32513, far past the end.
  auto good = b.text(stun::kSoftware, "x").finish();
  // Shows the unspoiled message parses, so each refusal below comes from its one change.
  ASSERT_TRUE(stun::parse(good));
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  } cases[] = {
      {"cut short", [](auto& v) { v.resize(v.size() - 3); }},
      {"length not a multiple of 4", [](auto& v) { v[3] += 1; }},
      {"attribute past the end", [](auto& v) { v[22] = 0x7f; }},
      {"no magic cookie", [](auto& v) { v[4] = 0; }},
      {"top bits set", [](auto& v) { v[0] |= 0x80; }},
  };
  for (auto& c : cases) {
    auto v = good;
    c.spoil(v);
    EXPECT_FALSE(stun::parse(v)) << c.what;
  }
}

TEST(RelayUrl, ParsesTheUrlFormsOfRelays) {
  // Where ok is false the fields after it are not compared, because the loop moves on once it has
  // checked the error text.
  struct Case {
    std::string text;
    bool ok;
    bool turn;
    std::string host;
    std::uint16_t port;
    std::string peer;
  } cases[] = {
      {"turn:relay.example.org", true, true, "relay.example.org", 3478, ""},
      {"turn:198.51.100.1:3479?transport=udp", true, true, "198.51.100.1", 3479, ""},
      {"stun:stun.example.org:19302", true, false, "stun.example.org", 19302, ""},
      {"turn:[2001:db8::1]:3478", true, true, "2001:db8::1", 3478, ""},
      {"turn:198.51.100.1:3478?transport=udp&peer=198.51.100.1:49152", true, true, "198.51.100.1", 3478,
       "198.51.100.1:49152"},
      {"turn:relay.example.org?transport=tcp", false, true, "", 0, ""},
      {"turns:relay.example.org", false, true, "", 0, ""},
      {"https://relay.example.org", false, true, "", 0, ""},
      {"turn:", false, true, "", 0, ""},
      {"turn:relay.example.org:0", false, true, "", 0, ""},
      {"turn:relay.example.org:99999", false, true, "", 0, ""},
      {"turn:user@relay.example.org", false, true, "", 0, ""},
      {"turn:relay:3478?peer=nonsense", false, true, "", 0, ""},
  };
  for (auto& c : cases) {
    auto u = parse_relay_url(c.text);
    ASSERT_EQ(u.has_value(), c.ok) << c.text;
    if (!u) {
      EXPECT_FALSE(u.error().empty());
      continue;
    }
    EXPECT_EQ(u->turn, c.turn) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->peer ? u->peer->to_string() : "", c.peer) << c.text;
    // Printing and parsing again must give the same relay. The IPv6 row depends on to_string
    // putting back the brackets that host is stored without, or the port could not be told from
    // the address.
    auto again = parse_relay_url(u->to_string());
    ASSERT_TRUE(again) << u->to_string();
    EXPECT_EQ(again->host, u->host);
    EXPECT_EQ(again->port, u->port);
    EXPECT_EQ(again->peer, u->peer);
  }
}

// Binds inside the namespace so the socket belongs to that host; `ip` must be an address
// configured there. Port 0 lets the kernel choose, so callers read the real port from
// local_addr().
Endpoint bind_in(const std::string& ns, const char* ip, std::optional<RelayConfig> relay) {
  Endpoint out;
  NatTopology::in_netns(ns, [&] {
    EndpointOptions o;
    o.secret_key = testing::random_key();
    o.bind_addr = SocketAddr::parse(fmt::format("{}:0", ip));
    o.relay = std::move(relay);
    out = *Endpoint::bind(o);
  });
  return out;
}

// Sends n patterned bytes from a to b on a new one-way stream and compares them on arrival. A
// failed ASSERT leaves only this function, so the calling test carries on with the failure
// recorded.
void exchange(Connection& a, Connection& b, std::size_t n) {
  const auto data = pattern(n, 11);
  auto s = a.open_uni(after(10s));
  ASSERT_TRUE(s);
  // The writer has its own thread because write_all may wait for the reader to make room.
  std::thread writer([&] {
    EXPECT_TRUE(s->write_all(data, after(60s)));
    EXPECT_TRUE(s->finish());
  });
  auto r = b.accept_uni(after(20s));
  ASSERT_TRUE(r) << r.error().message;
  auto got = r->read_to_end(n, after(60s));
  writer.join();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(*got == data);
}

// Behind a NAT that gives every destination a new port, a joiner cannot be
// reached at the address the relay's server saw: only the relay carries it.
TEST(P2pRelay, ASymmetricNatIsCrossedThroughTheRelay) {
  // Declared before the endpoints, here and in the tests below, so the topology outlives them.
  NatTopology net;
  // Only a machine that cannot build the topology skips; once it is available, a failing make or
  // start_relay fails the test.
  if (!net.available()) GTEST_SKIP() << "NAT topology unavailable: " << net.why_not();
  ASSERT_TRUE(net.make(Nat::EndpointIndependent, Nat::Symmetric)) << net.why_not();
  ASSERT_TRUE(net.start_relay()) << net.why_not();

  auto host = bind_in(net.host_a(), "10.1.0.2", NatTopology::relay_config());
  // Coming online does not mean the relay accepted us: the wrong-credentials test gets true here
  // with a Failed relay, so the state is checked separately.
  ASSERT_TRUE(host.wait_online(after(10s)));
  auto st = host.relay_status();
  ASSERT_EQ(st.state, RelayState::Ready) << st.error;
  // Its public address is the router's, and its allocation is on the server.
  ASSERT_TRUE(st.reflexive);
  EXPECT_EQ(st.reflexive->to_string().substr(0, 13), "198.51.100.2:");
  ASSERT_TRUE(st.relayed);
  EXPECT_EQ(st.relayed->to_string().substr(0, 13), "198.51.100.1:");
  auto addr = host.addr();
  ASSERT_TRUE(addr.relay_url);
  // The URL carries the host's relayed address, so a joiner holding only this address knows where
  // on the server to reach it.
  EXPECT_NE(addr.relay_url->find("peer=" + st.relayed->to_string()), std::string::npos) << *addr.relay_url;
  EXPECT_TRUE(addr.direct_addrs.contains(*st.reflexive));
  EXPECT_TRUE(addr.direct_addrs.contains(*SocketAddr::parse("10.1.0.2:" + std::to_string(host.local_addr().port))));
  host.set_alpns({std::string(kAlpn)});

  auto joiner = bind_in(net.host_b(), "10.2.0.2", NatTopology::relay_config());
  // The joiner was not waited for, so these 30 seconds also cover any relay setup it still has to
  // do.
  auto conn = joiner.connect(addr, kAlpn, after(30s));
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_EQ(conn->path_kind(), PathKind::Relayed);
  auto in = host.accept(after(10s));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->remote_id(), joiner.id());
  EXPECT_EQ(in->path_kind(), PathKind::Relayed);
  exchange(*conn, *in, 4 << 20);
  exchange(*in, *conn, 1 << 20);
  joiner.close();
  host.close();
}

// Polls f about every 20 ms until it holds or the limit passes. f runs many times, so it should
// only observe, and a call that blocks is not cut short by the limit.
template <class F>
bool within(std::chrono::seconds limit, F&& f) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return f();
}

// Behind NATs that keep a host's port for every destination, the two sides
// open each other's NAT and the connection leaves the relay for the direct
// path; the streams under way carry on across the move.
TEST(P2pRelay, EndpointIndependentNatsMoveToTheDirectPathAfterPunching) {
  NatTopology net;
  if (!net.available()) GTEST_SKIP() << "NAT topology unavailable: " << net.why_not();
  ASSERT_TRUE(net.make(Nat::EndpointIndependent, Nat::EndpointIndependent)) << net.why_not();
  ASSERT_TRUE(net.start_relay()) << net.why_not();
  auto host = bind_in(net.host_a(), "10.1.0.2", NatTopology::relay_config());
  ASSERT_TRUE(host.wait_online(after(10s)));
  host.set_alpns({std::string(kAlpn)});
  auto joiner = bind_in(net.host_b(), "10.2.0.2", NatTopology::relay_config());
  ASSERT_TRUE(joiner.wait_online(after(10s)));
  auto conn = joiner.connect(host.addr(), kAlpn, after(30s));
  ASSERT_TRUE(conn) << conn.error().message;
  auto in = host.accept(after(10s));
  ASSERT_TRUE(in);
  // A transfer that starts on the relay and ends on the direct path.
  std::thread during([&] { exchange(*conn, *in, 8 << 20); });
  // EXPECT rather than ASSERT, so a failure still reaches the join of the transfer thread.
  EXPECT_TRUE(within(20s, [&] { return conn->path_kind() == PathKind::Direct; }));
  EXPECT_TRUE(within(20s, [&] { return in->path_kind() == PathKind::Direct; }));
  during.join();
  // The host now sees the joiner at the public address of the joiner's router, not at the relay's
  // 198.51.100.1.
  EXPECT_EQ(in->remote_addr().to_string().substr(0, 13), "198.51.100.3:");
  exchange(*in, *conn, 1 << 20);
  // The relay is no longer needed: with it gone the session goes on.
  net.stop_relay();
  exchange(*conn, *in, 1 << 20);
  EXPECT_FALSE(conn->close_reason());
  joiner.close();
  host.close();
}

// A direct path that stops carrying packets midway through a transfer: the
// dialling side notices the silence long before the idle timeout, goes back to
// the relay it came up on, and the transfer and the connection carry on.
TEST(P2pRelay, ADirectPathThatGoesSilentFallsBackToTheRelay) {
  NatTopology net;
  if (!net.available()) GTEST_SKIP() << "NAT topology unavailable: " << net.why_not();
  ASSERT_TRUE(net.make(Nat::EndpointIndependent, Nat::EndpointIndependent)) << net.why_not();
  ASSERT_TRUE(net.start_relay()) << net.why_not();
  auto host = bind_in(net.host_a(), "10.1.0.2", NatTopology::relay_config());
  ASSERT_TRUE(host.wait_online(after(10s)));
  host.set_alpns({std::string(kAlpn)});
  auto joiner = bind_in(net.host_b(), "10.2.0.2", NatTopology::relay_config());
  ASSERT_TRUE(joiner.wait_online(after(10s)));
  auto conn = joiner.connect(host.addr(), kAlpn, after(30s));
  ASSERT_TRUE(conn) << conn.error().message;
  auto in = host.accept(after(10s));
  ASSERT_TRUE(in);
  // Both ends must be direct before the cut, or finding them relayed afterwards would prove
  // nothing.
  ASSERT_TRUE(within(20s, [&] { return conn->path_kind() == PathKind::Direct; }));
  ASSERT_TRUE(within(20s, [&] { return in->path_kind() == PathKind::Direct; }));

  // Each way a stream larger than both windows, so most of it is still to be
  // sent when the path goes.
  constexpr std::size_t kSize = 48 << 20, kBeforeCut = 2 << 20;
  // Different seeds, so mixing up the two directions would show in the final comparison.
  const auto up = pattern(kSize, 3), down = pattern(kSize, 5);
  auto to_host = conn->open_uni(after(10s));
  auto to_joiner = in->open_uni(after(10s));
  ASSERT_TRUE(to_host && to_joiner);
  std::thread w1([&] { EXPECT_TRUE(to_host->write_all(up, after(90s)) && to_host->finish()); });
  std::thread w2([&] { EXPECT_TRUE(to_joiner->write_all(down, after(90s)) && to_joiner->finish()); });
  auto at_host = in->accept_uni(after(10s));
  auto at_joiner = conn->accept_uni(after(10s));
  ASSERT_TRUE(at_host && at_joiner);
  std::vector<std::uint8_t> got_up(kSize), got_down(kSize);
  // Reading 2 MiB each way proves both streams are moving. Nothing more is read until the fallback
  // has been checked, so flow control holds back much of the other 46 MiB across the cut.
  ASSERT_TRUE(at_host->read_exact(std::span(got_up).first(kBeforeCut), after(20s)));
  ASSERT_TRUE(at_joiner->read_exact(std::span(got_down).first(kBeforeCut), after(20s)));

  ASSERT_TRUE(net.cut_direct()) << net.why_not();
  const auto cut = Clock::now();
  EXPECT_TRUE(within(20s, [&] { return conn->path_kind() == PathKind::Relayed; }));
  const auto noticed = Clock::now() - cut;
  EXPECT_TRUE(within(20s, [&] { return in->path_kind() == PathKind::Relayed; }));
  // Well inside the 30 s idle timeout that would have ended the connection.
  EXPECT_LT(noticed, 15s);
  // The two remainders are read at the same time, each landing right after its first 2 MiB, so the
  // whole buffers can be compared below.
  std::thread r1([&] { EXPECT_TRUE(at_host->read_exact(std::span(got_up).subspan(kBeforeCut), after(90s))); });
  auto rest = at_joiner->read_exact(std::span(got_down).subspan(kBeforeCut), after(90s));
  // All three threads are joined before the ASSERT on rest, because returning with one still
  // joinable would end the process.
  r1.join();
  w1.join();
  w2.join();
  ASSERT_TRUE(rest) << rest.error().message;
  EXPECT_TRUE(got_up == up);
  EXPECT_TRUE(got_down == down);
  // Both ends now address each other's relayed address on the server.
  EXPECT_EQ(conn->remote_addr().to_string().substr(0, 13), "198.51.100.1:");
  EXPECT_EQ(in->remote_addr().to_string().substr(0, 13), "198.51.100.1:");
  // Fresh streams in both directions show that the connection still opens new ones after the move,
  // besides finishing the old ones.
  exchange(*conn, *in, 1 << 20);
  exchange(*in, *conn, 1 << 20);
  EXPECT_FALSE(conn->close_reason());
  EXPECT_FALSE(in->close_reason());
  joiner.close();
  host.close();
}

TEST(P2pRelay, WrongCredentialsAndTheSharedSecretMechanism) {
  NatTopology net;
  if (!net.available()) GTEST_SKIP() << "NAT topology unavailable: " << net.why_not();
  ASSERT_TRUE(net.make(Nat::EndpointIndependent, Nat::EndpointIndependent)) << net.why_not();
  ASSERT_TRUE(net.start_relay()) << net.why_not();
  auto bad = NatTopology::relay_config();
  bad.credential = "not-the-password";
  auto e = bind_in(net.host_a(), "10.1.0.2", bad);
  // Returns true although the relay refuses the login: waiting ends once the outcome is known,
  // good or bad.
  ASSERT_TRUE(e.wait_online(after(20s)));
  auto st = e.relay_status();
  EXPECT_EQ(st.state, RelayState::Failed);
  // The open parenthesis is deliberate: only the start of the message is fixed, and whatever
  // follows 401 may vary.
  EXPECT_NE(st.error.find("refused the credentials (401"), std::string::npos) << st.error;
  // The password must not appear in an error text that may end up in a log or on screen.
  EXPECT_EQ(st.error.find("not-the-password"), std::string::npos);
  // Without an allocation there is nothing to reach through the relay, so the address must not
  // offer one.
  EXPECT_FALSE(e.addr().relay_url);
  e.close();

  net.stop_relay();
  ASSERT_TRUE(net.start_relay("the-servers-secret")) << net.why_not();
  // Here the credential field holds the secret the server was just restarted with, not the
  // password of a fixed account.
  auto shared = RelayConfig{NatTopology::kRelayUrl, "alice", "the-servers-secret", RelayAuth::SharedSecret};
  auto s = bind_in(net.host_a(), "10.1.0.2", shared);
  ASSERT_TRUE(s.wait_online(after(20s)));
  EXPECT_EQ(s.relay_status().state, RelayState::Ready) << s.relay_status().error;
  EXPECT_TRUE(s.addr().relay_url);
  s.close();
}

}  // namespace
}  // namespace ve::p2p
