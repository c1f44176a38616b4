// The preview timeline and playback control. With the preview engine, play,
// pause and seek are engine commands and its sound reaches the mixer through
// one track; without it, single-file players give the picture and one clip
// audio decoder per sounding clip feeds the mixer.
#include "preview_sync.hpp"

#include <atomic>

#include "app.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/preview_sync.hpp"

namespace ve::app {

namespace rules = codec::preview_sync;

namespace {
std::atomic<std::int64_t> g_preview_sound_base{-1};
}  // namespace

std::int64_t preview_sound_base_ns() { return g_preview_sound_base.load(); }

std::optional<codec::GesTimelineEngine> start_preview_engine(std::shared_ptr<audio::AudioMixer> mixer) {
  codec::GesAudioOutput output;
  if (mixer) {
    output.sample_rate = mixer->sample_rate;
    audio::TrackBuffer track = mixer->get_track(kPreviewAudioTrack);
    output.on_samples = [track](std::span<const float> samples, codec::GesAudioTiming at) mutable {
      track.push_timed(samples, {at.running_ns, at.base_ns});
      g_preview_sound_base.store(at.base_ns);
    };
    output.on_flush = [track]() mutable {
      track.flush();
      g_preview_sound_base.store(-1);
    };
    output.on_restart = [track]() mutable {
      track.hold();
      g_preview_sound_base.store(-1);
    };
    output.on_end = [track]() mutable { track.mark_end(); };
    // The pipeline runs on the device's clock: the pictures keep step with
    // the sound the device takes, and the sound never drifts from its queue.
    // Once the device is closed the clock runs on with the wall clock.
    output.clock_ns = [mixer] { return mixer->clock_ns(); };
  }
  auto engine = codec::GesTimelineEngine::create(std::move(output));
  if (!engine) {
    base::logger("ve_app")->warn("Preview engine unavailable: {}", engine.error().message);
    return std::nullopt;
  }
  return std::move(*engine);
}

void App::sync_ges_timeline() {
  if (!ges_engine) return;
  rules::sync_ges_timeline(*ges_engine, project, playhead);
}

void App::start_playback() {
  auto log = base::logger("ve_app");
  is_playing = true;
  last_tick = services_.clock();
  const double t = playhead;
  const bool resuming = rules::resumes(paused_at, t);
  const core::Sequence* sequence = rules::active_sequence(project);

  if (ges_engine) {
    if (!resuming) ges_engine->seek(t);
    ges_engine->play();
    ges_engine->playing->store(true);
    // The preview's sound goes through the mixer, which stays silent unless playing.
    if (audio_engine) audio_engine->mixer->playing.store(true);
    log->info("GES playback started at {:.2f}s", t);
  } else {
    for (auto& [media_key, player] : playback_engines) {
      if (resuming) {
        player.play();
      } else if (sequence) {
        if (const core::VideoClip* clip = rules::media_clip_under(*sequence, media_key, t)) {
          player.seek_fast(rules::video_source_time(*clip, t));
          player.play();
        } else {
          player.pause();
        }
      } else {
        player.seek_fast(t);
        player.play();
      }
    }
    if (audio_engine) {
      audio_engine->mixer->seek(t);
      audio_engine->mixer->playing.store(true);
      audio_engine->mixer->clear_all_tracks();
      std::vector<core::AudioClip> clips;
      if (sequence) clips = rules::eligible_audio_clips(*sequence, t);
      if (clips.empty()) {
        log->debug("No active audio clips at t={:.3f}s", t);
      } else {
        for (auto& clip : clips) start_audio_clip_decoder(std::move(clip), "Starting", t);
      }
    }
  }
  paused_at.reset();
}

void App::pause_playback() {
  paused_at = playhead;
  is_playing = false;
  last_tick.reset();
  if (ges_engine) {
    ges_engine->pause();
    ges_engine->playing->store(false);
    if (audio_engine) audio_engine->mixer->playing.store(false);
    base::logger("ve_app")->info("GES playback paused");
  } else {
    for (auto& [key, player] : playback_engines) player.pause();
    if (audio_engine) audio_engine->mixer->playing.store(false);
  }
}

void App::seek_to(double t) {
  std::optional<std::uint64_t> limit;
  if (ges_engine) limit = ges_engine->duration_ns->load();
  t = rules::seek_target(t, limit);
  const bool was_playing = is_playing;
  is_playing = false;
  last_tick.reset();

  for (auto& [key, decoder] : audio_decoders) decoder.stop();
  audio_decoders.clear();  // each destruction waits for its thread
  if (audio_engine) {
    audio_engine->mixer->playing.store(false);
    audio_engine->mixer->seek(t);
  }
  playhead = t;
  if (ges_engine) ges_engine->seek(t);

  const core::Sequence* sequence = rules::active_sequence(project);
  for (auto& [media_key, player] : playback_engines) {
    if (!sequence) {
      player.seek(t);
    } else {
      const core::VideoClip* clip = rules::media_clip_under(*sequence, media_key, t);
      player.seek(clip ? rules::video_source_time(*clip, t) : 0.0);
    }
    player.pause();
  }

  if (!was_playing) return;
  if (ges_engine) {
    // The engine keeps playing from the new place; only the clock restarts.
    is_playing = true;
    last_tick = services_.clock();
    if (audio_engine) audio_engine->mixer->playing.store(true);
  } else {
    start_playback();
  }
}

void App::start_audio_clip_decoder(core::AudioClip clip, const std::string& kind, double t) {
  const double source_time = rules::audio_source_time(clip, t);
  const core::MediaItem* media = project.get_media(clip.media_id);
  if (!media || !audio_engine) return;
  const std::string key = clip.id.str();
  audio::TrackBuffer track = audio_engine->mixer->get_track(key);
  base::logger("ve_app")->info("{} audio track '{}' ({}) at source_time={:.3f}s (clip start={:.3f}s)", kind, key,
                               clip.linked_video_id ? "video audio" : "standalone", source_time, clip.timeline_start);
  auto decoder =
      audio::AudioDecoder::start_for_track(media->path, std::move(track), audio_engine->mixer->sample_rate, source_time);
  // Replacing an entry destroys the earlier decoder, which waits for its thread.
  audio_decoders.insert_or_assign(key, std::move(decoder));
}

}  // namespace ve::app
