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

class CollabSession {
 public:
  static std::expected<std::unique_ptr<CollabSession>, CollabError> host(const NodeIdentity& identity,
                                                                          const std::string& project_id);
  static std::expected<std::unique_ptr<CollabSession>, CollabError> join(
      const std::string& code, std::chrono::milliseconds deadline = std::chrono::seconds(60));
  ~CollabSession();

  std::vector<PeerInfo> peers() const;
  SessionState state() const;
  const std::optional<SessionTicket>& ticket() const { return ticket_; }
  const CollabEndpoint& endpoint() const { return *endpoint_; }
  BlobSync& blobs() { return *blob_sync_; }
  // For work that may outlive a step of the session's owner (a media copy).
  std::shared_ptr<BlobSync> shared_blobs() const { return blob_sync_; }

  void set_project_snapshot(std::vector<std::uint8_t> snapshot) { blob_sync_->set_project_snapshot(std::move(snapshot)); }
  void broadcast_snapshot(std::vector<std::uint8_t> snapshot) { blob_sync_->broadcast_snapshot(std::move(snapshot)); }
  std::expected<void, CollabError> broadcast_vcs(const VcsMessage& m) { return edit_sync_->broadcast_vcs(m); }
  std::expected<std::vector<std::uint8_t>, CollabError> fetch_project_snapshot();
  // The newest snapshot pushed since the last call, with its sender.
  std::optional<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> drain_pushed_snapshots();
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
