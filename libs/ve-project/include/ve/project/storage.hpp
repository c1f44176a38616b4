#pragma once
// The content-addressed object store in ".quillaro/objects": every blob is named
// by the BLAKE3 digest of its bytes, written once and re-hashed on every read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ve/base/encoding.hpp"
#include "ve/project/error.hpp"

namespace ve::project {

// A 32-byte BLAKE3 digest naming an object or a commit.
using ObjectId = std::array<std::uint8_t, 32>;

}  // namespace ve::project

namespace ve::project::storage {

// Whether a write is forced to the storage device before the rename that
// publishes it. Commit records and the states they name are.
enum class Durability : std::uint8_t { Buffered, Flushed };

// 64 lower-case hexadecimal characters, high nibble first.
std::string hash_to_hex(const ObjectId& id);

// Reads 64 hexadecimal characters of either case. Fails with InvalidFormat
// "Invalid hex length" (odd length), "Invalid hex" (a pair that is not two
// hexadecimal digits) or "Invalid hash length" (not 32 bytes), in that order.
// Does not trim.
Result<ObjectId> hex_to_hash(std::string_view text);

// The digest of some bytes.
ObjectId object_id(base::ByteView bytes);

// objects/<first 2 hex characters>/<other 62>.
std::filesystem::path object_path(const std::filesystem::path& objects, const ObjectId& id);

// Stores the bytes under their digest and returns it. An object that is
// already stored intact is left alone; a damaged one is replaced. The bytes go
// through a temporary file ".tmp_<8 hex>-<16 random hex>" beside the object
// and a rename.
Result<ObjectId> write_object(const std::filesystem::path& objects, base::ByteView bytes,
                              Durability durability = Durability::Buffered);
inline Result<ObjectId> write_object(const std::filesystem::path& objects, std::string_view text,
                                     Durability durability = Durability::Buffered) {
  return write_object(objects, base::as_bytes(text), durability);
}

// The object's bytes. NotFound with the object path when it is absent,
// InvalidFormat "Object hash mismatch - data corruption detected" when its
// content no longer hashes to the id.
Result<base::Bytes> read_object(const std::filesystem::path& objects, const ObjectId& id);

}  // namespace ve::project::storage
