#pragma once
// Clip edits of the active sequence: placement, removal, the clipboard,
// links and groups, cuts, trims and timing.
//
// Every operation looks up the active sequence first ("No active sequence"),
// unless said otherwise, and finds clips by id: the first clip with that id
// in the list the clip type names ("Video clip not found" / "Audio clip not
// found"). Overlaps between clips are never resolved. An operation that would
// store a number that is not finite, or reach a track far past the last one,
// fails before it changes anything.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "ve/core/types.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"
#include "ve/tools/tool_enums.hpp"

namespace ve::tools::clip_ops {

// ---------------------------------------------------------------- placement

// A clip of the media item playing source_in (default 0) to source_out
// (default the item's duration), on `track_index`, which is created with the
// tracks before it when missing. "Media not found: {}" comes before the
// sequence check.
Outcome<core::Id> add_clip(ToolContext& ctx, const core::Id& media_id, std::uint64_t track_index, double timeline_start,
                           ClipType clip_type, std::optional<double> source_in, std::optional<double> source_out);

// add_clip after moving later clips by the new clip's length: those of the
// same kind and track, or every video, audio and text clip with
// `ripple_all_tracks`.
Outcome<core::Id> insert_clip(ToolContext& ctx, const core::Id& media_id, std::uint64_t track_index,
                              double timeline_start, ClipType clip_type, std::optional<double> source_in,
                              std::optional<double> source_out, bool ripple_all_tracks);

// Removes every clip with the id (and, with `delete_linked`, the clips that
// bear its link). Links to removed clips are cleared and their ids leave the
// groups. Succeeds whether or not anything was removed.
Outcome<void> delete_clip(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, bool delete_linked);

// A copy with a new id on `target_track` (default the clip's own, never
// created) at `target_time` (default the clip's end). It keeps timing, source
// range, speed and the clip's look; links are not copied.
Outcome<core::Id> duplicate_clip(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                                 std::optional<std::uint64_t> target_track, std::optional<double> target_time);

// Moves the clip in time and/or to another track (created when missing, and
// kept even when the clip is then not found). `move_linked` moves the linked
// clip by the same time.
Outcome<void> move_clip(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                        std::optional<double> new_timeline_start, std::optional<std::uint64_t> new_track_index,
                        bool move_linked);

// Moves the clip by `delta` seconds, or frames of the sequence with
// `in_frames`, stopping at 0.
Outcome<void> nudge_clip(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, double delta, bool in_frames);

// Moves everything at or after `time` later by `duration`; `track_indices`
// limits only the kind `track_kind` names. Returns the number moved.
Outcome<std::uint64_t> create_gap(ToolContext& ctx, double time, double duration,
                                  const std::optional<std::vector<std::uint64_t>>& track_indices,
                                  std::optional<ToolTrackKind> track_kind);

// Selects the first id (none for an empty list); needs no sequence. Returns
// the number of ids given.
std::uint64_t select_clips(ToolContext& ctx, std::span<const core::Id> clip_ids);

// ---------------------------------------------------------------- clipboard, links and groups

// Replaces the clipboard with full copies of the clips named pairwise by
// `clip_ids` and `clip_types`; missing ids are skipped. Returns the number copied.
Outcome<std::uint64_t> copy_clips(ToolContext& ctx, std::span<const core::Id> clip_ids,
                                  std::span<const ClipType> clip_types);
// copy_clips, then delete_clip of each pair. Returns the number of ids given.
Outcome<std::uint64_t> cut_clips(ToolContext& ctx, std::span<const core::Id> clip_ids,
                                 std::span<const ClipType> clip_types);
// New clips from the clipboard, all on `track_index` of their own kind,
// keeping their distances from the earliest copied clip, which lands at
// `timeline_start`. "Clipboard is empty" comes before the sequence check.
// Returns the new ids, video clips first.
Outcome<std::vector<core::Id>> paste_clips(ToolContext& ctx, std::uint64_t track_index, double timeline_start);

// Links a video clip with an audio clip, both ways; a side that is missing is
// skipped. Former partners of either clip lose their link to it.
Outcome<void> link_clips(ToolContext& ctx, const core::Id& clip_id_1, ClipType clip_type_1, const core::Id& clip_id_2,
                         ClipType clip_type_2);

// A new group (named "Group" without a name) of the clips named pairwise;
// missing ids are skipped and a clip leaves its former group. Returns the
// group's id.
Outcome<core::Id> group_clips(ToolContext& ctx, std::span<const core::Id> clip_ids,
                              std::span<const ClipType> clip_types, const std::optional<std::string>& name);
// Dissolves the group; returns the number of ids it listed (0 when missing).
Outcome<std::uint64_t> ungroup_clips(ToolContext& ctx, const core::Id& group_id);

// ---------------------------------------------------------------- cuts

// Cuts the clip at `split_time`, strictly inside it; a video clip's first
// linked audio clip is cut at the same distance and the right pieces are
// linked. The right piece keeps the clip's look and its out transition.
Outcome<SplitPieces> split_clip(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, double split_time);

// Cuts every video and audio clip under `time` (start <= time < end).
// Returns the number of clips cut.
Outcome<std::uint64_t> razor_all(ToolContext& ctx, double time);

// Removes [start_time, end_time) from the chosen tracks and moves later
// material left. Returns the number of clips that overlapped the range.
Outcome<std::uint64_t> ripple_delete(ToolContext& ctx, double start_time, double end_time,
                                     const std::optional<std::vector<std::uint64_t>>& track_indices,
                                     std::optional<ToolTrackKind> track_kind);

// Keeps only the given timeline ranges on every track, packed from 0.
// Returns the number of pieces made.
Outcome<std::uint64_t> apply_keep_spans(ToolContext& ctx, std::span<const std::pair<double, double>> keep);

// ---------------------------------------------------------------- trims and timing

Outcome<void> trim_clip(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, std::optional<double> source_in,
                        std::optional<double> source_out);
Outcome<void> ripple_trim(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, TransitionEdge edge,
                          double delta);
Outcome<void> extend_edit(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, TransitionEdge edge,
                          double target_time);
Outcome<void> slip_edit(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, double delta);
Outcome<void> slide_edit(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, double delta);
// Fails with "Right … clip not found" after the left clip has changed.
Outcome<void> roll_edit(ToolContext& ctx, const core::Id& left_clip_id, const core::Id& right_clip_id,
                        ClipType clip_type, double delta);
// Video clips only; the speed must be finite and not 0.
Outcome<void> set_speed(ToolContext& ctx, const core::Id& clip_id, double speed, bool ripple);
Outcome<void> reverse_clip(ToolContext& ctx, const core::Id& clip_id);

// ---------------------------------------------------------------- the tools

// The tools over their parameter records, with the results the dispatcher
// returns: ClipId, ClipIds, Split, Count, TimelineInfo, ClipInfo, ClipList or Ok.
ToolOutcome add_clip(ToolContext& ctx, const AddClipParams& p);
ToolOutcome insert_clip(ToolContext& ctx, const InsertClipParams& p);
ToolOutcome delete_clip(ToolContext& ctx, const DeleteClipParams& p);
ToolOutcome duplicate_clip(ToolContext& ctx, const DuplicateClipParams& p);
ToolOutcome move_clip(ToolContext& ctx, const MoveClipParams& p);
ToolOutcome nudge_clip(ToolContext& ctx, const NudgeClipParams& p);
ToolOutcome create_gap(ToolContext& ctx, const CreateGapParams& p);
ToolOutcome select_clips(ToolContext& ctx, const SelectClipsParams& p);
ToolOutcome copy_clips(ToolContext& ctx, const CopyClipsParams& p);
ToolOutcome cut_clips(ToolContext& ctx, const CutClipsParams& p);
// `track_kind` does not choose anything: every clip goes to its own kind.
ToolOutcome paste_clips(ToolContext& ctx, const PasteClipsParams& p);
ToolOutcome link_clips(ToolContext& ctx, const LinkClipsParams& p);
ToolOutcome group_clips(ToolContext& ctx, const GroupClipsParams& p);
ToolOutcome ungroup_clips(ToolContext& ctx, const UngroupClipsParams& p);
ToolOutcome split_clip(ToolContext& ctx, const SplitClipParams& p);
ToolOutcome razor_all(ToolContext& ctx, const RazorAllParams& p);
ToolOutcome ripple_delete(ToolContext& ctx, const RippleDeleteParams& p);
ToolOutcome apply_keep_spans(ToolContext& ctx, const ApplyKeepSpansParams& p);
ToolOutcome trim_clip(ToolContext& ctx, const TrimClipParams& p);
ToolOutcome ripple_trim(ToolContext& ctx, const RippleTrimParams& p);
ToolOutcome extend_edit(ToolContext& ctx, const ExtendEditParams& p);
ToolOutcome slip_edit(ToolContext& ctx, const SlipEditParams& p);
ToolOutcome slide_edit(ToolContext& ctx, const SlideEditParams& p);
ToolOutcome roll_edit(ToolContext& ctx, const RollEditParams& p);
ToolOutcome set_speed(ToolContext& ctx, const SetSpeedParams& p);
ToolOutcome reverse_clip(ToolContext& ctx, const ReverseClipParams& p);

// Counts of clips and tracks, the playhead, frame rate and resolution.
ToolOutcome get_timeline_info(ToolContext& ctx);
ToolOutcome get_clip_info(ToolContext& ctx, const GetClipInfoParams& p);
// Video and audio clips (never text) on a track and/or touching a time range,
// sorted by start (stable: video before audio, then list order).
ToolOutcome list_clips(ToolContext& ctx, const ListClipsParams& p);

// The description of one clip as GetClipInfo gives it.
ClipInfoResult clip_info(const core::VideoClip& clip);
ClipInfoResult clip_info(const core::AudioClip& clip);

// ---------------------------------------------------------------- the editor's own edits of a sequence
// The timeline view, the shortcuts and the editor's commands change the
// sequence with these directly: no tool context and no log lines.

// The three kinds of clip a sequence holds.
enum class ClipKind { Video, Audio, Text };

// Moves as the timeline's drag does. Unlike the tool's move: the start is
// clamped at 0 (never an error), a track index at or past the count appends
// exactly one track of the kind, and the linked partner always comes along,
// shifted by the same time (never before 0) onto the same track index of its
// own kind (appending one track there likewise). A video id is looked for
// before an audio one. False when the clip is not found or nothing moved
// (a shift below machine epsilon on the same track).
bool move_clip(core::Sequence& seq, std::string_view clip_id, double start, std::uint64_t track, DragRules);

// The four values a trim sets.
struct ClipSpan {
  double timeline_start{};
  double timeline_duration{};
  double source_in{};
  double source_out{};
};
// Sets the span of the clip of `clip_type` with the id; its partner is left
// alone. False when there is no such clip.
bool set_clip_span(core::Sequence& seq, std::string_view clip_id, ClipType clip_type, const ClipSpan& span);

// Splits the video clip at timeline time `t` into a left part (the clip
// itself) and a right part with a new id, which it returns. The linked audio
// is cut where `t` falls on it, when `t` crosses it, and the two right parts
// are linked. None (and nothing changed) for an id that is no video clip, or
// a `t` within a millisecond of either edge or outside the clip.
std::optional<core::Id> split_video_clip(core::Sequence& seq, std::string_view clip_id, double t);

// The kind of the clip with the id, looked for among video, audio and text clips in that order.
std::optional<ClipKind> clip_kind(const core::Sequence& seq, std::string_view clip_id);
// Deletes the first clip with the id (video, else audio, else text) and
// every clip with its linked partner's id; returns the kind deleted.
std::optional<ClipKind> delete_clip_with_partner(core::Sequence& seq, std::string_view clip_id);
// Removes the video clip's effect at `index` and returns it; none when there is no such clip or effect.
std::optional<core::Effect> remove_effect_at(core::Sequence& seq, std::string_view clip_id, std::size_t index);
// Clears the video clip's transition at `edge`: whether it had one, or none
// when there is no such clip.
std::optional<bool> clear_transition(core::Sequence& seq, std::string_view clip_id, TransitionEdge edge);

// A clip of the media item (video or audio) already starts within `window` seconds of `t`.
bool media_placed_near(const core::Sequence& seq, std::string_view media_id, double t, double window);
// Places the item at `t` (never before 0): a video clip for a video stream
// and an audio clip for an audio stream, linked when both are made, each on
// the highest track of its kind that holds no clip (a new top track when
// every track holds one, the others moving down). `waveform` goes to the
// audio clip. An item with neither stream places nothing.
void place_media(core::Sequence& seq, const core::MediaItem& item, double t, const std::vector<float>* waveform);

}  // namespace ve::tools::clip_ops
