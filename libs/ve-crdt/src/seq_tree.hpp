#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ve/crdt/types.hpp"

namespace ve::crdt::detail {

inline constexpr std::uint32_t kNil = 0xFFFFFFFFu;

// Total order of operations: Lamport time, then peer, then counter.
struct Stamp {
  Lamport lamport = 0;
  PeerId peer = 0;
  Counter counter = 0;
  auto operator<=>(const Stamp&) const = default;
};

// The elements of one sequence container in document order, deleted ones included, as a
// treap keyed implicitly by position. Each subtree knows how many of its elements are
// visible, so index lookups, ranks and inserts are logarithmic; nothing walks the list.
// Nodes are never removed: a deletion only hides its element.
class SeqTree {
 public:
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  std::uint32_t visible_count() const { return root_ == kNil ? 0 : nodes_[root_].vis; }

  // Links a new node right after `pred` (kNil: at the front) and returns its index.
  std::uint32_t add_after(std::uint32_t pred, const Stamp& stamp, bool visible);
  // Links `n` new nodes in a row right after `pred`, the k-th stamped `first` advanced by k
  // in Lamport time and counter, and returns the index of the first; the others follow it.
  // The same tree as `n` calls of add_after, built in one pass.
  std::uint32_t add_run(std::uint32_t pred, const Stamp& first, std::uint32_t n, bool visible);

  std::uint32_t find(OpId id) const;
  std::uint32_t select_visible(std::uint32_t index) const;
  std::uint32_t visible_rank(std::uint32_t node) const;
  std::uint32_t first() const;
  std::uint32_t next(std::uint32_t node) const;
  void set_visible(std::uint32_t node, bool visible);
  bool visible(std::uint32_t node) const { return nodes_[node].visible; }
  const Stamp& stamp(std::uint32_t node) const { return stamps_[node]; }

  // Where an element inserted after `origin` (kNil: at the front) with `stamp` goes: among
  // elements placed after the same origin, greater stamps come first, and each keeps its
  // own followers behind it. Returns the node to link after, or nothing when more than
  // `steps_left` elements would have to be passed over (which it then decreases).
  std::optional<std::uint32_t> placement(std::uint32_t origin, const Stamp& stamp,
                                         std::uint64_t& steps_left) const;

  void seed(std::uint64_t seed) { rng_ = seed | 1; }

 private:
  struct Node {
    std::uint32_t left = kNil, right = kNil, parent = kNil;
    std::uint32_t prio = 0;
    std::uint32_t size = 1;
    std::uint32_t vis = 0;
    bool visible = false;
  };
  struct Run {
    Counter start;
    std::uint32_t len;
    std::uint32_t base;
  };

  std::uint32_t vis_of(std::uint32_t n) const { return n == kNil ? 0 : nodes_[n].vis; }
  std::uint32_t size_of(std::uint32_t n) const { return n == kNil ? 0 : nodes_[n].size; }
  void recompute(std::uint32_t n);
  void rotate_up(std::uint32_t x);
  std::uint32_t next_prio();
  void note_run(PeerId peer, Counter counter, std::uint32_t node, std::uint32_t len);
  void set_left(std::uint32_t n, std::uint32_t child);
  void set_right(std::uint32_t n, std::uint32_t child);
  // Splits the subtree at `t` into its first `k` nodes and the rest; both roots come back
  // without a parent.
  std::pair<std::uint32_t, std::uint32_t> split(std::uint32_t t, std::uint32_t k);
  std::uint32_t merge(std::uint32_t a, std::uint32_t b);

  std::vector<Node> nodes_;
  std::vector<Stamp> stamps_;
  std::uint32_t root_ = kNil;
  std::uint64_t rng_ = 0x9E3779B97F4A7C15ull;
  std::vector<Run>* runs_of(PeerId peer);
  const std::vector<Run>* runs_of(PeerId peer) const;

  // Per peer, runs of consecutive counters that were given consecutive nodes. Most
  // sequences see few peers: a short list, with an index once it grows.
  std::vector<std::pair<PeerId, std::vector<Run>>> runs_;
  std::unordered_map<PeerId, std::uint32_t> run_index_;
};

}  // namespace ve::crdt::detail
