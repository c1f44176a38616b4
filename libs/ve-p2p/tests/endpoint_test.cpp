/*
 * Runs endpoints in one process against each other and checks handshakes, streams, flow control
 * limits and closing. A test gives the server its ALPNs, dials it from the client, accepts the
 * connection, then opens streams on one side and accepts them on the other. Where a write or a
 * close has to overlap a waiting call, one of the two runs on its own thread. Deadlines built with
 * after() turn a call that would hang into a failed check.
 */
#include "ve/p2p/endpoint.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_support.hpp"

namespace ve::p2p {
namespace {

using namespace std::chrono_literals;
using testing::bind_loopback;
using testing::pattern;

constexpr std::string_view kAlpn = "quillaro-collab/1";

// The connections are named after the peer they lead to: to_server is the client's handle and
// to_client the server's. Both stay default-made until connect() has run, and tests of failing
// handshakes never call it.
struct Pair {
  Endpoint server = bind_loopback();
  Endpoint client = bind_loopback();
  Connection to_server, to_client;

  explicit Pair(std::vector<std::string> alpns = {std::string(kAlpn)}) { server.set_alpns(std::move(alpns)); }
  // A separate void method because gtest's ASSERT macros return from the function they stand in,
  // which a constructor does not allow. Dialling and accepting can share one thread: connect
  // finishes the handshake before the server's accept is called.
  void connect() {
    auto c = client.connect(server.addr(), kAlpn, after(5s));
    ASSERT_TRUE(c) << c.error().message;
    to_server = *c;
    auto a = server.accept(after(5s));
    ASSERT_TRUE(a) << a.error().message;
    to_client = *a;
  }
};

TEST(P2pHandshake, EachSideSeesTheOthersKey) {
  Pair p;
  p.connect();
  EXPECT_EQ(p.to_server.remote_id(), p.server.id());
  EXPECT_EQ(p.to_client.remote_id(), p.client.id());
  EXPECT_EQ(p.to_server.alpn(), kAlpn);
  EXPECT_EQ(p.to_client.alpn(), kAlpn);
}

TEST(P2pHandshake, WrongExpectedKeyFailsTheHandshake) {
  Pair p;
  auto addr = p.server.addr();
  // Flips one bit of the expected id and leaves the address right, so the dial reaches the real
  // server and fails on its key, not on a missing answer.
  addr.id[0] ^= 1;
  auto c = p.client.connect(addr, kAlpn, after(5s));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::Refused);
  EXPECT_NE(c.error().message.find("not the endpoint id dialled"), std::string::npos) << c.error().message;
  // The server must not hand out a connection for the failed handshake either. The short wait is
  // the price of checking that nothing comes.
  EXPECT_FALSE(p.server.accept(after(300ms)));
}

TEST(P2pHandshake, AnotherAlpnIsRefused) {
  Pair p;
  auto c = p.client.connect(p.server.addr(), "other-protocol/1", after(5s));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::Refused) << c.error().message;
  EXPECT_FALSE(p.server.accept(after(300ms)));
}

TEST(P2pHandshake, NoAddressOrClosedPeer) {
  auto client = bind_loopback();
  EndpointAddr none;
  none.id = client.id();
  EXPECT_FALSE(client.connect(none, kAlpn, after(1s)));
  // A port where nobody answers: the deadline ends the attempt.
  auto gone = bind_loopback();
  // Read while the endpoint is still open, so it names a port that was really bound and that
  // close() then gives up.
  auto addr = gone.addr();
  gone.close();
  auto c = client.connect(addr, kAlpn, after(500ms));
  ASSERT_FALSE(c);
}

TEST(P2pStreams, BiStreamOfOneMebibyteReadsWholeWithinItsLimit) {
  Pair p;
  p.connect();
  const auto data = pattern(1 << 20);
  // The limit is inclusive: 1048576 bytes pass a limit of 1048576 and fail one of 1048575 with
  // Kind::Limit.
  for (std::size_t limit : {std::size_t{1} << 20, (std::size_t{1} << 20) - 1}) {
    auto bi = p.to_server.open_bi(after(5s));
    ASSERT_TRUE(bi);
    // Writes on its own thread, since write_all may have to wait for credit that only the reader
    // below can give back.
    std::thread writer([&] {
      ASSERT_TRUE(bi->send.write_all(data, after(10s)));
      ASSERT_TRUE(bi->send.finish());
    });
    auto in = p.to_client.accept_bi(after(5s));
    ASSERT_TRUE(in) << in.error().message;
    auto got = in->recv.read_to_end(limit, after(10s));
    // Joined before the result is checked: a failing ASSERT returns at once, and destroying a
    // thread that is still joinable ends the process.
    writer.join();
    if (limit == data.size()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, data);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, Error::Kind::Limit);
    }
  }
  // The connection serves on after a stream over its limit.
  auto bi = p.to_client.open_bi(after(5s));
  ASSERT_TRUE(bi);
  ASSERT_TRUE(bi->send.write_all(pattern(10), after(5s)));
  ASSERT_TRUE(bi->send.finish());
  auto in = p.to_server.accept_bi(after(5s));
  ASSERT_TRUE(in);
  auto got = in->recv.read_to_end(100, after(5s));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, pattern(10));
}

// What a receiver takes without waiting: a stream whose end is there, within
// the limit; until then nothing, and nothing is read.
TEST(P2pStreams, TakeWholeGivesAStreamOnlyOnceItsEndIsThereWithinTheLimit) {
  Pair p;
  p.connect();
  auto bi = p.to_server.open_bi(after(5s));
  ASSERT_TRUE(bi);
  const auto data = pattern(10);
  ASSERT_TRUE(bi->send.write_all(data, after(5s)));
  auto in = p.to_client.accept_bi(after(5s));
  ASSERT_TRUE(in) << in.error().message;
  std::vector<std::uint8_t> head(4);
  // Takes 4 of the 10 bytes first, so that take_whole has to count its limit against the 6 unread
  // bytes, not the whole stream.
  ASSERT_TRUE(in->recv.read_exact(head, after(5s)));
  EXPECT_FALSE(in->recv.take_whole(100)) << "the end has not been sent";
  ASSERT_TRUE(bi->send.finish());
  const std::vector<std::uint8_t> rest(data.begin() + 4, data.end());
  std::optional<std::vector<std::uint8_t>> got;
  for (auto until = after(5s); !got && Clock::now() < until; std::this_thread::yield()) {
    // Asked first in each round, with 5 for the 6 bytes left. It must refuse before and after the
    // end arrives, and must consume nothing when it does, or the call with 6 below could not
    // return the full rest.
    EXPECT_FALSE(in->recv.take_whole(rest.size() - 1)) << "over the limit";
    got = in->recv.take_whole(rest.size());
  }
  ASSERT_TRUE(got) << "the end never arrived";
  EXPECT_EQ(*got, rest);
}

TEST(P2pStreams, FiftyConcurrentUniStreamsArriveIntact) {
  Pair p;
  p.connect();
  constexpr int kStreams = 50;
  std::vector<std::thread> writers;
  for (int i = 0; i < kStreams; ++i) {
    // The index is captured by value, because the loop goes on changing i while the threads run.
    writers.emplace_back([&, i] {
      auto s = p.to_server.open_uni(after(10s));
      ASSERT_TRUE(s) << s.error().message;
      auto data = pattern(1000 + i * 3000, i);
      // Streams may be accepted in another order than they were opened, so the first byte carries
      // the index. The reader rebuilds the expected length and content from it: index 2 means 7000
      // bytes, index 49 means 148000.
      data[0] = static_cast<std::uint8_t>(i);
      ASSERT_TRUE(s->write_all(data, after(10s)));
      ASSERT_TRUE(s->finish());
    });
  }
  std::vector<bool> seen(kStreams);
  for (int i = 0; i < kStreams; ++i) {
    auto r = p.to_client.accept_uni(after(10s));
    ASSERT_TRUE(r) << r.error().message;
    auto got = r->read_to_end(1 << 20, after(10s));
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_FALSE(got->empty());
    int idx = (*got)[0];
    // Must be fatal: the byte can hold up to 255, and idx is used below to index the 50 entries of
    // seen.
    ASSERT_LT(idx, kStreams);
    auto want = pattern(1000 + idx * 3000, idx);
    want[0] = static_cast<std::uint8_t>(idx);
    EXPECT_EQ(*got, want);
    // Fifty reads, each with an index below 50 and none repeated, prove that every stream arrived
    // once.
    EXPECT_FALSE(seen[idx]);
    seen[idx] = true;
  }
  for (auto& w : writers) w.join();
}

TEST(P2pStreams, FinishedStreamsGiveTheirSlotBack) {
  Limits few;
  few.max_streams_uni = 4;
  few.max_streams_bidi = 4;
  Endpoint server = bind_loopback(few);
  Endpoint client = bind_loopback(few);
  server.set_alpns({std::string(kAlpn)});
  auto c = client.connect(server.addr(), kAlpn, after(5s));
  ASSERT_TRUE(c);
  auto in = server.accept(after(5s));
  ASSERT_TRUE(in);
  // Far more streams in a row than the peer may hold open at once.
  for (int i = 0; i < 40; ++i) {
    // With 4 slots, the fifth round (i = 4) can open a stream only if an earlier one has given its
    // slot back within the deadline.
    auto s = c->open_uni(after(5s));
    ASSERT_TRUE(s) << i << ": " << s.error().message;
    ASSERT_TRUE(s->write_all(pattern(100, i), after(5s)));
    ASSERT_TRUE(s->finish());
    auto r = in->accept_uni(after(5s));
    ASSERT_TRUE(r);
    ASSERT_EQ(*r->read_to_end(100, after(5s)), pattern(100, i));
    // The same for bidirectional streams, opened from the other side. Such a stream is over only
    // when both directions have ended, so each side finishes its half and reads the other's end; a
    // limit of 0 accepts an empty stream.
    auto bi = in->open_bi(after(5s));
    ASSERT_TRUE(bi) << i << ": " << bi.error().message;
    ASSERT_TRUE(bi->send.finish());
    auto peer = c->accept_bi(after(5s));
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->recv.read_to_end(0, after(5s)));
    ASSERT_TRUE(peer->send.finish());
    ASSERT_TRUE(bi->recv.read_to_end(0, after(5s)));
  }
}

TEST(P2pStreams, WaitReceivedMeansThePeerHoldsEveryByte) {
  Pair p;
  p.connect();
  auto s = p.to_server.open_uni(after(5s));
  ASSERT_TRUE(s);
  const auto data = pattern(300'000, 7);
  ASSERT_TRUE(s->write_all(data, after(5s)));
  ASSERT_TRUE(s->finish());
  // Succeeds although nobody has accepted the stream yet: it tells that the peer's endpoint has
  // the bytes, not that a reader took them.
  ASSERT_TRUE(s->wait_received(after(5s)));
  // Closing right after loses nothing: the reader still gets the whole stream.
  p.to_server.close(0, "done");
  auto r = p.to_client.accept_uni(after(5s));
  ASSERT_TRUE(r);
  auto got = r->read_to_end(1 << 20, after(5s));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, data);
}

TEST(P2pStreams, WaitReceivedWaitsForAReaderThatHoldsBackCredit) {
  Limits small;
  // A 64 KiB window against a stream of 1 MiB, 16 times as much. The connection window is larger,
  // so the stream's own window is the one that holds the sender back.
  small.stream_window = 64 << 10;
  small.connection_window = 256 << 10;
  Endpoint server = bind_loopback(small);
  Endpoint client = bind_loopback();
  server.set_alpns({std::string(kAlpn)});
  auto c = client.connect(server.addr(), kAlpn, after(5s));
  ASSERT_TRUE(c);
  auto in = server.accept(after(5s));
  ASSERT_TRUE(in);
  auto s = c->open_uni(after(5s));
  ASSERT_TRUE(s);
  const auto data = pattern(1 << 20, 3);
  // The reader's window is far smaller than the stream: the sender cannot finish
  // before the reader has started taking bytes out.
  std::atomic<bool> reading{false};
  std::thread writer([&] {
    ASSERT_TRUE(s->write_all(data, after(10s)));
    ASSERT_TRUE(s->finish());
    ASSERT_TRUE(s->wait_received(after(10s)));
    EXPECT_TRUE(reading.load());
  });
  auto r = in->accept_uni(after(5s));
  ASSERT_TRUE(r);
  // Leaves the writer time to return too early, which its check of the flag would then catch.
  std::this_thread::sleep_for(200ms);
  // Set before the first read, so the writer cannot be released by new credit and still see false.
  reading = true;
  auto got = r->read_to_end(data.size(), after(10s));
  writer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, data);
}

TEST(P2pConnection, CloseReachesThePeerWithItsReason) {
  Pair p;
  p.connect();
  std::thread closer([&] {
    // The delay lets closed(), which has no deadline here, be waiting already when the close
    // arrives.
    std::this_thread::sleep_for(50ms);
    p.to_client.close(7, "bye");
  });
  auto why = p.to_server.closed();
  closer.join();
  EXPECT_EQ(why.kind, Error::Kind::Closed);
  EXPECT_EQ(why.message, "closed by peer: bye (code 7)");
  EXPECT_FALSE(p.to_server.open_uni(after(1s)));
  EXPECT_FALSE(p.to_server.accept_bi(after(1s)));
}

// Quiet is not gone: a connection that carries nothing outlives the idle
// timeout, while one whose peer falls silent (a killed peer sends no close)
// ends with it. The quiet connection has the shorter timeout and went quiet
// first, so by the time the silent one ends it has been quiet for longer than
// its own timeout.
TEST(P2pConnection, AQuietConnectionOutlivesTheIdleTimeoutWhileASilentOneEnds) {
  Endpoint server = bind_loopback({.idle_timeout = 4s});
  server.set_alpns({std::string(kAlpn)});
  // In QUIC the smaller of the two sides' idle timeouts counts: min(4, 2) gives this connection 2
  // s, while the vanishing one gets min(4, 4) = 4 s.
  Endpoint quiet = bind_loopback({.idle_timeout = 2s});
  Endpoint vanishing = bind_loopback({.idle_timeout = 4s});
  auto to_server = quiet.connect(server.addr(), kAlpn, after(5s));
  ASSERT_TRUE(to_server) << to_server.error().message;
  auto from_quiet = server.accept(after(5s));
  ASSERT_TRUE(from_quiet);

  testing::UdpPath path(server.local_addr());
  EndpointAddr via = server.addr();
  // Only the address is replaced. The id stays the server's, so the key check still passes when
  // dialling through the path.
  via.direct_addrs = {path.addr()};
  auto doomed = vanishing.connect(via, kAlpn, after(5s));
  ASSERT_TRUE(doomed) << doomed.error().message;
  auto from_vanishing = server.accept(after(5s));
  ASSERT_TRUE(from_vanishing);
  path.cut();

  // Bounded well past the four seconds: a loaded machine runs timers late.
  const auto until = Clock::now() + 20s;
  while (!from_vanishing->close_reason() && Clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(from_vanishing->close_reason());
  EXPECT_EQ(from_vanishing->close_reason()->message, "connection timed out (no answer from the peer)");
  // gtest evaluates the streamed message only when the check fails, which is just when
  // close_reason() holds a value to dereference.
  EXPECT_FALSE(from_quiet->close_reason()) << from_quiet->close_reason()->message;
  EXPECT_FALSE(to_server->close_reason()) << to_server->close_reason()->message;
  // And it still carries what is written on it.
  auto s = to_server->open_uni(after(5s));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->write_all(pattern(10), after(5s)));
  ASSERT_TRUE(s->finish());
  auto r = from_quiet->accept_uni(after(5s));
  ASSERT_TRUE(r);
  auto got = r->read_to_end(100, after(5s));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, pattern(10));
}

TEST(P2pConnection, ReadExactFailsWhenTheStreamEndsShort) {
  Pair p;
  p.connect();
  auto s = p.to_server.open_uni(after(5s));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->write_all(pattern(10), after(5s)));
  ASSERT_TRUE(s->finish());
  auto r = p.to_client.accept_uni(after(5s));
  ASSERT_TRUE(r);
  // One byte more than the stream carries, so the end comes while read_exact still waits for the
  // eleventh.
  std::vector<std::uint8_t> buf(11);
  auto got = r->read_exact(buf, after(5s));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "stream ended after 10 of 11 bytes");
}

TEST(P2pConnection, EndpointCloseEndsEveryCall) {
  Pair p;
  p.connect();
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    p.server.close();
  });
  // Waits without a deadline, so only the close from the other thread can end it.
  auto a = p.server.accept();
  t.join();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "endpoint closed");
  // Read without waiting: the server's own connections must already be closed by the time close()
  // has returned. The client learns of it over the network, hence the waiting closed() below.
  EXPECT_TRUE(p.to_client.close_reason());
  EXPECT_EQ(p.to_server.closed().message, "closed by peer: endpoint closed (code 0)");
}

}  // namespace
}  // namespace ve::p2p
