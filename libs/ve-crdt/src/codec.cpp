/*
 * Turns changes into bytes and back, and splits and builds snapshots that join a history to a
 * ready state. While writing changes, the Encoder numbers peers, keys and containers in order of
 * first use, then puts those tables ahead of the changes. The Decoder reads the tables first and
 * checks the indexes against them, so the two must agree on the order of fields. For full exports,
 * export_changes keeps the tables and encoded changes in the history and appends what is new.
 * Version vectors have a small encoding of their own on the same Writer and Reader.
 */
#include "codec.hpp"
#include "ve/base/blake3.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "utf8.hpp"
#include "wire.hpp"

namespace ve::crdt::detail {

namespace {

// ---- encoding ---------------------------------------------------------------------------

class Encoder {
 public:
  // The tables live in the EncodedHistory passed in, not in the encoder. A later encoder given the
  // same one goes on with the same numbers, which the bytes already written depend on.
  Encoder(const DocState& st, EncodedHistory& t) : st_(st), t_(t) {}

  std::uint32_t peer(PeerId p) { return t_.peers.index(p); }
  // Translates a document key index into the blob's own string number, handed out at first use.
  // Keys 7, 2, 7 become 0, 1, 0, and the strings table then holds 7 and 2.
  std::uint32_t key(std::uint32_t k) {
    // The document may have gained keys since the map was last sized. The new places start as
    // kNil, meaning not yet numbered.
    if (k >= t_.key_map.size()) t_.key_map.resize(st_.keys.size(), kNil);
    if (t_.key_map[k] == kNil) {
      t_.key_map[k] = static_cast<std::uint32_t>(t_.strings.size());
      t_.strings.push_back(k);
    }
    return t_.key_map[k];
  }
  // Works like key. Containers that no encoded operation names stay out of the table.
  std::uint32_t container(std::uint32_t c) {
    if (c >= t_.container_map.size()) t_.container_map.resize(st_.containers.size(), kNil);
    if (t_.container_map[c] == kNil) {
      t_.container_map[c] = static_cast<std::uint32_t>(t_.containers.size());
      t_.containers.push_back(c);
    }
    return t_.container_map[c];
  }

  void value(Writer& w, const Value& v) { write_value(w, v); }

  // A new container is written as its kind alone. Its id is not needed, because it equals the id
  // of the operation or inserted element that creates it.
  void op_value(Writer& w, const OpValue& v) {
    if (v.tag == OpValue::Tag::container) {
      w.u8(kContainer);
      w.u8(static_cast<std::uint8_t>(v.kind));
    } else {
      value(w, v.value);
    }
  }

  void id(Writer& w, OpId id) {
    w.varint(peer(id.peer));
    w.varint(id.counter);
  }

  // Shifts the peer number up by one so that 0 can mean no origin. Peer number 0 with counter 7 is
  // written as 1, 7.
  void origin(Writer& w, const std::optional<OpId>& o) {
    if (!o) {
      w.varint(0);
      return;
    }
    w.varint(std::uint64_t{peer(o->peer)} + 1);
    w.varint(o->counter);
  }

  // Writes the container number, a tag and the fields of that type. The operation's own id is left
  // out: it follows from the change's start and the lengths of the operations before it.
  void op(Writer& w, const Op& op) {
    w.varint(container(op.container));
    std::visit(
        [&](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, MapSetOp>) {
            // A deletion is a map write with a tombstone in memory, but gets its own tag here and
            // so needs no value.
            if (b.value.tag == OpValue::Tag::tombstone) {
              w.u8(kMapDelete);
              w.varint(key(b.key));
            } else {
              w.u8(kMapSet);
              w.varint(key(b.key));
              op_value(w, b.value);
            }
          } else if constexpr (std::is_same_v<T, InsertOp>) {
            w.u8(kInsert);
            origin(w, b.origin);
            // Counts values, not encoded items: a packed run of 8 floats counts as 8. The decoder
            // fills up to this number.
            w.varint(b.values.size());
            // Gives null for a container, which therefore ends a run of floats.
            const auto at = [&](std::size_t k) {
              return b.values[k].tag == OpValue::Tag::value ? as_f64(b.values[k].value) : nullptr;
            };
            for (std::size_t k = 0; k < b.values.size();) {
              // A long enough run of floats shares one tag and count. Shorter runs are written
              // value by value, and the decoder accepts both forms mixed in one insert.
              if (const std::size_t run = f32_run(k, b.values.size(), at); run >= kPackedRunMin) {
                write_f32_array(w, k, run, at);
                k += run;
              } else {
                op_value(w, b.values[k++]);
              }
            }
          } else if constexpr (std::is_same_v<T, TextInsertOp>) {
            w.u8(kTextInsert);
            origin(w, b.origin);
            // The number of code points is not written; the decoder counts them again from the
            // text.
            w.str(b.text);
          } else if constexpr (std::is_same_v<T, DeleteOp>) {
            w.u8(kDelete);
            w.varint(b.spans.size());
            for (const auto& s : b.spans) {
              id(w, OpId{s.peer, s.counter});
              w.varint(s.len);
            }
          } else if constexpr (std::is_same_v<T, MoveOp>) {
            w.u8(kMove);
            id(w, b.elem);
            origin(w, b.origin);
          } else {
            w.u8(kSet);
            id(w, b.elem);
            value(w, b.value);
          }
        },
        op.body);
  }

  // Writes a change without its length, which the decoder adds up from the operations. The field
  // order must match Decoder::change.
  void change(Writer& w, const Change& c) {
    w.varint(peer(c.peer));
    w.varint(c.start);
    w.varint(c.lamport);
    w.varint(c.deps.size());
    for (const auto& d : c.deps) id(w, d);
    w.varint(c.ops.size());
    for (const auto& o : c.ops) op(w, o);
  }

  Bytes finish(std::uint8_t kind, const Writer& body, std::size_t change_count) {
    Writer w;
    finish_into(w, kind, body, change_count);
    return std::move(w.out);
  }

  // Appends the whole blob to `w`.
  void finish_into(Writer& w, std::uint8_t kind, const Writer& body, std::size_t change_count) {
    finish_into(w, kind, body.out, change_count);
  }
  void finish_into(Writer& w, std::uint8_t kind, std::span<const std::uint8_t> body, std::size_t change_count) {
    // Container entries name peers and strings, so they are laid out first.
    Writer ctable;
    ctable.varint(t_.containers.size());
    // key and id can add strings and peers while this loop runs. That is why the peer and string
    // tables are written after it, though they stand earlier in the blob.
    for (std::uint32_t ci : t_.containers) {
      const ContainerState& c = st_.containers[ci];
      // Kind and root flag share one byte. The flag tells the reader whether a name or a creating
      // id follows.
      ctable.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c.kind) | (c.is_root ? kRootFlag : 0)));
      if (c.is_root) {
        ctable.varint(key(c.root_name));
      } else {
        id(ctable, c.id);
      }
    }
    w.raw(kMagic, sizeof kMagic);
    w.u8(kFormatVersion);
    w.u8(kind);
    w.varint(t_.peers.peers().size());
    for (PeerId p : t_.peers.peers()) w.fixed64(p);
    w.varint(t_.strings.size());
    for (std::uint32_t k : t_.strings) w.str(st_.keys[k]);
    // The extra 10 bytes are room for the change count, the longest a 64-bit varint can be.
    w.out.reserve(w.out.size() + ctable.out.size() + body.size() + 10);
    w.raw(ctable.out.data(), ctable.out.size());
    w.varint(change_count);
    w.raw(body.data(), body.size());
  }

 private:
  const DocState& st_;
  EncodedHistory& t_;
};

// ---- decoding ---------------------------------------------------------------------------

class Decoder {
 public:
  // With `keep_ops` false the operations are checked as strictly but not kept: the changes
  // come back with their headers only.
  Decoder(std::span<const std::uint8_t> bytes, const ImportLimits& limits, bool keep_ops = true)
      : r_(bytes), limits_(limits), keep_ops_(keep_ops) {}

  // Reads the sections in the order finish_into writes them. A failure stays recorded in the
  // reader and stops the loops, so many reads go unchecked and the error is picked up later.
  Result<Blob> run() {
    for (std::uint8_t m : kMagic) {
      if (r_.u8() != m) return fail(ErrorKind::malformed, "not a document encoding");
    }
    const std::uint8_t version = r_.u8();
    // Tells input that ends before the version byte from input with a version this code does not
    // read.
    if (r_.failed()) return fail(ErrorKind::malformed, "not a document encoding");
    if (version != kFormatVersion) {
      return std::unexpected(
          make_error(ErrorKind::unsupported_version, fmt::format("unsupported encoding version {}", version)));
    }
    blob_.kind = r_.u8();
    if (!r_.failed() && blob_.kind != kKindSnapshot && blob_.kind != kKindUpdates) r_.fail("unknown blob kind");

    // The argument is a lower bound on the size of one entry: eight bytes for a peer, one for a
    // string's length, two for a container's tag and index.
    const std::size_t peers = r_.count(8);
    blob_.peers.reserve(peers);
    for (std::size_t i = 0; i < peers && !r_.failed(); ++i) blob_.peers.push_back(r_.fixed64());

    const std::size_t strings = r_.count(1);
    blob_.strings.reserve(strings);
    for (std::size_t i = 0; i < strings && !r_.failed(); ++i) blob_.strings.emplace_back(r_.str());

    const std::size_t containers = r_.count(2);
    blob_.containers.reserve(containers);
    for (std::size_t i = 0; i < containers && !r_.failed(); ++i) {
      const std::uint8_t tag = r_.u8();
      BlobContainer c;
      // The root flag is masked off first, so the same limit holds for roots and children.
      if ((tag & ~kRootFlag) > static_cast<std::uint8_t>(ContainerKind::text)) r_.fail("unknown container kind");
      c.kind = static_cast<ContainerKind>(tag & ~kRootFlag);
      c.is_root = (tag & kRootFlag) != 0;
      if (c.is_root) {
        c.name = r_.index(blob_.strings.size(), "string index out of range");
      } else {
        c.id = id();
      }
      blob_.containers.push_back(c);
    }

    const std::size_t changes = r_.count(4);
    // The position just after the change count, where the encoder's body begins.
    blob_.changes_at = r_.offset();
    // Checked before reserve, so a count over the limit does not cause an allocation.
    if (changes > limits_.max_changes) return fail(ErrorKind::limit_exceeded, "too many changes");
    blob_.changes.reserve(changes);
    for (std::size_t i = 0; i < changes && !r_.failed(); ++i) {
      auto c = change();
      if (!c) return std::unexpected(c.error());
      blob_.changes.push_back(std::move(*c));
    }
    // The blob must fill the input exactly; bytes after the last change are an error.
    if (!r_.failed() && !r_.at_end()) r_.fail("trailing bytes");
    if (r_.failed()) return fail(ErrorKind::malformed, r_.error());
    blob_.op_units = total_ops_;
    return std::move(blob_);
  }

 private:
  // Malformed input is reported with the byte position reached. Refusals over a limit leave it
  // out, as no particular byte is wrong.
  std::unexpected<Error> fail(ErrorKind kind, std::string_view what) {
    if (kind == ErrorKind::malformed) {
      return std::unexpected(
          make_error(kind, fmt::format("malformed document encoding: {} (at byte {})", what, r_.offset())));
    }
    return std::unexpected(make_error(kind, fmt::format("import refused: {}", what)));
  }

  PeerId peer() {
    const std::uint32_t i = r_.index(blob_.peers.size(), "peer index out of range");
    // On failure the index means nothing and the table may be empty, so 0 is returned without a
    // lookup. The recorded failure makes the caller discard it.
    return r_.failed() ? 0 : blob_.peers[i];
  }

  OpId id() {
    OpId v;
    v.peer = peer();
    v.counter = r_.u32();
    return v;
  }

  // Undoes the shift by one: 0 is no origin, 1 is peer number 0. Broken input also gives nullopt,
  // so callers must look at the reader's state to tell the two apart.
  std::optional<OpId> origin() {
    const std::uint64_t p = r_.varint();
    if (p == 0 || r_.failed()) return std::nullopt;
    if (p - 1 >= blob_.peers.size()) {
      r_.fail("peer index out of range");
      return std::nullopt;
    }
    return OpId{blob_.peers[p - 1], r_.u32()};
  }

  // Both branches move the reader past the value, so checking and reading stay at the same
  // position.
  void value(std::uint8_t tag, Value& out) {
    if (keep_ops_) {
      read_value(r_, tag, out);
    } else {
      skip_value(r_, tag);
    }
  }

  void op_value(bool allow_container, OpValue& v) {
    const std::uint8_t tag = r_.u8();
    if (tag == kContainer) {
      if (!allow_container) r_.fail("container where only a value may stand");
      const std::uint8_t kind = r_.u8();
      if (kind > static_cast<std::uint8_t>(ContainerKind::text)) r_.fail("unknown container kind");
      v.tag = OpValue::Tag::container;
      v.kind = static_cast<ContainerKind>(kind);
      return;
    }
    value(tag, v.value);
  }

  // Reads one operation into `o`; false when the input is malformed.
  bool op(Op& o) {
    o.container = r_.index(blob_.containers.size(), "container index out of range");
    const std::uint8_t tag = r_.u8();
    if (r_.failed()) return false;
    switch (tag) {
      case kMapSet: {
        // Starts from a fresh body, which matters when checking, since o is then one operation
        // used again and again.
        MapSetOp& m = o.body.emplace<MapSetOp>();
        m.key = r_.index(blob_.strings.size(), "string index out of range");
        op_value(true, m.value);
        break;
      }
      case kMapDelete: {
        // Becomes a map write with a tombstone, so that applying it takes the same path as other
        // writes to the key.
        MapSetOp m;
        m.key = r_.index(blob_.strings.size(), "string index out of range");
        m.value.tag = OpValue::Tag::tombstone;
        o.body = std::move(m);
        break;
      }
      case kInsert: {
        auto origin_id = origin();
        const std::size_t n = r_.count(1);
        if (n == 0) r_.fail("empty insert");
        // Checking only counts the values; reading keeps them.
        InsertOp* ins = keep_ops_ ? &o.body.emplace<InsertOp>() : nullptr;
        if (ins) {
          ins->origin = origin_id;
          ins->values.reserve(n);
        }
        OpValue scratch;
        std::size_t seen = 0;
        // seen counts values, not rounds. An insert of 10 made of one value, a packed run of 8 and
        // another value takes three rounds.
        while (seen < n && !r_.failed()) {
          // Only looks at the tag, because op_value reads it for itself. A packed run consumes it
          // below.
          if (r_.peek() != kF32Array) {
            op_value(true, ins ? ins->values.emplace_back() : scratch);
            ++seen;
            continue;
          }
          r_.u8();
          const std::size_t k = read_f32_count(r_);
          // seen is below n here, so the subtraction cannot wrap. With n at 10 and 4 values seen,
          // a run of 7 is refused and one of 6 is accepted.
          if (k > n - seen) r_.fail("float array longer than its insert");
          if (ins) {
            for (std::size_t j = 0; j < k && !r_.failed(); ++j)
              ins->values.emplace_back().value.emplace<double>(read_f32(r_));
          } else {
            // Packed floats take four bytes each, so checking can step over them without reading.
            r_.skip(4 * k);
          }
          seen += k;
        }
        // No InsertOp was stored, so o.len() would measure whatever the scratch operation held
        // before. change takes the length from here instead.
        if (!ins) checked_len_ = n;
        break;
      }
      case kTextInsert: {
        TextInsertOp t;
        t.origin = origin();
        t.text = std::string(r_.str());
        // Also fills t.chars, which Op::len needs, so the text is decoded even when operations are
        // not kept.
        if (!r_.failed() && (!decode_utf8(t.text, nullptr, &t.chars) || t.chars == 0)) {
          r_.fail("text insert is not UTF-8");
        }
        o.body = std::move(t);
        break;
      }
      case kDelete: {
        DeleteOp d;
        const std::size_t n = r_.count(3);
        if (n == 0) r_.fail("empty delete");
        d.spans.reserve(n);
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < n && !r_.failed(); ++i) {
          IdSpan s;
          const OpId start = id();
          s.peer = start.peer;
          s.counter = start.counter;
          s.len = r_.u32();
          // A span covers at least one counter, and its end must fit in a Counter. The sum is made
          // in 64 bits so that it cannot wrap before the comparison.
          if (s.len == 0 || std::uint64_t{s.counter} + s.len > std::numeric_limits<Counter>::max()) {
            r_.fail("bad deletion span");
          }
          total += s.len;
          // The total becomes the operation's length in counters, so it has the same limit. Spans
          // naming the same element twice count twice.
          if (total > std::numeric_limits<Counter>::max()) r_.fail("deletion too long");
          d.spans.push_back(s);
        }
        d.total = static_cast<Counter>(total);
        o.body = std::move(d);
        break;
      }
      case kMove: {
        MoveOp m;
        m.elem = id();
        m.origin = origin();
        o.body = m;
        break;
      }
      case kSet: {
        SetOp s;
        s.elem = id();
        value(r_.u8(), s.value);
        o.body = std::move(s);
        break;
      }
      default: r_.fail("unknown operation tag"); return false;
    }
    return !r_.failed();
  }

  // Reads one change and works out its length from its operations. The length is needed even when
  // the operations are not kept, because the header gives the counters the change covers.
  Result<Change> change() {
    Change c;
    c.peer = peer();
    c.start = r_.u32();
    c.lamport = r_.u32();
    const std::size_t deps = r_.count(2);
    c.deps.reserve(deps);
    for (std::size_t i = 0; i < deps && !r_.failed(); ++i) c.deps.push_back(id());
    const std::size_t ops = r_.count(2);
    // A change without operations would cover no counters.
    if (!r_.failed() && ops == 0) r_.fail("change without operations");
    if (keep_ops_) c.ops.reserve(ops);
    std::uint64_t len = 0;
    for (std::size_t i = 0; i < ops && !r_.failed(); ++i) {
      Op& o = keep_ops_ ? c.ops.emplace_back() : scratch_;
      // Cleared for each operation, or an insert's length would be used for the next one too. An
      // insert of 5 followed by a map write must add 5 and then 1.
      checked_len_ = 0;
      if (!op(o)) break;
      len += checked_len_ != 0 ? checked_len_ : o.len();
    }
    if (r_.failed()) return fail(ErrorKind::malformed, r_.error());
    constexpr std::uint64_t kMax = std::numeric_limits<Counter>::max();
    // Both the counters and the Lamport times run on from their starts by len. The sums are
    // 64-bit, so the ends can be tested before they are stored in narrower types.
    if (c.start + len > kMax || c.lamport + len > kMax) {
      return fail(ErrorKind::malformed, "operation counters overflow");
    }
    total_ops_ += len;
    // The limit covers the whole blob and counts counters: one insert of 1000 values weighs 1000.
    if (total_ops_ > limits_.max_ops) return fail(ErrorKind::limit_exceeded, "too many operations");
    c.len = static_cast<Counter>(len);
    return c;
  }

  Reader r_;
  // Held by reference, so the limits must outlive the decoder. The functions below create and run
  // it within one expression.
  const ImportLimits& limits_;
  bool keep_ops_ = true;
  // Takes the place of a list of operations when they are only checked.
  Op scratch_;
  std::uint64_t checked_len_ = 0;  // counters of an insert that checking did not keep
  Blob blob_;
  std::uint64_t total_ops_ = 0;
};

}  // namespace

Result<Blob> decode_blob(std::span<const std::uint8_t> bytes, const ImportLimits& limits) {
  return Decoder(bytes, limits).run();
}

// The tables, the length of each change and op_units come out as they do from decode_blob; the
// lists of operations are empty.
Result<Blob> check_blob(std::span<const std::uint8_t> bytes, const ImportLimits& limits) {
  return Decoder(bytes, limits, false).run();
}

// Splits a snapshot into history and state without decoding either. nullopt means the input is
// some other kind of data; an error means the header fits but the lengths do not.
Result<std::optional<StateSnapshot>> split_state_snapshot(std::span<const std::uint8_t> bytes) {
  // The size test comes first, so the magic, version and kind bytes can be read directly.
  if (bytes.size() < 6 || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()) ||
      bytes[4] != kFormatVersion || (bytes[5] != kKindStateSnapshot && bytes[5] != kKindCheckedSnapshot)) {
    return std::nullopt;
  }
  const bool checked = bytes[5] == kKindCheckedSnapshot;
  Reader r(bytes.subspan(6));
  const std::uint64_t n = r.fixed64();
  // Has to come before the checksum test, which subtracts n from the remaining bytes and would
  // wrap if n were larger.
  if (!r.failed() && n > r.remaining()) r.fail("history longer than the input");
  if (!r.failed() && checked && r.remaining() - n < 2 * sizeof(Digest)) r.fail("checksums cut off");
  if (r.failed()) {
    // The reader began after the 6 header bytes, so they are added to give a position in the whole
    // input.
    return std::unexpected(make_error(
        ErrorKind::malformed, fmt::format("malformed document encoding: {} (at byte {})", r.error(), 6 + r.offset())));
  }
  StateSnapshot s;
  // Six header bytes and eight of length put the history at 14. With a history of 100 bytes, the
  // digests start at 114, or the state itself if there are none.
  s.history = bytes.subspan(14, n);
  std::size_t at = 14 + n;
  if (checked) {
    // The digests are copied out here but not compared; checked tells the caller they are present.
    s.checked = true;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), s.history_digest.size(), s.history_digest.begin());
    at += s.history_digest.size();
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), s.state_digest.size(), s.state_digest.begin());
    at += s.state_digest.size();
  }
  s.state = bytes.subspan(at);
  return s;
}

Digest history_digest_of(std::span<const std::uint8_t> history) { return base::blake3(history); }

// Hashes the history's digest ahead of the state, which ties the two together: the same state
// beside another history gives a different digest.
Digest state_digest_of(const Digest& history, std::span<const std::uint8_t> state) {
  base::Blake3Hasher h;
  h.update(std::span<const std::uint8_t>(history));
  h.update(state);
  return h.finalize();
}

// Encodes the changes since a version, or a snapshot with the state added. A full export extends
// the encoding kept from the last one, so repeated exports pay for new changes only; a partial one
// uses tables that are thrown away.
Bytes DocCore::export_changes(const VersionVector& since, bool snapshot) {
  // History bytes are still as loaded and no changes have been read in, so a snapshot can copy
  // them without decoding.
  const bool reuse = snapshot && history.changes.empty() && !history.lazy.empty();
  if (!reuse) load_history();
  // Everything goes out: the kept encoding is brought up to date and used.
  const bool all = since == VersionVector{};
  EncodedHistory partial;
  EncodedHistory& t = all ? history.encoded : partial;
  Encoder enc(state, t);
  std::size_t count = 0;
  if (!reuse) {
    Writer body;
    // Lends the kept buffer to the writer, so new changes are appended without copying the old
    // ones. It must be swapped back before t.body is used below.
    body.out.swap(t.body);
    if (all) {
      // Starts after the changes already encoded: with 10 encoded and 12 in the history, two are
      // added. History::truncate resets the encoding when this would no longer hold.
      for (std::size_t i = t.changes; i < history.changes.size(); ++i) enc.change(body, history.changes[i]);
      t.changes = count = history.changes.size();
    } else {
      for (const Change& c : history.changes) {
        // Leaves out a change the receiver knows to its end. A change with counters 5 to 8 is
        // skipped at 9 but sent whole at 7, so the receiver may get operations it already has.
        if (c.end() <= since.get(c.peer)) continue;
        enc.change(body, c);
        ++count;
      }
    }
    body.out.swap(t.body);
  }
  if (!snapshot) {
    Writer w;
    enc.finish_into(w, kKindUpdates, t.body, count);
    return std::move(w.out);
  }

  Writer w;
  // state_hint is the largest state written so far, so a later export seldom has to grow the
  // buffer.
  w.out.reserve(t.body.size() + history.lazy.size() + state_hint + 4096);
  w.raw(kMagic, sizeof kMagic);
  w.u8(kFormatVersion);
  w.u8(kKindCheckedSnapshot);
  w.fixed64(0);  // the history's length, known once it is written
  const std::size_t start = w.out.size();
  if (reuse) {
    w.raw(history.lazy.data(), history.lazy.size());  // nothing new since loading
  } else {
    enc.finish_into(w, kKindSnapshot, t.body, count);
  }
  const std::uint64_t len = w.out.size() - start;
  // Fills in the eight bytes kept before start, lowest byte first. A length of 300 is written as
  // 44, 1 and six zeros.
  for (int i = 0; i < 8; ++i) w.out[start - 8 + i] = static_cast<std::uint8_t>(len >> (8 * i));
  // The digests go in once the state is written.
  const std::size_t digests = w.out.size();
  // Leaves room for both digests, so that the state can be appended directly behind them.
  w.out.resize(digests + 2 * sizeof(Digest));
  const std::size_t before = w.out.size();
  encode_state_into(w, state, state_hint);
  state_hint = std::max(state_hint, w.out.size() - before);
  // Taken after the last append, because growth could move the buffer. The copies below overwrite
  // reserved bytes and leave the size alone.
  const std::span<const std::uint8_t> written(w.out);
  const Digest h = reuse ? history.lazy_digest : history_digest_of(written.subspan(start, len));
  // Needs h, so the history's digest comes first. The bytes reserved for the digests lie outside
  // both hashed ranges.
  const Digest s = state_digest_of(h, written.subspan(before));
  std::copy(h.begin(), h.end(), w.out.begin() + static_cast<std::ptrdiff_t>(digests));
  std::copy(s.begin(), s.end(), w.out.begin() + static_cast<std::ptrdiff_t>(digests + h.size()));
  return std::move(w.out);
}

}  // namespace ve::crdt::detail

namespace ve::crdt {

// The map yields peers in ascending order, so equal vectors give equal bytes, and decode insists
// on that order.
Bytes VersionVector::encode() const {
  detail::Writer w;
  w.varint(ends_.size());
  for (const auto& [peer, end] : ends_) {
    w.fixed64(peer);
    w.varint(end);
  }
  return std::move(w.out);
}

Result<VersionVector> VersionVector::decode(std::span<const std::uint8_t> bytes) {
  detail::Reader r(bytes);
  VersionVector vv;
  // An entry takes at least 9 bytes: eight for the peer and one or more for the counter.
  const std::size_t n = r.count(9);
  std::optional<PeerId> last;
  for (std::size_t i = 0; i < n && !r.failed(); ++i) {
    const PeerId peer = r.fixed64();
    const Counter end = r.u32();
    if (r.failed()) break;
    // Strictly ascending order also rules out a peer given twice. Zero is refused because a peer
    // of which nothing is known has no entry, and a stored zero would make equal vectors compare
    // unequal.
    if ((last && peer <= *last) || end == 0) r.fail("peers out of order or empty entry");
    last = peer;
    vv.ends_[peer] = end;
  }
  if (!r.failed() && !r.at_end()) r.fail("trailing bytes");
  if (r.failed()) {
    return std::unexpected(detail::make_error(
        ErrorKind::malformed, fmt::format("malformed version vector: {} (at byte {})", r.error(), r.offset())));
  }
  return vv;
}

}  // namespace ve::crdt
