#pragma once

#include <compare>
#include <map>
#include <span>

#include "ve/crdt/types.hpp"

namespace ve::crdt {

// For every peer, how many of its operations are known (the counter one past the last).
class VersionVector {
 public:
  Counter get(PeerId peer) const;
  // Setting 0 removes the peer, so equal knowledge always compares equal.
  void set(PeerId peer, Counter end);
  bool includes(OpId id) const { return id.counter < get(id.peer); }
  bool empty() const { return ends_.empty(); }
  std::size_t size() const { return ends_.size(); }
  const std::map<PeerId, Counter>& entries() const { return ends_; }

  // Partial order: less when this knows a strict subset, unordered when each knows
  // something the other lacks.
  std::partial_ordering compare(const VersionVector& other) const;
  bool operator==(const VersionVector&) const = default;

  Bytes encode() const;
  static Result<VersionVector> decode(std::span<const std::uint8_t> bytes);

 private:
  std::map<PeerId, Counter> ends_;
};

}  // namespace ve::crdt
