// The editor's side of the media workers: the result channels, importing
// files and bringing thumbnails and waveforms in line with the pool.
#include <fmt/format.h>

#include <cstdio>
#include <set>

#include "media/media_area.hpp"
#include "app_log.hpp"
#include "ui/texture_cache.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"

namespace ve::app {

// Starts and stops the machinery behind imports and brings the in-memory pictures and waveforms in
// line with the project's pool. The channels made here must exist before an import or a load is
// queued, since the jobs carry copies of their senders. Jobs run on the shared worker pool,
// on-demand frames on threads of their own, and both report through channels and a repaint
// request. A probe comes first for an imported file; registering it then gives it an id and starts
// the jobs that need one. Stopping closes the receivers before it waits for the threads.
void MediaArea::start_workers(const std::shared_ptr<RepaintScheduler>& repaint_to) {
  std::tie(thumb_result_tx, thumb_result_rx) =
      base::Channel<codec::FilmstripMessage>::bounded(codec::kFilmstripChannelCapacity);
  std::tie(media_thumb_tx, media_thumb_rx) =
      base::Channel<codec::MediaThumbnailMessage>::bounded(codec::kMediaThumbnailChannelCapacity);

  // The receiving end is moved to the workers and only the sender is kept, so dropping that sender
  // is what ends the queue.
  auto [job_tx, job_rx] = base::Channel<codec::ThumbnailRequest>::unbounded();
  thumb_job_tx = std::move(job_tx);
  std::tie(thumb_failure_tx, thumb_failure_rx) = base::Channel<codec::ThumbnailFailure>::unbounded();
  // The callback holds its own shared pointer, since the workers call it long after this function
  // has returned.
  auto scheduler = repaint_to;
  const codec::Repaint repaint = [scheduler] {
    if (scheduler) scheduler->request_repaint();
  };
  // A worker that cannot start leaves the timeline without on-demand frames; it is logged.
  codec::start_on_demand_thumbnail_workers(on_demand_threads, std::move(job_rx), thumb_result_tx, thumb_failure_tx,
                                           repaint);

  std::tie(fingerprint_tx, fingerprint_rx) =
      base::Channel<codec::ContentHashMessage>::bounded(codec::kContentHashChannelCapacity);
  std::tie(waveform_tx, waveform_rx) = base::Channel<codec::WaveformMessage>::bounded(codec::kWaveformChannelCapacity);
  std::tie(probe_result_tx, probe_result_rx) = base::Channel<codec::ProbeOutcome>::bounded(8);
}

void MediaArea::stop_workers() {
  // A worker waiting to hand over a result finds the channel closed.
  thumb_result_rx = {};
  // Every bounded channel must be closed before the joins below: with nobody draining them, a
  // worker blocked on a full one would never finish and the join would wait for it. The failure
  // channel is unbounded, so it can stay open.
  media_thumb_rx = {};
  fingerprint_rx = {};
  waveform_rx = {};
  probe_result_rx = {};
  // The on-demand workers end with their queue.
  thumb_job_tx = {};
  on_demand_threads.join_all();
  codec::WorkerPool::media().stop();
}

core::Id MediaArea::register_imported_media(core::Project& project, const base::Sender<codec::EngineReady>* player,
                                            TextureCache* textures, const std::shared_ptr<RepaintScheduler>& repaint,
                                            const std::filesystem::path& path, core::MediaItem media,
                                            std::optional<std::vector<float>> waveform) {
  // The id exists only once the project has taken the item, so the local copy receives it
  // afterwards and the workers are handed an item that carries it.
  const core::Id id = project.add_media(media);
  const std::string key = id.str();
  media.id = id;

  const bool supplied = waveform.has_value();
  if (supplied) {
    media_log()->info("Using pre-extracted waveform for {} ({} peaks)", key, waveform->size());
    waveform_cache[key] = std::move(*waveform);
  } else {
    // The empty entry marks the waveform as on its way. load_media_thumbnails only asks whether
    // the key is present, so it queues no second job, and drain_waveforms later overwrites the
    // entry with the peaks.
    waveform_cache[key] = {};
  }

  // Timeline pictures already held under this key are dropped before the workers start, so their
  // frames fill a fresh list.
  if (!media.video_streams.empty()) release_texture_list(textures, key);
  // Single-file players only for a player that plays them.
  codec::start_import_workers(codec::WorkerPool::media(), media_result_senders(repaint), player, media, path, key,
                              !supplied);
  media_log()->info("Imported: {}", fmt::format("{:?}", path.string()));
  return id;
}

std::optional<std::string> MediaArea::queue_media_import(const std::filesystem::path& path,
                                                         const std::shared_ptr<RepaintScheduler>& repaint) {
  // A project stores its media paths as text; a name that is no UTF-8 text
  // would be stored under another name and name a file that is not there.
  if (!base::utf8::is_valid(path.native())) {
    const std::string shown = base::utf8::from_lossy(path.native());
    // Tells which part of the path to blame. If the file's own name is valid, the bad bytes must
    // be in a folder above it, and the message then asks for that folder to be renamed.
    const bool own_name = !base::utf8::is_valid(path.filename().native());
    media_log()->error("Import refused for {}: the path is not UTF-8 text", fmt::format("{:?}", shown));
    return fmt::format(
        "Couldn't import \"{}\": the name of {} is not UTF-8 text, and a project stores only "
        "names that are (any other form would name another file). Rename {} and import it again.",
        shown, own_name ? "the file" : "a folder on its path", own_name ? "the file" : "that folder");
  }
  media_log()->info("Queuing file for import: {}", fmt::format("{:?}", path.string()));
  // Counted before the job is submitted and taken back below if the pool refuses it, so a refused
  // probe does not stay counted as pending.
  ++pending_imports;
  auto scheduler = repaint;
  const bool queued = codec::WorkerPool::media().submit("media-probe", [tx = probe_result_tx, path, scheduler] {
    codec::media_probe_thread(tx, path, [scheduler] {
      if (scheduler) scheduler->request_repaint();
    });
  });
  if (!queued) {
    media_log()->error("spawn probe thread");
    --pending_imports;
  }
  return std::nullopt;
}

void MediaArea::load_media_thumbnails(const core::Project& project, TextureCache* textures,
                                      const std::shared_ptr<RepaintScheduler>& repaint) {
  media_log()->info("Loading thumbnails for {} media items (cache-enabled)", project.media_pool.size());
  const auto in_pool = [&](const std::string& key) { return project.media_pool.contains(key); };

  for (auto it = timeline_thumbnails.begin(); it != timeline_thumbnails.end();) {
    // The successor is taken first because release_texture_list erases the current entry, which
    // would leave the iterator invalid. Erasing from a map leaves its other iterators usable.
    const auto next = std::next(it);
    if (!in_pool(it->first)) release_texture_list(textures, it->first);
    it = next;
  }
  for (auto it = media_thumbnails.begin(); it != media_thumbnails.end();) {
    if (in_pool(it->first)) {
      ++it;
      continue;
    }
    // The texture's name lives in the entry, so it is released before the erase.
    if (textures) textures->release(it->second);
    it = media_thumbnails.erase(it);
  }
  std::erase_if(waveform_cache, [&](const auto& entry) { return !in_pool(entry.first); });

  auto& pool = codec::WorkerPool::media();
  // The disk figure walks the whole cache folder: a worker reports it, not the frame.
  if (codec::worker_thumbnail_store()) {
    (void)pool.submit("thumb-stats", [] {
      if (const auto* store = codec::worker_thumbnail_store()) {
        // Sizes are divided by 1,048,576, so 3,145,728 bytes are logged as 3.0 MB.
        const auto stats = store->stats();
        media_log()->info("Thumbnail cache: {} entries, {:.1f} MB memory, {:.1f} MB disk", stats.entries,
                          static_cast<double>(stats.memory_bytes) / 1'048'576.0,
                          static_cast<double>(stats.disk_bytes) / 1'048'576.0);
      }
    });
  }
  const auto senders = media_result_senders(repaint);
  for (const auto& [key, item] : project.media_pool) {
    // Both the filmstrip and the media picture must be present; if either is missing, the
    // thumbnail job is queued again. A file with sound only normally has neither and so misses the
    // shortcut below, but the stream checks then keep it from getting a thumbnail job.
    const bool thumbs = timeline_thumbnails.contains(key) && media_thumbnails.contains(key);
    const bool peaks = waveform_cache.contains(key);
    if (thumbs && peaks) {
      std::fputs(fmt::format("Memory cache HIT for {} - fully cached, skipping\n", key).c_str(), stdout);
      std::fflush(stdout);
      continue;
    }
    if (!item.video_streams.empty() && !thumbs) {
      // The job takes copies of the item and key, because it may run after this loop's references
      // into the project have gone stale. A refused job is logged and the loop goes on to the next
      // file.
      if (!pool.submit("thumb-load", [senders, item, key] {
            codec::timeline_thumbnail_thread(senders, item, item.path, key, codec::worker_thumbnail_store());
          }))
        media_log()->error("spawn thumb thread");
    }
    // A key with an empty peak list counts as present here, so a waveform still being extracted
    // after an import is not asked for twice.
    if (!item.audio_streams.empty() && !peaks) {
      if (!pool.submit("waveform-load", [senders, item, key] {
            codec::waveform_cache_thread(senders, item, item.path, key, codec::worker_thumbnail_store());
          }))
        media_log()->error("spawn waveform thread");
    }
  }
}

}  // namespace ve::app
