/*
 * Builds the TLS credentials of an endpoint from its Ed25519 secret and reads the matching public
 * key out of a peer's certificate. The certificate is self-signed and serves as a container for
 * the key, so identity rests on the key and not on a certificate authority. peer_key() only
 * extracts that key; the caller must compare it with the endpoint it expects.
 */
#include "tls.hpp"

#include <gnutls/x509.h>
#include <sodium.h>

#include <cstring>
#include <ctime>

namespace ve::p2p::detail {

// TLS 1.3 only, with the QUIC cipher suites; no middlebox compatibility mode in QUIC.
const char* const kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
    "+AES-256-GCM:+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1";

// On success the caller owns the returned object and must delete it. On failure the error is
// filled in and nothing is left allocated.
std::optional<TlsIdentity*> TlsIdentity::create(const SecretKey& secret, std::string& error) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  if (sodium_init() < 0) {
    error = "libsodium could not start";
    return std::nullopt;
  }
  crypto_sign_seed_keypair(pk, sk, secret.data());
  // Only the public half is needed from this call. The import below works from the 32-byte seed,
  // so the expanded secret is wiped from the stack at once.
  sodium_memzero(sk, sizeof sk);

  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  auto* id = new TlsIdentity();
  // Can be called at any step: the handles start as null, so it frees just what exists by then,
  // and deleting id releases the credentials if they were allocated.
  auto fail = [&](const char* what, int rc) -> std::optional<TlsIdentity*> {
    error = std::string(what) + ": " + gnutls_strerror(rc);
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
    delete id;
    return std::nullopt;
  };
  int rc = gnutls_x509_privkey_init(&key);
  if (rc < 0) return fail("key set-up failed", rc);
  gnutls_datum_t x{pk, sizeof pk};
  gnutls_datum_t k{const_cast<unsigned char*>(secret.data()), static_cast<unsigned>(secret.size())};
  // An Ed25519 public key is a single value, so the y coordinate is null.
  rc = gnutls_x509_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  if (rc < 0) return fail("key import failed", rc);

  rc = gnutls_x509_crt_init(&crt);
  if (rc < 0) return fail("certificate set-up failed", rc);
  unsigned char serial[16];
  randombytes_buf(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive, since a DER integer is signed.
  serial[0] &= 0x7f;
  std::time_t now = std::time(nullptr);
  // The steps run in order and stop at the first failure, with its code in rc. Starting the
  // validity a day back tolerates peers whose clocks run behind. The key must be in the
  // certificate before signing, and passing crt as its own issuer makes it self-signed.
  if ((rc = gnutls_x509_crt_set_version(crt, 3)) < 0 ||
      (rc = gnutls_x509_crt_set_serial(crt, serial, sizeof serial)) < 0 ||
      (rc = gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600)) < 0 ||
      (rc = gnutls_x509_crt_set_expiration_time(crt, now + 10LL * 365 * 24 * 3600)) < 0 ||
      (rc = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "quillaro peer", 13)) < 0 ||
      (rc = gnutls_x509_crt_set_key(crt, key)) < 0 ||
      (rc = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA512, 0)) < 0)
    return fail("certificate creation failed", rc);

  rc = gnutls_certificate_allocate_credentials(&id->cred_);
  if (rc < 0) return fail("credentials set-up failed", rc);
  rc = gnutls_certificate_set_x509_key(id->cred_, &crt, 1, key);
  if (rc < 0) return fail("credentials set-up failed", rc);
  // The credentials hold their own copies of certificate and key, so both handles can be released
  // here.
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);
  return id;
}

TlsIdentity::~TlsIdentity() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

std::optional<EndpointId> peer_key(gnutls_session_t session) {
  if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_X509) return std::nullopt;
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
  if (!certs || n == 0) return std::nullopt;
  gnutls_x509_crt_t crt;
  if (gnutls_x509_crt_init(&crt) < 0) return std::nullopt;
  std::optional<EndpointId> out;
  // The first entry is the peer's own certificate; further ones in the chain are not looked at. A
  // certificate with another kind of key leaves the result empty.
  if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) >= 0 &&
      gnutls_x509_crt_get_pk_algorithm(crt, nullptr) == GNUTLS_PK_EDDSA_ED25519) {
    gnutls_ecc_curve_t curve;
    gnutls_datum_t x{}, y{};
    if (gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) >= 0) {
      if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
        EndpointId id;
        std::memcpy(id.data(), x.data, 32);
        out = id;
      }
      // GnuTLS allocated both coordinates for the caller, so they are freed whether or not the
      // curve matched.
      gnutls_free(x.data);
      gnutls_free(y.data);
    }
  }
  gnutls_x509_crt_deinit(crt);
  return out;
}

}  // namespace ve::p2p::detail
