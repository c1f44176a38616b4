#pragma once
// Level, pan, mute and fades of audio clips, and detaching a video clip's
// linked audio.

#include <cstdint>
#include <optional>
#include <string>

#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"

namespace ve::tools::audio_ops {

// Volume limited to 0…2 (not a number gives 0); returns the stored volume.
Outcome<double> set_volume(ToolContext& ctx, const core::Id& clip_id, float volume);
// Pan limited to -1…1 (not a number gives -1); returns the stored pan.
Outcome<double> set_pan(ToolContext& ctx, const core::Id& clip_id, float pan);
Outcome<bool> set_clip_mute(ToolContext& ctx, const core::Id& clip_id, bool muted);
// The curve is only logged: clips store fade lengths, not shapes.
Outcome<void> audio_fade_in(ToolContext& ctx, const core::Id& clip_id, double duration,
                            const std::optional<std::string>& curve);
Outcome<void> audio_fade_out(ToolContext& ctx, const core::Id& clip_id, double duration,
                             const std::optional<std::string>& curve);
// Fades the first clip out and the second in; fails on a missing second clip
// after the first clip's fade-out is set.
Outcome<void> audio_crossfade(ToolContext& ctx, const core::Id& clip_id_1, const core::Id& clip_id_2, double duration);

// Sets the clip's volume (within 0…2) so that the loudest peak of its stored
// waveform, over the part of the source the clip plays, reaches `target_db`
// (default -3 dB). Fails when the clip has no waveform.
Outcome<void> normalize_audio(ToolContext& ctx, const core::Id& clip_id, std::optional<double> target_db);

// Unlinks the video clip from its audio, optionally moving the audio to
// `target_track` (created when missing). Returns the audio clip's id.
Outcome<core::Id> detach_audio(ToolContext& ctx, const core::Id& clip_id, std::optional<std::uint64_t> target_track);

// The tools over their parameter records: Value for SetVolume and SetPan,
// Bool for SetClipMute, ClipId for DetachAudio, Ok otherwise.
ToolOutcome set_volume(ToolContext& ctx, const SetVolumeParams& p);
ToolOutcome set_pan(ToolContext& ctx, const SetPanParams& p);
ToolOutcome set_clip_mute(ToolContext& ctx, const SetClipMuteParams& p);
ToolOutcome audio_fade_in(ToolContext& ctx, const AudioFadeInParams& p);
ToolOutcome audio_fade_out(ToolContext& ctx, const AudioFadeOutParams& p);
ToolOutcome audio_crossfade(ToolContext& ctx, const AudioCrossfadeParams& p);
ToolOutcome normalize_audio(ToolContext& ctx, const NormalizeAudioParams& p);
ToolOutcome detach_audio(ToolContext& ctx, const DetachAudioParams& p);

}  // namespace ve::tools::audio_ops
