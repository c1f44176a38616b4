/*
 * Applies the timeline's move, trim, remove and mute requests directly to a sequence. Clips are
 * found by id, while tracks are plain positions in their vectors, so each clip's track_index has
 * to be kept in step when a track goes. Video and audio share templates that take the matching
 * lists and track makers.
 */
#include "ui/timeline_edits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ve::app {

namespace {

// The track a clip of one kind goes to: an index at or past the end appends
// one new track and takes it.
template <class MakeTrack>
std::uint64_t target_track(std::vector<core::Track>& tracks, std::uint64_t wanted, MakeTrack make) {
  // The old count doubles as the index of the new track: with 2 tracks, a wanted 7 appends one and
  // returns 2, leaving no gap.
  const std::uint64_t n = tracks.size();
  if (wanted < n) return wanted;
  tracks.push_back(make(n));
  return n;
}

template <class Clip, class Partner, class MakeOwn, class MakePartner>
bool move_with_partner(Clip& clip, std::vector<core::Track>& own_tracks, std::vector<Partner>& partners,
                       const std::optional<core::Id>& partner_id, std::vector<core::Track>& partner_tracks,
                       const TimelineMoveRequest& request, MakeOwn make_own, MakePartner make_partner) {
  const std::uint64_t target = target_track(own_tracks, request.track, make_own);
  const double start = std::max(request.start, 0.0);
  // Measured from the clamped start, so the partner follows the real movement: a clip at 2 s asked
  // for -1 s goes to 0, and its partner at 5 s goes to 3 s.
  const double shift = start - clip.timeline_start;
  // Appending changes the target for a clip on an existing track, so returning false here leaves
  // no new track behind.
  if (std::fabs(shift) < std::numeric_limits<double>::epsilon() && target == clip.track_index) return false;
  clip.timeline_start = start;
  clip.track_index = target;
  if (!partner_id) return true;
  for (auto& p : partners) {
    if (p.id != *partner_id) continue;
    p.timeline_start = std::max(p.timeline_start + shift, 0.0);
    p.track_index = target_track(partner_tracks, target, make_partner);
    break;
  }
  return true;
}

bool remove_track(std::vector<core::Track>& tracks, std::uint64_t index, auto& clips, const char* prefix) {
  if (index >= tracks.size()) return false;
  tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(index));
  // Has to run before the indices shift, or clips from the track above would land on this index
  // and be erased too.
  std::erase_if(clips, [&](const auto& c) { return c.track_index == index; });
  for (auto& c : clips)
    if (c.track_index > index) --c.track_index;
  for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].name = prefix + std::to_string(i + 1);
  return true;
}

}  // namespace

bool apply_move_clip(core::Sequence& seq, const TimelineMoveRequest& request) {
  for (auto& clip : seq.video_clips) {
    if (clip.id.str() != request.clip_id) continue;
    return move_with_partner(clip, seq.video_tracks, seq.audio_clips, clip.linked_audio_id, seq.audio_tracks, request,
                             core::Track::video, core::Track::audio);
  }
  for (auto& clip : seq.audio_clips) {
    if (clip.id.str() != request.clip_id) continue;
    return move_with_partner(clip, seq.audio_tracks, seq.video_clips, clip.linked_video_id, seq.video_tracks, request,
                             core::Track::audio, core::Track::video);
  }
  return false;
}

// Writes the values without range checks, so the caller must bound them first; a found clip counts
// as changed even when they are equal.
bool apply_trim_clip(core::Sequence& seq, const TimelineTrimRequest& request) {
  auto set = [&](auto& clips) {
    for (auto& c : clips) {
      if (c.id.str() != request.clip_id) continue;
      c.timeline_start = request.timeline_start;
      c.timeline_duration = request.timeline_duration;
      c.source_in = request.source_in;
      c.source_out = request.source_out;
      return true;
    }
    return false;
  };
  return request.is_video ? set(seq.video_clips) : set(seq.audio_clips);
}

bool remove_video_track(core::Sequence& seq, std::uint64_t index) {
  return remove_track(seq.video_tracks, index, seq.video_clips, "V");
}

bool remove_audio_track(core::Sequence& seq, std::uint64_t index) {
  return remove_track(seq.audio_tracks, index, seq.audio_clips, "A");
}

bool toggle_track(std::vector<core::Track>& tracks, std::uint64_t index) {
  if (index >= tracks.size()) return false;
  tracks[index].is_muted = !tracks[index].is_muted;
  return true;
}

}  // namespace ve::app
