#pragma once
// From the project model to the preview engine: the clips the preview timeline
// is rebuilt from, the rebuild itself, and the rules playback control decides by.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve/codec/ges_engine.hpp"
#include "ve/core/project.hpp"

namespace ve::codec::preview_sync {

// The sequence at `active_sequence_index`, or null when the index is out of range.
const ve::core::Sequence* active_sequence(const ve::core::Project& project);

// One video clip as the preview plays it, before its keep ranges are applied:
// transitions widen it by their duration; nothing when its media is not in
// the pool or its track is hidden.
std::optional<GesClipSpec> next_ges_clip_spec(const ve::core::Project& project, const ve::core::Sequence& sequence,
                                              const ve::core::VideoClip& clip);

// Cuts a clip into its kept source ranges, laid back to back from its start
// ("{id}#kr{i}"); a speed of 0 or below is laid out as 1. The spec itself when
// there are no keep ranges; nothing when source_in is not below source_out.
std::vector<GesClipSpec> split_ges_clip_by_keep_ranges(GesClipSpec spec, std::span<const ve::core::KeepRange> keep_ranges,
                                                       double speed);

// Every video clip of the sequence, in clip order, each cut into its pieces.
std::vector<GesClipSpec> video_clip_specs(const ve::core::Project& project, const ve::core::Sequence& sequence);

// What a rebuild of the preview timeline sends, in order: the canvas size,
// Clear, the video clips by start, the standalone sounds, Commit, Seek.
struct StandaloneAudio {
  std::string file_name;
  double timeline_duration = 0.0;
  std::vector<GesClipSpec> pieces;
};
struct SyncPlan {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> canvas;
  std::vector<GesClipSpec> video;  // stably sorted by timeline_start
  std::vector<StandaloneAudio> audio;
  double seek = 0.01;
  std::size_t clip_count = 0;  // entries of the sequence's video_clips
};
SyncPlan plan_sync(const ve::core::Project& project, double playhead);

// Rebuilds the engine's timeline from the project and seeks it to the
// playhead. Only sends; failures are logged.
void sync_ges_timeline(const GesTimelineEngine& engine, const ve::core::Project& project, double playhead);

// ---- playback rules ----

inline bool lies_under(double start, double duration, double t) { return start <= t && t < start + duration; }
double video_source_time(const ve::core::VideoClip& clip, double t);
double audio_source_time(const ve::core::AudioClip& clip, double t);
// Under t, not muted, and not on a muted track (an index past the track list counts as unmuted).
bool audio_clip_eligible(const ve::core::Sequence& sequence, const ve::core::AudioClip& clip, double t);
std::vector<ve::core::AudioClip> eligible_audio_clips(const ve::core::Sequence& sequence, double t);
// A start at `t` resumes a pause made within 0.01 s of it.
bool resumes(std::optional<double> paused_at, double t);
// Where a seek lands: never below 0, and with a preview timeline of known
// length never within its last 50 ms.
double seek_target(double t, std::optional<std::uint64_t> engine_duration_ns);
// The first video clip of the media (by id text) that lies under t.
const ve::core::VideoClip* media_clip_under(const ve::core::Sequence& sequence, std::string_view media_key, double t);

}  // namespace ve::codec::preview_sync
