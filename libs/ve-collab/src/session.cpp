/*
 * Runs a collaboration session from either side. A host binds an endpoint, issues a code holding
 * its address and a secret, and admits connections that prove they know that secret; a joiner
 * reads the code, connects, sends the proof and waits for the host's yes. Both then list the peer
 * and hand its connection to blob and edit sync, which carry the project data. Shared holds the
 * state used by the session object and its threads. Shutting down the endpoint's router is what
 * ends the accept loop, so it must come before joining that thread.
 */
#include "ve/collab/session.hpp"

#include <algorithm>

#include <condition_variable>
#include <future>
#include <map>
#include <set>

#include "ve/base/log.hpp"

namespace ve::collab {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_collab::session"); }
std::shared_ptr<spdlog::logger> endpoint_log() { return base::logger("ve_collab::endpoint"); }

// Waits after an accept error that is not the shutdown, so a persistent fault
// cannot spin the loop.
constexpr auto kTransientPause = std::chrono::milliseconds(100);

}  // namespace

// Owned jointly by the session, the accept thread and the threads checking new connections, so
// none of them depends on the session object itself. peers_mu guards both peers and connections,
// which change together.
struct CollabSession::Shared {
  mutable std::shared_mutex peers_mu;
  std::vector<PeerInfo> peers;
  mutable std::shared_mutex state_mu;
  SessionState state = SessionState::Connecting;
  // Set by host() before the accept thread starts and only read afterwards, so it needs no lock.
  SessionSecret secret{};
  // Connections still proving themselves, each on a thread of its own so that
  // one that never speaks holds up nobody.
  std::mutex gates_mu;
  // Signalled when a check ends; the accept loop waits on it for gates_running to reach zero.
  std::condition_variable gates_cv;
  int gates_running = 0;
  // One admitted peer's registration at a time.
  std::mutex admit_mu;
  // Each listed peer's connection, for the path it takes.
  std::map<p2p::EndpointId, p2p::Connection> connections;
};

namespace {

// Why a connection's first stream does not admit it; nothing when it does.
std::optional<std::string> check_join_proof(p2p::Connection& conn, const p2p::EndpointId& host,
                                            const SessionSecret& secret, p2p::BiStream& stream) {
  // One deadline covers every step, so a peer that sends its bytes slowly gains no extra time.
  const auto until = p2p::after(kJoinProofWait);
  auto bi = conn.accept_bi(until);
  if (!bi) return fmt::format("no join proof ({})", bi.error().message);
  // Handed back through the parameter because the host's answer goes out on this same stream.
  stream = std::move(*bi);
  std::uint8_t kind = 0;
  if (auto st = stream.recv.read_exact(std::span(&kind, 1), until); !st)
    return fmt::format("no join proof ({})", st.error().message);
  if (kind != kJoinProofKind) return fmt::format("its first stream (type 0x{:02x}) is no join proof", kind);
  ticket::JoinProof proof;
  if (auto st = stream.recv.read_exact(proof, until); !st)
    return fmt::format("incomplete join proof ({})", st.error().message);
  // The joiner's id comes from the connection, not from the message, so a proof made for another
  // endpoint's id does not match.
  if (!ticket::verify_join_proof(secret, host, conn.remote_id(), proof)) return std::string("wrong join proof");
  return std::nullopt;
}

}  // namespace

CollabSession::~CollabSession() {
  // Without a prior close(), the loop is still blocked in accept() and holds its own reference to
  // the endpoint. Dropping endpoint_ would not end it, so the router is shut down explicitly
  // before the join. A joined session has no accept thread to wait for.
  if (!closed_ && endpoint_) endpoint_->shutdown_router();
  if (accept_thread_.joinable()) accept_thread_.join();
}

void CollabSession::start_accept_loop() {
  // Captures shared pointers rather than the session, since checks run on detached threads.
  accept_thread_ = std::thread([ep = endpoint_, shared = shared_, blobs = blob_sync_, edits = edit_sync_] {
    // A connection is taken in only once it has proved it holds the session's
    // secret: before that no stream of it is read beyond the proof, and a
    // connection that fails is closed and never listed.
    auto admit = [ep, shared, blobs, edits](AcceptedConnection in) {
      p2p::BiStream stream;
      if (auto why = check_join_proof(in.connection, ep->identity().public_key, shared->secret, stream)) {
        log()->warn("Refused connection from {} ({}): {}", p2p::full_id(in.remote_id),
                    in.connection.remote_addr().to_string(), *why);
        in.connection.close(kJoinRefusedCode, kJoinRefusedReason);
        return;
      }
      {
        // Held across listing, state change and both add_peer() calls, so two admitted peers
        // cannot interleave them. The narrower locks inside are released before the sync objects
        // are called.
        std::lock_guard admitting(shared->admit_mu);
        log()->info("Peer connected: {}", p2p::short_id(in.remote_id));
        {
          std::unique_lock lock(shared->peers_mu);
          auto now = base::utc_now();
          shared->peers.push_back(PeerInfo{std::nullopt, in.remote_id, now, now, true});
          shared->connections[in.remote_id] = in.connection;
        }
        {
          std::unique_lock lock(shared->state_mu);
          // Moves on from Hosting alone, so a peer admitted while close() runs cannot turn Closed
          // back into Connected.
          if (shared->state == SessionState::Hosting) shared->state = SessionState::Connected;
        }
        blobs->add_peer(in.remote_id, in.connection);
        edits->add_peer(in.remote_id, in.connection);
      }
      // Told only now, so a joiner that hears it is already listed here.
      const std::uint8_t yes = kJoinAccepted;
      // The joiner reads until the stream ends, so its wait is over only after finish(), not after
      // the byte itself.
      if (auto st = stream.send.write_all(std::span(&yes, 1)); st) (void)stream.send.finish();
    };
    while (true) {
      auto in = ep->accept();
      if (!in) {
        auto text = in.error().to_string();
        // Shutdown is recognised by the wording of the error from CollabEndpoint::accept(). The
        // two must change together: otherwise the loop would take shutdown for a passing fault,
        // retry for good, and hang whoever joins this thread.
        if (text.find("router shut down") != std::string::npos) {
          // The router's shutdown closed every connection, so the checks still
          // running end at once.
          std::unique_lock lock(shared->gates_mu);
          shared->gates_cv.wait(lock, [&] { return shared->gates_running == 0; });
          log()->info("accept loop exiting (router shut down)");
          return;
        }
        log()->warn("accept transient error (continuing): {}", text);
        std::this_thread::sleep_for(kTransientPause);
        continue;
      }
      {
        std::lock_guard lock(shared->gates_mu);
        // Counted before the thread exists. If the thread counted itself, the shutdown wait could
        // see zero while a check was still about to start.
        ++shared->gates_running;
      }
      try {
        std::thread([admit, shared, in = std::move(*in)]() mutable {
          admit(std::move(in));
          // The count drops under the mutex the waiter uses, so the loop cannot miss the last
          // change between testing the count and going to sleep.
          std::lock_guard lock(shared->gates_mu);
          --shared->gates_running;
          shared->gates_cv.notify_all();
        }).detach();
      } catch (const std::system_error& e) {
        log()->warn("Refused connection from {}: no thread to check it ({})", p2p::full_id(in->remote_id), e.what());
        in->connection.close(kJoinRefusedCode, kJoinRefusedReason);
        // No thread started, so nothing else would take this count back and the shutdown wait
        // would not end.
        std::lock_guard lock(shared->gates_mu);
        --shared->gates_running;
      }
    }
  });
}

// Binds first and starts the accept loop last. Connections that arrive in between wait in the
// endpoint's queue. On an error after the session object exists, its destructor shuts the router
// down.
std::expected<std::unique_ptr<CollabSession>, CollabError> CollabSession::host(
    const NodeIdentity& identity, const std::string& project_id, std::optional<SessionSecret> secret,
    const std::optional<p2p::RelayConfig>& relay) {
  log()->info("Starting collaboration session for project: {}", project_id);
  auto ep = CollabEndpoint::bind(identity, relay);
  if (!ep) return std::unexpected(ep.error());
  auto blobs = BlobSync::create();
  if (!blobs) return std::unexpected(blobs.error());
  std::unique_ptr<CollabSession> s(new CollabSession());
  s->endpoint_ = std::move(*ep);
  s->blob_sync_ = std::move(*blobs);
  s->edit_sync_ = std::make_shared<EditSync>();
  s->shared_ = std::make_shared<Shared>();
  s->shared_->state = SessionState::Hosting;
  s->shared_->secret = secret ? *secret : ticket::new_secret();

  if (relay) {
    const auto& e = s->endpoint_->endpoint();
    // A bounded wait ahead of addr() below, so that what the relay provides in time can go into
    // the ticket. A relay that is not ready costs a warning, not the session.
    e.wait_online(p2p::after(kRelayWait));
    const auto st = e.relay_status();
    if (st.state == p2p::RelayState::Ready)
      endpoint_log()->info("Relay ready: public address {}{}", st.reflexive ? st.reflexive->to_string() : "unknown",
                           st.relayed ? ", relayed address " + st.relayed->to_string() : "");
    else
      endpoint_log()->warn("Relay {} not used for the code: {}", st.url,
                           st.state == p2p::RelayState::Pending ? "no answer yet" : st.error);
  }
  auto addr = s->endpoint_->endpoint().addr();
  SessionTicket t;
  t.endpoint_id = identity.public_key;
  t.relay_url = addr.relay_url;
  t.direct_addrs.assign(addr.direct_addrs.begin(), addr.direct_addrs.end());
  t.project_id = project_id;
  t.created_at = std::chrono::duration_cast<std::chrono::seconds>(base::utc_now().time_since_epoch()).count();
  // The same secret that admit checks against; a different one here would make every proof from
  // this code fail.
  t.secret = s->shared_->secret;
  endpoint_log()->info("Created ticket: relay={}, direct_addrs={}",
                       t.relay_url ? fmt::format("Some(\"{}\")", *t.relay_url) : std::string("None"),
                       t.direct_addrs.size());
  auto code = t.to_code();
  if (!code) return std::unexpected(code.error());
  // The code is a credential: only its opening reaches the log.
  log()->info("Session code: {}", ticket::code_for_log(*code));
  s->ticket_ = std::move(t);
  // Last, because the new thread reads the secret without a lock.
  s->start_accept_loop();
  return s;
}

namespace {

// The relay's own failure is named when it is the reason: a joiner whose relay
// did not answer cannot tell a host that is offline from one it cannot reach.
CollabError join_timeout(std::chrono::milliseconds deadline, const p2p::RelayStatus& relay = {}) {
  // Whole seconds, rounded down: 2500 ms is reported as 2s.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
  // The relay is blamed only while it is pending or failed. Its URL is shown up to the first '?',
  // or whole if it has none.
  if (relay.state == p2p::RelayState::Pending || relay.state == p2p::RelayState::Failed)
    return CollabError::connection_failed(fmt::format(
        "Connection timed out after {}s. The relay {} could not be reached ({}); without it the host's network "
        "must accept direct connections.",
        secs, relay.url.substr(0, relay.url.find('?')),
        relay.state == p2p::RelayState::Pending ? "no answer yet" : relay.error));
  return CollabError::connection_failed(fmt::format(
      "Connection timed out after {}s. The host may be offline, or both networks are blocking Quillaro's relay "
      "traffic.",
      secs));
}

// Sends the join proof on the connection's first stream and waits for the
// host to take this joiner in.
std::expected<void, CollabError> prove_membership(p2p::Connection& conn, const SessionTicket& ticket,
                                                  const p2p::EndpointId& own_id, p2p::Deadline until,
                                                  std::chrono::milliseconds deadline) {
  // Secret, host id and joiner id must be the values the host passes to verify_join_proof(), in
  // the same roles. own_id is therefore the id this endpoint connects with.
  const auto proof = ticket::join_proof(ticket.secret, ticket.endpoint_id, own_id);
  std::vector<std::uint8_t> message{kJoinProofKind};
  message.insert(message.end(), proof.begin(), proof.end());
  std::optional<p2p::Error> failed;
  // Each step runs only if the one before it succeeded, so failed holds the first error. Success
  // takes exactly one byte, kJoinAccepted, followed by the end of the stream; an empty or longer
  // answer counts as a failure.
  auto bi = conn.open_bi(until);
  if (!bi) {
    failed = bi.error();
  } else if (auto st = bi->send.write_all(message, until); !st) {
    failed = st.error();
  } else if (auto fin = bi->send.finish(); !fin) {
    failed = fin.error();
  } else if (auto answer = bi->recv.read_to_end(16, until); !answer) {
    failed = answer.error();
  } else if (answer->size() != 1 || answer->front() != kJoinAccepted) {
    failed = p2p::Error{p2p::Error::Kind::Protocol, "the host gave no answer to the join proof"};
  }
  if (!failed) return {};
  // Looked at before the step's own error: a host that refuses closes the connection, which
  // appears here merely as some failed read or write.
  const auto reason = conn.close_reason();
  if (reason && reason->message.find(kJoinRefusedReason) != std::string::npos)
    return std::unexpected(CollabError::connection_failed(
        "The host refused this session code. The session may have ended; ask the host for a new code."));
  // An error that comes after the deadline is reported as a timeout whatever its kind.
  if (failed->kind == p2p::Error::Kind::Timeout || p2p::Clock::now() >= until)
    return std::unexpected(join_timeout(deadline));
  return std::unexpected(CollabError::connection_failed(failed->message));
}

}  // namespace

std::expected<std::unique_ptr<CollabSession>, CollabError> CollabSession::join(
    const std::string& code, std::chrono::milliseconds deadline, const std::optional<p2p::RelayConfig>& relay) {
  log()->info("Joining collaboration session with code: {}", ticket::code_for_log(code));
  auto ticket = SessionTicket::from_code(code);
  if (!ticket) return std::unexpected(ticket.error());
  // One deadline for connecting and for the proof; time spent binding below counts against it too.
  const auto until = p2p::after(deadline);
  // A fresh identity for each join, so the host sees a returning joiner under a new id.
  auto ep = CollabEndpoint::bind(NodeIdentity::generate(), relay);
  if (!ep) return std::unexpected(ep.error());
  auto blobs = BlobSync::create();
  if (!blobs) return std::unexpected(blobs.error());
  std::unique_ptr<CollabSession> s(new CollabSession());
  s->endpoint_ = std::move(*ep);
  s->blob_sync_ = std::move(*blobs);
  s->edit_sync_ = std::make_shared<EditSync>();
  s->shared_ = std::make_shared<Shared>();

  endpoint_log()->info("Connecting to peer {}", p2p::short_id(ticket->endpoint_id));
  auto addr = ticket->endpoint_addr();
  if (!addr) return std::unexpected(addr.error());
  auto conn = const_cast<p2p::Endpoint&>(s->endpoint_->endpoint()).connect(*addr, kCollabAlpn, until);
  if (!conn) {
    if (conn.error().kind == p2p::Error::Kind::Timeout || p2p::Clock::now() >= until)
      return std::unexpected(join_timeout(deadline, s->endpoint_->endpoint().relay_status()));
    return std::unexpected(CollabError::connection_failed(conn.error().message));
  }
  endpoint_log()->info("Connected to peer {} ({})", ticket->short_id(),
                       conn->path_kind() == p2p::PathKind::Relayed ? "through the relay" : "directly");
  // Comes before the host is listed or any sync starts. On failure the session object is dropped
  // here, which shuts its endpoint down.
  if (auto proved = prove_membership(*conn, *ticket, s->endpoint_->identity().public_key, until, deadline); !proved)
    return std::unexpected(proved.error());
  {
    std::unique_lock lock(s->shared_->peers_mu);
    auto now = base::utc_now();
    // The host is the first peer listed on this side, which is what fetch_project_snapshot()
    // relies on.
    s->shared_->peers.push_back(PeerInfo{"Host", ticket->endpoint_id, now, now, true});
    s->shared_->connections[ticket->endpoint_id] = *conn;
  }
  {
    std::unique_lock lock(s->shared_->state_mu);
    s->shared_->state = SessionState::Connected;
  }
  s->blob_sync_->add_peer(ticket->endpoint_id, *conn);
  s->edit_sync_->add_peer(ticket->endpoint_id, *conn);
  return s;
}

// Prunes the list as it reads it, hence the exclusive lock in a const method. Until someone calls
// this, a peer that has left stays listed.
std::vector<PeerInfo> CollabSession::peers() const {
  std::unique_lock lock(shared_->peers_mu);
  // A peer whose connection has ended, closed by either side or timed out,
  // is no longer in the session.
  std::erase_if(shared_->peers, [&](const PeerInfo& p) {
    auto it = shared_->connections.find(p.endpoint_id);
    // No connection to judge by, so the entry is kept.
    if (it == shared_->connections.end()) return false;
    auto reason = it->second.close_reason();
    if (!reason) return false;
    log()->info("Peer disconnected: {} ({})", p2p::short_id(p.endpoint_id), reason->message);
    shared_->connections.erase(it);
    return true;
  });
  return shared_->peers;
}

std::optional<p2p::PathKind> CollabSession::peer_path(const p2p::EndpointId& id) const {
  std::shared_lock lock(shared_->peers_mu);
  auto it = shared_->connections.find(id);
  // Ended connections are tested here as well, since peers() may not have removed them yet.
  if (it == shared_->connections.end() || it->second.close_reason()) return std::nullopt;
  return it->second.path_kind();
}

SessionState CollabSession::state() const {
  std::shared_lock lock(shared_->state_mu);
  return shared_->state;
}

std::expected<std::vector<std::uint8_t>, CollabError> CollabSession::fetch_project_snapshot() {
  std::optional<p2p::EndpointId> first;
  {
    std::shared_lock lock(shared_->peers_mu);
    // The id is copied out so that the lock is not held during the fetch. On a joiner the first
    // peer is the host; with no peers the call fails at once.
    if (!shared_->peers.empty()) first = shared_->peers.front().endpoint_id;
  }
  if (!first) return std::unexpected(CollabError::connection_failed("No host to fetch snapshot from"));
  return blob_sync_->fetch_snapshot(*first);
}

std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> CollabSession::drain_pushed_snapshots() {
  auto all = blob_sync_->drain_pushed_projects();
  // Of each peer, the pushes from its newest snapshot on.
  std::map<p2p::EndpointId, std::size_t> from;
  std::size_t updates = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].update)
      ++updates;
    else
      from[all[i].from] = i;
  }
  std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> kept;
  std::set<p2p::EndpointId> senders;
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto it = from.find(all[i].from);
    // An earlier push is superseded by the snapshot, while updates after it still build on it.
    // With A's snapshot, update, snapshot, update at 0 to 3 and B's update at 4, from[A] is 2 and
    // 2, 3 and 4 are kept in that order. B has sent no snapshot, so all its updates stay.
    if (it != from.end() && i < it->second) continue;
    senders.insert(all[i].from);
    kept.emplace_back(all[i].from, std::move(all[i].bytes));
  }
  auto log = base::logger("ve_collab::sync_blobs");
  // Without updates each sender keeps exactly one entry, so the number of senders is also the
  // number returned.
  if (!all.empty() && updates == 0)
    log->info("[drain_pushed_snapshots] drained {} snapshot(s); returning the newest of {} peer(s)", all.size(),
              senders.size());
  else if (!all.empty())
    log->debug("[drain_pushed_snapshots] drained {} push(es), {} of them updates; returning {} from {} peer(s)",
               all.size(), updates, kept.size(), senders.size());
  return kept;
}

void CollabSession::refetch_projects() {
  std::vector<p2p::EndpointId> ids;
  // peers() first drops those whose connection has ended, and returns a copy, so refetch() runs
  // without the peer lock.
  for (const auto& p : peers()) ids.push_back(p.endpoint_id);
  for (const auto& id : ids) blob_sync_->refetch(id);
}

// Both sync objects get the same callback. Edit sync calls it from its per-peer threads, so it
// must be fit to run on any thread and in several at once.
void CollabSession::set_wake(std::function<void()> wake) {
  blob_sync_->set_wake(wake);
  edit_sync_->set_wake(std::move(wake));
}

void CollabSession::close() {
  log()->info("Closing collaboration session");
  {
    std::unique_lock lock(shared_->state_mu);
    // Set first, so that an admission still under way finds the state no longer Hosting and leaves
    // it alone.
    shared_->state = SessionState::Closed;
  }
  blob_sync_->close();
  edit_sync_->close();
  // Shuts the router down, which makes the accept loop return; the join below would wait forever
  // without it.
  endpoint_->close();
  // Tells the destructor that the router is already down.
  closed_ = true;
  if (accept_thread_.joinable()) accept_thread_.join();
}

}  // namespace ve::collab
