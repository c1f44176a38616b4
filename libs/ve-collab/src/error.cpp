/*
 * Turns a CollabError into the sentence shown to people, and its kind into a bare identifier.
 */
#include "ve/collab/error.hpp"

namespace ve::collab {

std::string CollabError::to_string() const {
  switch (kind_) {
    case Kind::EndpointCreation: return "Failed to create endpoint: " + payload_;
    // The accept loop in session.cpp searches this text for "router shut down" to know when to
    // stop, so the payload must come through unchanged.
    case Kind::ConnectionFailed: return "Connection failed: " + payload_;
    case Kind::InvalidSessionCode: return "Invalid session code: " + payload_;
    // Here and for OutdatedSessionCode the sentence is complete by itself and the payload is left
    // out.
    case Kind::SessionNotFound: return "Session not found";
    case Kind::PeerDisconnected: return "Peer disconnected: " + payload_;
    case Kind::Sync: return "Sync error: " + payload_;
    case Kind::ProxyGeneration: return "Proxy generation failed: " + payload_;
    case Kind::BlobTransfer: return "Blob transfer failed: " + payload_;
    case Kind::Gossip: return "Gossip error: " + payload_;
    case Kind::Serialization: return "Serialization error: " + payload_;
    case Kind::Io: return "IO error: " + payload_;
    case Kind::Transport: return "QUIC transport error: " + payload_;
    case Kind::OutdatedSessionCode: return "This session code is from an older version; ask the host for a new one";
  }
  return payload_;
}

const char* kind_name(CollabError::Kind kind) {
  // Indexed by the enumerator's numeric value, so the names must stand in the order of the enum's
  // declaration: value 5 gives "Sync". A new kind needs its name at the matching place, as there
  // is no range check.
  static constexpr const char* names[] = {"EndpointCreation",
                                          "ConnectionFailed",
                                          "InvalidSessionCode",
                                          "SessionNotFound",
                                          "PeerDisconnected",
                                          "Sync",
                                          "ProxyGeneration",
                                          "BlobTransfer",
                                          "Gossip",
                                          "Serialization",
                                          "Io",
                                          "Transport",
                                          "OutdatedSessionCode"};
  return names[static_cast<int>(kind)];
}

}  // namespace ve::collab
