// A hostile peer must not be able to stop the endpoint serving anybody else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "test_support.hpp"
#include "ve/p2p/endpoint.hpp"

namespace ve::p2p {
namespace {

using namespace std::chrono_literals;
using testing::bind_loopback;
using testing::pattern;

constexpr std::string_view kAlpn = "quillaro-collab/1";

// One echo round on a fresh bi-stream: proof that the connection still serves.
void expect_serving(Connection& client, Connection& server, std::size_t size) {
  auto bi = client.open_bi(after(5s));
  ASSERT_TRUE(bi) << bi.error().message;
  auto data = pattern(size, 11);
  std::thread w([&] {
    ASSERT_TRUE(bi->send.write_all(data, after(10s)));
    ASSERT_TRUE(bi->send.finish());
  });
  auto in = server.accept_bi(after(5s));
  ASSERT_TRUE(in) << in.error().message;
  auto got = in->recv.read_to_end(size, after(10s));
  w.join();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, data);
}

void send_garbage(const SocketAddr& to, int count) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_storage ss;
  auto len = to.to_sockaddr(ss);
  std::mt19937 rng(99);
  std::vector<std::uint8_t> buf(1400);
  for (int i = 0; i < count; ++i) {
    std::size_t n = i % 2 ? 1 + rng() % buf.size() : 1200 + rng() % 200;
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
    if (i % 2 == 0) {
      // Shaped like a client's first packet: long header, Initial, version 1, random ids.
      buf[0] = 0xc0 | (buf[0] & 0x0f);
      buf[1] = 0, buf[2] = 0, buf[3] = 0, buf[4] = 1;
      buf[5] = 8;
      buf[14] = 8;
      buf[23] = 0;  // no token
    }
    ::sendto(fd, buf.data(), n, 0, reinterpret_cast<sockaddr*>(&ss), len);
    if (i % 200 == 0) std::this_thread::sleep_for(1ms);
  }
  ::close(fd);
}

TEST(P2pHostile, GarbageFloodsAndOversizedStreamsLeaveOtherPeersServed) {
  Limits limits;
  limits.max_streams_uni = 16;
  limits.max_streams_bidi = 16;
  limits.max_connections = 32;
  Endpoint server = bind_loopback(limits);
  server.set_alpns({std::string(kAlpn)});
  Endpoint good = bind_loopback();
  Endpoint bad = bind_loopback();

  auto to_server = good.connect(server.addr(), kAlpn, after(5s));
  ASSERT_TRUE(to_server);
  auto from_good = server.accept(after(5s));
  ASSERT_TRUE(from_good);

  // Garbage datagrams, half of them posing as first packets.
  send_garbage(server.local_addr(), 4000);
  expect_serving(*to_server, *from_good, 1 << 20);
  // They took no connection slots: new peers still get in.
  Endpoint late = bind_loopback();
  auto late_conn = late.connect(server.addr(), kAlpn, after(5s));
  ASSERT_TRUE(late_conn) << late_conn.error().message;
  ASSERT_TRUE(server.accept(after(5s)));

  auto hostile = bad.connect(server.addr(), kAlpn, after(5s));
  ASSERT_TRUE(hostile);
  auto from_bad = server.accept(after(5s));
  ASSERT_TRUE(from_bad);

  // A flood of stream openings: the peer gets exactly the limit and no more, however
  // long it tries, while nobody on the server accepts them.
  std::vector<SendStream> opened;
  for (int i = 0; i < 64; ++i) {
    auto s = hostile->open_uni(after(i < 16 ? 5s : 20ms));
    if (!s) break;
    ASSERT_TRUE(s->write_all(pattern(1000), after(5s)));
    opened.push_back(*s);
  }
  EXPECT_EQ(opened.size(), 16u);
  expect_serving(*to_server, *from_good, 64 << 10);

  // A stream far larger than the reader's limit: the reader stops it at the limit.
  auto big = hostile->open_bi(after(5s));
  ASSERT_TRUE(big);
  std::thread flood([&] {
    auto blob = pattern(8 << 20);
    auto r = big->send.write_all(blob, after(10s));
    EXPECT_FALSE(r);  // stopped by the reader
  });
  auto in = from_bad->accept_bi(after(5s));
  ASSERT_TRUE(in);
  auto got = in->recv.read_to_end(64 << 10, after(10s));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Error::Kind::Limit);
  flood.join();
  expect_serving(*to_server, *from_good, 1 << 20);
  // Bytes thrown away with the stopped stream gave their connection credit back: more
  // than the whole connection window still flows on the hostile peer's connection.
  expect_serving(*hostile, *from_bad, 20 << 20);

  // The hostile peer's connection itself is still sound; closing it harms nobody.
  hostile->close(1, "go away");
  expect_serving(*to_server, *from_good, 64 << 10);
}

}  // namespace
}  // namespace ve::p2p
