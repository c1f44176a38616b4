/*
 * Checks the byte encoding behind stored project data from both ends: the exact bytes Writer
 * produces and what Validator accepts back. The helpers encode a list of entries or a single
 * string field, and the tests compare those bytes or damage them and decode again. Texts over
 * eight bytes are placed ahead of the records that point to them, and the root comes last. Reading
 * must meet those texts in the order they were written, so encoder and decoder have to walk the
 * fields alike.
 */
#include "ve/project/archive.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace ve::project::archive;
using ve::base::Bytes;

// A small record the way the cache and domain files use the encoding:
// { key: string, value: u32, limit: optional u32 }  size 20, alignment 4.
struct Entry {
  std::string key;
  std::uint32_t value = 0;
  std::optional<std::uint32_t> limit;
};
// 8 bytes of key field, 4 of value, an option tag at 12 padded to 16, then the 4-byte limit. The
// decoder's fixed offsets 8, 12 and 16 depend on this.
constexpr std::size_t kEntrySize = 20;

// Root: a sequence of entries.
Bytes encode_entries(const std::vector<Entry>& entries) {
  Writer w;
  std::vector<StringPart> keys;
  // The texts must be written before begin_elements takes its position, otherwise they would land
  // between the elements and break the fixed 20-byte stride.
  for (const auto& e : entries) keys.push_back(*w.string_text(e.key));
  SequencePart seq{w.begin_elements(4), entries.size()};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    w.begin_record(4);
    EXPECT_TRUE(w.put_string(keys[i]));
    w.put_u32(entries[i].value);
    if (entries[i].limit) {
      w.put_option_tag(true, 4);
      w.put_u32(*entries[i].limit);
    } else {
      // An absent limit still takes up its tag, padding and value space, so an entry is 20 bytes
      // either way.
      w.put_absent(4, 4);
    }
    w.end_record(4);
  }
  w.pad_to(4);
  EXPECT_TRUE(w.put_sequence(seq));
  return std::move(w).take();
}

// The validator is asked for the key and then the tag of an entry, in field order, because it
// rejects texts met out of order. Plain numbers are loaded directly, as any bit pattern is a valid
// u32; they lie inside the element range that begin_sequence has already accepted.
std::optional<std::vector<Entry>> decode_entries(const Bytes& bytes) {
  auto v = Validator::open(bytes, kSequenceSize, kSequenceAlignment);
  if (!v) return std::nullopt;
  auto seq = v->begin_sequence(v->root(), kEntrySize, 4);
  if (!seq) return std::nullopt;
  std::vector<Entry> out;
  for (std::size_t i = 0; i < seq->count; ++i) {
    const std::size_t at = seq->element(i);
    auto key = v->string(at);
    auto tag = v->option_tag(at + 12);
    if (!key || !tag) return std::nullopt;
    Entry e{std::string(*key), load<std::uint32_t>(bytes, at + 8), std::nullopt};
    if (*tag) e.limit = load<std::uint32_t>(bytes, at + 16);
    out.push_back(std::move(e));
  }
  v->end_sequence(*seq);
  return out;
}

// Cuts off any out-of-line text and returns the field alone. The offset inside it still counts
// from the field's place in the full buffer, so it is not usable against the returned bytes.
Bytes string_field(std::string_view text) {
  Writer w;
  auto part = w.string_text(text);
  EXPECT_TRUE(part);
  w.pad_to(4);
  std::size_t field = w.position();
  EXPECT_TRUE(w.put_string(*part));
  Bytes all = std::move(w).take();
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(field), all.end());
}

TEST(ArchivedStrings, ShortTextsAreInlineAndLongOnesCarryTheirLength) {
  EXPECT_EQ(string_field(""), Bytes(8, 0xFF));
  EXPECT_EQ(string_field("abc"), (Bytes{'a', 'b', 'c', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Exactly eight bytes fill the field, leaving no room for a 0xFF fill byte; the field's end then
  // ends the text.
  EXPECT_EQ(string_field("12345678"), (Bytes{'1', '2', '3', '4', '5', '6', '7', '8'}));

  // 9 bytes: 0x89 then zeros, then the offset back to the text at position 0 from the field at 12.
  EXPECT_EQ(string_field("123456789"), (Bytes{0x89, 0, 0, 0, 0xF4, 0xFF, 0xFF, 0xFF}));
  // The low six bits of the length share the first byte with the 0x80 mark and the rest starts in
  // the second byte: 64 is 0 plus 1 × 64, giving 0x80, 0x01.
  auto sixty_four = string_field(std::string(64, 'x'));
  EXPECT_EQ(sixty_four[0], 0x80);
  EXPECT_EQ(sixty_four[1], 0x01);
  EXPECT_EQ(sixty_four[2], 0x00);
  auto long_one = string_field(std::string(1'000'000, 'y'));
  // 1,000,000 = 0x0F4240: low six bits 0x00, the rest 15625 = 0x003D09.
  EXPECT_EQ((Bytes(long_one.begin(), long_one.begin() + 4)), (Bytes{0x80, 0x09, 0x3D, 0x00}));
}

TEST(ArchivedStrings, TooLongTextIsAnEncodingError) {
  Writer w;
  // Reserved, never touched address space: the length is refused before any byte is read.
  const std::size_t size = kMaxStringLength + 1;
  void* area = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  std::string_view huge(static_cast<const char*>(area), size);
  auto part = w.string_text(huge);
  // The part is built by hand because string_text yields none for this length, so put_string has
  // to refuse it by its own check.
  auto field = w.put_string(StringPart{huge, 0});
  ::munmap(area, size);
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error().kind, EncodeError::Kind::StringTooLong);
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().kind, EncodeError::Kind::StringTooLong);
  EXPECT_EQ(w.position(), 0u);
}

TEST(ArchivedSequences, EmptySequenceRootIsEightBytes) {
  auto bytes = encode_entries({});
  EXPECT_EQ(bytes, Bytes(8, 0));
  auto back = decode_entries(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

TEST(ArchivedSequences, ElementTextsPrecedeTheElementsAndReadBack) {
  std::vector<Entry> entries = {
      {"short", 1, std::nullopt},
      {"a key longer than eight", 2, 77},
      {"another long key", 3, std::nullopt},
  };
  auto bytes = encode_entries(entries);
  // 23 + 16 text bytes, padding to 40, three 20-byte elements, the 8-byte root.
  ASSERT_EQ(bytes.size(), 40u + 60u + 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 23), "a key longer than eight");
  EXPECT_EQ(load<std::int32_t>(bytes, 100), -60);  // root → first element
  EXPECT_EQ(load<std::uint32_t>(bytes, 104), 3u);
  auto back = decode_entries(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*back)[i].key, entries[i].key);
    EXPECT_EQ((*back)[i].value, entries[i].value);
    EXPECT_EQ((*back)[i].limit, entries[i].limit);
  }
}

TEST(ArchivedSequences, ValidatorRejectsDamagedLayouts) {
  const std::vector<Entry> entries = {{"first long key!", 1, 5}, {"second long key", 2, std::nullopt}};
  const Bytes good = encode_entries(entries);
  ASSERT_TRUE(decode_entries(good));
  // Layout: texts at 0 (15) and 15 (15), padding to 32, elements at 32 and 52, root at 72.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // Writes little-endian. Going through unsigned makes negative offsets well defined: -39 becomes
  // D9 FF FF FF.
  auto set_i32 = [](Bytes& b, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
  };
  // Expected positions follow from the layout: a count of 3 needs 32 + 60 = 92 bytes, past the
  // root at 72; offset -39 puts the elements at 33, which is not a multiple of 4; offset 20 in the
  // first key points to 52, the second element.
  const Case cases[] = {
      {"bad option tag", [](Bytes& b) { b[32 + 12] = 2; }},
      {"count past the root", [&](Bytes& b) { set_i32(b, 76, 3); }},
      {"elements misaligned", [&](Bytes& b) { set_i32(b, 72, -39); }},
      {"elements before the buffer", [&](Bytes& b) { set_i32(b, 72, -1000); }},
      {"element text pointing into the elements", [&](Bytes& b) { set_i32(b, 32 + 4, 20); }},
      {"two element texts in reverse order",
       [&](Bytes& b) {
         // Both texts stay whole and apart, the first key now at 15 and the second at 0, so only
         // their order can cause the rejection.
         set_i32(b, 32 + 4, 15 - 32);
         set_i32(b, 52 + 4, 0 - 52);
       }},
      {"overlapping element texts", [&](Bytes& b) { set_i32(b, 52 + 4, 10 - 52); }},
      {"invalid UTF-8 in a text", [](Bytes& b) { b[3] = 0xFF; }},
      {"out-of-line length below nine", [](Bytes& b) { b[32] = 0x85; }},
      {"truncated by one byte", [](Bytes& b) { b.pop_back(); }},
      {"shorter than the root", [](Bytes& b) { b.resize(7); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.damage(bad);
    EXPECT_FALSE(decode_entries(bad));
  }
}

TEST(ArchivedSequences, InlineTextIsCheckedUpToTheFirstFillByte) {
  Bytes bytes = encode_entries({{"ab", 1, std::nullopt}});
  ASSERT_TRUE(decode_entries(bytes));
  // "a", then 0xFF: the rest of the field is not text.
  bytes[1] = 0xFF;
  // The zero after the fill byte is neither part of the text nor a reason to reject it.
  bytes[2] = 0x00;
  auto back = decode_entries(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0].key, "a");
  // A truncated two-byte sequence before the fill byte.
  bytes[0] = 'a';
  bytes[1] = 0xC3;
  bytes[2] = 0xFF;
  EXPECT_FALSE(decode_entries(bytes));
}

}  // namespace
