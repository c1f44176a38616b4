#pragma once
// The layout of a checked snapshot as a writer of crafted bytes sees it:
//   "VCRD", version, kind 4, history length (8 bytes LE), history,
//   BLAKE3(history), BLAKE3(BLAKE3(history) ‖ state), state.
// Tests use it to spoil one part and, as an attacker would, seal the result again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ve/base/blake3.hpp"
#include "ve/crdt/types.hpp"

namespace ve::crdt::test {

struct SnapshotLayout {
  std::size_t history_at = 14;
  std::size_t history_len = 0;
  std::size_t digests_at = 0;
  std::size_t state_at = 0;
};

inline SnapshotLayout layout_of(std::span<const std::uint8_t> snap) {
  SnapshotLayout l;
  for (int i = 0; i < 8; ++i) l.history_len |= std::size_t{snap[6 + i]} << (8 * i);
  l.digests_at = l.history_at + l.history_len;
  l.state_at = l.digests_at + 64;
  return l;
}

// Puts in the digests that the parts as they now stand would have.
inline void reseal(Bytes& snap) {
  const SnapshotLayout l = layout_of(snap);
  const std::span<const std::uint8_t> all(snap);
  const base::Blake3Digest h = base::blake3(all.subspan(l.history_at, l.history_len));
  base::Blake3Hasher hasher;
  hasher.update(std::span<const std::uint8_t>(h));
  hasher.update(all.subspan(l.state_at));
  const base::Blake3Digest s = hasher.finalize();
  std::copy(h.begin(), h.end(), snap.begin() + static_cast<std::ptrdiff_t>(l.digests_at));
  std::copy(s.begin(), s.end(), snap.begin() + static_cast<std::ptrdiff_t>(l.digests_at + 32));
}

// A checked snapshot of a history blob and a state section.
inline Bytes sealed_snapshot(std::span<const std::uint8_t> history, std::span<const std::uint8_t> state) {
  Bytes snap{'V', 'C', 'R', 'D', 1, 4};
  for (int i = 0; i < 8; ++i) snap.push_back(static_cast<std::uint8_t>(history.size() >> (8 * i)));
  snap.insert(snap.end(), history.begin(), history.end());
  snap.resize(snap.size() + 64);
  snap.insert(snap.end(), state.begin(), state.end());
  reseal(snap);
  return snap;
}

// Where `text` last occurs in the state section, or 0 when it does not.
inline std::size_t in_state(std::span<const std::uint8_t> snap, std::string_view text) {
  const SnapshotLayout l = layout_of(snap);
  const auto* begin = snap.data() + l.state_at;
  const auto* end = snap.data() + snap.size();
  const auto* found = std::find_end(begin, end, text.begin(), text.end(),
                                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  return found == end ? 0 : static_cast<std::size_t>(found - snap.data());
}

}  // namespace ve::crdt::test
