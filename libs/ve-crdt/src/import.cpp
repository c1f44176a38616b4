/*
 * Brings encoded changes into a document, either everything new or nothing. DocCore::import splits
 * off a state section if there is one and lets import_state take it for an empty document's own
 * file; otherwise it decodes the history, puts it in order with causal_order and runs each change
 * through an Applier while a Journal keeps what to undo. import_state leaves the history encoded
 * in `history.lazy`, and load_history has to expand those bytes before changes are looked up or
 * appended. Ops name containers and keys by blob index until they are rewritten to document
 * indexes.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <queue>
#include <unordered_map>

#include "codec.hpp"
#include "state.hpp"

namespace ve::crdt::detail {

namespace {

std::string id_text(PeerId peer, Counter counter) { return fmt::format("{:016x}@{}", peer, counter); }

Error missing(std::string message) { return make_error(ErrorKind::missing_dependency, std::move(message)); }

Error refused() { return make_error(ErrorKind::refused, "import refused by its caller's check"); }

// Orders the changes new to a document with version vector `vv` so that each comes after
// everything it depends on; changes the document already has are left out. Fails, naming
// a missing change, when some cannot be ordered with what the document and the blob hold.
Result<std::vector<std::uint32_t>> causal_order(const std::vector<Change>& changes, const VersionVector& vv,
                                                ImportStatus& status) {
  // One peer's new changes, as indexes into `changes` in counter order. `head` is the next one not
  // yet ordered and `at` the counter covered so far, so a head starting past `at` shows a gap.
  struct Chain {
    std::vector<std::uint32_t> items;
    std::size_t head = 0;
    Counter at = 0;
  };
  std::unordered_map<PeerId, Chain> chains;
  for (std::uint32_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    const Counter known = vv.get(c.peer);
    // Ends are exclusive. With 10 counters known, a change covering 5 to 9 ends at 10 and is
    // skipped, one starting at 10 is kept, and one covering 8 to 11 straddles the boundary and
    // fails below.
    if (c.end() <= known) {
      ++status.already_known;
      continue;
    }
    if (c.start < known) {
      return std::unexpected(
          make_error(ErrorKind::malformed, fmt::format("change {} overlaps known changes", id_text(c.peer, c.start))));
    }
    chains[c.peer].items.push_back(i);
  }
  std::size_t kept = 0;
  for (auto& [peer, chain] : chains) {
    chain.at = vv.get(peer);
    // Stability leaves two copies of a change in blob order, so the one with the lower index
    // survives the pass below.
    std::stable_sort(chain.items.begin(), chain.items.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return changes[a].start < changes[b].start; });
    std::vector<std::uint32_t> unique;
    for (std::uint32_t i : chain.items) {
      if (!unique.empty()) {
        const Change& prev = changes[unique.back()];
        const Change& c = changes[i];
        if (c.start == prev.start && c.len == prev.len) {
          ++status.already_known;  // the same change twice in one blob
          continue;
        }
        if (c.start < prev.end()) {
          return std::unexpected(
              make_error(ErrorKind::malformed, fmt::format("changes overlap at {}", id_text(c.peer, c.start))));
        }
      }
      unique.push_back(i);
    }
    chain.items = std::move(unique);
    kept += chain.items.size();
  }

  auto current = [&](PeerId p) {
    auto it = chains.find(p);
    return it != chains.end() ? it->second.at : vv.get(p);
  };

  std::vector<std::uint32_t> unmet(changes.size(), 0);
  struct Waiters {
    std::vector<std::pair<Counter, std::uint32_t>> list;
    std::size_t cursor = 0;
  };
  std::unordered_map<PeerId, Waiters> waiters;
  for (const auto& [peer, chain] : chains) {
    for (std::uint32_t i : chain.items) {
      const Change& c = changes[i];
      for (const OpId& d : c.deps) {
        if (d.peer == c.peer && d.counter >= c.start) {
          return std::unexpected(
              make_error(ErrorKind::malformed, fmt::format("change {} depends on itself", id_text(c.peer, c.start))));
        }
        // No chain has advanced yet, so this compares with what the document holds. At 5 it has
        // counters 0 to 4: a dependency on 4 is met, one on 5 waits.
        if (d.counter < current(d.peer)) continue;
        ++unmet[i];
        waiters[d.peer].list.emplace_back(d.counter, i);
      }
    }
  }
  for (auto& [peer, w] : waiters) std::sort(w.list.begin(), w.list.end());

  // A change is ready when its dependencies are met, it is the next of its peer and no gap lies
  // before it. It is pushed at the step that completes these conditions, so it enters the queue
  // once.
  auto is_ready = [&](std::uint32_t i) {
    const Change& c = changes[i];
    const Chain& chain = chains.at(c.peer);
    return unmet[i] == 0 && chain.head < chain.items.size() && chain.items[chain.head] == i && c.start == chain.at;
  };

  // Of the changes that are ready, the one earliest in the blob goes first: the blob's
  // own order is the order its writer applied them in, so a replay meets each change in
  // the state it was first applied to (a change may name a container that its writer
  // had without depending on the change that made it).
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ready;
  for (const auto& [peer, chain] : chains) {
    if (!chain.items.empty() && is_ready(chain.items.front())) ready.push(chain.items.front());
  }
  std::vector<std::uint32_t> order;
  order.reserve(kept);
  while (!ready.empty()) {
    const std::uint32_t i = ready.top();
    ready.pop();
    order.push_back(i);
    const Change& c = changes[i];
    Chain& chain = chains.at(c.peer);
    // The chain moves on before anything is tested, because is_ready and the wait loop both read
    // the new `at` and `head`.
    chain.at = c.end();
    ++chain.head;
    if (chain.head < chain.items.size() && is_ready(chain.items[chain.head])) ready.push(chain.items[chain.head]);
    if (auto it = waiters.find(c.peer); it != waiters.end()) {
      Waiters& w = it->second;
      // Frees everything that waited for a counter now covered. When `at` goes from 5 to 8,
      // entries for 5, 6 and 7 are taken off and one for 8 stays.
      while (w.cursor < w.list.size() && w.list[w.cursor].first < chain.at) {
        const std::uint32_t j = w.list[w.cursor++].second;
        --unmet[j];
        if (is_ready(j)) ready.push(j);
      }
    }
  }

  if (order.size() < kept) {
    for (const auto& [peer, chain] : chains) {
      if (chain.head >= chain.items.size()) continue;
      const Change& c = changes[chain.items[chain.head]];
      // The reported end is exclusive: with `at` 5 and a next change starting at 9, counters 5 to
      // 8 are lacking. Chains come in hash order, so which of several stalled ones gets named is
      // not fixed.
      if (c.start != chain.at) {
        return std::unexpected(missing(
            fmt::format("changes of peer {:016x} from counter {} to {} are missing", c.peer, chain.at, c.start)));
      }
      for (const OpId& d : c.deps) {
        if (d.counter >= current(d.peer)) {
          return std::unexpected(missing(fmt::format("change {} depends on {}, which is missing",
                                                     id_text(c.peer, c.start), id_text(d.peer, d.counter))));
        }
      }
    }
    return std::unexpected(missing("changes depend on each other in a cycle"));
  }
  return order;
}

// A change's Lamport time must follow its dependencies' and its peer's previous change's.
Result<void> check_times(const History& history, const Change& c) {
  auto fail = [&](std::string_view what) {
    return std::unexpected(
        make_error(ErrorKind::malformed, fmt::format("change {}: {}", id_text(c.peer, c.start), what)));
  };
  // Needs causal order: a dependency that is not yet in `history` fails like a wrong time. Equal
  // times fail too, so a dependency at 12 calls for 13 or more.
  for (const OpId& d : c.deps) {
    auto lam = history.lamport_of(d);
    if (!lam || *lam >= c.lamport) return fail("its time does not follow its dependencies");
  }
  if (c.start > 0) {
    auto lam = history.lamport_of(OpId{c.peer, c.start - 1});
    if (!lam || *lam >= c.lamport) return fail("its time does not follow its peer's previous change");
  }
  return {};
}

// Relies on a peer's changes coming in counter order, since the version is set without comparing.
// The next time is a maximum because a concurrent change may carry an older one; a change at time
// 10 with length 3 asks for at least 13.
void note_applied(DocState& st, const Change& c) {
  st.vv.set(c.peer, c.end());
  advance_frontier(st.frontier, c);
  st.next_lamport = std::max<Lamport>(st.next_lamport, c.lamport + c.len);
}

// What an import changes, kept so that a refused import can put everything back. Only the
// containers it writes to are saved, each before its first write: an update of one field
// of a large project saves one small map, not the project.
class Journal {
 public:
  // Has to be built before the first change is applied. The two lengths divide what was there from
  // what the import appends, and whatever lies past them is dropped on a roll back.
  explicit Journal(DocState& st)
      : st_(st),
        containers_(st.containers.size()),
        keys_(st.keys.size()),
        vv_(st.vv),
        frontier_(st.frontier),
        next_lamport_(st.next_lamport),
        touched_(st.containers.size(), 0) {}

  // Must come before the write it protects. A container added by this import needs no copy, and a
  // second copy would already hold the import's own writes.
  void touch(std::uint32_t index) {
    if (index >= containers_ || touched_[index]) return;
    touched_[index] = 1;
    saved_.emplace_back(index, st_.containers[index]);
  }

  // Works once, as the saved values are moved out. The history is not covered; the caller
  // truncates it separately.
  void roll_back() {
    for (auto& [index, c] : saved_) st_.containers[index] = std::move(c);
    // The lookups are cleaned first, because their entries are found through names and ids stored
    // in the containers erased below. The keys follow the same pattern.
    for (std::size_t i = containers_; i < st_.containers.size(); ++i) {
      const ContainerState& c = st_.containers[i];
      if (c.is_root) {
        st_.roots.erase({c.root_name, c.kind});
      } else {
        st_.by_op.erase(c.id);
      }
    }
    st_.containers.erase(st_.containers.begin() + static_cast<std::ptrdiff_t>(containers_), st_.containers.end());
    for (std::size_t k = keys_; k < st_.keys.size(); ++k) st_.key_index.erase(st_.keys[k]);
    st_.keys.resize(keys_);
    st_.vv = std::move(vv_);
    st_.frontier = std::move(frontier_);
    st_.next_lamport = next_lamport_;
  }

 private:
  DocState& st_;
  std::size_t containers_;
  std::size_t keys_;
  VersionVector vv_;
  std::unordered_map<PeerId, Counter> frontier_;
  Lamport next_lamport_;
  std::vector<std::uint8_t> touched_;
  std::vector<std::pair<std::uint32_t, ContainerState>> saved_;
};

// Applies ordered changes, turning blob indexes into document indexes on the way. It undoes
// nothing itself: after a failure a change may be half written, and the caller has to roll the
// journal back.
class Applier {
 public:
  Applier(DocState& work, History& history, Blob& blob, Journal& journal, const ImportLimits& limits)
      : work_(work),
        history_(history),
        blob_(blob),
        journal_(journal),
        containers_(blob.containers.size(), kNil),
        keys_(blob.strings.size(), kNil) {
    // One budget for the whole import, so the placement steps of all its changes add up.
    budget_.placement_steps_left = limits.max_placement_steps;
  }

  // Rewrites the ops in place and finally moves the change into the history, so a change can be
  // applied once only, and nothing may read it after the append.
  Result<void> apply(Change& c) {
    if (auto r = check_times(history_, c); !r) return r;
    Counter counter = c.start;
    Lamport lamport = c.lamport;
    for (Op& op : c.ops) {
      auto ci = container(op.container);
      if (!ci) return std::unexpected(wrap(c, ci.error()));
      op.container = *ci;
      if (auto* m = std::get_if<MapSetOp>(&op.body)) m->key = key(m->key);
      journal_.touch(op.container);
      if (auto r = apply_op(work_, op, OpId{c.peer, counter}, lamport, budget_); !r) {
        return std::unexpected(wrap(c, r.error()));
      }
      // An op takes as many counters and times as its length. In a change at counter 5 and time
      // 20, a first op of length 3 puts the second at counter 8 and time 23.
      const Counter len = op.len();
      counter += len;
      lamport += len;
    }
    note_applied(work_, c);
    history_.append(std::move(c));
    return {};
  }

 private:
  static Error wrap(const Change& c, const Error& e) {
    return make_error(e.kind, fmt::format("change {}: {}", id_text(c.peer, c.start), e.message));
  }

  // Looked up at first use and not up front, because a container may be made by an earlier change
  // of the same blob. The index is then kept for later ops.
  Result<std::uint32_t> container(std::uint32_t blob_index) {
    if (containers_[blob_index] != kNil) return containers_[blob_index];
    const BlobContainer& bc = blob_.containers[blob_index];
    std::uint32_t index;
    if (bc.is_root) {
      index = work_.root(blob_.strings[bc.name], bc.kind);
    } else {
      const std::uint32_t found = work_.by_op.find(bc.id);
      if (found == kNil || work_.containers[found].kind != bc.kind) {
        return std::unexpected(
            make_error(ErrorKind::unknown_reference,
                       fmt::format("unknown container {} {}", to_string(bc.kind), id_text(bc.id.peer, bc.id.counter))));
      }
      index = found;
    }
    containers_[blob_index] = index;
    return index;
  }

  std::uint32_t key(std::uint32_t blob_index) {
    if (keys_[blob_index] == kNil) keys_[blob_index] = work_.intern(blob_.strings[blob_index]);
    return keys_[blob_index];
  }

  DocState& work_;
  History& history_;
  Blob& blob_;
  Journal& journal_;
  std::vector<std::uint32_t> containers_;
  std::vector<std::uint32_t> keys_;
  Budget budget_;
};

}  // namespace

Result<ImportStatus> DocCore::import(std::span<const std::uint8_t> bytes, const ImportLimits& limits, Trust trust,
                                     const std::function<bool()>* accept) {
  if (bytes.size() > limits.max_bytes) {
    return std::unexpected(
        make_error(ErrorKind::limit_exceeded, fmt::format("import refused: {} bytes exceed the limit", bytes.size())));
  }
  // Comes before the emptiness test, the version and the journal, so rolling back returns to the
  // state this leaves, not to the one before the call.
  commit();
  auto split = split_state_snapshot(bytes);
  if (!split) return std::unexpected(split.error());
  std::optional<std::string> rebuilt;
  if (*split) {
    const StateSnapshot& snap = **split;
    const bool empty = state.containers.empty() && history.changes.empty() && history.lazy.empty();
    const bool wants_state = empty && trust == Trust::own_file;
    Digest history_digest{};
    if (snap.checked || wants_state) history_digest = history_digest_of(snap.history);
    if (snap.checked && history_digest != snap.history_digest) {
      return std::unexpected(
          make_error(ErrorKind::malformed, "malformed document encoding: the history does not match its checksum"));
    }
    // The state section is used only where it is the writer's own and provably the
    // state of this history; anywhere else the history is replayed, so that no state
    // can disagree with the history that travels beside it.
    const bool state_intact = snap.checked && state_digest_of(history_digest, snap.state) == snap.state_digest;
    // For the document's own file, a state with a wrong checksum or none is no error: the reason
    // goes into `rebuilt` and the history is replayed instead.
    if (wants_state) {
      if (!state_intact) {
        rebuilt = snap.checked ? "the state does not match its checksum" : "the state has no checksum";
      } else {
        auto loaded = import_state(snap.history, history_digest, snap.state, limits);
        // The check runs with the loaded state in place. The document was empty before, so undoing
        // means an empty state that keeps `peer`, `rng` and `log`.
        if (loaded && accept && !(*accept)()) {
          DocState empty;
          empty.peer = state.peer;
          empty.rng = state.rng;
          empty.log = std::move(state.log);
          state = std::move(empty);
          history = History{};
          return std::unexpected(refused());
        }
        // import_state changes nothing when it fails, so falling through to a replay is possible.
        // A limit is final, since the replay would decode the same history under the same limits.
        if (loaded || loaded.error().kind == ErrorKind::limit_exceeded) return loaded;
        rebuilt = loaded.error().message;
      }
    } else if (snap.checked && !state_intact && trust == Trust::untrusted) {
      return std::unexpected(
          make_error(ErrorKind::malformed, "malformed document encoding: the state does not match its checksum"));
    }
    bytes = snap.history;
  }
  // Times of earlier changes are looked up in the history, so its encoded form is expanded first.
  // `mark` below then counts those changes, and truncating keeps them.
  load_history();
  auto blob = decode_blob(bytes, limits);
  if (!blob) return std::unexpected(blob.error());
  ImportStatus status;
  status.state_rebuilt = std::move(rebuilt);
  auto order = causal_order(blob->changes, state.vv, status);
  if (!order) return std::unexpected(order.error());
  if (order->empty()) {
    if (accept && !(*accept)()) return std::unexpected(refused());
    return status;
  }

  // A refused change leaves no trace: the journal puts back what the changes before it did.
  Journal journal(state);
  const std::size_t mark = history.changes.size();
  Applier applier(state, history, *blob, journal, limits);
  for (std::uint32_t i : *order) {
    if (auto r = applier.apply(blob->changes[i]); !r) {
      journal.roll_back();
      history.truncate(mark);
      return std::unexpected(r.error());
    }
  }
  // Asked after everything is applied, so the check can look at the document as it would become.
  if (accept && !(*accept)()) {
    journal.roll_back();
    history.truncate(mark);
    return std::unexpected(refused());
  }
  status.applied = order->size();
  return status;
}

}  // namespace ve::crdt::detail

namespace ve::crdt::detail {

// Builds the new state aside and swaps it in after the last check. The whole history is ordered as
// new, against an empty version vector, which fits only an empty document.
Result<ImportStatus> DocCore::import_state(std::span<const std::uint8_t> history_blob, const Digest& history_digest,
                                           std::span<const std::uint8_t> state_bytes, const ImportLimits& limits) {
  auto blob = check_blob(history_blob, limits);
  if (!blob) return std::unexpected(blob.error());
  ImportStatus status;
  auto order = causal_order(blob->changes, VersionVector{}, status);
  if (!order) return std::unexpected(order.error());

  DocState fresh;
  fresh.peer = state.peer;
  fresh.rng = state.rng;
  History headers;
  for (std::uint32_t i : *order) {
    Change& c = blob->changes[i];
    if (auto r = check_times(headers, c); !r) return std::unexpected(r.error());
    note_applied(fresh, c);
    headers.append(std::move(c));
  }
  if (auto r = decode_state(state_bytes, fresh, blob->op_units); !r) return std::unexpected(r.error());
  // Everything the history writes to must be in the state.
  for (const BlobContainer& bc : blob->containers) {
    // load_history later maps these containers to indexes without testing for kNil, so the lookup
    // has to be known to succeed.
    bool found;
    if (bc.is_root) {
      const auto key = fresh.find_key(blob->strings[bc.name]);
      found = key && fresh.roots.contains({*key, bc.kind});
    } else {
      const std::uint32_t index = fresh.by_op.find(bc.id);
      found = index != kNil && fresh.containers[index].kind == bc.kind;
    }
    if (!found) {
      return std::unexpected(
          make_error(ErrorKind::malformed, "malformed document state: a container of the history is missing"));
    }
  }
  // Whoever watches the changes learns that everything may have changed.
  fresh.log = std::move(state.log);
  if (fresh.log.on) fresh.log.everything = true;
  state = std::move(fresh);
  history.lazy.assign(history_blob.begin(), history_blob.end());
  history.lazy_count = order->size();
  history.lazy_digest = history_digest;
  status.applied = order->size();
  return status;
}

// The loaded blob already is the encoding the next export would write, when its changes
// are in the order they are kept and its tables name nothing twice.
void DocCore::adopt_encoding(const Blob& blob, const std::vector<std::uint32_t>& order,
                             const std::vector<std::uint32_t>& containers) {
  // Cleared first: each early return below means the blob's encoding cannot be reused, and must
  // leave no half-built one behind.
  history.encoded = EncodedHistory{};
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    if (order[i] != i) return;
  }
  if (order.size() != blob.changes.size()) return;
  EncodedHistory t;
  for (PeerId p : blob.peers) {
    if (!t.peers.add(p)) return;
  }
  // Interning may add keys to the state, so `key_map` is sized only afterwards. If two strings get
  // keys 7 and 3, key_map[7] becomes 0 and key_map[3] becomes 1; a slot already taken means a
  // repeated name.
  for (const std::string& name : blob.strings) t.strings.push_back(state.intern(name));
  t.key_map.assign(state.keys.size(), kNil);
  for (std::uint32_t i = 0; i < t.strings.size(); ++i) {
    if (t.key_map[t.strings[i]] != kNil) return;
    t.key_map[t.strings[i]] = i;
  }
  t.containers = containers;
  t.container_map.assign(state.containers.size(), kNil);
  for (std::uint32_t i = 0; i < t.containers.size(); ++i) {
    if (t.container_map[t.containers[i]] != kNil) return;
    t.container_map[t.containers[i]] = i;
  }
  t.body.assign(history.lazy.begin() + static_cast<std::ptrdiff_t>(blob.changes_at), history.lazy.end());
  t.changes = blob.changes.size();
  history.encoded = std::move(t);
}

void DocCore::load_history() {
  if (history.lazy.empty()) return;
  const ImportLimits unlimited{~std::size_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}};
  auto blob = decode_blob(history.lazy, unlimited);
  ImportStatus ignored;
  auto order = blob ? causal_order(blob->changes, VersionVector{}, ignored) : std::unexpected(blob.error());
  // The blob passed the same checks when the snapshot was loaded.
  if (!order) std::abort();
  std::vector<std::uint32_t> containers(blob->containers.size());
  for (std::size_t i = 0; i < containers.size(); ++i) {
    const BlobContainer& bc = blob->containers[i];
    containers[i] = bc.is_root ? state.root(blob->strings[bc.name], bc.kind) : state.by_op.find(bc.id);
  }
  std::vector<std::uint32_t> keys(blob->strings.size(), kNil);
  // Copies bytes out of `lazy`, so it has to come before that is emptied.
  adopt_encoding(*blob, *order, containers);
  for (std::uint32_t i : *order) {
    Change& c = blob->changes[i];
    // Only the history is filled here. The state already contains the effect of these ops, so they
    // are translated to document indexes but not applied again.
    for (Op& op : c.ops) {
      op.container = containers[op.container];
      if (auto* m = std::get_if<MapSetOp>(&op.body)) {
        if (keys[m->key] == kNil) keys[m->key] = state.intern(blob->strings[m->key]);
        m->key = keys[m->key];
      }
    }
    history.append(std::move(c));
  }
  // An empty `lazy` is what marks the history as loaded, so it is emptied after the last change is
  // in.
  history.lazy = Bytes{};
  history.lazy_count = 0;
}

}  // namespace ve::crdt::detail
