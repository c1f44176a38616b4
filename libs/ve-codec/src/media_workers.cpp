/*
 * Runs the background work for media files: probing, starting playback, thumbnails, waveforms and
 * cache pruning. Import jobs are queued on a WorkerPool whose threads start on demand, and send
 * their results through channels, followed by a repaint. Single timeline pictures take another
 * road: queue_thumbnail_requests sends what a drawing needs, two on-demand workers answer from
 * open decoding sessions, and clear_answered_requests or note_failed_request then settles the
 * pending set. Stored pictures and peaks are looked up by content hash, so hashing comes before
 * any cache access.
 */
#include "ve/codec/media_workers.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <system_error>
#include <thread>

#include "gst_util.hpp"
#include "ve/base/thread.hpp"
#include "ve/codec/decoder.hpp"
#include "ve/codec/probe.hpp"

namespace ve::codec {

namespace tc = ve::project::thumbnail_cache;
using detail::debug_quoted;
using detail::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

// Progress lines of the workers go to standard output, whole lines at a time.
template <typename... Args>
void say(fmt::format_string<Args...> f, Args&&... args) {
  std::string line = fmt::format(f, std::forward<Args>(args)...);
  // The newline joins the text before the single write; written separately, it could let another
  // thread's line slip in between.
  line.push_back('\n');
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void notify(const Repaint& repaint) {
  if (repaint) repaint();
}

template <typename T>
void send_and_repaint(const ve::base::Sender<T>& tx, T value, const Repaint& repaint) {
  // send gives back something only when it failed, so an empty result means delivered. Without a
  // receiver there is nothing new to draw and no repaint is asked for.
  if (!tx.send(std::move(value))) notify(repaint);
}

void name_this_thread(std::string_view name) {
  // Linux refuses names longer than 15 bytes. The result is not looked at, so a refused name
  // leaves the thread with its former one.
  pthread_setname_np(pthread_self(), ve::base::thread_name_for_os(name).c_str());
}

std::string quoted(const std::filesystem::path& p) { return debug_quoted(p.native()); }

// Zero stands for a file without video; front() on an empty list would be undefined.
std::uint32_t first_video_width(const ve::core::MediaItem& m) {
  return m.video_streams.empty() ? 0 : m.video_streams.front().width;
}
std::uint32_t first_video_height(const ve::core::MediaItem& m) {
  return m.video_streams.empty() ? 0 : m.video_streams.front().height;
}

// Takes the frames by value so that the pixel buffers are moved, not copied. The result can be
// shorter than the input, even empty, and keeps its order.
std::vector<VideoFrame> real_frames(std::vector<DecodedFrame> decoded) {
  std::vector<VideoFrame> kept;
  kept.reserve(decoded.size());
  for (auto& f : decoded)
    if (!f.is_placeholder) kept.push_back(std::move(f).to_video_frame());
  return kept;
}

std::vector<VideoFrame> cached_frames(std::vector<std::pair<double, tc::DecodedImage>> cached) {
  std::vector<VideoFrame> frames;
  frames.reserve(cached.size());
  for (auto& [ts, image] : cached) frames.push_back(VideoFrame{std::move(image.pixels), ts, image.width, image.height});
  return frames;
}

}  // namespace

// ---------------------------------------------------------------- the pool

struct WorkerPool::State {
  // The name becomes the thread's name while the job runs and appears in the error line if the job
  // throws.
  struct Job {
    std::string name;
    std::function<void()> run;
  };
  // Guards all the fields below; both condition variables wait on it.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable settled;  // no job queued or running
  std::deque<Job> jobs;
  std::vector<std::thread> handles;  // every thread started since the last join
  // Threads that have not left their loop yet, whether idle or busy. submit compares it with the
  // pool's limit.
  std::size_t threads = 0;
  // Threads inside the wait. One that was woken still counts until it has the mutex back, so
  // submit compares this number with the queue's length and not with zero.
  std::size_t idle = 0;
  // Jobs taken from the queue and not yet finished, the release of their captures included.
  std::size_t running = 0;
  // Asks threads to leave once the queue is empty. close_and_join resets it, so the pool can be
  // used again.
  bool closing = false;
};

namespace {
// Body of a pool thread. It holds the mutex except while waiting and while running a job. Its own
// shared pointer keeps the state alive even for a detached thread that outlasts the pool.
void pool_thread(std::shared_ptr<WorkerPool::State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    // Queued jobs come before closing: a woken thread takes a job if there is one and leaves only
    // when the queue is empty.
    state->wake.wait(lock, [&] { return !state->jobs.empty() || state->closing; });
    --state->idle;
    if (state->jobs.empty()) break;  // closing
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    ++state->running;
    lock.unlock();
    name_this_thread(job.name);
    // An exception that left a thread's function would end the process. A job that fails with a
    // standard exception is logged instead, and the thread goes on to the next one.
    try {
      job.run();
    } catch (const std::exception& e) {
      spdlog::error("Media worker {} failed: {}", job.name, e.what());
    }
    name_this_thread("media-pool");
    // Done without the mutex, because destroying captures can run arbitrary destructors, and
    // before running is lowered, so that wait_idle does not report success while a finished job
    // still holds its senders.
    job = {};  // release the job's copies before waiting again
    lock.lock();
    --state->running;
    if (state->running == 0 && state->jobs.empty()) state->settled.notify_all();
  }
  // The wait returned with the mutex held, so the count is lowered under it.
  --state->threads;
}
}  // namespace

// A limit of zero is raised to one; with zero, submit could never start a thread and its jobs
// would stay queued.
WorkerPool::WorkerPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(max_threads, 1)), state_(std::make_shared<State>()) {}

namespace {
// Ends the pool's threads once the queue is empty and waits for them; a
// later job starts new ones.
void close_and_join(WorkerPool::State& state) {
  // The handles are taken out under the mutex but joined without it, since the threads need it to
  // finish their jobs and leave.
  std::vector<std::thread> handles;
  {
    std::lock_guard lock(state.mutex);
    state.closing = true;
    handles = std::move(state.handles);
    state.handles.clear();
  }
  // All idle threads must wake to see the flag; a single notification would leave the others
  // waiting and the join stuck.
  state.wake.notify_all();
  for (auto& t : handles) {
    // A job that ends the pool it runs on cannot wait for itself.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  std::lock_guard lock(state.mutex);
  state.closing = false;
}
}  // namespace

// Unlike stop, this leaves the queue alone, so the jobs still in it are run before the threads
// end.
WorkerPool::~WorkerPool() { close_and_join(*state_); }

// Drops the jobs that have not begun and waits for those that are running; they are not
// interrupted, so this can take as long as the longest of them.
void WorkerPool::stop() {
  std::deque<State::Job> dropped;
  {
    std::lock_guard lock(state_->mutex);
    dropped.swap(state_->jobs);
    // Emptying the queue can itself settle the pool, and with no job running no pool thread would
    // announce it.
    if (state_->running == 0) state_->settled.notify_all();
  }
  if (!dropped.empty()) spdlog::info("Media workers stopping: {} queued jobs dropped", dropped.size());
  dropped.clear();  // their captures (result senders among them) go outside the lock
  close_and_join(*state_);
}

WorkerPool& WorkerPool::media() {
  // Held by a pointer that is never deleted, so no destructor joins threads at process exit. Half
  // the hardware threads are used, at least two: 16 give 8, and an unknown count, reported as 0,
  // gives 2.
  static WorkerPool* pool = new WorkerPool(std::max(2u, std::thread::hardware_concurrency() / 2));
  return *pool;
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

// True once nothing is queued or running, false when the limit passes first. It closes nothing, so
// a job submitted later can make the pool busy again.
bool WorkerPool::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->settled.wait_for(lock, limit, [&] { return state_->running == 0 && state_->jobs.empty(); });
}

bool WorkerPool::submit(std::string name, std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  state_->jobs.push_back({std::move(name), std::move(job)});
  // A thread is added only when the queue outnumbers the idle ones. With one idle thread and one
  // job none is started; with a second job queued before that thread has woken, 1 < 2 starts
  // another, up to the limit.
  if (state_->idle < state_->jobs.size() && state_->threads < max_threads_) {
    try {
      // The new thread blocks on the mutex held here, so it cannot reach its loop before it has
      // been counted.
      state_->handles.emplace_back(pool_thread, state_);
      ++state_->threads;
    } catch (const std::system_error& e) {
      spdlog::error("Failed to start a media worker thread: {}", e.what());
      // With other threads alive the job stays queued and one of them will take it. With none,
      // nobody would, so the job just added is taken back and the caller is told.
      if (state_->threads == 0) {
        state_->jobs.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  state_->wake.notify_one();
  return true;
}

// ---------------------------------------------------------------- small rules

double media_thumbnail_time(double duration) {
  // Takes the picture at a twentieth of the duration, kept between 0.1 and 5 seconds: 60 s gives 3
  // s, 200 s gives 5 s, 1.5 s gives 0.1 s. A clip of one second or less uses its start.
  if (duration <= 1.0) return 0.0;
  return std::max(std::min(duration * 0.05, 5.0), 0.1);
}

// Tests three pixels, the first, a middle one and the last, for the opaque grey 40, 40, 40. Data
// under four pixels or not made of whole pixels is never taken for a placeholder.
bool is_placeholder_frame(std::span<const std::uint8_t> rgba) {
  const std::size_t n = rgba.size();
  if (n < 16 || n % 4 != 0) return false;
  auto grey = [&](std::size_t at) {
    return rgba[at] == 40 && rgba[at + 1] == 40 && rgba[at + 2] == 40 && rgba[at + 3] == 255;
  };
  // The middle offset is rounded down to a pixel's first byte: 20 bytes give 10, then 8.
  return grey(0) && grey((n / 2) / 4 * 4) && grey(n - 4);
}

const ThumbnailStore* worker_thumbnail_store() {
  static std::atomic<bool> warned{false};
  const ThumbnailStore* store = tc::shared_thumbnail_store();
  // The exchange lets only one caller log the warning, even when several workers find the store
  // missing at once.
  if (!store && !warned.exchange(true))
    spdlog::warn("Thumbnail cache unavailable; media workers extract without caching");
  return store;
}

// ---------------------------------------------------------------- probe and player

void media_probe_thread(ve::base::Sender<ProbeOutcome> tx, std::filesystem::path path, const Repaint& repaint) {
  auto item = probe_media_file(path);
  if (item) {
    send_and_repaint(tx, ProbeOutcome{ProbeOutcome::Probed{std::move(*item), std::move(path), std::nullopt}}, repaint);
    return;
  }
  // The text is taken before the path is moved into the message, as the log line needs both.
  const std::string error = item.error().chain();
  spdlog::error("Failed to probe {}: {}", quoted(path), error);
  send_and_repaint(tx, ProbeOutcome{ProbeOutcome::Failed{std::move(path), error}}, repaint);
}

void engine_start_thread(ve::base::Sender<EngineReady> tx, const std::filesystem::path& path,
                         const std::string& media_id, const Repaint& repaint) {
  auto engine = GstPlaybackEngine::start(path);
  if (!engine) {
    // No message is sent for a failure; the log is its only trace here.
    spdlog::error("Failed to start playback engine: {}", engine.error().message);
    return;
  }
  // A failed send hands the engine back, and it is destroyed right here.
  send_and_repaint(tx, EngineReady{media_id, std::move(*engine)}, repaint);
}

// ---------------------------------------------------------------- thumbnails

void thumbnail_extract_thread(const MediaResultSenders& out, const ve::core::MediaItem& media,
                              const std::filesystem::path& path, const std::string& key, const ThumbnailStore* store) {
  // Opened first, so a file that cannot be decoded ends the job before any picture is made or any
  // message is sent.
  auto decoder = MediaDecoder::open(path, media);
  if (!decoder) {
    say("Thumb decoder open failed for {}: {}", key, decoder.error().message);
    return;
  }
  const double duration = media.duration;

  // The media-panel picture comes first, before any filmstrip work.
  const auto panel_start = Clock::now();
  auto single =
      extract_single_thumbnail(path, kFilmstripFrameWidth, kFilmstripFrameHeight, media_thumbnail_time(duration));
  // Either way the panel gets a message, and the filmstrip work below goes on even if this picture
  // failed.
  if (!single) {
    spdlog::warn("Media-panel preview failed for {}: {}", key, single.error().message);
    // The grey stand-in tells the pump this item's picture is settled; the
    // placeholder test recognises it.
    send_and_repaint(
        out.media_thumb,
        MediaThumbnailMessage{key, DecodedFrame::placeholder(0.0, kMediaThumbnailWidth, kMediaThumbnailHeight).data,
                              kMediaThumbnailWidth, kMediaThumbnailHeight},
        out.repaint);
  } else {
    auto small = downscale_thumbnail(single->data, single->width, single->height);
    say("Panel preview ready for {} in {:.2f}s", key, seconds_since(panel_start));
    send_and_repaint(out.media_thumb,
                     MediaThumbnailMessage{key, std::move(small), kMediaThumbnailWidth, kMediaThumbnailHeight},
                     out.repaint);
  }

  const auto hash_start = Clock::now();
  auto hashed =
      tc::media_content_hash(path, media.cached_content_hash, media.cached_file_size, media.cached_file_mtime_ns);
  if (!hashed) {
    spdlog::warn("stat failed for {}; falling back to extraction without cache", quoted(path));
    // Without a hash there is no key for the store. extract_filmstrip gets the senders but not the
    // repaint callback, so the repaint is asked for here.
    extract_filmstrip(out.filmstrip, out.media_thumb, path, media, key, duration);
    notify(out.repaint);
    return;
  }
  // Chooses only which line is logged. The stored time is checked for being negative first,
  // because the cast to an unsigned type would turn a negative one into a huge number.
  const bool reused = media.cached_content_hash && media.cached_file_size && media.cached_file_mtime_ns &&
                      *media.cached_file_size == hashed->size && *media.cached_file_mtime_ns >= 0 &&
                      static_cast<unsigned __int128>(*media.cached_file_mtime_ns) == hashed->mtime_ns &&
                      *media.cached_content_hash == hashed->hash_text;
  if (reused)
    say("Hash from MediaItem cache for {} in {:.2f}s", key, seconds_since(hash_start));
  else
    say("Metadata hash derived for {} in {:.3f}s (size={}, mtime={})", key, seconds_since(hash_start), hashed->size,
        fmt::to_string(static_cast<unsigned long long>(hashed->mtime_ns)));
  send_and_repaint(out.content_hash, ContentHashMessage{key, hashed->hash_text, hashed->size, hashed->mtime_ns},
                   out.repaint);

  if (store && store->has_thumbnails(hashed->hash)) {
    auto cached = store->get_timeline_thumbnails(hashed->hash);
    if (!cached) {
      spdlog::warn("Failed to load cached thumbnails: {}", cached.error());
    } else if (!cached->empty()) {
      const std::size_t n = cached->size();
      const auto p = static_cast<std::size_t>(
          std::ranges::count_if(*cached, [](const auto& entry) { return is_placeholder_frame(entry.second.pixels); }));
      // A stored strip is used only when real pictures are the majority. With 10 frames, 4
      // placeholders pass (10 > 8) and 5 do not (10 > 10 fails), so the strip is extracted anew. A
      // strip that failed to load or is empty also falls through to extraction.
      if (n > 2 * p) {
        say("Loaded {} cached thumbnails for {}", n, key);
        send_and_repaint(out.filmstrip, FilmstripMessage{key, cached_frames(std::move(*cached))}, out.repaint);
        return;
      }
      say("Cache HIT for {} but {}/{} frames are placeholders; discarding and re-extracting", key, p, n);
    }
  }

  say("Cache MISS for {} - extracting thumbnails (streamed)", key);
  const std::size_t n = filmstrip_length(duration);
  auto kept = real_frames(decoder->extract_thumbnails(n, kFilmstripFrameWidth, kFilmstripFrameHeight));
  // The comparison also keeps the unsigned subtraction in the message from wrapping.
  if (kept.size() < n)
    say("Dropped {} placeholder thumbs for {} ({} real remaining)", n - kept.size(), key, kept.size());
  // Sent even when empty, so the item's filmstrip work is seen to be over;
  // an empty strip is never stored.
  send_and_repaint(out.filmstrip, FilmstripMessage{key, kept}, out.repaint);
  // The message above took a copy of the frames because they are still needed here for the store.
  if (kept.empty() || !store) return;
  if (auto stored =
          store->store_thumbnails(hashed->hash, kept, first_video_width(media), first_video_height(media), duration))
    say("Cached {} thumbnails for {}", kept.size(), key);
  else
    spdlog::warn("Failed to cache thumbnails: {}", stored.error());
}

// Differs from thumbnail_extract_thread in that the file is hashed first and a decoder is opened
// only on a cache miss, so a hit costs no decoding. The panel picture then comes from the strip's
// first frame instead of an extraction of its own.
void timeline_thumbnail_thread(const MediaResultSenders& out, const ve::core::MediaItem& media,
                               const std::filesystem::path& path, const std::string& key, const ThumbnailStore* store) {
  const double duration = media.duration;
  auto hashed =
      tc::media_content_hash(path, media.cached_content_hash, media.cached_file_size, media.cached_file_mtime_ns);
  if (!hashed) {
    spdlog::warn("Failed to hash file for cache: {}", quoted(path));
    extract_filmstrip(out.filmstrip, out.media_thumb, path, media, key, duration);
    notify(out.repaint);
    return;
  }
  send_and_repaint(out.content_hash, ContentHashMessage{key, hashed->hash_text, hashed->size, hashed->mtime_ns},
                   out.repaint);

  if (store && store->has_thumbnails(hashed->hash)) {
    say("Thumbnail Cache HIT for {} - instant load!", key);
    // Shown as stored, placeholders included.
    if (auto cached = store->get_timeline_thumbnails(hashed->hash); cached && !cached->empty())
      send_and_repaint(out.filmstrip, FilmstripMessage{key, cached_frames(std::move(*cached))}, out.repaint);
    // Two checks are needed: the lookup itself can fail, and a successful one can still hold no
    // picture.
    if (auto panel = store->get_thumbnail(hashed->hash, 0, tc::ThumbnailSize::Panel); panel && *panel) {
      auto& image = **panel;
      send_and_repaint(out.media_thumb, MediaThumbnailMessage{key, std::move(image.pixels), image.width, image.height},
                       out.repaint);
    }
    return;
  }

  say("Thumbnail Cache MISS for {} - extracting", key);
  auto decoder = MediaDecoder::open(path, media);
  if (!decoder) {
    spdlog::warn("Decoder failed: {}", decoder.error().message);
    return;
  }
  auto kept =
      real_frames(decoder->extract_thumbnails(filmstrip_length(duration), kFilmstripFrameWidth, kFilmstripFrameHeight));
  // Nothing is stored or sent when no real frame came out, and the first frame below relies on
  // there being one.
  if (kept.empty()) return;
  if (store)
    (void)store->store_thumbnails(hashed->hash, kept, first_video_width(media), first_video_height(media), duration);
  const auto& first = kept.front();
  send_and_repaint(out.media_thumb,
                   MediaThumbnailMessage{key, downscale_thumbnail(first.data, first.width, first.height),
                                         kMediaThumbnailWidth, kMediaThumbnailHeight},
                   out.repaint);
  // Sent last because it moves the frames away, and the panel picture above still refers to the
  // first of them.
  send_and_repaint(out.filmstrip, FilmstripMessage{key, std::move(kept)}, out.repaint);
}

// ---------------------------------------------------------------- waveforms

namespace {
// Shared by both waveform workers, so fresh and stored peaks have the same density. The lookup
// passes just the content hash, so this code cannot tell peaks stored under another value apart.
constexpr std::uint32_t kSamplesPerPeak = 50;

void send_waveform(const MediaResultSenders& out, const std::string& key, Waveform w) {
  send_and_repaint(out.waveform, WaveformMessage{key, std::move(w.peaks), w.is_synthetic}, out.repaint);
}
}  // namespace

// Decodes without looking at the store or writing to it; waveform_cache_thread is the one that
// does both.
void waveform_extract_thread(const MediaResultSenders& out, const ve::core::MediaItem& media,
                             const std::filesystem::path& path, const std::string& key) {
  auto decoder = MediaDecoder::open(path, media);
  if (!decoder) {
    spdlog::warn("Failed to extract waveform: {}", decoder.error().message);
    return;
  }
  send_waveform(out, key, decoder->extract_waveform(kSamplesPerPeak));
}

void waveform_cache_thread(const MediaResultSenders& out, const ve::core::MediaItem& media,
                           const std::filesystem::path& path, const std::string& key, const ThumbnailStore* store) {
  auto hashed =
      tc::media_content_hash(path, media.cached_content_hash, media.cached_file_size, media.cached_file_mtime_ns);
  if (!hashed) {
    spdlog::warn("Failed to hash audio file for cache: {}", quoted(path));
    // Without a hash the peaks are still extracted and shown, but not stored.
    auto decoder = MediaDecoder::open(path, media);
    if (!decoder) return;
    send_waveform(out, key, decoder->extract_waveform(kSamplesPerPeak));
    return;
  }
  if (store && store->has_waveform(hashed->hash)) {
    // The entry must load, exist and hold peaks; otherwise the waveform is extracted as on a miss.
    if (auto cached = store->get_waveform(hashed->hash); cached && *cached && !(*cached)->peaks.empty()) {
      say("Waveform Cache HIT for {} - instant load!", key);
      send_and_repaint(out.waveform, WaveformMessage{key, std::move((*cached)->peaks), false}, out.repaint);
      return;
    }
  }
  say("Waveform Cache MISS for {} - extracting", key);
  auto decoder = MediaDecoder::open(path, media);
  if (!decoder) {
    spdlog::warn("Failed to extract waveform: {}", decoder.error().message);
    return;
  }
  auto waveform = decoder->extract_waveform(kSamplesPerPeak);
  // Stored before it is sent, since sending moves the peaks away. A failed store is only logged
  // and the waveform still reaches the caller.
  if (store) {
    auto stored = store->store_extracted_waveform(hashed->hash, waveform.peaks, media.duration, waveform.is_synthetic);
    if (!stored) spdlog::warn("Failed to cache waveform: {}", stored.error());
  }
  send_waveform(out, key, std::move(waveform));
}

// ---------------------------------------------------------------- pruning

namespace {
void prune_with(const ThumbnailStore* store, std::uint64_t max_size_gb, std::uint32_t max_age_days,
                const char* occasion) {
  if (!store) {
    spdlog::warn("Cache prune {} failed: {}", occasion, "thumbnail cache unavailable");
    return;
  }
  if (auto pruned = store->prune(max_size_gb, max_age_days); !pruned)
    spdlog::warn("Cache prune {} failed: {}", occasion, pruned.error());
}

// Nobody joins the thread, so the function must own what it uses; the callers here capture plain
// numbers by value. False means that the system gave no thread and the work was not done.
bool spawn_detached(const char* what, std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error& e) {
    spdlog::error("{}: {}", what, e.what());
    return false;
  }
}
}  // namespace

void startup_cache_prune_thread(const ThumbnailStore* store, std::uint64_t max_size_gb, std::uint32_t max_age_days) {
  prune_with(store, max_size_gb, max_age_days, "at startup");
}

void settings_cache_prune_thread(const ThumbnailStore* store, std::uint64_t max_size_gb, std::uint32_t max_age_days) {
  prune_with(store, max_size_gb, max_age_days, "on settings save");
}

// The store is looked up inside the new thread, so whatever that lookup costs does not hold up the
// caller.
bool spawn_startup_cache_prune(std::uint64_t max_size_gb, std::uint32_t max_age_days) {
  return spawn_detached("spawn cache prune thread",
                        [=] { startup_cache_prune_thread(worker_thumbnail_store(), max_size_gb, max_age_days); });
}

bool spawn_settings_cache_prune(std::uint64_t max_size_gb, std::uint32_t max_age_days) {
  return spawn_detached("spawn cache prune thread",
                        [=] { settings_cache_prune_thread(worker_thumbnail_store(), max_size_gb, max_age_days); });
}

// ---------------------------------------------------------------- registration's workers

void start_import_workers(WorkerPool& pool, const MediaResultSenders& out,
                          const ve::base::Sender<EngineReady>* engine_tx, const ve::core::MediaItem& media,
                          const std::filesystem::path& path, const std::string& key, bool extract_waveform) {
  // The jobs run after this function has returned, so they capture copies of the item, path, key
  // and senders and not the references. A job that cannot be queued is logged and the others are
  // still tried.
  if (extract_waveform && !media.audio_streams.empty()) {
    if (!pool.submit("waveform-extract", [out, media, path, key] { waveform_extract_thread(out, media, path, key); }))
      spdlog::error("spawn waveform thread");
  }
  // Playback and thumbnails both need video; a file with sound alone is finished here.
  if (media.video_streams.empty()) return;
  if (engine_tx) {
    if (!pool.submit("engine-start", [tx = *engine_tx, path, key, repaint = out.repaint] {
          engine_start_thread(tx, path, key, repaint);
        }))
      spdlog::error("spawn engine thread");
  }
  say("Starting thumbnail extraction for {} ({:.1f}s video)", key, media.duration);
  if (!pool.submit("thumb-extract", [out, media, path, key] {
        thumbnail_extract_thread(out, media, path, key, worker_thumbnail_store());
      }))
    spdlog::error("spawn thumb thread");
}

// ---------------------------------------------------------------- on-demand frames

std::expected<VideoFrame, std::string> OnDemandThumbnailer::serve(const ThumbnailRequest& request) {
  // A running number serves as the clock: the session with the lowest one was used longest ago.
  ++use_counter_;
  auto it = sessions_.find(request.media_id);
  if (it == sessions_.end()) {
    // Room is made before opening, so the limit is not passed even briefly. The session goes
    // first, because its key is read from the entry that the next line erases.
    if (sessions_.size() >= kMaxSessions) {
      auto oldest = std::ranges::min_element(last_use_, {}, [](const auto& e) { return e.second; });
      sessions_.erase(oldest->first);
      last_use_.erase(oldest);
    }
    const auto open_start = Clock::now();
    auto opened = ThumbnailSession::open(request.path, kFilmstripFrameWidth, kFilmstripFrameHeight);
    if (!opened) {
      say("on-demand worker: session open FAILED for {}: {}", request.media_id, opened.error().message);
      return std::unexpected(opened.error().message);
    }
    ++opened_;
    say("on-demand worker: opened session for {} in {:.2f}s", request.media_id, seconds_since(open_start));
    it = sessions_.emplace(request.media_id, std::move(*opened)).first;
  }
  // Recorded only once a session exists, so both maps hold the same keys. A request whose frame
  // then fails still counts as a use.
  last_use_[request.media_id] = use_counter_;

  // A failure from here on leaves the session open for the next request.
  auto frame = it->second.frame_at(request.time);
  if (!frame) {
    say("on-demand worker: frame_at({:.2f}) failed for {}: {}", request.time, request.media_id, frame.error().message);
    return std::unexpected(frame.error().message);
  }
  if (frame->is_placeholder) {
    say("on-demand worker: decoder returned placeholder at {:.2f}s for {}", request.time, request.media_id);
    return std::unexpected(std::string("no picture at that time"));
  }
  return std::move(*frame).to_video_frame();
}

void on_demand_thumbnail_worker(std::shared_ptr<SharedThumbnailRequests> requests,
                                ve::base::Sender<FilmstripMessage> thumb_tx,
                                ve::base::Sender<ThumbnailFailure> failure_tx, Repaint repaint) {
  // Each worker has its own sessions, so serving needs no lock; one file may thus be open in both
  // workers.
  OnDemandThumbnailer thumbnailer;
  for (;;) {
    std::optional<ThumbnailRequest> request;
    {
      // Waiting with the lock held: one worker waits on the queue, the other on the lock.
      std::lock_guard lock(requests->mutex);
      request = requests->receiver.recv();
    }
    // An empty receive means that no more requests will come and ends the worker, closing its
    // sessions.
    if (!request) return;
    const auto start = Clock::now();
    auto frame = thumbnailer.serve(*request);
    if (!frame) {
      // Told, so the timeline can ask again later rather than wait forever.
      if (!failure_tx.send(ThumbnailFailure{request->media_id, request->time, std::move(frame.error())}))
        notify(repaint);
      continue;
    }
    // Read before the frame is moved into the message, for the log line below.
    const double pts = frame->timestamp;
    if (thumb_tx.send(FilmstripMessage{request->media_id, {std::move(*frame)}})) {
      say("on-demand worker: thumb_tx send failed (UI receiver dropped)");
      continue;
    }
    notify(repaint);
    say("on-demand worker: delivered req={:.2f}s pts={:.2f}s for {} in {:.2f}s", request->time, pts, request->media_id,
        seconds_since(start));
  }
}

bool start_on_demand_thumbnail_workers(ve::base::ThreadGroup& threads, ve::base::Receiver<ThumbnailRequest> requests,
                                       const ve::base::Sender<FilmstripMessage>& thumb_tx,
                                       const ve::base::Sender<ThumbnailFailure>& failure_tx, const Repaint& repaint) {
  // The receiver is shared by both workers and lives until the last of them has ended.
  auto shared = std::make_shared<SharedThumbnailRequests>(std::move(requests));
  for (int i = 0; i < 2; ++i) {
    try {
      threads.spawn(fmt::format("thumb-on-demand-{}", i), [shared, thumb_tx, failure_tx, repaint] {
        on_demand_thumbnail_worker(shared, thumb_tx, failure_tx, repaint);
      });
    } catch (const std::exception& e) {
      spdlog::error("spawn on-demand thumbnail worker: {}", e.what());
      // A worker that was already started keeps running and serves the queue alone.
      return false;
    }
  }
  return true;
}

// Numbers the tenths of a second, rounding down, so 2.31 and 2.38 share bucket 23 and count as one
// request.
std::uint32_t thumbnail_bucket(double time) {
  const double b = time * 10.0;
  // Written as a negation so that NaN ends here too, along with zero and negative times. Together
  // with the upper limit it keeps the cast in range, as an out-of-range conversion is undefined.
  if (!(b > 0.0)) return 0;
  if (b >= 4'294'967'295.0) return 4'294'967'295u;
  return static_cast<std::uint32_t>(b);
}

std::chrono::milliseconds thumbnail_retry_delay(std::uint32_t failures) {
  if (failures == 0) return std::chrono::milliseconds(0);
  // The wait doubles with each failure: the third gives two doublings, four times the first delay.
  // The exponent stops at 16 so that a long run of failures cannot overflow the shift, and the
  // longest delay caps the result.
  const std::uint32_t doublings = std::min<std::uint32_t>(failures - 1, 16);
  return std::min(kFirstThumbnailRetry * (std::int64_t{1} << doublings), kLongestThumbnailRetry);
}

std::size_t queue_thumbnail_requests(std::span<const ThumbnailNeed> needs, std::set<PendingThumbnailKey>& pending,
                                     const std::function<std::optional<std::string>(const std::string&)>& path_of,
                                     const ve::base::Sender<ThumbnailRequest>& tx, const ThumbnailRetries& retries,
                                     std::chrono::steady_clock::time_point now) {
  std::size_t queued = 0;
  for (const auto& need : needs) {
    // Counts only requests really sent, so needs that are pending, waiting for a retry or without
    // a path do not use up the limit. What is left over has to be reported again by a later call.
    if (queued >= kMaxRequestsPerDrawing) break;
    PendingThumbnailKey key{need.media_id, thumbnail_bucket(need.time)};
    if (pending.contains(key)) continue;
    if (auto retry = retries.find(key); retry != retries.end() && now < retry->second.not_before) continue;
    auto path = path_of(need.media_id);
    if (!path) continue;
    tx.send(ThumbnailRequest{need.media_id, std::move(*path), need.time});
    // Marks the bucket as asked for, so later calls skip it until clear_answered_requests or
    // note_failed_request removes it.
    pending.insert(std::move(key));
    ++queued;
  }
  // Silent when nothing was queued, so repeated drawings do not fill the output.
  if (queued > 0)
    say("on-demand: reported {} needs, queued {} new requests (pending now: {})", needs.size(), queued, pending.size());
  return queued;
}

void clear_answered_requests(std::set<PendingThumbnailKey>& pending, const FilmstripMessage& message,
                             ThumbnailRetries* retries) {
  // Compares as floating point, since unsigned buckets would wrap below zero. The margin of 50
  // buckets is five seconds either way: a frame at 12.34 s has centre 123 and settles buckets 73
  // to 173.
  auto near = [&](const PendingThumbnailKey& key, double centre) {
    return key.first == message.media_id && std::abs(static_cast<double>(key.second) - centre) <= 50.0;
  };
  for (const auto& frame : message.frames) {
    const double centre = std::trunc(frame.timestamp * 10.0);
    // The set is ordered by item and then bucket, so this finds the item's first key and the loop
    // ends at the next item.
    auto it = pending.lower_bound({message.media_id, 0});
    while (it != pending.end() && it->first == message.media_id) {
      if (near(*it, centre))
        it = pending.erase(it);
      else
        ++it;
    }
    // Forgets the failures as well, so a later one starts again from the shortest delay.
    if (retries) std::erase_if(*retries, [&](const auto& entry) { return near(entry.first, centre); });
  }
}

std::chrono::milliseconds note_failed_request(std::set<PendingThumbnailKey>& pending, ThumbnailRetries& retries,
                                              const ThumbnailFailure& failure,
                                              std::chrono::steady_clock::time_point now) {
  const PendingThumbnailKey key{failure.media_id, thumbnail_bucket(failure.time)};
  // Only the exact bucket is released, because a failure carries the time that was requested. With
  // the key gone from the set, the request can be queued again once the delay is over.
  pending.erase(key);
  // Creates the entry on the first failure and finds it on later ones, so the count and with it
  // the delay keep growing.
  ThumbnailRetry& retry = retries[key];
  ++retry.failures;
  const auto delay = thumbnail_retry_delay(retry.failures);
  retry.not_before = now + delay;
  return delay;
}

}  // namespace ve::codec
