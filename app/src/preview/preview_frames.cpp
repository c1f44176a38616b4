// The preview picture: every frame the decoded frame for the playhead goes
// into the "video_frame" texture the preview panel draws, and the preview
// engine's end of stream rewinds playback.
#include <chrono>
#include <cmath>

#include "app.hpp"
#include "ui/preview_panel.hpp"
#include "event_pump.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/preview_sync.hpp"

namespace ve::app {

namespace rules = codec::preview_sync;

namespace {

auto& log() {
  static auto l = base::logger("ve_app");
  return l;
}

}  // namespace

void App::show_preview_frame() {
  const core::Sequence* sequence = rules::active_sequence(project);
  const double t = playhead;
  if (ges_engine) {
    show_engine_frame(sequence, t);
    // The engine's clock drives the playhead while it plays.
    if (is_playing) playhead = static_cast<double>(ges_engine->position_ns->load()) / 1e9;
  } else if (sequence) {
    show_player_frame(sequence, t);
  }
}

void App::upload_preview_frame(const codec::DecodedFrame& frame) {
  if (!services_.textures) return;
  const int w = static_cast<int>(frame.width);
  const int h = static_cast<int>(frame.height);
  // Same size: new pixels in place, one upload and no copy on the way.
  if (preview_texture && preview_texture->width == w && preview_texture->height == h &&
      services_.textures->replace(*preview_texture, frame.data)) {
    ++preview_frames_shown;
    note_preview_frame_arrival(frame);
    return;
  }
  if (preview_texture) services_.textures->release(*preview_texture);
  preview_texture = upload_preview_frame_texture(*services_.textures, RgbaImage{w, h, frame.data});
  if (preview_texture) {
    ++preview_frames_shown;
    note_preview_frame_arrival(frame);
  }
}

void App::note_preview_frame_arrival(const codec::DecodedFrame& frame) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  preview_frame_times_.record(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), frame.timestamp);
}

void App::show_player_frame(const core::Sequence* sequence, double t) {
  const auto clips = sequence->video_clips_at(t);
  if (clips.empty()) {
    if (preview_texture && services_.textures) services_.textures->release(*preview_texture);
    preview_texture.reset();
    preview_clip_id.reset();
    return;
  }
  const core::VideoClip& clip = *clips.front();
  const double target = rules::video_source_time(clip, t);
  auto player = playback_engines.find(clip.media_id.str());
  if (preview_clip_id != clip.id.str()) {
    preview_clip_id = clip.id.str();
    if (player != playback_engines.end()) {
      const double position = player->second.position().value_or(-1.0);
      if (std::abs(position - target) > 0.15) player->second.seek(target);
    }
  } else if (player != playback_engines.end()) {
    player->second.target_time->store(target);
  }
  if (player == playback_engines.end()) return;
  auto frame = player->second.frame_buffer->get_frame_at(target);
  if (!frame) return;
  if (!rgba_bytes_match(frame->width, frame->height, frame->data.size())) {
    log()->warn("skipping malformed preview frame: {}x{} but {} bytes (expected {})", frame->width, frame->height,
                frame->data.size(), static_cast<unsigned __int128>(frame->width) * frame->height * 4);
    return;
  }
  upload_preview_frame(*frame);
}

void App::show_engine_frame(const core::Sequence* sequence, double t) {
  if (is_playing && ges_engine->eos_reached->load()) {
    ges_engine->eos_reached->store(false);
    log()->info("GES reached end-of-stream — stopping and rewinding");
    is_playing = false;
    last_tick.reset();
    paused_at.reset();
    playhead = 0.0;
  }
  if (!sequence || sequence->video_clips_at(t).empty()) {
    if (preview_texture && services_.textures) services_.textures->release(*preview_texture);
    preview_texture.reset();
    last_preview_frame.reset();
    return;
  }
  auto frame = ges_engine->frame_buffer->get_frame_at(t);
  if (!frame) return;  // still prerolling: the last picture stays
  if (frame == last_preview_frame && preview_texture) return;  // already on screen
  if (!rgba_bytes_match(frame->width, frame->height, frame->data.size())) {
    log()->warn("skipping malformed preview frame: {}x{} but {} bytes (expected {})", frame->width, frame->height,
                frame->data.size(), static_cast<unsigned __int128>(frame->width) * frame->height * 4);
    return;
  }
  const std::uint64_t delivered = ges_engine->frame_buffer->delivered();
  if (is_playing && last_preview_frame && delivered > preview_delivered_at_last_frame + 1)
    preview_frames_passed_over += delivered - preview_delivered_at_last_frame - 1;
  preview_delivered_at_last_frame = delivered;
  upload_preview_frame(*frame);
  last_preview_frame = std::move(frame);
}

}  // namespace ve::app
