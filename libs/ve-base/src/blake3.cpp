#include "ve/base/blake3.hpp"

#include <blake3.h>

#include <cstdint>

namespace ve::base {

namespace {

// The C library finds out which vector instructions the CPU has on its first
// compression and keeps the answer in a plain global, so the first hashes of
// two threads race on it. The first hasher of the process does one hash under
// a thread-safe static, which every later one waits for.
void init_hasher(blake3_hasher* h) {
  static const bool features_known = [] {
    blake3_hasher first;
    blake3_hasher_init(&first);
    const std::uint8_t byte = 0;
    blake3_hasher_update(&first, &byte, 1);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&first, out, sizeof out);
    return true;
  }();
  (void)features_known;
  blake3_hasher_init(h);
}

}  // namespace

struct Blake3Hasher::State {
  blake3_hasher h;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) { init_hasher(&state_->h); }
Blake3Hasher::~Blake3Hasher() = default;

Blake3Hasher& Blake3Hasher::update(ByteView data) {
  blake3_hasher_update(&state_->h, data.data(), data.size());
  return *this;
}

Blake3Digest Blake3Hasher::finalize() const {
  Blake3Digest d;
  blake3_hasher_finalize(&state_->h, d.data(), d.size());
  return d;
}

Bytes Blake3Hasher::finalize_xof(std::size_t length) const {
  Bytes out(length);
  blake3_hasher_finalize(&state_->h, out.data(), out.size());
  return out;
}

Blake3Digest blake3(ByteView data) {
  blake3_hasher h;
  init_hasher(&h);
  blake3_hasher_update(&h, data.data(), data.size());
  Blake3Digest d;
  blake3_hasher_finalize(&h, d.data(), d.size());
  return d;
}

std::string blake3_hex(ByteView data) { return digest_hex(blake3(data)); }
std::string digest_hex(const Blake3Digest& d) { return hex_encode(d); }

}  // namespace ve::base
