#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "ve/crdt/types.hpp"

namespace ve::crdt::detail {

inline constexpr std::uint32_t kNil = 0xFFFFFFFFu;

// A hash index that costs one pointer until something is put in it: most containers are
// small enough to search linearly and never need one. Copies are deep.
template <class K>
class SmallIndex {
 public:
  SmallIndex() = default;
  SmallIndex(const SmallIndex& o) : map_(o.map_ ? std::make_unique<Map>(*o.map_) : nullptr) {}
  SmallIndex& operator=(const SmallIndex& o) {
    if (this != &o) map_ = o.map_ ? std::make_unique<Map>(*o.map_) : nullptr;
    return *this;
  }
  SmallIndex(SmallIndex&&) noexcept = default;
  SmallIndex& operator=(SmallIndex&&) noexcept = default;

  bool empty() const { return !map_ || map_->empty(); }
  void emplace(K key, std::uint32_t value) {
    if (!map_) map_ = std::make_unique<Map>();
    map_->emplace(key, value);
  }
  std::uint32_t find(K key) const {
    if (!map_) return kNil;
    auto it = map_->find(key);
    return it == map_->end() ? kNil : it->second;
  }

 private:
  using Map = std::unordered_map<K, std::uint32_t>;
  std::unique_ptr<Map> map_;
};

// Total order of operations: Lamport time, then peer, then counter.
// Laid out peer first so that it packs into 16 bytes; it is kept once per element.
struct Stamp {
  PeerId peer = 0;
  Lamport lamport = 0;
  Counter counter = 0;

  Stamp() = default;
  Stamp(Lamport l, PeerId p, Counter c) : peer(p), lamport(l), counter(c) {}
  std::strong_ordering operator<=>(const Stamp& o) const {
    if (auto r = lamport <=> o.lamport; r != 0) return r;
    if (auto r = peer <=> o.peer; r != 0) return r;
    return counter <=> o.counter;
  }
  bool operator==(const Stamp& o) const = default;
};
static_assert(sizeof(Stamp) == 16);

// The elements of one sequence container in document order, deleted ones included, as a
// treap keyed implicitly by position. Each subtree knows how many of its elements are
// visible, so index lookups, ranks and inserts are logarithmic; nothing walks the list.
// Nodes are never removed: a deletion only hides its element.
//
// A tree loaded by assign() starts flat: only its runs are kept, node k being the k-th
// element in document order, which answers every read with a search over the runs. The
// treap is built on the first write. A document opened to be read never builds it.
class SeqTree {
 public:
  std::uint32_t node_count() const { return flat_ ? flat_nodes_ : static_cast<std::uint32_t>(nodes_.size()); }
  std::uint32_t visible_count() const {
    if (flat_) return flat_visible_;
    return root_ == kNil ? 0 : nodes_[root_].vis;
  }

  // Links a new node right after `pred` (kNil: at the front) and returns its index.
  std::uint32_t add_after(std::uint32_t pred, const Stamp& stamp, bool visible);
  // Links `n` new nodes in a row right after `pred`, the k-th stamped `first` advanced by k
  // in Lamport time and counter, and returns the index of the first; the others follow it.
  // The same tree as `n` calls of add_after, built in one pass.
  std::uint32_t add_run(std::uint32_t pred, const Stamp& first, std::uint32_t n, bool visible);

  // Replaces an empty tree with nodes in document order: the runs, each `len` nodes
  // stamped from `first` on as add_run stamps them, visible as the run says or, when
  // `visible` is given, as it says per node. Linear time. False, with the tree left empty,
  // when two nodes would share an id.
  struct RunSpec {
    Stamp first;
    std::uint32_t len = 0;
    bool visible = true;
  };
  bool assign(std::span<const RunSpec> runs, const std::uint8_t* visible);

  std::uint32_t find(OpId id) const;
  std::uint32_t select_visible(std::uint32_t index) const;
  std::uint32_t visible_rank(std::uint32_t node) const;
  // Every node in document order, into `out`.
  void in_order(std::vector<std::uint32_t>& out) const;
  // The nodes in document order as runs, as assign() takes them; visibility cuts runs only
  // when `by_visibility`. `order` holds in_order()'s result.
  void doc_runs(const std::vector<std::uint32_t>& order, bool by_visibility, std::vector<RunSpec>& out) const;
  std::uint32_t first() const;
  std::uint32_t next(std::uint32_t node) const;
  void set_visible(std::uint32_t node, bool visible);
  bool visible(std::uint32_t node) const { return flat_ ? runs_flat_[flat_run(node)].visible : nodes_[node].visible; }
  Stamp stamp(std::uint32_t node) const {
    if (!flat_) return stamps_[node];
    const FlatRun& r = runs_flat_[flat_run(node)];
    const std::uint32_t k = node - r.node0;
    return Stamp{r.first.lamport + k, r.first.peer, r.first.counter + k};
  }

  // Where an element inserted after `origin` (kNil: at the front) with `stamp` goes: among
  // elements placed after the same origin, greater stamps come first, and each keeps its
  // own followers behind it. Returns the node to link after, or nothing when more than
  // `steps_left` elements would have to be passed over (which it then decreases).
  std::optional<std::uint32_t> placement(std::uint32_t origin, const Stamp& stamp, std::uint64_t& steps_left) const;

  void seed(std::uint64_t seed) { rng_ = seed | 1; }

 private:
  struct Node {
    std::uint32_t left = kNil, right = kNil, parent = kNil;
    std::uint32_t prio = 0;
    std::uint32_t size = 1;
    std::uint32_t vis = 0;
    bool visible = false;
  };
  // Nodes base .. base+len-1 hold ids start .. start+len-1 and Lamport times from
  // `lamport` on, both advancing by one.
  struct Run {
    Counter start;
    std::uint32_t len;
    std::uint32_t base;
    Lamport lamport;
  };

  // One run of a flat tree: `len` nodes from `node0` on, `vis0` visible nodes before it.
  struct FlatRun {
    Stamp first;
    std::uint32_t len = 0;
    std::uint32_t node0 = 0;
    std::uint32_t vis0 = 0;
    bool visible = true;
  };
  std::uint32_t flat_run(std::uint32_t node) const;
  // A flat tree of up to this many runs finds ids by scanning them; a larger one indexes
  // them by peer as the treap does.
  static constexpr std::size_t kFlatScan = 8;
  // Records the flat runs by peer; false when two overlap.
  bool index_runs();
  // Builds the treap of a flat tree.
  void unflatten();

  std::uint32_t vis_of(std::uint32_t n) const { return n == kNil ? 0 : nodes_[n].vis; }
  std::uint32_t size_of(std::uint32_t n) const { return n == kNil ? 0 : nodes_[n].size; }
  void recompute(std::uint32_t n);
  void rotate_up(std::uint32_t x);
  std::uint32_t next_prio();
  void note_run(const Stamp& first, std::uint32_t node, std::uint32_t len);
  void set_left(std::uint32_t n, std::uint32_t child);
  void set_right(std::uint32_t n, std::uint32_t child);
  // Splits the subtree at `t` into its first `k` nodes and the rest; both roots come back
  // without a parent.
  std::pair<std::uint32_t, std::uint32_t> split(std::uint32_t t, std::uint32_t k);
  std::uint32_t merge(std::uint32_t a, std::uint32_t b);
  // Links nodes x0 .. x0+n-1, in that order, into a treap of their own; returns its root.
  std::uint32_t build(std::uint32_t x0, std::uint32_t n);

  std::vector<Node> nodes_;
  std::vector<Stamp> stamps_;
  // Node k is the k-th element in document order, as when a sequence only ever grows at
  // its end: walks then follow the node array rather than the tree.
  bool ordered_ = true;
  bool flat_ = false;
  std::uint32_t flat_nodes_ = 0;
  std::uint32_t flat_visible_ = 0;
  std::vector<FlatRun> runs_flat_;
  std::uint32_t root_ = kNil;
  std::uint64_t rng_ = 0x9E3779B97F4A7C15ull;
  std::vector<Run>* runs_of(PeerId peer);
  const std::vector<Run>* runs_of(PeerId peer) const;

  // Per peer, runs of consecutive counters that were given consecutive nodes. Most
  // sequences see few peers: a short list, with an index once it grows.
  std::vector<std::pair<PeerId, std::vector<Run>>> runs_;
  SmallIndex<PeerId> run_index_;
};

}  // namespace ve::crdt::detail
