/*
 * Checks an object store that names each object by the hash of its bytes. Writing returns the id;
 * the first two of its 64 hex digits become a folder and the other 62 the file name, and reading
 * hashes the bytes again to detect damage. The first tests cover the conversion between ids and
 * hex text, on which the expected paths of the later ones rely. Each store test works in a
 * temporary folder of its own and looks at the files on disk as well as at the returned values.
 */
#include "ve/project/storage.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ve::project;
using ve::project::testing_support::files_below;
using ve::project::testing_support::read_text;
using ve::project::testing_support::TempDir;
using ve::project::testing_support::write_text;

// The id of an object without any bytes. It also serves as a well-formed lower-case sample for the
// hex tests.
constexpr const char* kEmptyDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

TEST(ObjectIdText, HexParsingChecksLengthThenDigitsThenSize) {
  struct Case {
    std::string text;
    const char* error;  // null: parses
  };
  const std::string digits62(62, 'a');
  // An id is 32 bytes, so 64 digits. 62 digits pair up but give 31 bytes, and 66 give 33, so both
  // fail on the size; 63 cannot be paired at all. The empty text has an even length and no bad
  // digit, which leaves the size to reject it. A leading blank is not trimmed but counts as a bad
  // digit.
  const Case cases[] = {
      {std::string(63, 'a'), "Invalid hex length"},
      {digits62, "Invalid hash length"},
      {"", "Invalid hash length"},
      {std::string(63, 'a') + "g", "Invalid hex"},
      // An odd length wins over bad digits; bad digits win over the size.
      {"zzz", "Invalid hex length"},
      {"zz", "Invalid hex"},
      {std::string(66, 'a'), "Invalid hash length"},
      // A pair holding a non-ASCII character (é is two bytes).
      {std::string(62, 'a') + "\xC3\xA9", "Invalid hex"},
      {" " + std::string(63, 'a'), "Invalid hex"},
      {kEmptyDigest, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = storage::hex_to_hash(c.text);
    if (c.error) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().kind(), ProjectError::Kind::InvalidFormat);
      EXPECT_EQ(id.error().text(), c.error);
    } else {
      ASSERT_TRUE(id);
    }
  }
}

TEST(ObjectIdText, UpperCaseReadsAsLowerCaseAndRoundTrips) {
  std::string lower = kEmptyDigest;
  std::string upper = lower;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto a = storage::hex_to_hash(lower);
  auto b = storage::hex_to_hash(upper);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(storage::hash_to_hex(*b), lower);
  ObjectId mixed{};
  // Gives 32 different bytes, wrapping at 256: index 6 gives 227 and index 7 gives 264, stored as
  // 8. Values below 16, like the first byte 5, must be written with a leading zero ("05") or the
  // text would come out short.
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>(i * 37 + 5);
  EXPECT_EQ(*storage::hex_to_hash(storage::hash_to_hex(mixed)), mixed);
}

TEST(ObjectStore, EmptyObjectIsStoredUnderTheDigestOfNothing) {
  TempDir dir;
  auto objects = dir / ".quillaro" / "objects";
  auto id = storage::write_object(objects, std::string_view{});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(storage::hash_to_hex(*id), kEmptyDigest);
  // The store creates its folder when missing.
  auto file = objects / "af" / "1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
  EXPECT_EQ(storage::object_path(objects, *id), file);
  EXPECT_TRUE(fs::is_regular_file(file));
  // The file holds the content alone, with no header, so an empty object is a file of zero bytes.
  EXPECT_EQ(fs::file_size(file), 0u);
  auto back = storage::read_object(objects, *id);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

TEST(ObjectStore, SameBytesTwiceGiveOneObject) {
  TempDir dir;
  auto objects = dir / "objects";
  auto first = storage::write_object(objects, std::string_view("{\"name\":\"Film\"}"));
  auto second = storage::write_object(objects, std::string_view("{\"name\":\"Film\"}"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  const std::string hex = storage::hash_to_hex(*first);
  // One exact listing shows both that the second write added nothing and that no temporary was
  // left behind.
  EXPECT_EQ(files_below(objects), std::vector<std::string>{hex.substr(0, 2) + "/" + hex.substr(2)});
  EXPECT_EQ(read_text(storage::object_path(objects, *first)), "{\"name\":\"Film\"}");
}

TEST(ObjectStore, DamagedObjectFailsToReadAndIsRepairedByTheNextWrite) {
  TempDir dir;
  auto objects = dir / "objects";
  const std::string_view content = "state bytes";
  auto id = storage::write_object(objects, content);
  ASSERT_TRUE(id);
  auto file = storage::object_path(objects, *id);
  // The damaged text has the same length as the original, so comparing sizes would not reveal it;
  // only hashing the content does.
  write_text(file, "state bytez");

  auto read = storage::read_object(objects, *id);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "Invalid project format: Object hash mismatch - data corruption detected");

  // Rewriting the right bytes replaces the damaged file instead of keeping it.
  auto again = storage::write_object(objects, content, storage::Durability::Flushed);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(read_text(file), content);
  EXPECT_TRUE(storage::read_object(objects, *id));
  EXPECT_EQ(files_below(objects).size(), 1u);
}

TEST(ObjectStore, MissingObjectIsNotFoundWithItsFullPath) {
  TempDir dir;
  auto objects = dir / "objects";
  auto stored = storage::write_object(objects, std::string_view("a"));
  ASSERT_TRUE(stored);
  // Same two-character folder, other file.
  ObjectId other = *stored;
  // Flips the lowest bit of the last byte. The first byte, and with it the folder, stays the same,
  // so the lookup reaches an existing folder and misses only the file.
  other[31] ^= 1;
  auto read = storage::read_object(objects, other);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ProjectError::Kind::NotFound);
  EXPECT_EQ(read.error().path(), storage::object_path(objects, other));
  EXPECT_EQ(read.error().to_string(), "Project not found: " + storage::object_path(objects, other).string());
}

TEST(ObjectStore, LeftoverTemporaryFileDoesNotDisturbTheWrite) {
  TempDir dir;
  auto objects = dir / "objects";
  const std::string_view content = "payload";
  // Computes the id without writing, so the leftover can be put in the object's folder beforehand.
  const std::string hex = storage::hash_to_hex(storage::object_id(ve::base::as_bytes(content)));
  auto tmp = objects / hex.substr(0, 2) / (".tmp_" + hex.substr(2, 8));
  write_text(tmp, "half-written garbage from a crash, longer than the payload");
  auto id = storage::write_object(objects, content);
  ASSERT_TRUE(id);
  EXPECT_EQ(read_text(storage::object_path(objects, *id)), content);
  // The write went through a temporary of its own and left no other file.
  EXPECT_EQ(files_below(objects), (std::vector<std::string>{hex.substr(0, 2) + "/" + tmp.filename().string(),
                                                            hex.substr(0, 2) + "/" + hex.substr(2)}));
}

TEST(ObjectStore, WriteFailureIsAReadError) {
  TempDir dir;
  // A file where the objects folder should be.
  write_text(dir / "objects", "not a folder");
  // With a regular file in the way, the folders below it cannot be created, so the write has to
  // report an error instead of an id.
  auto id = storage::write_object(dir / "objects", std::string_view("x"));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind(), ProjectError::Kind::ReadError);
}

}  // namespace
