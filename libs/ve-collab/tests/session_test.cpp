#include "ve/collab/session.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "captured_log.hpp"
#include "media_fixtures.hpp"
#include "test_support.hpp"
#include "ve/base/blake3.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/log.hpp"
#include "ve/collab/session_threads.hpp"

namespace ve::collab {
namespace {

using namespace std::chrono_literals;

const bool kLoopback = [] { return ::setenv("VE_COLLAB_LOOPBACK", "1", 1) == 0; }();

// The lines of every collaboration target, in the order they were logged.
struct AllLogs {
  std::shared_ptr<ve::collab::test_support::CapturedLog> sink =
      std::make_shared<ve::collab::test_support::CapturedLog>();
  std::vector<std::shared_ptr<spdlog::logger>> logs;
  AllLogs() {
    for (auto t : {"ve_collab::session", "ve_collab::endpoint", "ve_collab::sync_blobs", "ve_collab::sync_edits"}) {
      logs.push_back(base::logger(t));
      logs.back()->sinks().push_back(sink);
    }
  }
  ~AllLogs() {
    for (auto& l : logs) l->sinks().pop_back();
  }
  std::string text() { return sink->text(); }
};

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

template <class F>
bool eventually(F&& f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A raw connection to the host's endpoint, as any stranger who reaches the
// port can make.
struct RawPeer {
  std::shared_ptr<CollabEndpoint> ep = *CollabEndpoint::bind(NodeIdentity::generate());
  p2p::Connection conn;
  explicit RawPeer(const CollabSession& host) {
    auto c = const_cast<p2p::Endpoint&>(ep->endpoint())
                 .connect(host.endpoint().endpoint().addr(), kCollabAlpn, p2p::after(5s));
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    if (c) conn = *c;
  }
  p2p::EndpointId id() const { return ep->identity().public_key; }
  // Opens a bi-stream, writes `bytes`, finishes and reads the answer; empty
  // when the stream or the connection was cut.
  std::vector<std::uint8_t> ask(std::vector<std::uint8_t> bytes) {
    auto bi = conn.open_bi(p2p::after(5s));
    if (!bi || !bi->send.write_all(bytes, p2p::after(5s)) || !bi->send.finish()) return {};
    auto got = bi->recv.read_to_end(1 << 20, p2p::after(15s));
    return got ? *got : std::vector<std::uint8_t>{};
  }
  std::vector<std::uint8_t> prove(const ticket::JoinProof& proof) {
    std::vector<std::uint8_t> m{kJoinProofKind};
    m.insert(m.end(), proof.begin(), proof.end());
    return ask(m);
  }
};

// Everything in a code but the secret is learnt by anyone who reaches the
// host's port: a code rebuilt from it, or any first stream without the right
// proof, gets no stream served and no place in the peer list.
TEST(CollabSession, OnlyAJoinerHoldingTheSessionSecretIsServed) {
  AllLogs logs;
  auto host = *CollabSession::host(NodeIdentity::generate(), "proj-secret");
  const auto host_id = host->endpoint().identity().public_key;
  host->set_project_snapshot({1, 2, 3});
  const auto clip = codec::test::hd_4s_mp4();
  ASSERT_TRUE(host->blobs().add_file(clip.string()).has_value());
  const SessionTicket real = *host->ticket();

  SessionTicket forged = real;
  forged.project_id = "another project";
  forged.created_at = 0;
  forged.secret = ticket::new_secret();
  auto stranger = CollabSession::join(*forged.to_code(), 10s);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().to_string(),
            "Connection failed: The host refused this session code. The session may have ended; ask the host for a new "
            "code.");

  const p2p::EndpointId someone_else = NodeIdentity::generate().public_key;
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>(RawPeer&)> first_stream;
  } cases[] = {
      {"snapshot fetch first", [](RawPeer& p) { return p.ask({0x03}); }},
      {"manifest request first", [](RawPeer& p) { return p.ask({0x02}); }},
      {"snapshot push first",
       [](RawPeer& p) {
         return p.ask({0x04, 9, 9});
       }},
      {"proof made for another joiner",
       [&](RawPeer& p) { return p.prove(ticket::join_proof(real.secret, host_id, someone_else)); }},
      {"proof for this joiner at another host",
       [&](RawPeer& p) { return p.prove(ticket::join_proof(real.secret, someone_else, p.id())); }},
      {"proof under a guessed secret", [&](RawPeer& p) { return p.prove(ticket::join_proof({}, host_id, p.id())); }},
      {"proof cut short",
       [](RawPeer& p) {
         return p.ask({kJoinProofKind, 1, 2, 3});
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(*host);
    EXPECT_TRUE(c.first_stream(peer).empty());
    const auto why = peer.conn.closed();
    EXPECT_NE(why.message.find("join refused"), std::string::npos) << why.message;
    ASSERT_TRUE(eventually([&] {
      return logs.text().find("Refused connection from " + p2p::full_id(peer.id())) != std::string::npos;
    })) << logs.text();
  }
  EXPECT_TRUE(host->peers().empty());
  EXPECT_EQ(host->state(), SessionState::Hosting);
  for (const char* never : {"Peer connected", "Added peer for blob sync", "blob_sync: sent", "Started receive loop"})
    EXPECT_EQ(logs.text().find(never), std::string::npos) << never;
  EXPECT_TRUE(host->drain_pushed_snapshots().empty());

  // The real code joins and syncs.
  auto joiner = CollabSession::join(*real.to_code(), 10s);
  ASSERT_TRUE(joiner) << joiner.error().to_string();
  // The host has taken the joiner in by the time the join returns.
  ASSERT_EQ(host->peers().size(), 1u);
  EXPECT_EQ(host->peers()[0].endpoint_id, (*joiner)->endpoint().identity().public_key);
  EXPECT_EQ(*(*joiner)->fetch_project_snapshot(), (std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE((*joiner)->blobs().sync_from_peer(host_id).has_value());
  EXPECT_EQ((*joiner)->blobs().available_files().count(clip.filename().string()), 1u);
  // The secret never reaches the log, in any case of its text.
  const auto code = *real.to_code();
  std::string lower = logs.text();
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(lower.find(base::hex_encode(base::ByteView(real.secret.data(), real.secret.size()))), std::string::npos);
  EXPECT_EQ(logs.text().find(code.substr(code.size() - 20)), std::string::npos);
  (*joiner)->close();
  host->close();
}

// A code of the form before codes carried a secret is refused with what to do,
// before any endpoint is opened.
TEST(CollabSession, AnOutdatedCodeIsRefusedWithItsMessage) {
  AllLogs logs;
  auto host = *CollabSession::host(NodeIdentity::generate(), "proj-old");
  auto bytes = host->ticket()->to_bytes();
  // The unversioned form: the same fields without the version byte and the secret.
  const std::vector<std::uint8_t> old(bytes.begin() + 1, bytes.end() - 32);
  auto r = CollabSession::join(ticket::crockford_encode(old), 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CollabError::Kind::OutdatedSessionCode);
  EXPECT_EQ(r.error().to_string(), "This session code is from an older version; ask the host for a new one");
  EXPECT_EQ(count_of(logs.text(), "Collab endpoint ready"), 1u);  // the host's own
  EXPECT_TRUE(host->peers().empty());
  host->close();
}

// A session resumed with the secret of its saved code admits that code's
// holders; a new session of the same identity gets a new secret, which makes
// the ended session's code worthless.
TEST(CollabSession, AResumedSessionKeepsItsSecretAndANewOneDoesNot) {
  const auto identity = NodeIdentity::generate();
  auto first = *CollabSession::host(identity, "proj-resume");
  const std::string saved_code = *first->ticket()->to_code();
  first->close();
  first.reset();

  auto resumed = *CollabSession::host(identity, "proj-resume", saved_session_secret(saved_code, identity));
  EXPECT_EQ(resumed->ticket()->secret, SessionTicket::from_code(saved_code)->secret);
  // Only the port differs from the saved code here (no relay on loopback).
  auto rejoined = CollabSession::join(*resumed->ticket()->to_code(), 10s);
  ASSERT_TRUE(rejoined) << rejoined.error().to_string();
  (*rejoined)->close();
  resumed->close();
  resumed.reset();

  EXPECT_EQ(saved_session_secret(saved_code, NodeIdentity::generate()), std::nullopt);
  EXPECT_EQ(saved_session_secret("", identity), std::nullopt);
  auto fresh = *CollabSession::host(identity, "proj-resume");
  SessionTicket stale = *fresh->ticket();
  stale.secret = SessionTicket::from_code(saved_code)->secret;
  EXPECT_NE(fresh->ticket()->secret, stale.secret);
  auto refused = CollabSession::join(*stale.to_code(), 10s);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("The host refused this session code"), std::string::npos);
  EXPECT_TRUE(fresh->peers().empty());
  fresh->close();
}

// Closing says the endpoint closed, also when the endpoint had already been
// shut under the router; a session dropped without close says nothing.
TEST(CollabSession, CloseLogsTheEndpointsCleanEnd) {
  for (bool shut_before : {false, true}) {
    SCOPED_TRACE(shut_before);
    AllLogs logs;
    auto host = *CollabSession::host(NodeIdentity::generate(), "proj-close");
    if (shut_before) const_cast<p2p::Endpoint&>(host->endpoint().endpoint()).close();
    const auto before = logs.text().size();
    host->close();
    const auto tail = logs.text().substr(before);
    const auto a = tail.find("Closing collaboration session"), b = tail.find("Closing blob sync"),
               c = tail.find("Closing edit sync"), d = tail.find("Collab endpoint closed cleanly");
    ASSERT_NE(d, std::string::npos) << tail;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_EQ(count_of(tail, "Collab endpoint closed cleanly"), 1u);
  }
  AllLogs logs;
  { auto dropped = *CollabSession::host(NodeIdentity::generate(), "proj-dropped"); }
  EXPECT_EQ(logs.text().find("Collab endpoint closed cleanly"), std::string::npos);
}

TEST(CollabSession, HostAndJoinOnLoopback) {
  AllLogs logs;
  auto host = CollabSession::host(NodeIdentity::generate(), "proj-1");
  ASSERT_TRUE(host) << host.error().to_string();
  auto& h = **host;
  EXPECT_EQ(h.state(), SessionState::Hosting);
  EXPECT_EQ(h.fetch_project_snapshot().error().to_string(), "Connection failed: No host to fetch snapshot from");
  h.set_project_snapshot({9, 8, 7});

  auto code = *h.ticket()->to_code();
  auto joined = CollabSession::join(code, 10s);
  ASSERT_TRUE(joined) << joined.error().to_string();
  auto& j = **joined;
  auto peers = j.peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].name, std::optional<std::string>("Host"));
  EXPECT_EQ(peers[0].endpoint_id, h.endpoint().identity().public_key);
  EXPECT_TRUE(peers[0].connected);
  EXPECT_EQ(j.state(), SessionState::Connected);

  ASSERT_TRUE(eventually([&] { return h.state() == SessionState::Connected && h.peers().size() == 1; }));
  EXPECT_EQ(h.peers()[0].name, std::nullopt);
  EXPECT_EQ(*j.fetch_project_snapshot(), (std::vector<std::uint8_t>{9, 8, 7}));

  // Both synchronisations know the joiner: a VCS message and snapshots reach it.
  ASSERT_TRUE(eventually([&] { return logs.text().find("Started receive loop") != std::string::npos; }));
  ASSERT_TRUE(h.broadcast_vcs(VcsMessage{CreatePullRequest{"a", "main", "t", "me"}}).has_value());
  std::vector<ReceivedVcs> got;
  ASSERT_TRUE(eventually([&] {
    for (auto& m : j.drain_vcs_messages()) got.push_back(std::move(m));
    return !got.empty();
  }));
  EXPECT_EQ(got[0].from, h.endpoint().identity().public_key);
  for (std::uint8_t i = 1; i <= 3; ++i) h.broadcast_snapshot({i});
  ASSERT_TRUE(eventually([&] { return count_of(logs.text(), "blob_sync: received pushed snapshot") == 3; }))
      << logs.text();
  auto newest = j.drain_pushed_snapshots();
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].second, std::vector<std::uint8_t>{3});
  EXPECT_TRUE(j.drain_pushed_snapshots().empty());
  EXPECT_NE(logs.text().find("[drain_pushed_snapshots] drained 3 snapshot(s); returning the newest of 1 peer(s)"),
            std::string::npos)
      << logs.text();

  j.close();
  auto before = logs.text().size();
  h.close();
  auto tail = logs.text().substr(before);
  auto a = tail.find("Closing collaboration session"), b = tail.find("Closing blob sync"),
       c = tail.find("Closing edit sync"), d = tail.find("accept loop exiting (router shut down)");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(d, std::string::npos);
  EXPECT_EQ(tail.find("accept loop exiting", d + 1), std::string::npos);
}

TEST(CollabSession, HostKeepsServingAfterAJoinerDropsAndRejoins) {
  auto host = *CollabSession::host(NodeIdentity::generate(), "proj-2");
  const auto code = *host->ticket()->to_code();
  {
    auto first = *CollabSession::join(code, 10s);
    ASSERT_TRUE(eventually([&] { return host->peers().size() == 1; }));
  }  // dropped without close
  host->broadcast_snapshot({1});
  host->broadcast_snapshot(std::vector<std::uint8_t>(100'000, 2));
  auto again = CollabSession::join(code, 10s);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*(*again)->fetch_project_snapshot(), std::vector<std::uint8_t>(100'000, 2));
  // The dropped joiner's connection ended with it: only the new one is listed.
  const auto again_id = (*again)->endpoint().identity().public_key;
  ASSERT_TRUE(eventually([&] {
    auto peers = host->peers();
    return peers.size() == 1 && peers[0].endpoint_id == again_id;
  }));
  host->broadcast_snapshot({3});
  std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> pushed;
  ASSERT_TRUE(eventually([&] { return !(pushed = (*again)->drain_pushed_snapshots()).empty(); }));
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].second, std::vector<std::uint8_t>{3});
  EXPECT_EQ(pushed[0].first, host->endpoint().identity().public_key);
  (*again)->close();
  host->close();
}

// A joiner on an endpoint with an idle timeout of its own: a connection takes
// the shorter of its two sides', so a test need not wait out the host's.
struct ShortTimeoutJoiner {
  p2p::Endpoint ep;
  p2p::Connection conn;
  // Dials `via` instead of the host's own address when given.
  ShortTimeoutJoiner(const CollabSession& host, std::chrono::milliseconds idle,
                     std::optional<p2p::SocketAddr> via = std::nullopt) {
    p2p::EndpointOptions o;
    o.secret_key = p2p::testing::random_key();
    o.bind_addr = p2p::SocketAddr::v4_of({127, 0, 0, 1}, 0);
    o.limits.idle_timeout = idle;
    ep = *p2p::Endpoint::bind(o);
    auto to = host.endpoint().endpoint().addr();
    if (via) to.direct_addrs = {*via};
    auto c = ep.connect(to, kCollabAlpn, p2p::after(5s));
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    if (!c) return;
    conn = *c;
    const auto proof = ticket::join_proof(host.ticket()->secret, to.id, ep.id());
    std::vector<std::uint8_t> m{kJoinProofKind};
    m.insert(m.end(), proof.begin(), proof.end());
    auto bi = conn.open_bi(p2p::after(5s));
    std::optional<std::vector<std::uint8_t>> answer;
    if (bi && bi->send.write_all(m, p2p::after(5s)) && bi->send.finish())
      if (auto a = bi->recv.read_to_end(16, p2p::after(10s))) answer = *a;
    EXPECT_EQ(answer, std::vector<std::uint8_t>{kJoinAccepted}) << "the host took the joiner in";
  }
};

// A joiner killed mid-session sends no goodbye: its connection times out and
// it leaves the host's list, while the same user, rejoined (under a new id, as
// every join has), is listed alone and stays, however quiet. The rejoined
// connection has the shorter timeout, so by the time the old one ends it has
// been quiet for longer than its own.
TEST(CollabSession, AJoinerThatVanishesAndRejoinsIsListedOnceAfterTheOldConnectionTimesOut) {
  AllLogs logs;
  auto host = *CollabSession::host(NodeIdentity::generate(), "proj-rejoin");
  p2p::testing::UdpPath path(p2p::SocketAddr::v4_of({127, 0, 0, 1}, host->endpoint().endpoint().local_addr().port));
  ShortTimeoutJoiner killed(*host, 6s, path.addr());
  ASSERT_TRUE(eventually([&] { return host->peers().size() == 1; }));
  path.cut();
  ShortTimeoutJoiner rejoined(*host, 3s);
  ASSERT_EQ(host->peers().size(), 2u);

  // Bounded well past the six seconds: a loaded machine runs timers late.
  std::vector<PeerInfo> peers;
  for (int i = 0; i < 3000; ++i) {
    peers = host->peers();
    if (peers.size() < 2) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(peers.size(), 1u) << logs.text();
  EXPECT_EQ(peers[0].endpoint_id, rejoined.ep.id());
  EXPECT_EQ(count_of(logs.text(), "Peer disconnected: " + p2p::short_id(killed.ep.id()) +
                                      " (connection timed out (no answer from the peer))"),
            1u)
      << logs.text();
  EXPECT_FALSE(rejoined.conn.close_reason()) << rejoined.conn.close_reason()->message;
  EXPECT_TRUE(host->peer_path(rejoined.ep.id()).has_value());
  host->close();
}

// A peer leaves the list once its connection ends, whichever side ended it
// and however: the others stay.
TEST(CollabSession, APeerWhoseConnectionEndsLeavesTheList) {
  AllLogs logs;
  auto host = *CollabSession::host(NodeIdentity::generate(), "proj-leave");
  const auto code = *host->ticket()->to_code();
  auto stays = *CollabSession::join(code, 10s);
  auto closes = *CollabSession::join(code, 10s);
  auto dropped = *CollabSession::join(code, 10s);
  ASSERT_TRUE(eventually([&] { return host->peers().size() == 3; }));
  const auto stays_id = stays->endpoint().identity().public_key;

  closes->close();
  dropped.reset();  // gone without a close of its own
  ASSERT_TRUE(eventually([&] {
    auto peers = host->peers();
    return peers.size() == 1 && peers[0].endpoint_id == stays_id;
  }));
  EXPECT_EQ(count_of(logs.text(), "Peer disconnected: "), 2u) << logs.text();
  EXPECT_TRUE(host->peer_path(stays_id).has_value());

  // The host going ends the joiner's only connection: its list empties too.
  ASSERT_EQ(stays->peers().size(), 1u);
  host->close();
  EXPECT_TRUE(eventually([&] { return stays->peers().empty(); }));
  stays->close();
}

// Two joiners push between two drains: the host keeps the newest whole state
// of each, so neither joiner's edits are lost to the other's.
TEST(CollabSession, TheHostKeepsTheNewestSnapshotOfEachJoiner) {
  AllLogs logs;
  auto host = *CollabSession::host(NodeIdentity::generate(), "proj-5");
  const auto code = *host->ticket()->to_code();
  auto first = *CollabSession::join(code, 10s);
  auto second = *CollabSession::join(code, 10s);
  ASSERT_TRUE(eventually([&] { return host->peers().size() == 2; }));
  const std::pair<CollabSession*, std::vector<std::uint8_t>> pushes[] = {
      {first.get(), {1}}, {first.get(), {3}}, {second.get(), {2}}};
  std::size_t sent = 0;
  for (const auto& [from, bytes] : pushes) {
    from->broadcast_snapshot(bytes);
    ++sent;
    ASSERT_TRUE(eventually([&] { return count_of(logs.text(), "blob_sync: received pushed snapshot") == sent; }))
        << logs.text();
  }
  std::map<p2p::EndpointId, std::vector<std::uint8_t>> newest;
  for (auto& [from, bytes] : host->drain_pushed_snapshots()) EXPECT_TRUE(newest.emplace(from, bytes).second);
  EXPECT_EQ(newest,
            (std::map<p2p::EndpointId, std::vector<std::uint8_t>>{{first->endpoint().identity().public_key, {3}},
                                                                  {second->endpoint().identity().public_key, {2}}}));
  EXPECT_TRUE(host->drain_pushed_snapshots().empty());
  first->close();
  second->close();
  host->close();
}

// Before anyone joined there is nobody to push to: the snapshot is only kept,
// and a later joiner fetches it rather than having it pushed.
TEST(CollabSession, ABroadcastWithoutPeersOnlyStores) {
  AllLogs logs;
  auto host = *CollabSession::host(NodeIdentity::generate(), "proj-4");
  host->broadcast_snapshot({7, 7});
  auto joiner = *CollabSession::join(*host->ticket()->to_code(), 10s);
  EXPECT_EQ(*joiner->fetch_project_snapshot(), (std::vector<std::uint8_t>{7, 7}));
  EXPECT_EQ(logs.text().find("[push_snapshot] sent"), std::string::npos) << logs.text();
  // The host lists a joiner before it lets the join return, and its pushes
  // to a peer arrive in order: once a later push is in, an earlier push of
  // the first snapshot would have been too.
  host->broadcast_snapshot({8});
  ASSERT_TRUE(eventually([&] { return count_of(logs.text(), "blob_sync: received pushed snapshot") == 1; }))
      << logs.text();
  EXPECT_EQ(count_of(logs.text(), "blob_sync: received pushed snapshot (1 bytes)"), 1u) << logs.text();
  EXPECT_EQ(joiner->drain_pushed_snapshots(), (std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>>{
                                                  {host->endpoint().identity().public_key, {8}}}));
  EXPECT_NE(logs.text().find("[drain_pushed_snapshots] drained 1 snapshot(s)"), std::string::npos) << logs.text();
  joiner->close();
  host->close();
}

TEST(CollabSession, JoinFailures) {
  AllLogs logs;
  auto bad = CollabSession::join("not a code", 1s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CollabError::Kind::InvalidSessionCode);
  EXPECT_EQ(logs.text().find("Collab endpoint ready"), std::string::npos);

  // A ticket for a port where nothing answers.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  SessionTicket t;
  t.endpoint_id = NodeIdentity::generate().public_key;
  auto host_addr = CollabEndpoint::bind(NodeIdentity::generate());
  auto addrs = (*host_addr)->endpoint().addr().direct_addrs;
  auto dead = *addrs.begin();
  dead.port = ntohs(sa.sin_port);
  t.direct_addrs = {dead};
  auto r = CollabSession::join(*t.to_code(), 1500ms);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Connection failed: Connection timed out after 1s. The host may be offline, or both networks are blocking "
            "Quillaro's relay traffic.");
}

// The peak resident size since the last reset, in bytes.
std::size_t peak_rss() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// A peer with the right protocol that speaks nonsense to a host while an
// honest joiner works with the same host.
TEST(CollabSession, AHostilePeerIsRefusedWhileAnHonestJoinerSyncs) {
  AllLogs logs;
  auto host = *CollabSession::host(NodeIdentity::generate(), "proj-3");
  const auto host_id = host->endpoint().identity().public_key;
  const auto clip = codec::test::hd_4s_mp4();
  ASSERT_TRUE(host->blobs().add_file(clip.string()).has_value());
  auto joiner = *CollabSession::join(*host->ticket()->to_code(), 10s);

  // It holds the code: its proof admits it, and then it misbehaves.
  RawPeer hostile(*host);
  auto* conn = &hostile.conn;
  ASSERT_EQ(hostile.prove(ticket::join_proof(host->ticket()->secret, host_id, hostile.id())),
            std::vector<std::uint8_t>{kJoinAccepted});
  ASSERT_TRUE(eventually([&] { return host->peers().size() == 2; }));

  reset_peak_rss();
  const std::size_t start_rss = peak_rss();
  const Digest unregistered = base::blake3(std::string_view("media of another session"));
  std::thread attack([&] {
    auto uni = [&](std::vector<std::uint8_t> head, std::size_t body = 0) {
      auto st = conn->open_uni(p2p::after(5s));
      if (!st || !st->write_all(head, p2p::after(10s))) return;
      std::vector<std::uint8_t> chunk(1 << 20, 0);
      for (std::size_t sent = 0; sent < body; sent += chunk.size()) {
        chunk.resize(std::min(chunk.size(), body - sent));
        if (!st->write_all(chunk, p2p::after(20s))) return;  // refused midway
      }
      (void)st->finish();
    };
    auto bi = [&](std::vector<std::uint8_t> head, std::size_t body = 0) {
      auto st = conn->open_bi(p2p::after(5s));
      if (!st || !st->send.write_all(head, p2p::after(10s))) return;
      std::vector<std::uint8_t> chunk(1 << 20, 0);
      for (std::size_t sent = 0; sent < body; sent += chunk.size()) {
        chunk.resize(std::min(chunk.size(), body - sent));
        if (!st->send.write_all(chunk, p2p::after(20s))) return;
      }
      (void)st->send.finish();
      (void)st->recv.read_to_end(64, p2p::after(10s));
    };
    uni({0x7F, 1, 2});
    bi({0x06});
    uni({0x20});
    // A project state declaring 2^60 bytes.
    uni({0x20, 0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10});
    uni({0x20}, kMaxVcsBytes + 1);
    bi({0x04}, kMaxSnapshotBytes + 1);
    bi({0x05, kUpdateFormat}, kMaxUpdateBytes + 1);
    bi({0x05, 0x07, 1});
    std::vector<std::uint8_t> ask{0x01};
    ask.insert(ask.end(), unregistered.begin(), unregistered.end());
    bi(ask);
  });

  // Meanwhile the joiner copies the host's media and receives its edits.
  ASSERT_TRUE(joiner->blobs().sync_from_peer(host_id).has_value()) << logs.text();
  const auto copy = joiner->blobs().available_files().at(clip.filename().string());
  EXPECT_EQ(base::blake3(*base::read_file(copy)), base::blake3(*base::read_file(clip)));
  ASSERT_TRUE(host->broadcast_vcs(VcsMessage{PullRequestUpdate{"pr-1", "approved"}}).has_value());
  host->broadcast_snapshot({4, 5, 6});
  std::vector<ReceivedVcs> got;
  ASSERT_TRUE(eventually([&] {
    for (auto& m : joiner->drain_vcs_messages()) got.push_back(std::move(m));
    return !got.empty();
  }));
  EXPECT_EQ(std::get<PullRequestUpdate>(got[0].message.value).id, "pr-1");
  std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> pushed;
  ASSERT_TRUE(eventually([&] { return !(pushed = joiner->drain_pushed_snapshots()).empty(); }));
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].second, (std::vector<std::uint8_t>{4, 5, 6}));

  attack.join();
  const std::string want[] = {
      "Unknown stream type: 0x7f",
      "blob_sync: unknown stream type 0x06",
      "[edit_sync] FAILED to parse VCS message (0 bytes): ",
      "[edit_sync] FAILED to parse VCS message (10 bytes): ",
      "Failed to read VCS message: ",
      "blob_sync: failed to read pushed snapshot: ",
      "blob_sync: failed to read pushed update: ",
      "unknown form 0x07",
      "blob_sync: requested blob not found: " + sync_blobs::hex_encode(unregistered) + " (not offered in this session)",
  };
  for (const auto& line : want) {
    ASSERT_TRUE(eventually([&] { return logs.text().find(line) != std::string::npos; })) << line << "\n" << logs.text();
    EXPECT_EQ(count(logs.text(), line), 1u) << line;
  }
  EXPECT_TRUE(host->drain_vcs_messages().empty());
  EXPECT_TRUE(host->drain_pushed_snapshots().empty());

  // A refused stream holds at most its own limit (a VCS message, a snapshot, an update),
  // never what it declares, read into a buffer that grows by doubling (so
  // briefly twice that); the rest is the joiner's copy and the runtime.
  const std::size_t grown = peak_rss() - start_rss;
  std::cerr << "peak resident growth during the attack: " << (grown >> 20) << " MiB\n";
#if !defined(__SANITIZE_THREAD__)
  // Not under ThreadSanitizer: its shadow of every page the process touches
  // is resident too, several times the memory shadowed.
  EXPECT_LT(grown, 2 * (kMaxVcsBytes + kMaxSnapshotBytes) + (64u << 20)) << grown;
#endif
  joiner->close();
  host->close();
}

}  // namespace
}  // namespace ve::collab
