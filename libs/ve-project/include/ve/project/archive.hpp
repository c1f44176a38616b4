#pragma once
// Archived records: one buffer holding a tree of values linked by relative
// offsets, checked once by a validator and then read in place. Commit records,
// domain records, the cache index and waveform files share these byte rules.
//
// Writing is depth first and append only: a value's out-of-line parts (string
// texts, sequence elements) are appended before the value that points at them,
// and the root comes last. All multi-byte values are little-endian.
//
//   kind              size  alignment
//   bool, u8, tag        1  1
//   u16                  2  2
//   u32, i32, f32        4  4
//   u64, i64, f64        8  8
//   byte array [n]       n  1
//   string               8  4   inline (≤ 8 bytes, 0xFF filled) or length word + offset
//   sequence             8  4   i32 offset to the first element, u32 count
//   optional T     a + size(T)  a = align(T); tag at 0, value at a
//   record               fields at their alignment, tail padded to the largest

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ve/base/encoding.hpp"

namespace ve::project::archive {

inline constexpr std::size_t kMaxStringLength = (std::size_t{1} << 30) - 1;
inline constexpr std::size_t kInlineStringCapacity = 8;
inline constexpr std::size_t kStringSize = 8;
inline constexpr std::size_t kStringAlignment = 4;
inline constexpr std::size_t kSequenceSize = 8;
inline constexpr std::size_t kSequenceAlignment = 4;

struct EncodeError {
  enum class Kind : std::uint8_t { StringTooLong, OffsetOutOfRange };
  Kind kind;
  std::string_view message() const noexcept;
  friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

// A rejected buffer. Deliberately without detail: a damaged record is
// unusable whatever the fault.
struct InvalidArchive {
  std::string_view message() const noexcept { return "archived record failed validation"; }
  friend bool operator==(const InvalidArchive&, const InvalidArchive&) = default;
};

// A string whose out-of-line text (if any) has been written.
struct StringPart {
  std::string_view text;
  std::size_t position = 0;  // of the text, when longer than 8 bytes
};

// Elements written one after another at `position`.
struct SequencePart {
  std::size_t position = 0;
  std::size_t count = 0;
};

constexpr std::size_t align_up(std::size_t value, std::size_t alignment) noexcept {
  return (value + alignment - 1) / alignment * alignment;
}

class Writer {
 public:
  std::size_t position() const noexcept { return buf_.size(); }
  const base::Bytes& bytes() const noexcept { return buf_; }
  base::Bytes take() && { return std::move(buf_); }

  void pad_to(std::size_t alignment) { buf_.resize(align_up(buf_.size(), alignment), 0); }
  void zeros(std::size_t count) { buf_.resize(buf_.size() + count, 0); }

  // --- out-of-line parts ---

  // Appends the text when it does not fit inline (no padding, no terminator).
  std::expected<StringPart, EncodeError> string_text(std::string_view text);
  // Pads to the element alignment and returns where the elements will start;
  // the caller then writes the elements.
  std::size_t begin_elements(std::size_t element_alignment) {
    pad_to(element_alignment);
    return position();
  }

  // --- fields, each placed at the next multiple of its alignment ---

  void put_u8(std::uint8_t v) { buf_.push_back(v); }
  void put_bool(bool v) { buf_.push_back(v ? 1 : 0); }
  void put_u16(std::uint16_t v) { put_scalar(v); }
  void put_u32(std::uint32_t v) { put_scalar(v); }
  void put_i32(std::int32_t v) { put_scalar(v); }
  void put_f32(float v) { put_scalar(std::bit_cast<std::uint32_t>(v)); }
  void put_u64(std::uint64_t v) { put_scalar(v); }
  void put_i64(std::int64_t v) { put_scalar(v); }
  void put_f64(double v) { put_scalar(std::bit_cast<std::uint64_t>(v)); }
  void put_bytes(base::ByteView bytes) { buf_.insert(buf_.end(), bytes.begin(), bytes.end()); }
  std::expected<void, EncodeError> put_string(const StringPart& part);
  std::expected<void, EncodeError> put_sequence(const SequencePart& part);
  // The tag of an optional value and the padding up to the value. A present
  // value is written next by the caller.
  void put_option_tag(bool present, std::size_t value_alignment) {
    pad_to(value_alignment);
    put_u8(present ? 1 : 0);
    pad_to(value_alignment);
  }
  // An absent optional value: all zero.
  void put_absent(std::size_t value_size, std::size_t value_alignment) {
    put_option_tag(false, value_alignment);
    zeros(value_size);
  }

  // A record starts and ends at a multiple of its largest field alignment.
  void begin_record(std::size_t alignment) { pad_to(alignment); }
  void end_record(std::size_t alignment) { pad_to(alignment); }

 private:
  template <typename T>
  void put_scalar(T v) {
    pad_to(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  std::expected<std::int32_t, EncodeError> offset_to(std::size_t target) const;

  base::Bytes buf_;
};

// Little-endian reads at a position the caller has already bounds-checked.
template <typename T>
T load(base::ByteView buf, std::size_t pos) noexcept {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::make_unsigned_t<T>>(buf[pos + i]) << (8 * i);
  return static_cast<T>(v);
}
inline float load_f32(base::ByteView buf, std::size_t pos) noexcept {
  return std::bit_cast<float>(load<std::uint32_t>(buf, pos));
}
inline double load_f64(base::ByteView buf, std::size_t pos) noexcept {
  return std::bit_cast<double>(load<std::uint64_t>(buf, pos));
}

// A sequence whose elements were claimed by `Validator::begin_sequence`.
struct SequenceView {
  std::size_t position = 0;
  std::size_t count = 0;
  std::size_t element_size = 0;
  std::size_t element(std::size_t i) const noexcept { return position + i * element_size; }
  std::size_t resume_end = 0;  // restored by end_sequence
};

// Checks a buffer in the order its writer placed it. Out-of-line parts must lie
// inside a window that starts at 0 and ends at the root; each part claimed moves
// the window's start past it, so parts must appear in walking order without
// overlapping. While a sequence's elements are walked, the window ends at the
// first element: their own parts were written before them.
class Validator {
 public:
  // The root lies at the end of the buffer and must be aligned.
  static std::expected<Validator, InvalidArchive> open(base::ByteView buffer, std::size_t root_size,
                                                       std::size_t root_alignment);

  base::ByteView buffer() const noexcept { return buf_; }
  std::size_t root() const noexcept { return root_; }

  // The string field at `field`: inline bytes up to the first 0xFF, or an
  // out-of-line text of at least 9 bytes inside the window; valid UTF-8.
  std::expected<std::string_view, InvalidArchive> string(std::size_t field);
  // A tag that must be 0 or 1.
  std::expected<bool, InvalidArchive> option_tag(std::size_t field);
  std::expected<bool, InvalidArchive> boolean(std::size_t field) { return option_tag(field); }
  // Claims the elements of the sequence field at `field`.
  std::expected<SequenceView, InvalidArchive> begin_sequence(std::size_t field, std::size_t element_size,
                                                             std::size_t element_alignment);
  // Ends the walk of a sequence's elements.
  void end_sequence(const SequenceView& view) noexcept;

 private:
  Validator(base::ByteView buf, std::size_t root) : buf_(buf), root_(root), start_(0), end_(root) {}
  bool claim(std::int64_t position, std::size_t size, std::size_t alignment) const noexcept;
  bool field_in_buffer(std::size_t field, std::size_t size) const noexcept {
    return field <= buf_.size() && size <= buf_.size() - field;
  }

  base::ByteView buf_;
  std::size_t root_;
  std::size_t start_;
  std::size_t end_;
};

}  // namespace ve::project::archive
