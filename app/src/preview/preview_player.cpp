// The two players. The engine plays the timeline on its own thread: the
// editor sends commands and reads its position and frame buffer. The
// single-file players each play one media file in source time; the editor
// keeps each one on the clip of its media under the playhead and starts a
// sound decoder for each clip the playhead enters.
#include "preview/preview_player.hpp"
#include "app_log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "event_pump.hpp"
#include "preview/preview_area.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/preview_sync.hpp"

namespace ve::app {

namespace rules = codec::preview_sync;

namespace {

// Takes the clips in stored order, so of two overlapping clips the earlier entry wins; null when
// none lies under t. clock_playhead() reads the playhead from this clip's player.
const core::VideoClip* first_video_clip_under(const core::Sequence& sequence, double t) {
  for (const auto& clip : sequence.video_clips)
    if (rules::lies_under(clip.timeline_start, clip.timeline_duration, t)) return &clip;
  return nullptr;
}

// Whether a clip of the media starts within the next second: its player is
// left running through the short gap.
bool media_starts_soon(const core::Sequence& sequence, const std::string& media_key, double t) {
  // The gap must be above zero and below one second: for a clip starting at 10.0, t = 9.4 gives
  // true, while 9.0 and 10.0 give false. At 10.0 the clip is no longer "soon", and the caller has
  // already looked for one under t.
  for (const auto& clip : sequence.video_clips)
    if (clip.media_id.str() == media_key && t < clip.timeline_start && clip.timeline_start - t < 1.0) return true;
  return false;
}

// Guards both show_frame() methods: on false they return before the upload, so the picture on
// screen stays. A 1920x1080 frame must hold 1920 * 1080 * 4 = 8294400 bytes.
bool frame_is_whole(const codec::DecodedFrame& frame) {
  if (rgba_bytes_match(frame.width, frame.height, frame.data.size())) return true;
  // The 128-bit product keeps the expected size in the message right even when a damaged frame
  // claims huge dimensions.
  log()->warn("skipping malformed preview frame: {}x{} but {} bytes (expected {})", frame.width, frame.height,
              frame.data.size(), static_cast<unsigned __int128>(frame.width) * frame.height * 4);
  return false;
}

}  // namespace

// ---------------------------------------------------------------- the timeline engine

GesPreviewPlayer::GesPreviewPlayer(codec::GesTimelineEngine engine, std::optional<audio::AudioEngine>& audio)
    : ges_engine(std::move(engine)), audio_(audio) {}

void GesPreviewPlayer::sync_timeline(const core::Project& project, double playhead) {
  (void)timeline_.sync(ges_engine, project, playhead);
}

// The engine must stand at t before it runs, so a fresh start seeks first. Resuming skips the seek
// and goes on from where pause() left the engine.
void GesPreviewPlayer::play(const core::Project&, double t, bool resuming) {
  if (!resuming) ges_engine.seek(t);
  ges_engine.play();
  ges_engine.playing->store(true);
  // The preview's sound goes through the mixer, which stays silent unless playing.
  if (audio_) audio_->mixer->playing.store(true);
  log()->info("GES playback started at {:.2f}s", t);
}

void GesPreviewPlayer::pause() {
  ges_engine.pause();
  ges_engine.playing->store(false);
  if (audio_) audio_->mixer->playing.store(false);
  log()->info("GES playback paused");
}

// Nanoseconds, read from the engine at the moment of the call: 12.5 s comes back as 12500000000.
std::optional<std::uint64_t> GesPreviewPlayer::seek_limit_ns() const { return ges_engine.duration_ns->load(); }

// The mixer is silenced before anything moves, so no sound of the old place is played against the
// new one. It stays silent until continue_after_seek() or play() turns it on again.
void GesPreviewPlayer::seek(const core::Project&, double t) {
  if (audio_) {
    audio_->mixer->playing.store(false);
    audio_->mixer->seek(t);
  }
  ges_engine.seek(t);
}

bool GesPreviewPlayer::continue_after_seek() {
  // The engine keeps playing from the new place.
  if (audio_) audio_->mixer->playing.store(true);
  return true;
}

// The engine's position in nanoseconds becomes seconds, 2500000000 giving 2.5. Until the engine
// reports itself ready the playhead stays where it is; the elapsed wall time is not used here.
double GesPreviewPlayer::clock_playhead(const core::Sequence*, double playhead, std::optional<double>) {
  if (ges_engine.ready->load()) return static_cast<double>(ges_engine.position_now()) / 1e9;
  return playhead;
}

void GesPreviewPlayer::follow(const core::Project&, const core::Sequence&, double) {
  // The engine plays the sound itself; only the end remains to watch.
}

void GesPreviewPlayer::show_frame(PreviewArea& area, const core::Sequence* sequence, double t) {
  // The flag is cleared as it is read, so one end of stream rewinds once. Turning is_playing off
  // also keeps the last statement of this method from overwriting the rewound playhead with the
  // engine's position.
  if (area.is_playing && ges_engine.eos_reached->load()) {
    ges_engine.eos_reached->store(false);
    log()->info("GES reached end-of-stream — stopping and rewinding");
    area.is_playing = false;
    area.last_tick.reset();
    area.paused_at.reset();
    area.playhead = 0.0;
  }
  // The picture step is a lambda called on the spot: its early returns leave only that step, and
  // the playhead update after it still runs.
  [&] {
    // Over a gap the texture goes, and the remembered frame with it, so the next clip's picture is
    // uploaded afresh.
    if (!sequence || sequence->video_clips_at(t).empty()) {
      area.release_preview_texture();
      area.last_preview_frame.reset();
      return;
    }
    // Playing, the engine hands pictures over ahead of their time: the one
    // whose time the sound has reached is shown, never one still to come
    // and never an older one again. Paused, the buffer holds the picture the
    // last seek prerolled, nearest to where it landed.
    codec::GesNumberedFrame due =
        area.is_playing ? ges_engine.frame_due_now() : ges_engine.frame_buffer->frame_nearest(t);
    if (!due.frame) return;  // still prerolling: the last picture stays
    // Compares the pointers, not the pixels. The texture is checked too because it can have been
    // released while the frame is still remembered, and then the same frame has to be uploaded
    // again.
    if (due.frame == area.last_preview_frame && area.preview_texture()) return;  // already on screen
    // A lower delivery number means an older picture. The test applies only while playing, since a
    // seek made while paused may rightly lead back to an earlier one.
    if (area.is_playing && due.number < area.preview_shown_number) return;
    if (!frame_is_whole(*due.frame)) return;
    // With number 7 on screen and 10 due, 8 and 9 were never shown, so 10 - 7 - 1 = 2 is added. A
    // shown number of 0 means there is no earlier frame to count from.
    if (area.is_playing && area.preview_shown_number > 0 && due.number > area.preview_shown_number + 1)
      area.preview_frames_passed_over += due.number - area.preview_shown_number - 1;
    // Recorded only after the frame passed the checks above, so a malformed frame does not move
    // the number the next comparison starts from.
    area.preview_shown_number = due.number;
    area.upload_preview_frame(*due.frame, t);
    // The move comes last because the upload still reads the frame through this pointer.
    area.last_preview_frame = std::move(due.frame);
  }();
  // The engine's clock drives the playhead while it plays.
  if (area.is_playing) area.playhead = static_cast<double>(ges_engine.position_now()) / 1e9;
}

// The clip is named to the engine by its id string. A failure is logged and goes no further, so
// the caller learns nothing of it.
void GesPreviewPlayer::update_clip_transform(const core::VideoClip& clip) {
  const std::string clip_id = clip.id.str();
  if (auto r = ges_engine.update_clip_transform(clip_id, codec::GesClipTransform::from(clip.transform)); !r)
    log()->warn("update_clip_transform({}) failed: {}", clip_id, r.error().message);
}

void GesPreviewPlayer::update_clip_filters(const core::VideoClip& clip) {
  const std::string clip_id = clip.id.str();
  if (auto r = ges_engine.update_clip_filters(clip_id, clip.filters); !r)
    log()->warn("update_clip_filters({}) failed: {}", clip_id, r.error().message);
}

// The transforms of all video clips travel with the new size in one call, so the engine gets both
// together.
void GesPreviewPlayer::resize_canvas(const core::Sequence& sequence) {
  std::vector<std::pair<std::string, codec::GesClipTransform>> clips;
  for (const auto& c : sequence.video_clips) clips.emplace_back(c.id.str(), codec::GesClipTransform::from(c.transform));
  if (auto r = ges_engine.resize_canvas(sequence.resolution.first, sequence.resolution.second, std::move(clips)); !r)
    log()->warn("resize_canvas failed: {}", r.error().message);
}

// Empties the engine as well as the timeline record. drop_media() forgets only the record, and
// blank() also clears the buffered frames.
void GesPreviewPlayer::forget_project() {
  (void)ges_engine.clear();
  timeline_.forget();
}

void GesPreviewPlayer::drop_media() { timeline_.forget(); }

void GesPreviewPlayer::blank() {
  (void)ges_engine.clear();
  timeline_.forget();
  // Without this, frames of the timeline just cleared could still be fetched from the buffer.
  if (ges_engine.frame_buffer) ges_engine.frame_buffer->clear_frames();
}

// The caller must have sought already; this only blocks its thread for the settle time, giving the
// engine a chance to deliver, and then asks the buffer for the frame at t.
PreviewFramePtr GesPreviewPlayer::frame_after_seek(double t, std::chrono::milliseconds settle) {
  std::this_thread::sleep_for(settle);
  return ges_engine.frame_buffer->get_frame_at(t);
}

// Seeks, waits and fetches for one time after another, so the calling thread is blocked for at
// least the sum of the waits: five times at 200 ms take a second. The result has one entry per
// requested time, in the same order.
std::vector<std::pair<double, PreviewFramePtr>> GesPreviewPlayer::sample_frames(std::span<const double> times,
                                                                                double return_to,
                                                                                std::chrono::milliseconds settle) {
  std::vector<std::pair<double, PreviewFramePtr>> out;
  for (const double t : times) {
    ges_engine.seek(t);
    std::this_thread::sleep_for(settle);
    out.emplace_back(t, ges_engine.frame_buffer->get_frame_at(t));
  }
  // Puts the engine back where the caller wants it, without waiting for that picture.
  ges_engine.seek(return_to);
  return out;
}

void GesPreviewPlayer::add_media_player(std::string media_id, codec::GstPlaybackEngine) {
  log()->debug("Playback engine for {} dropped: the timeline engine plays", media_id);
}

void GesPreviewPlayer::report_position(std::ostream& out) const {
  out << "engine_position " << static_cast<double>(ges_engine.position_now()) / 1e9 << "\n";
}

// The passed-over count comes in from outside because show_frame() keeps it on the preview area,
// while the other two numbers belong to the engine's buffer.
void GesPreviewPlayer::report_frames(std::ostream& out, std::uint64_t passed_over) const {
  out << "frames_delivered " << ges_engine.frame_buffer->delivered() << "\n";
  out << "frames_dropped " << ges_engine.frame_buffer->dropped() << "\n";
  out << "frames_passed_over " << passed_over << "\n";
}

// ---------------------------------------------------------------- the single-file players

FilePreviewPlayer::FilePreviewPlayer(std::optional<audio::AudioEngine>& audio) : audio_(audio) {}

// Nothing to build: play(), seek() and follow() work out each player's place from the project they
// are handed.
void FilePreviewPlayer::sync_timeline(const core::Project&, double) {}

void FilePreviewPlayer::play(const core::Project& project, double t, bool resuming) {
  const core::Sequence* sequence = rules::active_sequence(project);
  for (auto& [media_key, player] : playback_engines) {
    // Resuming starts the players without a seek, even those with no clip under t; follow() pauses
    // these again unless their media starts soon.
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
      // Without a sequence there is no clip to map through, so t is taken as a time in the file
      // itself.
      player.seek_fast(t);
      player.play();
    }
  }
  if (audio_) {
    audio_->mixer->seek(t);
    audio_->mixer->playing.store(true);
    // Must come before the decoders start: each one fetches its track from the mixer, and clearing
    // afterwards would take those tracks away.
    audio_->mixer->clear_all_tracks();
    std::vector<core::AudioClip> clips;
    if (sequence) clips = rules::eligible_audio_clips(*sequence, t);
    if (clips.empty()) {
      log()->debug("No active audio clips at t={:.3f}s", t);
    } else {
      for (auto& clip : clips) start_audio_clip_decoder(project, std::move(clip), "Starting", t);
    }
  }
}

// The decoders are kept, only the mixer falls silent; the next play() replaces the decoder of a
// clip that is still eligible.
void FilePreviewPlayer::pause() {
  for (auto& [key, player] : playback_engines) player.pause();
  if (audio_) audio_->mixer->playing.store(false);
}

std::optional<std::uint64_t> FilePreviewPlayer::seek_limit_ns() const { return std::nullopt; }

void FilePreviewPlayer::seek(const core::Project& project, double t) {
  // Sound decoders are dropped rather than moved; play() or follow() starts new ones at the right
  // source time.
  for (auto& [key, decoder] : audio_decoders) decoder.stop();
  audio_decoders.clear();  // each destruction waits for its thread
  if (audio_) {
    audio_->mixer->playing.store(false);
    audio_->mixer->seek(t);
  }
  const core::Sequence* sequence = rules::active_sequence(project);
  for (auto& [media_key, player] : playback_engines) {
    if (!sequence) {
      player.seek(t);
    } else {
      const core::VideoClip* clip = rules::media_clip_under(*sequence, media_key, t);
      // A player whose media has no clip under t is parked at the start of its file.
      player.seek(clip ? rules::video_source_time(*clip, t) : 0.0);
    }
    player.pause();
  }
}

// False because seek() paused the players and dropped the decoders, so playback goes on only
// through a new play().
bool FilePreviewPlayer::continue_after_seek() { return false; }

double FilePreviewPlayer::clock_playhead(const core::Sequence* sequence, double playhead,
                                         std::optional<double> elapsed) {
  if (const core::VideoClip* clip = sequence ? first_video_clip_under(*sequence, playhead) : nullptr) {
    auto player = playback_engines.find(clip->media_id.str());
    if (player != playback_engines.end()) {
      if (auto p = player->second.position()) {
        // The player runs in source time; at speed s it covers s source
        // seconds per timeline second, the same rule its target follows.
        const double speed = clip->speed > 0.0 ? clip->speed : 1.0;
        // With a clip at 10.0, source_in 4.0 and speed 2, a player at 7.0 gives 10 + (7 - 4) / 2 =
        // 11.5. The clamp keeps a player that stands outside the clip's source range from throwing
        // the playhead off the clip.
        return std::clamp(clip->timeline_start + (*p - clip->source_in) / speed, clip->timeline_start,
                          clip->timeline_start + clip->timeline_duration);
      }
    }
  }
  // Reached over a gap, or when the clip's player is absent or has no position yet. On the first
  // tick there is no elapsed time, so the playhead stays.
  if (elapsed && *elapsed > 0.0) playhead += *elapsed;
  return playhead;
}

void FilePreviewPlayer::follow(const core::Project& project, const core::Sequence& sequence, double t) {
  // Decoders whose clip is gone or over.
  std::vector<std::string> ended;
  // The ids are gathered first and erased in a second loop, because erasing here would invalidate
  // the iterator of the running loop.
  for (const auto& [id, decoder] : audio_decoders) {
    const auto clip = std::find_if(sequence.audio_clips.begin(), sequence.audio_clips.end(),
                                   [&](const core::AudioClip& c) { return c.id.str() == id; });
    if (clip == sequence.audio_clips.end() || t >= clip->timeline_start + clip->timeline_duration) ended.push_back(id);
  }
  for (const auto& id : ended) {
    if (auto it = audio_decoders.find(id); it != audio_decoders.end()) {
      log()->info("Stopping audio decoder for clip {} (clip ended at t={:.3f}s)", id, t);
      it->second.stop();
      audio_decoders.erase(it);
    }
    // Comes after the decoder is stopped and destroyed, so its thread is finished with the track
    // by then.
    if (audio_) audio_->mixer->remove_track(id);
  }

  // Clips the playhead has entered since the last frame.
  std::vector<core::AudioClip> entered;
  // The lookup in audio_decoders keeps a clip that already has its decoder from being started
  // again on each tick.
  for (const auto& clip : sequence.audio_clips)
    if (rules::audio_clip_eligible(sequence, clip, t) && !audio_decoders.contains(clip.id.str()))
      entered.push_back(clip);
  for (auto& clip : entered) start_audio_clip_decoder(project, std::move(clip), "Late-starting", t);

  for (auto& [media_key, player] : playback_engines) {
    if (const core::VideoClip* clip = rules::media_clip_under(sequence, media_key, t)) {
      const double target = rules::video_source_time(*clip, t);
      // Stored before the playing check, so a running player also gets a fresh target on each
      // tick.
      player.target_time->store(target);
      if (player.playing->load()) continue;
      // An unknown position counts as -1, at least a second from any target of zero or more, which
      // forces the seek below. A known 5.05 against 5.10 is within the 0.1 s tolerance and resumes
      // without one.
      const double position = player.position().value_or(-1.0);
      const bool needs_seek = std::abs(position - target) > 0.1;
      log()->info("Video resuming: is_playing={}, current_pos={:.3f}, target={:.3f}, needs_seek={}", false, position,
                  target, needs_seek);
      if (needs_seek) player.seek_fast(target);
      player.play();
    } else if (!media_starts_soon(sequence, media_key, t) && player.playing->load()) {
      player.pause();
    }
  }
}

void FilePreviewPlayer::show_frame(PreviewArea& area, const core::Sequence* sequence, double t) {
  if (!sequence) return;
  const auto clips = sequence->video_clips_at(t);
  if (clips.empty()) {
    area.release_preview_texture();
    area.preview_clip_id.reset();
    return;
  }
  const core::VideoClip& clip = *clips.front();
  const double target = rules::video_source_time(clip, t);
  auto player = playback_engines.find(clip.media_id.str());
  // On entering another clip the player is sought only when more than 0.15 s off, so a cut between
  // adjoining parts of one file can run on without a seek. Within the same clip only the target
  // moves.
  if (area.preview_clip_id != clip.id.str()) {
    area.preview_clip_id = clip.id.str();
    if (player != playback_engines.end()) {
      const double position = player->second.position().value_or(-1.0);
      if (std::abs(position - target) > 0.15) player->second.seek(target);
    }
  } else if (player != playback_engines.end()) {
    player->second.target_time->store(target);
  }
  if (player == playback_engines.end()) return;
  // The buffer is asked in source time. When it has no frame, the picture on screen stays.
  auto frame = player->second.frame_buffer->get_frame_at(target);
  if (!frame) return;
  if (!frame_is_whole(*frame)) return;
  area.upload_preview_frame(*frame, std::numeric_limits<double>::quiet_NaN());  // a source time, not the playhead's
}

// The single-file players follow the clips as they are; there is no timeline to update.
void FilePreviewPlayer::update_clip_transform(const core::VideoClip&) {}
void FilePreviewPlayer::update_clip_filters(const core::VideoClip&) {}
void FilePreviewPlayer::resize_canvas(const core::Sequence&) {}

void FilePreviewPlayer::forget_project() { drop_media(); }

// Destroying the entries ends the players and the decoders.
void FilePreviewPlayer::drop_media() {
  playback_engines.clear();
  audio_decoders.clear();
}

// The players stay for the next project's media of the same files.
void FilePreviewPlayer::blank() {}

// Null here and an empty list from sample_frames(): these players offer no frames by timeline
// position, so callers must cope with having none.
PreviewFramePtr FilePreviewPlayer::frame_after_seek(double, std::chrono::milliseconds) { return nullptr; }

std::vector<std::pair<double, PreviewFramePtr>> FilePreviewPlayer::sample_frames(std::span<const double>, double,
                                                                                 std::chrono::milliseconds) {
  return {};
}

void FilePreviewPlayer::add_media_player(std::string media_id, codec::GstPlaybackEngine engine) {
  // Replacing a player drops the old one, which stops its pipeline.
  playback_engines.insert_or_assign(std::move(media_id), std::move(engine));
}

void FilePreviewPlayer::report_position(std::ostream&) const {}
void FilePreviewPlayer::report_frames(std::ostream&, std::uint64_t) const {}

// Takes the clip by value, so it does not depend on the sequence's own list.
void FilePreviewPlayer::start_audio_clip_decoder(const core::Project& project, core::AudioClip clip,
                                                 const std::string& kind, double t) {
  const double source_time = rules::audio_source_time(clip, t);
  const core::MediaItem* media = project.get_media(clip.media_id);
  // Returning here leaves no entry in audio_decoders, so follow() tries the clip again while it
  // stays eligible.
  if (!media || !audio_) return;
  const std::string key = clip.id.str();
  audio::TrackBuffer track = audio_->mixer->get_track(key);
  log()->info("{} audio track '{}' ({}) at source_time={:.3f}s (clip start={:.3f}s)", kind, key,
              clip.linked_video_id ? "video audio" : "standalone", source_time, clip.timeline_start);
  auto decoder =
      audio::AudioDecoder::start_for_track(media->path, std::move(track), audio_->mixer->sample_rate, source_time);
  // Replacing an entry destroys the earlier decoder, which waits for its thread.
  audio_decoders.insert_or_assign(key, std::move(decoder));
}

}  // namespace ve::app
