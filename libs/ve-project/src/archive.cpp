/*
 * Writes and checks a flat binary form in which texts and lists come before the fixed-size record
 * that refers to them by signed 32-bit offsets. When writing, string_text places a long text and
 * returns a part, which put_string later turns into the record's field; put_sequence does the same
 * for a finished list. When reading, open finds the root at the end of the buffer, and the
 * validator keeps a window from start_ to end_ in which the next part must lie. Parts therefore
 * have to be read in the order they were written.
 */
#include "ve/project/archive.hpp"

#include <limits>

#include "ve/base/utf8.hpp"

namespace ve::project::archive {

std::string_view EncodeError::message() const noexcept {
  switch (kind) {
    case Kind::StringTooLong: return "string is too long to archive (limit 1073741823 bytes)";
    case Kind::OffsetOutOfRange: return "archived offset does not fit in 32 bits";
  }
  return {};
}

// A text that fits the field writes nothing here and keeps position 0, which put_string ignores. A
// longer one is appended at once, so this must run before the record begins, or the bytes would
// land inside it.
std::expected<StringPart, EncodeError> Writer::string_text(std::string_view text) {
  if (text.size() > kMaxStringLength) return std::unexpected(EncodeError{EncodeError::Kind::StringTooLong});
  StringPart part{text, 0};
  if (text.size() > kInlineStringCapacity) {
    part.position = position();
    put_bytes(base::as_bytes(text));
  }
  return part;
}

// Counts from the current end of the buffer, so the caller pads to the field first. Parts lie
// before the field, which makes the offsets negative: a text at 0 seen from a field at 12 gives
// -12.
std::expected<std::int32_t, EncodeError> Writer::offset_to(std::size_t target) const {
  auto from = static_cast<std::int64_t>(position());
  auto offset = static_cast<std::int64_t>(target) - from;
  if (offset < std::numeric_limits<std::int32_t>::min() || offset > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(EncodeError{EncodeError::Kind::OffsetOutOfRange});
  return static_cast<std::int32_t>(offset);
}

std::expected<void, EncodeError> Writer::put_string(const StringPart& part) {
  const std::string_view text = part.text;
  if (text.size() > kMaxStringLength) return std::unexpected(EncodeError{EncodeError::Kind::StringTooLong});
  pad_to(kStringAlignment);
  if (text.size() <= kInlineStringCapacity) {
    put_bytes(base::as_bytes(text));
    // 0xFF never occurs in UTF-8, so the filler marks where a short text ends; a text that fills
    // the field has none.
    buf_.resize(buf_.size() + (kInlineStringCapacity - text.size()), 0xFF);
    return {};
  }
  // Computed before the length word is written, because the reader adds it to the field's first
  // byte although it is stored four bytes in.
  auto offset = offset_to(part.position);
  if (!offset) return std::unexpected(offset.error());
  const auto n = static_cast<std::uint32_t>(text.size());
  // The first stored byte gets the top bits 10, which no UTF-8 text starts with. A length of 100
  // gives 0x80 | 36 | (1 << 8) = 0x1A4, and 6 + 24 bits hold the length.
  const std::uint32_t word = 0x80u | (n & 0x3Fu) | ((n >> 6) << 8);
  put_u32(word);
  put_i32(*offset);
  return {};
}

std::expected<void, EncodeError> Writer::put_sequence(const SequencePart& part) {
  pad_to(kSequenceAlignment);
  if (part.count > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(EncodeError{EncodeError::Kind::OffsetOutOfRange});
  auto offset = offset_to(part.position);
  if (!offset) return std::unexpected(offset.error());
  put_i32(*offset);
  put_u32(static_cast<std::uint32_t>(part.count));
  return {};
}

std::expected<Validator, InvalidArchive> Validator::open(base::ByteView buffer, std::size_t root_size,
                                                         std::size_t root_alignment) {
  if (buffer.size() < root_size) return std::unexpected(InvalidArchive{});
  std::size_t root = buffer.size() - root_size;
  if (root_alignment == 0 || root % root_alignment != 0) return std::unexpected(InvalidArchive{});
  return Validator(buffer, root);
}

bool Validator::claim(std::int64_t position, std::size_t size, std::size_t alignment) const noexcept {
  if (position < 0) return false;
  auto pos = static_cast<std::uint64_t>(position);
  if (pos < start_ || pos > end_) return false;
  // Compared with the room left, since pos + size could wrap.
  if (size > end_ - pos) return false;
  return alignment <= 1 || pos % alignment == 0;
}

std::expected<std::string_view, InvalidArchive> Validator::string(std::size_t field) {
  if (!field_in_buffer(field, kStringSize)) return std::unexpected(InvalidArchive{});
  const auto* bytes = reinterpret_cast<const char*>(buf_.data());
  const auto first = buf_[field];
  if ((first & 0xC0) != 0x80) {
    std::size_t n = 0;
    while (n < kInlineStringCapacity && buf_[field + n] != 0xFF) ++n;
    std::string_view text(bytes + field, n);
    if (!base::utf8::is_valid(text)) return std::unexpected(InvalidArchive{});
    return text;
  }
  const auto word = load<std::uint32_t>(buf_, field);
  const std::size_t n = (word & 0x3Fu) | (static_cast<std::size_t>(word >> 8) << 6);
  // A length that fits inline must be stored inline, so the long form is refused for it.
  if (n <= kInlineStringCapacity) return std::unexpected(InvalidArchive{});
  const std::int64_t target = static_cast<std::int64_t>(field) + load<std::int32_t>(buf_, field + 4);
  if (!claim(target, n, 1)) return std::unexpected(InvalidArchive{});
  std::string_view text(bytes + target, n);
  if (!base::utf8::is_valid(text)) return std::unexpected(InvalidArchive{});
  // The next part must start after this text, so two fields cannot share bytes.
  start_ = static_cast<std::size_t>(target) + n;
  return text;
}

std::expected<bool, InvalidArchive> Validator::option_tag(std::size_t field) {
  if (!field_in_buffer(field, 1)) return std::unexpected(InvalidArchive{});
  switch (buf_[field]) {
    case 0: return false;
    case 1: return true;
    default: return std::unexpected(InvalidArchive{});
  }
}

std::expected<SequenceView, InvalidArchive> Validator::begin_sequence(std::size_t field, std::size_t element_size,
                                                                      std::size_t element_alignment) {
  if (!field_in_buffer(field, kSequenceSize)) return std::unexpected(InvalidArchive{});
  const std::int64_t target = static_cast<std::int64_t>(field) + load<std::int32_t>(buf_, field);
  const std::size_t count = load<std::uint32_t>(buf_, field + 4);
  if (element_size != 0 && count > (std::numeric_limits<std::size_t>::max() / element_size))
    return std::unexpected(InvalidArchive{});
  const std::size_t size = count * element_size;
  if (!claim(target, size, element_alignment)) return std::unexpected(InvalidArchive{});
  SequenceView view;
  view.position = static_cast<std::size_t>(target);
  view.count = count;
  view.element_size = element_size;
  view.resume_end = end_;
  // The elements' own parts were written before the elements.
  end_ = view.position;
  return view;
}

// Reopens the outer window just past the elements. Nested sequences end innermost first, as each
// view holds the end that applied when it began.
void Validator::end_sequence(const SequenceView& view) noexcept {
  start_ = view.position + view.count * view.element_size;
  end_ = view.resume_end;
}

}  // namespace ve::project::archive
