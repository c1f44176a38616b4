/*
 * Edits the sound of clips in the active sequence: level, pan, mute, fades, normalization and the
 * link between a video clip and its audio. Each operation first looks up the sequence and its
 * clip, passes a failed lookup on as the error, and otherwise writes straight into the stored
 * clip. The overloads taking a parameter record unpack it, call the operation of the same name and
 * wrap its value or error as a tool outcome. Normalization is the one operation that reads the
 * waveform, and it ends in the same volume field and range that setting the volume uses.
 */
#include "ve/tools/audio_ops.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "edit_support.hpp"

VE_TOOLS_MODULE_LOG("ve_tools::audio_ops")

namespace ve::tools::audio_ops {

using namespace editing;
using core::AudioClip;

namespace {

// Gives a pointer to the clip held by the sequence, not a copy, so what callers assign through it
// is the edit itself.
Outcome<AudioClip*> find_audio(ToolContext& ctx, const core::Id& clip_id) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  return require_clip<AudioClip>(**seq, clip_id);
}

// The loudest peak over the part of the media the clip plays; the waveform
// spans the whole media item evenly. Without the item's duration, the whole
// waveform counts.
float loudest_peak(const AudioClip& clip, const core::MediaItem* media) {
  const std::size_t n = clip.waveform.size();
  std::size_t lo = 0;
  std::size_t hi = n;
  // A clip whose source range is empty or reversed also falls back to the whole waveform.
  if (media != nullptr && media->duration > 0.0 && clip.source_in < clip.source_out) {
    const double per_second = static_cast<double>(n) / media->duration;
    const double last = static_cast<double>(n);
    // Rounding the start down and the end up keeps partly covered samples in. With 1000 samples
    // over 10 s there are 100 per second, so a clip playing 2.005 to 3.001 s scans indices 200 to
    // 300.
    const double a = std::floor(std::clamp(clip.source_in * per_second, 0.0, last));
    const double b = std::ceil(std::clamp(clip.source_out * per_second, 0.0, last));
    // A range wholly past the media's end clamps to the same index at both ends; the full waveform
    // is then scanned instead of nothing.
    if (a < b) {
      lo = static_cast<std::size_t>(a);
      hi = static_cast<std::size_t>(b);
    }
  }
  float peak = 0.0f;
  for (std::size_t i = lo; i < hi; ++i) {
    const float v = std::abs(clip.waveform[i]);
    // NaN and infinite samples are skipped, since one infinite peak would turn the gain into 0.
    if (std::isfinite(v) && v > peak) peak = v;
  }
  return peak;
}

}  // namespace

// Returns the level as stored, after limiting to 0…2: a request for 3.5 reports 2.0.
Outcome<double> set_volume(ToolContext& ctx, const core::Id& clip_id, float volume) {
  auto clip = find_audio(ctx, clip_id);
  if (!clip) return std::unexpected(clip.error());
  (*clip)->volume = static_cast<float>(clamp_num(volume, 0.0, 2.0));
  return static_cast<double>((*clip)->volume);
}

// Limited to -1…1, and the stored value is what comes back.
Outcome<double> set_pan(ToolContext& ctx, const core::Id& clip_id, float pan) {
  auto clip = find_audio(ctx, clip_id);
  if (!clip) return std::unexpected(clip.error());
  (*clip)->pan = static_cast<float>(clamp_num(pan, -1.0, 1.0));
  return static_cast<double>((*clip)->pan);
}

Outcome<bool> set_clip_mute(ToolContext& ctx, const core::Id& clip_id, bool muted) {
  auto clip = find_audio(ctx, clip_id);
  if (!clip) return std::unexpected(clip.error());
  (*clip)->is_muted = muted;
  return muted;
}

Outcome<void> audio_fade_in(ToolContext& ctx, const core::Id& clip_id, double duration,
                            const std::optional<std::string>& curve) {
  auto clip = find_audio(ctx, clip_id);
  if (!clip) return std::unexpected(clip.error());
  if (!finite(duration)) return fail(kNotFinite);
  (*clip)->fade_in = duration;
  log().info("Set fade in on clip {} for {:.2f}s with curve {}", clip_id, duration, curve.value_or("none"));
  return {};
}

Outcome<void> audio_fade_out(ToolContext& ctx, const core::Id& clip_id, double duration,
                             const std::optional<std::string>& curve) {
  auto clip = find_audio(ctx, clip_id);
  if (!clip) return std::unexpected(clip.error());
  if (!finite(duration)) return fail(kNotFinite);
  (*clip)->fade_out = duration;
  log().info("Set fade out on clip {} for {:.2f}s with curve {}", clip_id, duration, curve.value_or("none"));
  return {};
}

// Writes one duration as the first clip's fade out and the second's fade in; the clips' positions
// are neither read nor changed.
Outcome<void> audio_crossfade(ToolContext& ctx, const core::Id& clip_id_1, const core::Id& clip_id_2, double duration) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  auto& clips = (*seq)->audio_clips;
  AudioClip* first = find_by_id(clips, clip_id_1);
  if (first == nullptr) return fail("First audio clip not found");
  if (!finite(duration)) return fail(kNotFinite);
  first->fade_out = duration;
  AudioClip* second = find_by_id(clips, clip_id_2);
  if (second == nullptr) return fail("Second audio clip not found");
  second->fade_in = duration;
  return {};
}

Outcome<void> normalize_audio(ToolContext& ctx, const core::Id& clip_id, std::optional<double> target_db) {
  auto clip = find_audio(ctx, clip_id);
  if (!clip) return std::unexpected(clip.error());
  AudioClip& c = **clip;
  const double target = target_db.value_or(-3.0);
  if (!finite(target)) return fail(kNotFinite);
  // Without this check an empty waveform would give a peak of 0, be taken for silence and get the
  // full gain of 2.
  if (c.waveform.empty()) return fail("NormalizeAudio needs the clip's waveform");
  log().info("Normalizing audio clip {} to {:.1f} dB", clip_id, target);
  const float peak = loudest_peak(c, ctx.project.get_media(c.media_id));
  // Silence cannot reach any level; it gets the most gain a clip can have.
  const double gain = peak > 0.0f ? std::pow(10.0, target / 20.0) / peak : 2.0;
  // A peak of 0.5 and a target of -3 dB give 0.708 / 0.5, a volume of about 1.42. A peak of 0.25
  // and 0 dB would need 4 and is held at 2, so quiet clips can end below the target.
  c.volume = static_cast<float>(clamp_num(gain, 0.0, 2.0));
  return {};
}

Outcome<core::Id> detach_audio(ToolContext& ctx, const core::Id& clip_id, std::optional<std::uint64_t> target_track) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  core::Sequence& s = **seq;
  auto video = require_clip<core::VideoClip>(s, clip_id);
  if (!video) return std::unexpected(video.error());
  if (!(*video)->linked_audio_id) return fail("No linked audio to detach");
  if (target_track) {
    // Checked before the links are touched, so a refused track leaves the pair linked.
    if (auto reach = check_track_reach(s, ClipType::Audio, *target_track); !reach)
      return std::unexpected(reach.error());
    ensure_track(s, ClipType::Audio, *target_track);
  }
  // Copied out first because the reset below destroys the value inside the optional.
  const core::Id audio_id = *(*video)->linked_audio_id;
  (*video)->linked_audio_id.reset();
  // The link is held on both clips, so both sides are cleared. The audio clip stays in the
  // sequence, on its own track unless a target is given.
  if (AudioClip* audio = find_by_id(s.audio_clips, audio_id)) {
    audio->linked_video_id.reset();
    if (target_track) audio->track_index = *target_track;
  }
  return audio_id;
}

ToolOutcome set_volume(ToolContext& ctx, const SetVolumeParams& p) {
  return to_result(set_volume(ctx, p.clip_id, p.volume), [](double v) { return results::Value{v}; });
}
ToolOutcome set_pan(ToolContext& ctx, const SetPanParams& p) {
  return to_result(set_pan(ctx, p.clip_id, p.pan), [](double v) { return results::Value{v}; });
}
ToolOutcome set_clip_mute(ToolContext& ctx, const SetClipMuteParams& p) {
  return to_result(set_clip_mute(ctx, p.clip_id, p.muted), [](bool v) { return results::Bool{v}; });
}
ToolOutcome audio_fade_in(ToolContext& ctx, const AudioFadeInParams& p) {
  return ok_result(audio_fade_in(ctx, p.clip_id, p.duration, p.curve));
}
ToolOutcome audio_fade_out(ToolContext& ctx, const AudioFadeOutParams& p) {
  return ok_result(audio_fade_out(ctx, p.clip_id, p.duration, p.curve));
}
ToolOutcome audio_crossfade(ToolContext& ctx, const AudioCrossfadeParams& p) {
  return ok_result(audio_crossfade(ctx, p.clip_id_1, p.clip_id_2, p.duration));
}
ToolOutcome normalize_audio(ToolContext& ctx, const NormalizeAudioParams& p) {
  return ok_result(normalize_audio(ctx, p.clip_id, p.target_db));
}
// The id in the result is the audio clip's, not the video clip's that was passed in.
ToolOutcome detach_audio(ToolContext& ctx, const DetachAudioParams& p) {
  return clip_id_result(detach_audio(ctx, p.clip_id, p.target_track));
}

}  // namespace ve::tools::audio_ops
