#pragma once
// The session join code: a ticket in the compact binary encoding, written in
// Crockford's base32 and cut into hyphen-joined groups of four characters.
//
// The code carries the session's secret, so it is a credential: whoever holds
// it may join. A code starts with "U" (a letter Crockford's alphabet lacks, so
// no code of the first, unversioned form can start with it), then the base32 of
// a format version byte and the fields. Codes of the unversioned form held no
// secret; they are recognised and refused.
#include <array>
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

// Made afresh for every new session from the system's entropy; a joiner proves
// it holds it when it connects.
using SessionSecret = std::array<std::uint8_t, 32>;

inline constexpr std::uint8_t kTicketVersion = 2;

struct SessionTicket {
  p2p::EndpointId endpoint_id{};
  std::optional<std::string> relay_url;
  std::vector<p2p::SocketAddr> direct_addrs;
  std::string project_id;
  std::int64_t created_at = 0;
  SessionSecret secret{};

  bool operator==(const SessionTicket&) const = default;

  // The binary form: the version byte, the fields, then the secret.
  std::vector<std::uint8_t> to_bytes() const;
  // Fails with "Invalid session code: …".
  static std::expected<SessionTicket, CollabError> from_bytes(std::span<const std::uint8_t> bytes);

  std::expected<std::string, CollabError> to_code() const;
  static std::expected<SessionTicket, CollabError> from_code(std::string_view text);
  std::string short_id() const;
  std::expected<p2p::EndpointAddr, CollabError> endpoint_addr() const;
};

namespace ticket {
// The joiner's proof that it holds the session's secret: a MAC under the secret
// of both endpoint ids, so it is good for this joiner at this host only.
using JoinProof = std::array<std::uint8_t, 32>;
JoinProof join_proof(const SessionSecret& secret, const p2p::EndpointId& host, const p2p::EndpointId& joiner);
// Compared in constant time.
bool verify_join_proof(const SessionSecret& secret, const p2p::EndpointId& host, const p2p::EndpointId& joiner,
                       const JoinProof& proof);
// The opening of a code typed or shown, for log lines: the whole code is a credential.
std::string code_for_log(std::string_view code);
// A new secret from the system's entropy.
SessionSecret new_secret();
// The fields of a code of the unversioned form (no version byte, no secret).
std::expected<SessionTicket, CollabError> from_unversioned_bytes(std::span<const std::uint8_t> bytes);

// Crockford base32 without padding, most significant bit first.
std::string crockford_encode(std::span<const std::uint8_t> bytes);
// Upper-case Crockford text with the O/I/L aliases; nullopt on any other character.
std::optional<std::vector<std::uint8_t>> crockford_decode(std::string_view upper);
// Checks that 32 bytes decode to an Ed25519 curve point (y below the field prime and x
// recoverable); the text says why not.
std::optional<std::string> check_public_key(const p2p::EndpointId& key);
}  // namespace ticket

}  // namespace ve::collab
