#pragma once
// The editor's side of the media workers: the channel ends their results
// arrive on, the pictures and waveforms made from those results, and the
// requests of the Media tab. The App owns one; what changes the open project
// is handed the project's session by the App.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "repaint.hpp"
#include "texture.hpp"
#include "ve/base/channel.hpp"
#include "ve/base/thread.hpp"
#include "ve/codec/media_workers.hpp"
#include "ve/core/project.hpp"

namespace ve::app {

class ProjectSession;
class TextureCache;

// What the media tab or the import shortcut asks of the next frame.
struct MediaPoolRequest {
  struct OpenDialog {
    bool operator==(const OpenDialog&) const = default;
  };
  struct Place {
    std::string media_id;
    bool operator==(const Place&) const = default;
  };
  std::variant<OpenDialog, Place> value;
  bool operator==(const MediaPoolRequest&) const = default;
};

struct MediaArea {
  // ---- pictures and sound made from the workers' results
  // Each file's filmstrip: frame times with their textures' names, in time order.
  std::map<std::string, std::vector<std::pair<double, std::string>>> timeline_thumbnails;
  std::set<codec::PendingThumbnailKey> requested_thumbnails;  // media id, source tenths of a second
  codec::ThumbnailRetries thumbnail_retries;                  // requests that failed, until they may be made again
  std::map<std::string, std::string> media_thumbnails;        // media id → its picture's texture name
  std::map<std::string, std::vector<float>> waveform_cache;
  std::uint64_t pending_imports = 0;

  // ---- the workers' channels (media/media_import.cpp)
  base::Sender<codec::FilmstripMessage> thumb_result_tx;
  base::Receiver<codec::FilmstripMessage> thumb_result_rx;
  base::Sender<codec::MediaThumbnailMessage> media_thumb_tx;
  base::Receiver<codec::MediaThumbnailMessage> media_thumb_rx;
  base::Sender<codec::ThumbnailRequest> thumb_job_tx;
  base::Sender<codec::ThumbnailFailure> thumb_failure_tx;  // unbounded: a worker never waits to tell
  base::Receiver<codec::ThumbnailFailure> thumb_failure_rx;
  base::ThreadGroup on_demand_threads;  // serve thumb_job_tx until it is gone
  base::Sender<codec::ContentHashMessage> fingerprint_tx;
  base::Receiver<codec::ContentHashMessage> fingerprint_rx;
  base::Sender<codec::WaveformMessage> waveform_tx;
  base::Receiver<codec::WaveformMessage> waveform_rx;
  base::Sender<codec::ProbeOutcome> probe_result_tx;
  base::Receiver<codec::ProbeOutcome> probe_result_rx;

  // ---- the Media tab (ui/media_tab.cpp); the request is served by the frame after the shortcuts
  std::optional<MediaPoolRequest> media_pool_request;
  std::string media_search_query;

  // The result senders every media worker reports through, with a repaint request to `repaint`.
  codec::MediaResultSenders media_result_senders(std::shared_ptr<RepaintScheduler> repaint) const;
  // Frees one file's timeline pictures through `textures` (none: forgotten only).
  void release_texture_list(TextureCache* textures, const std::string& key);
  // Frees the timeline and media pictures and forgets the waveforms and requests.
  void release_media_pictures(TextureCache* textures);
  // Every waiting media-pool picture becomes a texture, replacing the file's last one.
  void drain_media_thumbnails(TextureCache* textures);

  // ---- the workers (media/media_import.cpp)
  // The result channels and the on-demand thumbnail workers.
  void start_workers(const std::shared_ptr<RepaintScheduler>& repaint);
  // Closes the result channels, ends the on-demand workers and waits for them
  // and for the shared worker pool.
  void stop_workers();
  // Adds the probed file to the project's pool and starts its picture, hash and
  // waveform workers (a `waveform` given is used as it is); single-file players
  // go to `player`, when the preview has one.
  core::Id register_imported_media(core::Project& project, const base::Sender<codec::EngineReady>* player,
                                   TextureCache* textures, const std::shared_ptr<RepaintScheduler>& repaint,
                                   const std::filesystem::path& path, core::MediaItem media,
                                   std::optional<std::vector<float>> waveform);
  // Queues a probe of the file; the text for the user when it was refused.
  std::optional<std::string> queue_media_import(const std::filesystem::path& path,
                                                const std::shared_ptr<RepaintScheduler>& repaint);
  // Forgets pictures and waveforms of files no longer in the pool and asks the
  // workers for those of the pool's files not yet in memory.
  void load_media_thumbnails(const core::Project& project, TextureCache* textures,
                             const std::shared_ptr<RepaintScheduler>& repaint);

  // ---- the workers' results that change the open project (media/media_pump.cpp),
  // each channel drained to empty once per frame by the event pump
  void drain_timeline_thumbnails(const core::Project& project, TextureCache* textures, RepaintScheduler& repaint);
  // A failed on-demand frame is asked for again once its back-off is over;
  // a frame is drawn then so the timeline can ask.
  void drain_thumbnail_failures(std::chrono::steady_clock::time_point now, RepaintScheduler& repaint);
  // New content hashes are saved (auto-save permitting); they are no edit of the user's.
  void drain_fingerprints(ProjectSession& session);
  void drain_waveforms(ProjectSession& session, RepaintScheduler& repaint);
};

}  // namespace ve::app
