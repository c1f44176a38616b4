/*
 * Carries version-control messages between peers, one unidirectional stream per message: a type
 * byte, then the body up to the stream's end. Sending copies the peer list and writes to each peer
 * in turn. Receiving runs one thread per added connection, which decodes messages into a bounded
 * queue shared by all peers and then calls the wake callback. The consumer empties that queue with
 * drain_vcs(). The threads use this object directly, so the destructor joins them before the
 * members go away.
 */
#include "ve/collab/edit_sync.hpp"

#include <fmt/format.h>

#include "ve/base/log.hpp"

namespace ve::collab {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_collab::sync_edits"); }

}  // namespace

std::string peer_prefix(const p2p::EndpointId& id) { return fmt::format("{:02x}{:02x}..", id[0], id[1]); }

EditSync::EditSync() {
  auto [tx, rx] = base::Channel<ReceivedVcs>::bounded(kVcsQueueCapacity);
  vcs_tx_ = std::move(tx);
  vcs_rx_ = std::move(rx);
}

EditSync::~EditSync() {
  // Dropping the receiving end releases a loop blocked on a full queue; closing
  // the connections ends the loops' waits for streams.
  {
    std::lock_guard lock(vcs_rx_mu_);
    auto gone = std::move(vcs_rx_);
  }
  // Joined from a local list, so loops_mu_ is not held while waiting for threads to end.
  std::vector<std::pair<p2p::Connection, std::thread>> loops;
  {
    std::lock_guard lock(loops_mu_);
    loops.swap(loops_);
  }
  // Every connection is closed before the first join, so the loops wind down side by side. Each
  // loop calls wake() as it ends, so the callback must stay callable until this destructor
  // returns.
  for (auto& [conn, thread] : loops) conn.close(0, "session closed");
  for (auto& [conn, thread] : loops)
    if (thread.joinable()) thread.join();
}

// Only logs: the receive loops run on until their connections end or the destructor closes them.
void EditSync::close() { log()->info("Closing edit sync"); }

void EditSync::add_peer(const p2p::EndpointId& id, p2p::Connection connection) {
  {
    std::unique_lock lock(peers_mu_);
    // A second connection with the same id takes over for sending, while the earlier one's loop
    // runs until that connection ends.
    peers_[id] = connection;
  }
  std::lock_guard lock(loops_mu_);
  loops_.emplace_back(connection, std::thread([this, id, connection] { receive_loop(id, connection); }));
}

// Returns success even when a peer could not be reached: a failure is logged and the next peer
// gets its turn.
std::expected<void, CollabError> EditSync::broadcast_vcs(const VcsMessage& message) {
  const auto bytes = message.encode();
  std::vector<std::pair<p2p::EndpointId, p2p::Connection>> peers;
  {
    std::shared_lock lock(peers_mu_);
    // Copied so that the lock is not held during network writes, which would make add_peer() wait
    // for the slowest peer.
    peers.assign(peers_.begin(), peers_.end());
  }
  if (peers.empty()) {
    log()->warn("[edit_sync] broadcast_vcs: no peers connected; {} bytes dropped", bytes.size());
    return {};
  }
  log()->info("[edit_sync] broadcast_vcs: sending {} bytes to {} peer(s)", bytes.size(), peers.size());
  const std::uint8_t kind = static_cast<std::uint8_t>(EditStreamKind::Vcs);
  for (auto& [id, conn] : peers) {
    const auto who = peer_prefix(id);
    auto stream = conn.open_uni();
    if (!stream) {
      log()->warn("[edit_sync] open_uni to {} failed: {}", who, stream.error().message);
      continue;
    }
    if (auto st = stream->write_all(std::span(&kind, 1)); !st) {
      log()->warn("[edit_sync] write type to {} failed: {}", who, st.error().message);
      continue;
    }
    if (auto st = stream->write_all(bytes); !st) {
      log()->warn("[edit_sync] write body to {} failed: {}", who, st.error().message);
      continue;
    }
    // The body carries no length of its own; the end of the stream tells the receiver that the
    // message is complete.
    if (auto st = stream->finish(); !st) {
      log()->warn("[edit_sync] finish to {} failed: {}", who, st.error().message);
      continue;
    }
    (void)stream->wait_received();
    log()->info("[edit_sync] sent VCS message ({} bytes) to {}", bytes.size(), who);
  }
  return {};
}

void EditSync::set_wake(std::function<void()> wake) {
  std::lock_guard lock(wake_mu_);
  wake_ = std::move(wake);
}

void EditSync::wake() {
  std::function<void()> fn;
  {
    std::lock_guard lock(wake_mu_);
    // Called on a copy with the mutex released, so the callback may itself call set_wake() without
    // deadlocking. A callback that has just been replaced can therefore still run once more.
    fn = wake_;
  }
  if (fn) fn();
}

// Takes what is queued now and does not wait for more. Each message taken makes room for a receive
// loop held up by a full queue.
std::vector<ReceivedVcs> EditSync::drain_vcs() {
  std::vector<ReceivedVcs> out;
  std::lock_guard lock(vcs_rx_mu_);
  while (true) {
    auto got = vcs_rx_.try_recv();
    if (auto* m = std::get_if<ReceivedVcs>(&got)) {
      out.push_back(std::move(*m));
      continue;
    }
    break;
  }
  return out;
}

void EditSync::receive_loop(p2p::EndpointId id, p2p::Connection connection) {
  log()->info("Started receive loop for peer {}", p2p::short_id(id));
  while (true) {
    auto stream = connection.accept_uni();
    if (!stream) {
      log()->info("Peer {} disconnected: {}", peer_prefix(id), stream.error().message);
      // Lets the consumer notice the lost peer even though no message arrived.
      wake();
      return;
    }
    // One stream at a time per peer: its messages reach the queue in the order
    // their streams were opened, so an update never overtakes what it updates.
    accept_stream(id, std::move(*stream));
  }
}

// Handles one stream to its end. A bad stream is logged and dropped, and the peer's loop goes on
// with the next one.
void EditSync::accept_stream(const p2p::EndpointId& id, p2p::RecvStream stream) {
  std::uint8_t kind = 0;
  if (auto st = stream.read_exact(std::span(&kind, 1)); !st) {
    log()->warn("Failed to read stream type: {}", st.error().message);
    return;
  }
  if (kind == static_cast<std::uint8_t>(EditStreamKind::RawEdit)) {
    // Nothing in the editor consumes raw edits; they are read to their limit and dropped.
    auto body = stream.read_to_end(kMaxRawEditBytes);
    if (!body) {
      log()->warn("Failed to read edit: {}", body.error().message);
      return;
    }
    log()->debug("[edit_sync] dropped raw edit ({} bytes) from {}", body->size(), peer_prefix(id));
    return;
  }
  if (kind != static_cast<std::uint8_t>(EditStreamKind::Vcs)) {
    log()->warn("Unknown stream type: 0x{:02x}", kind);
    stream.stop();
    return;
  }
  auto body = stream.read_to_end(kMaxVcsBytes);
  if (!body) {
    log()->warn("Failed to read VCS message: {}", body.error().message);
    return;
  }
  log()->info("[edit_sync] received VCS payload ({} bytes) from {}", body->size(), peer_prefix(id));
  auto message = VcsMessage::decode(*body);
  if (!message) {
    log()->warn(
        "[edit_sync] FAILED to parse VCS message ({} bytes): {} — likely binary skew (peer using older VcsMessage "
        "enum)",
        body->size(), compact::message(message.error()));
    return;
  }
  log()->info("[edit_sync] parsed VCS message: {}", message->name());
  (void)vcs_tx_.send(ReceivedVcs{id, std::move(*message)});
  // After the send, so a consumer that wakes and drains finds the message already queued.
  wake();
}

}  // namespace ve::collab
