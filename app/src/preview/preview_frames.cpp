// The preview picture: every frame the player puts the picture for the
// playhead into the "video_frame" texture the preview panel draws.
#include <chrono>
#include <variant>

#include "preview/preview_area.hpp"
#include "ui/texture_cache.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/preview_sync.hpp"

namespace ve::app {

namespace rules = codec::preview_sync;

void PreviewArea::show_preview_frame() { player->show_frame(*this, rules::active_sequence(project()), playhead); }

void PreviewArea::upload_preview_frame(const codec::DecodedFrame& frame, double taken_for) {
  TextureCache* cache = textures();
  if (!cache) return;
  // Same size: new pixels in place, one upload and no copy on the way.
  if (cache->update(kVideoFrameTexture, static_cast<int>(frame.width), static_cast<int>(frame.height), frame.data)) {
    ++preview_frames_shown;
    note_preview_frame_arrival(frame, taken_for);
  }
}

void PreviewArea::release_preview_texture() {
  if (textures()) textures()->release(kVideoFrameTexture);
}

const TextureHandle* PreviewArea::preview_texture() const {
  return textures() ? textures()->get(kVideoFrameTexture) : nullptr;
}

void PreviewArea::note_preview_frame_arrival(const codec::DecodedFrame& frame, double taken_for) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  preview_frame_times_.record(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), frame.timestamp,
                              taken_for);
}

void PreviewArea::drain_started_players(RepaintScheduler& repaint) {
  for (;;) {
    auto received = engine_ready_rx.try_recv();
    auto* ready = std::get_if<codec::EngineReady>(&received);
    if (!ready) break;
    base::logger("ve_app")->info("Playback engine ready for {}", ready->media_id);
    player->add_media_player(std::move(ready->media_id), std::move(ready->engine));
    repaint.request_repaint();
  }
}

base::Sender<codec::EngineReady>* PreviewArea::media_player_sender() {
  return player->takes_media_players() ? &engine_ready_tx : nullptr;
}

}  // namespace ve::app
