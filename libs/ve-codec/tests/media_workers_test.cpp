// The media workers on ffmpeg-made files, with a thumbnail store in a
// temporary folder.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "media_fixtures.hpp"
#include "ve/codec/media_workers.hpp"
#include "ve/codec/probe.hpp"

namespace ve::codec {
namespace {

namespace fs = std::filesystem;
namespace tc = ve::project::thumbnail_cache;
using test::ScratchDir;
using namespace std::chrono_literals;

// The messages a worker sent, in the order it sent them across the channels.
struct Results {
  // Handed to the worker under test. Its last member is a callback that captures `this`, so a
  // Results has to stay where it was built and outlive the workers that hold these senders.
  MediaResultSenders senders;
  ve::base::Receiver<FilmstripMessage> filmstrip;
  ve::base::Receiver<MediaThumbnailMessage> media_thumb;
  ve::base::Receiver<ContentHashMessage> content_hash;
  ve::base::Receiver<WaveformMessage> waveform;
  std::vector<FilmstripMessage> filmstrips;
  std::vector<MediaThumbnailMessage> thumbs;
  std::vector<ContentHashMessage> hashes;
  std::vector<WaveformMessage> waveforms;
  // One channel name per message taken, written by drain() alongside the vectors above.
  std::vector<std::string> order;
  // Guards the vectors and `order`: when a worker runs on a thread of its own, its repaint request
  // calls drain() from that thread.
  std::mutex mutex;

  Results() {
    auto [f_tx, f_rx] = ve::base::Channel<FilmstripMessage>::bounded(kFilmstripChannelCapacity);
    auto [m_tx, m_rx] = ve::base::Channel<MediaThumbnailMessage>::bounded(kMediaThumbnailChannelCapacity);
    auto [c_tx, c_rx] = ve::base::Channel<ContentHashMessage>::bounded(kContentHashChannelCapacity);
    auto [w_tx, w_rx] = ve::base::Channel<WaveformMessage>::bounded(kWaveformChannelCapacity);
    filmstrip = std::move(f_rx);
    media_thumb = std::move(m_rx);
    content_hash = std::move(c_rx);
    waveform = std::move(w_rx);
    // Each send is followed by a repaint request: drain there to see the order.
    senders = {f_tx, m_tx, c_tx, w_tx, [this] { drain(); }};
  }

  // Moves one waiting message into the vector. False means no message came out, whether the
  // channel is empty or closed, which is what ends the loops in drain().
  template <typename T>
  bool take(const ve::base::Receiver<T>& rx, std::vector<T>& into) {
    auto r = rx.try_recv();
    if (auto* v = std::get_if<T>(&r)) {
      into.push_back(std::move(*v));
      return true;
    }
    return false;
  }
  // Empties the channels one after another in a fixed sequence, so `order` shows the true sending
  // order only while a drain follows each send. Were a hash and a filmstrip both waiting, the
  // filmstrip would be noted first. The mutex is not recursive: do not call this with it held.
  void drain() {
    std::lock_guard lock(mutex);
    while (take(filmstrip, filmstrips)) order.push_back("Filmstrip");
    while (take(media_thumb, thumbs)) order.push_back("MediaThumbnail");
    while (take(content_hash, hashes)) order.push_back("ContentHash");
    while (take(waveform, waveforms)) order.push_back("Waveform");
  }
};

// Collects what the default logger emits while it lives.
class DefaultLogCapture {
 public:
  // Keeps the latest 512 messages as level and text, without a time, so a test can compare whole
  // lines. The logger's sink list is changed here and in the destructor without a lock, so no
  // other thread may be logging at either moment.
  DefaultLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    sink_->set_pattern("%l %v");
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~DefaultLogCapture() {
    // Takes out this object's own sink by pointer; whatever other sinks the logger has stay in
    // place.
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  // The formatter ends each message with a line break, which is cut off here so that expected
  // strings can be written without one.
  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& l : out)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A failed probe is recorded as a non-fatal failure, and the test goes on with the bare item that
// create() makes from the path, so callers always have an item to work with.
ve::core::MediaItem probed(const fs::path& p) {
  auto item = probe_media_file(p);
  EXPECT_TRUE(item) << (item ? "" : item.error().chain());
  return item ? *item : ve::core::MediaItem::create(p);
}

// The store keeps its files under the scratch folder, so declare `dir` before the store and let it
// live longer.
tc::ThumbnailStore temp_store(const ScratchDir& dir) {
  auto store = tc::ThumbnailStore::open(dir / "cache");
  EXPECT_TRUE(store);
  return std::move(*store);
}

// The cache key the workers are expected to arrive at. It changes with the file's modification
// time, so take it once the file is in its final state and again after touching it. The file must
// exist, since the result is dereferenced directly.
tc::MediaContentHash hash_of(const fs::path& p) { return *tc::media_content_hash(p, {}, {}, {}); }

// An opaque 160 × 90 frame in one colour, four bytes a pixel: 57,600 bytes in all. `ts` becomes
// the frame's timestamp.
VideoFrame solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, double ts) {
  VideoFrame f{std::vector<std::uint8_t>(160 * 90 * 4), ts, 160, 90};
  for (std::size_t i = 0; i < f.data.size(); i += 4)
    f.data[i] = r, f.data[i + 1] = g, f.data[i + 2] = b, f.data[i + 3] = 255;
  return f;
}

// Gives a test its own copy of a shared fixture, which it can then re-time or delete without
// changing what other tests read.
fs::path copy_into(const ScratchDir& dir, const fs::path& src, const std::string& name) {
  fs::copy_file(src, dir / name, fs::copy_options::overwrite_existing);
  return dir / name;
}

// The expected values fit 5 % of the duration held between 0.1 and 5 s, and 0 for a clip of a
// second or less. 50 s gives 2.5; 1.5 s would give 0.075 and is raised to 0.1; 1000 s would give
// 50 and is cut to 5. A negative duration also gives 0.
TEST(MediaWorkerRules, MediaThumbnailTime) {
  const std::pair<double, double> cases[] = {{0.5, 0.0},   {1.0, 0.0},    {2.0, 0.1},  {50.0, 2.5},
                                             {100.0, 5.0}, {1000.0, 5.0}, {-3.0, 0.0}, {1.5, 0.1}};
  for (auto [duration, t] : cases) EXPECT_DOUBLE_EQ(media_thumbnail_time(duration), t) << duration;
}

// The check samples pixels instead of reading the whole frame. It wants at least 16 bytes, a
// length divisible by four and an exact grey of 40: a blue of 41 is already enough to fail it.
TEST(MediaWorkerRules, PlaceholderTest) {
  const std::vector<std::uint8_t> grey4 = {40, 40, 40, 255, 40, 40, 40, 255, 40, 40, 40, 255, 40, 40, 40, 255};
  EXPECT_TRUE(is_placeholder_frame(grey4));
  EXPECT_FALSE(is_placeholder_frame(std::span(grey4).first(12)));  // too short
  auto odd = grey4;
  odd.push_back(40);
  EXPECT_FALSE(is_placeholder_frame(odd));  // not whole pixels
  auto middle = grey4;
  middle[8] = 41;  // the pixel at 16 / 2 = 8
  EXPECT_FALSE(is_placeholder_frame(middle));
  auto other = grey4;
  other[4] = 0;  // a pixel the test does not look at
  EXPECT_TRUE(is_placeholder_frame(other));
  EXPECT_TRUE(is_placeholder_frame(solid(40, 40, 40, 0).data));
  EXPECT_FALSE(is_placeholder_frame(solid(40, 40, 41, 0).data));
}

// Pins the threshold from both sides with ten cached frames: four placeholders leave the strip in
// use, five cause a new extraction.
TEST(ThumbExtract, CachedStripIsKeptUnlessHalfOfItArePlaceholders) {
  struct Case {
    int placeholders;
    bool reused;
  };
  for (const auto c : {Case{4, true}, Case{5, false}}) {
    ScratchDir dir("ve-thumb-extract");
    auto store = temp_store(dir);
    const auto path = copy_into(dir, test::intra_10s_mp4(), "clip.mp4");
    const auto item = probed(path);
    std::vector<VideoFrame> cached;
    // The placeholders go to the front, so in the reused case frame 0 is grey and frame 9 is not,
    // which the checks below rely on.
    for (int i = 0; i < 10; ++i) cached.push_back(i < c.placeholders ? solid(40, 40, 40, i) : solid(200, 10, 10, i));
    // Stored under the hash of the copied file. The worker finds this entry because the file is
    // not touched between here and its own lookup.
    ASSERT_TRUE(store.store_thumbnails(hash_of(path).hash, cached, 320, 180, 10.0));

    Results r;
    // Runs on the test's own thread, so on return everything has been sent and the recorded order
    // is exact.
    thumbnail_extract_thread(r.senders, item, path, "m1", &store);
    r.drain();
    ASSERT_EQ(r.order, (std::vector<std::string>{"MediaThumbnail", "ContentHash", "Filmstrip"})) << c.placeholders;
    // 120 × 90 pixels of four bytes.
    EXPECT_EQ(r.thumbs[0].data.size(), 43'200u);
    const auto& frames = r.filmstrips[0].frames;
    if (c.reused) {
      ASSERT_EQ(frames.size(), 10u);
      EXPECT_TRUE(is_placeholder_frame(frames[0].data));  // sent as cached, placeholders included
      EXPECT_FALSE(is_placeholder_frame(frames[9].data));
    } else {
      EXPECT_EQ(frames.size(), filmstrip_length(10.0));  // freshly extracted
      EXPECT_TRUE(std::ranges::none_of(frames, [](auto& f) { return is_placeholder_frame(f.data); }));
      // The new strip has replaced the poor one under the same hash, so the next load does not
      // have to extract again.
      auto restored = store.get_timeline_thumbnails(hash_of(path).hash);
      ASSERT_TRUE(restored);
      EXPECT_EQ(restored->size(), frames.size());
    }
  }
}

// The item is filled in by hand, because probing this text file would yield no duration or stream.
// With both present the worker does attempt a decode, and the three messages still arrive in their
// usual order: a grey picture, the hash and an empty strip.
TEST(ThumbExtract, AFileThatDoesNotDecodeStillGetsAPictureAndAStrip) {
  ScratchDir dir("ve-thumb-undecodable");
  auto store = temp_store(dir);
  const auto path = dir / "clip.mp4";
  std::ofstream(path) << "not a video at all\n";
  auto item = ve::core::MediaItem::create(path);
  item.duration = 10.0;
  item.video_streams.push_back({0, 320, 180, 25.0, "h264"});

  Results r;
  thumbnail_extract_thread(r.senders, item, path, "m", &store);
  r.drain();
  ASSERT_EQ(r.order, (std::vector<std::string>{"MediaThumbnail", "ContentHash", "Filmstrip"}));
  EXPECT_EQ(r.thumbs[0].width, 120u);
  EXPECT_EQ(r.thumbs[0].height, 90u);
  EXPECT_TRUE(is_placeholder_frame(r.thumbs[0].data));
  EXPECT_TRUE(r.filmstrips[0].frames.empty());
  // An empty strip must stay out of the cache, or a later load would find an entry for this file
  // that holds no pictures.
  EXPECT_FALSE(store.has_thumbnails(hash_of(path).hash)) << "nothing decoded, nothing cached";
}

// A remembered hash is taken over if it has 64 hexadecimal digits and the file still matches. The
// cases break one condition at a time: 63 or 65 characters, a `g` among the digits, and a
// remembered size one byte off.
TEST(ThumbExtract, ReusesOnlyAWellFormedCachedHashForAnUnchangedFile) {
  ScratchDir dir("ve-thumb-hash");
  auto store = temp_store(dir);
  const auto path = copy_into(dir, test::video_only_mp4(), "clip.mp4");
  const auto actual = hash_of(path);
  // Well formed but not the file's real hash, so the value sent tells whether it was reused or
  // computed afresh.
  const std::string valid(64, 'a');
  struct Case {
    std::string cached;
    bool same_file;
    bool reused;
  };
  const Case cases[] = {{valid, true, true},
                        {std::string(63, 'a'), true, false},
                        {std::string(65, 'a'), true, false},
                        {std::string(62, 'a') + "g0", true, false},
                        {valid, false, false}};
  for (const auto& c : cases) {
    auto item = probed(path);
    item.cached_content_hash = c.cached;
    item.cached_file_size = actual.size + (c.same_file ? 0 : 1);
    item.cached_file_mtime_ns = static_cast<__int128>(actual.mtime_ns);
    Results r;
    thumbnail_extract_thread(r.senders, item, path, "m", &store);
    r.drain();
    ASSERT_EQ(r.hashes.size(), 1u);
    EXPECT_EQ(r.hashes[0].content_hash, c.reused ? c.cached : actual.hash_text) << c.cached;
    EXPECT_EQ(r.hashes[0].file_size, actual.size);
  }
}

// On a miss the picture precedes the strip; on a hit the strip, already in the cache, goes out
// ahead of the picture. The hash leads in both.
TEST(ThumbLoad, SendsInTheOrderOfAMissAndOfAHit) {
  ScratchDir dir("ve-thumb-load");
  auto store = temp_store(dir);
  const auto path = copy_into(dir, test::video_only_mp4(), "clip.mp4");
  const auto item = probed(path);

  Results miss;
  timeline_thumbnail_thread(miss.senders, item, path, "m", &store);
  miss.drain();
  EXPECT_EQ(miss.order, (std::vector<std::string>{"ContentHash", "MediaThumbnail", "Filmstrip"}));
  // The second half depends on the first run having filled the store, hence a check that stops the
  // test.
  ASSERT_TRUE(store.has_thumbnails(hash_of(path).hash));

  Results hit;
  timeline_thumbnail_thread(hit.senders, item, path, "m", &store);
  hit.drain();
  EXPECT_EQ(hit.order, (std::vector<std::string>{"ContentHash", "Filmstrip", "MediaThumbnail"}));
  EXPECT_EQ(hit.filmstrips[0].frames.size(), miss.filmstrips[0].frames.size());
  EXPECT_EQ(hit.thumbs[0].width, 120u);
  EXPECT_EQ(hit.thumbs[0].height, 90u);
}

// Three stages on one path, each with a fresh Results: a cached entry, the same content under a
// new modification time, and a deleted file. They must run in this order, as each builds on the
// file and store left by the one before.
TEST(WaveformLoader, CachedHitChangedFileAndVanishedFile) {
  ScratchDir dir("ve-waveform-load");
  auto store = temp_store(dir);
  const auto path = copy_into(dir, test::hd_4s_mp4(), "clip.mp4");
  auto item = probed(path);
  const auto first = hash_of(path);

  // A cached entry is what is sent: these peaks are nothing decoding would give.
  const std::vector<float> stored = {0.25f, 0.5f, 0.125f};
  ASSERT_TRUE(store.store_waveform(first.hash, {50, 1, stored, 4.0}));
  {
    Results r;
    waveform_cache_thread(r.senders, item, path, "m", &store);
    r.drain();
    ASSERT_EQ(r.waveforms.size(), 1u);
    EXPECT_EQ(r.waveforms[0].peaks, stored);
  }

  // A new modification time gives a new hash: decoded and stored under it.
  struct timeval times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  // Sets access and modification time to one fixed moment. Content and size stay as they were, so
  // the time alone accounts for the different hash.
  ASSERT_EQ(utimes(path.c_str(), times), 0);
  const auto second = hash_of(path);
  ASSERT_NE(second.hash_text, first.hash_text);
  {
    Results r;
    waveform_cache_thread(r.senders, item, path, "m", &store);
    r.drain();
    ASSERT_EQ(r.waveforms.size(), 1u);
    EXPECT_FALSE(r.waveforms[0].is_synthetic);
    // The planted entry has three peaks; more than that shows the old entry was not served again.
    EXPECT_GT(r.waveforms[0].peaks.size(), 3u);
    auto cached = store.get_waveform(second.hash);
    // Two layers to check: the lookup itself succeeded, and it found an entry.
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->peaks, r.waveforms[0].peaks);
  }

  // Gone: the stand-in curve, flagged and not stored.
  fs::remove(path);
  // Counts the stored waveforms beforehand. The same count afterwards shows that the synthetic
  // curve left no new file.
  const auto before = std::distance(fs::directory_iterator(store.waveforms_dir()), fs::directory_iterator());
  {
    DefaultLogCapture logs;
    Results r;
    waveform_cache_thread(r.senders, item, path, "m", &store);
    r.drain();
    ASSERT_EQ(r.waveforms.size(), 1u);
    EXPECT_TRUE(r.waveforms[0].is_synthetic);
    EXPECT_FALSE(r.waveforms[0].peaks.empty());
    // The whole line has to match, quoted path included, and to appear exactly once.
    EXPECT_EQ(
        std::ranges::count(logs.lines(), "warning Failed to hash audio file for cache: \"" + path.string() + "\""), 1);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(store.waveforms_dir()), fs::directory_iterator()), before);
}

// Ageing is done with an injected clock rather than by waiting. The second half hands the startup
// prune a null store and expects a single warning in place of a crash.
TEST(CachePrune, RemovesOldEntriesAndAFailureIsOneLogLine) {
  ScratchDir dir("ve-prune");
  std::int64_t now = 1'700'000'000;
  tc::ThumbnailStoreOptions options;
  // Captures `now` by reference, so moving the variable forward below moves the store's idea of
  // the present too. `now` therefore has to outlive the store.
  options.clock = [&] { return ve::base::UtcTime(std::chrono::seconds(now)); };
  auto store = tc::ThumbnailStore::open(dir / "cache", options);
  ASSERT_TRUE(store);
  // The key is made from a path and two numbers alone, so no such file needs to exist.
  const auto key = tc::compute_content_hash("/media/a.mp4", 1, 1);
  ASSERT_TRUE(store->store_thumbnails(key, std::vector<VideoFrame>{solid(1, 2, 3, 0)}, 160, 90, 1.0));
  // 40 days of 86,400 s, past the 30 given to the prune.
  now += 40 * 86'400;
  settings_cache_prune_thread(&*store, 50, 30);
  EXPECT_FALSE(store->has_thumbnails(key));

  // Started after the first prune, so nothing that one logged can enter the comparison.
  DefaultLogCapture logs;
  startup_cache_prune_thread(nullptr, 50, 30);
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"warning Cache prune at startup failed: thumbnail cache unavailable"});
}

// Four sessions fit. After a, b, c, d and a second request for a, the oldest is b, which e pushes
// out. That leaves c, d, a, e, so reopening b costs c its place.
TEST(OnDemand, LeastRecentlyUsedOfFourSessionsIsEvicted) {
  const auto path = test::intra_10s_mp4().string();
  OnDemandThumbnailer worker;
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(worker.serve({id, path, 1.0})) << id;
  ASSERT_TRUE(worker.serve({"a", path, 2.0}));  // a is now the most recent; b the least
  ASSERT_TRUE(worker.serve({"e", path, 3.0}));
  // Five and not six: the second request for `a` went to its open session.
  EXPECT_EQ(worker.sessions_opened(), 5u);
  EXPECT_FALSE(worker.is_open("b"));
  // Asking is_open() must not count as use. If it did, this loop would make `a` the oldest, and
  // the next request would evict it instead of `c`.
  for (const char* id : {"a", "c", "d", "e"}) EXPECT_TRUE(worker.is_open(id)) << id;

  auto again = worker.serve({"b", path, 4.0});  // reopened
  ASSERT_TRUE(again);
  EXPECT_EQ(worker.sessions_opened(), 6u);
  EXPECT_FALSE(worker.is_open("c"));
  EXPECT_EQ(again->width, 160u);
  EXPECT_EQ(again->height, 90u);
  EXPECT_NEAR(again->timestamp, 4.0, 0.11);

  EXPECT_FALSE(worker.serve({"x", "/nonexistent.mp4", 1.0}));  // open failure: nothing to send
}

// Each failure is an answer of its own, and a file that does not decode
// answers at once rather than after a preroll's whole wait.
TEST(OnDemand, ARequestThatGivesNoPictureIsAnsweredWithItsFailure) {
  ScratchDir dir("ve-on-demand-fail");
  const auto not_video = (dir / "not_video.mp4");
  { std::ofstream(not_video) << std::string(4096, 'x'); }
  std::atomic<int> repaints{0};
  ve::base::ThreadGroup workers;  // joined after the queue's sending end is gone, whatever way the test ends
  auto [req_tx, req_rx] = ve::base::Channel<ThumbnailRequest>::unbounded();
  auto [thumb_tx, thumb_rx] = ve::base::Channel<FilmstripMessage>::bounded(kFilmstripChannelCapacity);
  auto [fail_tx, fail_rx] = ve::base::Channel<ThumbnailFailure>::unbounded();
  // The receiver is moved into the workers. The callback refers to `repaints`, which is declared
  // ahead of the thread group and so outlives the join.
  ASSERT_TRUE(start_on_demand_thumbnail_workers(workers, std::move(req_rx), thumb_tx, fail_tx, [&] { ++repaints; }));
  const struct {
    const char* media_id;
    std::string path;
  } cases[] = {{"missing", (dir / "missing.mp4").string()},
               {"not-video", not_video.string()},
               {"sound-only", test::silence_5s_wav().string()}};
  const auto start = std::chrono::steady_clock::now();
  // All three are queued at once, and more than one worker serves the queue, so the failures may
  // come back in any order; the set below makes the order irrelevant.
  for (const auto& c : cases) req_tx.send({c.media_id, c.path, 2.5});
  std::set<std::string> failed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto m = fail_rx.recv_timeout(30s);
    // Null when the wait timed out or the channel closed; the message then tells how many answers
    // had arrived.
    auto* f = std::get_if<ThumbnailFailure>(&m);
    ASSERT_TRUE(f) << "answered " << failed.size() << " of " << std::size(cases);
    EXPECT_EQ(f->time, 2.5);
    EXPECT_FALSE(f->reason.empty());
    failed.insert(f->media_id);
  }
  EXPECT_EQ(failed, (std::set<std::string>{"missing", "not-video", "sound-only"}));
  // All three answers together must take less than the wait allowed for a single file of this
  // size, which is the 4096 bytes written above.
  EXPECT_LT(std::chrono::steady_clock::now() - start, preroll_limit(4096)) << "no preroll wait ran out";
  // No frame was sent for any of the requests: the channel has nothing to hand out.
  EXPECT_TRUE(std::holds_alternative<ve::base::RecvError>(thumb_rx.try_recv()));
  // The repaint request may still be under way when its message has been received, so the count
  // gets up to 500 × 10 ms, or 5 s, to catch up.
  for (int i = 0; i < 500 && repaints.load() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(repaints.load(), 3);
  // Dropping the last sender closes the queue, and that is what lets the workers return. Joining
  // before this would wait for ever.
  req_tx = {};
  workers.join_all();
}

// The allowance grows by a second per 20 MB above the floor: 400 MB adds 20 s. 2 GB would add 100
// s and is held at the ceiling. The largest possible size guards against the sum wrapping round to
// a short wait.
TEST(OnDemand, ThePrerollWaitGrowsWithTheFileUpToAMinute) {
  const struct {
    std::uintmax_t bytes;
    std::chrono::milliseconds limit;
  } cases[] = {
      {0, kPrerollFloor},
      {20'000'000, kPrerollFloor + 1s},
      {400'000'000, kPrerollFloor + 20s},
      {2'000'000'000, kPrerollCeiling},
      {UINTMAX_MAX, kPrerollCeiling},
  };
  for (const auto& c : cases) EXPECT_EQ(preroll_limit(c.bytes), c.limit) << c.bytes;
}

TEST(OnDemand, WorkersDeliverOneFrameMessagesAndEndWithTheQueue) {
  std::atomic<int> repaints{0};
  // Joined after the queue's sending end is gone, whatever way the test ends:
  // a failed check does not leave the workers waiting on the queue.
  ve::base::ThreadGroup workers;
  auto [req_tx, req_rx] = ve::base::Channel<ThumbnailRequest>::unbounded();
  auto [thumb_tx, thumb_rx] = ve::base::Channel<FilmstripMessage>::bounded(kFilmstripChannelCapacity);
  auto [fail_tx, fail_rx] = ve::base::Channel<ThumbnailFailure>::unbounded();
  ASSERT_TRUE(start_on_demand_thumbnail_workers(workers, std::move(req_rx), thumb_tx, fail_tx, [&] { ++repaints; }));
  const auto path = test::intra_10s_mp4().string();
  // Three requests for one media id, shared between two workers.
  for (double t : {1.0, 5.0, 8.0}) req_tx.send({"clip", path, t});
  std::vector<double> got;
  while (got.size() < 3) {
    auto m = thumb_rx.recv_timeout(60s);
    auto* msg = std::get_if<FilmstripMessage>(&m);
    ASSERT_TRUE(msg);
    ASSERT_EQ(msg->frames.size(), 1u);
    EXPECT_EQ(msg->media_id, "clip");
    got.push_back(msg->frames[0].timestamp);
  }
  // The two workers may finish in either order, so the times are sorted before they are compared
  // with the requests.
  std::ranges::sort(got);
  EXPECT_NEAR(got[0], 1.0, 0.11);
  EXPECT_NEAR(got[2], 8.0, 0.11);
  // Each delivery asks for a repaint right after its send.
  for (int i = 0; i < 500 && repaints.load() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(repaints.load(), 3);
  // With the queue's sending end gone both workers return and are joined.
  EXPECT_EQ(workers.running(), 2u);
  req_tx = {};
  workers.join_all();
  EXPECT_EQ(workers.running(), 0u);
}

TEST(OnDemand, RequestsPerDrawingAndTheirClearing) {
  auto [tx, rx] = ve::base::Channel<ThumbnailRequest>::unbounded();
  std::set<PendingThumbnailKey> pending;
  auto path_of = [](const std::string& id) -> std::optional<std::string> {
    if (id == "gone") return std::nullopt;
    return "/media/" + id + ".mp4";
  };
  // Keys are whole tenths of a second: 12.34 and 12.38 share 123, while 12.41 falls in 124. `gone`
  // has no path and is skipped without becoming pending, and -2.0 is raised to 0. Five needs thus
  // make three requests.
  const std::vector<ThumbnailNeed> needs = {{"a", 12.34}, {"a", 12.38}, {"a", 12.41}, {"gone", 1.0}, {"b", -2.0}};
  EXPECT_EQ(queue_thumbnail_requests(needs, pending, path_of, tx), 3u);
  EXPECT_EQ(pending, (std::set<PendingThumbnailKey>{{"a", 123}, {"a", 124}, {"b", 0}}));
  EXPECT_EQ(queue_thumbnail_requests(needs, pending, path_of, tx), 0u);  // all pending

  std::vector<ThumbnailNeed> many;
  for (int i = 0; i < 20; ++i) many.push_back({"c", i * 1.0});
  // A single call queues at most eight requests; the other twelve are not marked pending and can
  // be asked for by a later drawing.
  EXPECT_EQ(queue_thumbnail_requests(many, pending, path_of, tx), 8u);
  std::vector<ThumbnailRequest> sent;
  for (;;) {
    auto r = rx.try_recv();
    auto* v = std::get_if<ThumbnailRequest>(&r);
    if (!v) break;
    sent.push_back(*v);
  }
  // Three from the first call, none from the second, eight from the third.
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent[0].path, "/media/a.mp4");
  // The request carries the exact time of the first need in its bucket, not the rounded key.
  EXPECT_DOUBLE_EQ(sent[0].time, 12.34);

  std::set<PendingThumbnailKey> buckets;
  for (std::uint32_t b : {49u, 50u, 100u, 150u, 151u}) buckets.insert({"m", b});
  buckets.insert({"n", 100});
  // A frame at 10.0 s is bucket 100 and answers everything within 50 buckets, or 5 s, either side,
  // limits included. 49 and 151 lie just outside, and item `n` is not touched by an answer for
  // `m`.
  clear_answered_requests(buckets, FilmstripMessage{"m", {solid(1, 1, 1, 10.0)}});
  EXPECT_EQ(buckets, (std::set<PendingThumbnailKey>{{"m", 49}, {"m", 151}, {"n", 100}}));
  // The frame's own bucket is its time in whole tenths: 12.34 s answers 73 … 173.
  buckets = {{"m", 72}, {"m", 73}, {"m", 173}, {"m", 174}};
  clear_answered_requests(buckets, FilmstripMessage{"m", {solid(1, 1, 1, 12.34)}});
  EXPECT_EQ(buckets, (std::set<PendingThumbnailKey>{{"m", 72}, {"m", 174}}));
}

TEST(OnDemand, AFailedRequestIsMadeAgainAfterABackOffThatDoubles) {
  using Clock = std::chrono::steady_clock;
  // The wait is one second doubled for each further failure and capped at a minute: the sixth
  // gives 32 s, the seventh would give 64 and gets 60. Forty failures check that the doubling does
  // not overflow.
  const std::pair<std::uint32_t, std::chrono::milliseconds> delays[] = {{1, 1s},  {2, 2s},  {3, 4s},
                                                                        {6, 32s}, {7, 60s}, {40, 60s}};
  for (const auto& [failures, delay] : delays) EXPECT_EQ(thumbnail_retry_delay(failures), delay) << failures;

  auto [tx, rx] = ve::base::Channel<ThumbnailRequest>::unbounded();
  auto path_of = [](const std::string& id) -> std::optional<std::string> { return "/media/" + id + ".mp4"; };
  const std::vector<ThumbnailNeed> needs = {{"a", 12.34}};
  std::set<PendingThumbnailKey> pending;
  ThumbnailRetries retries;
  // A made-up time, advanced by hand, so the waits are tested without sleeping. `queue` captures
  // it by reference and sees each step.
  Clock::time_point now{std::chrono::hours(1)};
  auto queue = [&] { return queue_thumbnail_requests(needs, pending, path_of, tx, retries, now); };

  ASSERT_EQ(queue(), 1u);
  // A failure does two things: it takes the request off the pending set, and it returns how long
  // the same bucket is now held back.
  EXPECT_EQ(note_failed_request(pending, retries, {"a", 12.34, "bad"}, now), 1s);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(queue(), 0u) << "still waiting";
  // One millisecond short of the wait is still refused; exactly one second is enough.
  now += 999ms;
  EXPECT_EQ(queue(), 0u);
  now += 1ms;
  EXPECT_EQ(queue(), 1u) << "asked again";
  EXPECT_EQ(note_failed_request(pending, retries, {"a", 12.34, "bad"}, now), 2s);
  now += 1s;
  EXPECT_EQ(queue(), 0u) << "the second wait is longer";
  now += 1s;
  EXPECT_EQ(queue(), 1u);

  // A delivered frame nearby ends the waiting; other items keep theirs.
  (void)note_failed_request(pending, retries, {"a", 12.34, "bad"}, now);
  (void)note_failed_request(pending, retries, {"b", 1.0, "bad"}, now);
  // The frame at 12.0 s is bucket 120, near enough to the failed 123 to clear its back-off. The
  // entry for `b`, bucket 10, belongs to another item and stays.
  clear_answered_requests(pending, FilmstripMessage{"a", {solid(1, 1, 1, 12.0)}}, &retries);
  EXPECT_EQ(retries.size(), 1u);
  EXPECT_TRUE(retries.contains({"b", 10}));
  // `now` has not moved since the third failure, whose wait would be 4 s. Being asked again at
  // once shows that the back-off is really gone.
  EXPECT_EQ(queue(), 1u);
}

}  // namespace
}  // namespace ve::codec

namespace ve::codec {
namespace {

// Linux lists one directory per live thread here. The calling thread is included.
std::size_t process_thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The most threads the process had at once since the last reset. A pipeline's
// threads live for milliseconds; read every millisecond on a thread of its
// own, the count does not hang on how often a test's loop comes round.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this](std::stop_token stop) {
          // Raises the peak and never lowers it. A failed exchange reloads `seen`, so the loop
          // ends once the stored value has reached this sample. The sampler's own thread is part
          // of each count.
          while (!stop.stop_requested()) {
            const std::size_t n = process_thread_count();
            std::size_t seen = peak_.load();
            while (n > seen && !peak_.compare_exchange_weak(seen, n)) {
            }
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  std::size_t peak() const { return peak_.load(); }
  // Starts again from the present count instead of zero, so peak() has a sensible value even
  // before the next sample.
  void reset() { peak_.store(process_thread_count()); }

 private:
  std::atomic<std::size_t> peak_{0};
  // Declared last on purpose: the thread uses `peak_`, which must exist before it starts, and the
  // destructor stops and joins it before `peak_` goes away.
  std::jthread sampler_;
};

// The import workers cache into the process-wide store, which is made once,
// under XDG_CACHE_HOME, by the first worker that needs it. Every import test
// of a process therefore shares one folder, removed when the process ends.
void use_private_cache_home() {
  // Made on the first call; later calls set the same value again. Call it before the pump is
  // created, since changing the environment is not meant to happen while other threads may be
  // reading it.
  static const ScratchDir home("ve-import-cache");
  setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
}

// What the event pump does with the workers' results, for the import road.
struct ImportPump {
  // Workers write the cache after their last message: they must be done
  // before the test's folder is removed, or they leave files behind.
  ~ImportPump() { EXPECT_TRUE(pool.wait_idle(120s)); }

  // At least two threads, even where the core count is unknown and reported as 0.
  WorkerPool pool{std::max(2u, std::thread::hardware_concurrency() / 2)};
  // Destroyed before the pool, as members go in reverse order. The wait in the destructor is what
  // keeps a late repaint request from calling into a Results that no longer exists.
  Results results;
  std::pair<ve::base::Sender<ProbeOutcome>, ve::base::Receiver<ProbeOutcome>> probe =
      ve::base::Channel<ProbeOutcome>::bounded(32);
  // An item's position here is also its media id, as text.
  std::vector<ProbeOutcome::Probed> probed;
  std::vector<ProbeOutcome::Failed> failed;

  // The job owns copies of the sender and the path, so it does not depend on the caller's
  // variables. A failed submit ends just this function; the test itself runs on.
  void queue(const fs::path& p) {
    ASSERT_TRUE(pool.submit("media-probe", [tx = probe.first, p] { media_probe_thread(tx, p, {}); }));
  }
  // Drains until `done` holds or `limit` passes; registers every probed item.
  // `done` reads the results under their lock: the workers' repaint requests
  // drain into them from the workers' threads.
  template <typename F>
  bool pump_until(F done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Holds the lock for the predicate alone and releases it before the drain below, which takes
    // the same mutex. `done` must therefore not call drain() itself.
    auto holds = [&] {
      std::lock_guard lock(results.mutex);
      return done();
    };
    while (!holds()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // A short wait, so that results already on their way are drained and `done` is tried again
      // even when no further probe outcome arrives.
      auto r = probe.second.recv_timeout(20ms);
      if (auto* o = std::get_if<ProbeOutcome>(&r)) {
        if (auto* ok = std::get_if<ProbeOutcome::Probed>(&o->value)) {
          // Taken before the push, so it equals the index the item is about to get: the first is
          // "0".
          const std::string key = std::to_string(probed.size());
          start_import_workers(pool, results.senders, nullptr, ok->item, ok->path, key, true);
          // Moved from only after the import workers have been given the item and path.
          probed.push_back(std::move(*ok));
        } else {
          failed.push_back(std::get<ProbeOutcome::Failed>(std::move(o->value)));
        }
      }
      results.drain();
    }
    return true;
  }
};

// Also shows that one bad file does not hold up its neighbours. The probes run in parallel, so
// nothing here depends on which file is answered first.
TEST(ImportRoad, OfThreeFilesTheOneThatIsNotMediaFails) {
  ScratchDir dir("ve-import-three");
  use_private_cache_home();
  std::ofstream(dir / "notes.txt") << "not a media file\n";
  ImportPump pump;
  pump.queue(test::hd_4s_mp4());
  pump.queue(dir / "notes.txt");
  pump.queue(test::half_tone_100s_wav());
  ASSERT_TRUE(pump.pump_until([&] { return pump.probed.size() + pump.failed.size() == 3; }, 60s));
  ASSERT_EQ(pump.probed.size(), 2u);
  ASSERT_EQ(pump.failed.size(), 1u);
  EXPECT_EQ(pump.failed[0].path, dir / "notes.txt");
  EXPECT_TRUE(pump.failed[0].error.starts_with("Failed to discover ")) << pump.failed[0].error;

  // Video with sound: picture, hash, filmstrip and peaks; the audio-only file: peaks only.
  auto& r = pump.results;
  ASSERT_TRUE(pump.pump_until(
      [&] { return r.waveforms.size() == 2 && r.filmstrips.size() == 1 && r.thumbs.size() == 1; }, 60s));
  // Once no job is left, every result is in its channel: nothing more comes.
  ASSERT_TRUE(pump.pool.wait_idle(120s));
  // The condition above can hold while jobs are still running, and it does not wait for the hash.
  // This last drain collects the remainder, so the exact counts below would also expose a surplus
  // message.
  r.drain();
  EXPECT_EQ(r.filmstrips.size(), 1u);
  EXPECT_EQ(r.thumbs.size(), 1u);
  EXPECT_EQ(r.hashes.size(), 1u);
  // Ids follow the order in which the probes finished, so the video may be either of the two.
  const auto video_key = pump.probed[0].path == test::hd_4s_mp4() ? "0" : "1";
  EXPECT_EQ(r.filmstrips[0].media_id, video_key);
}

// A missing message can only be shown once no job is left that might send it, hence the wait for
// an idle pool after the filmstrip.
TEST(ImportRoad, ASilentVideoGetsNoWaveform) {
  use_private_cache_home();
  ImportPump pump;
  pump.queue(test::video_only_mp4());
  auto& r = pump.results;
  ASSERT_TRUE(pump.pump_until([&] { return r.filmstrips.size() == 1; }, 60s));
  ASSERT_TRUE(pump.pool.wait_idle(120s));
  r.drain();
  // Locked after the drain, not before it, because drain() takes this mutex as well.
  std::lock_guard lock(r.mutex);
  EXPECT_TRUE(r.waveforms.empty());
}

TEST(ImportRoad, TwoHundredFilesStayWithinThePool) {
  ScratchDir dir("ve-import-many");
  use_private_cache_home();
  // One flat colour: the cache stores every frame at up to 1920 × 1080, and a
  // flat picture keeps those files small.
  const auto src = test::generated(
      "flat_1s.mp4", {"-f", "lavfi", "-i", "color=c=0x2050c0:size=64x36:rate=10:duration=1", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  ThreadPeak threads;
  ImportPump pump;
  // Taken with the sampler and the pump already in place and no job queued, so the sampler's
  // thread is on both sides of every difference.
  const std::size_t baseline = process_thread_count();
  threads.reset();
  // A few imports, each alone, show what one file's jobs keep running at their busiest.
  auto& r = pump.results;
  constexpr std::size_t kLone = 3;
  // Waiting for an idle pool each round keeps the files apart; overlapping jobs would inflate the
  // per-file figure and loosen the limit.
  for (std::size_t i = 1; i <= kLone; ++i) {
    pump.queue(copy_into(dir, src, "solo " + std::to_string(i) + ".mp4"));
    ASSERT_TRUE(pump.pump_until([&] { return r.filmstrips.size() == i && r.waveforms.size() == i; }, 60s));
    ASSERT_TRUE(pump.pool.wait_idle(120s));
  }
  // The highest rise over the baseline that one file's jobs caused, pool threads included.
  const std::size_t per_job = threads.peak() - baseline;

  // Far more jobs than the pool has threads. Under ThreadSanitizer each
  // file's jobs take about 13 CPU-seconds, so 200 would take the best part
  // of an hour; a dozen still queue many times as many jobs as it has
  // threads.
#if defined(__SANITIZE_THREAD__)
  constexpr std::size_t kFiles = 12;
#else
  constexpr std::size_t kFiles = 200;
#endif
  // The results of the lone imports are still in the vectors, so the totals include them: 200 + 3
  // = 203.
  constexpr std::size_t kAll = kFiles + kLone;
  // Forgets the peak of the lone imports, so the figure checked below belongs to the crowded run.
  threads.reset();
  for (std::size_t i = 0; i < kFiles; ++i) pump.queue(copy_into(dir, src, "clip " + std::to_string(i) + ".mp4"));
  ASSERT_TRUE(pump.pump_until(
      [&] { return r.filmstrips.size() == kAll && r.waveforms.size() == kAll && r.thumbs.size() == kAll; }, 600s))
      << r.filmstrips.size() << " filmstrips, " << r.waveforms.size() << " waveforms";
  EXPECT_TRUE(pump.failed.empty());
  const std::size_t peak = threads.peak();
  // Assumes that each pool thread is at worst as costly as a whole file's jobs. With a baseline of
  // 5, a rise of 10 and a pool of 4, the limit would be 45, however many files are waiting.
  const std::size_t limit = baseline + pump.pool.max_threads() * per_job;
  RecordProperty("peak_threads", static_cast<int>(peak));
  std::printf("threads: baseline %zu, one file's jobs %zu, peak %zu, limit %zu (pool %zu)\n", baseline, per_job, peak,
              limit, pump.pool.max_threads());
  EXPECT_LE(peak, limit);
  EXPECT_LE(pump.pool.thread_count(), pump.pool.max_threads());
  // The message totals alone could be met by one file answering twice and another not at all;
  // distinct ids rule that out.
  std::set<std::string> with_waveform, with_strip;
  for (auto& w : r.waveforms) with_waveform.insert(w.media_id);
  for (auto& f : r.filmstrips) with_strip.insert(f.media_id);
  EXPECT_EQ(with_waveform.size(), kAll);
  EXPECT_EQ(with_strip.size(), kAll);
}

}  // namespace
}  // namespace ve::codec
