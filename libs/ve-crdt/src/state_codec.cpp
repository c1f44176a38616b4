// The state section of a snapshot: every container as it stands, CRDT metadata included,
// so that loading a document rebuilds it directly instead of replaying its history.
//
// Layout, integers LEB128 unless noted:
//   where the peer table starts, as 8 bytes little-endian from the section's start
//   keys:       count, then each as length + bytes (every key and root name, in the
//               document's own order)
//   containers: count, then each in creation order as a byte (kind | 0x10 for roots), the
//               root's key index or the creating operation's peer index, counter and the
//               container's nesting depth, then its body:
//     map           entry count, then each as key index, stamp, and a value item
//                   (kTombstone for a removed entry)
//     list          sequence, then one value item per element
//     text          sequence, then the characters as UTF-8
//     movable list  sequence without visibility, each position's element index, element
//                   count, then each element as value item, value stamp, position, home
//                   position, position stamp and a deleted byte
//   sequence:   element count, run count, then each run as peer index, counter, Lamport
//               time, length and (lists and text) a visible byte; elements come in document
//               order, deleted ones included, and a run's k-th element has counter and
//               Lamport time advanced by k
//   stamp:      peer index, counter, Lamport time less counter (zigzag)
//   peers:      at the end, as count, then each peer id as 8 bytes little-endian
//   value item: a value as in changes, kContainer + the child's container index, or
//               kF32Array covering several elements of a list

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "codec.hpp"
#include "utf8.hpp"
#include "wire.hpp"

namespace ve::crdt::detail {

namespace {

class StateEncoder {
 public:
  StateEncoder(const DocState& st, std::size_t size_hint) : st_(st), size_hint_(size_hint) {}

  void run(Writer& w) {
    w.out.reserve(w.out.size() + std::max(st_.containers.size() * 64, size_hint_));
    const std::size_t start = w.out.size();
    w.fixed64(0);  // where the peer table starts, known once the containers are written
    w.varint(st_.keys.size());
    for (const std::string& k : st_.keys) w.str(k);
    w.varint(st_.containers.size());
    // Each container's parts lie elsewhere on the heap; fetching the next ones while this
    // one is written hides most of the wait for them.
    const auto& all = st_.containers;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i + 2 < all.size()) all[i + 2].prefetch();
      container(w, all[i]);
    }
    const std::uint64_t at = w.out.size() - start;
    for (int i = 0; i < 8; ++i) w.out[start + i] = static_cast<std::uint8_t>(at >> (8 * i));
    w.varint(peers_.peers().size());
    for (PeerId p : peers_.peers()) w.fixed64(p);
  }

 private:
  std::uint32_t peer(PeerId p) { return peers_.index(p); }

  void stamp(Writer& w, const Stamp& s) {
    w.varint(peer(s.peer));
    w.varint(s.counter);
    write_lamport(w, s.counter, s.lamport);
  }

  void item(Writer& w, const StoredValue& v) {
    if (v.child != kNil) {
      w.u8(kContainer);
      w.varint(v.child);
    } else {
      write_value(w, v.value);
    }
  }

  // Writes the sequence; order_ holds its nodes in document order afterwards.
  void sequence(Writer& w, const SeqTree& seq, bool with_visibility) {
    seq.in_order(order_);
    seq.doc_runs(order_, with_visibility, runs_);
    w.varint(order_.size());
    w.varint(runs_.size());
    for (const SeqTree::RunSpec& r : runs_) {
      stamp(w, r.first);
      w.varint(r.len);
      if (with_visibility) w.u8(r.visible ? 1 : 0);
    }
  }

  // A list of bare numbers, packed where they fit float32s.
  void numbers(Writer& w, const std::vector<double>& v, const std::vector<std::uint32_t>& order) {
    const auto at = [&](std::size_t k) { return &v[order[k]]; };
    for (std::size_t k = 0; k < order.size();) {
      if (const std::size_t run = f32_run(k, order.size(), at); run >= kPackedRunMin) {
        write_f32_array(w, k, run, at);
        k += run;
      } else {
        write_value(w, Value{v[order[k++]]});
      }
    }
  }

  void container(Writer& w, const ContainerState& c) {
    w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c.kind) | (c.is_root ? kRootFlag : 0)));
    if (c.is_root) {
      w.varint(c.root_name);
    } else {
      w.varint(peer(c.id.peer));
      w.varint(c.id.counter);
      w.varint(c.depth);
    }
    switch (c.kind) {
      case ContainerKind::map: {
        w.varint(c.map.items().size());
        for (const auto& [key, e] : c.map.items()) {
          w.varint(key);
          stamp(w, e.stamp);
          if (e.live) {
            item(w, e.v);
          } else {
            w.u8(kTombstone);
          }
        }
        break;
      }
      case ContainerKind::list: {
        sequence(w, c.sq().seq, true);
        const auto& order = order_;
        if (c.sq().list_values.numeric()) {
          numbers(w, c.sq().list_values.numbers(), order);
          break;
        }
        const auto& values = c.sq().list_values.values();
        const auto at = [&](std::size_t k) {
          const StoredValue& v = values[order[k]];
          return v.child == kNil ? as_f64(v.value) : nullptr;
        };
        for (std::size_t k = 0; k < order.size();) {
          if (const std::size_t run = f32_run(k, order.size(), at); run >= kPackedRunMin) {
            write_f32_array(w, k, run, at);
            k += run;
          } else {
            item(w, values[order[k++]]);
          }
        }
        break;
      }
      case ContainerKind::text: {
        sequence(w, c.sq().seq, true);
        const auto& order = order_;
        std::string text;
        text.reserve(order.size());
        for (std::uint32_t n : order) append_utf8(text, c.sq().chars[n]);
        w.str(text);
        break;
      }
      case ContainerKind::movable_list: {
        sequence(w, c.sq().seq, false);
        const auto& order = order_;
        std::vector<std::uint32_t> position(order.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) position[order[i]] = i;
        for (std::uint32_t n : order) w.varint(c.sq().slot_elem[n]);
        w.varint(c.sq().elems.size());
        for (const MovableElem& e : c.sq().elems) {
          item(w, e.v);
          stamp(w, e.value_stamp);
          w.varint(position[e.slot]);
          w.varint(position[e.home]);
          stamp(w, e.pos_stamp);
          w.u8(e.deleted ? 1 : 0);
        }
        break;
      }
    }
  }

  const DocState& st_;
  std::size_t size_hint_;
  PeerTable peers_;
  std::vector<std::uint32_t> order_;
  std::vector<SeqTree::RunSpec> runs_;
};

class StateDecoder {
 public:
  StateDecoder(std::span<const std::uint8_t> bytes, DocState& out, std::uint64_t max_elements)
      : bytes_(bytes), r_(bytes), st_(out), elements_left_(max_elements) {}

  Result<void> run() {
    const std::uint64_t at = r_.fixed64();
    if (!r_.failed() && (at < 8 || at > bytes_.size())) r_.fail("peer table out of range");
    if (r_.failed()) return fail(ErrorKind::malformed, r_.error());
    Reader table(bytes_.subspan(at));
    const std::size_t peers = table.count(8);
    peers_.reserve(peers);
    for (std::size_t i = 0; i < peers && !table.failed(); ++i) peers_.push_back(table.fixed64());
    if (!table.failed() && !table.at_end()) table.fail("trailing bytes");
    if (table.failed()) {
      return std::unexpected(make_error(ErrorKind::malformed, fmt::format("malformed document state: {} (at byte {})",
                                                                          table.error(), at + table.offset())));
    }
    last_container_.assign(peers_.size(), 0);
    r_ = Reader(bytes_.subspan(0, at));
    r_.fixed64();

    const std::size_t keys = r_.count(1);
    st_.keys.reserve(keys);
    for (std::size_t i = 0; i < keys && !r_.failed(); ++i) {
      const std::string_view k = r_.str();
      if (r_.failed()) break;
      st_.keys.emplace_back(k);
      if (!st_.key_index.emplace(st_.keys.back(), static_cast<std::uint32_t>(i)).second) r_.fail("key listed twice");
    }

    const std::size_t containers = r_.count(2);
    st_.containers.reserve(containers);
    expected_depth_.assign(containers, 0);
    parents_.assign(containers, kNil);
    for (std::size_t i = 0; i < containers && !r_.failed(); ++i) container(static_cast<std::uint32_t>(i));
    if (!r_.failed() && !r_.at_end()) r_.fail("trailing bytes");
    if (r_.failed()) return fail(ErrorKind::malformed, r_.error());
    return {};
  }

 private:
  std::unexpected<Error> fail(ErrorKind kind, std::string_view what) {
    if (kind == ErrorKind::malformed) {
      return std::unexpected(
          make_error(kind, fmt::format("malformed document state: {} (at byte {})", what, r_.offset())));
    }
    return std::unexpected(make_error(kind, fmt::format("import refused: {}", what)));
  }

  PeerId peer() {
    const std::uint32_t i = r_.index(peers_.size(), "peer index out of range");
    return r_.failed() ? 0 : peers_[i];
  }

  Stamp stamp() {
    Stamp s;
    s.peer = peer();
    s.counter = r_.u32();
    s.lamport = read_lamport(r_, s.counter);
    return s;
  }

  // Sequence elements and map entries together may not outnumber the operations of the
  // history: each was made by one of its own.
  bool take_elements(std::uint64_t n) {
    if (n > elements_left_) {
      r_.fail("the state holds more elements than its history made");
      return false;
    }
    elements_left_ -= n;
    return true;
  }

  // A value item; a child container must come later, one level deeper, and be held once.
  void item(std::uint32_t holder, std::uint8_t tag, StoredValue& out) {
    if (tag != kContainer) {
      read_value(r_, tag, out.value);
      return;
    }
    const std::uint32_t child = r_.index(expected_depth_.size(), "container index out of range");
    if (r_.failed()) return;
    if (child <= holder) return r_.fail("a container holds an earlier one");
    if (expected_depth_[child] != 0) return r_.fail("a container is held twice");
    expected_depth_[child] = st_.containers[holder].depth + 1;
    parents_[child] = holder;
    out.child = child;
  }

  // Reads a sequence's runs into specs_.
  const std::vector<SeqTree::RunSpec>& sequence(bool with_visibility, std::size_t& count) {
    count = r_.count(1);  // each element takes at least a byte after the runs
    const std::size_t runs = r_.count(4);
    auto& specs = specs_;
    specs.clear();
    if (r_.failed() || !take_elements(count)) return specs;
    if (count >= kNil) {
      r_.fail("sequence too long");
      return specs;
    }
    specs.reserve(runs);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < runs && !r_.failed(); ++i) {
      SeqTree::RunSpec& s = specs.emplace_back();
      s.first = stamp();
      s.len = r_.u32();
      if (with_visibility) {
        const std::uint8_t v = r_.u8();
        if (v > 1) r_.fail("bad visibility");
        s.visible = v == 1;
      }
      constexpr std::uint64_t kMax = std::numeric_limits<Counter>::max();
      if (s.len == 0 || s.first.counter + std::uint64_t{s.len} > kMax ||
          s.first.lamport + std::uint64_t{s.len} > kMax) {
        r_.fail("bad element run");
      }
      total += s.len;
    }
    if (!r_.failed() && total != count) r_.fail("element runs do not add up");
    return specs;
  }

  void container(std::uint32_t index) {
    const std::uint8_t tag = r_.u8();
    if ((tag & ~kRootFlag) > static_cast<std::uint8_t>(ContainerKind::text)) return r_.fail("unknown container kind");
    ContainerState& c = st_.containers.emplace_back();
    c.kind = static_cast<ContainerKind>(tag & ~kRootFlag);
    c.is_root = (tag & kRootFlag) != 0;
    c.sq().seq.seed(st_.rng += 0x9E3779B97F4A7C15ull);
    c.parent = parents_[index];
    if (c.is_root) {
      c.root_name = r_.index(st_.keys.size(), "key index out of range");
      c.depth = 1;
      if (r_.failed()) return;
      if (expected_depth_[index] != 0) return r_.fail("a root is held by a container");
      if (!st_.roots.emplace(std::pair{c.root_name, c.kind}, index).second) return r_.fail("root listed twice");
    } else {
      const std::uint32_t p = r_.index(peers_.size(), "peer index out of range");
      c.id = OpId{r_.failed() ? 0 : peers_[p], r_.u32()};
      c.depth = r_.u32();
      if (r_.failed()) return;
      if (c.depth < 2 || c.depth > kMaxNestingDepth) return r_.fail("bad nesting depth");
      if (expected_depth_[index] != 0 && expected_depth_[index] != c.depth)
        return r_.fail("nesting depth does not match");
      // A peer makes its containers in counter order; ids then stay sorted and unique.
      if (std::uint64_t{c.id.counter} + 1 <= last_container_[p]) return r_.fail("containers out of order");
      last_container_[p] = std::uint64_t{c.id.counter} + 1;
      st_.by_op.insert(c.id, index);
    }
    switch (c.kind) {
      case ContainerKind::map: map(index); break;
      case ContainerKind::list: list(index); break;
      case ContainerKind::text: text(index); break;
      case ContainerKind::movable_list: movable(index); break;
    }
  }

  void map(std::uint32_t index) {
    const std::size_t n = r_.count(5);
    if (r_.failed() || !take_elements(n)) return;
    st_.containers[index].map.reserve(n);
    for (std::size_t i = 0; i < n && !r_.failed(); ++i) {
      const std::uint32_t key = r_.index(st_.keys.size(), "key index out of range");
      const Stamp s = stamp();
      const std::uint8_t tag = r_.u8();
      if (r_.failed()) return;
      auto [e, added] = st_.containers[index].map.try_emplace(key);
      if (!added) return r_.fail("map key listed twice");
      e->stamp = s;
      e->live = tag != kTombstone;
      if (e->live) item(index, tag, e->v);
      if (e->live) ++st_.containers[index].map_live;
    }
  }

  void list(std::uint32_t index) {
    std::size_t n = 0;
    const auto& runs = sequence(true, n);
    if (r_.failed()) return;
    ListValues values;
    values.reserve(n);
    while (values.size() < n && !r_.failed()) {
      const std::uint8_t tag = r_.u8();
      if (tag == kF64) {
        values.push_number(std::bit_cast<double>(r_.fixed64()));
      } else if (tag != kF32Array) {
        StoredValue v;
        item(index, tag, v);
        values.push_back(std::move(v));
      } else {
        const std::size_t k = read_f32_count(r_);
        if (k > n - values.size()) return r_.fail("float array longer than its list");
        for (std::size_t j = 0; j < k && !r_.failed(); ++j) values.push_number(read_f32(r_));
      }
    }
    if (r_.failed()) return;
    ContainerState& c = st_.containers[index];
    if (!c.sq().seq.assign(runs, nullptr)) return r_.fail("an element id appears twice");
    c.sq().list_values = std::move(values);
  }

  void text(std::uint32_t index) {
    std::size_t n = 0;
    const auto& runs = sequence(true, n);
    const std::string_view utf8 = r_.str();
    if (r_.failed()) return;
    ContainerState& c = st_.containers[index];
    std::uint32_t count = 0;
    c.sq().chars.reserve(n);
    if (!decode_utf8(utf8, &c.sq().chars, &count) || count != n) return r_.fail("text does not match its elements");
    if (!c.sq().seq.assign(runs, nullptr)) return r_.fail("an element id appears twice");
  }

  void movable(std::uint32_t index) {
    std::size_t n = 0;
    const auto& runs = sequence(false, n);
    if (r_.failed()) return;
    std::vector<std::uint32_t> slot_elem(n);
    for (std::size_t i = 0; i < n && !r_.failed(); ++i) slot_elem[i] = r_.u32();
    const std::size_t m = r_.count(10);
    if (r_.failed()) return;
    if (m > n) return r_.fail("more elements than positions");
    std::vector<MovableElem> elems(m);
    std::vector<std::uint8_t> visible(n, 0);
    for (std::size_t i = 0; i < m && !r_.failed(); ++i) {
      MovableElem& e = elems[i];
      item(index, r_.u8(), e.v);
      e.value_stamp = stamp();
      e.slot = r_.index(n, "position out of range");
      e.home = r_.index(n, "position out of range");
      e.pos_stamp = stamp();
      const std::uint8_t deleted = r_.u8();
      if (r_.failed()) return;
      if (deleted > 1) return r_.fail("bad deleted flag");
      e.deleted = deleted == 1;
      visible[e.slot] = e.deleted ? 0 : 1;
    }
    for (std::size_t i = 0; i < n && !r_.failed(); ++i) {
      if (slot_elem[i] >= m) return r_.fail("element index out of range");
    }
    for (std::size_t i = 0; i < m; ++i) {
      if (slot_elem[elems[i].slot] != i || slot_elem[elems[i].home] != i) {
        return r_.fail("element positions do not match");
      }
    }
    ContainerState& c = st_.containers[index];
    if (!c.sq().seq.assign(runs, visible.data())) return r_.fail("an element id appears twice");
    c.sq().slot_elem = std::move(slot_elem);
    c.sq().elems = std::move(elems);
  }

  std::span<const std::uint8_t> bytes_;
  Reader r_;
  DocState& st_;
  std::vector<PeerId> peers_;
  std::vector<std::uint64_t> last_container_;  // per peer, one past its last container's counter
  std::vector<std::uint32_t> expected_depth_;  // per container, 0 until something holds it
  std::vector<std::uint32_t> parents_;         // per container, kNil until something holds it
  std::vector<SeqTree::RunSpec> specs_;
  std::uint64_t elements_left_;
};

}  // namespace

void encode_state_into(Writer& w, const DocState& state, std::size_t size_hint) {
  StateEncoder(state, size_hint).run(w);
}

Result<void> decode_state(std::span<const std::uint8_t> bytes, DocState& out, std::uint64_t max_elements) {
  return StateDecoder(bytes, out, max_elements).run();
}

}  // namespace ve::crdt::detail
