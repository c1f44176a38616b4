#pragma once
// The compact binary encoding of collaboration messages: unsigned LEB128 varints,
// zig-zag signed integers, length-prefixed bytes and texts, fields in order.
// Readers check every declared length against the bytes that are really there
// before taking memory for it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ve::collab::compact {

enum class DecodeError : std::uint8_t {
  UnexpectedEnd,   // the bytes end inside a field
  BadVarint,       // a varint longer or larger than its field allows
  BadOption,       // an option tag other than 0 or 1
  BadUtf8,         // text bytes that are not UTF-8
  BadAddressKind,  // an address kind other than IPv4 or IPv6
  BadVariant,      // an enum variant index the reader does not know
};
const char* message(DecodeError e);

template <class T>
using Decoded = std::expected<T, DecodeError>;

class Writer {
 public:
  void varint(std::uint64_t v);
  void zigzag(std::int64_t v) { varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
  void byte(std::uint8_t b) { out_.push_back(b); }
  void raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void bytes(std::span<const std::uint8_t> b) {
    varint(b.size());
    raw(b);
  }
  void text(std::string_view s) {
    varint(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  const std::vector<std::uint8_t>& data() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  // An unsigned varint of at most `max_bytes` bytes whose value is at most `max_value`.
  Decoded<std::uint64_t> varint(std::size_t max_bytes = 10, std::uint64_t max_value = UINT64_MAX);
  Decoded<std::int64_t> zigzag();
  Decoded<std::uint8_t> byte();
  Decoded<std::span<const std::uint8_t>> raw(std::size_t n);
  Decoded<std::vector<std::uint8_t>> bytes();
  Decoded<std::string> text();
  // A sequence count; callers reserve at most `remaining() / min_element_size` from it.
  Decoded<std::uint64_t> count() { return varint(); }
  std::size_t remaining() const { return in_.size() - pos_; }
  std::size_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

}  // namespace ve::collab::compact
