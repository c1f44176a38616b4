#pragma once
// A collaboration session: one endpoint, its blob and edit synchronisations, the
// peers it knows and, when hosting, the accept loop that registers joiners.
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ve/base/time.hpp"
#include "ve/collab/blob_sync.hpp"
#include "ve/collab/edit_sync.hpp"
#include "ve/collab/endpoint.hpp"
#include "ve/collab/ticket.hpp"

namespace ve::collab {

enum class SessionState : std::uint8_t { Hosting, Connecting, Connected, Closed };

struct PeerInfo {
  std::optional<std::string> name;
  p2p::EndpointId endpoint_id{};
  base::UtcTime connected_at{};
  base::UtcTime last_seen{};
  bool connected = true;
};

// The first bi-stream a joiner opens carries this byte and its join proof; the
// host answers kJoinAccepted once the joiner is registered, or closes the
// connection with kJoinRefusedCode.
inline constexpr std::uint8_t kJoinProofKind = 0x30;
inline constexpr std::uint8_t kJoinAccepted = 0x01;
inline constexpr std::uint64_t kJoinRefusedCode = 0x51;
inline constexpr std::string_view kJoinRefusedReason = "join refused";
// How long a connection may take to prove itself before it is closed.
inline constexpr std::chrono::seconds kJoinProofWait{10};
// How long a host waits for its relay allocation before it makes the code without it.
inline constexpr std::chrono::seconds kRelayWait{5};

class CollabSession {
 public:
  // A new session gets a new secret; a resumed one passes the secret of its
  // saved code, so that the code stays good.
  // With a relay, the host waits up to `kRelayWait` for its allocation so that
  // the code names it; without one the code holds the direct addresses only.
  static std::expected<std::unique_ptr<CollabSession>, CollabError> host(
      const NodeIdentity& identity, const std::string& project_id, std::optional<SessionSecret> secret = std::nullopt,
      const std::optional<p2p::RelayConfig>& relay = std::nullopt);
  static std::expected<std::unique_ptr<CollabSession>, CollabError> join(
      const std::string& code, std::chrono::milliseconds deadline = std::chrono::seconds(60),
      const std::optional<p2p::RelayConfig>& relay = std::nullopt);
  ~CollabSession();

  // The peers whose connection still stands; one that ended (closed by either
  // side, or silent past the idle timeout) leaves the list here.
  std::vector<PeerInfo> peers() const;
  // How each listed peer is reached right now; nothing for one whose connection has gone.
  std::optional<p2p::PathKind> peer_path(const p2p::EndpointId& id) const;
  SessionState state() const;
  const std::optional<SessionTicket>& ticket() const { return ticket_; }
  const CollabEndpoint& endpoint() const { return *endpoint_; }
  BlobSync& blobs() { return *blob_sync_; }
  // For work that may outlive a step of the session's owner (a media copy).
  std::shared_ptr<BlobSync> shared_blobs() const { return blob_sync_; }

  void set_project_snapshot(std::vector<std::uint8_t> snapshot) {
    blob_sync_->set_project_snapshot(std::move(snapshot));
  }
  void broadcast_snapshot(std::vector<std::uint8_t> snapshot) { blob_sync_->broadcast_snapshot(std::move(snapshot)); }
  std::expected<void, CollabError> broadcast_vcs(const VcsMessage& m) { return edit_sync_->broadcast_vcs(m); }
  std::expected<std::vector<std::uint8_t>, CollabError> fetch_project_snapshot();
  // Pushes the document to every peer by what each lacks (see BlobSync).
  void broadcast_changes(std::shared_ptr<ChangeSource> source) { blob_sync_->broadcast_changes(std::move(source)); }
  // What peers pushed since the last call, with their senders, in the order
  // those came: of each peer its newest snapshot and the updates after it. A
  // snapshot is a whole state, so a peer's older pushes are superseded by it;
  // another peer's never are. Updates build on what came before and are kept.
  std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> drain_pushed_snapshots();
  // Asks every peer for its whole snapshot, which arrives as a push.
  void refetch_projects();
  // Called from the session's own threads whenever there is something to drain
  // or a connection has ended; none stops the calls.
  void set_wake(std::function<void()> wake);
  std::vector<ReceivedVcs> drain_vcs_messages() { return edit_sync_->drain_vcs(); }
  void close();

  struct Shared;

 private:
  CollabSession() = default;
  void start_accept_loop();

  std::optional<SessionTicket> ticket_;
  std::shared_ptr<CollabEndpoint> endpoint_;
  std::shared_ptr<BlobSync> blob_sync_;
  std::shared_ptr<EditSync> edit_sync_;
  std::shared_ptr<Shared> shared_;
  std::thread accept_thread_;
  bool closed_ = false;
};

}  // namespace ve::collab
