/*
 * Adds, removes, renames, flags and reorders the video or audio tracks of a project's sequence.
 * Clips point at their track by position, so an edit that shifts tracks first rewrites track_index
 * in the clips of that kind, then changes the list and calls number_tracks. Each operation fetches
 * the sequence and makes its checks before the first change, so a refused call alters neither
 * tracks nor clips. The overloads taking a params struct unpack it and wrap the outcome as a tool
 * result.
 */
#include "ve/tools/track_ops.hpp"

#include <fmt/format.h>

#include "edit_support.hpp"

namespace ve::tools::track_ops {

using namespace editing;
using core::Sequence;

namespace {

constexpr std::string_view kOutOfRange = "Track index out of range";

ClipType clip_type(ToolTrackKind kind) { return kind == ToolTrackKind::Video ? ClipType::Video : ClipType::Audio; }

std::vector<core::Track>& tracks(Sequence& s, ToolTrackKind kind) {
  return kind == ToolTrackKind::Video ? s.video_tracks : s.audio_tracks;
}

// Calls f(clip.track_index) for every clip of the kind.
template <class F>
void for_each_track_index(Sequence& s, ToolTrackKind kind, F&& f) {
  if (kind == ToolTrackKind::Video)
    for (core::VideoClip& c : s.video_clips) f(c.track_index);
  else
    for (core::AudioClip& c : s.audio_clips) f(c.track_index);
}

}  // namespace

// Returns the index where the track ended up, which can be lower than the position asked for.
Outcome<std::uint64_t> add_track(ToolContext& ctx, ToolTrackKind kind, std::optional<std::uint64_t> position,
                                 const std::optional<std::string>& name) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  auto& list = tracks(s, kind);
  const std::uint64_t n = list.size();
  if (n >= kMaxTracksPerKind)
    return fail(fmt::format("A sequence holds at most {} {} tracks", kMaxTracksPerKind,
                            kind == ToolTrackKind::Video ? "video" : "audio"));
  // Without a position the track goes to the end, since c then equals n.
  const std::uint64_t c = position.value_or(n);
  core::Track track = kind == ToolTrackKind::Video ? core::Track::video(c) : core::Track::audio(c);
  if (name) track.name = *name;
  // With 2 tracks and position 5 the track is built with 5 but lands at index 2, and 2 is
  // returned. No existing track moves, so no clip index changes.
  if (c >= n) {
    // Appended; its built name still counts from the asked position.
    list.push_back(std::move(track));
    return n;
  }
  // Makes room for the new track: with c = 1, clips on tracks 0, 1 and 2 end up on 0, 2 and 3.
  for_each_track_index(s, kind, [&](std::uint64_t& t) {
    if (t >= c) ++t;
  });
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(c), std::move(track));
  // A name given by the caller is held across the renumbering and put back afterwards; without
  // one, whatever number_tracks leaves stands.
  const std::string kept = list[c].name;
  number_tracks(s, clip_type(kind));
  if (name) list[c].name = kept;
  return c;
}

Outcome<void> remove_track(ToolContext& ctx, ToolTrackKind kind, std::uint64_t index, bool delete_clips) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  auto& list = tracks(s, kind);
  if (index >= list.size()) return fail(kOutOfRange);
  if (delete_clips) {
    std::vector<core::Id> gone;
    // Erases the track's clips and notes their ids on the way, because forget_clips needs the ids
    // once the clips are gone.
    const auto drop = [&](auto& clips) {
      std::erase_if(clips, [&](const auto& c) {
        if (c.track_index != index) return false;
        gone.push_back(c.id);
        return true;
      });
    };
    if (kind == ToolTrackKind::Video)
      drop(s.video_clips);
    else
      drop(s.audio_clips);
    // Has to follow the erasing: if the clips of track index + 1 moved down first, they would be
    // taken for clips of the removed track and deleted as well.
    for_each_track_index(s, kind, [&](std::uint64_t& t) {
      if (t > index) --t;
    });
    // The ids go into the argument for their own kind; the other one stays empty.
    if (kind == ToolTrackKind::Video)
      forget_clips(s, gone, {});
    else
      forget_clips(s, {}, gone);
  } else {
    // The clips need another track to move to, so a lone track is refused here. The test goes by
    // the number of tracks and does not look for clips.
    if (index == 0 && list.size() < 2) return fail("Cannot remove last track with clips");
    // Track 0's clips join those of the former track 1, which becomes track 0.
    const std::uint64_t to = index == 0 ? 0 : index - 1;
    // Removing track 2 of four sends its clips to track 1 and those of track 3 to track 2. For
    // index 0, clips on 0 stay and clips on 1 drop to 0.
    for_each_track_index(s, kind, [&](std::uint64_t& t) {
      if (t == index)
        t = to;
      else if (t > index)
        --t;
    });
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  number_tracks(s, clip_type(kind));
  return {};
}

Outcome<void> rename_track(ToolContext& ctx, ToolTrackKind kind, std::uint64_t index, const std::string& name) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  auto& list = tracks(**seq, kind);
  if (index >= list.size()) return fail(kOutOfRange);
  list[index].name = name;
  return {};
}

// A flag without a value keeps its present state, so muting does not touch the lock.
Outcome<void> set_track_state(ToolContext& ctx, ToolTrackKind kind, std::uint64_t index, std::optional<bool> muted,
                              std::optional<bool> locked) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  auto& list = tracks(**seq, kind);
  if (index >= list.size()) return fail(kOutOfRange);
  if (muted) list[index].is_muted = *muted;
  if (locked) list[index].is_locked = *locked;
  return {};
}

Outcome<void> reorder_tracks(ToolContext& ctx, ToolTrackKind kind, std::uint64_t from_index, std::uint64_t to_index) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  auto& list = tracks(s, kind);
  if (from_index >= list.size() || to_index >= list.size()) return fail(kOutOfRange);
  // Moving track 0 to 2 maps clip indexes 0, 1, 2 to 2, 0, 1; moving 3 to 1 maps 1, 2, 3 to 2, 3,
  // 1. Tracks outside the span keep their index, and equal indexes change nothing.
  for_each_track_index(s, kind, [&](std::uint64_t& t) {
    if (t == from_index)
      t = to_index;
    else if (from_index < to_index && from_index < t && t <= to_index)
      --t;
    else if (from_index > to_index && to_index <= t && t < from_index)
      ++t;
  });
  // The track is taken out before it is inserted, so to_index is its position in the finished
  // list. Moving to the last index then inserts at the end.
  core::Track moved = std::move(list[from_index]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(from_index));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(to_index), std::move(moved));
  number_tracks(s, clip_type(kind));
  return {};
}

// Only this wrapper has a value to report, the new index; the others return a plain ok or the
// error.
ToolOutcome add_track(ToolContext& ctx, const AddTrackParams& p) {
  return to_result(add_track(ctx, p.kind, p.position, p.name),
                   [](std::uint64_t index) { return results::TrackIndex{index}; });
}
ToolOutcome remove_track(ToolContext& ctx, const RemoveTrackParams& p) {
  return ok_result(remove_track(ctx, p.kind, p.index, p.delete_clips));
}
ToolOutcome rename_track(ToolContext& ctx, const RenameTrackParams& p) {
  return ok_result(rename_track(ctx, p.kind, p.index, p.name));
}
ToolOutcome set_track_state(ToolContext& ctx, const SetTrackStateParams& p) {
  return ok_result(set_track_state(ctx, p.kind, p.index, p.muted, p.locked));
}
ToolOutcome reorder_tracks(ToolContext& ctx, const ReorderTracksParams& p) {
  return ok_result(reorder_tracks(ctx, p.kind, p.from_index, p.to_index));
}

}  // namespace ve::tools::track_ops
