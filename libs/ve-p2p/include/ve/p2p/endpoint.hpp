#pragma once
// A QUIC peer endpoint over UDP. One event-loop thread per endpoint owns the socket,
// the QUIC state, its timers and retransmissions; every call here blocks the caller's
// thread until done, until the deadline passes or until the connection ends.
//
// Peers authenticate by key: each side presents its Ed25519 key in the TLS 1.3
// handshake, the dialling side checks the server's key against the id it dialled, and
// the accepting side requires a client key and takes the peer's id from it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ve/p2p/relay.hpp"
#include "ve/p2p/types.hpp"

namespace ve::p2p {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline Deadline after(std::chrono::milliseconds d) { return Clock::now() + d; }
inline constexpr Deadline kNoDeadline = Deadline::max();

// An endpoint failure with its display text.
struct Error {
  enum class Kind { Bind, Timeout, Closed, Refused, Stream, Limit, Protocol };
  Kind kind = Kind::Protocol;
  std::string message;
};
template <class T>
using Result = std::expected<T, Error>;

// Bounds on what one peer may make this endpoint hold.
struct Limits {
  std::uint64_t stream_window = 4u << 20;       // receive credit per stream, bytes
  std::uint64_t connection_window = 16u << 20;  // receive credit per connection, bytes
  std::uint64_t max_streams_bidi = 100;         // concurrent streams a peer may open, each kind
  std::uint64_t max_streams_uni = 100;
  std::size_t max_connections = 256;  // connections the endpoint keeps at once
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds handshake_timeout{10'000};
};

struct EndpointOptions {
  SecretKey secret_key{};
  // None: the preset, which binds 127.0.0.1 when VE_COLLAB_LOOPBACK=1 and every
  // interface otherwise, on an ephemeral port.
  std::optional<SocketAddr> bind_addr;
  Limits limits;
  // A TURN (or STUN) server: the endpoint learns its public address from it and,
  // for TURN, holds an allocation that peers without a direct path reach it through.
  std::optional<RelayConfig> relay;
};

namespace detail {
struct EndpointCore;
struct ConnCore;
struct StreamCore;
}  // namespace detail

class SendStream {
 public:
  SendStream() = default;
  std::int64_t id() const;
  // Blocks until every byte is queued in the stream's send buffer (2 MiB of bytes not yet
  // acknowledged at most), so a slow reader holds the writer back.
  Result<void> write_all(std::span<const std::uint8_t> data, Deadline deadline = kNoDeadline);
  // Ends the stream after the bytes written so far.
  Result<void> finish();
  // Writes the stream's last bytes and ends it in one step, so that a short
  // stream leaves in one packet rather than its end following in a second,
  // which pacing may hold back.
  Result<void> finish_with(std::span<const std::uint8_t> data, Deadline deadline = kNoDeadline);
  // Blocks until the peer has taken every byte and the end of the stream (acknowledged
  // them), or stopped the stream.
  Result<void> wait_received(Deadline deadline = kNoDeadline);
  // Abandons the stream with an application code.
  void reset(std::uint64_t code = 0);

 private:
  friend struct detail::EndpointCore;
  friend class Connection;
  Result<void> write(std::span<const std::uint8_t> data, Deadline deadline, bool last);
  std::shared_ptr<detail::StreamCore> s_;
};

class RecvStream {
 public:
  RecvStream() = default;
  ~RecvStream();
  RecvStream(RecvStream&&) noexcept = default;
  RecvStream& operator=(RecvStream&&) noexcept = default;
  std::int64_t id() const;
  // Exactly `out.size()` bytes; fails if the stream ends first.
  Result<void> read_exact(std::span<std::uint8_t> out, Deadline deadline = kNoDeadline);
  // Everything up to the end of the stream; fails once more than `limit` bytes arrived.
  // The buffer grows with the data, never with a size the peer announces.
  Result<std::vector<std::uint8_t>> read_to_end(std::size_t limit, Deadline deadline = kNoDeadline);
  // Never waits: everything up to the end of the stream when the end has
  // already arrived and at most `limit` bytes are there; nothing otherwise, and
  // then nothing is read.
  std::optional<std::vector<std::uint8_t>> take_whole(std::size_t limit);
  // Up to `max` bytes as soon as any are there; empty at the end of the stream.
  Result<std::vector<std::uint8_t>> read_some(std::size_t max, Deadline deadline = kNoDeadline);
  // Tells the peer to stop sending.
  void stop(std::uint64_t code = 0);

 private:
  friend struct detail::EndpointCore;
  friend class Connection;
  std::shared_ptr<detail::StreamCore> s_;
};

struct BiStream {
  SendStream send;
  RecvStream recv;
};

// A handle to one connection; copies share it.
class Connection {
 public:
  Connection() = default;
  EndpointId remote_id() const;
  SocketAddr remote_addr() const;
  std::string alpn() const;
  // Whether the packets go straight to the peer or through the relay right now.
  PathKind path_kind() const;

  Result<BiStream> open_bi(Deadline deadline = kNoDeadline);
  Result<SendStream> open_uni(Deadline deadline = kNoDeadline);
  Result<BiStream> accept_bi(Deadline deadline = kNoDeadline);
  Result<RecvStream> accept_uni(Deadline deadline = kNoDeadline);

  // Blocks until the connection has closed, whatever the reason; returns the reason.
  Error closed() const;
  std::optional<Error> close_reason() const;
  void close(std::uint64_t code = 0, std::string_view reason = {});

  explicit operator bool() const { return c_ != nullptr; }

 private:
  friend struct detail::EndpointCore;
  friend class Endpoint;
  std::shared_ptr<detail::ConnCore> c_;
};

// A handle to one endpoint; copies share it. The endpoint closes when `close` is
// called or the last handle goes.
class Endpoint {
 public:
  static Result<Endpoint> bind(EndpointOptions options);

  EndpointId id() const;
  // The socket's bound address.
  SocketAddr local_addr() const;
  // The id, the relay URL (with our relayed address) once the allocation
  // stands, and the direct addresses peers may dial: the interfaces' and the
  // reflexive one the relay's server reported.
  EndpointAddr addr() const;
  // Online means bound with its addresses known: with a relay, once the server
  // answered or gave up. False when the deadline came first.
  bool wait_online(Deadline deadline) const;
  RelayStatus relay_status() const;

  // Dials every direct address of `to` and, when `to` names a relay on the
  // server this endpoint holds its allocation on, the peer's relayed address,
  // all at once; keeps the first connection whose handshake completes.
  Result<Connection> connect(const EndpointAddr& to, std::string_view alpn, Deadline deadline = kNoDeadline);

  // The ALPNs the endpoint accepts; connections offering none of them are refused.
  void set_alpns(std::vector<std::string> alpns);
  // The next accepted connection; Closed once the endpoint is closed.
  Result<Connection> accept(Deadline deadline = kNoDeadline);

  // Closes every connection and stops the loop. Idempotent.
  void close();
  bool is_closed() const;

  explicit operator bool() const { return e_ != nullptr; }

 private:
  struct Handle;
  std::shared_ptr<Handle> e_;
};

// Hands each incoming connection of a registered ALPN to its handler on a thread of
// its own.
class ProtocolHandler {
 public:
  virtual ~ProtocolHandler() = default;
  // On the router's thread, one connection at a time in arrival order, before accept()
  // starts. It must not block: a handler that queues connections does it here, since
  // the accept() threads of two connections may run in either order.
  virtual void arrived(const Connection&) {}
  virtual void accept(Connection connection) = 0;
};

class Router {
 public:
  class Builder {
   public:
    explicit Builder(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
    Builder& accept(std::string alpn, std::shared_ptr<ProtocolHandler> handler) {
      handlers_[std::move(alpn)] = std::move(handler);
      return *this;
    }
    Router spawn();

   private:
    Endpoint endpoint_;
    std::map<std::string, std::shared_ptr<ProtocolHandler>> handlers_;
  };
  static Builder builder(Endpoint endpoint) { return Builder(std::move(endpoint)); }

  Router() = default;
  // Closes the endpoint, waits for the handlers' threads and drops the handlers.
  void shutdown();
  bool is_shutdown() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

}  // namespace ve::p2p
