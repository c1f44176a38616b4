#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "seq_tree.hpp"
#include "ve/crdt/document.hpp"
#include "ve/crdt/types.hpp"
#include "ve/crdt/version_vector.hpp"

namespace ve::crdt::detail {

struct OpIdHash {
  std::size_t operator()(const OpId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.peer * 0x9E3779B97F4A7C15ull ^ id.counter);
  }
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// ---- operations, as kept in the history -------------------------------------------------

// What a write puts under a key or at a position.
struct OpValue {
  enum class Tag : std::uint8_t { value, container, tombstone };
  Tag tag = Tag::value;
  Value value;
  ContainerKind kind = ContainerKind::map;  // Tag::container
};

// Container and key fields hold document indexes in the history and blob indexes right
// after decoding.
struct MapSetOp {
  std::uint32_t key = 0;
  OpValue value;
};
struct InsertOp {  // list and movable list
  std::optional<OpId> origin;
  std::vector<OpValue> values;
};
struct TextInsertOp {
  std::optional<OpId> origin;
  std::string text;  // UTF-8
  std::uint32_t chars = 0;
};
struct IdSpan {
  PeerId peer = 0;
  Counter counter = 0;
  Counter len = 0;
};
struct DeleteOp {
  std::vector<IdSpan> spans;
  Counter total = 0;
};
struct MoveOp {
  OpId elem;
  std::optional<OpId> origin;
};
struct SetOp {
  OpId elem;
  Value value;
};

struct Op {
  std::uint32_t container = 0;
  std::variant<MapSetOp, InsertOp, TextInsertOp, DeleteOp, MoveOp, SetOp> body;
  // Counters the operation takes: one per inserted element, one per deleted element, one
  // for anything else.
  Counter len() const;
};

struct Change {
  PeerId peer = 0;
  Counter start = 0;
  Counter len = 0;
  Lamport lamport = 0;
  std::vector<OpId> deps;
  std::vector<Op> ops;
  Counter end() const { return start + len; }
};

// ---- state ------------------------------------------------------------------------------

struct StoredValue {
  Value value;
  std::uint32_t child = kNil;  // a container index when the entry holds a container
};

// The values of a list's elements, by node. A list of numbers only (waveform peaks, say)
// keeps bare doubles, a sixth of the memory; anything else turns it into a list of values.
class ListValues {
 public:
  std::size_t size() const { return generic_ ? values_.size() : numbers_.size(); }
  bool numeric() const { return !generic_; }
  const std::vector<double>& numbers() const { return numbers_; }
  const std::vector<StoredValue>& values() const { return values_; }

  StoredValue get(std::uint32_t node) const {
    if (!generic_) return StoredValue{Value{numbers_[node]}, kNil};
    return values_[node];
  }
  void reserve(std::size_t n) {
    if (generic_) {
      values_.reserve(n);
    } else {
      numbers_.reserve(n);
    }
  }
  void push_number(double d) {
    if (generic_) {
      values_.push_back(StoredValue{Value{d}, kNil});
    } else {
      numbers_.push_back(d);
    }
  }
  void push_back(StoredValue v) {
    if (!generic_ && v.child == kNil && v.value.index() == 2) return numbers_.push_back(std::get<double>(v.value));
    if (!generic_) {
      values_.reserve(numbers_.size() + 1);
      for (double d : numbers_) values_.push_back(StoredValue{Value{d}, kNil});
      numbers_ = {};
      generic_ = true;
    }
    values_.push_back(std::move(v));
  }

 private:
  std::vector<double> numbers_;
  std::vector<StoredValue> values_;
  bool generic_ = false;
};

struct MapEntry {
  StoredValue v;
  Stamp stamp;
  bool live = false;
};

// Entries of one map in a flat vector: most maps hold a few dozen keys, and a vector costs
// one allocation where a hash map costs one per entry. Large maps get an index.
class MapStore {
 public:
  using Item = std::pair<std::uint32_t, MapEntry>;
  const MapEntry* find(std::uint32_t key) const {
    const auto i = slot(key);
    return i == kNil ? nullptr : &items_[i].second;
  }
  // The entry for `key`, and whether it was just added (with a default entry).
  std::pair<MapEntry*, bool> try_emplace(std::uint32_t key) {
    const auto i = slot(key);
    if (i != kNil) return {&items_[i].second, false};
    if (items_.capacity() == 0) items_.reserve(8);
    items_.emplace_back(key, MapEntry{});
    if (!index_.empty()) {
      index_.emplace(key, static_cast<std::uint32_t>(items_.size() - 1));
    } else if (items_.size() > kLinearLimit) {
      for (std::uint32_t j = 0; j < items_.size(); ++j) index_.emplace(items_[j].first, j);
    }
    return {&items_.back().second, true};
  }
  const std::vector<Item>& items() const { return items_; }
  void reserve(std::size_t n) { items_.reserve(n); }

 private:
  static constexpr std::size_t kLinearLimit = 24;
  std::uint32_t slot(std::uint32_t key) const {
    if (!index_.empty()) return index_.find(key);
    for (std::uint32_t j = 0; j < items_.size(); ++j) {
      if (items_[j].first == key) return j;
    }
    return kNil;
  }
  std::vector<Item> items_;
  SmallIndex<std::uint32_t> index_;
};

struct MovableElem {
  StoredValue v;
  Stamp value_stamp;
  std::uint32_t slot = kNil;  // the node where the element currently is
  std::uint32_t home = kNil;  // the node that created it (its id)
  Stamp pos_stamp;
  bool deleted = false;
};

struct SeqState {
  SeqTree seq;
  ListValues list_values;                // list: per node
  std::vector<char32_t> chars;           // text: per node
  std::vector<std::uint32_t> slot_elem;  // movable list: per node, its element
  std::vector<MovableElem> elems;        // movable list
};

struct ContainerState {
  ContainerKind kind = ContainerKind::map;
  bool is_root = false;
  std::uint32_t root_name = 0;  // key index, roots only
  OpId id;                      // non-roots only
  std::uint32_t depth = 1;
  // The container whose operation made this one; kNil for roots. A container never
  // leaves the place it was made in, so this is the only way down to it.
  std::uint32_t parent = kNil;

  MapStore map;  // key index -> entry
  std::uint32_t map_live = 0;

  // Sequences keep their parts apart: most containers are maps, and a document holds
  // tens of thousands of them.
  SeqState& sq() {
    if (!seq_) seq_ = std::make_unique<SeqState>();
    return *seq_;
  }
  const SeqState& sq() const {
    static const SeqState none;
    return seq_ ? *seq_ : none;
  }

  // Asks the processor to bring the container's parts into its caches.
  void prefetch() const {
    const auto* items = reinterpret_cast<const char*>(map.items().data());
    const std::size_t bytes = map.items().size() * sizeof(MapStore::Item);
    for (std::size_t at = 0; at < bytes && at < 512; at += 64) __builtin_prefetch(items + at);
    if (seq_) __builtin_prefetch(seq_.get());
  }

  ContainerState() = default;
  ContainerState(const ContainerState& o)
      : kind(o.kind),
        is_root(o.is_root),
        root_name(o.root_name),
        id(o.id),
        depth(o.depth),
        parent(o.parent),
        map(o.map),
        map_live(o.map_live),
        seq_(o.seq_ ? std::make_unique<SeqState>(*o.seq_) : nullptr) {}
  ContainerState& operator=(const ContainerState& o) {
    if (this != &o) *this = ContainerState(o);
    return *this;
  }
  ContainerState(ContainerState&&) noexcept = default;
  ContainerState& operator=(ContainerState&&) noexcept = default;

 private:
  std::unique_ptr<SeqState> seq_;
};

// Container index by the id of the operation that created it. A peer's operations arrive
// in counter order, so each peer's list stays sorted by appending.
class OpIndex {
 public:
  bool contains(OpId id) const { return find(id) != kNil; }
  std::uint32_t find(OpId id) const {
    auto it = peers_.find(id.peer);
    if (it == peers_.end()) return kNil;
    const auto& v = it->second;
    auto pos = std::lower_bound(v.begin(), v.end(), id.counter,
                                [](const std::pair<Counter, std::uint32_t>& e, Counter c) { return e.first < c; });
    return pos != v.end() && pos->first == id.counter ? pos->second : kNil;
  }
  void erase(OpId id) {
    auto it = peers_.find(id.peer);
    if (it == peers_.end()) return;
    auto& v = it->second;
    auto pos = std::lower_bound(v.begin(), v.end(), id.counter,
                                [](const std::pair<Counter, std::uint32_t>& e, Counter c) { return e.first < c; });
    if (pos != v.end() && pos->first == id.counter) v.erase(pos);
    if (v.empty()) peers_.erase(it);
  }
  void insert(OpId id, std::uint32_t index) {
    auto& v = peers_[id.peer];
    if (v.empty() || v.back().first < id.counter) {
      v.emplace_back(id.counter, index);
      return;
    }
    auto pos = std::lower_bound(v.begin(), v.end(), id.counter,
                                [](const std::pair<Counter, std::uint32_t>& e, Counter c) { return e.first < c; });
    v.insert(pos, {id.counter, index});
  }

 private:
  std::unordered_map<PeerId, std::vector<std::pair<Counter, std::uint32_t>>> peers_;
};

// What has changed since a caller began to watch: the containers written to, with the
// element order each sequence had before its first write. Containers made since are
// those from `first_new` on. Writes that were later undone stay noted: the set may only
// be larger than the truth, never smaller.
struct ChangeLog {
  bool on = false;
  bool everything = false;  // the whole state was replaced
  std::uint32_t first_new = 0;
  std::vector<std::uint8_t> written;  // per container below first_new
  // Those of them written, each once: a document of thousands of containers
  // tells what one edit changed without a look at every container.
  std::vector<std::uint32_t> written_list;
  // A sequence's element containers in visible order (kNil for a scalar element) as
  // they were before its first write; lists of numbers only are left out.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_before;
};

// The containers the visible elements of a sequence hold, in order (kNil for a scalar).
std::vector<std::uint32_t> element_children(const ContainerState& c);

struct DocState {
  PeerId peer = 0;
  std::vector<ContainerState> containers;
  OpIndex by_op;
  std::map<std::pair<std::uint32_t, ContainerKind>, std::uint32_t> roots;
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> key_index;
  VersionVector vv;
  // The operations nothing else builds on yet, at most one per peer: its last one.
  std::unordered_map<PeerId, Counter> frontier;
  std::vector<OpId> frontier_ids() const;
  Lamport next_lamport = 0;
  std::uint64_t rng = 0;
  ChangeLog log;

  std::uint32_t intern(std::string_view key);
  std::optional<std::uint32_t> find_key(std::string_view key) const;
  std::uint32_t root(std::string_view name, ContainerKind kind);
};

// The history as written into blobs, kept between exports so that each export encodes
// only the changes made since the last one. Its tables map the document's peers, keys and
// containers to the blob's.
// The peers an encoding names, by their index in its table.
class PeerTable {
 public:
  const std::vector<PeerId>& peers() const { return peers_; }
  // The peer's index, adding it when new.
  std::uint32_t index(PeerId p) {
    if (has_last_ && p == last_peer_) return last_index_;  // most ids in a row name one peer
    auto [it, added] = map_.try_emplace(p, static_cast<std::uint32_t>(peers_.size()));
    if (added) peers_.push_back(p);
    has_last_ = true;
    last_peer_ = p;
    last_index_ = it->second;
    return it->second;
  }
  // Adds a peer at the next index; false when the table has it already.
  bool add(PeerId p) {
    if (!map_.emplace(p, static_cast<std::uint32_t>(peers_.size())).second) return false;
    peers_.push_back(p);
    return true;
  }

 private:
  std::unordered_map<PeerId, std::uint32_t> map_;
  std::vector<PeerId> peers_;
  PeerId last_peer_ = 0;
  std::uint32_t last_index_ = 0;
  bool has_last_ = false;
};

struct EncodedHistory {
  PeerTable peers;
  std::vector<std::uint32_t> key_map;  // document key -> blob string, kNil when not yet used
  std::vector<std::uint32_t> strings;  // blob string -> document key
  std::vector<std::uint32_t> container_map;
  std::vector<std::uint32_t> containers;
  Bytes body;  // the first `changes` changes, encoded
  std::size_t changes = 0;
};

struct History {
  // A document loaded from a snapshot keeps the snapshot's history encoded (a checked
  // kind-1 blob of `lazy_count` changes) until something needs it: opening a project
  // should not pay for decoding every edit ever made. `changes` is then empty.
  Bytes lazy;
  std::size_t lazy_count = 0;
  std::array<std::uint8_t, 32> lazy_digest{};  // BLAKE3 of `lazy`, checked when it was loaded
  std::vector<Change> changes;
  EncodedHistory encoded;
  // Per peer, indexes into `changes` in counter order.
  std::unordered_map<PeerId, std::vector<std::uint32_t>> by_peer;

  void append(Change change);
  void truncate(std::size_t size);
  // Lamport time of a known operation.
  std::optional<Lamport> lamport_of(OpId id) const;
};

// Counts the work an import may still do.
struct Budget {
  std::uint64_t placement_steps_left = ~std::uint64_t{0};
  bool exhausted() const { return placement_steps_left == 0; }
};

// Applies one operation with id `id` and Lamport time `lamport` to `state`. Everything is
// checked before anything changes, so a refused operation leaves the state as it was.
Result<void> apply_op(DocState& state, const Op& op, OpId id, Lamport lamport, Budget& budget);

struct DocCore {
  DocState state;
  History history;
  std::optional<Change> pending;

  // Handles for a container index.
  Container handle(const std::shared_ptr<DocCore>& self, std::uint32_t index);
  static Map map_handle(std::shared_ptr<DocCore> self, std::uint32_t index) { return Map(std::move(self), index); }
  static List list_handle(std::shared_ptr<DocCore> self, std::uint32_t index) { return List(std::move(self), index); }
  static MovableList movable_handle(std::shared_ptr<DocCore> self, std::uint32_t index) {
    return MovableList(std::move(self), index);
  }
  static Text text_handle(std::shared_ptr<DocCore> self, std::uint32_t index) { return Text(std::move(self), index); }
  static std::uint32_t index_of(const ContainerHandle& h) { return h.index_; }
  static const std::shared_ptr<DocCore>& core_of(const ContainerHandle& h) { return h.core_; }

  // Records and applies a local operation; returns the id it was given.
  Result<OpId> local(Op op);
  void commit();
  // `accept`, when given, sees the document with the changes in place and may still undo
  // them all by answering false.
  Result<ImportStatus> import(std::span<const std::uint8_t> bytes, const ImportLimits& limits, Trust trust,
                              const std::function<bool()>* accept = nullptr);
  // Loads a snapshot's state into this empty document, keeping its history encoded.
  Result<ImportStatus> import_state(std::span<const std::uint8_t> history_blob,
                                    const std::array<std::uint8_t, 32>& history_digest,
                                    std::span<const std::uint8_t> state_bytes, const ImportLimits& limits);
  // Decodes a history kept encoded; everything that reads or extends the history calls it.
  void load_history();
  void adopt_encoding(const struct Blob& blob, const std::vector<std::uint32_t>& order,
                      const std::vector<std::uint32_t>& containers);
  Bytes export_changes(const VersionVector& since, bool snapshot);
  // The largest state written so far: buffers start that large rather than grow.
  std::size_t state_hint = 0;
};

Error make_error(ErrorKind kind, std::string message);

// Drops the frontier entries that `c` supersedes and adds its last operation.
// Constant work per dependency, so long runs of concurrent changes stay linear.
void advance_frontier(std::unordered_map<PeerId, Counter>& frontier, const Change& c);

}  // namespace ve::crdt::detail
