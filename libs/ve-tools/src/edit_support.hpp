#pragma once
// What the editing operations share: the fixed error texts, clip lookup by
// kind, track creation with its bounds, the checks that keep non-finite
// numbers out of the model, and the helpers that carry a clip's look over to
// the pieces an edit makes from it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "ve/core/timeline.hpp"
#include "ve/core/types.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_enums.hpp"

namespace ve::tools::editing {

inline constexpr std::string_view kNoActiveSequence = "No active sequence";
inline constexpr std::string_view kVideoClipNotFound = "Video clip not found";
inline constexpr std::string_view kAudioClipNotFound = "Audio clip not found";
inline constexpr std::string_view kTextClipNotFound = "Text clip not found";
inline constexpr std::string_view kNotFinite = "The edit would store a number that is not finite; nothing was changed";

// Tracks of one kind that the tools will create at most.
inline constexpr std::uint64_t kMaxTracksPerKind = 99;

// The error half of an Outcome.
inline std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Results of the tools.
inline ToolOutcome ok_result(const Outcome<void>& r) {
  if (!r) return std::unexpected(r.error());
  return ToolResult{results::Ok{}};
}
inline ToolResult count_result(std::uint64_t n) { return ToolResult{results::Count{n}}; }
template <class T, class Make>
ToolOutcome to_result(Outcome<T>&& r, Make&& make) {
  if (!r) return std::unexpected(std::move(r.error()));
  return ToolResult{make(std::move(*r))};
}
inline ToolOutcome count_result(Outcome<std::uint64_t>&& r) {
  return to_result(std::move(r), [](std::uint64_t n) { return results::Count{n}; });
}
inline ToolOutcome clip_id_result(Outcome<core::Id>&& r) {
  return to_result(std::move(r), [](core::Id id) { return results::ClipId{std::move(id)}; });
}

// The logger of one module ("ve_tools::clip_ops"), looked up once.
spdlog::logger& module_log(std::string_view target);

#define VE_TOOLS_MODULE_LOG(target)                                           \
  namespace {                                                                 \
  spdlog::logger& log() {                                                     \
    static spdlog::logger& logger = ::ve::tools::editing::module_log(target); \
    return logger;                                                            \
  }                                                                           \
  }

// The active sequence, or "No active sequence".
Outcome<core::Sequence*> require_sequence(core::Project& project);

// ---------------------------------------------------------------- numbers

inline bool finite(double v) noexcept { return std::isfinite(v); }
inline bool all_finite(std::initializer_list<double> values) noexcept {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}
// Whether the value survives being stored in a 32-bit field.
inline bool finite_as_f32(double v) noexcept { return std::isfinite(static_cast<float>(v)); }

// max and min that pass over an operand that is not a number.
inline double max_num(double a, double b) noexcept { return std::fmax(a, b); }
inline double min_num(double a, double b) noexcept { return std::fmin(a, b); }
// lo..hi with a value that is not a number taking `lo`.
inline double clamp_num(double v, double lo, double hi) noexcept { return std::fmin(std::fmax(v, lo), hi); }

// ---------------------------------------------------------------- clips by kind

template <class Clip>
std::vector<Clip>& clips_of(core::Sequence& seq) {
  if constexpr (std::is_same_v<Clip, core::VideoClip>)
    return seq.video_clips;
  else if constexpr (std::is_same_v<Clip, core::AudioClip>)
    return seq.audio_clips;
  else
    return seq.text_clips;
}

template <class Clip>
constexpr ClipType clip_type_of() {
  return std::is_same_v<Clip, core::VideoClip> ? ClipType::Video : ClipType::Audio;
}

template <class Clip>
constexpr std::string_view not_found_text() {
  if constexpr (std::is_same_v<Clip, core::VideoClip>)
    return kVideoClipNotFound;
  else if constexpr (std::is_same_v<Clip, core::AudioClip>)
    return kAudioClipNotFound;
  else
    return kTextClipNotFound;
}

// Source seconds per timeline second: the speed of a video clip, 1 for audio.
inline double source_rate(const core::VideoClip& c) noexcept { return c.speed; }
inline double source_rate(const core::AudioClip&) noexcept { return 1.0; }

inline double clip_end(const auto& clip) noexcept { return clip.timeline_start + clip.timeline_duration; }

// The first element with that id, or null.
template <class T>
T* find_by_id(std::vector<T>& list, const core::Id& id) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.id == id; });
  return it == list.end() ? nullptr : &*it;
}
template <class T>
const T* find_by_id(const std::vector<T>& list, const core::Id& id) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// The first clip of the kind with that id, or the kind's not-found text.
template <class Clip>
Outcome<Clip*> require_clip(core::Sequence& seq, const core::Id& id) {
  if (Clip* c = find_by_id(clips_of<Clip>(seq), id)) return c;
  return fail(not_found_text<Clip>());
}

// Calls f(std::type_identity<VideoClip>{}) or f(std::type_identity<AudioClip>{}).
template <class F>
decltype(auto) by_kind(ClipType type, F&& f) {
  if (type == ClipType::Video) return f(std::type_identity<core::VideoClip>{});
  return f(std::type_identity<core::AudioClip>{});
}

// The link field of a clip: the audio clip a video clip names, or the video
// clip an audio clip names.
inline std::optional<core::Id>& link_of(core::VideoClip& c) noexcept { return c.linked_audio_id; }
inline std::optional<core::Id>& link_of(core::AudioClip& c) noexcept { return c.linked_video_id; }
inline const std::optional<core::Id>& link_of(const core::VideoClip& c) noexcept { return c.linked_audio_id; }
inline const std::optional<core::Id>& link_of(const core::AudioClip& c) noexcept { return c.linked_video_id; }

template <class Clip>
using Partner = std::conditional_t<std::is_same_v<Clip, core::VideoClip>, core::AudioClip, core::VideoClip>;

// ---------------------------------------------------------------- tracks

// Refuses an index that would need tracks without bound: at most one index
// past the next new track, and no more than kMaxTracksPerKind tracks.
Outcome<void> check_track_reach(const core::Sequence& seq, ClipType kind, std::uint64_t track_index);

// Appends tracks "V{n+1}" … (or "A…") until `track_index` exists. Call
// check_track_reach first.
void ensure_track(core::Sequence& seq, ClipType kind, std::uint64_t track_index);

// "V{}"/"A{}" by position for every track of the kind.
void number_tracks(core::Sequence& seq, ClipType kind);

// ---------------------------------------------------------------- pieces and copies

// Copies of the effects with new ids, so that no two clips share an effect id.
std::vector<core::Effect> effects_with_new_ids(const std::vector<core::Effect>& effects);

// The keyframe tracks of a piece that starts `offset` seconds into the clip:
// every keyframe moved earlier by `offset`, so the animation stays where it
// was on the timeline. Keyframes before the piece are kept: they still shape
// the curve at its start.
std::vector<core::KeyframeTrack> keyframes_shifted(const std::vector<core::KeyframeTrack>& tracks, double offset);

// Makes `clip_id` a member of the group `group_id` when that group exists in
// the sequence (returns the id to store in the clip's group_id), else none.
std::optional<core::Id> join_group(core::Sequence& seq, const std::optional<core::Id>& group_id, ClipType kind,
                                   const core::Id& clip_id);

// After clips have left the sequence: links that named one of them are
// cleared and their ids leave the groups' lists.
void forget_clips(core::Sequence& seq, std::span<const core::Id> removed_video,
                  std::span<const core::Id> removed_audio);

// The look of `from` on a new video piece `to` (everything but timing, source
// range, id, link, group and transitions): transform, filters, effects under
// new ids, mask and keep ranges (source seconds, so they hold for every
// piece); keyframes moved by `keyframe_offset`.
void copy_video_look(const core::VideoClip& from, core::VideoClip& to, double keyframe_offset);
// The same for audio: level, pan, mute, waveform, effects under new ids, keep
// ranges; keyframes moved by `keyframe_offset`. Fades are the caller's.
void copy_audio_look(const core::AudioClip& from, core::AudioClip& to, double keyframe_offset);

}  // namespace ve::tools::editing
