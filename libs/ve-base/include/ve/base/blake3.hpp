/*
 * Hashes bytes or text with BLAKE3, in one call or piece by piece through a hasher; text overloads
 * only forward its bytes.
 */
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "ve/base/encoding.hpp"

namespace ve::base {

using Blake3Digest = std::array<std::uint8_t, 32>;

Blake3Digest blake3(ByteView data);
inline Blake3Digest blake3(std::string_view text) { return blake3(as_bytes(text)); }
// 64 lower-case hexadecimal characters.
std::string blake3_hex(ByteView data);
std::string digest_hex(const Blake3Digest& d);

class Blake3Hasher {
 public:
  Blake3Hasher();
  // Must be defined where State is complete, since unique_ptr cannot delete an incomplete type.
  ~Blake3Hasher();
  // Deleting the copies also suppresses the implicit moves, so pass a hasher by reference.
  Blake3Hasher(const Blake3Hasher&) = delete;
  Blake3Hasher& operator=(const Blake3Hasher&) = delete;
  Blake3Hasher& update(ByteView data);
  Blake3Hasher& update(std::string_view text) { return update(as_bytes(text)); }
  Blake3Digest finalize() const;
  // Extended output of any length.
  Bytes finalize_xof(std::size_t length) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ve::base
