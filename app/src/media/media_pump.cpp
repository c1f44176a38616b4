// The media workers' results that change the open project reaching the
// editor: timeline pictures, content hashes and waveforms.
// Each step drains its channel to empty, once per frame from the event pump.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "media/media_area.hpp"
#include "app_log.hpp"
#include "ui/texture_cache.hpp"

#include "event_pump.hpp"
#include "project/project_session.hpp"
#include "ve/base/log.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::app {

using namespace std::chrono_literals;

// Moves finished worker results from their channels into the textures, the caches and the open
// project. Messages name their file by media id, which is looked up on arrival because the file
// may have left the pool meanwhile. Filmstrip frames become textures listed in time order, and
// failed requests schedule a later frame in which they can be made again. Hashes go through the
// session's edit with no snapshot and no dirty mark, while waveforms are written straight into the
// active sequence's clips and then cached.
void MediaArea::drain_timeline_thumbnails(const core::Project& project, TextureCache* textures,
                                          RepaintScheduler& repaint) {
  drain(thumb_result_rx, [&](codec::FilmstripMessage batch) {
    if (batch.frames.empty()) return;
    if (batch.frames.size() == 1) {
      // A single on-demand frame joins the file's cache entry for the next run.
      const core::MediaItem* item = project.get_media(core::Id(batch.media_id));
      // No store is looked up for a file that has left the pool. Without a store or a content hash
      // only the saving is skipped; the frame is still shown.
      const auto* store = item ? codec::worker_thumbnail_store() : nullptr;
      if (store) {
        if (auto hash = project::thumbnail_cache::media_content_hash(
                item->path, item->cached_content_hash, item->cached_file_size, item->cached_file_mtime_ns)) {
          // A file without video streams has no frame size of its own, so 1920x1080 stands in for
          // it.
          const std::uint32_t w = item->video_streams.empty() ? 1920 : item->video_streams.front().width;
          const std::uint32_t h = item->video_streams.empty() ? 1080 : item->video_streams.front().height;
          (void)store->append_thumbnails(hash->hash, batch.frames, w, h, item->duration);
        }
      }
    } else {
      std::fputs(fmt::format("Received {} timeline thumbnails for {}\n", batch.frames.size(), batch.media_id).c_str(),
                 stdout);
    }
    // Requests are settled before the frames are checked, so one answered by a malformed frame is
    // still answered. It also has to precede the loop, which moves the pixels out of the batch.
    codec::clear_answered_requests(requested_thumbnails, batch, &thumbnail_retries);

    // This creates the file's entry even if every frame below is skipped, and
    // load_media_thumbnails then counts the file as having a filmstrip.
    auto& list = timeline_thumbnails[batch.media_id];
    for (auto& frame : batch.frames) {
      // A frame needs four bytes per pixel, so 160x90 takes 57,600. The size logged as expected is
      // worked out in 128 bits to keep the product from overflowing.
      if (!rgba_bytes_match(frame.width, frame.height, frame.data.size())) {
        log()->warn("skipping malformed frame: {}x{} but {} bytes (expected {})", frame.width, frame.height,
                    frame.data.size(), static_cast<unsigned __int128>(frame.width) * frame.height * 4);
        continue;
      }
      if (!textures) continue;
      // The name comes from the time bucket, not the exact time, so two frames in one bucket share
      // a texture and must share one list entry.
      std::string name = filmstrip_texture(batch.media_id, codec::thumbnail_bucket(frame.timestamp));
      if (!textures->upload(name, image_from(std::move(frame.data), frame.width, frame.height))) continue;
      // The latest arrival of a tenth of a second replaces the earlier one
      // (its texture went with the upload under the same name).
      std::erase_if(list, [&](const auto& entry) { return entry.second == name; });
      // Searched only after the erase, which would invalidate the position. With entries at 1.0
      // and 2.0, a frame at 1.5 goes in before 2.0, which keeps the list sorted for the next
      // search.
      auto at = std::lower_bound(list.begin(), list.end(), frame.timestamp,
                                 [](const auto& entry, double t) { return entry.first < t; });
      list.emplace(at, frame.timestamp, std::move(name));
    }
    repaint.request_repaint();
  });
}

void MediaArea::drain_thumbnail_failures(std::chrono::steady_clock::time_point now, RepaintScheduler& repaint) {
  drain(thumb_failure_rx, [&](codec::ThumbnailFailure failure) {
    const auto wait = codec::note_failed_request(requested_thumbnails, thumbnail_retries, failure, now);
    log()->debug("No thumbnail of {} at {:.2f}s ({}); asking again in {} ms", failure.media_id, failure.time,
                 failure.reason, wait.count());
    // The wait returned for this failure also times the repaint, so an otherwise idle window still
    // draws a frame once the request may be repeated.
    repaint.request_repaint_after(wait);
  });
}

void MediaArea::drain_fingerprints(ProjectSession& session) {
  session.edit("",
               [&](core::Project& project) {
                 bool changed = false;
                 drain(fingerprint_rx, [&](codec::ContentHashMessage message) {
                   core::MediaItem* item = project.get_media(core::Id(message.media_id));
                   if (!item) return;
                   const auto mtime = static_cast<__int128>(message.file_mtime_ns);
                   // Hash, size and modification time must all match to count as known. A file
                   // touched without new content keeps its hash but has a new time, so it is
                   // stored again.
                   if (item->cached_content_hash == message.content_hash &&
                       item->cached_file_size == message.file_size && item->cached_file_mtime_ns == mtime)
                     return;
                   item->cached_content_hash = std::move(message.content_hash);
                   item->cached_file_size = message.file_size;
                   item->cached_file_mtime_ns = mtime;
                   changed = true;
                 });
                 // Stays false when nothing arrived or every hash was already known, which tells
                 // the session that this frame's call changed nothing.
                 return changed;
               },
               {.snapshot = false, .mark_dirty = false, .rebuild_preview = false});
}

void MediaArea::drain_waveforms(ProjectSession& session, RepaintScheduler& repaint) {
  drain(waveform_rx, [&](codec::WaveformMessage message) {
    log()->info("Received waveform for {} ({} peaks)", message.media_id, message.peaks.size());
    // Without an active sequence no clip is updated, but the peaks still reach the cache below.
    if (core::Sequence* sequence = session.mutable_project().active_sequence()) {
      bool updated = false;
      for (auto& clip : sequence->audio_clips) {
        if (clip.media_id.str() != message.media_id) continue;
        // Copied, not moved: several clips may use the same file, and the cache takes the peaks
        // after the loop.
        clip.waveform = message.peaks;
        log()->info("Updated waveform for audio clip {}", clip.id.str());
        updated = true;
      }
      if (!updated)
        log()->info("No audio clips found for media_id {} (total clips: {})", message.media_id,
                    sequence->audio_clips.size());
    }
    // Replaces the empty entry an import leaves under this id. The peaks are moved here, so this
    // has to stay after their last other use.
    waveform_cache.insert_or_assign(message.media_id, std::move(message.peaks));
    repaint.request_repaint();
  });
}

}  // namespace ve::app
