// "index.bin" and waveform files: exact bytes, round trips and damaged input.

#include "ve/project/thumbnail_cache_archive.hpp"

#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace tc = ve::project::thumbnail_cache;
using Bytes = std::vector<std::uint8_t>;
using ve::project::testing_support::LogCapture;
using ve::project::testing_support::TempDir;

// Appends the value in little-endian order by shifting, so the expected bytes don't depend on the
// host's byte order.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Adds zeros up to the next multiple of `to`; a size that is already a multiple gets none.
void pad(Bytes& b, std::size_t to) {
  while (b.size() % to != 0) b.push_back(0);
}

// The bytes after the first count up from 0, so 0xab gives a text starting "ab000102", easy to
// spot in a dump.
tc::ContentHash numbered_hash(std::uint8_t first) {
  tc::ContentHash h{};
  h[0] = first;
  for (std::size_t i = 1; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i - 1);
  return h;
}

// Builds the same n entries on every call, so a test can encode one index and compare with it
// later. Each entry is keyed by the hex text of its own hash.
tc::CacheIndex index_with(std::size_t n) {
  tc::CacheIndex index;
  for (std::size_t i = 0; i < n; ++i) {
    tc::ContentHash h{};
    // The exclusive or with i >> 8 matters from i = 256 on: i * 31 repeats in its low byte every
    // 256 steps, and without it entries 0 and 256 would share a key and the map would hold fewer
    // than n.
    for (std::size_t k = 0; k < h.size(); ++k) h[k] = static_cast<std::uint8_t>((i * 31 + k * 7) ^ (i >> 8));
    const std::string key = tc::hash_to_hex(h);
    // Short and long paths: inline and out-of-line texts side by side.
    std::string path =
        i % 3 == 0 ? "p" + std::to_string(i) : "/cache/thumbnails/" + key.substr(0, 2) + "/" + key.substr(2);
    index.entries[key] = tc::CacheEntry{h, path, static_cast<std::uint32_t>(i), i % 2 == 0,
                                        1'700'000'000 + static_cast<std::int64_t>(i)};
  }
  return index;
}

// Pins the hash to fixed values because bucket choice and control bytes in the file derive from
// it: a changed hash would still round-trip within one build but no longer match files already
// written.
TEST(CacheIndexFile, FxHashOfTexts) {
  // Values computed independently of this code base.
  EXPECT_EQ(tc::fx_hash_text(""), 0x2b44f56ffae88a6bULL);
  EXPECT_EQ(tc::fx_hash_text("a"), 0xaa44c3c5b8e22affULL);
  EXPECT_EQ(tc::fx_hash_text("abcdefghijk"), 0x150f87a4d9fd6ae0ULL);   // 8-, 2- and 1-byte words
  EXPECT_EQ(tc::fx_hash_text("hello world!"), 0x4e4b7f7f4e2f28acULL);  // 8- and 4-byte words
  EXPECT_EQ(tc::fx_hash_text(tc::hash_to_hex(numbered_hash(0xab))), 0xef5ae4f36e912d30ULL);
}

TEST(CacheIndexFile, CapacityAndControlArea) {
  struct Case {
    std::size_t n;
    std::uint32_t capacity;
    std::size_t control;
  };
  // The capacities fit n + 1 for small n and n * 8 / 7 rounded down from 8 on: 15 gives 120 / 7 =
  // 17. The control size is the capacity rounded up to a multiple of 16, plus 15: 17 becomes 32 +
  // 15 = 47. Zero entries take no control area at all.
  const Case cases[] = {{0, 0, 0}, {1, 2, 31}, {7, 8, 31}, {8, 9, 31}, {14, 16, 31}, {15, 17, 47}, {100, 114, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(tc::index_capacity(c.n), c.capacity);
    EXPECT_EQ(tc::index_control_size(c.capacity), c.control);
  }
}

TEST(CacheIndexFile, EmptyIndexIsTheRootAlone) {
  auto bytes = tc::encode_cache_index(tc::CacheIndex{});
  ASSERT_TRUE(bytes);
  // Four little-endian words: version 1, control offset 1, no entries, no buckets. The offset
  // field still holds 1 although there is no control area for it to point at.
  EXPECT_EQ(*bytes, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto back = tc::decode_cache_index(*bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, tc::CacheIndex{});
}

// Spells out the file for one entry by hand: texts, then bucket slots in reverse order, control
// bytes, and a 16-byte root at the end. Offsets are signed and relative to a position near the
// field that holds them, so moving any part changes the words that refer to it.
TEST(CacheIndexFile, OneEntryLayout) {
  const tc::ContentHash hash = numbered_hash(0xab);
  const std::string key = tc::hash_to_hex(hash);
  const std::string path = "/home/u/.cache/quillaro/thumbnails/ab/000102";  // 44 bytes
  tc::CacheIndex index;
  index.version = 3;
  index.entries[key] = tc::CacheEntry{hash, path, 7, true, 1'700'000'123};

  // FxHash 0xef5ae4f36e912d30: bucket 0 of 2, control byte 0x77.
  Bytes expected;
  put_text(expected, key);   // texts of bucket 0: key, then path
  put_text(expected, path);  // 64 + 44 = 108
  pad(expected, 8);          // 112
  const std::size_t slots = expected.size();
  // Slots run backwards towards the control area, so bucket 1 comes first and bucket 0 ends right
  // before the control bytes.
  expected.resize(expected.size() + 64, 0);  // bucket 1, empty
  const std::size_t slot0 = expected.size();
  // Length word of an out-of-line text: the low six bits of the length under the tag 0x80, the
  // remaining bits from bit 8 up. For 64 that is 0x80 | 0 | 1 << 8 = 0x180.
  put32(expected, 0x80 | (64 & 0x3F) | ((64 >> 6) << 8));
  // Counted from the start of the text's own record: the slot is at 112 + 64 = 176 and the key at
  // 0, so the word is -176.
  put32(expected, static_cast<std::uint32_t>(0 - static_cast<std::int32_t>(slot0)));
  expected.insert(expected.end(), hash.begin(), hash.end());
  // The path's length of 44 fits in six bits, so there is no upper part: 0x80 | 0x2C = 0xAC.
  put32(expected, 0x80 | (44 & 0x3F));
  // The path's record follows 8 bytes of key and 32 of hash, at 176 + 40 = 216; its text starts at
  // 64, giving -152.
  put32(expected, static_cast<std::uint32_t>(64 - static_cast<std::int32_t>(slot0 + 40)));
  put32(expected, 7);
  // The flag takes one byte at slot offset 52; three zeros bring the 8-byte time to offset 56.
  expected.insert(expected.end(), {1, 0, 0, 0});
  put64(expected, 1'700'000'123);
  const std::size_t control = expected.size();
  ASSERT_EQ(control, slots + 128);
  // Place j repeats the byte of bucket j mod 2. 0x77 is the top seven bits of the hash, 0xef >> 1,
  // and 0xFF marks the empty bucket.
  for (int j = 0; j < 31; ++j) expected.push_back(j % 2 == 0 ? 0x77 : 0xFF);
  pad(expected, 4);
  const std::size_t root = expected.size();
  put32(expected, 3);
  // Relative to the offset field itself, four bytes into the root: 240 - (272 + 4) = -36.
  put32(expected, static_cast<std::uint32_t>(static_cast<std::int32_t>(control) - static_cast<std::int32_t>(root + 4)));
  put32(expected, 1);
  put32(expected, 2);

  auto bytes = tc::encode_cache_index(index);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, expected);
  auto back = tc::decode_cache_index(*bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, index);
}

TEST(CacheIndexFile, RoundTripOfManyEntries) {
  // The sizes sit around the steps of the layout: 8 is where the capacity rule changes, 15 is the
  // first to need more than 16 buckets, and 2000 makes long probe runs likely.
  for (std::size_t n : {2u, 7u, 8u, 15u, 16u, 17u, 100u, 2000u}) {
    SCOPED_TRACE(n);
    const tc::CacheIndex index = index_with(n);
    auto bytes = tc::encode_cache_index(index);
    ASSERT_TRUE(bytes);
    // Every bucket's control byte sits where its key's hash sends the
    // probe: the first free place of a group of 16 from h mod c.
    const std::uint32_t c = tc::index_capacity(n);
    const std::size_t root = bytes->size() - 16;
    std::int32_t offset;
    std::memcpy(&offset, bytes->data() + root + 4, 4);
    const std::uint8_t* control = bytes->data() + root + 4 + offset;
    std::size_t full = 0;
    // Stops at c because the bytes after it mirror the first ones and would be counted twice. A
    // full bucket has the top bit clear.
    for (std::uint32_t b = 0; b < c; ++b) full += control[b] < 0x80;
    EXPECT_EQ(full, n);
    auto back = tc::decode_cache_index(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, index);
  }
}

// Starts from one valid file and damages a single aspect per case, finding the fields through the
// root as a reader would. A case has to stay consistent elsewhere if it is to reach the check it
// is named after.
TEST(CacheIndexFile, DamagedFilesAreRefused) {
  const Bytes good = *tc::encode_cache_index(index_with(3));
  const std::size_t root = good.size() - 16;
  const std::uint32_t c = tc::index_capacity(3);
  std::int32_t offset;
  std::memcpy(&offset, good.data() + root + 4, 4);
  const std::size_t control = root + 4 + offset;
  const std::size_t slots = control - 64 * c;
  // The first occupied bucket and its slot.
  std::size_t bucket = 0;
  while (good[control + bucket] >= 0x80) ++bucket;
  // Undoes the reversed slot order: with c = 4, bucket 0 is the fourth slot and bucket 3 the
  // first.
  const std::size_t slot = slots + (c - 1 - bucket) * 64;

  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  auto set32 = [](Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"truncated to 10 bytes", Bytes(good.begin(), good.begin() + 10)},
      {"one byte short", Bytes(good.begin() + 1, good.end())},
      {"misaligned root", with([](Bytes& b) {
         // Two bytes in front leave the relative offsets valid but move the root off its 4-byte
         // boundary.
         b.insert(b.begin(), {0, 0});
       })},
      {"n not below c", with([&](Bytes& b) { set32(b, root + 8, c); })},
      {"control bytes past the root", with([&](Bytes& b) { set32(b, root + 4, 8); })},
      {"slots before the file", with([&](Bytes& b) {
         // 44 buckets of 64 bytes would need 2816 bytes before the control area, more than this
         // small file holds. The count stays at 3, below the capacity.
         set32(b, root + 12, c + 40);
         set32(b, root + 8, 3);
       })},
      {"mirror differs", with([&](Bytes& b) { b[control + c + bucket] ^= 1; })},
      {"unknown control byte", with([&](Bytes& b) {
         // The mirror gets the same value, so the two copies agree and the mismatch check can't be
         // what refuses the file.
         b[control + bucket] = 0x80;
         b[control + c + bucket] = 0x80;
       })},
      {"flag of 2", with([&](Bytes& b) { b[slot + 52] = 2; })},
      {"key text outside", with([&](Bytes& b) { set32(b, slot + 4, 0x7FFFFF00); })},
      {"key text invalid UTF-8", with([&](Bytes& b) {
         // Follows the key's relative offset to its text; 0xC0 can't occur anywhere in valid
         // UTF-8.
         std::int32_t o;
         std::memcpy(&o, b.data() + slot + 4, 4);
         b[slot + o] = 0xC0;
       })},
      {"short out-of-line length", with([&](Bytes& b) { set32(b, slot, 0x80 | 5); })},
  };
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.name);
    EXPECT_FALSE(tc::decode_cache_index(c2.data));
  }
}

// Walks one folder through four states: no file gives an empty index silently, a damaged file an
// empty index with a warning, a good file its entries, and a file that can't be read an error. The
// blocks build on each other's folder, so their order matters.
TEST(CacheIndexFile, LoadingFromTheCacheFolder) {
  TempDir dir;
  const auto file = dir / "index.bin";
  {
    LogCapture log("ve_project::thumbnail_cache");
    auto index = tc::load_cache_index(dir.path());
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, tc::CacheIndex{});
    EXPECT_TRUE(log.lines().empty());
  }
  {
    const Bytes good = *tc::encode_cache_index(index_with(4));
    // Ten bytes are fewer than the 16-byte root, which selects the message expected below.
    ve::project::testing_support::write_text(file, ve::base::as_text(good).substr(0, 10));
    // Opened after the file is written, so the lines come from loading alone.
    LogCapture log("ve_project::thumbnail_cache");
    auto index = tc::load_cache_index(dir.path());
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, tc::CacheIndex{});
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "warning Failed to load cache index, creating new: index is shorter than its root");
  }
  {
    const tc::CacheIndex stored = index_with(4);
    ASSERT_TRUE(ve::base::atomic_write(file, *tc::encode_cache_index(stored)));
    LogCapture log("ve_project::thumbnail_cache");
    auto index = tc::load_cache_index(dir.path());
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, stored);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info Loaded cache index with 4 entries"});
  }
  {
    // The file must go first, since a directory can't be created over it.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // exists, cannot be read
    auto index = tc::load_cache_index(dir.path());
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().kind(), ve::project::ProjectError::Kind::ReadError);
  }
}

TEST(WaveformFile, PeaksThenRoot) {
  // Two peaks fill 8 bytes, so the 24-byte root follows without padding and the file has 32.
  const tc::CachedWaveform w{50, 1, {0.5f, 1.0f}, 0.04};
  Bytes expected = {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F};  // 0.5f, 1.0f
  put32(expected, 50);
  put32(expected, 1);
  put32(expected, static_cast<std::uint32_t>(-16));  // from byte 16 back to byte 0
  put32(expected, 2);
  put64(expected, std::bit_cast<std::uint64_t>(0.04));
  auto bytes = tc::encode_waveform(w);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 32u);
  EXPECT_EQ(*bytes, expected);
  auto back = tc::decode_waveform(*bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, w);
}

TEST(WaveformFile, RoundTripsAndPadding) {
  for (std::size_t n : {0u, 1u, 3u, 4096u}) {
    SCOPED_TRACE(n);
    tc::CachedWaveform w{50, 1, {}, 12.5};
    for (std::size_t i = 0; i < n; ++i) w.peaks.push_back(static_cast<float>(i) / 7.0f);
    auto bytes = tc::encode_waveform(w);
    ASSERT_TRUE(bytes);
    // Peaks are padded to a multiple of 8 before the 24-byte root: 3 peaks take 12 bytes, padded
    // to 16, so 40 in all; none leave the root alone.
    EXPECT_EQ(bytes->size(), (n * 4 + 7) / 8 * 8 + 24);
    auto back = tc::decode_waveform(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, w);
  }
}

TEST(WaveformFile, DamagedFilesAreRefused) {
  const Bytes good = *tc::encode_waveform({50, 1, {0.1f, 0.2f, 0.3f}, 1.0});  // 12 + 4 padding + 24
  // Overwrites one word of a copy. The root is at 16 and its peaks offset at 24, so the good
  // offset is -24: adding 2 points at byte 2, taking 4 off points before the file, and a count of
  // 5 needs 20 bytes where 16 precede the root.
  auto with = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  const std::size_t root = good.size() - 24;
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"shorter than the root", Bytes(good.end() - 23, good.end())},
      {"misaligned root", Bytes(good.begin() + 4, good.end())},
      {"peaks past the root", with(root + 12, 5)},
      {"peaks misaligned", with(root + 8, static_cast<std::uint32_t>(-(static_cast<std::int32_t>(root + 8)) + 2))},
      {"peaks before the file", with(root + 8, static_cast<std::uint32_t>(-(static_cast<std::int32_t>(root + 8)) - 4))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(tc::decode_waveform(c.data));
  }
}

}  // namespace
