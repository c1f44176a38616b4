// The playback clock, run by the event pump while playing: the playhead
// follows the preview engine (or, without it, the single-file player of the
// clip under the playhead, else the wall clock), clip audio decoders follow
// the clips under the playhead, and the end of the sequence stops playback.
#include <algorithm>
#include <cmath>

#include "app.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/preview_sync.hpp"

namespace ve::app {

namespace rules = codec::preview_sync;

namespace {

auto& log() {
  static auto l = base::logger("ve_app");
  return l;
}

const core::VideoClip* first_video_clip_under(const core::Sequence& sequence, double t) {
  for (const auto& clip : sequence.video_clips)
    if (rules::lies_under(clip.timeline_start, clip.timeline_duration, t)) return &clip;
  return nullptr;
}

// Whether a clip of the media starts within the next second: its player is
// left running through the short gap.
bool media_starts_soon(const core::Sequence& sequence, const std::string& media_key, double t) {
  for (const auto& clip : sequence.video_clips)
    if (clip.media_id.str() == media_key && t < clip.timeline_start && clip.timeline_start - t < 1.0) return true;
  return false;
}

double sequence_end(const core::Sequence& sequence) {
  double end = 0.0;
  for (const auto& c : sequence.video_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
  for (const auto& c : sequence.audio_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
  for (const auto& c : sequence.text_clips) end = std::max(end, c.timeline_start + c.timeline_duration);
  return end;
}

}  // namespace

void App::advance_playback_clock() {
  const core::Sequence* sequence = rules::active_sequence(project);
  const auto now = services_.clock();

  if (ges_engine) {
    if (ges_engine->ready->load()) playhead = static_cast<double>(ges_engine->position_ns->load()) / 1e9;
  } else {
    bool from_player = false;
    if (const core::VideoClip* clip = sequence ? first_video_clip_under(*sequence, playhead) : nullptr) {
      auto player = playback_engines.find(clip->media_id.str());
      if (player != playback_engines.end()) {
        if (auto p = player->second.position()) {
          // The player runs in source time; at speed s it covers s source
          // seconds per timeline second, the same rule its target follows.
          const double speed = clip->speed > 0.0 ? clip->speed : 1.0;
          playhead = std::clamp(clip->timeline_start + (*p - clip->source_in) / speed, clip->timeline_start,
                                clip->timeline_start + clip->timeline_duration);
          from_player = true;
        }
      }
    }
    if (!from_player && last_tick) {
      const double elapsed = std::chrono::duration<double>(now - *last_tick).count();
      if (elapsed > 0.0) playhead += elapsed;
    }
  }
  last_tick = now;
  const double t = playhead;
  if (!sequence) return;

  // Decoders whose clip is gone or over.
  std::vector<std::string> ended;
  for (const auto& [id, decoder] : audio_decoders) {
    const auto clip = std::find_if(sequence->audio_clips.begin(), sequence->audio_clips.end(),
                                   [&](const core::AudioClip& c) { return c.id.str() == id; });
    if (clip == sequence->audio_clips.end() || t >= clip->timeline_start + clip->timeline_duration) ended.push_back(id);
  }
  for (const auto& id : ended) {
    if (auto it = audio_decoders.find(id); it != audio_decoders.end()) {
      log()->info("Stopping audio decoder for clip {} (clip ended at t={:.3f}s)", id, t);
      it->second.stop();
      audio_decoders.erase(it);
    }
    if (audio_engine) audio_engine->mixer->remove_track(id);
  }

  if (ges_engine) {
    // The engine plays the sound itself; only the end remains to watch.
  } else {
    // Clips the playhead has entered since the last frame.
    std::vector<core::AudioClip> entered;
    for (const auto& clip : sequence->audio_clips)
      if (rules::audio_clip_eligible(*sequence, clip, t) && !audio_decoders.contains(clip.id.str()))
        entered.push_back(clip);
    for (auto& clip : entered) start_audio_clip_decoder(std::move(clip), "Late-starting", t);

    for (auto& [media_key, player] : playback_engines) {
      if (const core::VideoClip* clip = rules::media_clip_under(*sequence, media_key, t)) {
        const double target = rules::video_source_time(*clip, t);
        player.target_time->store(target);
        if (player.playing->load()) continue;
        const double position = player.position().value_or(-1.0);
        const bool needs_seek = std::abs(position - target) > 0.1;
        log()->info("Video resuming: is_playing={}, current_pos={:.3f}, target={:.3f}, needs_seek={}", false,
                    position, target, needs_seek);
        if (needs_seek) player.seek_fast(target);
        player.play();
      } else if (!media_starts_soon(*sequence, media_key, t) && player.playing->load()) {
        player.pause();
      }
    }
  }

  const double end = sequence_end(*sequence);
  if (end > 0.0 && playhead >= end) {
    playhead = 0.0;
    pause_playback();
  }
}

}  // namespace ve::app
