#pragma once
// The commit record and its archived form. A commit's id is the digest of these
// bytes, so the layout is fixed to the byte:
//
//   [message text if > 8 bytes][author text if > 8 bytes][zeros to a multiple of 8]
//   root (136 bytes, alignment 8):
//     0  parent tag        1  parent id (32)     33 state id (32)   65 zero (3)
//     68 message string   76 zero (4)            80 timestamp i64   88 author string
//     96 merge_parent tag 97 merge_parent id (32) 129 zero (7)

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ve/project/archive.hpp"
#include "ve/project/storage.hpp"

namespace ve::project::version {

struct Commit {
  std::optional<ObjectId> parent;
  ObjectId state{};
  std::string message;
  std::int64_t timestamp = 0;  // whole seconds since the Unix epoch, UTC
  std::string author;
  std::optional<ObjectId> merge_parent;

  friend bool operator==(const Commit&, const Commit&) = default;
};

}  // namespace ve::project::version

namespace ve::project::commit_record {

inline constexpr std::size_t kRootSize = 136;
inline constexpr std::size_t kRootAlignment = 8;

// Fails only for a text longer than 2^30 − 1 bytes.
std::expected<base::Bytes, archive::EncodeError> encode(const version::Commit& commit);

// Validates the buffer as a commit root and copies the fields out.
std::expected<version::Commit, archive::InvalidArchive> decode(base::ByteView bytes);

}  // namespace ve::project::commit_record
