#include "codec.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "utf8.hpp"

namespace ve::crdt::detail {

namespace {

constexpr std::uint8_t kMagic[4] = {'V', 'C', 'R', 'D'};

enum OpTag : std::uint8_t {
  kMapSet = 1,
  kMapDelete = 2,
  kInsert = 3,
  kTextInsert = 4,
  kDelete = 5,
  kMove = 6,
  kSet = 7,
};

enum ValueTag : std::uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kF64 = 3,
  kI64 = 4,
  kString = 5,
  kBytes = 6,
  kContainer = 7,
};

constexpr std::uint8_t kRootFlag = 0x10;

class Writer {
 public:
  Bytes out;
  void u8(std::uint8_t b) { out.push_back(b); }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  void fixed64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + n);
  }
  void str(std::string_view s) {
    varint(s.size());
    raw(s.data(), s.size());
  }
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : begin_(in.data()), p_(in.data()), end_(in.data() + in.size()) {}

  bool failed() const { return error_ != nullptr; }
  const char* error() const { return error_; }
  // Where reading failed, or where it stands.
  std::size_t offset() const { return static_cast<std::size_t>((error_ ? fail_at_ : p_) - begin_); }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  bool at_end() const { return p_ == end_; }

  void fail(const char* what) {
    if (!error_) {
      error_ = what;
      fail_at_ = p_;
    }
    p_ = end_;
  }

  std::uint8_t u8() {
    if (p_ == end_) {
      fail("unexpected end of input");
      return 0;
    }
    return *p_++;
  }

  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) {
        fail("unexpected end of input");
        return 0;
      }
      const std::uint8_t b = *p_++;
      if (shift == 63 && b > 1) {
        fail("integer overflows 64 bits");
        return 0;
      }
      v |= std::uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return v;
    }
    fail("integer overflows 64 bits");
    return 0;
  }

  std::uint32_t u32() {
    const std::uint64_t v = varint();
    if (v > std::numeric_limits<std::uint32_t>::max()) {
      fail("integer overflows 32 bits");
      return 0;
    }
    return static_cast<std::uint32_t>(v);
  }

  // An index into a table of `size` entries.
  std::uint32_t index(std::size_t size, const char* what) {
    const std::uint64_t v = varint();
    if (!failed() && v >= size) {
      fail(what);
      return 0;
    }
    return static_cast<std::uint32_t>(v);
  }

  // A count of items that take at least `min_bytes` each: refused when the rest of the
  // input could not hold them, so nothing is allocated on a claim alone.
  std::size_t count(std::size_t min_bytes) {
    const std::uint64_t n = varint();
    if (!failed() && n > remaining() / min_bytes) {
      fail("count exceeds the input");
      return 0;
    }
    return static_cast<std::size_t>(n);
  }

  std::uint64_t fixed64() {
    if (remaining() < 8) {
      fail("unexpected end of input");
      return 0;
    }
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, p_, 8);
    } else {
      for (int i = 0; i < 8; ++i) v |= std::uint64_t{p_[i]} << (8 * i);
    }
    p_ += 8;
    return v;
  }

  std::string_view str() {
    const std::size_t n = count(1);
    if (failed()) return {};
    std::string_view s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::uint8_t* fail_at_ = nullptr;
  const char* error_ = nullptr;
};

// ---- encoding ---------------------------------------------------------------------------

class Encoder {
 public:
  explicit Encoder(const DocState& st) : st_(st), key_map_(st.keys.size(), kNil), container_map_(st.containers.size(), kNil) {}

  std::uint32_t peer(PeerId p) {
    auto [it, added] = peer_map_.try_emplace(p, static_cast<std::uint32_t>(peers_.size()));
    if (added) peers_.push_back(p);
    return it->second;
  }
  std::uint32_t key(std::uint32_t k) {
    if (key_map_[k] == kNil) {
      key_map_[k] = static_cast<std::uint32_t>(strings_.size());
      strings_.push_back(k);
    }
    return key_map_[k];
  }
  std::uint32_t container(std::uint32_t c) {
    if (container_map_[c] == kNil) {
      container_map_[c] = static_cast<std::uint32_t>(containers_.size());
      containers_.push_back(c);
    }
    return container_map_[c];
  }

  void value(Writer& w, const Value& v) {
    switch (v.index()) {
      case 0: w.u8(kNull); break;
      case 1: w.u8(std::get<bool>(v) ? kTrue : kFalse); break;
      case 2:
        w.u8(kF64);
        w.fixed64(std::bit_cast<std::uint64_t>(std::get<double>(v)));
        break;
      case 3: {
        const auto i = std::get<std::int64_t>(v);
        w.u8(kI64);
        w.varint((static_cast<std::uint64_t>(i) << 1) ^ static_cast<std::uint64_t>(i >> 63));
        break;
      }
      case 4:
        w.u8(kString);
        w.str(std::get<std::string>(v));
        break;
      case 5: {
        const auto& b = std::get<Bytes>(v);
        w.u8(kBytes);
        w.varint(b.size());
        w.raw(b.data(), b.size());
        break;
      }
    }
  }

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

  void origin(Writer& w, const std::optional<OpId>& o) {
    if (!o) {
      w.varint(0);
      return;
    }
    w.varint(std::uint64_t{peer(o->peer)} + 1);
    w.varint(o->counter);
  }

  void op(Writer& w, const Op& op) {
    w.varint(container(op.container));
    std::visit(
        [&](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, MapSetOp>) {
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
            w.varint(b.values.size());
            for (const auto& v : b.values) op_value(w, v);
          } else if constexpr (std::is_same_v<T, TextInsertOp>) {
            w.u8(kTextInsert);
            origin(w, b.origin);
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
    // Container entries name peers and strings, so they are laid out first.
    Writer ctable;
    ctable.varint(containers_.size());
    for (std::uint32_t ci : containers_) {
      const ContainerState& c = st_.containers[ci];
      ctable.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c.kind) | (c.is_root ? kRootFlag : 0)));
      if (c.is_root) {
        ctable.varint(key(c.root_name));
      } else {
        id(ctable, c.id);
      }
    }
    Writer w;
    w.raw(kMagic, sizeof kMagic);
    w.u8(kFormatVersion);
    w.u8(kind);
    w.varint(peers_.size());
    for (PeerId p : peers_) w.fixed64(p);
    w.varint(strings_.size());
    for (std::uint32_t k : strings_) w.str(st_.keys[k]);
    w.out.reserve(w.out.size() + ctable.out.size() + body.out.size() + 10);
    w.raw(ctable.out.data(), ctable.out.size());
    w.varint(change_count);
    w.raw(body.out.data(), body.out.size());
    return std::move(w.out);
  }

 private:
  const DocState& st_;
  std::unordered_map<PeerId, std::uint32_t> peer_map_;
  std::vector<PeerId> peers_;
  std::vector<std::uint32_t> key_map_;
  std::vector<std::uint32_t> strings_;
  std::vector<std::uint32_t> container_map_;
  std::vector<std::uint32_t> containers_;
};

// ---- decoding ---------------------------------------------------------------------------

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> bytes, const ImportLimits& limits) : r_(bytes), limits_(limits) {}

  Result<Blob> run() {
    for (std::uint8_t m : kMagic) {
      if (r_.u8() != m) return fail(ErrorKind::malformed, "not a document encoding");
    }
    const std::uint8_t version = r_.u8();
    if (r_.failed()) return fail(ErrorKind::malformed, "not a document encoding");
    if (version != kFormatVersion) {
      return std::unexpected(make_error(ErrorKind::unsupported_version,
                                        fmt::format("unsupported encoding version {}", version)));
    }
    blob_.kind = r_.u8();
    if (!r_.failed() && blob_.kind != kKindSnapshot && blob_.kind != kKindUpdates) r_.fail("unknown blob kind");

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
    if (changes > limits_.max_changes) return fail(ErrorKind::limit_exceeded, "too many changes");
    blob_.changes.reserve(changes);
    for (std::size_t i = 0; i < changes && !r_.failed(); ++i) {
      auto c = change();
      if (!c) return std::unexpected(c.error());
      blob_.changes.push_back(std::move(*c));
    }
    if (!r_.failed() && !r_.at_end()) r_.fail("trailing bytes");
    if (r_.failed()) return fail(ErrorKind::malformed, r_.error());
    return std::move(blob_);
  }

 private:
  std::unexpected<Error> fail(ErrorKind kind, std::string_view what) {
    if (kind == ErrorKind::malformed) {
      return std::unexpected(make_error(
          kind, fmt::format("malformed document encoding: {} (at byte {})", what, r_.offset())));
    }
    return std::unexpected(make_error(kind, fmt::format("import refused: {}", what)));
  }

  PeerId peer() {
    const std::uint32_t i = r_.index(blob_.peers.size(), "peer index out of range");
    return r_.failed() ? 0 : blob_.peers[i];
  }

  OpId id() {
    OpId v;
    v.peer = peer();
    v.counter = r_.u32();
    return v;
  }

  std::optional<OpId> origin() {
    const std::uint64_t p = r_.varint();
    if (p == 0 || r_.failed()) return std::nullopt;
    if (p - 1 >= blob_.peers.size()) {
      r_.fail("peer index out of range");
      return std::nullopt;
    }
    return OpId{blob_.peers[p - 1], r_.u32()};
  }

  // Values are read into place: a decoded snapshot holds hundreds of thousands of them.
  void value(std::uint8_t tag, Value& out) {
    switch (tag) {
      case kNull: out.emplace<Null>(); break;
      case kFalse: out.emplace<bool>(false); break;
      case kTrue: out.emplace<bool>(true); break;
      case kF64: out.emplace<double>(std::bit_cast<double>(r_.fixed64())); break;
      case kI64: {
        const std::uint64_t z = r_.varint();
        out.emplace<std::int64_t>(static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1)));
        break;
      }
      case kString: out.emplace<std::string>(r_.str()); break;
      case kBytes: {
        const std::string_view s = r_.str();
        out.emplace<Bytes>(s.begin(), s.end());
        break;
      }
      default: r_.fail("unknown value tag"); out.emplace<Null>(); break;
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
        MapSetOp& m = o.body.emplace<MapSetOp>();
        m.key = r_.index(blob_.strings.size(), "string index out of range");
        op_value(true, m.value);
        break;
      }
      case kMapDelete: {
        MapSetOp m;
        m.key = r_.index(blob_.strings.size(), "string index out of range");
        m.value.tag = OpValue::Tag::tombstone;
        o.body = std::move(m);
        break;
      }
      case kInsert: {
        InsertOp& ins = o.body.emplace<InsertOp>();
        ins.origin = origin();
        const std::size_t n = r_.count(1);
        if (n == 0) r_.fail("empty insert");
        ins.values.reserve(n);
        for (std::size_t i = 0; i < n && !r_.failed(); ++i) op_value(true, ins.values.emplace_back());
        break;
      }
      case kTextInsert: {
        TextInsertOp t;
        t.origin = origin();
        t.text = std::string(r_.str());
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
          if (s.len == 0 || std::uint64_t{s.counter} + s.len > std::numeric_limits<Counter>::max()) {
            r_.fail("bad deletion span");
          }
          total += s.len;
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

  Result<Change> change() {
    Change c;
    c.peer = peer();
    c.start = r_.u32();
    c.lamport = r_.u32();
    const std::size_t deps = r_.count(2);
    c.deps.reserve(deps);
    for (std::size_t i = 0; i < deps && !r_.failed(); ++i) c.deps.push_back(id());
    const std::size_t ops = r_.count(2);
    if (!r_.failed() && ops == 0) r_.fail("change without operations");
    c.ops.reserve(ops);
    std::uint64_t len = 0;
    for (std::size_t i = 0; i < ops && !r_.failed(); ++i) {
      Op& o = c.ops.emplace_back();
      if (!op(o)) break;
      len += o.len();
    }
    if (r_.failed()) return fail(ErrorKind::malformed, r_.error());
    constexpr std::uint64_t kMax = std::numeric_limits<Counter>::max();
    if (c.start + len > kMax || c.lamport + len > kMax) {
      return fail(ErrorKind::malformed, "operation counters overflow");
    }
    total_ops_ += len;
    if (total_ops_ > limits_.max_ops) return fail(ErrorKind::limit_exceeded, "too many operations");
    c.len = static_cast<Counter>(len);
    return c;
  }

  Reader r_;
  const ImportLimits& limits_;
  Blob blob_;
  std::uint64_t total_ops_ = 0;
};

}  // namespace

Result<Blob> decode_blob(std::span<const std::uint8_t> bytes, const ImportLimits& limits) {
  return Decoder(bytes, limits).run();
}

Bytes DocCore::export_changes(const VersionVector& since, bool snapshot) {
  Encoder enc(state);
  Writer body;
  std::size_t count = 0;
  for (const Change& c : history.changes) {
    if (c.end() <= since.get(c.peer)) continue;
    enc.change(body, c);
    ++count;
  }
  return enc.finish(snapshot ? kKindSnapshot : kKindUpdates, body, count);
}

}  // namespace ve::crdt::detail

namespace ve::crdt {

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
  const std::size_t n = r.count(9);
  std::optional<PeerId> last;
  for (std::size_t i = 0; i < n && !r.failed(); ++i) {
    const PeerId peer = r.fixed64();
    const Counter end = r.u32();
    if (r.failed()) break;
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
