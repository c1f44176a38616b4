#pragma once
// The session join code: a ticket in the compact binary encoding, written in
// Crockford's base32 and cut into hyphen-joined groups of four characters.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve/collab/error.hpp"
#include "ve/p2p/types.hpp"

namespace ve::collab {

struct SessionTicket {
  p2p::EndpointId endpoint_id{};
  std::optional<std::string> relay_url;
  std::vector<p2p::SocketAddr> direct_addrs;
  std::string project_id;
  std::int64_t created_at = 0;

  bool operator==(const SessionTicket&) const = default;

  // The binary form.
  std::vector<std::uint8_t> to_bytes() const;
  // Fails with "Invalid session code: …".
  static std::expected<SessionTicket, CollabError> from_bytes(std::span<const std::uint8_t> bytes);

  std::expected<std::string, CollabError> to_code() const;
  static std::expected<SessionTicket, CollabError> from_code(std::string_view text);
  std::string short_id() const;
  std::expected<p2p::EndpointAddr, CollabError> endpoint_addr() const;
};

namespace ticket {
// Crockford base32 without padding, most significant bit first.
std::string crockford_encode(std::span<const std::uint8_t> bytes);
// Upper-case Crockford text with the O/I/L aliases; nullopt on any other character.
std::optional<std::vector<std::uint8_t>> crockford_decode(std::string_view upper);
// Checks that 32 bytes decode to an Ed25519 curve point (y below the field prime and x
// recoverable); the text says why not.
std::optional<std::string> check_public_key(const p2p::EndpointId& key);
}  // namespace ticket

}  // namespace ve::collab
