#pragma once

#include <array>
#include <optional>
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
// A snapshot that carries the state beside the history: magic, version, kind 3, the
// history's length as 8 bytes little-endian, the history as a kind-1 blob, then the state
// section (see state_codec.cpp). Read only: its state is never used, having no checksum.
inline constexpr std::uint8_t kKindStateSnapshot = 3;
// What snapshots are written as: kind 4, laid out as kind 3 with two BLAKE3 digests of 32
// bytes each between the history and the state section: the history's, then that of the
// history's digest followed by the state section, which binds the state to its history.
inline constexpr std::uint8_t kKindCheckedSnapshot = 4;
using Digest = std::array<std::uint8_t, 32>;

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
  std::uint64_t op_units = 0;  // counters the changes take, together
  std::size_t changes_at = 0;  // where the encoded changes start
};

Result<Blob> decode_blob(std::span<const std::uint8_t> bytes, const ImportLimits& limits);
// Checks a blob as strictly as decode_blob but keeps only the changes' headers.
Result<Blob> check_blob(std::span<const std::uint8_t> bytes, const ImportLimits& limits);

// A kind-3 or kind-4 snapshot split into its history blob and its state section;
// nothing when `bytes` does not start like one.
struct StateSnapshot {
  std::span<const std::uint8_t> history;
  std::span<const std::uint8_t> state;
  bool checked = false;  // kind 4: the digests below are the ones written
  Digest history_digest{};
  Digest state_digest{};
};
Digest history_digest_of(std::span<const std::uint8_t> history);
Digest state_digest_of(const Digest& history, std::span<const std::uint8_t> state);
Result<std::optional<StateSnapshot>> split_state_snapshot(std::span<const std::uint8_t> bytes);

// Appends the state section of `state` to `w`; `size_hint` is what it may come to.
class Writer;
void encode_state_into(Writer& w, const DocState& state, std::size_t size_hint);
// Fills an empty `out` from a state section. Sequence elements and map entries may number
// `max_elements` together at most.
Result<void> decode_state(std::span<const std::uint8_t> bytes, DocState& out, std::uint64_t max_elements);

}  // namespace ve::crdt::detail
