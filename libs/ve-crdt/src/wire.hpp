#pragma once

// The byte-level pieces shared by the encodings of changes and of state.

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ve/crdt/types.hpp"

namespace ve::crdt::detail {

inline constexpr std::uint8_t kMagic[4] = {'V', 'C', 'R', 'D'};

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
  kF32Array = 8,   // a count, then that many float32 values, each read as a float64
  kTombstone = 9,  // state only: a map entry that was removed
};

inline constexpr std::uint8_t kRootFlag = 0x10;

// Runs of float32-exact values shorter than this are written value by value: the packed
// form costs a tag and a count.
inline constexpr std::size_t kPackedRunMin = 4;

class Writer {
 public:
  Bytes out;
  void u8(std::uint8_t b) { out.push_back(b); }
  void varint(std::uint64_t v) {
    if (v < 0x80) {
      out.push_back(static_cast<std::uint8_t>(v));
      return;
    }
    std::uint8_t buf[10];
    std::size_t n = 0;
    while (v >= 0x80) {
      buf[n++] = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    buf[n++] = static_cast<std::uint8_t>(v);
    out.insert(out.end(), buf, buf + n);
  }
  void fixed64(std::uint64_t v) {
    std::uint8_t buf[8];
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * i));
    out.insert(out.end(), buf, buf + 8);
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

  void skip(std::size_t n) {
    if (n > remaining()) return fail("unexpected end of input");
    p_ += n;
  }

  // The next byte, not consumed; 0xFF at the end of the input.
  std::uint8_t peek() const { return p_ == end_ ? 0xFF : *p_; }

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

// A float64 that a float32 holds exactly, bit for bit: waveform peaks and other values
// measured in single precision, which pack into four bytes.
inline bool fits_f32(double d) {
  return std::bit_cast<std::uint64_t>(static_cast<double>(static_cast<float>(d))) == std::bit_cast<std::uint64_t>(d);
}

inline void write_value(Writer& w, const Value& v) {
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

// Reads the value after its tag `tag` into place: decoded documents hold hundreds of
// thousands of values, and assigning a fresh variant to each costs a copy.
inline void read_value(Reader& r, std::uint8_t tag, Value& out) {
  switch (tag) {
    case kNull: out.emplace<Null>(); break;
    case kFalse: out.emplace<bool>(false); break;
    case kTrue: out.emplace<bool>(true); break;
    case kF64: out.emplace<double>(std::bit_cast<double>(r.fixed64())); break;
    case kI64: {
      const std::uint64_t z = r.varint();
      out.emplace<std::int64_t>(static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1)));
      break;
    }
    case kString: out.emplace<std::string>(r.str()); break;
    case kBytes: {
      const std::string_view s = r.str();
      out.emplace<Bytes>(s.begin(), s.end());
      break;
    }
    default:
      r.fail("unknown value tag");
      out.emplace<Null>();
      break;
  }
}

// Passes over the value after its tag `tag`, checking it as read_value would.
inline void skip_value(Reader& r, std::uint8_t tag) {
  switch (tag) {
    case kNull:
    case kFalse:
    case kTrue: break;
    case kF64: r.fixed64(); break;
    case kI64: r.varint(); break;
    case kString:
    case kBytes: r.str(); break;
    default: r.fail("unknown value tag"); break;
  }
}

// Lamport times mostly track counters; stamps store the difference.
inline void write_lamport(Writer& w, Counter counter, Lamport lamport) {
  const auto d = static_cast<std::int64_t>(lamport) - static_cast<std::int64_t>(counter);
  w.varint((static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63));
}
inline Lamport read_lamport(Reader& r, Counter counter) {
  const std::uint64_t z = r.varint();
  const auto d = static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
  const std::int64_t lamport = static_cast<std::int64_t>(counter) + d;
  if (lamport < 0 || lamport > std::numeric_limits<Lamport>::max()) {
    r.fail("Lamport time out of range");
    return 0;
  }
  return static_cast<Lamport>(lamport);
}

inline const double* as_f64(const Value& v) { return std::get_if<double>(&v); }

// How many of the values from `i` on in a sequence of `n` pack as float32s, `at(k)`
// giving the k-th value as a double, or nullptr for anything else.
template <class At>
std::size_t f32_run(std::size_t i, std::size_t n, const At& at) {
  std::size_t j = i;
  while (j < n) {
    const double* d = at(j);
    if (!d || !fits_f32(*d)) break;
    ++j;
  }
  return j - i;
}

// Writes `count` values from `i` on, all float32-exact, as one packed array.
template <class At>
void write_f32_array(Writer& w, std::size_t i, std::size_t count, const At& at) {
  w.u8(kF32Array);
  w.varint(count);
  for (std::size_t k = i; k < i + count; ++k) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(*at(k)));
    for (int b = 0; b < 4; ++b) w.u8(static_cast<std::uint8_t>(bits >> (8 * b)));
  }
}

// The count of a packed float32 array, checked against the input.
inline std::size_t read_f32_count(Reader& r) {
  const std::size_t n = r.count(4);
  if (!r.failed() && n == 0) r.fail("empty float array");
  return n;
}

inline double read_f32(Reader& r) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= std::uint32_t{r.u8()} << (8 * i);
  return static_cast<double>(std::bit_cast<float>(bits));
}

}  // namespace ve::crdt::detail
