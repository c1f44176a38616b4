/*
 * Writes and reads STUN and TURN messages as raw bytes, and derives the credentials that sign
 * them. A Builder starts with a 20-byte header, appends padded attributes and is closed by one of
 * the finish() calls, which fill in the length and add the checks. In the other direction parse()
 * validates the layout and returns a Message whose attributes are views into the caller's buffer,
 * so that buffer must outlive it. Parsing does not verify the signature; a caller that relies on
 * it must call integrity_ok() with the key.
 */
#include "stun.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <sodium.h>

#include <cstring>

#include <fmt/format.h>

#include "ve/base/encoding.hpp"

namespace ve::p2p::stun {
namespace {

constexpr std::size_t kHeader = 20;
constexpr std::uint32_t kFingerprintXor = 0x5354554e;

// Numbers on the wire are big-endian. These readers do no bounds check, so callers test the size
// first.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}

// The common reflected CRC-32, as used by zlib. The table is built on the first call and kept.
std::uint32_t crc32(std::span<const std::uint8_t> d) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (auto b : d) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::array<std::uint8_t, 20> hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 20> out{};
  gnutls_hmac_fast(GNUTLS_MAC_SHA1, key.data(), key.size(), data.data(), data.size(), out.data());
  return out;
}

}  // namespace

bool looks_like_stun(std::span<const std::uint8_t> d) {
  // The size test comes first because the cookie is read from bytes 4 to 7. QUIC version 1 packets
  // set bit 0x40 of the first byte, so the zero-bit test keeps them apart on a shared socket.
  return d.size() >= kHeader && (d[0] & 0xC0) == 0 && be32(d.data() + 4) == kMagicCookie;
}

bool looks_like_channel_data(std::span<const std::uint8_t> d) { return d.size() >= 4 && d[0] >= 0x40 && d[0] <= 0x4F; }

Builder::Builder(std::uint16_t method, std::uint16_t cls, const TxId& tx) {
  // The class occupies bits 4 and 8 of the type, so the method's bits are spread around them: bits
  // 0-3 stay, bits 4-6 move up one and bits 7-11 move up two. Allocate (0x003) with success
  // (0x100) gives 0x0103, and a method of 0x010 would become 0x020.
  const std::uint16_t type =
      static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) | cls);
  put16(b_, type);
  // Placeholder for the length, which set_length() writes once the size is known.
  put16(b_, 0);
  put32(b_, kMagicCookie);
  b_.insert(b_.end(), tx.begin(), tx.end());
}

Builder& Builder::attr(std::uint16_t type, std::span<const std::uint8_t> value) {
  put16(b_, type);
  // The length field holds the unpadded size, while the value itself is filled up to a multiple of
  // four: five bytes are written with length 5 and three zeros after them.
  put16(b_, static_cast<std::uint16_t>(value.size()));
  b_.insert(b_.end(), value.begin(), value.end());
  while (b_.size() % 4) b_.push_back(0);
  return *this;
}

Builder& Builder::text(std::uint16_t type, std::string_view value) { return attr(type, base::as_bytes(value)); }

Builder& Builder::u32(std::uint16_t type, std::uint32_t value) {
  std::vector<std::uint8_t> v;
  put32(v, value);
  return attr(type, v);
}

Builder& Builder::xor_addr(std::uint16_t type, const SocketAddr& a) {
  std::vector<std::uint8_t> v{0, static_cast<std::uint8_t>(a.v6 ? 2 : 1)};
  // The port is XORed with the top half of the cookie: 3478 (0x0D96) ^ 0x2112 is sent as 0x2C84.
  put16(v, static_cast<std::uint16_t>(a.port ^ (kMagicCookie >> 16)));
  std::array<std::uint8_t, 16> mask{};
  for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(kMagicCookie >> (24 - 8 * i));
  // The address mask is the cookie followed by the transaction id, read back from header bytes 8
  // to 19. IPv4 uses just the four cookie bytes; IPv6 uses all sixteen.
  std::copy(b_.begin() + 8, b_.begin() + 20, mask.begin() + 4);
  for (std::size_t i = 0; i < (a.v6 ? 16u : 4u); ++i) v.push_back(a.ip[i] ^ mask[i]);
  return attr(type, v);
}

void Builder::set_length(std::size_t extra) {
  // The header's own 20 bytes do not count towards the length. The extra is the size of an
  // attribute about to be appended, which the checksum or signature must already see in the
  // header.
  const auto n = b_.size() - kHeader + extra;
  b_[2] = static_cast<std::uint8_t>(n >> 8);
  b_[3] = static_cast<std::uint8_t>(n);
}

std::vector<std::uint8_t> Builder::finish(std::span<const std::uint8_t> key) {
  // 24 is the 4-byte attribute header plus the 20-byte SHA-1 result. The length has to be set
  // before hashing and must not yet count FINGERPRINT, because the receiver computes the HMAC over
  // the same header.
  set_length(24);
  auto mac = hmac_sha1(key, b_);
  attr(kMessageIntegrity, mac);
  return finish();
}

std::vector<std::uint8_t> Builder::finish() {
  // 8 is the 4-byte attribute header plus the CRC. The CRC covers everything before it, so this
  // attribute must be the last one.
  set_length(8);
  u32(kFingerprint, crc32(b_) ^ kFingerprintXor);
  // The buffer is moved out, so a Builder makes one message and cannot be used again.
  return std::move(b_);
}

std::optional<std::span<const std::uint8_t>> Message::get(std::uint16_t type) const {
  for (auto& [t, v] : attrs)
    if (t == type) return v;
  return std::nullopt;
}

std::optional<std::string> Message::text(std::uint16_t type) const {
  auto v = get(type);
  if (!v) return std::nullopt;
  return std::string(base::as_text(*v));
}

std::optional<std::uint32_t> Message::u32(std::uint16_t type) const {
  auto v = get(type);
  if (!v || v->size() != 4) return std::nullopt;
  return be32(v->data());
}

std::optional<SocketAddr> Message::xor_addr(std::uint16_t type) const {
  auto v = get(type);
  if (!v || v->size() < 8) return std::nullopt;
  const auto fam = (*v)[1];
  // The value is four bytes of family and port, then the address: 8 bytes in all for IPv4 (family
  // 1) and 20 for IPv6 (family 2). Any other pairing is refused, which keeps the reads below in
  // range.
  if ((fam != 1 || v->size() != 8) && (fam != 2 || v->size() != 20)) return std::nullopt;
  SocketAddr a;
  a.v6 = fam == 2;
  a.port = static_cast<std::uint16_t>(be16(v->data() + 2) ^ (kMagicCookie >> 16));
  std::array<std::uint8_t, 16> mask{};
  for (int i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(kMagicCookie >> (24 - 8 * i));
  // The same mask as in Builder::xor_addr, with the id taken from the received message; XOR with
  // it a second time restores the address.
  std::copy(tx.begin(), tx.end(), mask.begin() + 4);
  for (std::size_t i = 0; i < (a.v6 ? 16u : 4u); ++i) a.ip[i] = (*v)[4 + i] ^ mask[i];
  return a;
}

std::optional<std::pair<int, std::string>> Message::error() const {
  auto v = get(kErrorCode);
  if (!v || v->size() < 4) return std::nullopt;
  // The hundreds digit and the remainder are sent in separate bytes: 4 and 1 give 401.
  const int code = ((*v)[2] & 0x7) * 100 + (*v)[3];
  return std::pair{code, std::string(base::as_text(v->subspan(4)))};
}

bool Message::integrity_ok(std::span<const std::uint8_t> key) const {
  if (!integrity_at || *integrity_at + 24 > raw.size()) return false;
  std::vector<std::uint8_t> covered(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(*integrity_at));
  // Restores the header as it was when signed, with a length that ends at MESSAGE-INTEGRITY even
  // if FINGERPRINT follows. With the attribute at offset 60, the length is 60 + 24 - 20 = 64. The
  // change is made in a copy because raw is a view of the received bytes.
  const auto n = *integrity_at + 24 - kHeader;
  covered[2] = static_cast<std::uint8_t>(n >> 8);
  covered[3] = static_cast<std::uint8_t>(n);
  auto mac = hmac_sha1(key, covered);
  // sodium_memcmp takes the same time wherever the bytes differ, so timing does not show how much
  // of a MAC matched.
  return sodium_memcmp(mac.data(), raw.data() + *integrity_at + 4, mac.size()) == 0;
}

std::optional<Message> parse(std::span<const std::uint8_t> d) {
  if (!looks_like_stun(d)) return std::nullopt;
  const std::size_t len = be16(d.data() + 2);
  if (len % 4 || kHeader + len > d.size()) return std::nullopt;
  Message m;
  // Bytes beyond the stated length are left out of raw and ignored.
  m.raw = d.first(kHeader + len);
  const std::uint16_t type = be16(d.data());
  m.cls = type & 0x0110;
  // Undoes the bit spreading of the Builder: type 0x0103 gives class 0x100 and method 0x003.
  m.method = static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  std::memcpy(m.tx.data(), d.data() + 8, 12);
  std::size_t at = kHeader;
  while (at + 4 <= m.raw.size()) {
    const std::uint16_t t = be16(d.data() + at), n = be16(d.data() + at + 2);
    if (at + 4 + n > m.raw.size()) return std::nullopt;
    if (t == kMessageIntegrity && !m.integrity_at) m.integrity_at = at;
    // Attributes after MESSAGE-INTEGRITY are not covered by it; only FINGERPRINT may follow.
    if ((!m.integrity_at || t == kMessageIntegrity || t == kFingerprint) && !m.get(t))
      m.attrs.emplace_back(t, d.subspan(at + 4, n));
    // Steps over the value and its padding: a 5-byte value takes 8 bytes, so the next attribute
    // starts 12 bytes on.
    at += 4 + ((n + 3u) & ~3u);
  }
  if (at != m.raw.size()) return std::nullopt;
  return m;
}

std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::string_view realm,
                                           std::string_view password) {
  const auto text = fmt::format("{}:{}:{}", username, realm, password);
  std::array<std::uint8_t, 16> out{};
  gnutls_hash_fast(GNUTLS_DIG_MD5, text.data(), text.size(), out.data());
  return out;
}

std::pair<std::string, std::string> shared_secret_credentials(std::string_view name, std::string_view secret,
                                                              std::int64_t expiry_unix) {
  // The expiry is part of the signed user name, so a server holding the secret can recompute the
  // password and read the time limit without storing accounts. With an empty name the user name is
  // the expiry alone, with no colon.
  auto user = name.empty() ? fmt::format("{}", expiry_unix) : fmt::format("{}:{}", expiry_unix, name);
  auto mac = hmac_sha1(base::as_bytes(secret), base::as_bytes(user));
  return {std::move(user), base::base64_encode(mac)};
}

TxId new_tx() {
  TxId t;
  // The id pairs an answer with its request, so it is drawn from libsodium's random generator and
  // is hard to guess.
  randombytes_buf(t.data(), t.size());
  return t;
}

}  // namespace ve::p2p::stun
