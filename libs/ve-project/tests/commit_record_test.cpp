/*
 * Pins the stored form of a commit record, whose bytes also determine the commit's id. Encoding is
 * compared with literal bytes, sizes and digests, decoding with the original commit, and damaged
 * copies must be refused. The record ends in a fixed 136-byte root; a message or author over eight
 * bytes goes in front of it, message first, padded so that the root starts on an 8-byte boundary.
 * Changing any field's place or padding changes ids, which the fixed digests here reveal.
 */
#include "ve/project/commit_record.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {
using namespace ve::project;
using ve::base::Bytes;
using version::Commit;

ObjectId filled(std::uint8_t byte) {
  ObjectId id;
  id.fill(byte);
  return id;
}

ObjectId state_of_film() { return storage::object_id(ve::base::as_bytes(std::string_view("{\"name\":\"Film\"}"))); }

// The result is dereferenced without a check, so the text must be valid hex with an even number of
// digits.
Bytes from_hex(std::string_view hex) { return *ve::base::hex_decode(hex); }

// Hashes with the same function that names stored objects, so the result is the commit id in hex.
std::string digest_hex(const Bytes& bytes) { return storage::hash_to_hex(storage::object_id(bytes)); }

TEST(CommitRecord, OutOfLineMessageMatchesTheLayoutByteForByte) {
  Commit c;
  c.parent = filled(0x11);
  c.state = state_of_film();
  c.message = "Initial commit";
  c.timestamp = 1700000000;
  c.author = "alice";
  auto bytes = commit_record::encode(c);
  ASSERT_TRUE(bytes);
  // 14 message bytes, 2 zero bytes, then the root at 16: parent tag and id,
  // state id, 3 zeros, message field 0x8e + offset -84, 4 zeros, timestamp,
  // "alice" inline, no merge parent, 7 zeros.
  const Bytes expected = from_hex(
      "496e697469616c20636f6d6d69740000"
      "01"
      "1111111111111111111111111111111111111111111111111111111111111111"
      "4201261df9310e490097aba43a33195f0d955430aecf67da0d683f687c7c0f3f"
      "000000"
      "8e000000"
      "acffffff"
      "00000000"
      "00f1536500000000"
      "616c696365ffffff"
      "00"
      "0000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000");
  // The offset counts from the message field itself: the field lies at 16 + 68 = 84 and the text
  // at 0, hence -84. An absent merge parent keeps its 32 id bytes as zeros, so the root's size
  // never depends on it.
  EXPECT_EQ(*bytes, expected);
  EXPECT_EQ(bytes->size(), 152u);
  // The commit id that any implementation of this layout computes.
  EXPECT_EQ(digest_hex(*bytes), "ff694f3d5b714d1a3edfde71c1a7b5ae738dc7a43f516c1de192e6324ce47266");
}

TEST(CommitRecord, SizesFollowTheTextsThatGoOutOfLine) {
  struct Case {
    std::optional<ObjectId> parent;
    std::string message;
    std::int64_t timestamp;
    std::string author;
    std::optional<ObjectId> merge_parent;
    std::size_t size;
    // Null where only the size and the round trip are checked.
    const char* id;
  };
  const Case cases[] = {
      // Both texts inline: the root alone.
      {std::nullopt, "Init", 0, "bob", filled(0x11), 136,
       "a3d385142eadf0aff15debcffec90b6ca5598fcf3011c6fa2db29384c37e3078"},
      // 22 + 11 text bytes padded to 40.
      {filled(0x11), "Merge branch 'feature'", -1, "alexandra.k", filled(0x22), 176,
       "ff90b815533b216e21e82c4d44bbd405e5a8d6a0b533e5f00721bc9cb39b8e91"},
      // A 9-byte message and a short author: 9 text bytes, 7 zeros, the root.
      {std::nullopt, "123456789", 5, "ann", std::nullopt, 152, nullptr},
      {std::nullopt, "12345678", 5, "12345678", std::nullopt, 136, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Commit commit{c.parent, state_of_film(), c.message, c.timestamp, c.author, c.merge_parent};
    auto bytes = commit_record::encode(commit);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), c.size);
    if (c.id) {
      EXPECT_EQ(digest_hex(*bytes), c.id);
    }
    auto back = commit_record::decode(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, commit);
  }
}

TEST(CommitRecord, UnicodeTextsRoundTrip) {
  // Lengths count bytes, not characters: "Zoë" takes four bytes and stays inline, while the
  // message goes out of line.
  Commit c{std::nullopt, state_of_film(), "Schnitt für die Premiere – endgültig ✂", 1, "Zoë", std::nullopt};
  auto bytes = commit_record::encode(c);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*commit_record::decode(*bytes), c);
}

TEST(CommitRecord, ValidatorRejectsDamagedRecords) {
  Commit c{filled(0x11), state_of_film(), "Merge branch 'feature'", 1700000000, "alexandra.k", filled(0x22)};
  const Bytes good = *commit_record::encode(c);
  ASSERT_EQ(good.size(), 176u);
  // 22 + 11 text bytes padded to 40. Within the root, the message field is at 68, the author at 88
  // and the merge parent tag at 96; a field's offset word is 4 bytes into it.
  constexpr std::size_t root = 40;
  auto set_i32 = [](Bytes& b, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
  };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // For the last case, 0x40 in the second length byte adds 64 × 64 = 4096 to the 22 already there,
  // far beyond the 176-byte buffer.
  const Case cases[] = {
      {"parent tag 2", [](Bytes& b) { b[root + 0] = 2; }},
      {"merge parent tag 255", [](Bytes& b) { b[root + 96] = 0xFF; }},
      {"one byte short of a root", [](Bytes& b) { b.assign(b.end() - 135, b.end()); }},
      {"root misaligned", [](Bytes& b) { b.erase(b.begin()); }},
      {"empty buffer", [](Bytes& b) { b.clear(); }},
      {"message text inside the root", [&](Bytes& b) { set_i32(b, root + 72, -4); }},
      {"message text before the buffer", [&](Bytes& b) { set_i32(b, root + 72, -200); }},
      {"author text before the message text",
       [&](Bytes& b) {
         // Both texts intact and apart, but in the reverse of walking order.
         const std::string swapped =
             "alexandra.k"
             "Merge branch 'feature'";
         std::copy(swapped.begin(), swapped.end(), b.begin());
         // The message now starts at 11, behind the 11 author bytes, and the author at 0. Offsets
         // are taken from the fields at root + 68 and root + 88, not from the words that hold
         // them.
         set_i32(b, root + 72, 11 - static_cast<std::int32_t>(root + 68));
         set_i32(b, root + 92, 0 - static_cast<std::int32_t>(root + 88));
       }},
      {"overlapping texts", [&](Bytes& b) { set_i32(b, root + 92, 10 - static_cast<std::int32_t>(root + 88)); }},
      {"invalid UTF-8 in the message", [](Bytes& b) { b[3] = 0xC0; }},
      {"invalid UTF-8 inline",
       [](Bytes& b) {
         // An inline author: "\xE2\x82" is a cut-off three-byte sequence.
         b[root + 88] = 'a';
         // A plain first byte turns the out-of-line field into an inline one, so the offset is no
         // longer read and the bytes up to 0xFF are checked as text.
         b[root + 89] = 0xE2;
         b[root + 90] = 0x82;
         b[root + 91] = 0xFF;
       }},
      {"out-of-line length of eight", [](Bytes& b) { b[root + 68] = 0x88; }},
      {"length larger than the buffer", [](Bytes& b) { b[root + 69] = 0x40; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.damage(bad);
    auto decoded = commit_record::decode(bad);
    ASSERT_FALSE(decoded);
  }
}

}  // namespace
