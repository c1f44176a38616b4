/*
 * Checks EditSync between endpoints in one process: messages broadcast on one side are drained on
 * the other, and bad streams are refused with a log line. link connects two Sides and returns the
 * host's connection, through which a test can also write raw streams to the joiner. The byte 0x20
 * at the front of a stream marks a VCS message, and the encoded VcsMessage follows it. Messages
 * arrive on other threads, so tests poll with wait_for and then count lines through EditLogs.
 */
#include "ve/collab/edit_sync.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "captured_log.hpp"
#include "ve/base/log.hpp"
#include "ve/collab/endpoint.hpp"

namespace ve::collab {
namespace {

using namespace std::chrono_literals;

const bool kLoopback = [] { return ::setenv("VE_COLLAB_LOOPBACK", "1", 1) == 0; }();

// The sink is pushed and popped on the named logger's list, so declare this before the Sides whose
// threads write to that logger.
struct EditLogs {
  std::shared_ptr<ve::collab::test_support::CapturedLog> sink =
      std::make_shared<ve::collab::test_support::CapturedLog>();
  std::shared_ptr<spdlog::logger> log = base::logger("ve_collab::sync_edits");
  EditLogs() { log->sinks().push_back(sink); }
  ~EditLogs() { log->sinks().pop_back(); }
  std::string text() {
    log->flush();
    return sink->text();
  }
  std::size_t count(std::string_view needle) {
    // Works on a copy of the text, so lines logged during the search do not disturb it.
    auto t = text();
    std::size_t n = 0;
    for (auto p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }
};

// One side's endpoint and edit synchronisation.
struct Side {
  // Members are destroyed in reverse order, so edits goes before the endpoint its connections came
  // from.
  std::shared_ptr<CollabEndpoint> endpoint = *CollabEndpoint::bind(NodeIdentity::generate());
  EditSync edits;
  p2p::EndpointId id() const { return endpoint->identity().public_key; }
};

// Connects `joiner` to `host` and registers each with the other; returns the
// host's connection to the joiner.
p2p::Connection link(Side& host, Side& joiner) {
  auto c = const_cast<p2p::Endpoint&>(joiner.endpoint->endpoint())
               .connect(host.endpoint->endpoint().addr(), kCollabAlpn, p2p::after(5s));
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(c) << c.error().message;
  // accept returns the next incoming connection, whoever made it, so joiners must be linked one at
  // a time for it to be paired with the right id.
  auto in = host.endpoint->accept();
  EXPECT_TRUE(in);
  joiner.edits.add_peer(host.id(), *c);
  host.edits.add_peer(joiner.id(), in->connection);
  return in->connection;
}

// Polls for up to 500 * 10 ms = 5 s. It returns fewer than n messages when time runs out and may
// return more, so callers check the size themselves.
std::vector<ReceivedVcs> wait_for(EditSync& edits, std::size_t n) {
  std::vector<ReceivedVcs> got;
  for (int i = 0; i < 500 && got.size() < n; ++i) {
    auto more = edits.drain_vcs();
    got.insert(got.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    if (got.size() < n) std::this_thread::sleep_for(10ms);
  }
  return got;
}

TEST(EditSync, BroadcastSkipsAPeerThatCannotOpenAStream) {
  EditLogs logs;
  Side host, a, b, c;
  link(host, a);
  auto to_b = link(host, b);
  link(host, c);
  // b stays registered with the host after the close, which is why the log below speaks of 3 peers
  // but only 2 messages sent.
  to_b.close(0, "gone");
  ASSERT_TRUE(to_b.close_reason()) << "closed at once, on this side";

  // Encodes to 13 bytes: one for the index, 1 + 4 for the id and 1 + 6 for the status. The log
  // lines below count on that size.
  const VcsMessage msg{PullRequestUpdate{"pr-1", "merged"}};
  ASSERT_TRUE(host.edits.broadcast_vcs(msg).has_value());
  for (Side* s : {&a, &c}) {
    auto got = wait_for(s->edits, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, msg);
    EXPECT_EQ(got[0].from, host.id());
  }
  // The broadcast has come back from every peer it sent to, and b's stream
  // never opened: nothing is on its way to b.
  EXPECT_TRUE(b.edits.drain_vcs().empty());
  EXPECT_EQ(logs.count("[edit_sync] open_uni to " + peer_prefix(b.id()) + " failed"), 1u) << logs.text();
  EXPECT_EQ(logs.count("[edit_sync] sent VCS message (13 bytes)"), 2u) << logs.text();
  EXPECT_EQ(logs.count("broadcast_vcs: sending 13 bytes to 3 peer(s)"), 1u);
}

TEST(EditSync, NoPeersDropsWithAWarning) {
  EditLogs logs;
  EditSync edits;
  // Having no peers is not an error to the caller; the warning is the only trace of the dropped
  // message.
  ASSERT_TRUE(edits.broadcast_vcs(VcsMessage{ProjectState{{1, 2, 3}}}).has_value());
  EXPECT_EQ(logs.count("[edit_sync] broadcast_vcs: no peers connected; 5 bytes dropped"), 1u) << logs.text();
}

// Streams a hostile peer may open, each refused with its line; the honest
// message after them still arrives, and messages keep the order they were sent in.
TEST(EditSync, BadStreamsAreRefusedAndOrderIsKept) {
  EditLogs logs;
  Side host, peer;
  auto to_peer = link(host, peer);
  // Each call opens a stream of its own. An ASSERT in here leaves only the lambda, not the test.
  auto send = [&](std::vector<std::uint8_t> bytes) {
    auto s = to_peer.open_uni(p2p::after(5s));
    ASSERT_TRUE(s);
    if (!bytes.empty()) ASSERT_TRUE(s->write_all(bytes, p2p::after(5s)));
    ASSERT_TRUE(s->finish());
  };
  // In turn: an unknown kind, a stream that ends before its kind byte, a VCS message of 0 bytes,
  // and one whose single byte 9 is no valid variant index. The last, of kind 0x10, must not add a
  // VCS message.
  send({0x7F, 1, 2});
  send({});
  send({0x20});
  send({0x20, 9});
  send({0x10, 1, 2, 3});
  for (int i = 0; i < 20; ++i) {
    auto m = VcsMessage{PullRequestUpdate{"pr-" + std::to_string(i), "approved"}}.encode();
    m.insert(m.begin(), 0x20);
    send(m);
  }
  auto got = wait_for(peer.edits, 20);
  ASSERT_EQ(got.size(), 20u);
  // Separate streams have no order among themselves on the wire, so the receiving side has to keep
  // the order in which they were opened.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(std::get<PullRequestUpdate>(got[i].message.value).id, "pr-" + std::to_string(i));
  EXPECT_TRUE(peer.edits.drain_vcs().empty());
  EXPECT_EQ(logs.count("Unknown stream type: 0x7f"), 1u) << logs.text();
  EXPECT_EQ(logs.count("Failed to read stream type: "), 1u) << logs.text();
  EXPECT_EQ(logs.count("[edit_sync] FAILED to parse VCS message (0 bytes): "), 1u) << logs.text();
  EXPECT_EQ(
      logs.count("[edit_sync] FAILED to parse VCS message (1 bytes): Invalid enum variant index — likely binary skew"),
      1u);
}

TEST(EditSync, OversizedMessageIsRefusedWhileReading) {
  EditLogs logs;
  Side host, peer;
  auto to_peer = link(host, peer);
  std::thread writer([&] {
    auto s = to_peer.open_uni(p2p::after(5s));
    ASSERT_TRUE(s);
    std::vector<std::uint8_t> chunk(1 << 20, 0);
    chunk[0] = 0x20;
    // The bound is inclusive, so the chunks sent add up to more than kMaxVcsBytes unless the
    // reader stops the stream earlier.
    for (std::size_t sent = 0; sent <= kMaxVcsBytes; sent += chunk.size()) {
      if (!s->write_all(chunk, p2p::after(20s))) return;  // the reader stopped us
      // Only the first chunk carries the kind byte; from the second on the data is all zeros and
      // belongs to the body.
      chunk[0] = 0;
    }
    (void)s->finish();
  });
  writer.join();
  // The refusal is logged on the receiving side's own time, so the line is polled for before it is
  // counted.
  for (int i = 0; i < 500 && logs.count("Failed to read VCS message: ") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(logs.count("Failed to read VCS message: "), 1u) << logs.text();
  EXPECT_TRUE(peer.edits.drain_vcs().empty());
}

}  // namespace
}  // namespace ve::collab
