// The thumbnail store: folders, images, "meta.json", the memory cache, waveforms
// and the index it keeps on disk.

#include <thread>

#include "thumbnail_cache_fixture.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/project/thumbnail_cache_archive.hpp"

namespace ve::project::thumbnail_cache::testing {
namespace {

using ve::project::ProjectError;
using ve::project::testing_support::files_below;
using ve::project::testing_support::LogCapture;
using ve::project::testing_support::read_text;
using ve::project::testing_support::write_text;

// 64 hex digits, as hash_to_hex writes a hash. The first two name the folder level, the other 62
// the entry, and the first eight appear in log lines.
const std::string kHex = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

// Makes one frame for each time, with seeds counting up from 1 in each call. The default 160 by 90
// is the Timeline size, so those frames come back from the timeline image pixel for pixel.
std::vector<VideoFrame> frames_at(std::initializer_list<double> times, std::uint32_t w = 160, std::uint32_t h = 90) {
  std::vector<VideoFrame> out;
  unsigned seed = 1;
  for (double t : times) out.push_back(make_frame(w, h, t, seed++));
  return out;
}

// Gives empty Bytes when the file cannot be read.
Bytes read_bytes(const fs::path& p) {
  auto b = base::read_file(p);
  return b ? *b : Bytes{};
}

TEST(ThumbnailSizes, EveryKindInItsPlace) {
  struct Case {
    ThumbnailSize size;
    int index;
    const char* name;
    std::uint32_t w, h;
    const char* file;
  };
  const Case cases[] = {{ThumbnailSize::Timeline, 0, "Timeline", 160, 90, "timeline.qoi"},
                        {ThumbnailSize::Panel, 1, "Panel", 120, 90, "panel.qoi"},
                        {ThumbnailSize::Preview, 2, "Preview", 480, 270, "preview.qoi"},
                        {ThumbnailSize::Full, 3, "Full", 1920, 1080, "full.qoi"}};
  for (const auto& c : cases) {
    const auto& info = size_info(c.size);
    EXPECT_EQ(static_cast<int>(c.size), c.index);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_EQ(info.file_name, c.file);
  }
  // Tests below rely on this order: with a tiny memory limit, the image stored last, Timeline, is
  // the one that stays.
  EXPECT_EQ(store_order,
            (std::array{ThumbnailSize::Full, ThumbnailSize::Preview, ThumbnailSize::Panel, ThumbnailSize::Timeline}));
}

TEST_F(ThumbnailStoreTest, CreatesItsFoldersAndPlacesEntriesByHash) {
  const ThumbnailStore store = open_store();
  EXPECT_TRUE(fs::is_directory(dir / "thumbnails"));
  EXPECT_TRUE(fs::is_directory(dir / "waveforms"));
  const ContentHash hash = hash_of(kHex);
  EXPECT_EQ(store.entry_dir(hash), dir / "thumbnails" / "ab" / kHex.substr(2));
  EXPECT_EQ(store.frame_dir(hash, 3), dir / "thumbnails" / "ab" / kHex.substr(2) / "000003");
  EXPECT_EQ(store.waveform_path(hash), dir / "waveforms" / "ab" / (kHex.substr(2) + ".rkyv"));
  EXPECT_EQ(memory_key(kHex, 3, ThumbnailSize::Panel), kHex + "_000003_Panel");
  // Six digits are a minimum width, not a limit: 3 becomes "000003", while a seven-digit number is
  // written in full.
  EXPECT_EQ(frame_folder_name(1'234'567), "1234567");
}

TEST_F(ThumbnailStoreTest, StoringTwoFullHdFrames) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = hash_of(kHex);
  // The frames have the Full size, so "full.qoi" must hold their pixels unchanged while the three
  // other kinds are resampled.
  const auto frames = frames_at({0.0, 1.5}, 1920, 1080);
  LogCapture log("ve_project::thumbnail_cache");
  ASSERT_TRUE(store.store_thumbnails(hash, frames, 1920, 1080, 10.0));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info Cached 2 thumbnails for hash abcdef01"});

  const fs::path entry = store.entry_dir(hash);
  EXPECT_EQ(files_below(entry), (std::vector<std::string>{"000000/full.qoi", "000000/panel.qoi", "000000/preview.qoi",
                                                          "000000/timeline.qoi", "000001/full.qoi", "000001/panel.qoi",
                                                          "000001/preview.qoi", "000001/timeline.qoi", "meta.json"}));

  // Full is the frame itself; the others are its bilinear resamples.
  for (std::uint32_t i = 0; i < 2; ++i) {
    for (const auto& info : thumbnail_sizes) {
      SCOPED_TRACE(info.name);
      // Reads the files directly, because get_thumbnail could answer from memory and hide a bad
      // file.
      auto image = decode_qoi(read_bytes(store.frame_dir(hash, i) / std::string(info.file_name)));
      ASSERT_TRUE(image);
      EXPECT_EQ(image->width, info.width);
      EXPECT_EQ(image->height, info.height);
      const Bytes expected = info.size == ThumbnailSize::Full
                                 ? frames[i].data
                                 : resample_bilinear(frames[i].data, 1920, 1080, info.width, info.height);
      EXPECT_EQ(image->pixels, expected);
    }
  }

  // The exact text matters: two spaces of indent, whole numbers in floating-point fields written
  // with ".0", and no line break at the end. The creation time is kStartSeconds from the test
  // clock.
  EXPECT_EQ(read_text(entry / "meta.json"),
            "{\n"
            "  \"frame_count\": 2,\n"
            "  \"timestamps\": [\n"
            "    0.0,\n"
            "    1.5\n"
            "  ],\n"
            "  \"duration\": 10.0,\n"
            "  \"source_width\": 1920,\n"
            "  \"source_height\": 1080,\n"
            "  \"created\": \"2026-01-02T03:04:05Z\"\n"
            "}");

  // Eight images in memory, counted byte for byte.
  const CacheStats stats = store.stats();
  EXPECT_EQ(stats.entries, 1u);
  EXPECT_EQ(stats.memory_entries, 8u);
  std::uint64_t image_bytes = 0;
  for (const auto& f : files_below(entry))
    if (f != "meta.json") image_bytes += file_size(entry / f);
  // Memory is counted in encoded QOI bytes, the same as the file sizes, not in decoded pixels. The
  // disk count adds "meta.json" to that.
  EXPECT_EQ(stats.memory_bytes, image_bytes);
  EXPECT_EQ(stats.disk_bytes, image_bytes + file_size(entry / "meta.json"));

  const CacheIndex index = store.index_snapshot();
  ASSERT_EQ(index.entries.count(kHex), 1u);
  EXPECT_EQ(index.entries.at(kHex), (CacheEntry{hash, entry.string(), 2, true, kStartSeconds}));
  EXPECT_TRUE(store.has_thumbnails(hash));
}

TEST_F(ThumbnailStoreTest, AFrameOfAKindsOwnSizeIsStoredAsItIs) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = make_hash(0x12, 1);
  const VideoFrame frame = make_frame(120, 90, 0.0, 7);
  ASSERT_TRUE(store.store_thumbnails(hash, std::span(&frame, 1), 120, 90, 1.0));
  auto panel = store.get_thumbnail(hash, 0, ThumbnailSize::Panel);
  ASSERT_TRUE(panel && *panel);
  EXPECT_EQ((*panel)->pixels, frame.data);
  // Shows why the shortcut is needed: a bilinear resample to the same size does change the pixels,
  // so without it the Panel image would differ from the frame.
  EXPECT_NE(resample_bilinear(frame.data, 120, 90, 120, 90), frame.data);
}

TEST_F(ThumbnailStoreTest, StoringNoFramesStillWritesMetaAndIndex) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = make_hash(0x01, 2);
  ASSERT_TRUE(store.store_thumbnails(hash, {}, 640, 480, 3.25));
  const std::string meta = read_text(store.entry_dir(hash) / "meta.json");
  // An empty list stays on one line as `[]`, without the line breaks that a filled list gets.
  EXPECT_NE(meta.find("\"frame_count\": 0,\n  \"timestamps\": [],\n  \"duration\": 3.25,"), std::string::npos) << meta;
  const auto entry = store.index_snapshot().entries.at(hash_to_hex(hash));
  EXPECT_EQ(entry.frame_count, 0u);
  // The flag says that the entry was stored, not that it holds frames, so it is true with a count
  // of 0.
  EXPECT_TRUE(entry.has_thumbnails);
}

TEST_F(ThumbnailStoreTest, NonFiniteTimesAreWrittenAsZeroAndReadBack) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = make_hash(0x02, 3);
  auto frames = frames_at({std::nan(""), 2.0});
  // JSON has no NaN or infinity. Writing them as null would give a meta that the reader refuses,
  // so both the NaN time and the infinite duration have to become 0.
  ASSERT_TRUE(store.store_thumbnails(hash, frames, 160, 90, std::numeric_limits<double>::infinity()));
  const std::string meta = read_text(store.entry_dir(hash) / "meta.json");
  EXPECT_EQ(meta.find("null"), std::string::npos) << meta;
  auto timeline = store.get_timeline_thumbnails(hash);
  ASSERT_TRUE(timeline) << timeline.error();
  ASSERT_EQ(timeline->size(), 2u);
  EXPECT_EQ((*timeline)[0].first, 0.0);
  EXPECT_EQ((*timeline)[1].first, 2.0);
}

TEST_F(ThumbnailStoreTest, AppendSkipsTimesWithinHalfASecond) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = make_hash(0x03, 4);
  ASSERT_TRUE(store.store_thumbnails(hash, frames_at({0.0, 1.2}), 160, 90, 5.0));

  clock.set_seconds(kStartSeconds + 60);
  // 1.0 and 1.4 both lie 0.2 s from the stored 1.2 and are skipped. 2.0 is 0.8 s away and is
  // added. The 999 and 99.0 are there to show that the size and duration of an existing entry are
  // not replaced.
  auto added = store.append_thumbnails(hash, frames_at({1.0, 1.4, 2.0}), 999, 999, 99.0);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 1u);
  auto meta = meta_from_json(read_text(store.entry_dir(hash) / "meta.json"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->frame_count, 3u);
  EXPECT_EQ(meta->timestamps, (std::vector<double>{0.0, 1.2, 2.0}));
  // The meta read from the file keeps its own values.
  EXPECT_EQ(meta->duration, 5.0);
  EXPECT_EQ(meta->source_width, 160u);
  // New frames are numbered on from the ones already stored: frames 0 and 1 exist, so this one is
  // 2, although it was third in the call.
  EXPECT_TRUE(fs::exists(store.frame_dir(hash, 2) / "timeline.qoi"));
  const auto entry = store.index_snapshot().entries.at(hash_to_hex(hash));
  EXPECT_EQ(entry.frame_count, 3u);
  EXPECT_EQ(entry.updated_at, kStartSeconds + 60);

  // Nothing new: no file and no index entry changes.
  const std::string meta_before = read_text(store.entry_dir(hash) / "meta.json");
  const Bytes index_before = read_bytes(dir / "index.bin");
  const auto meta_time = fs::last_write_time(store.entry_dir(hash) / "meta.json");
  // Moves the clock on, so that a needless update of the index entry would show as a new time.
  clock.set_seconds(kStartSeconds + 120);
  // Each time is within 0.4 s of a stored one: 0.3 of 0.0, 1.6 of 1.2 and 2.0, and 2.4 of 2.0.
  auto none = store.append_thumbnails(hash, frames_at({0.3, 1.6, 2.4}), 160, 90, 5.0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(read_text(store.entry_dir(hash) / "meta.json"), meta_before);
  EXPECT_EQ(fs::last_write_time(store.entry_dir(hash) / "meta.json"), meta_time);
  EXPECT_EQ(read_bytes(dir / "index.bin"), index_before);
  EXPECT_EQ(store.index_snapshot().entries.at(hash_to_hex(hash)).updated_at, kStartSeconds + 60);

  auto empty = store.append_thumbnails(hash, {}, 160, 90, 5.0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
}

TEST_F(ThumbnailStoreTest, AppendToANewEntryAndOverADamagedMeta) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = make_hash(0x04, 5);
  // Times are also compared within one call: 4.2 is dropped because 4.0 was accepted just before
  // it. The entry is new, so here the size and duration do come from the arguments.
  auto added = store.append_thumbnails(hash, frames_at({4.0, 4.2, 9.0}), 320, 240, 12.0);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 2u);
  auto meta = meta_from_json(read_text(store.entry_dir(hash) / "meta.json"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, (ThumbnailMeta{2, {4.0, 9.0}, 12.0, 320, 240, base::UtcTime(std::chrono::seconds(kStartSeconds))}));

  // A damaged meta starts the entry again at frame 0.
  write_text(store.entry_dir(hash) / "meta.json", "{\"frame_count\": 2,");
  // Read before the append, which writes over this file.
  const Bytes old_frame0 = read_bytes(store.frame_dir(hash, 0) / "full.qoi");
  // This frame has the Full size and is stored as it is, while the first "full.qoi" was enlarged
  // from 160 by 90. The two files must therefore differ.
  auto again = store.append_thumbnails(hash, frames_at({30.0}, 1920, 1080), 320, 240, 12.0);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 1u);
  meta = meta_from_json(read_text(store.entry_dir(hash) / "meta.json"));
  ASSERT_TRUE(meta);
  // The earlier times are gone: with the meta unreadable, nothing in the entry is taken as stored,
  // and numbering starts over.
  EXPECT_EQ(meta->timestamps, std::vector<double>{30.0});
  EXPECT_NE(read_bytes(store.frame_dir(hash, 0) / "full.qoi"), old_frame0);
}

TEST_F(ThumbnailStoreTest, ReadingImagesFromDiskAndMemory) {
  const ContentHash hash = make_hash(0x05, 6);
  const auto frames = frames_at({0.0, 1.0, 2.0});
  {
    // The writer is closed at the end of this block. Its images were in its own memory, so the
    // store opened next has to go to the files.
    const ThumbnailStore writer = open_store();
    ASSERT_TRUE(writer.store_thumbnails(hash, frames, 160, 90, 3.0));
  }
  const ThumbnailStore store = open_store();  // empty memory cache
  EXPECT_EQ(store.stats().memory_entries, 0u);

  // Asking for a frame that does not exist succeeds without a value. It leaves nothing in memory
  // either, as the count of 1 after the next read shows.
  auto missing = store.get_thumbnail(hash, 7, ThumbnailSize::Panel);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto first = store.get_thumbnail(hash, 1, ThumbnailSize::Timeline);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->pixels, frames[1].data);
  EXPECT_EQ(store.stats().memory_entries, 1u);
  // Once read, the image is answered from memory even without its file.
  fs::remove(store.frame_dir(hash, 1) / "timeline.qoi");
  auto second = store.get_thumbnail(hash, 1, ThumbnailSize::Timeline);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, **first);

  // The timeline list skips what is missing and keeps the times.
  fs::remove(store.frame_dir(hash, 2) / "timeline.qoi");
  auto timeline = store.get_timeline_thumbnails(hash);
  ASSERT_TRUE(timeline);
  ASSERT_EQ(timeline->size(), 2u);
  EXPECT_EQ((*timeline)[0].first, 0.0);
  EXPECT_EQ((*timeline)[1].first, 1.0);
  EXPECT_EQ((*timeline)[0].second.pixels, frames[0].data);

  // A damaged image is a QOI failure and is not cached.
  write_text(store.frame_dir(hash, 0) / "panel.qoi", "qoif");
  auto damaged = store.get_thumbnail(hash, 0, ThumbnailSize::Panel);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().to_string(), "Serialization error: QOI decode failed: NotEnoughData");
}

TEST_F(ThumbnailStoreTest, TimelineListFromMissingOrUnreadableMeta) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = make_hash(0x06, 7);
  auto none = store.get_timeline_thumbnails(hash);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(store.store_thumbnails(hash, frames_at({0.0}), 160, 90, 1.0));
  std::string meta = read_text(store.entry_dir(hash) / "meta.json");
  // The first "1.0" in the text is the duration, since the frame count is written as "1" and the
  // one timestamp as "0.0".
  meta.replace(meta.find("1.0"), 3, "null");
  write_text(store.entry_dir(hash) / "meta.json", meta);
  auto failed = store.get_timeline_thumbnails(hash);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ProjectError::Kind::JsonError);
  EXPECT_EQ(failed.error().to_string(), "JSON error: invalid type: null, expected f64 at line 6 column 18");
}

TEST_F(ThumbnailStoreTest, MetaReaderForms) {
  // Keys may come in another order, unknown ones are skipped, whole numbers are taken for
  // floating-point fields, and 04:04:05 at +01:00 is the same moment as 03:04:05Z.
  const std::string object =
      R"({"extra":[1,{"x":2}],"created":"2026-01-02T04:04:05+01:00","source_height":2,"source_width":1,)"
      R"("duration":3,"timestamps":[0,0.5],"frame_count":2})";
  auto meta = meta_from_json(object);
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(*meta, (ThumbnailMeta{2, {0.0, 0.5}, 3.0, 1, 2, base::UtcTime(std::chrono::seconds(kStartSeconds))}));
  // The fields may also come as an array without names; they must then be in the order in which
  // they are written.
  auto array = meta_from_json(R"([2,[0,0.5],3,1,2,"2026-01-02T03:04:05Z"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *meta);

  struct Case {
    const char* json;
    const char* message;
  };
  // Columns count from 1 and point at the last character read. In the first case the second key
  // ends at column 30; in the second, the closing brace at column 17 is where the missing field is
  // noticed.
  const Case failures[] = {
      {R"({"frame_count":1,"frame_count":1})", "duplicate field `frame_count` at line 1 column 30"},
      {R"({"frame_count":1})", "missing field `timestamps` at line 1 column 17"},
      {R"([1,[],2.0,1,1.5,"2026-01-02T03:04:05Z"])",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 15"},
      {R"([1,[],2.0,1,-1,"2026-01-02T03:04:05Z"])", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.json);
    auto r = meta_from_json(c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ProjectError::Kind::JsonError);
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_FALSE(meta_from_json(R"([1,[],2.0,1,1,"yesterday"])"));
}

TEST_F(ThumbnailStoreTest, MemoryCacheStaysWithinItsLimit) {
  const auto frames = frames_at({0.0, 1.0}, 640, 360);
  // The sizes of one frame's four images.
  std::uint64_t one_frame = 0;
  {
    // The encoded size depends on the frame's content, so the limit is measured in a separate
    // cache instead of being fixed as a number.
    ve::project::testing_support::TempDir other;
    auto sizing = ThumbnailStore::open(other.path());
    ASSERT_TRUE(sizing);
    ASSERT_TRUE(sizing->store_thumbnails(make_hash(0x07, 1), std::span(frames).first(1), 640, 360, 2.0));
    one_frame = sizing->stats().memory_bytes;
  }

  // Exactly full after the first frame; the second frame's images evict
  // older ones one by one, so the total never passes the limit.
  const ContentHash hash = make_hash(0x07, 1);
  const ThumbnailStore store = open_store({.memory_limit = one_frame, .clock = {}});
  ASSERT_TRUE(store.store_thumbnails(hash, std::span(frames).first(1), 640, 360, 2.0));
  EXPECT_EQ(store.stats().memory_bytes, one_frame);
  EXPECT_EQ(store.stats().memory_entries, 4u);
  // The second frame lies 1.0 s after the first, far enough apart to be added as frame 1.
  ASSERT_TRUE(store.append_thumbnails(hash, std::span(frames).last(1), 640, 360, 2.0));
  const CacheStats after = store.stats();
  EXPECT_LE(after.memory_bytes, one_frame);
  // All eight images cannot fit. How many stay depends on their encoded sizes, so the exact number
  // is checked further down against what memory still answers.
  EXPECT_LT(after.memory_entries, 8u);

  // What is still in memory is answered without the files, and its sizes
  // add up to the byte count.
  std::vector<std::pair<std::uint32_t, ThumbnailSize>> all;
  std::map<std::pair<std::uint32_t, ThumbnailSize>, std::uint64_t> sizes;
  // The sizes must be collected before the folder is deleted; after that the files cannot be
  // measured.
  for (std::uint32_t i = 0; i < 2; ++i)
    for (const auto& info : thumbnail_sizes)
      sizes[{i, info.size}] = file_size(store.frame_dir(hash, i) / std::string(info.file_name));
  fs::remove_all(store.entry_dir(hash));
  std::uint64_t answered_bytes = 0, answered = 0;
  for (const auto& [key, size] : sizes) {
    // With the files gone, a value can come from memory alone and a miss cannot fill the cache
    // again. The loop therefore counts exactly what was kept.
    auto image = store.get_thumbnail(hash, key.first, key.second);
    ASSERT_TRUE(image);
    if (*image) {
      answered_bytes += size;
      ++answered;
    }
  }
  EXPECT_EQ(answered, after.memory_entries);
  EXPECT_EQ(answered_bytes, after.memory_bytes);
}

TEST_F(ThumbnailStoreTest, AnImageLargerThanTheLimitEmptiesTheCacheAndStays) {
  // Each image is larger than one byte. Storing one drops what was there before, and the new one
  // is kept although it exceeds the limit by itself.
  const ThumbnailStore store = open_store({.memory_limit = 1, .clock = {}});
  const ContentHash hash = make_hash(0x08, 1);
  ASSERT_TRUE(store.store_thumbnails(hash, frames_at({0.0}), 160, 90, 1.0));
  // Produced last: the timeline image.
  const CacheStats stats = store.stats();
  EXPECT_EQ(stats.memory_entries, 1u);
  EXPECT_EQ(stats.memory_bytes, file_size(store.frame_dir(hash, 0) / "timeline.qoi"));
}

TEST_F(ThumbnailStoreTest, HasThumbnailsNeedsAnIndexedExistingFolder) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = make_hash(0x09, 1);
  EXPECT_FALSE(store.has_thumbnails(hash));
  ASSERT_TRUE(store.store_thumbnails(hash, frames_at({0.0}), 160, 90, 1.0));
  EXPECT_TRUE(store.has_thumbnails(hash));
  // The index entry alone is not enough: the answer turns false as soon as the folder is gone.
  fs::remove_all(store.entry_dir(hash));
  EXPECT_FALSE(store.has_thumbnails(hash));
}

TEST_F(ThumbnailStoreTest, TheIndexOutlivesTheStore) {
  const ContentHash a = make_hash(0x0a, 1), b = make_hash(0x0b, 2);
  CacheIndex saved;
  {
    const ThumbnailStore store = open_store();
    ASSERT_TRUE(store.store_thumbnails(a, frames_at({0.0, 1.0}), 160, 90, 2.0));
    // Gives the second entry its own time, so the comparison after reopening also covers the
    // update times.
    clock.set_seconds(kStartSeconds + 5);
    ASSERT_TRUE(store.append_thumbnails(b, frames_at({0.0}), 160, 90, 2.0));
    saved = store.index_snapshot();
  }
  LogCapture log("ve_project::thumbnail_cache");
  // No save_index call came before this, so storing and appending must have written the index
  // themselves.
  const ThumbnailStore reopened = open_store();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info Loaded cache index with 2 entries"});
  EXPECT_EQ(reopened.index_snapshot(), saved);
  EXPECT_EQ(saved.version, 1u);
  EXPECT_FALSE(fs::exists(dir / "index.bin.tmp"));
}

TEST_F(ThumbnailStoreTest, ADamagedIndexStartsEmptyAndIsRewritten) {
  {
    const ThumbnailStore store = open_store();
    ASSERT_TRUE(store.store_thumbnails(make_hash(0x0c, 1), frames_at({0.0}), 160, 90, 1.0));
  }
  const Bytes full = read_bytes(dir / "index.bin");
  // Keeps the first ten bytes, a file that can be read but not decoded.
  ASSERT_TRUE(base::atomic_write(dir / "index.bin", base::ByteView(full).first(10)));
  LogCapture log("ve_project::thumbnail_cache");
  const ThumbnailStore store = open_store();
  ASSERT_EQ(log.lines().size(), 1u);
  // Checks the start of the line and leaves out the reason that follows it.
  EXPECT_EQ(log.lines()[0].rfind("warning Failed to load cache index, creating new: ", 0), 0u);
  EXPECT_TRUE(store.index_snapshot().entries.empty());
  ASSERT_TRUE(store.save_index());
  EXPECT_EQ(read_bytes(dir / "index.bin"), *encode_cache_index(CacheIndex{}));
}

TEST_F(ThumbnailStoreTest, AnUnreadableIndexStopsTheStore) {
  // A folder in the place of "index.bin" makes the read itself fail. Unlike a damaged index, which
  // is replaced by an empty one, this stops the store from opening.
  fs::create_directories(dir / "index.bin");
  auto store = ThumbnailStore::open(dir.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind(), ProjectError::Kind::ReadError);
}

TEST_F(ThumbnailStoreTest, WaveformsAreFilesBesideTheIndex) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = hash_of(kHex);
  EXPECT_FALSE(store.has_waveform(hash));
  auto none = store.get_waveform(hash);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  const CachedWaveform w{50, 1, {0.5f, 1.0f, 0.25f}, 0.06};
  const Bytes index_before = read_bytes(dir / "index.bin");
  LogCapture log("ve_project::thumbnail_cache");
  ASSERT_TRUE(store.store_waveform(hash, w));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info Cached waveform for hash abcdef01"});
  EXPECT_TRUE(store.has_waveform(hash));
  EXPECT_EQ(files_below(dir / "waveforms"), std::vector<std::string>{"ab/" + kHex.substr(2) + ".rkyv"});
  EXPECT_EQ(read_bytes(store.waveform_path(hash)), *encode_waveform(w));
  auto back = store.get_waveform(hash);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, w);
  // Waveforms are found by their path alone. Storing one changes neither the index in memory nor
  // "index.bin".
  EXPECT_TRUE(store.index_snapshot().entries.empty());
  EXPECT_EQ(read_bytes(dir / "index.bin"), index_before);

  write_text(store.waveform_path(hash), "short");
  // A missing waveform is a success without a value, but a damaged one is an error.
  auto damaged = store.get_waveform(hash);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), ProjectError::Kind::SerializationError);
}

TEST_F(ThumbnailStoreTest, ASyntheticWaveformIsNeverCached) {
  const ThumbnailStore store = open_store();
  const ContentHash hash = make_hash(0x0d, 1);
  // The last argument marks the samples as synthetic. The call still succeeds, and its false says
  // that nothing was stored.
  auto skipped = store.store_extracted_waveform(hash, {0.8f, 0.1f}, 0.04, true);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);
  EXPECT_FALSE(store.has_waveform(hash));

  auto stored = store.store_extracted_waveform(hash, {0.3f, 0.4f}, 0.04, false);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored);
  auto back = store.get_waveform(hash);
  ASSERT_TRUE(back && *back);
  // The caller passes samples and duration; the store fills in the 50 and the 1.
  EXPECT_EQ(**back, (CachedWaveform{50, 1, {0.3f, 0.4f}, 0.04}));
}

TEST_F(ThumbnailStoreTest, ThreadsShareOneStore) {
  const ThumbnailStore store = open_store({.memory_limit = 200'000, .clock = {}});
  constexpr int kThreads = 4, kEach = 3;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // With t below 4 and i below 3, t * 16 + i differs for each pair, so the threads make 12
        // separate entries and do not touch each other's folders.
        const ContentHash hash = make_hash(static_cast<std::uint8_t>(t * 16 + i), static_cast<std::uint8_t>(t));
        if (!store.store_thumbnails(hash, frames_at({0.0, 1.0}), 160, 90, 2.0)) ++failures;
        if (!store.append_thumbnails(hash, frames_at({3.0}), 160, 90, 2.0)) ++failures;
        auto list = store.get_timeline_thumbnails(hash);
        // 3.0 is 2 s from the nearest stored time, so it is added and the list has three frames.
        // This must hold even when other threads have pushed this entry's images out of memory.
        if (!list || list->size() != 3) ++failures;
        if (!store.store_waveform(hash, {50, 1, {0.1f}, 0.02})) ++failures;
        (void)store.stats();
        (void)store.current_size_bytes();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store.index_snapshot().entries.size(), std::size_t{kThreads * kEach});
  EXPECT_LE(store.stats().memory_bytes, 200'000u);
  const ThumbnailStore reopened = open_store();
  // The file must match the final state in memory. If one thread's save could overwrite a newer
  // one with an older index, entries would be missing here.
  EXPECT_EQ(reopened.index_snapshot(), store.index_snapshot());
}

}  // namespace
}  // namespace ve::project::thumbnail_cache::testing
