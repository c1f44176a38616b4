#pragma once
// Who a peer is (its Ed25519 identity) and the endpoint a session talks through.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ve/base/channel.hpp"
#include "ve/collab/error.hpp"
#include "ve/p2p/endpoint.hpp"

namespace ve::collab {

// The one protocol every collaboration connection speaks.
inline constexpr std::string_view kCollabAlpn = "quillaro-collab/1";

// A peer's key pair; `public_key` is its endpoint id. The secret never appears in
// debug text or logs: those show the short id only.
struct NodeIdentity {
  p2p::SecretKey secret{};
  p2p::EndpointId public_key{};

  static NodeIdentity from_secret_bytes(const std::array<std::uint8_t, 32>& secret);
  // From the system's secure random source.
  static NodeIdentity generate();
  std::string short_id() const { return p2p::short_id(public_key); }
  bool operator==(const NodeIdentity&) const = default;
};

// Hands every connection the router accepts for the collaboration protocol to the
// endpoint's queue, and lives as long as that connection.
class CollabHandler : public p2p::ProtocolHandler {
 public:
  explicit CollabHandler(base::Sender<p2p::Connection> tx) : accepted_tx(std::move(tx)) {}
  void arrived(const p2p::Connection& connection) override;
  void accept(p2p::Connection connection) override;

  base::Sender<p2p::Connection> accepted_tx;
};

struct AcceptedConnection {
  p2p::Connection connection;
  p2p::EndpointId remote_id{};
};

class CollabEndpoint {
 public:
  // With a relay, the endpoint also learns its public address from the relay's
  // server and holds an allocation there.
  static std::expected<std::shared_ptr<CollabEndpoint>, CollabError> bind(
      const NodeIdentity& identity, const std::optional<p2p::RelayConfig>& relay = std::nullopt);
  ~CollabEndpoint();

  // The next accepted connection in arrival order; after the router has shut down
  // "Connection failed: Endpoint closed (router shut down)" on every call.
  std::expected<AcceptedConnection, CollabError> accept();

  // Empties the router slot and shuts the router down (closing the endpoint).
  void shutdown_router();
  // The same for a session that closes: says so in the log when the slot held a router.
  void close();

  const p2p::Endpoint& endpoint() const { return endpoint_; }
  const NodeIdentity& identity() const { return identity_; }

 private:
  CollabEndpoint() = default;
  p2p::Endpoint endpoint_;
  std::mutex router_mu_;
  std::optional<p2p::Router> router_;
  NodeIdentity identity_;
  std::mutex accepted_mu_;
  base::Receiver<p2p::Connection> accepted_rx_;
};

}  // namespace ve::collab

template <>
struct fmt::formatter<ve::collab::NodeIdentity> : fmt::formatter<fmt::string_view> {
  template <class Ctx>
  auto format(const ve::collab::NodeIdentity& id, Ctx& ctx) const {
    auto text = fmt::format("NodeIdentity {{ public: {} }}", id.short_id());
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
  }
};

template <>
struct fmt::formatter<ve::collab::CollabHandler> : fmt::formatter<fmt::string_view> {
  template <class Ctx>
  auto format(const ve::collab::CollabHandler& h, Ctx& ctx) const {
    auto text =
        fmt::format("CollabHandler {{ accepted_tx: Sender {{ connected: {} }} }}", h.accepted_tx.is_connected());
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
  }
};
