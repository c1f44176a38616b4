#pragma once
// The video and audio tracks of the active sequence. Clips name their track
// by position, so every change of positions renumbers the clips of that kind,
// and tools that shift tracks name every track of the kind "V1", "V2", …
// (or "A1", …) by position again, over names the user gave.

#include <cstdint>
#include <optional>
#include <string>

#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"
#include "ve/tools/tool_enums.hpp"

namespace ve::tools::track_ops {

// Inserts a track at `position` (moving the clips and tracks from there one
// down) or appends it when `position` is absent or past the end; a kind holds
// at most 99 tracks. Returns the index the track went to.
Outcome<std::uint64_t> add_track(ToolContext& ctx, ToolTrackKind kind, std::optional<std::uint64_t> position,
                                 const std::optional<std::string>& name);

// Removes the track and its clips (`delete_clips`) or moves its clips to the
// track above (track 0's to the next one); a kind's only track goes only with
// its clips.
Outcome<void> remove_track(ToolContext& ctx, ToolTrackKind kind, std::uint64_t index, bool delete_clips);

Outcome<void> rename_track(ToolContext& ctx, ToolTrackKind kind, std::uint64_t index, const std::string& name);

Outcome<void> set_track_state(ToolContext& ctx, ToolTrackKind kind, std::uint64_t index, std::optional<bool> muted,
                              std::optional<bool> locked);

// Moves the track from one position to another, with its clips.
Outcome<void> reorder_tracks(ToolContext& ctx, ToolTrackKind kind, std::uint64_t from_index, std::uint64_t to_index);

// The tools over their parameter records: TrackIndex for AddTrack, Ok otherwise.
ToolOutcome add_track(ToolContext& ctx, const AddTrackParams& p);
ToolOutcome remove_track(ToolContext& ctx, const RemoveTrackParams& p);
ToolOutcome rename_track(ToolContext& ctx, const RenameTrackParams& p);
ToolOutcome set_track_state(ToolContext& ctx, const SetTrackStateParams& p);
ToolOutcome reorder_tracks(ToolContext& ctx, const ReorderTracksParams& p);

// The timeline header's removal: unlike the tool's, the track's clips
// always go with it (a kind's only track included); the clips above move
// down by one and the kind's tracks are named "V1", "V2", … (or "A1", …).
// False for an index that does not exist.
bool remove_track(core::Sequence& seq, ToolTrackKind kind, std::uint64_t index, DragRules);

// Inverts the track's `is_muted` (hidden, for a video track). False for an index that does not exist.
bool toggle_track(core::Sequence& seq, ToolTrackKind kind, std::uint64_t index);

}  // namespace ve::tools::track_ops
