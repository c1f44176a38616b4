#pragma once

#include <functional>
#include <map>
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

struct MapEntry {
  StoredValue v;
  Stamp stamp;
  bool live = false;
};

struct MovableElem {
  StoredValue v;
  Stamp value_stamp;
  std::uint32_t slot = kNil;  // the node where the element currently is
  std::uint32_t home = kNil;  // the node that created it (its id)
  Stamp pos_stamp;
  bool deleted = false;
};

struct ContainerState {
  ContainerKind kind = ContainerKind::map;
  bool is_root = false;
  std::uint32_t root_name = 0;  // key index, roots only
  OpId id;                      // non-roots only
  std::uint32_t depth = 1;

  std::unordered_map<std::uint32_t, MapEntry> map;  // key index -> entry
  std::uint32_t map_live = 0;

  SeqTree seq;
  std::vector<StoredValue> list_values;  // list: per node
  std::vector<char32_t> chars;           // text: per node
  std::vector<std::uint32_t> slot_elem;  // movable list: per node, its element
  std::vector<MovableElem> elems;        // movable list
};

struct DocState {
  PeerId peer = 0;
  std::vector<ContainerState> containers;
  std::unordered_map<OpId, std::uint32_t, OpIdHash> by_op;
  std::map<std::pair<std::uint32_t, ContainerKind>, std::uint32_t> roots;
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> key_index;
  VersionVector vv;
  std::vector<OpId> frontier;
  Lamport next_lamport = 0;
  std::uint64_t rng = 0;

  std::uint32_t intern(std::string_view key);
  std::optional<std::uint32_t> find_key(std::string_view key) const;
  std::uint32_t root(std::string_view name, ContainerKind kind);
};

struct History {
  std::vector<Change> changes;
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
  static Map map_handle(std::shared_ptr<DocCore> self, std::uint32_t index) {
    return Map(std::move(self), index);
  }
  static List list_handle(std::shared_ptr<DocCore> self, std::uint32_t index) {
    return List(std::move(self), index);
  }
  static MovableList movable_handle(std::shared_ptr<DocCore> self, std::uint32_t index) {
    return MovableList(std::move(self), index);
  }
  static Text text_handle(std::shared_ptr<DocCore> self, std::uint32_t index) {
    return Text(std::move(self), index);
  }
  static std::uint32_t index_of(const ContainerHandle& h) { return h.index_; }
  static const std::shared_ptr<DocCore>& core_of(const ContainerHandle& h) { return h.core_; }

  // Records and applies a local operation; returns the id it was given.
  Result<OpId> local(Op op);
  void commit();
  Result<ImportStatus> import(std::span<const std::uint8_t> bytes, const ImportLimits& limits);
  Bytes export_changes(const VersionVector& since, bool snapshot);
};

Error make_error(ErrorKind kind, std::string message);

// Drops the frontier entries that `c` supersedes and adds its last operation.
void advance_frontier(std::vector<OpId>& frontier, const Change& c);

}  // namespace ve::crdt::detail
