/*
 * Applies operations to the in-memory document state and keeps the change history's index.
 * apply_op is the way in: it checks the container index, notes the write in the change log if that
 * is on, and hands the operation to the function for its type. Those functions check first and
 * write afterwards, so a refused operation leaves the containers as they were. Conflicts are
 * settled by comparing stamps made of Lamport time, peer and counter, which lets operations arrive
 * in different orders and still end in the same state. Sequence containers keep side arrays
 * indexed by node number, and these have to grow in step with the node sequence.
 */
#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

#include "state.hpp"
#include "utf8.hpp"

namespace ve::crdt::detail {

Error make_error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

// Gives the number of counters the operation uses up, which is also how far it moves Lamport time.
// An insert of 3 values with id counter 10 takes counters 10, 11 and 12, so the next operation of
// that change starts at 13.
Counter Op::len() const {
  return std::visit(
      [](const auto& b) -> Counter {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, InsertOp>) {
          return static_cast<Counter>(b.values.size());
        } else if constexpr (std::is_same_v<T, TextInsertOp>) {
          // Counts code points, not bytes, because apply_text_insert makes one node per code
          // point.
          return b.chars;
        } else if constexpr (std::is_same_v<T, DeleteOp>) {
          // A delete takes one counter for each element its spans name, summed over the spans.
          return b.total;
        } else {
          return 1;
        }
      },
      body);
}

// Maps equal keys to one index, adding the key at the end on first use. Map writes and root names
// store this index instead of the text, so existing entries in keys must keep their positions.
std::uint32_t DocState::intern(std::string_view key) {
  if (auto it = key_index.find(key); it != key_index.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(keys.size());
  keys.emplace_back(key);
  key_index.emplace(keys.back(), index);
  return index;
}

// Looks a key up without adding it, so a mere read does not grow the key table.
std::optional<std::uint32_t> DocState::find_key(std::string_view key) const {
  if (auto it = key_index.find(key); it != key_index.end()) return it->second;
  return std::nullopt;
}

namespace {

// One step of the SplitMix64 generator. It advances the caller's state, so successive containers
// get different seeds from one document generator.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Appends a container and returns its index. Growing the list may move its elements, so callers
// fetch their container references again afterwards.
std::uint32_t add_container(DocState& st, ContainerKind kind, std::uint32_t depth) {
  const auto index = static_cast<std::uint32_t>(st.containers.size());
  ContainerState& c = st.containers.emplace_back();
  c.kind = kind;
  c.depth = depth;
  c.sq().seq.seed(splitmix(st.rng));
  return index;
}

}  // namespace

// Finds or creates a root by name and kind together: a map and a list with the same name are two
// separate roots. Roots have depth 1, from which create_child counts upwards.
std::uint32_t DocState::root(std::string_view name, ContainerKind kind) {
  const std::uint32_t key = intern(name);
  if (auto it = roots.find({key, kind}); it != roots.end()) return it->second;
  const std::uint32_t index = add_container(*this, kind, 1);
  containers[index].is_root = true;
  containers[index].root_name = key;
  roots.emplace(std::pair{key, kind}, index);
  return index;
}

void History::append(Change change) {
  // The index is the size before the push, and the peer is read before the change is moved from.
  // lamport_of searches this list by counter, so a peer's changes have to be appended in counter
  // order.
  by_peer[change.peer].push_back(static_cast<std::uint32_t>(changes.size()));
  changes.push_back(std::move(change));
}

// Drops changes from the end until size are left. The last change is also the last entry in its
// peer's list, so one pop_back on each side keeps the two in step.
void History::truncate(std::size_t size) {
  // The kept encoding is one run of bytes with no marks to cut at, so it is discarded if it covers
  // a dropped change. With 10 changes encoded, truncate(8) resets it and truncate(12) keeps it.
  if (size < encoded.changes) encoded = EncodedHistory{};
  while (changes.size() > size) {
    auto it = by_peer.find(changes.back().peer);
    it->second.pop_back();
    if (it->second.empty()) by_peer.erase(it);
    changes.pop_back();
  }
}

// Finds the Lamport time of one operation by binary search over its peer's changes. With changes
// starting at counters 0 and 5, counter 7 falls in the second, and the result is that change's
// lamport plus 2.
std::optional<Lamport> History::lamport_of(OpId id) const {
  auto it = by_peer.find(id.peer);
  if (it == by_peer.end()) return std::nullopt;
  const auto& list = it->second;
  auto pos = std::upper_bound(list.begin(), list.end(), id.counter,
                              [this](Counter c, std::uint32_t i) { return c < changes[i].start; });
  // The counter lies before the first change held for this peer.
  if (pos == list.begin()) return std::nullopt;
  const Change& ch = changes[*(pos - 1)];
  // The nearest earlier change ends before this counter, so the operation falls in a gap or past
  // the last one known.
  if (id.counter >= ch.end()) return std::nullopt;
  return ch.lamport + (id.counter - ch.start);
}

namespace {

std::string id_text(OpId id) { return fmt::format("{:016x}@{}", id.peer, id.counter); }

Error unknown_element(OpId id, const ContainerState& c) {
  return make_error(ErrorKind::unknown_reference,
                    fmt::format("unknown element {} in {} container", id_text(id), to_string(c.kind)));
}

Error wrong_kind(std::string_view what, const ContainerState& c) {
  return make_error(ErrorKind::malformed, fmt::format("{} on a {} container", what, to_string(c.kind)));
}

// Refuses a child under a parent already at the limit, so the deepest container has depth
// kMaxNestingDepth exactly.
Result<void> check_depth(const ContainerState& parent) {
  if (parent.depth >= kMaxNestingDepth) {
    return std::unexpected(
        make_error(ErrorKind::limit_exceeded, fmt::format("containers nested deeper than {}", kMaxNestingDepth)));
  }
  return {};
}

// Creates a container identified by the operation that made it, which is why one id may create it
// once. The new index is recorded in by_op, but storing it in the parent's entry or element is
// left to the caller.
Result<std::uint32_t> create_child(DocState& st, std::uint32_t parent, OpId id, ContainerKind kind) {
  if (st.by_op.contains(id)) {
    return std::unexpected(make_error(ErrorKind::malformed, fmt::format("container {} created twice", id_text(id))));
  }
  const std::uint32_t index = add_container(st, kind, st.containers[parent].depth + 1);
  st.containers[index].id = id;
  st.containers[index].parent = parent;
  st.by_op.insert(id, index);
  return index;
}

// The origin node of an insert or move, checked to precede the new element in time.
Result<std::uint32_t> origin_node(const ContainerState& c, const std::optional<OpId>& origin, Lamport lamport) {
  // No origin means there is no element to stand after; kNil carries that on to the placement.
  if (!origin) return kNil;
  const std::uint32_t node = c.sq().seq.find(*origin);
  if (node == kNil) return std::unexpected(unknown_element(*origin, c));
  // Strictly earlier is required: for an origin at time 7, a new element at 7 is refused and one
  // at 8 is accepted.
  if (c.sq().seq.stamp(node).lamport >= lamport) {
    return std::unexpected(make_error(
        ErrorKind::malformed, fmt::format("element placed after {} carries an earlier time", id_text(*origin))));
  }
  return node;
}

// The element a movable-list operation names: the node that created it.
Result<std::uint32_t> movable_elem(const ContainerState& c, OpId id) {
  const std::uint32_t node = c.sq().seq.find(id);
  // Each move adds another node for the same element, so several nodes can lead to one entry in
  // elems. Only the id of its home node names the element; the id of a move finds a node here but
  // is refused.
  if (node == kNil || c.sq().elems[c.sq().slot_elem[node]].home != node) {
    return std::unexpected(unknown_element(id, c));
  }
  return c.sq().slot_elem[node];
}

// Finds the node the new one must follow once its stamp has been weighed against others at that
// origin. The search is bounded by the steps left in the budget, and running out is reported as a
// limit error.
Result<std::uint32_t> placed_after(const ContainerState& c, std::uint32_t origin, const Stamp& s, Budget& budget) {
  auto pred = c.sq().seq.placement(origin, s, budget.placement_steps_left);
  if (!pred) {
    return std::unexpected(make_error(ErrorKind::limit_exceeded, "import exceeds the placement work limit"));
  }
  return *pred;
}

Result<void> check_capacity(const ContainerState& c, std::uint64_t more) {
  // kNil marks the absence of a node, so node numbers must stay below it. The sum is taken in 64
  // bits and cannot wrap for a large insert.
  if (c.sq().seq.node_count() + more >= kNil) {
    return std::unexpected(make_error(ErrorKind::limit_exceeded, "sequence too long"));
  }
  return {};
}

// Last writer wins per key. A deletion stays as an entry that is not live but keeps its stamp, so
// an older write arriving later cannot bring the key back.
Result<void> apply_map_set(DocState& st, std::uint32_t ci, const MapSetOp& op, OpId id, Lamport lam) {
  if (st.containers[ci].kind != ContainerKind::map) return std::unexpected(wrong_kind("map write", st.containers[ci]));
  if (op.key >= st.keys.size()) return std::unexpected(make_error(ErrorKind::malformed, "unknown key"));
  std::uint32_t child = kNil;
  if (op.value.tag == OpValue::Tag::container) {
    if (auto r = check_depth(st.containers[ci]); !r) return r;
    // The child is created even if this write then loses to a newer one. Other operations may name
    // the child by its id and must still find it.
    auto c = create_child(st, ci, id, op.value.kind);
    if (!c) return std::unexpected(c.error());
    child = *c;
  }
  ContainerState& c = st.containers[ci];
  const Stamp s{lam, id.peer, id.counter};
  auto [entry, inserted] = c.map.try_emplace(op.key);
  MapEntry& e = *entry;
  // For an entry stamped at time 9, a write at time 7 changes nothing. An equal stamp does not win
  // either.
  if (inserted || s > e.stamp) {
    // Read before e.live is overwritten, since the live count below needs both the old and the new
    // state.
    const bool was_live = !inserted && e.live;
    e.stamp = s;
    e.live = op.value.tag != OpValue::Tag::tombstone;
    e.v = StoredValue{e.live && child == kNil ? op.value.value : Value{}, child};
    // Counts live keys by the difference: deleting a live key gives -1, writing to a deleted one
    // +1, and replacing one live value by another 0.
    c.map_live = c.map_live + (e.live ? 1 : 0) - (was_live ? 1 : 0);
  }
  return {};
}

// Inserts a run of values, the j-th taking counter id.counter + j and time lam + j. The position
// is searched once for the first element and the rest follow it directly.
Result<void> apply_insert(DocState& st, std::uint32_t ci, const InsertOp& op, OpId id, Lamport lam, Budget& budget) {
  const ContainerState& c0 = st.containers[ci];
  if (c0.kind != ContainerKind::list && c0.kind != ContainerKind::movable_list) {
    return std::unexpected(wrong_kind("list insert", c0));
  }
  if (op.values.empty()) return std::unexpected(make_error(ErrorKind::malformed, "empty insert"));
  auto origin = origin_node(c0, op.origin, lam);
  if (!origin) return std::unexpected(origin.error());
  if (auto r = check_capacity(c0, op.values.size()); !r) return r;
  bool has_child = false;
  for (const auto& v : op.values) {
    if (v.tag == OpValue::Tag::tombstone)
      return std::unexpected(make_error(ErrorKind::malformed, "deletion inside an insert"));
    has_child = has_child || v.tag == OpValue::Tag::container;
  }
  if (has_child) {
    if (auto r = check_depth(c0); !r) return r;
    // Ids are checked for the whole run before any child is made. Otherwise a clash at the third
    // value would leave the children of the first two behind.
    for (std::size_t j = 0; j < op.values.size(); ++j) {
      if (op.values[j].tag == OpValue::Tag::container &&
          st.by_op.contains(OpId{id.peer, id.counter + static_cast<Counter>(j)})) {
        return std::unexpected(make_error(ErrorKind::malformed, "container created twice"));
      }
    }
  }
  // The search can fail on the budget, so it too comes before the first child is created.
  auto pred = placed_after(c0, *origin, Stamp{lam, id.peer, id.counter}, budget);
  if (!pred) return std::unexpected(pred.error());

  std::vector<std::uint32_t> children;
  if (has_child) {
    // One entry per value, with kNil for those that are not containers, so that j indexes both
    // lists.
    children.assign(op.values.size(), kNil);
    for (std::size_t j = 0; j < op.values.size(); ++j) {
      if (op.values[j].tag != OpValue::Tag::container) continue;
      auto child = create_child(st, ci, OpId{id.peer, id.counter + static_cast<Counter>(j)}, op.values[j].kind);
      if (!child) return std::unexpected(child.error());
      children[j] = *child;
    }
  }
  // Fetched again because create_child may have moved the containers.
  ContainerState& c = st.containers[ci];
  const auto n = static_cast<std::uint32_t>(op.values.size());
  // The run gets consecutive node numbers, first to first + n - 1. The side arrays are indexed by
  // node number, so the loop below adds one entry per node in the same order.
  const std::uint32_t first = c.sq().seq.add_run(*pred, Stamp{lam, id.peer, id.counter}, n, true);
  const bool movable = c.kind == ContainerKind::movable_list;
  for (std::uint32_t j = 0; j < n; ++j) {
    StoredValue v{has_child && children[j] != kNil ? Value{} : op.values[j].value, has_child ? children[j] : kNil};
    if (movable) {
      const Stamp s{lam + j, id.peer, id.counter + j};
      c.sq().slot_elem.push_back(static_cast<std::uint32_t>(c.sq().elems.size()));
      // A new element's home and current slot are the same node. Value and position begin with the
      // same stamp but are kept apart, so later sets and moves compete separately. With lam 5 and
      // counter 20, the third element is stamped 7 and 22.
      c.sq().elems.push_back(MovableElem{std::move(v), s, first + j, first + j, s, false});
    } else {
      c.sq().list_values.push_back(std::move(v));
    }
  }
  return {};
}

Result<void> apply_text_insert(DocState& st, std::uint32_t ci, const TextInsertOp& op, OpId id, Lamport lam,
                               Budget& budget) {
  ContainerState& c = st.containers[ci];
  if (c.kind != ContainerKind::text) return std::unexpected(wrong_kind("text insert", c));
  std::vector<char32_t> cps;
  std::uint32_t count = 0;
  // The stated count must match the decoded one, because Op::len uses it for the counters taken. A
  // mismatch would give nodes ids that overlap the next operation or leave a gap.
  if (!decode_utf8(op.text, &cps, &count) || count == 0 || count != op.chars) {
    return std::unexpected(make_error(ErrorKind::malformed, "text insert is not UTF-8"));
  }
  auto origin = origin_node(c, op.origin, lam);
  if (!origin) return std::unexpected(origin.error());
  if (auto r = check_capacity(c, cps.size()); !r) return r;
  auto pred = placed_after(c, *origin, Stamp{lam, id.peer, id.counter}, budget);
  if (!pred) return std::unexpected(pred.error());
  c.sq().seq.add_run(*pred, Stamp{lam, id.peer, id.counter}, static_cast<std::uint32_t>(cps.size()), true);
  // Node n's character is at chars[n], so these go in straight after add_run and in the same
  // order.
  c.sq().chars.insert(c.sq().chars.end(), cps.begin(), cps.end());
  return {};
}

// Hides elements but leaves their nodes in place, since later operations may still use them as
// origins. Deleting an element again changes nothing, so concurrent deletes agree. The first loop
// checks that the targets exist before the second hides any.
Result<void> apply_delete(DocState& st, std::uint32_t ci, const DeleteOp& op) {
  ContainerState& c = st.containers[ci];
  if (c.kind == ContainerKind::map) return std::unexpected(wrong_kind("sequence delete", c));
  const bool movable = c.kind == ContainerKind::movable_list;
  for (const IdSpan& span : op.spans) {
    for (Counter k = 0; k < span.len; ++k) {
      const OpId target{span.peer, span.counter + k};
      if (movable) {
        if (auto e = movable_elem(c, target); !e) return std::unexpected(e.error());
      } else if (c.sq().seq.find(target) == kNil) {
        return std::unexpected(unknown_element(target, c));
      }
    }
  }
  for (const IdSpan& span : op.spans) {
    for (Counter k = 0; k < span.len; ++k) {
      const std::uint32_t node = c.sq().seq.find(OpId{span.peer, span.counter + k});
      if (movable) {
        MovableElem& e = c.sq().elems[c.sq().slot_elem[node]];
        e.deleted = true;
        // After a move the visible node is e.slot, not the home node the span names.
        c.sq().seq.set_visible(e.slot, false);
      } else {
        c.sq().seq.set_visible(node, false);
      }
    }
  }
  return {};
}

// Moves an element by adding a node and pointing the element at it. If an element at node 4 with
// position time 6 is moved at time 9 to node 12, node 4 is hidden and node 12 shown. A move at
// time 8 arriving later adds a node that stays hidden.
Result<void> apply_move(DocState& st, std::uint32_t ci, const MoveOp& op, OpId id, Lamport lam, Budget& budget) {
  ContainerState& c = st.containers[ci];
  if (c.kind != ContainerKind::movable_list) return std::unexpected(wrong_kind("move", c));
  auto elem = movable_elem(c, op.elem);
  if (!elem) return std::unexpected(elem.error());
  auto origin = origin_node(c, op.origin, lam);
  if (!origin) return std::unexpected(origin.error());
  if (auto r = check_capacity(c, 1); !r) return r;
  const Stamp s{lam, id.peer, id.counter};
  auto pred = placed_after(c, *origin, s, budget);
  if (!pred) return std::unexpected(pred.error());
  // The node is added hidden even when the move loses, because other operations may name it as
  // their origin. slot_elem needs its entry in either case.
  const std::uint32_t node = c.sq().seq.add_after(*pred, s, false);
  c.sq().slot_elem.push_back(*elem);
  MovableElem& e = c.sq().elems[*elem];
  if (s > e.pos_stamp) {
    const std::uint32_t old = e.slot;
    e.slot = node;
    e.pos_stamp = s;
    // A deleted element still takes its new position but stays hidden, so a delete prevails over a
    // move whichever arrives first.
    if (!e.deleted) {
      c.sq().seq.set_visible(old, false);
      c.sq().seq.set_visible(node, true);
    }
  }
  return {};
}

Result<void> apply_set(DocState& st, std::uint32_t ci, const SetOp& op, OpId id, Lamport lam) {
  ContainerState& c = st.containers[ci];
  if (c.kind != ContainerKind::movable_list) return std::unexpected(wrong_kind("set", c));
  auto elem = movable_elem(c, op.elem);
  if (!elem) return std::unexpected(elem.error());
  MovableElem& e = c.sq().elems[*elem];
  const Stamp s{lam, id.peer, id.counter};
  // Compared with the value's own stamp, not the position's, so a concurrent move and set both
  // take effect.
  if (s > e.value_stamp) {
    e.value_stamp = s;
    // A set carries a plain value, so an element that held a child container no longer points to
    // it.
    e.v = StoredValue{op.value, kNil};
  }
  return {};
}

// Notes a write before it happens, so that a sequence's order before it can be kept.
void note_write(DocState& st, std::uint32_t ci) {
  ChangeLog& log = st.log;
  // Containers from first_new on are not noted. Others are noted once, because by a second write
  // the earlier order would already be lost.
  if (ci >= log.first_new || log.written[ci]) return;
  log.written[ci] = 1;
  log.written_list.push_back(ci);
  const ContainerState& c = st.containers[ci];
  // Maps and text have no child elements in a sequence, and a numeric list holds no containers, so
  // there is no order of children to keep for them.
  const bool holds_elements =
      c.kind == ContainerKind::movable_list || (c.kind == ContainerKind::list && !c.sq().list_values.numeric());
  if (holds_elements) log.children_before.emplace(ci, element_children(c));
}

}  // namespace

// Lists the visible elements in order, giving a child's container index or kNil for a plain value.
// A list of 5, a map and a deleted element yields two entries: kNil and the map's index.
std::vector<std::uint32_t> element_children(const ContainerState& c) {
  std::vector<std::uint32_t> out;
  if (c.kind != ContainerKind::list && c.kind != ContainerKind::movable_list) return out;
  const SeqState& sq = c.sq();
  out.reserve(sq.seq.visible_count());
  for (std::uint32_t n = sq.seq.first(); n != kNil; n = sq.seq.next(n)) {
    if (!sq.seq.visible(n)) continue;
    if (c.kind == ContainerKind::list) {
      out.push_back(sq.list_values.numeric() ? kNil : sq.list_values.values()[n].child);
    } else {
      out.push_back(sq.elems[sq.slot_elem[n]].v.child);
    }
  }
  return out;
}

// Applies one operation whose first element has the given id and time. An error means the
// operation was refused; steps of the placement budget may have been spent by then.
Result<void> apply_op(DocState& st, const Op& op, OpId id, Lamport lamport, Budget& budget) {
  if (op.container >= st.containers.size()) {
    return std::unexpected(make_error(ErrorKind::unknown_reference, "unknown container"));
  }
  const std::uint32_t ci = op.container;
  // Must come before the dispatch, as it records the order the write is about to change.
  if (st.log.on) note_write(st, ci);
  return std::visit(
      [&](const auto& b) -> Result<void> {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MapSetOp>) {
          return apply_map_set(st, ci, b, id, lamport);
        } else if constexpr (std::is_same_v<T, InsertOp>) {
          return apply_insert(st, ci, b, id, lamport, budget);
        } else if constexpr (std::is_same_v<T, TextInsertOp>) {
          return apply_text_insert(st, ci, b, id, lamport, budget);
        } else if constexpr (std::is_same_v<T, DeleteOp>) {
          return apply_delete(st, ci, b);
        } else if constexpr (std::is_same_v<T, MoveOp>) {
          return apply_move(st, ci, b, id, lamport, budget);
        } else {
          return apply_set(st, ci, b, id, lamport);
        }
      },
      op.body);
}

}  // namespace ve::crdt::detail
