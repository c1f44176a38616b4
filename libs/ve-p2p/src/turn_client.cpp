/*
 * Keeps one relay session alive over a UDP socket that the caller owns: an allocation for a TURN
 * URL, or a plain address query for a STUN URL. It does no I/O or waiting itself. Datagrams leave
 * through the send callback, arrive through handle(), and timers run when the caller calls tick()
 * by the time next_wake() names. Requests wait in pending_ under their transaction id until an
 * answer or timeout removes them, and the outcome moves status_ from Pending to Ready or Failed.
 * Sending to peers works only while Ready.
 */
#include "turn_client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "ve/base/log.hpp"

namespace ve::p2p::detail {
namespace {

using Nanos = TurnClient::Nanos;
constexpr Nanos kMs = 1'000'000;
constexpr Nanos kSec = 1000 * kMs;
// Retransmission as RFC 8489 sets it: 500 ms, doubling, seven sends, then a
// last wait of sixteen times the first timeout.
constexpr Nanos kRto = 500 * kMs;
// With these values an unanswered request goes out at 0, 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 s and
// is given up at 39.5 s, plus any delay in the ticks.
constexpr int kMaxSends = 7;
constexpr Nanos kLastWait = 16 * kRto;
// Permissions last five minutes on the server; ours are renewed before.
constexpr Nanos kPermissionRenew = 240 * kSec;
// Home routers forget a quiet UDP mapping after 30 s or so.
constexpr Nanos kKeepalive = 15 * kSec;
// Seconds asked for in allocations and refreshes, and assumed when an answer states no lifetime.
constexpr std::uint32_t kLifetime = 600;
// A shared-secret user name is good for a day.
constexpr std::int64_t kSharedSecretValidity = 24 * 3600;

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_p2p::relay"); }

// TURN permissions apply to an IP address whatever the port. A zero port makes all ports of one
// address the same entry in permitted_.
SocketAddr ip_only(SocketAddr a) {
  a.port = 0;
  return a;
}

}  // namespace

TurnClient::TurnClient(RelayConfig config, RelayUrl url, SocketAddr server, SendFn send)
    : config_(std::move(config)), url_(std::move(url)), server_(server), send_(std::move(send)) {
  status_.state = RelayState::Pending;
  status_.url = url_.to_string();
  // With a shared secret, the configured credential is not sent as a password but signs a user
  // name that carries its expiry time.
  if (config_.auth == RelayAuth::SharedSecret) {
    const auto expiry =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        kSharedSecretValidity;
    std::tie(username_, password_) = stun::shared_secret_credentials(config_.username, config_.credential, expiry);
  } else {
    username_ = config_.username;
    password_ = config_.credential;
  }
}

void TurnClient::start(Nanos now) {
  if (url_.turn)
    send_allocate(now);
  else
    send_binding(now);
}

// Sends the request for the first time and files it for retransmission. The finished bytes are
// stored, so repeats carry the same transaction id and an answer to any of them matches.
void TurnClient::transmit(stun::TxId id, Tx tx, Nanos now) {
  tx.sends = 1;
  tx.rto = kRto;
  tx.next_at = now + kRto;
  send_(tx.bytes, server_);
  pending_[id] = std::move(tx);
}

// Usable only after a 401 or 438 answer has supplied the nonce and on_response() has derived the
// key. The three attributes go in before finish() so that the signature covers them.
std::vector<std::uint8_t> TurnClient::sign(stun::Builder& b) {
  b.text(stun::kUsername, username_).text(stun::kRealm, realm_).text(stun::kNonce, nonce_);
  return b.finish(key_);
}

void TurnClient::send_binding(Nanos now) {
  auto id = stun::new_tx();
  stun::Builder b(stun::kBinding, stun::kRequest, id);
  transmit(id, Tx{Kind::Binding, b.finish()}, now);
}

void TurnClient::send_allocate(Nanos now) {
  auto id = stun::new_tx();
  stun::Builder b(stun::kAllocate, stun::kRequest, id);
  // The transport is a protocol number in the top byte; 17 is UDP.
  b.u32(stun::kRequestedTransport, 17u << 24).u32(stun::kLifetime, kLifetime);
  Tx tx{Kind::Allocate, {}};
  // The first allocation goes out unsigned, because the realm and nonce needed for signing come
  // from the server's 401 answer. on_response() then calls this again with the key in place.
  if (have_key_) {
    tx.bytes = sign(b);
    tx.authed = true;
  } else {
    tx.bytes = b.finish();
  }
  transmit(id, std::move(tx), now);
}

void TurnClient::send_refresh(Nanos now, std::uint32_t lifetime) {
  auto id = stun::new_tx();
  stun::Builder b(stun::kRefresh, stun::kRequest, id);
  b.u32(stun::kLifetime, lifetime);
  Tx tx{Kind::Refresh, sign(b)};
  tx.authed = true;
  transmit(id, std::move(tx), now);
}

void TurnClient::send_permission(const SocketAddr& peer, Nanos now) {
  auto id = stun::new_tx();
  stun::Builder b(stun::kCreatePermission, stun::kRequest, id);
  b.xor_addr(stun::kXorPeerAddress, ip_only(peer));
  Tx tx{Kind::Permission, sign(b)};
  tx.authed = true;
  // The address is kept with the request so that on_response() can rebuild it after a stale nonce.
  tx.peer_ip = peer.ip;
  tx.peer_v6 = peer.v6;
  transmit(id, std::move(tx), now);
}

void TurnClient::fail(std::string why) {
  // The first failure wins; later calls do not replace its reason.
  if (status_.state == RelayState::Failed) return;
  log()->warn("relay {}: {}", status_.url, why);
  status_.state = RelayState::Failed;
  status_.error = std::move(why);
  status_.relayed.reset();
  // Drops all waiting requests, so nothing is retransmitted after a failure. Callers must not hold
  // references into pending_ across this call.
  pending_.clear();
  changed_ = true;
}

void TurnClient::ready() {
  status_.state = RelayState::Ready;
  changed_ = true;
  log()->info("relay {}: reflexive address {}{}", status_.url,
              status_.reflexive ? status_.reflexive->to_string() : "unknown",
              status_.relayed ? fmt::format(", relayed address {}", status_.relayed->to_string()) : "");
}

// Takes one datagram from the socket. Anything that does not parse, or that matches no waiting
// request, is dropped silently. The payload passed to deliver is a view into d and is valid only
// as long as that buffer.
void TurnClient::handle(std::span<const std::uint8_t> d, Nanos now, const DeliverFn& deliver) {
  auto m = stun::parse(d);
  if (!m) return;
  if (m->cls == stun::kIndication) {
    if (m->method != stun::kData || status_.state != RelayState::Ready) return;
    auto peer = m->xor_addr(stun::kXorPeerAddress);
    auto data = m->get(stun::kDataAttr);
    if (peer && data) deliver(*peer, *data);
    return;
  }
  if (m->cls != stun::kSuccess && m->cls != stun::kError) return;
  // Since an answered request is erased, a duplicate answer to a retransmission finds nothing here
  // and is ignored.
  auto it = pending_.find(m->tx);
  if (it == pending_.end()) return;
  // An answer to a signed request must be signed with the same key: anyone
  // can send datagrams that claim the server's address.
  if (it->second.authed && m->cls == stun::kSuccess && !m->integrity_ok(key_)) return;
  // Moved out and erased before it is handled, because on_response() may add new requests to
  // pending_ or clear it.
  Tx tx = std::move(it->second);
  pending_.erase(it);
  on_response(*m, std::move(tx), now);
}

void TurnClient::on_response(const stun::Message& m, Tx tx, Nanos now) {
  if (m.cls == stun::kError) {
    auto [code, reason] = m.error().value_or(std::pair{0, std::string("no error code")});
    // 401 asks for credentials and 438 reports an expired nonce. Both lead to the same request
    // being built again under a new transaction id. The counter allows four such rounds in a row,
    // and a successful answer to any request sets it back to zero.
    if ((code == 401 || code == 438) && tx.kind != Kind::Binding) {
      auto realm = m.text(stun::kRealm), nonce = m.text(stun::kNonce);
      // A second 401 to signed credentials is a refusal; a stale nonce is retried with the new one.
      if (!nonce || (code == 401 && (tx.authed || !realm)) || ++auth_tries_ > 4) {
        fail(fmt::format("the relay refused the credentials ({} {})", code, reason));
        return;
      }
      // A 438 may come without a realm, in which case the known one stays in use. The key depends
      // on the realm, so it is derived again.
      if (realm) realm_ = *realm;
      nonce_ = *nonce;
      key_ = stun::long_term_key(username_, realm_, password_);
      have_key_ = true;
      if (tx.kind == Kind::Allocate) send_allocate(now);
      if (tx.kind == Kind::Refresh) send_refresh(now, kLifetime);
      if (tx.kind == Kind::Permission) {
        SocketAddr p;
        p.ip = tx.peer_ip;
        p.v6 = tx.peer_v6;
        send_permission(p, now);
      }
      return;
    }
    // A refused permission affects one peer, so the relay stays up. The address remains in
    // permitted_ and is asked for again at the next renewal.
    if (tx.kind == Kind::Permission) {
      log()->warn("relay {}: permission refused ({} {})", status_.url, code, reason);
      return;
    }
    if (tx.kind == Kind::Refresh && status_.state == RelayState::Failed) return;
    fail(fmt::format("the relay answered {} {}", code, reason));
    return;
  }
  auth_tries_ = 0;
  switch (tx.kind) {
    case Kind::Binding:
      status_.reflexive = m.xor_addr(stun::kXorMappedAddress);
      if (!status_.reflexive) return fail("the server's answer holds no address");
      keepalive_at_ = now + kKeepalive;
      ready();
      break;
    case Kind::Allocate: {
      status_.relayed = m.xor_addr(stun::kXorRelayedAddress);
      status_.reflexive = m.xor_addr(stun::kXorMappedAddress);
      if (!status_.relayed) return fail("the relay's answer holds no relayed address");
      const Nanos life = m.u32(stun::kLifetime).value_or(kLifetime) * kSec;
      // Renews a minute before the end for lifetimes over two minutes, otherwise at the halfway
      // point: 600 s gives max(300, 540) = 540 s, and 100 s gives 50 s.
      refresh_at_ = now + std::max(life / 2, life > 120 * kSec ? life - 60 * kSec : life / 2);
      keepalive_at_ = now + kKeepalive;
      // The peers of this endpoint hold their allocations on the same server, so
      // their relayed addresses share its relay address: one permission covers them.
      permitted_.insert(ip_only(*status_.relayed));
      send_permission(*status_.relayed, now);
      permissions_at_ = now + kPermissionRenew;
      ready();
      break;
    }
    case Kind::Refresh: {
      const Nanos life = m.u32(stun::kLifetime).value_or(kLifetime) * kSec;
      refresh_at_ = now + std::max(life / 2, life > 120 * kSec ? life - 60 * kSec : life / 2);
      break;
    }
    case Kind::Permission: break;
  }
}

void TurnClient::tick(Nanos now) {
  // Collected first and erased afterwards, since erasing inside the range loop would invalidate
  // its iterator.
  std::vector<stun::TxId> expired;
  for (auto& [id, tx] : pending_) {
    if (tx.next_at > now) continue;
    if (tx.sends >= kMaxSends) {
      expired.push_back(id);
      continue;
    }
    ++tx.sends;
    tx.rto *= 2;
    tx.next_at = now + (tx.sends == kMaxSends ? kLastWait : tx.rto);
    send_(tx.bytes, server_);
  }
  for (auto& id : expired) {
    auto kind = pending_[id].kind;
    pending_.erase(id);
    // A lost permission request costs one peer until the next renewal. Any other unanswered
    // request means the server is out of reach and fails the relay.
    if (kind == Kind::Permission) continue;
    fail(fmt::format("no answer from {}", server_.to_string()));
    return;
  }
  if (status_.state != RelayState::Ready) return;
  // Zero means that no keepalive has been scheduled yet.
  if (keepalive_at_ && now >= keepalive_at_) {
    // An indication gets no answer, so it is not filed in pending_; the outgoing packet alone
    // keeps the router's mapping open.
    stun::Builder b(stun::kBinding, stun::kIndication, stun::new_tx());
    send_(b.finish(), server_);
    keepalive_at_ = now + kKeepalive;
  }
  if (!url_.turn) return;
  if (now >= refresh_at_) {
    // Moved ahead before sending, or each tick until the answer arrived would send another
    // refresh.
    refresh_at_ = now + 60 * kSec;  // the answer sets the next one
    send_refresh(now, kLifetime);
  }
  if (now >= permissions_at_) {
    for (auto& p : permitted_) send_permission(p, now);
    permissions_at_ = now + kPermissionRenew;
  }
}

TurnClient::Nanos TurnClient::next_wake() const {
  // The maximum value means that no timer is running. The conditions below mirror those in tick();
  // a timer added there must be added here too, or it fires late.
  Nanos next = UINT64_MAX;
  for (auto& [_, tx] : pending_) next = std::min(next, tx.next_at);
  if (status_.state == RelayState::Ready) {
    if (keepalive_at_) next = std::min(next, keepalive_at_);
    if (url_.turn) next = std::min({next, refresh_at_, permissions_at_});
  }
  return next;
}

void TurnClient::send_to_peer(const SocketAddr& peer, std::span<const std::uint8_t> payload, Nanos now) {
  if (status_.state != RelayState::Ready || !url_.turn) return;
  // insert() reports true only for an address not seen before, so a permission is requested once
  // and then renewed by tick(). The payload is sent right after the request without waiting for
  // the answer, so the first datagrams to a new peer may be lost.
  if (permitted_.insert(ip_only(peer)).second) send_permission(peer, now);
  // A Send indication: unsigned, so it costs only its 36 bytes of framing.
  stun::Builder b(stun::kSend, stun::kIndication, stun::new_tx());
  b.xor_addr(stun::kXorPeerAddress, peer).attr(stun::kDataAttr, payload);
  auto bytes = b.finish();
  // FINGERPRINT is of no use to a relay that demultiplexes nothing.
  bytes.resize(bytes.size() - 8);
  // finish() counted the removed FINGERPRINT in the length, so it is written again. A 100-byte
  // payload to an IPv4 peer makes 136 bytes in all and a length of 116.
  const auto n = bytes.size() - 20;
  bytes[2] = static_cast<std::uint8_t>(n >> 8);
  bytes[3] = static_cast<std::uint8_t>(n);
  send_(bytes, server_);
  // Payload traffic refreshes the router's mapping as well, so the next keepalive is put off.
  keepalive_at_ = now + kKeepalive;
}

// A refresh with lifetime 0 asks the server to delete the allocation at once. It is sent a single
// time and not filed in pending_, so a lost packet leaves the allocation to expire by itself. The
// Failed state then stops further sending to peers.
void TurnClient::release() {
  if (status_.state != RelayState::Ready || !url_.turn) return;
  stun::Builder b(stun::kRefresh, stun::kRequest, stun::new_tx());
  b.u32(stun::kLifetime, 0);
  send_(sign(b), server_);
  status_.state = RelayState::Failed;
  status_.error = "released";
}

}  // namespace ve::p2p::detail
