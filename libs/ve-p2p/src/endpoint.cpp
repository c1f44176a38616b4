/*
 * Runs QUIC connections over one UDP socket with ngtcp2 and GnuTLS, directly or through a TURN
 * allocation. One loop thread reads datagrams, routes them by connection id, fires timers and
 * sends, while the public handles work on the same connection and stream records from their
 * callers' threads, under the endpoint's one mutex. A write queues chunks on a stream and wakes
 * the loop; arriving bytes pass through the ngtcp2 callbacks into the stream's buffer, from which
 * a reader takes them and hands credit back. A relayed connection trades public addresses with its
 * peer, moves to the direct path if that validates, and returns to the relay when it falls silent.
 * The endpoint closes with its last handle, which ends its connections and stops the loop.
 */
#include "ve/p2p/endpoint.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "tls.hpp"
#include "turn_client.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"

namespace ve::p2p {
namespace detail {

namespace {

// Length of the ids this endpoint gives itself. Short-header packets do not state the length of
// the id they carry, so handle_datagram() has to decode with the same value the ids were made
// with, or established connections could not be found.
constexpr std::size_t kCidLen = 16;
constexpr std::size_t kMaxPacket = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;
// Datagrams read per loop turn before pending sends get their turn, in batches.
constexpr int kReadBurst = 64;
// A turn makes at most 64 / 16 = 4 receive calls, fewer when a batch comes back short.
constexpr int kRecvBatch = 16;
// Larger than any QUIC datagram this endpoint accepts; longer ones are dropped.
constexpr std::size_t kRecvSlot = 2048;

// Nanoseconds of the steady clock, the unit ngtcp2 counts in. Deadlines kept in the connection
// records are compared with this value, so they must be made from it as well.
ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Ids are raw bytes and may contain zeros, so the key is built from an explicit length and not up
// to a terminator.
std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

// QUIC datagrams through the relay stay below the path's MTU with the relay's framing added.
constexpr std::size_t kRelayedPacket = 1280;

}  // namespace

// An IPv4 address as a dual-stack socket sees it ("::ffff:a.b.c.d") back to IPv4.
SocketAddr unmapped(SocketAddr a) {
  static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!a.v6 || std::memcmp(a.ip.data(), prefix, 12) != 0) return a;
  SocketAddr v4;
  std::copy(a.ip.begin() + 12, a.ip.end(), v4.ip.begin());
  v4.port = a.port;
  return v4;
}

// The form a socket of the given family sends to.
SocketAddr for_socket(const SocketAddr& a, bool v6_socket) {
  if (!v6_socket || a.v6) return a;
  std::array<std::uint8_t, 16> mapped{};
  mapped[10] = mapped[11] = 0xff;
  std::copy(a.ip.begin(), a.ip.begin() + 4, mapped.begin() + 12);
  return SocketAddr::v6_of(mapped, a.port);
}

SocketAddr of_ngtcp2(const ngtcp2_addr& a) {
  sockaddr_storage ss{};
  std::memcpy(&ss, a.addr, std::min<std::size_t>(a.addrlen, sizeof ss));
  return unmapped(SocketAddr::from_sockaddr(ss).value_or(SocketAddr{}));
}

namespace {}  // namespace

Error err(Error::Kind k, std::string m) { return Error{k, std::move(m)}; }

// Bytes a stream keeps queued for sending (unacknowledged) before write_all waits.
constexpr std::uint64_t kSendBufferCap = 2u << 20;
// A large write is cut into pieces of this size, so that acked_cb() can free memory bit by bit
// instead of only once the whole write is acknowledged.
constexpr std::size_t kChunk = 64u << 10;

struct EndpointCore;
struct ConnCore;

// State of one stream in both directions, shared by the stream handles and the connection's map,
// and guarded by the endpoint's mutex. ngtcp2 holds a bare pointer to it as the stream's user
// data, which is why settle_remote_uni() clears that pointer before it drops the map entry.
struct StreamCore {
  // Weak, because the connection's map owns its streams and a strong pointer back would form a
  // cycle. A handle that outlives the connection finds nothing here, and lock_stream() reports
  // that.
  std::weak_ptr<ConnCore> conn;
  std::int64_t id = -1;
  // Send side: chunks not yet acknowledged, starting at offset `chunks_base`.
  std::deque<std::vector<std::uint8_t>> chunks;
  // ngtcp2 sends again from the memory it was given, so a chunk must neither move nor change until
  // it is acknowledged. A deque that only grows at the back and shrinks at the front keeps its
  // chunks in place.
  std::uint64_t chunks_base = 0;
  // Offsets in the stream, with acked <= handed <= written: queued by the caller, taken by ngtcp2,
  // acknowledged by the peer. With written 300, handed 200 and acked 100, 200 bytes count against
  // the send buffer's cap and 100 have yet to be taken.
  std::uint64_t written = 0, handed = 0, acked = 0;
  // fin_queued says that the caller has ended the stream, fin_sent that ngtcp2 took the end.
  // send_blocked lasts until the peer grants more stream credit, while send_dead is final.
  bool fin_queued = false, fin_sent = false, send_blocked = false, send_dead = false;
  std::optional<std::uint64_t> stopped_by_peer;
  // Receive side, in order.
  std::vector<std::uint8_t> rbuf;
  // Bytes before this index have been read already. They are removed in bulk, so that a small read
  // does not shift the rest of the buffer each time.
  std::size_t rhead = 0;
  bool fin_received = false, read_stopped = false;
  std::optional<std::uint64_t> reset_by_peer;
  // QUIC state.
  bool closed = false, remote = false, bidi = false, accepted = false, credit_pending = false, credit_returned = false;

  std::size_t buffered() const { return rbuf.size() - rhead; }
  // An end without bytes counts as work too; otherwise finish() on a stream whose data has all
  // been taken would never reach the peer.
  bool has_send_work() const { return !send_dead && !send_blocked && (handed < written || (fin_queued && !fin_sent)); }
};

// One connection, from its first packet until its lingering close is over. ngtcp2 and GnuTLS find
// their way back through raw pointers to this object and to `ref`, so it must stay at one address:
// pass it around by shared_ptr and do not copy it.
struct ConnCore : std::enable_shared_from_this<ConnCore> {
  // Strong, so that a Connection handle keeps the endpoint's mutex alive. Together with the
  // endpoint's `conns` and `by_cid` this is a cycle, which forget() and shutdown_all() break.
  std::shared_ptr<EndpointCore> ep;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  sockaddr_storage remote_ss{};
  socklen_t remote_len = 0;
  bool server = false;
  std::optional<EndpointId> expected;  // the id dialled
  std::optional<EndpointId> remote_id;
  std::string alpn;
  std::string tls_failure;
  bool established = false;
  // Set once, by close_conn(), and never cleared; its presence is what makes a connection closed.
  std::optional<Error> close_err;
  // The close packet, repeated to a peer that goes on sending while the record lingers. Empty when
  // none was sent, for instance because the peer closed first.
  std::vector<std::uint8_t> close_pkt;
  ngtcp2_tstamp linger_until = 0;
  // Ids that lead to this connection, kept so that forget() can find the entries to remove from
  // the endpoint's `by_cid`.
  std::set<std::string> cids;
  std::map<std::int64_t, std::shared_ptr<StreamCore>> streams;
  std::deque<std::shared_ptr<StreamCore>> incoming_bi, incoming_uni;
  // Whoever waits for the peer's next stream of a kind is woken only when one
  // comes or the connection ends: woken with every other waiter on the
  // endpoint, it would race them for the lock and often sleep again.
  std::condition_variable arrived_bi, arrived_uni;
  bool bi_told = false, uni_told = false;  // listed in the endpoint's `arrived`
  // The stream that last got data into a packet; write_conn() begins its next round behind it.
  std::int64_t last_sent_sid = -1;
  // Leaving the relay: our public address goes to the peer in a datagram (resent
  // until acknowledged); both sides then send to each other's public address to
  // open their NATs, and the dialling side moves the connection to that path once
  // it validates. A path that does not validate leaves the connection on the relay.
  std::vector<std::uint8_t> candidates_out;
  int candidates_sends = 0;
  ngtcp2_tstamp candidates_next = 0;
  std::vector<SocketAddr> punch_to;
  ngtcp2_tstamp punch_next = 0, punch_until = 0;
  std::optional<SocketAddr> migrate_to;
  ngtcp2_tstamp migrate_at = 0;
  // A dialling side that came up through the relay keeps the peer's relayed
  // address: when the direct path stops carrying packets (a NAT forgot its
  // mapping, a router started dropping) it goes back there. While direct it
  // sends a small probe every so often; an acknowledgement of anything proves
  // the path, and none for `direct_lost_after` means the path is gone.
  sockaddr_storage relay_peer_ss{};
  socklen_t relay_peer_len = 0;
  // fell_back is final. After a return to the relay, or a failed try at one, the direct path is
  // neither probed nor watched again.
  bool on_direct = false, fell_back = false;
  ngtcp2_tstamp direct_heard = 0, probe_next = 0;
  std::uint64_t probes = 0;

  ~ConnCore() {
    // The QUIC connection goes first, as it was given the TLS session as its native handle.
    if (conn) ngtcp2_conn_del(conn);
    if (tls) gnutls_deinit(tls);
  }
  bool is_closed() const { return close_err.has_value(); }
};

// The core behind the Endpoint handles: socket, connections, relay client and loop thread. Its
// working methods expect `mu` to be held; run() takes it by itself, and tell() is meant to be
// called without it.
struct EndpointCore : std::enable_shared_from_this<EndpointCore> {
  // Guards the connections and streams of this endpoint, calls into ngtcp2 included, since a
  // connection there must not be used from two threads at once. Long work under this lock stalls
  // the loop and with it each connection.
  std::mutex mu;
  // Shared by readers, writers, stream openers, accept() and connect(). A wake-up may be meant for
  // someone else, so a waiter has to check its own condition again.
  std::condition_variable cv;
  // wake_fd is an eventfd polled next to the socket, with which a caller's thread cuts the loop's
  // sleep short.
  int fd = -1, wake_fd = -1;
  sockaddr_storage local_ss{};
  socklen_t local_len = 0;
  SocketAddr local;
  std::vector<SocketAddr> advertised;
  EndpointOptions opts;
  EndpointId id{};
  TlsIdentity* tls = nullptr;
  std::vector<std::string> alpns;
  // One connection appears here under several ids; use `conns` to visit each connection once.
  std::map<std::string, std::shared_ptr<ConnCore>> by_cid;
  std::set<std::shared_ptr<ConnCore>> conns;
  // Server-side connections whose handshake is complete, waiting for Endpoint::accept().
  std::deque<std::shared_ptr<ConnCore>> accept_q;
  bool closed = false;
  std::thread loop;
  std::shared_ptr<spdlog::logger> log = base::logger("ve_p2p::endpoint");
  // The relay client, and our relayed address as the local end of relayed paths.
  std::unique_ptr<TurnClient> turn;
  RelayStatus relay_failed;  // a relay that could not even start
  sockaddr_storage relay_ss{};
  // Zero while no allocation stands. relay_local() then matches nothing, and connect() holds its
  // relay dial back.
  socklen_t relay_len = 0;

  // A path is relayed when its local end equals our relayed address byte for byte. That comparison
  // relies on to_sockaddr() zeroing the storage before it fills in the fields.
  bool relay_local(const ngtcp2_addr& local) const {
    return relay_len && local.addrlen == relay_len && std::memcmp(local.addr, &relay_ss, relay_len) == 0;
  }
  RelayStatus relay_status() const {
    if (turn) return turn->status();
    return relay_failed;
  }

  ~EndpointCore() {
    if (fd >= 0) ::close(fd);
    if (wake_fd >= 0) ::close(wake_fd);
    delete tls;
  }

  // Callbacks on the loop thread mark waiters to be woken once per loop turn.
  bool notify_pending = false;
  void notify() { notify_pending = true; }
  // Connections with a stream of the peer's new since the waiters were last
  // woken, each with whether the stream is bidirectional.
  using Arrival = std::pair<std::shared_ptr<ConnCore>, bool>;
  std::vector<Arrival> arrived;
  // Under `mu`: what the waiters are to be told, for `tell` once `mu` is let go.
  struct News {
    bool all = false;
    std::vector<Arrival> arrived;
    bool any() const { return all || !arrived.empty(); }
  };
  // Takes the news and clears the `told` marks in one step, so that a stream opened from now on
  // lists its connection again. A moved-from vector has unspecified contents, hence the explicit
  // clear().
  News take_news() {
    News n{std::exchange(notify_pending, false), std::move(arrived)};
    arrived.clear();
    for (auto& [c, bidi] : n.arrived) (bidi ? c->bi_told : c->uni_told) = false;
    return n;
  }
  // The arrivals hold their connections by shared_ptr, so the condition variables outlive the call
  // even if the connection is forgotten meanwhile. Resetting `n` makes a second tell() silent.
  void tell(News& n) {
    if (n.all) cv.notify_all();
    for (auto& [c, bidi] : n.arrived) (bidi ? c->arrived_bi : c->arrived_uni).notify_all();
    n = {};
  }

  // Datagrams written in one turn go out with one system call.
  static constexpr int kBatch = 64;
  // Packets are built straight in data[n], so a finished packet must be queued before the next is
  // begun. It is kept on the heap because 64 packet buffers are a lot for a stack.
  struct OutBatch {
    std::uint8_t data[kBatch][kMaxPacket];
    std::size_t len[kBatch];
    sockaddr_storage addr[kBatch];
    socklen_t addrlen[kBatch];
    int n = 0;
  };
  std::unique_ptr<OutBatch> out = std::make_unique<OutBatch>();
  // Takes the packet just built in data[n]. A relayed one goes to the relay client at once and
  // leaves `n` alone, so its slot is used again; a direct one claims the slot. Flushing at 64
  // keeps data[n] within bounds for the next packet.
  void queue_packet(std::size_t len, const ngtcp2_path& path) {
    auto& b = *out;
    if (relay_local(path.local)) {
      turn->send_to_peer(of_ngtcp2(path.remote), std::span(b.data[b.n], len), now_ts());
      return;
    }
    const ngtcp2_addr& to = path.remote;
    b.len[b.n] = len;
    std::memcpy(&b.addr[b.n], to.addr, to.addrlen);
    b.addrlen[b.n] = to.addrlen;
    if (++b.n == kBatch) flush();
  }
  void flush() {
    auto& b = *out;
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    for (int i = 0; i < b.n; ++i) {
      iov[i] = {b.data[i], b.len[i]};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &b.addr[i];
      msgs[i].msg_hdr.msg_namelen = b.addrlen[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int done = 0;
    while (done < b.n) {
      // The call may take only part of the batch: with 10 packets and a result of 4, the next call
      // starts at the fifth. An error is about the first packet of the call, so skipping that one
      // lets the rest go out.
      int r = ::sendmmsg(fd, msgs + done, static_cast<unsigned>(b.n - done), 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        ++done;  // a refused or full socket drops this one; QUIC recovers
        continue;
      }
      done += r;
    }
    b.n = 0;
  }

  // Adds to the eventfd's counter: several wakes before the loop looks become one, and a wake sent
  // while the loop is busy is kept until its next ppoll().
  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  // --- sending
  void send_packet(const std::uint8_t* data, std::size_t len, const ngtcp2_path& path) {
    // Sends outside the batch, so that slots being filled stay untouched. Close packets go this
    // way.
    if (relay_local(path.local)) {
      turn->send_to_peer(of_ngtcp2(path.remote), std::span(data, len), now_ts());
      return;
    }
    const ngtcp2_addr& to = path.remote;
    for (;;) {
      ssize_t n = ::sendto(fd, data, len, 0, to.addr, to.addrlen);
      if (n >= 0 || errno != EINTR) return;  // a full socket buffer drops it; QUIC recovers
    }
  }

  std::size_t write_conn(ConnCore& c);
  // On a caller's thread, under `mu`: a stream that has just ended leaves now
  // instead of when the loop thread next wakes, which on a busy machine can be
  // milliseconds later. The loop is woken too, to set its timers by what went.
  void write_now(ConnCore& c) {
    write_conn(c);
    wake();
  }
  void close_conn(ConnCore& c, Error reason, const ngtcp2_connection_close_error* ccerr);
  void fail_streams(ConnCore& c);
  void forget(const std::shared_ptr<ConnCore>& c);
  void run();
  void handle_datagram(const std::uint8_t* data, std::size_t len, const sockaddr_storage& from, socklen_t fromlen,
                       bool relayed = false);
  // `relayed`: the path's local end is our relayed address.
  std::shared_ptr<ConnCore> new_conn(bool server, const sockaddr_storage& to, socklen_t tolen, std::string& error,
                                     const ngtcp2_pkt_hd* hd, bool relayed = false);
  void relay_datagram(const std::uint8_t* data, std::size_t len);
  void punch(ConnCore& c, ngtcp2_tstamp now);
  ngtcp2_duration direct_lost_after(ConnCore& c) const;
  void watch_direct(ConnCore& c, ngtcp2_tstamp now);
  void shutdown_all();
};

namespace {

ConnCore* conn_of(void* user_data) { return static_cast<ConnCore*>(user_data); }
void settle_remote_uni(ConnCore& c, StreamCore& s);

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnCore*>(ref->user_data)->conn; }

void rand_cb(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { randombytes_buf(dest, len); }

// Makes up a further id for the connection and registers it right away, because the peer may use
// it as soon as it hears of it. The id is random, so it says nothing about the connection it
// belongs to.
int get_new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* ud) {
  auto* c = conn_of(ud);
  randombytes_buf(cid->data, cidlen);
  cid->datalen = cidlen;
  randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  auto key = cid_key(cid->data, cidlen);
  if (!c->is_closed()) c->ep->by_cid[key] = c->shared_from_this();
  c->cids.insert(key);
  return 0;
}

int remove_cid_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
  auto* c = conn_of(ud);
  auto key = cid_key(cid->data, cid->datalen);
  // The last id is kept, so that a connection can be found until forget() removes it. With ids A
  // and B, retiring A leaves B, and a later call for B does nothing.
  if (c->cids.size() > 1 && c->cids.erase(key)) c->ep->by_cid.erase(key);
  return 0;
}

constexpr std::uint8_t kCandidatesTag = 0x50;
// Punching repeats every 100 ms for 5 s. The move to the direct path is first tried after 300 ms,
// when a few rounds have gone out.
constexpr ngtcp2_tstamp kPunchEvery = 100 * NGTCP2_MILLISECONDS;
constexpr ngtcp2_tstamp kPunchFor = 5 * NGTCP2_SECONDS;
constexpr ngtcp2_tstamp kMigrateAfter = 300 * NGTCP2_MILLISECONDS;
constexpr int kCandidateSends = 5;
// The probe on a direct path: one byte that is no candidate list, so the peer
// ignores it; only its acknowledgement counts. Datagram id 0 is the candidates'.
constexpr std::uint8_t kProbeTag = 0x51;
constexpr ngtcp2_tstamp kProbeEvery = 500 * NGTCP2_MILLISECONDS;
// Silence on the direct path for this long (or a few probe timeouts on a slow
// path) means it is gone; well inside the idle timeout, which would end the
// connection.
constexpr ngtcp2_tstamp kDirectLostAfter = 3 * NGTCP2_SECONDS;

// Our public address for a peer reached through the relay: tag, count, then per
// address a family byte (4 or 6), 16 address bytes and the port.
void offer_candidates(ConnCore& c) {
  auto& ep = *c.ep;
  // Does nothing unless the connection runs through the relay and the relay's server has told us
  // our public address; a direct connection has no path to improve.
  if (!ep.turn || !ep.relay_local(ngtcp2_conn_get_path(c.conn)->local)) return;
  const auto& reflexive = ep.turn->status().reflexive;
  if (!reflexive) return;
  const auto* params = ngtcp2_conn_get_remote_transport_params(c.conn);
  // The message is 2 + 19 = 21 bytes long. A peer that announced room for fewer than 32 bytes,
  // zero meaning no datagrams at all, is not sent one and stays on the relay.
  if (!params || params->max_datagram_frame_size < 32) return;
  c.candidates_out = {kCandidatesTag, 1, static_cast<std::uint8_t>(reflexive->v6 ? 6 : 4)};
  c.candidates_out.insert(c.candidates_out.end(), reflexive->ip.begin(), reflexive->ip.end());
  // The port goes high byte first: 8080 is 0x1f90 and is sent as 0x1f, 0x90. The receiver puts it
  // together in the same order.
  c.candidates_out.push_back(static_cast<std::uint8_t>(reflexive->port >> 8));
  c.candidates_out.push_back(static_cast<std::uint8_t>(reflexive->port));
}

int recv_datagram_cb(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* ud) {
  auto* c = conn_of(ud);
  // Only the first usable list counts. A copy resent because its acknowledgement was lost would
  // otherwise start the punching over.
  if (len < 2 || data[0] != kCandidatesTag || !c->punch_to.empty()) return 0;
  const std::size_t n = data[1];
  // The length must match the count exactly: one entry makes 21 bytes, and eight, the most
  // accepted, make 2 + 8 * 19 = 154. Anything else is ignored without harm to the connection.
  if (len != 2 + n * 19 || n > 8) return 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto* p = data + 2 + i * 19;
    if (p[0] != 4 && p[0] != 6) return 0;
    SocketAddr a;
    a.v6 = p[0] == 6;
    std::copy(p + 1, p + 17, a.ip.begin());
    // SocketAddr promises zeros behind the four IPv4 bytes and compares all sixteen, so whatever
    // the peer put there is cleared.
    if (!a.v6) std::fill(a.ip.begin() + 4, a.ip.end(), 0);
    a.port = static_cast<std::uint16_t>(p[17] << 8 | p[18]);
    // Nothing can be sent to port 0, nor to an IPv6 address from an IPv4 socket. Such an entry is
    // skipped and the others still count.
    if (a.port == 0 || (a.v6 && !c->ep->local.v6)) continue;
    c->punch_to.push_back(a);
  }
  if (c->punch_to.empty()) return 0;
  const auto now = now_ts();
  c->punch_next = now;
  c->punch_until = now + kPunchFor;
  // In QUIC only the client may move a connection to another path, so the server's part ends with
  // the punching.
  if (!c->server) {
    c->migrate_to = c->punch_to.front();
    c->migrate_at = now + kMigrateAfter;
  }
  c->ep->log->debug("peer {} is at {}; opening the direct path", c->remote_id ? short_id(*c->remote_id) : "?",
                    c->punch_to.front().to_string());
  return 0;
}

int ack_datagram_cb(ngtcp2_conn*, std::uint64_t id, void* ud) {
  auto* c = conn_of(ud);
  // Id 0 is the address list, which now needs no resending. The others are probes, and an answer
  // to one shows that the direct path still carries packets both ways.
  if (id == 0)
    c->candidates_out.clear();
  else if (c->on_direct)
    c->direct_heard = now_ts();
  return 0;
}

int path_validation_cb(ngtcp2_conn*, std::uint32_t, const ngtcp2_path* path, ngtcp2_path_validation_result res,
                       void* ud) {
  auto* c = conn_of(ud);
  auto& ep = *c->ep;
  const auto who = c->remote_id ? short_id(*c->remote_id) : std::string("?");
  // Only reports how the validation went; ngtcp2 changes the path itself, and path_kind() and
  // watch_direct() read the current one back from it.
  if (ep.relay_local(path->local)) {
    if (res != NGTCP2_PATH_VALIDATION_RESULT_SUCCESS) ep.log->warn("the relay path to {} did not validate", who);
    ep.notify();
    return 0;
  }
  if (res == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS)
    ep.log->info("connection to {} moved to the direct path {}", who, of_ngtcp2(path->remote).to_string());
  else
    ep.log->info("direct path to {} ({}) did not validate; staying on the relay", who,
                 of_ngtcp2(path->remote).to_string());
  ep.notify();
  return 0;
}

// Quiet is not gone: a connection nobody writes on is pinged well inside the
// idle timeout the two sides agreed on (the shorter of theirs), so that only a
// peer that stopped answering times out, and one lost ping costs nothing.
void keep_alive(ConnCore& c) {
  // With 30 s here and 15 s announced by the peer, idle becomes 15 s and a ping is due after 5 s
  // of quiet. Zero stands for no timeout on that side; if neither side has one, no ping is set up.
  ngtcp2_duration idle = static_cast<ngtcp2_duration>(c.ep->opts.limits.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  const auto* params = ngtcp2_conn_get_remote_transport_params(c.conn);
  if (params && params->max_idle_timeout && (!idle || params->max_idle_timeout < idle)) idle = params->max_idle_timeout;
  if (idle) ngtcp2_conn_set_keep_alive_timeout(c.conn, idle / 3);
}

// The last gate before a connection counts as established: a protocol was agreed, it is served,
// and the peer's key is known. A failure is returned to ngtcp2, and handle_datagram() then builds
// the error the caller sees from tls_failure.
int handshake_completed_cb(ngtcp2_conn*, void* ud) {
  auto* c = conn_of(ud);
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(c->tls, &proto) != 0) {
    c->tls_failure = "no application protocol was agreed";
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  c->alpn.assign(reinterpret_cast<const char*>(proto.data), proto.size);
  auto& ep = *c->ep;
  // Checked here although the TLS session had the list too, because set_alpns() may have changed
  // it since new_conn() handed it over.
  if (c->server && std::find(ep.alpns.begin(), ep.alpns.end(), c->alpn) == ep.alpns.end()) {
    c->tls_failure = "application protocol not served";
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  if (!c->remote_id) {
    c->tls_failure = "peer presented no Ed25519 key";
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  c->established = true;
  keep_alive(*c);
  offer_candidates(*c);
  // Only accepted connections are queued. A dialled one is found by connect(), which the notify()
  // below wakes to look at `established`.
  if (c->server) ep.accept_q.push_back(c->shared_from_this());
  ep.notify();
  return 0;
}

// Called by GnuTLS during the handshake; a result other than 0 ends it. The peer's key itself is
// its identity, so no chain of certificates is looked at: a dialler compares the key with the id
// it asked for, an accepting side has no `expected` and records what it gets.
int verify_cb(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* c = static_cast<ConnCore*>(ref->user_data);
  auto key = peer_key(session);
  if (!key) {
    c->tls_failure = "peer presented no Ed25519 key";
    return -1;
  }
  if (c->expected && *key != *c->expected) {
    c->tls_failure =
        fmt::format("peer key {} is not the endpoint id dialled ({})", short_id(*key), short_id(*c->expected));
    return -1;
  }
  c->remote_id = *key;
  return 0;
}

int recv_stream_data_cb(ngtcp2_conn*, std::uint32_t flags, std::int64_t, std::uint64_t, const std::uint8_t* data,
                        std::size_t len, void* ud, void* sud) {
  auto* s = static_cast<StreamCore*>(sud);
  if (!s) return 0;
  if (!s->read_stopped) {
    // Drops the read part once it makes up half the buffer: with 100 bytes of which 60 are read,
    // 40 move to the front. As no more bytes are moved than were read, the cost per byte stays
    // constant.
    if (s->rhead > 0 && s->rhead >= s->rbuf.size() / 2) {
      s->rbuf.erase(s->rbuf.begin(), s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rhead));
      s->rhead = 0;
    }
    s->rbuf.insert(s->rbuf.end(), data, data + len);
  } else {
    // Bytes that nobody will read have still used up the connection's window. Without this return,
    // a stopped stream would in time leave no credit for the others.
    ngtcp2_conn_extend_max_offset(conn_of(ud)->conn, len);
  }
  conn_of(ud)->ep->notify();
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
    s->fin_received = true;
    settle_remote_uni(*conn_of(ud), *s);  // may drop `s`
  }
  return 0;
}

int acked_cb(ngtcp2_conn*, std::int64_t, std::uint64_t offset, std::uint64_t len, void* ud, void* sud) {
  auto* s = static_cast<StreamCore*>(sud);
  if (!s) return 0;
  // `offset + len` is the end of the acknowledged range, and taking the maximum keeps the mark
  // from moving back. write() and wait_received() both wait on this value.
  s->acked = std::max(s->acked, offset + len);
  if (conn_of(ud)->on_direct) conn_of(ud)->direct_heard = now_ts();
  // Only whole chunks are freed. With chunks of 65536 and 100 bytes from offset 0 and an
  // acknowledgement up to 65540, the first goes and the base becomes 65536, while the second waits
  // for 65636.
  while (!s->chunks.empty() && s->chunks_base + s->chunks.front().size() <= s->acked) {
    s->chunks_base += s->chunks.front().size();
    s->chunks.pop_front();
  }
  conn_of(ud)->ep->notify();
  return 0;
}

std::shared_ptr<StreamCore> make_stream(ConnCore& c, std::int64_t sid, bool remote) {
  auto s = std::make_shared<StreamCore>();
  s->id = sid;
  s->remote = remote;
  // Bit 1 of a QUIC stream id marks a one-way stream: 0, 1 and 4 are two-way, 2 and 3 are one-way.
  s->bidi = !(sid & 0x2);
  s->conn = c.weak_from_this();
  c.streams[sid] = s;
  ngtcp2_conn_set_stream_user_data(c.conn, sid, s.get());
  return s;
}

int stream_open_cb(ngtcp2_conn*, std::int64_t sid, void* ud) {
  auto* c = conn_of(ud);
  // The stream starts to buffer data at once and stays in the queue until take_incoming() hands it
  // out. The mark lists the connection once per wake-up, however many streams open in between.
  auto s = make_stream(*c, sid, true);
  (s->bidi ? c->incoming_bi : c->incoming_uni).push_back(s);
  if (!std::exchange(s->bidi ? c->bi_told : c->uni_told, true))
    c->ep->arrived.emplace_back(c->shared_from_this(), s->bidi);
  return 0;
}

void return_stream_credit(ConnCore& c, StreamCore& s) {
  // Makes the return happen once per stream, since several paths lead here. Returning a slot twice
  // would let the peer open more streams than the limit allows.
  if (s.credit_returned) return;
  s.credit_returned = true;
  if (s.bidi)
    ngtcp2_conn_extend_max_streams_bidi(c.conn, 1);
  else
    ngtcp2_conn_extend_max_streams_uni(c.conn, 1);
}

// A peer's one-way stream is done for us once its end has been read (or it was stopped
// or reset); the QUIC library keeps such streams open, so the slot is given back here.
void settle_remote_uni(ConnCore& c, StreamCore& s) {
  // A stream nobody has accepted keeps its slot, so the peer cannot pile up unclaimed streams
  // beyond the limit. take_incoming() calls this again after it sets `accepted`.
  if (!s.remote || s.bidi || !s.accepted || s.credit_returned || !c.conn || c.is_closed()) return;
  bool done = (s.fin_received && s.buffered() == 0) || s.read_stopped || s.reset_by_peer;
  if (!done) return;
  return_stream_credit(c, s);
  // ngtcp2 may still report on this stream. With the pointer cleared, the callbacks see null and
  // return instead of touching a StreamCore that may be freed.
  ngtcp2_conn_set_stream_user_data(c.conn, s.id, nullptr);
  s.closed = true;
  c.streams.erase(s.id);
  c.ep->wake();
}

int stream_close_cb(ngtcp2_conn*, std::uint32_t, std::int64_t sid, std::uint64_t, void* ud, void* sud) {
  auto* c = conn_of(ud);
  auto it = c->streams.find(sid);
  if (it != c->streams.end()) {
    auto& s = *it->second;
    // Only the map entry goes. Handles and the incoming queue keep the stream itself, so bytes
    // that have arrived can still be read, and credit_pending leaves the slot for take_incoming()
    // to return.
    s.closed = true;
    // A peer's stream gives its slot back only once it has been handed to the application.
    if (s.remote) {
      if (s.accepted)
        return_stream_credit(*c, s);
      else
        s.credit_pending = true;
    }
    c->streams.erase(it);
  }
  c->ep->notify();
  return 0;
}

int stream_reset_cb(ngtcp2_conn*, std::int64_t, std::uint64_t, std::uint64_t code, void* ud, void* sud) {
  conn_of(ud)->ep->notify();
  if (auto* s = static_cast<StreamCore*>(sud)) {
    s->reset_by_peer = code;
    // After a reset nothing remains to be waited for, so an accepted one-way stream gives its slot
    // back now. The call may free the stream, so nothing may use `s` after it.
    settle_remote_uni(*conn_of(ud), *s);
  }
  return 0;
}

int stream_stop_sending_cb(ngtcp2_conn*, std::int64_t, std::uint64_t code, void* ud, void* sud) {
  if (auto* s = static_cast<StreamCore*>(sud)) s->stopped_by_peer = code;
  conn_of(ud)->ep->notify();
  return 0;
}

int extend_streams_cb(ngtcp2_conn*, std::uint64_t, void* ud) {
  // The peer allows more streams; open_bi() and open_uni() wait for this and try again.
  conn_of(ud)->ep->notify();
  return 0;
}

int extend_stream_data_cb(ngtcp2_conn*, std::int64_t, std::uint64_t, void* ud, void* sud) {
  // Puts the stream back into write_conn()'s rotation, which it left when ngtcp2 reported its data
  // blocked.
  if (auto* s = static_cast<StreamCore*>(sud)) s->send_blocked = false;
  return 0;
}

// The two roles differ only in how the handshake begins. The ngtcp2_crypto entries come from
// ngtcp2's own TLS helper, while the others keep the ConnCore and StreamCore records in step with
// what the connection does.
ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = get_new_cid_cb;
  cb.remove_connection_id = remove_cid_cb;
  cb.handshake_completed = handshake_completed_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.acked_stream_data_offset = acked_cb;
  cb.stream_open = stream_open_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  cb.stream_stop_sending = stream_stop_sending_cb;
  cb.extend_max_local_streams_bidi = extend_streams_cb;
  cb.extend_max_local_streams_uni = extend_streams_cb;
  cb.extend_max_stream_data = extend_stream_data_cb;
  cb.recv_datagram = recv_datagram_cb;
  cb.ack_datagram = ack_datagram_cb;
  cb.path_validation = path_validation_cb;
  return cb;
}

std::string close_text(const ngtcp2_connection_close_error& cc) {
  std::string reason(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
  if (cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION)
    return reason.empty() ? fmt::format("closed by peer (code {})", cc.error_code)
                          : fmt::format("closed by peer: {} (code {})", reason, cc.error_code);
  // TLS alerts travel as transport errors: a fixed base plus the alert's number, 256 codes in all.
  // Subtracting the base gives the alert back.
  if (cc.error_code >= NGTCP2_CRYPTO_ERROR && cc.error_code <= NGTCP2_CRYPTO_ERROR + 0xff)
    return fmt::format("handshake refused by peer (TLS alert {})", cc.error_code - NGTCP2_CRYPTO_ERROR);
  if (cc.error_code == NGTCP2_NO_ERROR) return "closed by peer";
  return fmt::format("closed by peer with transport error {}", cc.error_code);
}

}  // namespace

// Builds a connection for either role and registers it. `hd` is the header of the client's first
// packet and is read only when `server` is set. On failure it returns null with `error` filled in,
// and nothing is registered, since the maps are written last.
std::shared_ptr<ConnCore> EndpointCore::new_conn(bool server, const sockaddr_storage& to, socklen_t tolen,
                                                 std::string& error, const ngtcp2_pkt_hd* hd, bool relayed) {
  auto c = std::make_shared<ConnCore>();
  c->ep = shared_from_this();
  c->server = server;
  c->remote_ss = to;
  c->remote_len = tolen;
  // The TLS side knows only `ref`, through which get_conn() and verify_cb() reach this record.
  c->ref.get_conn = get_conn;
  c->ref.user_data = c.get();

  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  randombytes_buf(scid.data, kCidLen);
  ngtcp2_path path{
      {reinterpret_cast<ngtcp2_sockaddr*>(relayed ? &relay_ss : &local_ss), relayed ? relay_len : local_len},
      {reinterpret_cast<ngtcp2_sockaddr*>(&c->remote_ss), c->remote_len},
      nullptr};
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.handshake_timeout =
      static_cast<ngtcp2_duration>(opts.limits.handshake_timeout.count()) * NGTCP2_MILLISECONDS;
  settings.max_tx_udp_payload_size = relayed ? kRelayedPacket : kMaxPacket;
  // Peers sit on home and office networks whose random loss is not congestion: BBR keeps
  // the rate where loss-based control would collapse it.
  settings.cc_algo = NGTCP2_CC_ALGO_BBR;
  // Receive windows stay at what the limits say: no auto-tuning beyond them.
  settings.max_window = opts.limits.connection_window;
  settings.max_stream_window = opts.limits.stream_window;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = opts.limits.stream_window;
  params.initial_max_stream_data_bidi_remote = opts.limits.stream_window;
  params.initial_max_stream_data_uni = opts.limits.stream_window;
  params.initial_max_data = opts.limits.connection_window;
  params.initial_max_streams_bidi = opts.limits.max_streams_bidi;
  params.initial_max_streams_uni = opts.limits.max_streams_uni;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(opts.limits.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  params.active_connection_id_limit = 4;
  params.max_udp_payload_size = kRecvSlot;
  // Only the endpoint's own candidate addresses travel in datagrams.
  params.max_datagram_frame_size = 256;
  auto cb = make_callbacks(server);
  int rv;
  if (server) {
    // The server has to repeat the destination id of the client's first packet in its transport
    // parameters; the client compares it and gives up if it does not match.
    params.original_dcid = hd->dcid;
    rv = ngtcp2_conn_server_new(&c->conn, &hd->scid, &scid, &path, hd->version, &cb, &settings, &params, nullptr,
                                c.get());
  } else {
    ngtcp2_cid dcid;
    // QUIC asks for at least 8 unpredictable bytes in a client's first destination id. It serves
    // only until the server answers with an id of its own.
    dcid.datalen = 18;
    randombytes_buf(dcid.data, dcid.datalen);
    rv = ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params, nullptr,
                                c.get());
  }
  if (rv != 0) {
    error = std::string("QUIC set-up failed: ") + ngtcp2_strerror(rv);
    return nullptr;
  }
  unsigned flags = (server ? GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
  // The steps run in order and stop at the first failure, which leaves its code in `rv` for the
  // message. Whatever was created up to then is released by ConnCore's destructor.
  if ((rv = gnutls_init(&c->tls, flags)) < 0 || (rv = gnutls_priority_set_direct(c->tls, kPriority, nullptr)) < 0 ||
      (rv = gnutls_credentials_set(c->tls, GNUTLS_CRD_CERTIFICATE, tls->credentials())) < 0) {
    error = std::string("TLS set-up failed: ") + gnutls_strerror(rv);
    return nullptr;
  }
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(c->tls)
              : ngtcp2_crypto_gnutls_configure_client_session(c->tls);
  if (rv != 0) {
    error = "TLS set-up for QUIC failed";
    return nullptr;
  }
  if (server) {
    // The client has to present a certificate, because the accepting side learns who called only
    // from the key in it.
    gnutls_certificate_server_set_request(c->tls, GNUTLS_CERT_REQUIRE);
    std::vector<gnutls_datum_t> protos;
    for (auto& a : alpns)
      protos.push_back(
          {reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())), static_cast<unsigned>(a.size())});
    gnutls_alpn_set_protocols(c->tls, protos.data(), static_cast<unsigned>(protos.size()), GNUTLS_ALPN_MANDATORY);
  }
  gnutls_session_set_verify_function(c->tls, verify_cb);
  // The session pointer has to be `ref`: verify_cb() and ngtcp2's TLS helper both read it as an
  // ngtcp2_crypto_conn_ref.
  gnutls_session_set_ptr(c->tls, &c->ref);
  ngtcp2_conn_set_tls_native_handle(c->conn, c->tls);

  auto key = cid_key(scid.data, scid.datalen);
  c->cids.insert(key);
  by_cid[key] = c;
  if (server) {
    // Until the client has our id, its packets carry the one it made up. That id must lead here
    // too, or each repeated first packet would open another connection.
    auto ok = cid_key(hd->dcid.data, hd->dcid.datalen);
    c->cids.insert(ok);
    by_cid[ok] = c;
  }
  conns.insert(c);
  return c;
}

void EndpointCore::fail_streams(ConnCore& c) {
  // Handles may hold these streams beyond the map, so they are marked as well as dropped. The
  // waiters are woken directly and not through notify(), as close_conn() also runs on callers'
  // threads, outside the loop's rounds.
  for (auto& [_, s] : c.streams) s->closed = true;
  c.streams.clear();
  cv.notify_all();
  c.arrived_bi.notify_all();
  c.arrived_uni.notify_all();
}

// Ends a connection once; a later call leaves the first reason in place. With `ccerr` the peer is
// sent a close packet, with null nothing goes out, as when the peer itself has closed. The record
// stays registered until linger_until, so that late packets still find it.
void EndpointCore::close_conn(ConnCore& c, Error reason, const ngtcp2_connection_close_error* ccerr) {
  if (c.is_closed()) return;
  c.close_err = std::move(reason);
  if (ccerr && c.conn && !ngtcp2_conn_is_in_closing_period(c.conn) && !ngtcp2_conn_is_in_draining_period(c.conn)) {
    std::uint8_t buf[kMaxPacket];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    auto n = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buf, sizeof buf, ccerr, now_ts());
    if (n > 0) {
      c.close_pkt.assign(buf, buf + n);
      send_packet(buf, static_cast<std::size_t>(n), ps.path);
    }
  }
  // Keep answering the peer's stragglers with the close for a few probe timeouts.
  c.linger_until = now_ts() + 3 * (c.conn ? ngtcp2_conn_get_pto(c.conn) : 0);
  fail_streams(c);
  log->debug("connection to {} closed: {}", c.remote_id ? short_id(*c.remote_id) : "?", c.close_err->message);
}

void EndpointCore::forget(const std::shared_ptr<ConnCore>& c) {
  for (auto& k : c->cids) {
    auto it = by_cid.find(k);
    // An id is removed only if it still leads to this connection, so that an entry taken over by
    // another one survives.
    if (it != by_cid.end() && it->second == c) by_cid.erase(it);
  }
  conns.erase(c);
}

// Has ngtcp2 build packets until nothing is left, flow or congestion control holds the rest, or
// the quantum is used up. The address list and the probe come before stream data. Returns how many
// packets were made, from which handle_datagram() sees whether a first packet led to an answer. On
// return the batch has been flushed.
std::size_t EndpointCore::write_conn(ConnCore& c) {
  if (c.is_closed() || !c.conn) return 0;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  const ngtcp2_tstamp ts = now_ts();
  // ngtcp2 gives its quantum in bytes. Room for ten full packets gives 10 and less than one still
  // gives 1, so there is always some progress; the cap of 64 lets other connections have their
  // turn.
  std::size_t quantum = std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(c.conn) / kMaxPacket, 1, 64);
  std::size_t sent = 0;
  // Streams with data take turns so that one large stream does not starve the others.
  std::vector<StreamCore*> ready;
  auto refill = [&] {
    ready.clear();
    // Starts behind the stream served last and wraps round once. With streams 0, 4 and 8 and 4
    // served last, the order is 8, 0, 4. The list is then reversed, because the next stream is
    // taken from its back.
    auto it = c.streams.upper_bound(c.last_sent_sid);
    for (std::size_t i = 0; i < c.streams.size(); ++i, ++it) {
      if (it == c.streams.end()) it = c.streams.begin();
      if (it->second->has_send_work()) ready.push_back(it->second.get());
    }
    std::reverse(ready.begin(), ready.end());
  };
  refill();
  if (!c.candidates_out.empty() && ts >= c.candidates_next) {
    // The list goes out at most five times, a second apart, and is then given up; an
    // acknowledgement ends the resending sooner.
    if (c.candidates_sends++ >= kCandidateSends) {
      c.candidates_out.clear();
    } else {
      c.candidates_next = ts + NGTCP2_SECONDS;
      ngtcp2_vec v{c.candidates_out.data(), c.candidates_out.size()};
      int accepted = 0;
      ngtcp2_path_storage dps;
      ngtcp2_path_storage_zero(&dps);
      auto n = ngtcp2_conn_writev_datagram(c.conn, &dps.path, &pi, out->data[out->n], kMaxPacket, &accepted,
                                           NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &v, 1, ts);
      if (n > 0) {
        queue_packet(static_cast<std::size_t>(n), dps.path);
        ++sent;
      }
    }
  }
  if (c.on_direct && !c.fell_back && ts >= c.probe_next) {
    // Moves on even if no packet can be written now. Otherwise the probe would stay due, and the
    // loop would spin on it while congestion control holds it back.
    c.probe_next = ts + kProbeEvery;
    const std::uint8_t probe = kProbeTag;
    ngtcp2_vec v{const_cast<std::uint8_t*>(&probe), 1};
    int accepted = 0;
    ngtcp2_path_storage dps;
    ngtcp2_path_storage_zero(&dps);
    auto n = ngtcp2_conn_writev_datagram(c.conn, &dps.path, &pi, out->data[out->n], kMaxPacket, &accepted,
                                         NGTCP2_WRITE_DATAGRAM_FLAG_NONE, ++c.probes, &v, 1, ts);
    if (n > 0) {
      queue_packet(static_cast<std::size_t>(n), dps.path);
      ++sent;
    }
  }
  while (sent < quantum) {
    StreamCore* s = nullptr;
    while (!ready.empty() && !ready.back()->has_send_work()) ready.pop_back();
    if (!ready.empty()) s = ready.back();
    ngtcp2_vec vec[16];
    std::size_t vcnt = 0;
    std::uint64_t vlen = 0;
    // MORE lets ngtcp2 keep a packet open so that data of several streams can share it. Until the
    // packet is done `out->n` does not move, so the next call goes on in the same buffer.
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    // Without a stream the id stays -1. ngtcp2 then finishes a packet left open, or sends
    // acknowledgements and other frames that belong to no stream.
    std::int64_t sid = -1;
    if (s) {
      sid = s->id;
      std::uint64_t off = s->chunks_base;
      for (auto& ch : s->chunks) {
        if (vcnt == 16) break;
        std::uint64_t end = off + ch.size();
        // Skips what ngtcp2 already took. With chunks of 100 and 50 bytes from offset 0 and
        // `handed` at 120, the first ends at 100 and is passed over; the second starts at 100, so
        // from = 20 and 30 bytes are offered.
        if (end > s->handed) {
          std::uint64_t from = std::max(off, s->handed) - off;
          vec[vcnt].base = ch.data() + from;
          vec[vcnt].len = ch.size() - from;
          vlen += vec[vcnt].len;
          ++vcnt;
        }
        off = end;
      }
      // The end may go only with the last queued byte. When 16 pieces do not reach `written`, the
      // flag waits for a later call.
      if (s->fin_queued && s->handed + vlen == s->written) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize datalen = -1;
    std::uint8_t* buf = out->data[out->n];
    auto n = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, buf, kMaxPacket, &datalen, flags, sid, vec, vcnt, ts);
    // ngtcp2 may take less than was offered; -1 means that no stream data was written, while 0 can
    // be an end without bytes. The end counts as sent only if the whole offer was taken, since it
    // belongs behind the last byte.
    if (s && datalen >= 0) {
      s->handed += static_cast<std::uint64_t>(datalen);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && static_cast<std::uint64_t>(datalen) == vlen) s->fin_sent = true;
      c.last_sent_sid = s->id;
      ready.pop_back();
      // A stream with more to send goes to the front of the list, which is the end of the round,
      // so the others come first.
      if (s->has_send_work()) ready.insert(ready.begin(), s);
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        // Out of the rotation until extend_stream_data_cb() clears the flag. The connection's
        // other streams carry on.
        if (s) s->send_blocked = true;
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // ngtcp2 no longer sends on this stream. Marking it keeps it from being picked again and
        // makes later writes fail.
        if (s) s->send_dead = true;
        continue;
      }
      ngtcp2_connection_close_error cc;
      ngtcp2_connection_close_error_default(&cc);
      ngtcp2_connection_close_error_set_transport_error_liberr(&cc, static_cast<int>(n), nullptr, 0);
      // Packets already built go out first, because close_conn() sends past the batch and its
      // close would overtake them.
      flush();
      close_conn(c, err(Error::Kind::Protocol, std::string("QUIC error: ") + ngtcp2_strerror(static_cast<int>(n))),
                 &cc);
      return sent;
    }
    if (n == 0) {
      // Nothing left that fits: either all is out or flow/congestion control holds the rest.
      if (s && datalen < 0 && vcnt > 0) {
        // The stream got nothing into a packet, so the next one is tried. The list shrinks each
        // time, so this comes to an end.
        ready.pop_back();
        continue;
      }
      break;
    }
    queue_packet(static_cast<std::size_t>(n), ps.path);
    ++sent;
  }
  flush();
  // Tells ngtcp2 when this burst left, from which its pacing works out when the next may go.
  ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
  return sent;
}

// Finds the connection by destination id, or opens one for a valid first packet with an unknown
// id. ngtcp2 then reads the packet and reports through the callbacks, and what remains here is to
// turn its error codes into a close with the fitting kind.
void EndpointCore::handle_datagram(const std::uint8_t* data, std::size_t len, const sockaddr_storage& from,
                                   socklen_t fromlen, bool relayed) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen);
  if (rv != 0) return;  // not a QUIC packet we could answer: dropped
  std::shared_ptr<ConnCore> c;
  bool fresh = false;
  if (auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen)); it != by_cid.end()) c = it->second;
  if (!c) {
    fresh = true;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, len) != 0) return;
    // An endpoint without ALPNs only dials, so it answers no one. The count takes in connections
    // that are closed but still linger.
    if (alpns.empty() || conns.size() >= opts.limits.max_connections) return;
    std::string error;
    c = new_conn(true, from, fromlen, error, &hd, relayed);
    if (!c) {
      log->warn("incoming connection not set up: {}", error);
      return;
    }
  }
  ngtcp2_path path{
      {reinterpret_cast<ngtcp2_sockaddr*>(relayed ? &relay_ss : &local_ss), relayed ? relay_len : local_len},
      {reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(&from)), fromlen},
      nullptr};
  if (c->is_closed()) {
    if (!c->close_pkt.empty()) send_packet(c->close_pkt.data(), c->close_pkt.size(), path);
    return;
  }
  ngtcp2_pkt_info pi{};
  rv = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, len, now_ts());
  // A failed handshake is left to the code further down, so that the peer gets a close with the
  // reason instead of silence.
  if (fresh && rv != NGTCP2_ERR_CRYPTO && rv != NGTCP2_ERR_CALLBACK_FAILURE) {
    // A datagram that only looks like a first packet (it does not decrypt, so there is
    // nothing to answer) must not hold a connection slot until the handshake times out.
    if (rv != 0 || write_conn(*c) == 0) forget(c);
    return;
  }
  if (rv == 0) return;
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  // The peer has closed. A TLS alert before the connection was established means that it turned us
  // away; that is Refused, on which connect() gives up at once, while any other close is reported
  // as Closed.
  if (rv == NGTCP2_ERR_DRAINING) {
    ngtcp2_connection_close_error peer;
    ngtcp2_conn_get_connection_close_error(c->conn, &peer);
    bool refused = peer.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT && !c->established &&
                   peer.error_code >= NGTCP2_CRYPTO_ERROR && peer.error_code <= NGTCP2_CRYPTO_ERROR + 0xff;
    close_conn(*c, err(refused ? Error::Kind::Refused : Error::Kind::Closed, close_text(peer)), nullptr);
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN) {
    close_conn(*c, err(Error::Kind::Closed, "connection dropped"), nullptr);
    return;
  }
  if (rv == NGTCP2_ERR_CRYPTO || rv == NGTCP2_ERR_CALLBACK_FAILURE) {
    auto alert = ngtcp2_conn_get_tls_alert(c->conn);
    if (rv == NGTCP2_ERR_CRYPTO)
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, alert ? alert : 40, nullptr, 0);
    else
      ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
    // A callback of ours that rejected the peer left its reason in tls_failure, which says more
    // than ngtcp2's general text for a failed callback.
    std::string why = c->tls_failure.empty() ? std::string("handshake failed: ") + ngtcp2_strerror(rv)
                                             : "handshake failed: " + c->tls_failure;
    close_conn(*c, err(Error::Kind::Refused, why), &cc);
    return;
  }
  ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
  close_conn(*c, err(Error::Kind::Protocol, std::string("QUIC error: ") + ngtcp2_strerror(rv)), &cc);
}

// The loop thread's body. Each turn works out the earliest timer, sleeps without the lock, reads a
// burst of datagrams, wakes the waiters, and then runs timers and sending for each connection.
// Records are touched only with `mu` held.
void EndpointCore::run() {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(kRecvBatch) * kRecvSlot);
  std::unique_lock lock(mu);
  // Waiters are woken once the lock is let go: woken under it, each would
  // only run to block on the lock again and wait for a second wake-up.
  News news;
  while (!closed) {
    // Stays at the maximum when no timer is set, and ppoll() then gets no timeout and sleeps until
    // a descriptor is ready.
    ngtcp2_tstamp next = UINT64_MAX;
    for (auto& c : conns) {
      if (c->is_closed())
        next = std::min(next, c->linger_until);
      else
        next = std::min(next, ngtcp2_conn_get_expiry(c->conn));
      if (!c->is_closed()) {
        if (!c->candidates_out.empty()) next = std::min(next, c->candidates_next);
        if (!c->punch_to.empty() && c->punch_next < c->punch_until) next = std::min(next, c->punch_next);
        if (c->migrate_to) next = std::min(next, c->migrate_at);
        if (c->on_direct && !c->fell_back)
          next = std::min({next, c->probe_next, c->direct_heard + direct_lost_after(*c)});
      }
    }
    if (turn) next = std::min(next, turn->next_wake());
    ngtcp2_tstamp now = now_ts();
    timespec ts{};
    timespec* tsp = nullptr;
    if (next != UINT64_MAX) {
      // Times are unsigned, so an overdue timer must become 0 and not wrap round to a huge wait.
      // 2'500'000'000 ns are then split into 2 s and 500'000'000 ns.
      ngtcp2_tstamp wait = next > now ? next - now : 0;
      ts.tv_sec = static_cast<time_t>(wait / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(wait % 1'000'000'000);
      tsp = &ts;
    }
    lock.unlock();
    tell(news);
    pollfd pfd[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    ::ppoll(pfd, 2, tsp, nullptr);
    lock.lock();
    // close_core() may have run while the lock was free; the connections have then been dropped
    // already.
    if (closed) break;
    if (pfd[1].revents & POLLIN) {
      std::uint64_t v;
      // Reading sets the counter back to zero. Left unread, it would make each later ppoll()
      // return at once.
      [[maybe_unused]] auto n = ::read(wake_fd, &v, sizeof v);
    }
    for (int round = 0; round < kReadBurst / kRecvBatch; ++round) {
      mmsghdr msgs[kRecvBatch];
      iovec iov[kRecvBatch];
      sockaddr_storage from[kRecvBatch];
      for (int i = 0; i < kRecvBatch; ++i) {
        iov[i] = {buf.data() + static_cast<std::size_t>(i) * kRecvSlot, kRecvSlot};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = &from[i];
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      int n = ::recvmmsg(fd, msgs, kRecvBatch, MSG_DONTWAIT, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // EAGAIN, or an ICMP error reported on the socket
      }
      for (int i = 0; i < n; ++i) {
        if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
        // The relay's server talks over the same socket, in TURN messages and not QUIC, so it is
        // told apart by address. On a dual-stack socket its IPv4 address arrives in mapped form,
        // hence unmapped().
        if (turn && unmapped(SocketAddr::from_sockaddr(from[i]).value_or(SocketAddr{})) == turn->server()) {
          relay_datagram(buf.data() + static_cast<std::size_t>(i) * kRecvSlot, msgs[i].msg_len);
          continue;
        }
        handle_datagram(buf.data() + static_cast<std::size_t>(i) * kRecvSlot, msgs[i].msg_len, from[i],
                        msgs[i].msg_hdr.msg_namelen);
      }
      // A batch that is not full has emptied the socket, so another call would only report that.
      if (n < kRecvBatch) break;
    }
    // What arrived is told before the timers and the sending below, so that
    // a reader's wake-up runs alongside them instead of after.
    if (news = take_news(); news.any()) {
      lock.unlock();
      tell(news);
      lock.lock();
      if (closed) break;
    }
    now = now_ts();
    if (turn) {
      turn->tick(now);
      // The allocation came, went or changed, and with it the local end of relayed paths.
      // connect() may be waiting for it, so the waiters are told.
      if (turn->take_changed()) {
        if (auto r = turn->status().relayed) {
          relay_len = r->to_sockaddr(relay_ss);
        } else {
          relay_len = 0;
        }
        notify();
      }
    }
    // Collected first and forgotten after the loop, as forget() erases from the set being walked.
    std::vector<std::shared_ptr<ConnCore>> done;
    for (auto& c : conns) {
      if (c->is_closed()) {
        if (c->linger_until <= now) done.push_back(c);
        continue;
      }
      if (ngtcp2_conn_get_expiry(c->conn) <= now) {
        int rv = ngtcp2_conn_handle_expiry(c->conn, now);
        if (rv == NGTCP2_ERR_IDLE_CLOSE) {
          // Closed without a packet: a peer that has been silent for the whole idle timeout is
          // taken to be gone.
          close_conn(*c, err(Error::Kind::Closed, "connection timed out (no answer from the peer)"), nullptr);
          continue;
        }
        if (rv != 0) {
          ngtcp2_connection_close_error cc;
          ngtcp2_connection_close_error_default(&cc);
          ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
          auto kind = rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT ? Error::Kind::Timeout : Error::Kind::Protocol;
          auto text = rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT ? std::string("handshake timed out")
                                                         : std::string("QUIC error: ") + ngtcp2_strerror(rv);
          close_conn(*c, err(kind, text), &cc);
          continue;
        }
      }
      // Changes of path come before write_conn(), so that packets built in this turn can already
      // follow them.
      punch(*c, now);
      watch_direct(*c, now);
      write_conn(*c);
    }
    for (auto& c : done) forget(c);
    news = take_news();
  }
  tell(news);
}

void EndpointCore::punch(ConnCore& c, ngtcp2_tstamp now) {
  if (!c.punch_to.empty() && now >= c.punch_next && c.punch_next < c.punch_until) {
    // Any datagram opens the NAT; a single zero byte is no QUIC packet, so the
    // peer drops it.
    static const std::uint8_t nothing = 0;
    // for_socket() gives IPv4 candidates the form that this socket sends to. Errors are ignored,
    // as the next round follows 100 ms later.
    for (const auto& a : c.punch_to) {
      sockaddr_storage ss;
      auto len = for_socket(a, local.v6).to_sockaddr(ss);
      ::sendto(fd, &nothing, 1, 0, reinterpret_cast<sockaddr*>(&ss), len);
    }
    c.punch_next = now + kPunchEvery;
  }
  if (c.migrate_to && now >= c.migrate_at) {
    sockaddr_storage ss;
    auto len = for_socket(*c.migrate_to, local.v6).to_sockaddr(ss);
    ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&local_ss), local_len},
                     {reinterpret_cast<ngtcp2_sockaddr*>(&ss), static_cast<ngtcp2_socklen>(len)},
                     nullptr};
    int rv = ngtcp2_conn_initiate_migration(c.conn, &path, now);
    // Both errors can pass with time, so the attempt is repeated every 100 ms while the punching
    // window lasts. Any other result, success included, drops migrate_to and ends the attempts.
    if ((rv == NGTCP2_ERR_INVALID_STATE || rv == NGTCP2_ERR_CONN_ID_BLOCKED) && now + kPunchEvery < c.punch_until) {
      c.migrate_at = now + kPunchEvery;  // the handshake is not confirmed yet, or no spare id
      return;
    }
    if (rv != 0) log->info("could not try the direct path to {}: {}", c.migrate_to->to_string(), ngtcp2_strerror(rv));
    c.migrate_to.reset();
  }
}

ngtcp2_duration EndpointCore::direct_lost_after(ConnCore& c) const {
  const auto idle = static_cast<ngtcp2_duration>(opts.limits.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  // With a 30 s idle timeout the limit lies between 3 s and 10 s: a probe timeout of 100 ms gives
  // 3 s, one of 500 ms gives 4 s, and one of 2 s would give 16 s and is cut to 10 s.
  return std::min(idle / 3, std::max(kDirectLostAfter, 8 * ngtcp2_conn_get_pto(c.conn)));
}

void EndpointCore::watch_direct(ConnCore& c, ngtcp2_tstamp now) {
  // relay_peer_len is set only on connections dialled through the relay, so one that was direct
  // from the start is not watched; it has no relay path to return to.
  if (c.server || !c.relay_peer_len || c.fell_back || !c.established) return;
  if (relay_local(ngtcp2_conn_get_path(c.conn)->local)) {
    c.on_direct = false;
    return;
  }
  // First look after the move: silence is counted from now, not from a stale time, and the first
  // probe is due at once.
  if (!c.on_direct) {
    c.on_direct = true;
    c.direct_heard = c.probe_next = now;
    return;
  }
  const auto silent = now - c.direct_heard;
  if (silent < direct_lost_after(c)) return;
  const auto who = c.remote_id ? short_id(*c.remote_id) : std::string("?");
  if (!relay_len) {
    log->warn("the direct path to {} is silent and the relay is gone; nothing to fall back to", who);
    // Setting this also stops the probes and the check itself, so the warning appears once. The
    // idle timeout then decides the connection's fate.
    c.fell_back = true;
    return;
  }
  ngtcp2_path path{{reinterpret_cast<ngtcp2_sockaddr*>(&relay_ss), relay_len},
                   {reinterpret_cast<ngtcp2_sockaddr*>(&c.relay_peer_ss), c.relay_peer_len},
                   nullptr};
  // At once, not after validation: the direct path carries nothing meanwhile.
  int rv = ngtcp2_conn_initiate_immediate_migration(c.conn, &path, now);
  if (rv == NGTCP2_ERR_CONN_ID_BLOCKED) {
    // Pushes the moment of loss 500 ms ahead, so the loop tries again then and does not spin
    // meanwhile.
    c.direct_heard += kProbeEvery;  // the peer has yet to give us a fresh id
    return;
  }
  c.fell_back = true;
  c.on_direct = false;
  if (rv != 0) {
    log->warn("could not go back to the relay for {}: {}", who, ngtcp2_strerror(rv));
    return;
  }
  log->info("direct path to {} silent for {} ms; back on the relay", who, silent / NGTCP2_MILLISECONDS);
  notify();
}

void EndpointCore::relay_datagram(const std::uint8_t* data, std::size_t len) {
  turn->handle(std::span(data, len), now_ts(), [&](const SocketAddr& peer, std::span<const std::uint8_t> payload) {
    // Payloads that peers sent through the allocation join the ordinary path, marked as relayed so
    // that ngtcp2 sees the right local end. Without a relayed address there is no such end, and
    // they are dropped.
    if (!relay_len || payload.size() > kRecvSlot) return;
    sockaddr_storage ss;
    auto sl = peer.to_sockaddr(ss);
    handle_datagram(payload.data(), payload.size(), ss, sl, true);
  });
  if (turn->take_changed()) {
    if (auto r = turn->status().relayed)
      relay_len = r->to_sockaddr(relay_ss);
    else
      relay_len = 0;
    notify();
  }
}

// Runs with `mu` held, on the closing thread. Established connections send the peer a close, those
// still in their handshake end silently. Emptying the maps breaks the cycles between the endpoint
// and its connections, so both can be freed once the handles go.
void EndpointCore::shutdown_all() {
  if (turn) turn->release();
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  static const char reason[] = "endpoint closed";
  ngtcp2_connection_close_error_set_application_error(&cc, 0, reinterpret_cast<const std::uint8_t*>(reason),
                                                      sizeof reason - 1);
  for (auto& c : conns) close_conn(*c, err(Error::Kind::Closed, "endpoint closed"), c->established ? &cc : nullptr);
  for (auto& c : conns) {
    c->incoming_bi.clear();
    c->incoming_uni.clear();
  }
  by_cid.clear();
  // Connections keep their handle on this endpoint; the set goes so that nothing cycles.
  auto keep = std::move(conns);
  conns.clear();
  accept_q.clear();
  arrived.clear();
  cv.notify_all();
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------

using detail::ConnCore;
using detail::EndpointCore;
using detail::err;
using detail::for_socket;
using detail::of_ngtcp2;
using detail::StreamCore;
using detail::unmapped;

std::string short_id(const EndpointId& id) {
  return fmt::format("{:02x}{:02x}..{:02x}{:02x}", id[0], id[1], id[30], id[31]);
}

std::string full_id(const EndpointId& id) {
  std::string out;
  out.reserve(64);
  for (auto b : id) out += fmt::format("{:02x}", b);
  return out;
}

SocketAddr SocketAddr::v4_of(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  SocketAddr s;
  std::copy(a.begin(), a.end(), s.ip.begin());
  s.port = port;
  return s;
}

SocketAddr SocketAddr::v6_of(const std::array<std::uint8_t, 16>& a, std::uint16_t port) {
  SocketAddr s;
  s.v6 = true;
  s.ip = a;
  s.port = port;
  return s;
}

std::optional<SocketAddr> SocketAddr::parse(const std::string& text) {
  // The last colon separates the port, so the colons inside "[::1]:5" stay with the host. A bare
  // "::1" splits into ":" and "1" and fails, because ":" is no IPv4 address.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon), port_text = text.substr(colon + 1);
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
  // The empty text needs its own test: strtol() would return 0 with `end` at the terminator, which
  // looks like a valid port 0.
  if (port_text.empty() || *end || port < 0 || port > 65535) return std::nullopt;
  SocketAddr s;
  s.port = static_cast<std::uint16_t>(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    s.v6 = true;
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), s.ip.data()) != 1) return std::nullopt;
  } else if (inet_pton(AF_INET, host.c_str(), s.ip.data()) != 1) {
    return std::nullopt;
  }
  return s;
}

std::optional<SocketAddr> SocketAddr::from_sockaddr(const sockaddr_storage& ss) {
  SocketAddr s;
  if (ss.ss_family == AF_INET) {
    auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    // Only four bytes are filled and the rest stay zero, which the comparison of two addresses
    // depends on.
    std::memcpy(s.ip.data(), &a.sin_addr, 4);
    s.port = ntohs(a.sin_port);
    return s;
  }
  if (ss.ss_family == AF_INET6) {
    auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    s.v6 = true;
    std::memcpy(s.ip.data(), &a.sin6_addr, 16);
    s.port = ntohs(a.sin6_port);
    return s;
  }
  return std::nullopt;
}

unsigned SocketAddr::to_sockaddr(sockaddr_storage& ss) const {
  // Zeroing everything also covers padding and the fields not set below, so equal addresses give
  // equal bytes, as relay_local() needs.
  std::memset(&ss, 0, sizeof ss);
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, ip.data(), 16);
    a.sin6_port = htons(port);
    return sizeof a;
  }
  auto& a = reinterpret_cast<sockaddr_in&>(ss);
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, ip.data(), 4);
  a.sin_port = htons(port);
  return sizeof a;
}

std::string SocketAddr::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), text, sizeof text);
  return v6 ? fmt::format("[{}]:{}", text, port) : fmt::format("{}:{}", text, port);
}

bool SocketAddr::is_loopback() const {
  if (!v6) return ip[0] == 127;
  static constexpr std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == one;
}

// --- Endpoint

struct Endpoint::Handle {
  // Endpoint copies share a Handle and not the core itself. Connections hold the core too, so its
  // own reference count could not show when the last Endpoint has gone.
  std::shared_ptr<EndpointCore> core;
  ~Handle() {
    if (core) close_core(*core);
  }
  static void close_core(EndpointCore& e) {
    {
      // Shutting down and setting `closed` happen under one lock, so no caller sees half of it.
      // The join below comes after the lock is released, since the loop needs `mu` to leave run().
      std::lock_guard lock(e.mu);
      if (e.closed) return;
      e.shutdown_all();
      e.closed = true;
    }
    e.wake();
    if (e.loop.joinable()) {
      // A thread cannot join itself, so if the last handle goes on the loop's own thread, that
      // thread is let go to end by itself.
      if (e.loop.get_id() == std::this_thread::get_id())
        e.loop.detach();
      else
        e.loop.join();
    }
  }
};

namespace {

bool loopback_setting() {
  const char* v = std::getenv("VE_COLLAB_LOOPBACK");
  return v && std::string_view(v) == "1";
}

std::vector<SocketAddr> interface_addrs(std::uint16_t port, bool v6_socket) {
  std::vector<SocketAddr> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (auto* i = list; i; i = i->ifa_next) {
    // Interfaces that are down or have no address are passed over; nobody could reach us there.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    int fam = i->ifa_addr->sa_family;
    if (fam != AF_INET && !(fam == AF_INET6 && v6_socket)) continue;
    sockaddr_storage ss{};
    std::memcpy(&ss, i->ifa_addr, fam == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    auto a = SocketAddr::from_sockaddr(ss);
    if (!a || a->is_loopback()) continue;
    // Tests the first ten bits of fe80::/10: the first byte is 0xfe and the second lies between
    // 0x80 and 0xbf.
    if (a->v6 && a->ip[0] == 0xfe && (a->ip[1] & 0xc0) == 0x80) continue;  // link-local needs a scope
    a->port = port;
    out.push_back(*a);
  }
  freeifaddrs(list);
  std::sort(out.begin(), out.end());
  // unique() only removes equal neighbours, which is why the list is sorted first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A relay that cannot start (a bad URL, a name that does not resolve) leaves the
// endpoint without one; its status says why.
void start_relay(EndpointCore& core, const RelayConfig& config) {
  // bind() calls this before the loop thread exists, so the core is used here without its lock. A
  // failure is recorded for relay_status(), and binding goes on.
  auto fail = [&](std::string why) {
    core.relay_failed = RelayStatus{RelayState::Failed, config.url, std::nullopt, std::nullopt, std::move(why)};
    core.log->warn("relay {}: {}", config.url, core.relay_failed.error);
  };
  auto url = parse_relay_url(config.url);
  if (!url) return fail(url.error());
  auto server = url->resolve();
  if (!server) return fail(server.error());
  if (server->v6 && !core.local.v6) return fail("the relay has an IPv6 address and the socket is IPv4 only");
  // The callback refers to the core by plain reference. The core owns the client, so the client
  // never outlives it, and a shared pointer here would be a cycle.
  core.turn = std::make_unique<detail::TurnClient>(
      config, *url, *server, [&core](std::span<const std::uint8_t> d, const SocketAddr& to) {
        sockaddr_storage ss;
        auto len = for_socket(to, core.local.v6).to_sockaddr(ss);
        while (::sendto(core.fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&ss), len) < 0 && errno == EINTR) {
        }
      });
  core.turn->start(detail::now_ts());
}

}  // namespace

// The early returns need no clean-up of their own: the core owns the descriptors and the TLS
// identity and frees them in its destructor, and the thread is started only when nothing can fail
// any more.
Result<Endpoint> Endpoint::bind(EndpointOptions options) {
  auto core = std::make_shared<EndpointCore>();
  core->opts = options;
  std::string error;
  auto tls = detail::TlsIdentity::create(options.secret_key, error);
  if (!tls) return std::unexpected(err(Error::Kind::Bind, error));
  core->tls = *tls;
  {
    unsigned char pk[32], sk[64];
    // The endpoint's id is the public half that belongs to the seed. The expanded secret key is
    // not needed here and is wiped from the stack.
    crypto_sign_seed_keypair(pk, sk, options.secret_key.data());
    sodium_memzero(sk, sizeof sk);
    std::memcpy(core->id.data(), pk, 32);
  }
  SocketAddr want;
  bool preset = !options.bind_addr;
  bool loopback = preset && loopback_setting();
  bool dual_stack = false;
  if (options.bind_addr) {
    want = *options.bind_addr;
  } else if (loopback) {
    want = SocketAddr::v4_of({127, 0, 0, 1}, 0);
  }
  int fd = -1;
  if (preset && !loopback) {
    // Every interface, IPv6 and IPv4 on one socket where the host allows it.
    fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      int off = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      want = SocketAddr::v6_of({}, 0);
      dual_stack = true;
    }
  }
  if (fd < 0) fd = ::socket(want.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(err(Error::Kind::Bind, std::string("could not open a UDP socket: ") + std::strerror(errno)));
  core->fd = fd;
  int bufsize = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof bufsize);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof bufsize);
  sockaddr_storage ss;
  auto len = want.to_sockaddr(ss);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0)
    return std::unexpected(err(
        Error::Kind::Bind, fmt::format("could not bind UDP socket to {}: {}", want.to_string(), std::strerror(errno))));
  core->local_len = sizeof core->local_ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&core->local_ss), &core->local_len);
  // Read back from the socket, because a request for port 0 lets the system choose and peers need
  // the real port.
  core->local = *SocketAddr::from_sockaddr(core->local_ss);
  if (preset && !loopback) {
    core->advertised = interface_addrs(core->local.port, dual_stack);
  } else {
    core->advertised = {core->local};
  }
  core->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (core->wake_fd < 0)
    return std::unexpected(err(Error::Kind::Bind, std::string("eventfd: ") + std::strerror(errno)));
  if (options.relay) start_relay(*core, *options.relay);
  // Started last, when everything it uses is in place. It gets a raw pointer, as a shared one
  // would keep the core alive from within; close_core() stops the thread before the Handle lets
  // the core go.
  core->loop = std::thread([raw = core.get()] { raw->run(); });
  pthread_setname_np(core->loop.native_handle(), "ve-p2p-loop");
  Endpoint e;
  e.e_ = std::make_shared<Handle>();
  e.e_->core = std::move(core);
  return e;
}

EndpointId Endpoint::id() const { return e_->core->id; }
SocketAddr Endpoint::local_addr() const { return e_->core->local; }

EndpointAddr Endpoint::addr() const {
  EndpointAddr a;
  auto& e = *e_->core;
  a.id = e.id;
  std::lock_guard lock(e.mu);
  a.direct_addrs.insert(e.advertised.begin(), e.advertised.end());
  if (e.turn) {
    const auto& st = e.turn->status();
    if (st.reflexive) a.direct_addrs.insert(*st.reflexive);
    if (st.state == RelayState::Ready && st.relayed) {
      auto url = e.turn->url();
      url.peer = st.relayed;
      a.relay_url = url.to_string();
    }
  }
  return a;
}

bool Endpoint::wait_online(Deadline deadline) const {
  auto& e = *e_->core;
  std::unique_lock lock(e.mu);
  // The wait ends as soon as the relay leaves Pending. A failed relay counts as online too, since
  // the direct addresses work without it.
  while (e.turn && e.turn->status().state == RelayState::Pending && !e.closed)
    if (e.cv.wait_until(lock, deadline) == std::cv_status::timeout) return false;
  return !e.closed && e.fd >= 0;
}

RelayStatus Endpoint::relay_status() const {
  std::lock_guard lock(e_->core->mu);
  return e_->core->relay_status();
}

void Endpoint::set_alpns(std::vector<std::string> alpns) {
  std::lock_guard lock(e_->core->mu);
  e_->core->alpns = std::move(alpns);
}

void Endpoint::close() { Handle::close_core(*e_->core); }

bool Endpoint::is_closed() const {
  std::lock_guard lock(e_->core->mu);
  return e_->core->closed;
}

Result<Connection> Endpoint::accept(Deadline deadline) {
  auto& e = *e_->core;
  std::unique_lock lock(e.mu);
  for (;;) {
    if (!e.accept_q.empty()) {
      Connection c;
      c.c_ = std::move(e.accept_q.front());
      e.accept_q.pop_front();
      return c;
    }
    if (e.closed) return std::unexpected(err(Error::Kind::Closed, "endpoint closed"));
    // A connection that arrives just as the time runs out is still handed over: the queue is
    // checked once more, with the lock held, before giving up.
    if (e.cv.wait_until(lock, deadline) == std::cv_status::timeout && e.accept_q.empty())
      return std::unexpected(err(Error::Kind::Timeout, "timed out waiting for a connection"));
  }
}

namespace {

// Why a relay named by a peer cannot carry our connection to it; nothing when it can.
std::optional<std::string> relay_unusable(const EndpointCore& e, const RelayUrl& theirs) {
  if (!theirs.turn || !theirs.peer) return "the peer's relay URL names no relayed address";
  if (!e.turn)
    return fmt::format("the peer is reachable through the relay {}, which this endpoint has not been set up with",
                       theirs.to_string().substr(0, theirs.to_string().find('?')));
  return std::nullopt;
}

}  // namespace

// Starts a handshake per address and waits, while the loop thread does the exchange, until one is
// established. The id dialled is checked on each path, so whichever wins leads to the right peer.
// Lost attempts are closed, and one refusal ends the whole dial.
Result<Connection> Endpoint::connect(const EndpointAddr& to, std::string_view alpn, Deadline deadline) {
  auto& e = *e_->core;
  // The relay path: the peer's relayed address through our own allocation on the same server.
  std::optional<SocketAddr> relay_peer;
  std::optional<std::string> no_relay;
  if (to.relay_url) {
    auto theirs = parse_relay_url(*to.relay_url);
    if (!theirs) {
      no_relay = "the peer's relay URL is not valid: " + theirs.error();
    } else {
      std::lock_guard lock(e.mu);
      no_relay = relay_unusable(e, *theirs);
    }
    if (!no_relay) {
      // The name lookup may take long, so it runs without the lock, which would otherwise hold up
      // the loop and each connection on this endpoint.
      auto server = theirs->resolve();
      std::lock_guard lock(e.mu);
      if (!server)
        no_relay = server.error();
      else if (unmapped(*server) != e.turn->server())
        no_relay = fmt::format("the peer's relay {} is another server than ours ({})", server->to_string(),
                               e.turn->server().to_string());
      else
        relay_peer = theirs->peer;
    }
    if (no_relay) e.log->info("not dialling through the relay: {}", *no_relay);
  }
  std::vector<SocketAddr> direct;
  for (const auto& addr : to.direct_addrs) {
    if (addr.v6 && !e.local.v6) continue;
    direct.push_back(for_socket(addr, e.local.v6));
  }
  if (direct.empty() && !relay_peer)
    return std::unexpected(err(Error::Kind::Refused, no_relay ? "no direct address to dial, and " + *no_relay
                                                              : std::string("no direct address to dial")));

  std::unique_lock lock(e.mu);
  if (e.closed) return std::unexpected(err(Error::Kind::Closed, "endpoint closed"));
  struct Attempt {
    std::shared_ptr<ConnCore> conn;
    SocketAddr to;
    bool relayed = false;
  };
  std::vector<Attempt> attempts;
  auto launch = [&](const SocketAddr& target, bool relayed) -> std::optional<Error> {
    sockaddr_storage ss;
    auto len = target.to_sockaddr(ss);
    std::string error;
    auto c = e.new_conn(false, ss, len, error, nullptr, relayed);
    if (!c) return err(Error::Kind::Protocol, error);
    // Set while the lock is still held from new_conn() on, so the loop cannot reach verify_cb()
    // before the id to compare with is there.
    c->expected = to.id;
    if (relayed) {
      c->relay_peer_len = static_cast<socklen_t>(len);
      c->relay_peer_ss = ss;
    }
    gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                         static_cast<unsigned>(alpn.size())};
    gnutls_alpn_set_protocols(c->tls, &proto, 1, GNUTLS_ALPN_MANDATORY);
    attempts.push_back({c, target, relayed});
    // Nothing has been sent yet; the loop writes the first packet once this thread waits and
    // releases the lock.
    e.wake();
    return std::nullopt;
  };
  for (const auto& a : direct)
    if (auto fail = launch(a, false)) return std::unexpected(*fail);
  bool relay_launched = false;
  auto until = std::min(deadline, Clock::now() + e.opts.limits.handshake_timeout);
  Error last = err(Error::Kind::Refused, "no address could be dialled");
  auto close_others = [&](const ConnCore* keep) {
    for (auto& a : attempts) {
      if (a.conn.get() == keep || a.conn->is_closed()) continue;
      ngtcp2_connection_close_error cc;
      ngtcp2_connection_close_error_default(&cc);
      // An attempt that got through just as another won tells the peer so with a close; an
      // unfinished one just ends.
      e.close_conn(*a.conn, err(Error::Kind::Closed, "another path was faster"), a.conn->established ? &cc : nullptr);
    }
    e.wake();
  };
  for (;;) {
    // The relay's allocation may still be under way when the dial starts.
    if (relay_peer && !relay_launched && e.relay_len) {
      relay_launched = true;
      if (auto fail = launch(*relay_peer, true)) return std::unexpected(*fail);
      // The relay dial starts later than the direct ones, so its handshake gets a full timeout of
      // its own, still within the caller's deadline.
      until = std::min(deadline, Clock::now() + e.opts.limits.handshake_timeout);
    }
    // While the allocation is under way, a path may still open up, so the dial goes on even when
    // each direct attempt has failed.
    const bool relay_waiting = relay_peer && !relay_launched && e.turn && e.turn->status().state == RelayState::Pending;
    bool open = false;
    for (auto& a : attempts) {
      auto& c = *a.conn;
      if (c.established && !c.is_closed()) {
        close_others(&c);
        if (c.alpn != alpn) {
          e.close_conn(c, err(Error::Kind::Refused, "peer chose another application protocol"), nullptr);
          return std::unexpected(*c.close_err);
        }
        e.log->debug("connected to {} through {}{}", short_id(to.id), a.to.to_string(), a.relayed ? " (relay)" : "");
        Connection out;
        out.c_ = a.conn;
        return out;
      }
      if (c.is_closed()) {
        last = *c.close_err;
        // The peer answered and refused: another path will not do better.
        if (last.kind == Error::Kind::Refused) {
          close_others(&c);
          return std::unexpected(last);
        }
      } else {
        open = true;
      }
    }
    if (!open && !relay_waiting) {
      if (relay_peer && !relay_launched)
        last = err(Error::Kind::Timeout, "the relay could not be reached: " + e.relay_status().error);
      return std::unexpected(last);
    }
    // With an attempt open the handshake limit applies; when only the relay is awaited, the
    // caller's deadline does.
    if (e.cv.wait_until(lock, relay_waiting && !open ? deadline : until) == std::cv_status::timeout &&
        Clock::now() >= (relay_waiting && !open ? deadline : until)) {
      close_others(nullptr);
      if (relay_peer && !relay_launched)
        return std::unexpected(err(Error::Kind::Timeout, "timed out: the relay could not be reached"));
      return std::unexpected(err(Error::Kind::Timeout, fmt::format("timed out connecting to {}", short_id(to.id))));
    }
  }
}

// --- Router

struct Router::State {
  // Shared by the Router copies, the dispatcher and the handler threads, so it stays valid until
  // the last of them is done.
  Endpoint endpoint;
  std::map<std::string, std::shared_ptr<ProtocolHandler>> handlers;
  std::mutex mu;
  std::condition_variable cv;
  // Handler threads that are counted in and not yet finished; shutdown() waits for zero.
  int running = 0;
  bool shut = false;
  std::thread dispatcher;
};

Router Router::Builder::spawn() {
  Router r;
  r.st_ = std::make_shared<State>();
  r.st_->endpoint = endpoint_;
  r.st_->handlers = handlers_;
  std::vector<std::string> alpns;
  for (auto& [a, _] : handlers_) alpns.push_back(a);
  endpoint_.set_alpns(alpns);
  auto st = r.st_;
  st->dispatcher = std::thread([st] {
    for (;;) {
      auto c = st->endpoint.accept();
      // accept() has no deadline here and fails once the endpoint is closed, which is how
      // shutdown() ends this thread.
      if (!c) return;
      std::shared_ptr<ProtocolHandler> h;
      {
        std::lock_guard lock(st->mu);
        if (st->shut) return;
        auto it = st->handlers.find(c->alpn());
        if (it == st->handlers.end()) continue;
        h = it->second;
        // Counted before the thread exists, under the lock that also checked `shut`. Counting
        // inside the new thread would let shutdown() see zero while a handler is about to start.
        ++st->running;
      }
      h->arrived(*c);
      base::spawn_named("p2p-handler", [st, h, conn = *c]() mutable {
        h->accept(std::move(conn));
        // The handler is let go before the count drops, so that after shutdown() no handler thread
        // still holds a reference to it.
        h.reset();
        std::lock_guard lock(st->mu);
        --st->running;
        st->cv.notify_all();
      });
    }
  });
  return r;
}

void Router::shutdown() {
  if (!st_) return;
  {
    std::lock_guard lock(st_->mu);
    if (st_->shut) return;
    st_->shut = true;
  }
  // The order matters: closing the endpoint makes accept() fail and ends stream calls in which
  // handlers may be blocked, then the dispatcher is joined so that no new handler can start, and
  // only then can the count be awaited. A handler must not call this from its accept(), as it
  // would wait for itself.
  st_->endpoint.set_alpns({});
  st_->endpoint.close();
  if (st_->dispatcher.joinable()) st_->dispatcher.join();
  std::unique_lock lock(st_->mu);
  st_->cv.wait(lock, [&] { return st_->running == 0; });
  st_->handlers.clear();
}

bool Router::is_shutdown() const {
  if (!st_) return true;
  std::lock_guard lock(st_->mu);
  return st_->shut;
}

// --- Connection

namespace {
Error closed_error(const ConnCore& c) {
  return c.close_err ? *c.close_err : err(Error::Kind::Closed, "connection closed");
}
}  // namespace

EndpointId Connection::remote_id() const { return c_->remote_id.value_or(EndpointId{}); }
SocketAddr Connection::remote_addr() const {
  std::lock_guard lock(c_->ep->mu);
  // The path's current end: a connection that moved off the relay reports the peer's own address.
  if (c_->conn && !c_->is_closed()) return unmapped(of_ngtcp2(ngtcp2_conn_get_path(c_->conn)->remote));
  // A closed connection reports the address it was created with, even if it had moved to another
  // path since.
  return SocketAddr::from_sockaddr(c_->remote_ss).value_or(SocketAddr{});
}
std::string Connection::alpn() const { return c_->alpn; }

PathKind Connection::path_kind() const {
  std::lock_guard lock(c_->ep->mu);
  if (!c_->conn || c_->is_closed()) return PathKind::Direct;
  return c_->ep->relay_local(ngtcp2_conn_get_path(c_->conn)->local) ? PathKind::Relayed : PathKind::Direct;
}

Result<BiStream> Connection::open_bi(Deadline deadline) {
  auto& e = *c_->ep;
  std::unique_lock lock(e.mu);
  for (;;) {
    if (c_->is_closed()) return std::unexpected(closed_error(*c_));
    std::int64_t sid;
    int rv = ngtcp2_conn_open_bidi_stream(c_->conn, &sid, nullptr);
    if (rv == 0) {
      // Both halves point to the same stream record, so sending and receiving share its id and its
      // closed state.
      auto s = detail::make_stream(*c_, sid, false);
      BiStream b;
      b.send.s_ = s;
      b.recv.s_ = s;
      return b;
    }
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) return std::unexpected(err(Error::Kind::Stream, ngtcp2_strerror(rv)));
    // The peer's stream limit is reached. extend_streams_cb() wakes this wait when the peer raises
    // it, and another thread may take the new slot first, hence the loop.
    if (e.cv.wait_until(lock, deadline) == std::cv_status::timeout)
      return std::unexpected(err(Error::Kind::Timeout, "timed out waiting for the peer to allow another stream"));
  }
}

Result<SendStream> Connection::open_uni(Deadline deadline) {
  auto& e = *c_->ep;
  std::unique_lock lock(e.mu);
  for (;;) {
    if (c_->is_closed()) return std::unexpected(closed_error(*c_));
    std::int64_t sid;
    int rv = ngtcp2_conn_open_uni_stream(c_->conn, &sid, nullptr);
    if (rv == 0) {
      SendStream s;
      s.s_ = detail::make_stream(*c_, sid, false);
      return s;
    }
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) return std::unexpected(err(Error::Kind::Stream, ngtcp2_strerror(rv)));
    if (e.cv.wait_until(lock, deadline) == std::cv_status::timeout)
      return std::unexpected(err(Error::Kind::Timeout, "timed out waiting for the peer to allow another stream"));
  }
}

namespace {
std::shared_ptr<StreamCore> take_incoming(ConnCore& c, std::deque<std::shared_ptr<StreamCore>>& q,
                                          std::condition_variable& arrived, Deadline deadline, Error& error) {
  auto& e = *c.ep;
  std::unique_lock lock(e.mu);
  for (;;) {
    // Looked at before the closed state, so that streams which arrived ahead of the close can
    // still be taken.
    if (!q.empty()) {
      auto s = std::move(q.front());
      q.pop_front();
      s->accepted = true;
      // ngtcp2 closed the stream before anyone took it. Its slot goes back to the peer now, and
      // bytes already buffered can still be read.
      if (s->credit_pending && c.conn) {
        s->credit_pending = false;
        detail::return_stream_credit(c, *s);
        e.wake();
      }
      // A one-way stream that is empty or was reset has nothing left to read and is settled on the
      // spot.
      detail::settle_remote_uni(c, *s);
      return s;
    }
    if (c.is_closed()) {
      error = closed_error(c);
      return nullptr;
    }
    if (arrived.wait_until(lock, deadline) == std::cv_status::timeout && q.empty()) {
      error = err(Error::Kind::Timeout, "timed out waiting for a stream");
      return nullptr;
    }
  }
}
}  // namespace

Result<BiStream> Connection::accept_bi(Deadline deadline) {
  Error error;
  auto s = take_incoming(*c_, c_->incoming_bi, c_->arrived_bi, deadline, error);
  if (!s) return std::unexpected(error);
  BiStream b;
  b.send.s_ = s;
  b.recv.s_ = s;
  return b;
}

Result<RecvStream> Connection::accept_uni(Deadline deadline) {
  Error error;
  auto s = take_incoming(*c_, c_->incoming_uni, c_->arrived_uni, deadline, error);
  if (!s) return std::unexpected(error);
  RecvStream r;
  r.s_ = s;
  return r;
}

Error Connection::closed() const {
  auto& e = *c_->ep;
  std::unique_lock lock(e.mu);
  // close_conn() stores the reason before it wakes anyone, and the reason stays, so a close before
  // or during this wait cannot be missed.
  e.cv.wait(lock, [&] { return c_->is_closed(); });
  return *c_->close_err;
}

std::optional<Error> Connection::close_reason() const {
  std::lock_guard lock(c_->ep->mu);
  return c_->close_err;
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  auto& e = *c_->ep;
  std::lock_guard lock(e.mu);
  if (c_->is_closed()) return;
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  ngtcp2_connection_close_error_set_application_error(&cc, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                      reason.size());
  // The code and the text go to the peer, while calls blocked on this side report "closed
  // locally".
  e.close_conn(*c_, err(Error::Kind::Closed, "closed locally"), &cc);
  e.wake();
}

// --- Streams

namespace {

// The order of the members matters: they are destroyed in reverse, so the mutex is unlocked before
// the connection is released, which may be what keeps the endpoint and its mutex alive.
struct Locked {
  std::shared_ptr<ConnCore> conn;
  std::unique_lock<std::mutex> lock;
};

// Turns a stream handle into a live connection with its endpoint locked. It returns nothing for an
// empty handle or a connection that is gone. The stream's fields may be used only while the result
// exists.
std::optional<Locked> lock_stream(const std::shared_ptr<StreamCore>& s) {
  auto c = s ? s->conn.lock() : nullptr;
  if (!c) return std::nullopt;
  Locked l{c, std::unique_lock(c->ep->mu)};
  return l;
}

Error stream_gone() { return err(Error::Kind::Closed, "connection closed"); }

}  // namespace

std::int64_t SendStream::id() const { return s_ ? s_->id : -1; }
std::int64_t RecvStream::id() const { return s_ ? s_->id : -1; }

Result<void> SendStream::write_all(std::span<const std::uint8_t> data, Deadline deadline) {
  return write(data, deadline, false);
}

Result<void> SendStream::finish_with(std::span<const std::uint8_t> data, Deadline deadline) {
  // write() queues the end only together with bytes, so an empty span has to take the other way.
  if (data.empty()) return finish();
  return write(data, deadline, true);
}

Result<void> SendStream::write(std::span<const std::uint8_t> data, Deadline deadline, bool last) {
  auto l = lock_stream(s_);
  if (!l) return std::unexpected(stream_gone());
  auto& c = *l->conn;
  auto& e = *c.ep;
  std::size_t done = 0;
  while (done < data.size()) {
    // These checks run again after each wait, as the peer may stop the stream or the connection
    // may end meanwhile. Pieces queued before a failure stay queued, so a failed call may have
    // written part of its data.
    if (s_->stopped_by_peer)
      return std::unexpected(
          err(Error::Kind::Stream, fmt::format("stream stopped by peer (code {})", *s_->stopped_by_peer)));
    if (c.is_closed()) return std::unexpected(closed_error(c));
    if (s_->fin_queued || s_->send_dead) return std::unexpected(err(Error::Kind::Stream, "stream already finished"));
    // Counts what the peer has not acknowledged, sent or not. A 3 MiB write queues 32 pieces of 64
    // KiB, reaches the 2 MiB cap and then waits for acked_cb() to report progress.
    std::uint64_t queued = s_->written - s_->acked;
    if (queued >= detail::kSendBufferCap) {
      if (e.cv.wait_until(l->lock, deadline) == std::cv_status::timeout)
        return std::unexpected(err(Error::Kind::Timeout, "timed out writing to the stream"));
      continue;
    }
    std::size_t n = std::min<std::size_t>({data.size() - done, detail::kSendBufferCap - queued, detail::kChunk});
    s_->chunks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(done),
                            data.begin() + static_cast<std::ptrdiff_t>(done + n));
    s_->written += n;
    done += n;
    // The end goes with the last bytes, under the same lock the sender takes them with.
    if (last && done == data.size()) {
      s_->fin_queued = true;
      break;  // woken once they have gone, so the loop thread does not wake only to wait for the lock
    }
    e.wake();
  }
  if (last) e.write_now(c);
  return {};
}

Result<void> SendStream::finish() {
  auto l = lock_stream(s_);
  if (!l) return std::unexpected(stream_gone());
  if (l->conn->is_closed()) return std::unexpected(closed_error(*l->conn));
  if (s_->fin_queued) return std::unexpected(err(Error::Kind::Stream, "stream already finished"));
  // With no bytes to go along, the end is sent by itself. Later writes see this flag and fail.
  s_->fin_queued = true;
  l->conn->ep->write_now(*l->conn);
  return {};
}

Result<void> SendStream::wait_received(Deadline deadline) {
  auto l = lock_stream(s_);
  if (!l) return std::unexpected(stream_gone());
  auto& c = *l->conn;
  for (;;) {
    if (s_->stopped_by_peer) return {};
    // `acked` counts bytes and not the end. For an empty stream 0 >= 0 holds from the start, so
    // there the stream's closing has to show that the end arrived.
    if (s_->fin_sent && s_->acked >= s_->written && (s_->written > 0 || s_->closed)) return {};
    if (s_->closed && !s_->fin_sent)
      return std::unexpected(err(Error::Kind::Stream, "stream closed before it finished"));
    if (c.is_closed()) return std::unexpected(closed_error(c));
    if (c.ep->cv.wait_until(l->lock, deadline) == std::cv_status::timeout)
      return std::unexpected(err(Error::Kind::Timeout, "timed out waiting for the peer to receive the stream"));
  }
}

void SendStream::reset(std::uint64_t code) {
  auto l = lock_stream(s_);
  if (!l || l->conn->is_closed() || s_->closed) return;
  ngtcp2_conn_shutdown_stream_write(l->conn->conn, s_->id, code);
  // Takes the stream out of the sender's rotation and makes later writes fail; what was queued and
  // not yet sent is given up.
  s_->send_dead = true;
  l->conn->ep->wake();
}

RecvStream::~RecvStream() {
  // The endpoint's thread writes what has arrived under the endpoint's lock.
  bool drained = false;
  {
    auto l = lock_stream(s_);
    if (!l) return;  // the connection is gone: there is nobody to tell
    // A stream read to its end needs no farewell. Any other is stopped, so the peer does not go on
    // sending to nobody. The lock is released before stop(), which takes it again.
    drained = s_->fin_received && s_->buffered() == 0;
  }
  if (!drained) stop(0);
}

namespace {
// Hands `n` read bytes' worth of credit back to the peer.
void consume(ConnCore& c, StreamCore& s, std::size_t n) {
  s.rhead += n;
  // Once everything is read the buffer starts over at zero, with no bytes to move.
  if (s.rhead == s.rbuf.size()) {
    s.rbuf.clear();
    s.rhead = 0;
  }
  if (c.conn && !c.is_closed()) {
    // Credit grows only as the application reads: 1000 bytes read let the peer send 1000 more, on
    // this stream and on the connection. A reader that pauses therefore holds the peer back and
    // bounds the buffer.
    ngtcp2_conn_extend_max_stream_offset(c.conn, s.id, n);
    ngtcp2_conn_extend_max_offset(c.conn, n);
    c.ep->wake();
  }
  detail::settle_remote_uni(c, s);
}

std::optional<Error> wait_readable(Locked& l, StreamCore& s, Deadline deadline) {
  auto& c = *l.conn;
  for (;;) {
    // Data comes before any error, so bytes that arrived ahead of a reset or a close can still be
    // read. An end that has arrived also counts as readable, and callers tell it by an empty
    // buffer.
    if (s.buffered() > 0 || s.fin_received) return std::nullopt;
    if (s.reset_by_peer)
      return err(Error::Kind::Stream, fmt::format("stream reset by peer (code {})", *s.reset_by_peer));
    if (s.read_stopped) return err(Error::Kind::Stream, "stream stopped");
    if (c.is_closed()) return closed_error(c);
    if (s.closed) return err(Error::Kind::Stream, "stream closed");
    if (c.ep->cv.wait_until(l.lock, deadline) == std::cv_status::timeout)
      return err(Error::Kind::Timeout, "timed out reading from the stream");
  }
}
}  // namespace

Result<void> RecvStream::read_exact(std::span<std::uint8_t> out, Deadline deadline) {
  auto l = lock_stream(s_);
  if (!l) return std::unexpected(stream_gone());
  std::size_t done = 0;
  while (done < out.size()) {
    if (auto e = wait_readable(*l, *s_, deadline)) return std::unexpected(*e);
    std::size_t n = std::min(out.size() - done, s_->buffered());
    // Nothing buffered after a successful wait means that the stream has ended. If 3 of 8 bytes
    // came, the error says so, and those 3 are already in `out`.
    if (n == 0)
      return std::unexpected(
          err(Error::Kind::Stream, fmt::format("stream ended after {} of {} bytes", done, out.size())));
    std::memcpy(out.data() + done, s_->rbuf.data() + s_->rhead, n);
    done += n;
    consume(*l->conn, *s_, n);
  }
  return {};
}

Result<std::vector<std::uint8_t>> RecvStream::read_some(std::size_t max, Deadline deadline) {
  auto l = lock_stream(s_);
  if (!l) return std::unexpected(stream_gone());
  if (auto e = wait_readable(*l, *s_, deadline)) return std::unexpected(*e);
  // Takes what is there, up to `max`, without waiting for more: with 10 bytes buffered and a `max`
  // of 4, 4 are returned and 6 stay.
  std::size_t n = std::min(max, s_->buffered());
  std::vector<std::uint8_t> out(s_->rbuf.begin() + static_cast<std::ptrdiff_t>(s_->rhead),
                                s_->rbuf.begin() + static_cast<std::ptrdiff_t>(s_->rhead + n));
  consume(*l->conn, *s_, n);
  return out;
}

std::optional<std::vector<std::uint8_t>> RecvStream::take_whole(std::size_t limit) {
  auto l = lock_stream(s_);
  // A stream that ended without bytes gives an empty vector, which differs from no result. The
  // checks come before anything is consumed, so the caller can still turn to a waiting read.
  if (!l || !s_->fin_received || s_->read_stopped || s_->buffered() > limit) return std::nullopt;
  const std::size_t n = s_->buffered();
  std::vector<std::uint8_t> out(s_->rbuf.begin() + static_cast<std::ptrdiff_t>(s_->rhead), s_->rbuf.end());
  consume(*l->conn, *s_, n);
  return out;
}

Result<std::vector<std::uint8_t>> RecvStream::read_to_end(std::size_t limit, Deadline deadline) {
  std::vector<std::uint8_t> out;
  {
    auto l = lock_stream(s_);
    if (!l) return std::unexpected(stream_gone());
    for (;;) {
      if (auto e = wait_readable(*l, *s_, deadline)) return std::unexpected(*e);
      std::size_t n = s_->buffered();
      if (n == 0 && s_->fin_received) return out;
      // Checked before copying, so `out` never grows past the limit. With 90 bytes collected and
      // 20 waiting, a limit of 100 stops here, while one of 110 still passes.
      if (out.size() + n > limit) break;
      out.insert(out.end(), s_->rbuf.begin() + static_cast<std::ptrdiff_t>(s_->rhead), s_->rbuf.end());
      consume(*l->conn, *s_, n);
    }
  }
  // Called only after the block has released the lock, since stop() takes it and the mutex is not
  // recursive.
  stop(0);
  return std::unexpected(err(Error::Kind::Limit, fmt::format("stream is longer than the limit of {} bytes", limit)));
}

void RecvStream::stop(std::uint64_t code) {
  auto l = lock_stream(s_);
  if (!l || s_->read_stopped) return;
  s_->read_stopped = true;
  // Remembered before the buffer is cleared: these bytes still count against the connection's
  // window, and their credit is returned below.
  std::size_t unread = s_->buffered();
  s_->rbuf.clear();
  s_->rhead = 0;
  auto& c = *l->conn;
  if (c.conn && !c.is_closed()) {
    // A stream that ngtcp2 has closed is not shut down again, but the connection's credit for its
    // unread bytes is returned either way.
    if (!s_->closed) ngtcp2_conn_shutdown_stream_read(c.conn, s_->id, code);
    ngtcp2_conn_extend_max_offset(c.conn, unread);
    c.ep->wake();
  }
  detail::settle_remote_uni(c, *s_);
}

}  // namespace ve::p2p
