#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ve/crdt/types.hpp"
#include "ve/crdt/version_vector.hpp"

namespace ve::crdt {

namespace detail {
struct DocCore;
}

class Map;
class List;
class MovableList;
class Text;

// What a map key or a list position can hold: a scalar value or a nested container.
using Container = std::variant<Map, List, MovableList, Text>;
using Entry = std::variant<Value, Container>;

// Handles are cheap to copy and keep their document's state alive; they stay valid when
// the Document object that produced them is moved or imports more changes.
class ContainerHandle {
 public:
  ContainerId id() const;
  ContainerKind kind() const;
  bool operator==(const ContainerHandle& other) const { return core_ == other.core_ && index_ == other.index_; }

 protected:
  ContainerHandle(std::shared_ptr<detail::DocCore> core, std::uint32_t index) : core_(std::move(core)), index_(index) {}
  std::shared_ptr<detail::DocCore> core_;
  std::uint32_t index_;
  friend struct detail::DocCore;
};

// Keys settle concurrent writes last-writer-wins by (Lamport time, peer).
class Map : public ContainerHandle {
 public:
  std::optional<Entry> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // Live keys in byte order.
  std::vector<std::string> keys() const;
  std::size_t size() const;

  Result<void> insert(std::string_view key, Value value);
  Result<Map> insert_map(std::string_view key);
  Result<List> insert_list(std::string_view key);
  Result<MovableList> insert_movable_list(std::string_view key);
  Result<Text> insert_text(std::string_view key);
  // Removing an absent key issues nothing.
  Result<void> remove(std::string_view key);

 private:
  using ContainerHandle::ContainerHandle;
  friend struct detail::DocCore;
};

class List : public ContainerHandle {
 public:
  std::size_t len() const;
  std::optional<Entry> get(std::size_t index) const;

  Result<void> insert(std::size_t index, Value value);
  // Consecutive values as one operation: cheaper than one insert per value.
  Result<void> insert_many(std::size_t index, std::span<const Value> values);
  Result<void> push(Value value) { return insert(len(), std::move(value)); }
  Result<Map> insert_map(std::size_t index);
  Result<List> insert_list(std::size_t index);
  Result<MovableList> insert_movable_list(std::size_t index);
  Result<Text> insert_text(std::size_t index);
  Result<void> remove(std::size_t index, std::size_t count = 1);

 private:
  using ContainerHandle::ContainerHandle;
  friend struct detail::DocCore;
};

// A list whose elements keep their identity when moved; concurrent moves of one element
// settle last-writer-wins, and a deleted element stays deleted whatever moved it.
class MovableList : public ContainerHandle {
 public:
  std::size_t len() const;
  std::optional<Entry> get(std::size_t index) const;

  Result<void> insert(std::size_t index, Value value);
  Result<void> insert_many(std::size_t index, std::span<const Value> values);
  Result<void> push(Value value) { return insert(len(), std::move(value)); }
  Result<Map> insert_map(std::size_t index);
  Result<List> insert_list(std::size_t index);
  Result<MovableList> insert_movable_list(std::size_t index);
  Result<Text> insert_text(std::size_t index);
  Result<void> remove(std::size_t index, std::size_t count = 1);
  // Afterwards the element that was at `from` is at `to`.
  Result<void> move(std::size_t from, std::size_t to);
  // Replaces the scalar value of the element at `index`, keeping its identity.
  Result<void> set(std::size_t index, Value value);

 private:
  using ContainerHandle::ContainerHandle;
  friend struct detail::DocCore;
};

// Collaboratively edited text; positions and lengths count Unicode code points.
class Text : public ContainerHandle {
 public:
  std::size_t len() const;
  std::string to_string() const;
  Result<void> insert(std::size_t pos, std::string_view utf8);
  Result<void> remove(std::size_t pos, std::size_t count);

 private:
  using ContainerHandle::ContainerHandle;
  friend struct detail::DocCore;
};

// The document's current state as plain data, for comparisons and diagnostics.
struct DeepValue {
  enum class Kind : std::uint8_t { value, map, list, movable_list, text };
  Kind kind = Kind::value;
  Value value;                                             // Kind::value
  std::string text;                                        // Kind::text
  std::vector<std::pair<std::string, DeepValue>> entries;  // Kind::map, by key
  std::vector<DeepValue> items;                            // Kind::list, Kind::movable_list

  bool operator==(const DeepValue& other) const;
  std::string to_string() const;
};

// Caps on what one import may make the document do; inputs beyond them are refused. The
// defaults hold projects far larger than real ones (a one-hour waveform is 180,000
// elements) while bounding the memory a hostile input can claim to a few GiB.
struct ImportLimits {
  std::size_t max_bytes = std::size_t{256} << 20;
  // Operation units: one per map write, move or set, one per inserted element or
  // character, one per deleted element.
  std::uint64_t max_ops = std::uint64_t{1} << 24;
  std::uint64_t max_changes = std::uint64_t{1} << 24;
  // Elements passed over while placing inserted elements among concurrent ones.
  std::uint64_t max_placement_steps = std::uint64_t{1} << 28;
};

// Where the bytes of an import come from, which decides whether a snapshot's state
// section may be used as it stands.
//   untrusted  anything from another machine (a peer's snapshot or updates, a file that
//              was handed over): the state section is never used; the document's state is
//              rebuilt from the history the bytes carry. A snapshot whose checksums fail is
//              refused.
//   own_file   a file this program wrote itself: loaded into an empty document, the state
//              section is used when its checksum shows it is the state of exactly the
//              history beside it, else the state is rebuilt from the history and the
//              import says so. A history that fails its checksum is refused whole.
enum class Trust : std::uint8_t { untrusted, own_file };

// What changed in a document since it began to track changes (Document::track_changes):
// which containers were written to or made, so that a reader can take again only those
// parts. It may name more than changed (writes an import undid stay in it), never less.
// Handles of another document always count as changed.
class ChangeSet {
 public:
  // The container was written to or made, or holds such a container at any depth.
  bool reaches(const ContainerHandle& container) const;
  // The container itself was written to or made.
  bool wrote(const ContainerHandle& container) const;
  // For each element now in the list, its position before the changes; none for an
  // element made since or one that holds no container.
  std::vector<std::optional<std::size_t>> positions_before(const List& list) const;
  std::vector<std::optional<std::size_t>> positions_before(const MovableList& list) const;
  // The positions of the list's elements whose containers the changes reach.
  std::vector<std::size_t> reached_positions(const List& list) const;
  std::vector<std::size_t> reached_positions(const MovableList& list) const;

 private:
  std::vector<std::optional<std::size_t>> positions(const ContainerHandle& list) const;
  std::vector<std::size_t> reached_in(const ContainerHandle& list) const;
  enum Mark : std::uint8_t { clean = 0, below = 1, written = 2 };
  Mark mark_of(const ContainerHandle& container) const;
  std::shared_ptr<const detail::DocCore> core_;
  bool everything_ = true;
  std::vector<std::uint8_t> marks_;  // per container
  // Element containers of each written sequence, in order, before its first write.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_before_;
  friend class Document;
};

struct ImportStatus {
  std::size_t applied = 0;        // changes new to the document
  std::size_t already_known = 0;  // changes it had before (imports are idempotent)
  // A trusted load whose state section could not be used: why. The state was rebuilt
  // from the history instead.
  std::optional<std::string> state_rebuilt;
};

// A CRDT document in automatic-commit mode: every edit is applied at once and collects in
// one pending change until commit(); exports and imports commit a pending change first.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // A new document (with its own peer id) holding the snapshot or updates in `bytes`.
  static Result<Document> from_bytes(std::span<const std::uint8_t> bytes, const ImportLimits& limits = {},
                                     Trust trust = Trust::untrusted);

  PeerId peer_id() const;

  // Root containers exist from their first use; a root is named by name and kind.
  Map get_map(std::string_view name);
  List get_list(std::string_view name);
  MovableList get_movable_list(std::string_view name);
  Text get_text(std::string_view name);

  // Seals the pending change into the history. Nothing pending: nothing happens.
  void commit();
  bool has_pending_changes() const;

  // Committed changes only.
  VersionVector version_vector() const;
  std::vector<OpId> frontiers() const;
  std::size_t change_count() const;

  // The whole history and the state, each with a BLAKE3 checksum (the state's bound to
  // the history's). A trusted load into an empty document takes the state directly;
  // every other import replays the history.
  Bytes export_snapshot();
  // The changes `since` lacks, in causal order.
  Bytes export_updates(const VersionVector& since);
  // Takes a snapshot or updates of any document. All or nothing: on error the document
  // is as before. Changes it already has are skipped.
  Result<ImportStatus> import(std::span<const std::uint8_t> bytes, const ImportLimits& limits = {},
                              Trust trust = Trust::untrusted);
  // The same, with a last word for the caller: `accept` is called with the changes in
  // place (the document reads as it would after the import) and answering false undoes
  // them all, failing with ErrorKind::refused. Called also when nothing was new.
  Result<ImportStatus> import(std::span<const std::uint8_t> bytes, const ImportLimits& limits, Trust trust,
                              const std::function<bool()>& accept);

  // Begins noting, from here on, every container that edits or imports write to or
  // make; a second call starts again from the state as it is then.
  void track_changes();
  void stop_tracking_changes();
  // What changed since track_changes(); tracking goes on. Without tracking, everything.
  ChangeSet changes() const;

  // A new document with the same history under a fresh peer id.
  Document fork();

  // Every root that holds something, by name.
  DeepValue deep_value() const;

 private:
  std::shared_ptr<detail::DocCore> core_;
};

}  // namespace ve::crdt
