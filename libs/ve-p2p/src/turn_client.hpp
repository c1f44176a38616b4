#pragma once
// The endpoint's TURN client: one allocation on one server, kept alive, with
// the permissions its peers need; or, for a "stun:" server, the reflexive
// address alone. It shares the endpoint's socket and runs on its loop thread:
// the loop hands it every datagram from the server and calls `tick` when
// `next_wake` is due.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "stun.hpp"
#include "ve/p2p/relay.hpp"

namespace ve::p2p::detail {

class TurnClient {
 public:
  using Nanos = std::uint64_t;  // steady clock, as the QUIC library counts time
  using SendFn = std::function<void(std::span<const std::uint8_t>, const SocketAddr& to)>;
  using DeliverFn = std::function<void(const SocketAddr& peer, std::span<const std::uint8_t> payload)>;

  TurnClient(RelayConfig config, RelayUrl url, SocketAddr server, SendFn send);

  void start(Nanos now);
  // A datagram from the server: relayed data goes to `deliver`, the rest is ours.
  void handle(std::span<const std::uint8_t> d, Nanos now, const DeliverFn& deliver);
  void tick(Nanos now);
  Nanos next_wake() const;
  // Through the allocation to a peer's address; asks for the peer's permission
  // first when it has none.
  void send_to_peer(const SocketAddr& peer, std::span<const std::uint8_t> payload, Nanos now);
  // Frees the allocation (best effort: nothing waits for the answer).
  void release();

  const SocketAddr& server() const { return server_; }
  const RelayStatus& status() const { return status_; }
  const RelayUrl& url() const { return url_; }
  // True once the state left Pending since the last call.
  bool take_changed() {
    bool c = changed_;
    changed_ = false;
    return c;
  }

 private:
  enum class Kind { Binding, Allocate, Refresh, Permission };
  struct Tx {
    Kind kind;
    std::vector<std::uint8_t> bytes;
    int sends = 0;
    Nanos next_at = 0;
    Nanos rto = 0;
    bool authed = false;
    std::array<std::uint8_t, 16> peer_ip{};  // a permission's address
    bool peer_v6 = false;
  };

  void send_binding(Nanos now);
  void send_allocate(Nanos now);
  void send_refresh(Nanos now, std::uint32_t lifetime);
  void send_permission(const SocketAddr& peer, Nanos now);
  void transmit(stun::TxId id, Tx tx, Nanos now);
  std::vector<std::uint8_t> sign(stun::Builder& b);
  void on_response(const stun::Message& m, Tx tx, Nanos now);
  void fail(std::string why);
  void ready();

  RelayConfig config_;
  RelayUrl url_;
  SocketAddr server_;
  SendFn send_;
  RelayStatus status_;
  bool changed_ = false;

  std::string username_, password_, realm_, nonce_;
  std::array<std::uint8_t, 16> key_{};
  bool have_key_ = false;
  int auth_tries_ = 0;

  std::map<stun::TxId, Tx> pending_;
  Nanos refresh_at_ = 0, keepalive_at_ = 0, permissions_at_ = 0;
  // Peer addresses (port 0) with a permission asked for or granted.
  std::set<SocketAddr> permitted_;
};

}  // namespace ve::p2p::detail
