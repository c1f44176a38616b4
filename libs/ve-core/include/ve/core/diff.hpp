#pragma once
// The changes between two versions of a project, as lines for people.
//
// Only a chosen set of fields is compared (clip placement, timing, speed,
// transform, transitions, effects, volume, pan, mute, text; tracks, markers
// and media by presence). It is no full comparison: use the records' equality
// to tell whether two projects differ at all.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/core/types.hpp"

namespace ve::core::diff {

struct VideoClipAdded {
  Id clip_id;
  std::uint64_t track_index{};
  double timeline_start{};
  double timeline_duration{};
  friend bool operator==(const VideoClipAdded&, const VideoClipAdded&) = default;
};
struct VideoClipRemoved {
  Id clip_id;
  std::uint64_t track_index{};
  double timeline_start{};
  friend bool operator==(const VideoClipRemoved&, const VideoClipRemoved&) = default;
};
struct AudioClipAdded {
  Id clip_id;
  std::uint64_t track_index{};
  double timeline_start{};
  double timeline_duration{};
  friend bool operator==(const AudioClipAdded&, const AudioClipAdded&) = default;
};
struct AudioClipRemoved {
  Id clip_id;
  std::uint64_t track_index{};
  double timeline_start{};
  friend bool operator==(const AudioClipRemoved&, const AudioClipRemoved&) = default;
};
struct TextClipAdded {
  Id clip_id;
  std::uint64_t track_index{};
  double timeline_start{};
  friend bool operator==(const TextClipAdded&, const TextClipAdded&) = default;
};
struct TextClipRemoved {
  Id clip_id;
  std::uint64_t track_index{};
  double timeline_start{};
  friend bool operator==(const TextClipRemoved&, const TextClipRemoved&) = default;
};
// Video or audio clip.
struct ClipMoved {
  Id clip_id;
  std::uint64_t old_track_index{};
  std::uint64_t new_track_index{};
  double old_timeline_start{};
  double new_timeline_start{};
  friend bool operator==(const ClipMoved&, const ClipMoved&) = default;
};
// Video or audio clip.
struct ClipTrimmed {
  Id clip_id;
  double old_duration{};
  double new_duration{};
  friend bool operator==(const ClipTrimmed&, const ClipTrimmed&) = default;
};
struct ClipSpeedChanged {
  Id clip_id;
  double old_speed{};
  double new_speed{};
  friend bool operator==(const ClipSpeedChanged&, const ClipSpeedChanged&) = default;
};
// `property` is a transform field name; the values are printed with two decimals.
struct TransformChanged {
  Id clip_id;
  std::string property;
  std::string old_value;
  std::string new_value;
  friend bool operator==(const TransformChanged&, const TransformChanged&) = default;
};
struct VolumeChanged {
  Id clip_id;
  float old_volume{};
  float new_volume{};
  friend bool operator==(const VolumeChanged&, const VolumeChanged&) = default;
};
struct PanChanged {
  Id clip_id;
  float old_pan{};
  float new_pan{};
  friend bool operator==(const PanChanged&, const PanChanged&) = default;
};
// `is_muted` is the new state.
struct MuteChanged {
  Id clip_id;
  bool is_muted{};
  friend bool operator==(const MuteChanged&, const MuteChanged&) = default;
};
// `edge` is "in" or "out"; a type is a TransitionType display name, absent
// where that side has no transition.
struct TransitionChanged {
  Id clip_id;
  std::string edge;
  std::optional<std::string> old_type;
  std::optional<std::string> new_type;
  friend bool operator==(const TransitionChanged&, const TransitionChanged&) = default;
};
// `effect_type` is the kind's display form.
struct EffectAdded {
  Id clip_id;
  std::string effect_type;
  friend bool operator==(const EffectAdded&, const EffectAdded&) = default;
};
struct EffectRemoved {
  Id clip_id;
  std::string effect_type;
  friend bool operator==(const EffectRemoved&, const EffectRemoved&) = default;
};
struct TrackAdded {
  TrackKind kind{};
  std::string name;
  friend bool operator==(const TrackAdded&, const TrackAdded&) = default;
};
struct TrackRemoved {
  TrackKind kind{};
  std::string name;
  friend bool operator==(const TrackRemoved&, const TrackRemoved&) = default;
};
struct MarkerAdded {
  double time{};
  std::string name;
  friend bool operator==(const MarkerAdded&, const MarkerAdded&) = default;
};
struct MarkerRemoved {
  double time{};
  std::string name;
  friend bool operator==(const MarkerRemoved&, const MarkerRemoved&) = default;
};
struct MediaAdded {
  std::string name;
  friend bool operator==(const MediaAdded&, const MediaAdded&) = default;
};
struct MediaRemoved {
  std::string name;
  friend bool operator==(const MediaRemoved&, const MediaRemoved&) = default;
};
struct TextChanged {
  Id clip_id;
  std::string old_text;
  std::string new_text;
  friend bool operator==(const TextChanged&, const TextChanged&) = default;
};

using Change = std::variant<VideoClipAdded, VideoClipRemoved, AudioClipAdded, AudioClipRemoved, TextClipAdded,
                            TextClipRemoved, ClipMoved, ClipTrimmed, ClipSpeedChanged, TransformChanged, VolumeChanged,
                            PanChanged, MuteChanged, TransitionChanged, EffectAdded, EffectRemoved, TrackAdded,
                            TrackRemoved, MarkerAdded, MarkerRemoved, MediaAdded, MediaRemoved, TextChanged>;

// The detected changes from `old_project` to `new_project`. Sequences are
// matched by position, everything else by id (media by pool key); where a
// list holds an id twice, its later element stands for it. Within one step
// the changes follow list order (pool key order for media).
std::vector<Change> diff(const Project& old_project, const Project& new_project);

// The change's line, without a line break, appended to `out`.
void append_text(std::string& out, const Change& change);
std::string to_string(const Change& change);

// The clip a change concerns, or null for track, marker and media changes.
const Id* clip_id(const Change& change) noexcept;

// `value` in fixed-point notation with `decimals` digits after the point:
// the nearest such decimal to the exact value, exact ties to the even digit,
// "-" on every negative value (also "-0.0"), "NaN", "inf", "-inf".
std::string format_fixed(double value, int decimals);

}  // namespace ve::core::diff

template <>
struct fmt::formatter<ve::core::diff::Change> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const ve::core::diff::Change& change, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(ve::core::diff::to_string(change), ctx);
  }
};
