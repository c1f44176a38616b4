// The preview timeline and playback control: the area keeps the playhead and
// the playing state, the player moves its picture and sound.
#include "preview/preview_sync.hpp"

#include <atomic>
#include <cmath>

#include "preview/preview_area.hpp"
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

PreviewArea::PreviewArea() : player(std::make_unique<FilePreviewPlayer>(audio_engine)) {}

void PreviewArea::link(Links links) { links_ = std::move(links); }

void PreviewArea::use_engine(codec::GesTimelineEngine engine) {
  player = std::make_unique<GesPreviewPlayer>(std::move(engine), audio_engine);
  preview_shown_number = 0;  // a new engine's buffer numbers its frames from 1
}

void PreviewArea::start_player(std::shared_ptr<RepaintScheduler> repaint) {
  auto engine = start_preview_engine(audio_engine ? audio_engine->mixer : nullptr);
  if (!engine) return;
  if (engine->frame_buffer)
    engine->frame_buffer->set_on_preroll([repaint = std::move(repaint)] {
      if (repaint) repaint->request_repaint();
    });
  use_engine(std::move(*engine));
}

void PreviewArea::stop_player() { use_single_file_players(); }

void PreviewArea::use_single_file_players() {
  player = std::make_unique<FilePreviewPlayer>(audio_engine);
  preview_shown_number = 0;
}

codec::GesTimelineEngine* PreviewArea::ges_engine() {
  auto* ges = dynamic_cast<GesPreviewPlayer*>(player.get());
  return ges ? &ges->ges_engine : nullptr;
}

FilePreviewPlayer* PreviewArea::file_player() { return dynamic_cast<FilePreviewPlayer*>(player.get()); }

void PreviewArea::sync_ges_timeline() { player->sync_timeline(project(), playhead); }

void PreviewArea::start_playback() {
  is_playing = true;
  last_tick = links_.clock();
  const double t = playhead;
  player->play(project(), t, rules::resumes(paused_at, t));
  paused_at.reset();
  // After the play command: the device opens while the player starts. Its
  // frames take their place on the mixer's clock from where it stands, so
  // the sound keeps its time.
  if (audio_engine) {
    if (auto opened = audio_engine->resume(); !opened) {
      base::logger("ve_app")->warn("Sound output could not be opened again: {}", opened.error());
      if (links_.notice)
        links_.notice("The sound output could not be opened (" + opened.error() + "). Playback goes on without sound.");
    }
  }
}

void PreviewArea::pause_playback() {
  paused_at = playhead;
  is_playing = false;
  last_tick.reset();
  player->pause();
  quiet_sound_output();
}

void PreviewArea::quiet_sound_output() {
  if (audio_engine && !is_playing) audio_engine->suspend();
}

void PreviewArea::seek_to(double t) {
  // Where the player has a limit, it is the project's own end: the engine's
  // timeline reaches it only once it has taken every clip in, and a seek
  // meanwhile (a click on a clip it is still adding) must not land short.
  std::optional<std::uint64_t> limit = player->seek_limit_ns();
  if (const core::Sequence* sequence = rules::active_sequence(project()); limit && sequence)
    limit = static_cast<std::uint64_t>(std::llround(sequence_end(*sequence) * 1e9));
  t = rules::seek_target(t, limit);
  const bool was_playing = is_playing;
  is_playing = false;
  last_tick.reset();
  playhead = t;
  player->seek(project(), t);

  if (!was_playing) return;
  if (player->continue_after_seek()) {
    // Only the clock restarts.
    is_playing = true;
    last_tick = links_.clock();
  } else {
    start_playback();
  }
}

namespace {
const core::VideoClip* active_video_clip(const core::Project& project, const std::string& clip_id) {
  const core::Sequence* sequence = rules::active_sequence(project);
  if (!sequence) return nullptr;
  for (const auto& clip : sequence->video_clips)
    if (clip.id.str() == clip_id) return &clip;
  return nullptr;
}
}  // namespace

void PreviewArea::sync_clip_transform_to_ges(const std::string& clip_id) {
  if (const core::VideoClip* clip = active_video_clip(project(), clip_id)) player->update_clip_transform(*clip);
}

void PreviewArea::sync_clip_filters_to_ges(const std::string& clip_id) {
  if (const core::VideoClip* clip = active_video_clip(project(), clip_id)) player->update_clip_filters(*clip);
}

void PreviewArea::resize_canvas() {
  if (const core::Sequence* sequence = rules::active_sequence(project())) player->resize_canvas(*sequence);
}

void PreviewArea::reset_for_project_switch() {
  player->forget_project();
  release_preview_texture();
  preview_clip_id.reset();
  playhead = 0.0;
  is_playing = false;
  paused_at.reset();
  last_tick.reset();
}

void PreviewArea::leave_editor() {
  release_preview_texture();
  last_preview_frame.reset();
  player->blank();
}

}  // namespace ve::app
