// The editor's side of the media workers: sound output, the result channels,
// importing files and bringing thumbnails and waveforms in line with the pool.
#include <fmt/format.h>

#include <cstdio>
#include <set>

#include "app.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"

namespace ve::app {

namespace {
auto& log() {
  static auto l = base::logger("ve_app::media");
  return l;
}
}  // namespace

void App::start_media_services() {
  if (auto engine = audio::AudioEngine::create()) {
    preview.audio_engine = std::move(*engine);
  } else {
    log()->warn("Audio engine init failed: {}", engine.error());
  }

  std::tie(media.thumb_result_tx, media.thumb_result_rx) =
      base::Channel<codec::FilmstripMessage>::bounded(codec::kFilmstripChannelCapacity);
  std::tie(media.media_thumb_tx, media.media_thumb_rx) =
      base::Channel<codec::MediaThumbnailMessage>::bounded(codec::kMediaThumbnailChannelCapacity);

  auto [job_tx, job_rx] = base::Channel<codec::ThumbnailRequest>::unbounded();
  media.thumb_job_tx = std::move(job_tx);
  std::tie(media.thumb_failure_tx, media.thumb_failure_rx) = base::Channel<codec::ThumbnailFailure>::unbounded();
  auto scheduler = services_.repaint;
  const codec::Repaint repaint = [scheduler] {
    if (scheduler) scheduler->request_repaint();
  };
  // A worker that cannot start leaves the timeline without on-demand frames; it is logged.
  codec::start_on_demand_thumbnail_workers(media.on_demand_threads, std::move(job_rx), media.thumb_result_tx,
                                           media.thumb_failure_tx, repaint);

  std::tie(media.fingerprint_tx, media.fingerprint_rx) =
      base::Channel<codec::ContentHashMessage>::bounded(codec::kContentHashChannelCapacity);
  std::tie(media.waveform_tx, media.waveform_rx) =
      base::Channel<codec::WaveformMessage>::bounded(codec::kWaveformChannelCapacity);
  std::tie(media.probe_result_tx, media.probe_result_rx) = base::Channel<codec::ProbeOutcome>::bounded(8);
  std::tie(preview.engine_ready_tx, preview.engine_ready_rx) = base::Channel<codec::EngineReady>::bounded(8);
}

void App::stop_media_services() {
  // The engine sets its pipeline to NULL and its thread is joined.
  preview.stop_player();
  // A worker waiting to hand over a result finds the channel closed.
  media.thumb_result_rx = {};
  media.media_thumb_rx = {};
  media.fingerprint_rx = {};
  media.waveform_rx = {};
  media.probe_result_rx = {};
  preview.engine_ready_rx = {};
  // The on-demand workers end with their queue.
  media.thumb_job_tx = {};
  media.on_demand_threads.join_all();
  codec::WorkerPool::media().stop();
}

core::Id App::register_imported_media(const std::filesystem::path& path, core::MediaItem media,
                                      std::optional<std::vector<float>> waveform) {
  const core::Id id = session.mutable_project().add_media(media);
  const std::string key = id.str();
  media.id = id;

  const bool supplied = waveform.has_value();
  if (supplied) {
    log()->info("Using pre-extracted waveform for {} ({} peaks)", key, waveform->size());
    this->media.waveform_cache[key] = std::move(*waveform);
  } else {
    this->media.waveform_cache[key] = {};
  }

  if (!media.video_streams.empty()) this->media.release_texture_list(services_.textures.get(), key);
  // Single-file players only for a player that plays them.
  codec::start_import_workers(codec::WorkerPool::media(), this->media.media_result_senders(services_.repaint),
                              preview.media_player_sender(), media, path, key, !supplied);
  log()->info("Imported: {}", fmt::format("{:?}", path.string()));
  return id;
}

void App::queue_media_import(const std::filesystem::path& path) {
  // A project stores its media paths as text; a name that is no UTF-8 text
  // would be stored under another name and name a file that is not there.
  if (!base::utf8::is_valid(path.native())) {
    const std::string shown = base::utf8::from_lossy(path.native());
    const bool own_name = !base::utf8::is_valid(path.filename().native());
    log()->error("Import refused for {}: the path is not UTF-8 text", fmt::format("{:?}", shown));
    show_notice(fmt::format("Couldn't import \"{}\": the name of {} is not UTF-8 text, and a project stores only "
                            "names that are (any other form would name another file). Rename {} and import it again.",
                            shown, own_name ? "the file" : "a folder on its path", own_name ? "the file" : "that folder"));
    return;
  }
  log()->info("Queuing file for import: {}", fmt::format("{:?}", path.string()));
  ++media.pending_imports;
  auto scheduler = services_.repaint;
  const bool queued = codec::WorkerPool::media().submit("media-probe", [tx = media.probe_result_tx, path, scheduler] {
    codec::media_probe_thread(tx, path, [scheduler] {
      if (scheduler) scheduler->request_repaint();
    });
  });
  if (!queued) {
    log()->error("spawn probe thread");
    --media.pending_imports;
  }
}

void App::load_media_thumbnails() {
  log()->info("Loading thumbnails for {} media items (cache-enabled)", session.project().media_pool.size());
  const auto in_pool = [&](const std::string& key) { return session.project().media_pool.contains(key); };

  for (auto it = media.timeline_thumbnails.begin(); it != media.timeline_thumbnails.end();) {
    const auto next = std::next(it);
    if (!in_pool(it->first)) media.release_texture_list(services_.textures.get(), it->first);
    it = next;
  }
  for (auto it = media.media_thumbnails.begin(); it != media.media_thumbnails.end();) {
    if (in_pool(it->first)) {
      ++it;
      continue;
    }
    if (services_.textures) services_.textures->release(it->second);
    it = media.media_thumbnails.erase(it);
  }
  std::erase_if(media.waveform_cache, [&](const auto& entry) { return !in_pool(entry.first); });

  auto& pool = codec::WorkerPool::media();
  // The disk figure walks the whole cache folder: a worker reports it, not the frame.
  if (codec::worker_thumbnail_store()) {
    (void)pool.submit("thumb-stats", [] {
      if (const auto* store = codec::worker_thumbnail_store()) {
        const auto stats = store->stats();
        log()->info("Thumbnail cache: {} entries, {:.1f} MB memory, {:.1f} MB disk", stats.entries,
                    static_cast<double>(stats.memory_bytes) / 1'048'576.0,
                    static_cast<double>(stats.disk_bytes) / 1'048'576.0);
      }
    });
  }
  const auto senders = media.media_result_senders(services_.repaint);
  for (const auto& [key, item] : session.project().media_pool) {
    const bool thumbs = media.timeline_thumbnails.contains(key) && media.media_thumbnails.contains(key);
    const bool peaks = media.waveform_cache.contains(key);
    if (thumbs && peaks) {
      std::fputs(fmt::format("Memory cache HIT for {} - fully cached, skipping\n", key).c_str(), stdout);
      std::fflush(stdout);
      continue;
    }
    if (!item.video_streams.empty() && !thumbs) {
      if (!pool.submit("thumb-load", [senders, item, key] {
            codec::timeline_thumbnail_thread(senders, item, item.path, key, codec::worker_thumbnail_store());
          }))
        log()->error("spawn thumb thread");
    }
    if (!item.audio_streams.empty() && !peaks) {
      if (!pool.submit("waveform-load", [senders, item, key] {
            codec::waveform_cache_thread(senders, item, item.path, key, codec::worker_thumbnail_store());
          }))
        log()->error("spawn waveform thread");
    }
  }
}

}  // namespace ve::app
