#include "ve/collab/endpoint.hpp"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

#include "ve/base/log.hpp"
#include "ve/platform/entropy.hpp"

namespace ve::collab {

namespace {
std::shared_ptr<spdlog::logger> log() { return base::logger("ve_collab::endpoint"); }
}  // namespace

NodeIdentity NodeIdentity::from_secret_bytes(const std::array<std::uint8_t, 32>& secret) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  NodeIdentity id;
  id.secret = secret;
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(id.public_key.data(), sk, secret.data());
  sodium_memzero(sk, sizeof sk);
  return id;
}

NodeIdentity NodeIdentity::generate() {
  std::array<std::uint8_t, 32> seed;
  platform::fill_random(seed);
  auto id = from_secret_bytes(seed);
  sodium_memzero(seed.data(), seed.size());
  return id;
}

// Queued here rather than in accept(): the endpoint hands connections out in the order
// they arrived, and two handler threads may start in either order.
void CollabHandler::arrived(const p2p::Connection& connection) {
  log()->info("Router accepted connection from {}", p2p::short_id(connection.remote_id()));
  // Unbounded: never waits. A receiver that is gone means nobody wants it.
  (void)accepted_tx.send(connection);
}

void CollabHandler::accept(p2p::Connection connection) { (void)connection.closed(); }

std::expected<std::shared_ptr<CollabEndpoint>, CollabError> CollabEndpoint::bind(
    const NodeIdentity& identity, const std::optional<p2p::RelayConfig>& relay) {
  auto [tx, rx] = base::Channel<p2p::Connection>::unbounded();
  auto handler = std::make_shared<CollabHandler>(std::move(tx));
  p2p::EndpointOptions options;
  options.secret_key = identity.secret;
  options.relay = relay;
  auto endpoint = p2p::Endpoint::bind(options);
  if (!endpoint) return std::unexpected(CollabError::endpoint_creation(endpoint.error().message));
  std::shared_ptr<CollabEndpoint> out(new CollabEndpoint());
  out->endpoint_ = *endpoint;
  out->identity_ = identity;
  out->accepted_rx_ = std::move(rx);
  out->router_ = p2p::Router::builder(*endpoint).accept(std::string(kCollabAlpn), std::move(handler)).spawn();
  log()->info("Collab endpoint ready (id: {})", identity.short_id());
  return out;
}

CollabEndpoint::~CollabEndpoint() { shutdown_router(); }

void CollabEndpoint::shutdown_router() {
  std::optional<p2p::Router> router;
  std::lock_guard lock(router_mu_);
  router.swap(router_);
  if (router) router->shutdown();
}

void CollabEndpoint::close() {
  std::optional<p2p::Router> router;
  std::lock_guard lock(router_mu_);
  router.swap(router_);
  if (!router) return;
  // Shutting down an already shut-down router is a no-op, and ends as cleanly;
  // the router reports no failure of its own.
  router->shutdown();
  log()->info("Collab endpoint closed cleanly");
}

std::expected<AcceptedConnection, CollabError> CollabEndpoint::accept() {
  std::lock_guard lock(accepted_mu_);
  auto c = accepted_rx_.recv();
  if (!c) return std::unexpected(CollabError::connection_failed("Endpoint closed (router shut down)"));
  return AcceptedConnection{*c, c->remote_id()};
}

}  // namespace ve::collab
