#pragma once
// STUN messages (RFC 8489) with the TURN methods and attributes (RFC 8656):
// what the endpoint's relay client writes and reads on its QUIC socket.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve/p2p/types.hpp"

namespace ve::p2p::stun {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
using TxId = std::array<std::uint8_t, 12>;

enum Method : std::uint16_t {
  kBinding = 0x001,
  kAllocate = 0x003,
  kRefresh = 0x004,
  kSend = 0x006,
  kData = 0x007,
  kCreatePermission = 0x008,
  kChannelBind = 0x009,
};
enum Class : std::uint16_t { kRequest = 0x000, kIndication = 0x010, kSuccess = 0x100, kError = 0x110 };

enum Attr : std::uint16_t {
  kMappedAddress = 0x0001,
  kUsername = 0x0006,
  kMessageIntegrity = 0x0008,
  kErrorCode = 0x0009,
  kChannelNumber = 0x000C,
  kLifetime = 0x000D,
  kXorPeerAddress = 0x0012,
  kDataAttr = 0x0013,
  kRealm = 0x0014,
  kNonce = 0x0015,
  kXorRelayedAddress = 0x0016,
  kRequestedTransport = 0x0019,
  kXorMappedAddress = 0x0020,
  kSoftware = 0x8022,
  kFingerprint = 0x8028,
};

// True for the first bytes of a STUN message (two zero bits and the cookie).
bool looks_like_stun(std::span<const std::uint8_t> d);
// True for a ChannelData message (channel numbers 0x4000 to 0x4FFF).
bool looks_like_channel_data(std::span<const std::uint8_t> d);

class Builder {
 public:
  Builder(std::uint16_t method, std::uint16_t cls, const TxId& tx);
  Builder& attr(std::uint16_t type, std::span<const std::uint8_t> value);
  Builder& text(std::uint16_t type, std::string_view value);
  Builder& u32(std::uint16_t type, std::uint32_t value);
  Builder& xor_addr(std::uint16_t type, const SocketAddr& a);
  // MESSAGE-INTEGRITY under `key`, then FINGERPRINT; the message is complete.
  std::vector<std::uint8_t> finish(std::span<const std::uint8_t> key);
  // FINGERPRINT only.
  std::vector<std::uint8_t> finish();

 private:
  void set_length(std::size_t extra);
  std::vector<std::uint8_t> b_;
};

struct Message {
  std::uint16_t method = 0, cls = 0;
  TxId tx{};
  // Every attribute once, the first of each type (later repeats are ignored).
  std::vector<std::pair<std::uint16_t, std::span<const std::uint8_t>>> attrs;
  std::span<const std::uint8_t> raw;
  std::optional<std::size_t> integrity_at;  // offset of MESSAGE-INTEGRITY

  std::optional<std::span<const std::uint8_t>> get(std::uint16_t type) const;
  std::optional<std::string> text(std::uint16_t type) const;
  std::optional<std::uint32_t> u32(std::uint16_t type) const;
  std::optional<SocketAddr> xor_addr(std::uint16_t type) const;
  // The error's code (e.g. 401) and reason, when the message carries one.
  std::optional<std::pair<int, std::string>> error() const;
  // Checks MESSAGE-INTEGRITY under `key`.
  bool integrity_ok(std::span<const std::uint8_t> key) const;
};

// A well-formed message (header, lengths, attribute bounds); nothing otherwise.
std::optional<Message> parse(std::span<const std::uint8_t> d);

// The long-term credential key: MD5(username ":" realm ":" password).
std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::string_view realm,
                                           std::string_view password);
// The REST-style temporary credentials from a shared secret: the user name
// "<expiry>:<name>" and its password base64(HMAC-SHA1(secret, user name)).
std::pair<std::string, std::string> shared_secret_credentials(std::string_view name, std::string_view secret,
                                                              std::int64_t expiry_unix);

TxId new_tx();

}  // namespace ve::p2p::stun
