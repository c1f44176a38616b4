#pragma once
// TLS 1.3 for the QUIC handshake: each endpoint presents a self-signed certificate
// whose key is its Ed25519 endpoint key, and each side checks the other's key.
#include <gnutls/gnutls.h>

#include <optional>
#include <string>

#include "ve/p2p/types.hpp"

namespace ve::p2p::detail {

// The endpoint's credentials, built once from its key.
class TlsIdentity {
 public:
  static std::optional<TlsIdentity*> create(const SecretKey& secret, std::string& error);
  ~TlsIdentity();
  gnutls_certificate_credentials_t credentials() const { return cred_; }

 private:
  TlsIdentity() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// The Ed25519 key in the peer's certificate, or nullopt if it sent none of that kind.
std::optional<EndpointId> peer_key(gnutls_session_t session);

extern const char* const kPriority;

}  // namespace ve::p2p::detail
