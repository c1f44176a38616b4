#pragma once
// Addresses and keys of the peer-to-peer endpoint.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

struct sockaddr_storage;

namespace ve::p2p {

// An endpoint's id: its Ed25519 public key.
using EndpointId = std::array<std::uint8_t, 32>;
// The 32-byte Ed25519 private key seed the endpoint presents in its handshakes.
using SecretKey = std::array<std::uint8_t, 32>;

// Bytes 0 and 1, "..", bytes 30 and 31, two lower-case hex digits each.
std::string short_id(const EndpointId& id);
// 64 lower-case hex digits.
std::string full_id(const EndpointId& id);

// An IPv4 or IPv6 address with a port. IPv4 keeps its 4 bytes in `ip[0..3]`, the rest zero.
struct SocketAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};
  std::uint16_t port = 0;

  static SocketAddr v4_of(std::array<std::uint8_t, 4> a, std::uint16_t port);
  static SocketAddr v6_of(const std::array<std::uint8_t, 16>& a, std::uint16_t port);
  // "1.2.3.4:5" / "[::1]:5"; nullopt on anything else.
  static std::optional<SocketAddr> parse(const std::string& text);
  static std::optional<SocketAddr> from_sockaddr(const sockaddr_storage& ss);
  // Fills `ss`; returns the length of the filled address.
  unsigned to_sockaddr(sockaddr_storage& ss) const;
  std::string to_string() const;
  bool is_loopback() const;

  auto operator<=>(const SocketAddr&) const = default;
  bool operator==(const SocketAddr&) const = default;
};

// Where an endpoint can be reached: its id, an optional relay and its direct addresses.
struct EndpointAddr {
  EndpointId id{};
  std::optional<std::string> relay_url;
  std::set<SocketAddr> direct_addrs;
  bool operator==(const EndpointAddr&) const = default;
};

}  // namespace ve::p2p
