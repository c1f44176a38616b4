/*
 * Packs unsigned integers into a compact byte form and reads numbers, byte strings and text back
 * out of one. Reader moves a single cursor over its input and reports truncated or malformed data
 * as a DecodeError. Length-prefixed reads take the length with varint() and the content with
 * raw(), which checks the bounds.
 */
#include "ve/collab/compact.hpp"

#include "ve/base/utf8.hpp"

namespace ve::collab::compact {

const char* message(DecodeError e) {
  switch (e) {
    case DecodeError::UnexpectedEnd: return "Hit the end of buffer, expected more data";
    case DecodeError::BadVarint: return "Found a varint that didn't terminate";
    case DecodeError::BadOption: return "Found an Option discriminant that wasn't 0 or 1";
    case DecodeError::BadUtf8: return "Tried to parse invalid utf-8";
    case DecodeError::BadAddressKind: return "Invalid address kind";
    case DecodeError::BadVariant: return "Invalid enum variant index";
  }
  return "";
}

void Writer::varint(std::uint64_t v) {
  while (v >= 0x80) {
    // Low seven bits first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

Decoded<std::uint64_t> Reader::varint(std::size_t max_bytes, std::uint64_t max_value) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < max_bytes; ++i) {
    if (pos_ >= in_.size()) return std::unexpected(DecodeError::UnexpectedEnd);
    std::uint8_t b = in_[pos_++];
    std::uint64_t part = b & 0x7f;
    // The tenth byte of a 64-bit value may carry one bit only.
    if (i == 9 && part > 1) return std::unexpected(DecodeError::BadVarint);
    v |= part << (7 * i);
    if (!(b & 0x80)) {
      if (v > max_value) return std::unexpected(DecodeError::BadVarint);
      return v;
    }
  }
  return std::unexpected(DecodeError::BadVarint);
}

Decoded<std::int64_t> Reader::zigzag() {
  auto u = varint();
  if (!u) return std::unexpected(u.error());
  // Even values are the non-negative ones, odd the negative: 4 gives 2, and 3 gives 1 ^ ~0 = -2.
  return static_cast<std::int64_t>((*u >> 1) ^ (~(*u & 1) + 1));
}

Decoded<std::uint8_t> Reader::byte() {
  if (pos_ >= in_.size()) return std::unexpected(DecodeError::UnexpectedEnd);
  return in_[pos_++];
}

Decoded<std::span<const std::uint8_t>> Reader::raw(std::size_t n) {
  if (n > remaining()) return std::unexpected(DecodeError::UnexpectedEnd);
  // A view into the input, not a copy, so it lives no longer than the input buffer.
  auto s = in_.subspan(pos_, n);
  pos_ += n;
  return s;
}

Decoded<std::vector<std::uint8_t>> Reader::bytes() {
  auto n = varint();
  if (!n) return std::unexpected(n.error());
  // The length is a 64-bit number from the input. One above what remains stands in for any larger
  // one, so raw() refuses it before a narrower size_t could cut it down to a plausible length.
  auto s = raw(*n > remaining() ? remaining() + 1 : static_cast<std::size_t>(*n));
  if (!s) return std::unexpected(s.error());
  return std::vector<std::uint8_t>(s->begin(), s->end());
}

Decoded<std::string> Reader::text() {
  auto n = varint();
  if (!n) return std::unexpected(n.error());
  auto s = raw(*n > remaining() ? remaining() + 1 : static_cast<std::size_t>(*n));
  if (!s) return std::unexpected(s.error());
  std::string t(reinterpret_cast<const char*>(s->data()), s->size());
  if (!base::utf8::is_valid(t)) return std::unexpected(DecodeError::BadUtf8);
  return t;
}

}  // namespace ve::collab::compact
