// Pruning by age and size, clearing, and the size and statistics reports.
// Large entries are sparse files: sizes count, disk blocks do not.

#include <fstream>

#include "thumbnail_cache_fixture.hpp"
#include "ve/project/thumbnail_cache_archive.hpp"

namespace ve::project::thumbnail_cache::testing {
namespace {

using ve::project::testing_support::files_below;
using ve::project::testing_support::LogCapture;

constexpr std::int64_t kDay = 86'400;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A read that fails gives empty Bytes, so a missing file and an empty one look the same to the
// caller.
Bytes read_bytes(const fs::path& p) {
  auto b = base::read_file(p);
  return b ? *b : Bytes{};
}

// Writes one byte to create the file, then lets resize_file extend it. The temporary stream closes
// at the end of its statement, so the byte is on file before the size changes. This is how a test
// can have a 50 GiB entry without writing 50 GiB.
void make_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).put('x');
  fs::resize_file(p, size);
}

// Holds the store in an optional, so that a test can close it, change files underneath it and open
// it again.
class ThumbnailPruneTest : public ThumbnailStoreTest {
 protected:
  void SetUp() override { store.emplace(open_store()); }

  // An entry last written at `when` whose folder holds exactly `size` bytes.
  ContentHash entry_at(std::uint8_t id, std::int64_t when, std::uint64_t size = 0) {
    const ContentHash hash = make_hash(id, id);
    // The store takes an entry's time from the clock, so the clock is moved before the call and
    // put back to kStartSeconds afterwards. Tests therefore prune at kStartSeconds unless they
    // move the clock themselves.
    clock.set_seconds(when);
    EXPECT_TRUE(store->store_thumbnails(hash, {}, 1, 1, 1.0));
    // Storing no frames still writes "meta.json", whose bytes would be added to `size`. With size
    // 0 the entry keeps its folder but has no bytes in it.
    fs::remove(store->entry_dir(hash) / "meta.json");
    if (size > 0) make_file(store->entry_dir(hash) / "000000" / "full.qoi", size);
    clock.set_seconds(kStartSeconds);
    return hash;
  }
  bool indexed(const ContentHash& hash) const { return store->index_snapshot().entries.count(hash_to_hex(hash)) == 1; }
  bool on_disk(const ContentHash& hash) const { return fs::exists(store->entry_dir(hash)); }
  // The index as "index.bin" holds it now.
  CacheIndex saved_index() const {
    // A file that is missing or does not decode gives an empty index. Comparing the result with a
    // snapshot that has entries therefore also proves that the file could be read.
    auto index = decode_cache_index(read_bytes(dir / "index.bin"));
    return index ? *index : CacheIndex{};
  }

  std::optional<ThumbnailStore> store;
};

TEST_F(ThumbnailPruneTest, ByAge) {
  const ContentHash old = entry_at(1, kStartSeconds - 31 * kDay);
  const ContentHash recent = entry_at(2, kStartSeconds - 29 * kDay);
  // The cutoff is kStartSeconds less 30 days. An entry must be older than that to go, so the one
  // exactly on it stays.
  const ContentHash at_cutoff = entry_at(3, kStartSeconds - 30 * kDay);
  LogCapture log("ve_project::thumbnail_cache");
  ASSERT_TRUE(store->prune(50, 30));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"info Cache prune: removed 1 entries by age (>30 days), 0 by size (>50 GB)"});
  EXPECT_FALSE(indexed(old));
  EXPECT_FALSE(on_disk(old));
  EXPECT_TRUE(indexed(recent) && on_disk(recent));
  EXPECT_TRUE(indexed(at_cutoff) && on_disk(at_cutoff));
  EXPECT_EQ(saved_index(), store->index_snapshot());
}

TEST_F(ThumbnailPruneTest, AgeZeroRemovesEverythingBeforeTheCurrentSecond) {
  const ContentHash before = entry_at(1, kStartSeconds - 1);
  const ContentHash now = entry_at(2, kStartSeconds);
  // The last nanosecond of the second kStartSeconds. Entry times are whole seconds, so with age 0
  // the cutoff must also be cut to the second; otherwise `now` would count as 0.999999999 s old
  // and be removed.
  clock.set_nanoseconds(kStartSeconds * 1'000'000'000 + 999'999'999);
  ASSERT_TRUE(store->prune(50, 0));
  EXPECT_FALSE(indexed(before));
  EXPECT_TRUE(indexed(now));
}

TEST_F(ThumbnailPruneTest, BySizeOldestFirstUntilTheExcessIsFreed) {
  // 1.6 GiB against 1 GiB: the two oldest go. B and C share a time and are
  // taken in index order, B first; taking C first would free enough and
  // leave B.
  const ContentHash a = entry_at(0x10, kStartSeconds - 3, kGiB / 2);
  // Once A's 0.5 GiB are gone, 1.1 GiB remain, still over the limit. Removing B leaves 0.5 GiB, so
  // C and D stay.
  const ContentHash b = entry_at(0x20, kStartSeconds - 2, kGiB * 6 / 10);
  const ContentHash c = entry_at(0x30, kStartSeconds - 2, kGiB * 3 / 10);
  const ContentHash d = entry_at(0x40, kStartSeconds - 1, kGiB * 2 / 10);
  // Index order is the order of the hex keys. The tie between B and C tests what it should just as
  // long as B's key sorts first.
  ASSERT_LT(hash_to_hex(b), hash_to_hex(c));
  LogCapture log("ve_project::thumbnail_cache");
  ASSERT_TRUE(store->prune(1, 30));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"info Cache prune: removed 0 entries by age (>30 days), 2 by size (>1 GB)"});
  EXPECT_FALSE(indexed(a) || on_disk(a));
  EXPECT_FALSE(indexed(b) || on_disk(b));
  EXPECT_TRUE(indexed(c) && on_disk(c));
  EXPECT_TRUE(indexed(d) && on_disk(d));
  EXPECT_EQ(saved_index(), store->index_snapshot());
}

TEST_F(ThumbnailPruneTest, ExactlyAtTheLimitNothingGoesAndNothingIsWritten) {
  entry_at(1, kStartSeconds - 5, kGiB / 4);
  // A quarter and three quarters make exactly 1 GiB, which does not exceed the limit.
  entry_at(2, kStartSeconds - 4, kGiB * 3 / 4);
  const Bytes before = read_bytes(dir / "index.bin");
  // Rewriting the index with the same content would leave the bytes equal, so the write time is
  // compared as well.
  const auto written = fs::last_write_time(dir / "index.bin");
  LogCapture log("ve_project::thumbnail_cache");
  ASSERT_TRUE(store->prune(1, 30));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(store->index_snapshot().entries.size(), 2u);
  EXPECT_EQ(read_bytes(dir / "index.bin"), before);
  EXPECT_EQ(fs::last_write_time(dir / "index.bin"), written);
}

TEST_F(ThumbnailPruneTest, AgeAndSizeInOneLogLine) {
  entry_at(1, kStartSeconds - 40 * kDay);
  entry_at(2, kStartSeconds - 31 * kDay);
  // The two old entries hold no bytes. The remaining two hold 50 GiB + 101 bytes, and `big` is the
  // older of them, so removing it alone is enough.
  const ContentHash big = entry_at(3, kStartSeconds, 50 * kGiB + 1);
  const ContentHash small = entry_at(4, kStartSeconds + 1, 100);
  LogCapture log("ve_project::thumbnail_cache");
  ASSERT_TRUE(store->prune(50, 30));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"info Cache prune: removed 2 entries by age (>30 days), 1 by size (>50 GB)"});
  EXPECT_FALSE(indexed(big));
  EXPECT_TRUE(indexed(small));
}

TEST_F(ThumbnailPruneTest, AHugeLimitIsNoLimit) {
  entry_at(1, kStartSeconds, kGiB);
  ASSERT_TRUE(store->prune(std::numeric_limits<std::uint64_t>::max(), 30));
  // 2^34 GiB is 2^64 bytes, which wraps to 0 in 64 bits. A limit of 0 would remove the entry, so
  // the conversion to bytes must not wrap.
  ASSERT_TRUE(store->prune(std::uint64_t{1} << 34, 30));
  EXPECT_EQ(store->index_snapshot().entries.size(), 1u);
}

TEST_F(ThumbnailPruneTest, NeverDeletesOutsideTheCacheOrThroughLinks) {
  ve::project::testing_support::TempDir outside;
  make_file(outside / "keep" / "precious.txt", 10);

  // An entry whose recorded path points outside the cache.
  const ContentHash foreign = make_hash(0x50, 1);
  // A key that names no folder at all.
  const std::string bogus = "../../../" + outside.path().filename().string();
  // An entry whose first folder level is a link to the outside.
  const ContentHash linked = make_hash(0x60, 2);
  const std::string linked_hex = hash_to_hex(linked);
  make_file(outside / "keep" / linked_hex.substr(2) / "file", 10);
  // The folder derived from the hash now leads through the link to the file made above, so
  // deriving the path from the hash is not enough protection for it.
  fs::create_directory_symlink(outside / "keep", dir / "thumbnails" / linked_hex.substr(0, 2));

  // The update time of 0 puts all three entries far beyond the 30 days, so prune must try to
  // remove each of them.
  CacheIndex index;
  index.entries[hash_to_hex(foreign)] = CacheEntry{foreign, (outside / "keep").string(), 1, true, 0};
  index.entries[bogus] = CacheEntry{{}, (outside / "keep").string(), 1, true, 0};
  index.entries[linked_hex] = CacheEntry{linked, (outside / "keep").string(), 1, true, 0};
  store.reset();
  ASSERT_TRUE(base::atomic_write(dir / "index.bin", *encode_cache_index(index)));
  store.emplace(open_store());
  // Opening must keep the odd entries as they are; if it dropped them, the prune below would have
  // nothing to refuse.
  ASSERT_EQ(store->index_snapshot(), index);

  // Their folders are not counted either.
  EXPECT_EQ(store->current_size_bytes(), 0u);

  ASSERT_TRUE(store->prune(50, 30));
  // The entries leave the index even though the files they point to are left alone.
  EXPECT_TRUE(store->index_snapshot().entries.empty());
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious.txt"));
  EXPECT_TRUE(fs::exists(outside / "keep" / linked_hex.substr(2) / "file"));
}

TEST_F(ThumbnailPruneTest, ClearEmptiesThumbnailsMemoryAndIndexButKeepsWaveforms) {
  const ContentHash a = make_hash(1, 1), b = make_hash(2, 2);
  ASSERT_TRUE(store->store_thumbnails(a, std::vector<VideoFrame>{make_frame(160, 90, 0.0)}, 160, 90, 1.0));
  ASSERT_TRUE(store->store_thumbnails(b, {}, 160, 90, 1.0));
  ASSERT_TRUE(store->store_waveform(a, {50, 1, {0.5f}, 0.02}));
  const auto waveforms = files_below(dir / "waveforms");
  ASSERT_EQ(waveforms.size(), 1u);
  // Makes sure there is something in memory, or the zero counts after clear would prove little.
  ASSERT_GT(store->stats().memory_entries, 0u);

  ASSERT_TRUE(store->clear());
  EXPECT_EQ(store->stats(), (CacheStats{0, 0, 0, 0}));
  EXPECT_TRUE(fs::is_directory(dir / "thumbnails"));
  EXPECT_TRUE(files_below(dir / "thumbnails").empty());
  EXPECT_EQ(files_below(dir / "waveforms"), waveforms);
  EXPECT_EQ(read_bytes(dir / "index.bin"), *encode_cache_index(CacheIndex{}));
  // An image left in memory would still be answered here. A missing image is a success that holds
  // no value, not an error.
  auto image = store->get_thumbnail(a, 0, ThumbnailSize::Panel);
  ASSERT_TRUE(image);
  EXPECT_FALSE(*image);
}

TEST_F(ThumbnailPruneTest, ClearWithoutAThumbnailsFolder) {
  ASSERT_TRUE(
      store->store_thumbnails(make_hash(1, 1), std::vector<VideoFrame>{make_frame(160, 90, 0.0)}, 160, 90, 1.0));
  fs::remove_all(dir / "thumbnails");
  ASSERT_TRUE(store->clear());
  // Clearing succeeds without the folder and does not create it again.
  EXPECT_FALSE(fs::exists(dir / "thumbnails"));
  EXPECT_EQ(store->stats(), (CacheStats{0, 0, 0, 0}));
  EXPECT_EQ(saved_index(), CacheIndex{});
}

TEST_F(ThumbnailPruneTest, SizesCountIndexedFoldersAndStatsCountRegularFiles) {
  const ContentHash a = entry_at(1, kStartSeconds, 1000);
  make_file(store->entry_dir(a) / "000001" / "panel.qoi", 24);
  fs::create_symlink("/definitely/elsewhere", store->entry_dir(a) / "link");
  // A link counts with its own size, the length of its target text (21 here), and not with the
  // size of what it points to.
  const std::uint64_t link_size = fs::symlink_status(store->entry_dir(a) / "link").type() == fs::file_type::symlink
                                      ? std::string("/definitely/elsewhere").size()
                                      : 0;
  make_file(dir / "thumbnails" / "zz" / "unindexed" / "x.qoi", 500);

  // The two reports differ on purpose: 1000 + 24 + 21 = 1045 for the indexed folder with its link,
  // against 1000 + 24 + 500 = 1524 for the regular files, indexed or not. "index.bin" is in
  // neither.
  EXPECT_EQ(store->current_size_bytes(), 1000 + 24 + link_size);
  const CacheStats stats = store->stats();
  EXPECT_EQ(stats.entries, 1u);
  EXPECT_EQ(stats.disk_bytes, 1000u + 24u + 500u);

  store->clear();
  // A file that no index entry covers shows up in the statistics but adds nothing to the size that
  // current_size_bytes reports.
  make_file(dir / "thumbnails" / "ab" / "cd" / "leftover.qoi", 77);
  EXPECT_EQ(store->current_size_bytes(), 0u);
  EXPECT_EQ(store->stats().disk_bytes, 77u);
}

}  // namespace
}  // namespace ve::project::thumbnail_cache::testing
