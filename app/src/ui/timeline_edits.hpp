#pragma once
// What the timeline's requests do to a sequence, without the toolkit or the
// App: a clip moved (with its linked partner), a clip trimmed, a track
// removed or hidden. Each reports whether the sequence changed.
#include <cstdint>
#include <string>

#include "ui/timeline_layout.hpp"
#include "ve/core/timeline.hpp"

namespace ve::app {

// Puts the clip at `request.start` (never before 0) on `request.track`,
// appending exactly one track of its kind when the index equals or passes the
// count. A linked partner shifts by the same time onto the same track index of
// its own kind (one track appended there likewise), never before 0.
bool apply_move_clip(core::Sequence& seq, const TimelineMoveRequest& request);

// Sets the four values of the one clip; its partner is left alone.
bool apply_trim_clip(core::Sequence& seq, const TimelineTrimRequest& request);

// Removes the track and its clips, moves the clips above it down by one and
// renames the tracks "V1", "V2", … (or "A1", …). False for an index that does not exist.
bool remove_video_track(core::Sequence& seq, std::uint64_t index);
bool remove_audio_track(core::Sequence& seq, std::uint64_t index);

// Inverts `is_muted` (hidden for a video track). False for an index that does not exist.
bool toggle_track(std::vector<core::Track>& tracks, std::uint64_t index);

}  // namespace ve::app
