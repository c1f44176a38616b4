#pragma once
// The relay an endpoint may use: a TURN server (RFC 8656) over UDP, named by a
// "turn:" URL (RFC 7065), or a "stun:" URL for address lookup alone. The same
// server answers the STUN binding requests that tell the endpoint its public
// (reflexive) address.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ve/p2p/types.hpp"

namespace ve::p2p {

enum class RelayAuth : std::uint8_t {
  // Long-term credentials: a user name and its password.
  Password,
  // The server's shared secret (coturn's "use-auth-secret"): a user name with a
  // near expiry and its HMAC are made from it for each allocation.
  SharedSecret,
};

struct RelayConfig {
  std::string url;
  std::string username;
  // The password or the shared secret. Never logged.
  std::string credential;
  RelayAuth auth = RelayAuth::Password;
};

// A parsed relay URL: "turn:host[:port][?transport=udp]" or "stun:host[:port]".
// The ticket's form adds "peer=<address>", where the host's relayed address is.
struct RelayUrl {
  bool turn = true;
  std::string host;
  std::uint16_t port = 3478;
  std::optional<SocketAddr> peer;

  // The text of this URL; the host as given, the peer when there is one.
  std::string to_string() const;
  // The server's UDP address: `host` as an address literal or looked up by name.
  std::expected<SocketAddr, std::string> resolve() const;
};

// Why the text is no relay URL of the forms above.
std::expected<RelayUrl, std::string> parse_relay_url(const std::string& text);

// Where an endpoint's relay stands.
enum class RelayState : std::uint8_t { None, Pending, Ready, Failed };

struct RelayStatus {
  RelayState state = RelayState::None;
  std::string url;                      // the configured URL, no credential
  std::optional<SocketAddr> reflexive;  // our address as the server sees it
  std::optional<SocketAddr> relayed;    // our allocation's address on the server
  std::string error;                    // why it failed, when it did
};

// The path a connection's packets take right now.
enum class PathKind : std::uint8_t { Direct, Relayed };

}  // namespace ve::p2p
