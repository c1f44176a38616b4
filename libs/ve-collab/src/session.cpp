#include "ve/collab/session.hpp"

#include <future>

#include "ve/base/log.hpp"

namespace ve::collab {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_collab::session"); }
std::shared_ptr<spdlog::logger> endpoint_log() { return base::logger("ve_collab::endpoint"); }

// Waits after an accept error that is not the shutdown, so a persistent fault
// cannot spin the loop.
constexpr auto kTransientPause = std::chrono::milliseconds(100);

}  // namespace

struct CollabSession::Shared {
  mutable std::shared_mutex peers_mu;
  std::vector<PeerInfo> peers;
  mutable std::shared_mutex state_mu;
  SessionState state = SessionState::Connecting;
};

CollabSession::~CollabSession() {
  if (!closed_ && endpoint_) endpoint_->shutdown_router();
  if (accept_thread_.joinable()) accept_thread_.join();
}

void CollabSession::start_accept_loop() {
  accept_thread_ = std::thread([ep = endpoint_, shared = shared_, blobs = blob_sync_, edits = edit_sync_] {
    while (true) {
      auto in = ep->accept();
      if (!in) {
        auto text = in.error().to_string();
        if (text.find("router shut down") != std::string::npos) {
          log()->info("accept loop exiting (router shut down)");
          return;
        }
        log()->warn("accept transient error (continuing): {}", text);
        std::this_thread::sleep_for(kTransientPause);
        continue;
      }
      log()->info("Peer connected: {}", p2p::short_id(in->remote_id));
      {
        std::unique_lock lock(shared->peers_mu);
        auto now = base::utc_now();
        shared->peers.push_back(PeerInfo{std::nullopt, in->remote_id, now, now, true});
      }
      {
        std::unique_lock lock(shared->state_mu);
        if (shared->state == SessionState::Hosting) shared->state = SessionState::Connected;
      }
      blobs->add_peer(in->remote_id, in->connection);
      edits->add_peer(in->remote_id, in->connection);
    }
  });
}

std::expected<std::unique_ptr<CollabSession>, CollabError> CollabSession::host(const NodeIdentity& identity,
                                                                                const std::string& project_id) {
  log()->info("Starting collaboration session for project: {}", project_id);
  auto ep = CollabEndpoint::bind(identity);
  if (!ep) return std::unexpected(ep.error());
  auto blobs = BlobSync::create();
  if (!blobs) return std::unexpected(blobs.error());
  std::unique_ptr<CollabSession> s(new CollabSession());
  s->endpoint_ = std::move(*ep);
  s->blob_sync_ = std::move(*blobs);
  s->edit_sync_ = std::make_shared<EditSync>();
  s->shared_ = std::make_shared<Shared>();
  s->shared_->state = SessionState::Hosting;

  auto addr = s->endpoint_->endpoint().addr();
  SessionTicket t;
  t.endpoint_id = identity.public_key;
  t.relay_url = addr.relay_url;
  t.direct_addrs.assign(addr.direct_addrs.begin(), addr.direct_addrs.end());
  t.project_id = project_id;
  t.created_at = std::chrono::duration_cast<std::chrono::seconds>(base::utc_now().time_since_epoch()).count();
  endpoint_log()->info("Created ticket: relay={}, direct_addrs={}",
                       t.relay_url ? fmt::format("Some(\"{}\")", *t.relay_url) : std::string("None"),
                       t.direct_addrs.size());
  auto code = t.to_code();
  if (!code) return std::unexpected(code.error());
  log()->info("Session code: {}", *code);
  s->ticket_ = std::move(t);
  s->start_accept_loop();
  return s;
}

std::expected<std::unique_ptr<CollabSession>, CollabError> CollabSession::join(const std::string& code,
                                                                                std::chrono::milliseconds deadline) {
  log()->info("Joining collaboration session with code: {}", code);
  auto ticket = SessionTicket::from_code(code);
  if (!ticket) return std::unexpected(ticket.error());
  const auto until = p2p::after(deadline);
  auto ep = CollabEndpoint::bind(NodeIdentity::generate());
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
      return std::unexpected(CollabError::connection_failed(fmt::format(
          "Connection timed out after {}s. The host may be offline, or both networks are blocking Quillaro's relay "
          "traffic.",
          std::chrono::duration_cast<std::chrono::seconds>(deadline).count())));
    return std::unexpected(CollabError::connection_failed(conn.error().message));
  }
  endpoint_log()->info("Connected to peer {}", ticket->short_id());
  {
    std::unique_lock lock(s->shared_->peers_mu);
    auto now = base::utc_now();
    s->shared_->peers.push_back(PeerInfo{"Host", ticket->endpoint_id, now, now, true});
  }
  {
    std::unique_lock lock(s->shared_->state_mu);
    s->shared_->state = SessionState::Connected;
  }
  s->blob_sync_->add_peer(ticket->endpoint_id, *conn);
  s->edit_sync_->add_peer(ticket->endpoint_id, *conn);
  return s;
}

std::vector<PeerInfo> CollabSession::peers() const {
  std::shared_lock lock(shared_->peers_mu);
  return shared_->peers;
}

SessionState CollabSession::state() const {
  std::shared_lock lock(shared_->state_mu);
  return shared_->state;
}

std::expected<std::vector<std::uint8_t>, CollabError> CollabSession::fetch_project_snapshot() {
  std::optional<p2p::EndpointId> first;
  {
    std::shared_lock lock(shared_->peers_mu);
    if (!shared_->peers.empty()) first = shared_->peers.front().endpoint_id;
  }
  if (!first) return std::unexpected(CollabError::connection_failed("No host to fetch snapshot from"));
  return blob_sync_->fetch_snapshot(*first);
}

std::optional<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> CollabSession::drain_pushed_snapshots() {
  auto all = blob_sync_->drain_pushed();
  if (all.empty()) return std::nullopt;
  base::logger("ve_collab::sync_blobs")
      ->info("[drain_pushed_snapshots] drained {} snapshot(s); returning {} bytes", all.size(), all.back().second.size());
  return std::move(all.back());
}

void CollabSession::close() {
  log()->info("Closing collaboration session");
  {
    std::unique_lock lock(shared_->state_mu);
    shared_->state = SessionState::Closed;
  }
  blob_sync_->close();
  edit_sync_->close();
  endpoint_->shutdown_router();
  closed_ = true;
  if (accept_thread_.joinable()) accept_thread_.join();
}

}  // namespace ve::collab
