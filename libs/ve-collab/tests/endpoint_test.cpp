/*
 * Tests node identities, the wording of collaboration errors, and real endpoints talking to each
 * other over loopback. The endpoint tests bind a host and its peers, dial the host, and take the
 * connections that its router has queued through accept. Dialling and the router's work run side
 * by side, so a test that depends on arrival order waits for a line in the captured log rather
 * than for a fixed time. The loopback variable is set while globals are initialised, before a test
 * can bind. The bind failure is provoked in a child process, because it uses up a limit of the
 * whole process.
 */
#include "ve/collab/endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "captured_log.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/log.hpp"
#include "ve/collab/ticket.hpp"

namespace ve::collab {
namespace {

using namespace std::chrono_literals;

// Every test binds and advertises loopback only.
const bool kLoopback = [] { return ::setenv("VE_COLLAB_LOOPBACK", "1", 1) == 0; }();

// The copy length comes from the decoded text, not from the array, so callers must pass exactly 64
// hex digits. The decode result is dereferenced unchecked, which suits literals only.
std::array<std::uint8_t, 32> bytes32(std::string_view hex) {
  auto b = *base::hex_decode(hex);
  std::array<std::uint8_t, 32> out;
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

TEST(NodeIdentity, DerivesTheRfc8032PublicKey) {
  auto id =
      NodeIdentity::from_secret_bytes(bytes32("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"));
  EXPECT_EQ(id.public_key, bytes32("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  EXPECT_EQ(id.short_id(), "d75a..511a");

  auto zero = NodeIdentity::from_secret_bytes({});
  EXPECT_EQ(zero, NodeIdentity::from_secret_bytes({}));
  // Two bytes from each end as hex with two dots between: 4 + 2 + 4 = 10 characters.
  EXPECT_EQ(zero.short_id().size(), 10u);

  // Bytes below 0x10 must keep their leading zero: 0x0a prints as "0a" and 0x00 as "00", otherwise
  // ids would vary in length.
  p2p::EndpointId odd{};
  odd[0] = 0x0a, odd[1] = 0xb0, odd[30] = 0x00, odd[31] = 0xff;
  EXPECT_EQ(p2p::short_id(odd), "0ab0..00ff");
  EXPECT_EQ(p2p::full_id(odd).size(), 64u);
  EXPECT_EQ(p2p::full_id(odd).substr(0, 4), "0ab0");
}

TEST(NodeIdentity, GeneratedKeysAreFreshRealPointsAndNeverPrinted) {
  std::set<p2p::SecretKey> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = NodeIdentity::generate();
    // insert reports false for a secret that is already in the set, so a repeated key fails here.
    EXPECT_TRUE(seen.insert(id.secret).second);
    EXPECT_EQ(id, NodeIdentity::from_secret_bytes(id.secret));
    // The join code's key check must accept every key a peer really has.
    SessionTicket t;
    t.endpoint_id = id.public_key;
    EXPECT_TRUE(t.endpoint_addr()) << p2p::full_id(id.public_key);
    if (i == 0) {
      auto text = fmt::format("{}", id);
      EXPECT_EQ(text, "NodeIdentity { public: " + id.short_id() + " }");
      // Eight hex digits cover the first four secret bytes. The short id has at most four hex
      // digits in a row, so this search cannot match it by chance.
      EXPECT_EQ(text.find(base::hex_encode(id.secret).substr(0, 8)), std::string::npos);
    }
  }
}

TEST(CollabError, MessagesOfEveryVariant) {
  struct Case {
    CollabError e;
    CollabError::Kind kind;
    const char* text;
  } cases[] = {
      {CollabError::endpoint_creation("x"), CollabError::Kind::EndpointCreation, "Failed to create endpoint: x"},
      {CollabError::connection_failed("x"), CollabError::Kind::ConnectionFailed, "Connection failed: x"},
      {CollabError::invalid_session_code("x"), CollabError::Kind::InvalidSessionCode, "Invalid session code: x"},
      {CollabError::session_not_found(), CollabError::Kind::SessionNotFound, "Session not found"},
      {CollabError::peer_disconnected("x"), CollabError::Kind::PeerDisconnected, "Peer disconnected: x"},
      {CollabError::sync("x"), CollabError::Kind::Sync, "Sync error: x"},
      {CollabError::proxy_generation("x"), CollabError::Kind::ProxyGeneration, "Proxy generation failed: x"},
      {CollabError::blob_transfer("x"), CollabError::Kind::BlobTransfer, "Blob transfer failed: x"},
      {CollabError::gossip("x"), CollabError::Kind::Gossip, "Gossip error: x"},
      {CollabError::serialization("x"), CollabError::Kind::Serialization, "Serialization error: x"},
      {CollabError::io(std::make_error_code(std::errc::permission_denied)), CollabError::Kind::Io,
       "IO error: Permission denied"},
      {CollabError::transport("x"), CollabError::Kind::Transport, "QUIC transport error: x"},
      {CollabError::outdated_session_code(), CollabError::Kind::OutdatedSessionCode,
       "This session code is from an older version; ask the host for a new one"},
  };
  // The rows must stand in the order of the enum, starting at 0, because each kind's integer value
  // is compared with its row number. A kind added in the middle needs its row at the same place.
  int index = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.e.kind()), index++);
    EXPECT_EQ(c.e.kind(), c.kind);
    EXPECT_EQ(c.e.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.e), c.text);
  }
}

// Adds a sink to the shared endpoint logger for as long as the object lives. Declare it before the
// endpoints whose binding should be captured. The destructor removes whatever sink is last, so
// captures must nest and nothing else may leave a sink behind in between.
struct LogCapture {
  std::shared_ptr<ve::collab::test_support::CapturedLog> sink =
      std::make_shared<ve::collab::test_support::CapturedLog>();
  std::shared_ptr<spdlog::logger> log = base::logger("ve_collab::endpoint");
  LogCapture() { log->sinks().push_back(sink); }
  ~LogCapture() { log->sinks().pop_back(); }
  std::string text() {
    log->flush();
    return sink->text();
  }
};

// The client's dial returns once its side of the handshake is done; the host finishes
// its side a moment later, and only then does the router take the connection.
bool wait_for_log(LogCapture& logs, const std::string& line, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The text is searched before the clock is checked, so a line that is already present succeeds
  // whatever the limit.
  while (logs.text().find(line) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Connects on the collaboration protocol with a five-second deadline. A failure is recorded
// without ending the test, and an empty connection comes back, which the caller can test before
// using it.
p2p::Connection dial(const CollabEndpoint& from, const CollabEndpoint& to) {
  auto c = const_cast<p2p::Endpoint&>(from.endpoint()).connect(to.endpoint().addr(), kCollabAlpn, p2p::after(5s));
  EXPECT_TRUE(c) << c.error().message;
  return c ? *c : p2p::Connection{};
}

TEST(CollabEndpoint, PeersConnectAndSeeEachOthersKeys) {
  LogCapture logs;
  auto host_id = NodeIdentity::generate();
  auto host = CollabEndpoint::bind(host_id);
  ASSERT_TRUE(host) << host.error().to_string();
  auto joiner = CollabEndpoint::bind(NodeIdentity::generate());
  ASSERT_TRUE(joiner);
  EXPECT_NE(logs.text().find("Collab endpoint ready (id: " + host_id.short_id() + ")"), std::string::npos)
      << logs.text();
  for (const auto& a : (*host)->endpoint().addr().direct_addrs) EXPECT_TRUE(a.is_loopback()) << a.to_string();

  auto to_host = dial(**joiner, **host);
  ASSERT_TRUE(to_host);
  EXPECT_EQ(to_host.remote_id(), host_id.public_key);
  // Dial can return before the router has the connection, so this relies on accept blocking until
  // one is delivered.
  auto in = (*host)->accept();
  ASSERT_TRUE(in) << in.error().to_string();
  EXPECT_EQ(in->remote_id, (*joiner)->identity().public_key);
  EXPECT_EQ(in->connection.remote_id(), in->remote_id);
  // Looked up without waiting, so the router has to log the line before it hands the connection
  // over.
  EXPECT_NE(logs.text().find("Router accepted connection from " + (*joiner)->identity().short_id()), std::string::npos);

  // A stream both ways over the accepted connection.
  auto s = in->connection.open_uni(p2p::after(5s));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->write_all(base::as_bytes("hello"), p2p::after(5s)));
  // read_to_end on the other side needs the end of the stream, which finish sends; without it the
  // read would run into its deadline.
  ASSERT_TRUE(s->finish());
  auto r = to_host.accept_uni(p2p::after(5s));
  ASSERT_TRUE(r);
  auto got = r->read_to_end(16, p2p::after(5s));
  ASSERT_TRUE(got);
  EXPECT_EQ(base::as_text(*got), "hello");
}

TEST(CollabEndpoint, AcceptsInArrivalOrderThenFailsAfterShutdown) {
  LogCapture logs;
  auto host = *CollabEndpoint::bind(NodeIdentity::generate());
  auto a = *CollabEndpoint::bind(NodeIdentity::generate());
  auto b = *CollabEndpoint::bind(NodeIdentity::generate());
  auto ca = dial(*a, *host);
  // a has arrived at the host before b dials.
  ASSERT_TRUE(wait_for_log(logs, "Router accepted connection from " + a->identity().short_id())) << logs.text();
  auto cb = dial(*b, *host);
  ASSERT_TRUE(wait_for_log(logs, "Router accepted connection from " + b->identity().short_id())) << logs.text();
  // Both handlers have queued their connection before anyone accepts.
  auto first = host->accept();
  // Both connections are queued by now, so the order checked below is that of the queue and not of
  // two racing handshakes.
  auto second = host->accept();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->remote_id, a->identity().public_key);
  EXPECT_EQ(second->remote_id, b->identity().public_key);

  // The delay lets the main thread enter accept first, so the shutdown normally has to wake a
  // blocked call.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    host->shutdown_router();
  });
  // The first call may be waiting when the router stops; the later ones start after it. All three
  // must give the same error, so the closed state has to last.
  for (int i = 0; i < 3; ++i) {
    auto r = host->accept();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Connection failed: Endpoint closed (router shut down)");
  }
  stopper.join();
  // The peers learn that the host went away.
  EXPECT_EQ(ca.closed().kind, p2p::Error::Kind::Closed);
  EXPECT_EQ(cb.closed().kind, p2p::Error::Kind::Closed);
}

TEST(CollabEndpoint, AnotherProtocolIsRefused) {
  auto host = *CollabEndpoint::bind(NodeIdentity::generate());
  auto other = *CollabEndpoint::bind(NodeIdentity::generate());
  auto c = const_cast<p2p::Endpoint&>(other->endpoint())
               .connect(host->endpoint().addr(), "quillaro-collab/2", p2p::after(5s));
  EXPECT_FALSE(c);
}

// Run in a child: with no file descriptors left the endpoint cannot open its socket.
void bind_without_descriptors() {
  // This limits new descriptors only. Those already open, stderr among them, keep working, so the
  // message below still gets out.
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_NOFILE, &none);
  auto r = CollabEndpoint::bind(NodeIdentity::from_secret_bytes({}));
  std::fprintf(stderr, "%s\n", r ? "bound" : r.error().to_string().c_str());
  // The exit code is turned round: 0 means that bind failed as expected, 1 that it succeeded.
  std::exit(r ? 1 : 0);
}

TEST(CollabEndpoint, BindFailureSaysSo) {
#ifdef QUILLARO_SANITIZE
  GTEST_SKIP() << "the sanitizer runtime itself needs file descriptors in the child";
#endif
  // Both conditions must hold: the child exits with 0, and its stderr matches the pattern.
  EXPECT_EXIT(bind_without_descriptors(), ::testing::ExitedWithCode(0), "Failed to create endpoint: ");
}

}  // namespace
}  // namespace ve::collab
