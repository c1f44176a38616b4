#pragma once
// Carries version-control messages between the peers of a session: each message
// alone on a one-way stream that starts with its kind byte.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "ve/base/channel.hpp"
#include "ve/collab/error.hpp"
#include "ve/collab/vcs_message.hpp"
#include "ve/p2p/endpoint.hpp"

namespace ve::collab {

enum class EditStreamKind : std::uint8_t { RawEdit = 0x10, Vcs = 0x20 };

inline constexpr std::size_t kMaxRawEditBytes = 10'485'760;
inline constexpr std::size_t kMaxVcsBytes = 104'857'600;
inline constexpr std::size_t kVcsQueueCapacity = 100;

// A received message with the peer that sent it.
struct ReceivedVcs {
  p2p::EndpointId from{};
  VcsMessage message;
};

// "ab12.." — the first two bytes of an endpoint id.
std::string peer_prefix(const p2p::EndpointId& id);

class EditSync {
 public:
  EditSync();
  // Closes every peer connection and waits for the receive loops.
  ~EditSync();
  EditSync(const EditSync&) = delete;
  EditSync& operator=(const EditSync&) = delete;

  // Replaces an entry with the same id and starts the peer's receive loop.
  void add_peer(const p2p::EndpointId& id, p2p::Connection connection);
  // Sends to every peer in turn; a failure towards one peer is a warning.
  std::expected<void, CollabError> broadcast_vcs(const VcsMessage& message);
  // Every message queued right now, oldest first, without waiting.
  std::vector<ReceivedVcs> drain_vcs();
  // Called whenever a message is queued for draining, or a peer's loop ends.
  void set_wake(std::function<void()> wake);
  void close();

 private:
  void receive_loop(p2p::EndpointId id, p2p::Connection connection);
  void accept_stream(const p2p::EndpointId& id, p2p::RecvStream stream);

  std::shared_mutex peers_mu_;
  std::map<p2p::EndpointId, p2p::Connection> peers_;
  base::Sender<ReceivedVcs> vcs_tx_;
  std::mutex vcs_rx_mu_;
  base::Receiver<ReceivedVcs> vcs_rx_;
  std::mutex loops_mu_;
  std::mutex wake_mu_;
  std::function<void()> wake_;
  void wake();
  std::vector<std::pair<p2p::Connection, std::thread>> loops_;
};

}  // namespace ve::collab
