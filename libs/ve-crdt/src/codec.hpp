#pragma once

#include <span>
#include <string>
#include <vector>

#include "state.hpp"

namespace ve::crdt::detail {

// Layout of an encoded blob (snapshot or updates), all integers LEB128 unless noted:
//   magic "VCRD", format version byte, kind byte (1 snapshot, 2 updates)
//   peers:      count, then each peer id as 8 bytes little-endian
//   strings:    count, then each as length + bytes (map keys and root names)
//   containers: count, then each as a byte (kind | 0x10 for roots) followed by the root's
//               string index, or by the creating operation's peer index and counter
//   changes:    count, then each as peer index, first counter, Lamport time, dependencies
//               (count, then peer index + counter each), operations (count, then each as
//               container index, tag byte, payload)
// Operation ids inside a change are implicit: each operation takes the next counters.
inline constexpr std::uint8_t kFormatVersion = 1;
inline constexpr std::uint8_t kKindSnapshot = 1;
inline constexpr std::uint8_t kKindUpdates = 2;

struct BlobContainer {
  ContainerKind kind = ContainerKind::map;
  bool is_root = false;
  std::uint32_t name = 0;  // string index
  OpId id;
};

// A decoded blob: its changes' containers and map keys are still blob indexes.
struct Blob {
  std::uint8_t kind = 0;
  std::vector<PeerId> peers;
  std::vector<std::string> strings;
  std::vector<BlobContainer> containers;
  std::vector<Change> changes;
};

Result<Blob> decode_blob(std::span<const std::uint8_t> bytes, const ImportLimits& limits);

}  // namespace ve::crdt::detail
