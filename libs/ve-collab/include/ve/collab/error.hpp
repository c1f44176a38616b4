#pragma once
// The error of every collaboration operation, each variant with its fixed message.
#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

namespace ve::collab {

class CollabError {
 public:
  enum class Kind : std::uint8_t {
    EndpointCreation,
    ConnectionFailed,
    InvalidSessionCode,
    SessionNotFound,
    PeerDisconnected,
    Sync,
    ProxyGeneration,
    BlobTransfer,
    Gossip,
    Serialization,
    Io,
    Transport,
    // A code of the form before codes carried a secret.
    OutdatedSessionCode,
  };

  static CollabError endpoint_creation(std::string text) { return {Kind::EndpointCreation, std::move(text)}; }
  static CollabError connection_failed(std::string text) { return {Kind::ConnectionFailed, std::move(text)}; }
  static CollabError invalid_session_code(std::string text) { return {Kind::InvalidSessionCode, std::move(text)}; }
  static CollabError session_not_found() { return {Kind::SessionNotFound, {}}; }
  static CollabError peer_disconnected(std::string text) { return {Kind::PeerDisconnected, std::move(text)}; }
  static CollabError sync(std::string text) { return {Kind::Sync, std::move(text)}; }
  static CollabError proxy_generation(std::string text) { return {Kind::ProxyGeneration, std::move(text)}; }
  static CollabError blob_transfer(std::string text) { return {Kind::BlobTransfer, std::move(text)}; }
  static CollabError gossip(std::string text) { return {Kind::Gossip, std::move(text)}; }
  static CollabError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
  static CollabError io(const std::error_code& ec) { return {Kind::Io, ec.message(), ec}; }
  static CollabError transport(std::string text) { return {Kind::Transport, std::move(text)}; }
  static CollabError outdated_session_code() { return {Kind::OutdatedSessionCode, {}}; }

  Kind kind() const { return kind_; }
  // The payload text; for `Io` the I/O error's own text, empty for `SessionNotFound`
  // and `OutdatedSessionCode`.
  const std::string& payload() const { return payload_; }
  // Set for `Io` only.
  const std::error_code& io_error() const { return io_; }
  // The fixed message with the payload in place.
  std::string to_string() const;

  bool operator==(const CollabError& o) const { return kind_ == o.kind_ && payload_ == o.payload_; }

 private:
  CollabError(Kind k, std::string p, std::error_code io = {}) : kind_(k), payload_(std::move(p)), io_(io) {}
  Kind kind_;
  std::string payload_;
  std::error_code io_;
};

// The variant name ("EndpointCreation" …), for debug text.
const char* kind_name(CollabError::Kind kind);

}  // namespace ve::collab

template <>
struct fmt::formatter<ve::collab::CollabError> : fmt::formatter<fmt::string_view> {
  template <class Ctx>
  auto format(const ve::collab::CollabError& e, Ctx& ctx) const {
    auto text = e.to_string();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
  }
};
