#pragma once
// The editor's slow media work, done off the UI thread: probing, thumbnails,
// filmstrips, waveforms, single-file players, on-demand timeline frames and
// cache pruning. Workers own copies of what they need and report only by
// message on the result channels; after each send they ask for a repaint so
// the result is drawn even when nobody touches the mouse.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ve/base/channel.hpp"
#include "ve/base/thread.hpp"
#include "ve/codec/filmstrip.hpp"
#include "ve/codec/gst_engine.hpp"
#include "ve/codec/thumbnail_session.hpp"
#include "ve/codec/video_frame.hpp"
#include "ve/core/timeline.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::codec {

using ve::project::thumbnail_cache::ThumbnailStore;

// ---------------------------------------------------------------- messages

struct ContentHashMessage {
  std::string media_id;
  std::string content_hash;  // 64 hexadecimal characters
  std::uint64_t file_size = 0;
  unsigned __int128 file_mtime_ns = 0;  // 0 for a time before the epoch
};

struct WaveformMessage {
  std::string media_id;
  std::vector<float> peaks;
  // The stand-in curve of a file that could not be decoded: shown, never cached.
  bool is_synthetic = false;
};

struct ProbeOutcome {
  struct Probed {
    ve::core::MediaItem item;
    std::filesystem::path path;                  // as queued
    std::optional<std::vector<float>> waveform;  // peaks the caller already had
  };
  struct Failed {
    std::filesystem::path path;
    std::string error;  // the error with all its causes, joined by ": "
  };
  std::variant<Probed, Failed> value;
};

struct EngineReady {
  std::string media_id;
  GstPlaybackEngine engine;
};

struct ThumbnailRequest {
  std::string media_id;
  std::string path;
  double time = 0.0;  // seconds in the media
};

// The answer to an on-demand request that gave no picture: the file did not
// open, the frame did not decode, or only a placeholder came out.
struct ThumbnailFailure {
  std::string media_id;
  double time = 0.0;  // as requested
  std::string reason;
};

inline constexpr std::size_t kFilmstripChannelCapacity = 8;
inline constexpr std::size_t kMediaThumbnailChannelCapacity = 8;
inline constexpr std::size_t kContentHashChannelCapacity = 32;
inline constexpr std::size_t kWaveformChannelCapacity = 8;

// Thread-safe; folds with other requests. May be empty.
using Repaint = std::function<void()>;

// The sending ends a worker reports through.
struct MediaResultSenders {
  ve::base::Sender<FilmstripMessage> filmstrip;
  ve::base::Sender<MediaThumbnailMessage> media_thumb;
  ve::base::Sender<ContentHashMessage> content_hash;
  ve::base::Sender<WaveformMessage> waveform;
  Repaint repaint;
};

// ---------------------------------------------------------------- the pool

// A bounded set of worker threads for one-shot media jobs. Threads start as
// jobs arrive, up to the limit, then live on waiting for more; each carries
// the name of the job it runs. A thread that cannot be started is logged and
// the pool goes on with those it has.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads);
  ~WorkerPool();  // threads finish the queued jobs, then end, and are joined
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // About half the cores, at least 2; never destroyed.
  static WorkerPool& media();

  // Queues `job` to run on a thread named `name`. False (and the job dropped)
  // only when the pool has no thread at all and none could be started.
  bool submit(std::string name, std::function<void()> job);

  // Drops the queued jobs, waits for the running ones and joins every
  // thread; the pool takes jobs again afterwards. The editor's exit.
  void stop();

  std::size_t max_threads() const { return max_threads_; }
  std::size_t thread_count() const;

  // Waits until no job is queued or running; false when `limit` passed first.
  // Workers write the cache after their last message, so whoever removes the
  // cache folder waits here first.
  bool wait_idle(std::chrono::milliseconds limit) const;

  struct State;

 private:
  std::size_t max_threads_;
  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------- small rules

// Where the media-panel picture is taken: 0 for up to 1 s, else 5 % of the
// duration within 0.1 … 5 s.
double media_thumbnail_time(double duration);

// A cached frame that is the decoder's grey stand-in: at least 16 bytes, whole
// pixels, and first, middle and last pixel all (40, 40, 40, 255).
bool is_placeholder_frame(std::span<const std::uint8_t> rgba);

// The process-wide thumbnail store; nullptr (with one warning for the
// process) when it cannot be created, and workers then extract without caching.
const ThumbnailStore* worker_thumbnail_store();

// ---------------------------------------------------------------- worker bodies

void media_probe_thread(ve::base::Sender<ProbeOutcome> tx, std::filesystem::path path, const Repaint& repaint);

void engine_start_thread(ve::base::Sender<EngineReady> tx, const std::filesystem::path& path,
                         const std::string& media_id, const Repaint& repaint);

// Import time: media picture, content hash, then the filmstrip from the cache
// (unless mostly placeholders) or freshly extracted and stored. Once the
// decoder is open both a picture and a strip are always sent: the grey
// placeholder picture when none decodes, an empty strip (not stored) when no
// frame does.
void thumbnail_extract_thread(const MediaResultSenders& out, const ve::core::MediaItem& media,
                              const std::filesystem::path& path, const std::string& key, const ThumbnailStore* store);

// Loading a project: the filmstrip and picture from the cache, else extracted and stored.
void timeline_thumbnail_thread(const MediaResultSenders& out, const ve::core::MediaItem& media,
                               const std::filesystem::path& path, const std::string& key, const ThumbnailStore* store);

// Import time: always decodes; never touches the cache.
void waveform_extract_thread(const MediaResultSenders& out, const ve::core::MediaItem& media,
                             const std::filesystem::path& path, const std::string& key);

// Loading a project: the cached peaks, else decoded and stored (real peaks only).
void waveform_cache_thread(const MediaResultSenders& out, const ve::core::MediaItem& media,
                           const std::filesystem::path& path, const std::string& key, const ThumbnailStore* store);

void startup_cache_prune_thread(const ThumbnailStore* store, std::uint64_t max_size_gb, std::uint32_t max_age_days);
void settings_cache_prune_thread(const ThumbnailStore* store, std::uint64_t max_size_gb, std::uint32_t max_age_days);

// Start the two bodies above on a detached thread of their own, with the
// process-wide store; false (logged) when the thread could not be started.
bool spawn_startup_cache_prune(std::uint64_t max_size_gb, std::uint32_t max_age_days);
bool spawn_settings_cache_prune(std::uint64_t max_size_gb, std::uint32_t max_age_days);

// What registering an imported item starts, by its streams: "waveform-extract"
// when it has sound and no peaks were supplied, "thumb-extract" (and
// "engine-start" when `engine_tx` is given) when it has video.
void start_import_workers(WorkerPool& pool, const MediaResultSenders& out,
                          const ve::base::Sender<EngineReady>* engine_tx, const ve::core::MediaItem& media,
                          const std::filesystem::path& path, const std::string& key, bool extract_waveform);

// ---------------------------------------------------------------- on-demand frames

// The receiving end of the on-demand queue, shared by the workers behind one mutex.
struct SharedThumbnailRequests {
  explicit SharedThumbnailRequests(ve::base::Receiver<ThumbnailRequest> rx) : receiver(std::move(rx)) {}
  std::mutex mutex;
  ve::base::Receiver<ThumbnailRequest> receiver;
};

// One worker's open pipelines: at most four, the least recently used evicted.
class OnDemandThumbnailer {
 public:
  static constexpr std::size_t kMaxSessions = 4;

  // Serves one request; the frame to deliver, or why there is none (open or
  // decode failure, placeholder), also printed.
  std::expected<VideoFrame, std::string> serve(const ThumbnailRequest& request);

  bool is_open(const std::string& media_id) const { return sessions_.contains(media_id); }
  std::size_t sessions_opened() const { return opened_; }

 private:
  std::map<std::string, ThumbnailSession> sessions_;
  std::map<std::string, std::uint64_t> last_use_;
  std::uint64_t use_counter_ = 0;
  std::size_t opened_ = 0;
};

// Body of "thumb-on-demand-N": serves requests until the queue's sending end
// is gone. Every request is answered: its frame on `thumb_tx`, or its failure
// on `failure_tx`.
void on_demand_thumbnail_worker(std::shared_ptr<SharedThumbnailRequests> requests,
                                ve::base::Sender<FilmstripMessage> thumb_tx,
                                ve::base::Sender<ThumbnailFailure> failure_tx, Repaint repaint);

// Starts workers 0 and 1 on the queue, in `threads`; false (logged) when a
// thread could not start. They end once the queue's sending end is gone.
bool start_on_demand_thumbnail_workers(ve::base::ThreadGroup& threads, ve::base::Receiver<ThumbnailRequest> requests,
                                       const ve::base::Sender<FilmstripMessage>& thumb_tx,
                                       const ve::base::Sender<ThumbnailFailure>& failure_tx, const Repaint& repaint);

// One pending request per media item and 0.1 s of its time.
using PendingThumbnailKey = std::pair<std::string, std::uint32_t>;

// requested time × 10, truncated; negative times give 0.
std::uint32_t thumbnail_bucket(double time);

struct ThumbnailNeed {
  std::string media_id;
  double time = 0.0;
};

inline constexpr std::size_t kMaxRequestsPerDrawing = 8;

// A request that failed waits before it is made again, longer after each
// failure: 1 s, 2 s, 4 s … up to a minute.
struct ThumbnailRetry {
  std::uint32_t failures = 0;
  std::chrono::steady_clock::time_point not_before{};
};
using ThumbnailRetries = std::map<PendingThumbnailKey, ThumbnailRetry>;
inline constexpr std::chrono::milliseconds kFirstThumbnailRetry{1000};
inline constexpr std::chrono::milliseconds kLongestThumbnailRetry{60'000};
std::chrono::milliseconds thumbnail_retry_delay(std::uint32_t failures);

// The timeline's side of the queue for one drawing: queues at most 8 needs
// whose bucket is neither pending nor waiting out a failure at `now`, and
// whose item `path_of` knows; returns how many.
std::size_t queue_thumbnail_requests(std::span<const ThumbnailNeed> needs, std::set<PendingThumbnailKey>& pending,
                                     const std::function<std::optional<std::string>(const std::string&)>& path_of,
                                     const ve::base::Sender<ThumbnailRequest>& tx, const ThumbnailRetries& retries = {},
                                     std::chrono::steady_clock::time_point now = {});

// The pump's side: a delivered frame answers every pending request of its
// item within 5 s, and ends the waits of failed ones there.
void clear_answered_requests(std::set<PendingThumbnailKey>& pending, const FilmstripMessage& message,
                             ThumbnailRetries* retries = nullptr);

// The pump's side of a failure: the request is no longer pending and waits
// out its back-off from `now`. Returns that wait.
std::chrono::milliseconds note_failed_request(std::set<PendingThumbnailKey>& pending, ThumbnailRetries& retries,
                                              const ThumbnailFailure& failure,
                                              std::chrono::steady_clock::time_point now);

}  // namespace ve::codec
