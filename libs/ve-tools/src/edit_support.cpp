/*
 * Supplies the shared steps that editing operations build on: finding the active sequence,
 * bounding, creating and naming tracks, and keeping references between clips consistent. A track
 * index goes through check_track_reach before ensure_track, which has no limit of its own. Pieces
 * made from a clip take its look through the copy functions, which give effects new ids and shift
 * keyframes. Once clips have been removed from the sequence's lists, forget_clips clears the links
 * and group entries that still name them.
 */
#include "edit_support.hpp"

#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "ve/base/log.hpp"

namespace ve::tools {

core::Sequence* active_sequence(core::Project& project) noexcept { return project.active_sequence(); }

const core::Sequence* active_sequence(const core::Project& project) noexcept { return project.active_sequence(); }

}  // namespace ve::tools

namespace ve::tools::editing {

spdlog::logger& module_log(std::string_view target) {
  // Loggers live as long as the process; the registry holds them too.
  static std::mutex mutex;
  static std::vector<std::shared_ptr<spdlog::logger>> kept;
  auto logger = base::logger(target);
  std::lock_guard lock(mutex);
  // Keeps a shared owner so the returned reference stays valid. Growth of the vector moves only
  // the pointers, not the loggers they point to.
  kept.push_back(logger);
  return *kept.back();
}

Outcome<core::Sequence*> require_sequence(core::Project& project) {
  if (core::Sequence* seq = active_sequence(project)) return seq;
  return fail(kNoActiveSequence);
}

// ---------------------------------------------------------------- tracks

Outcome<void> check_track_reach(const core::Sequence& seq, ClipType kind, std::uint64_t track_index) {
  const std::uint64_t n = kind == ClipType::Video ? seq.video_tracks.size() : seq.audio_tracks.size();
  if (track_index < n) return {};
  // Allows the next new track and one beyond it, below the limit: with 3 tracks, indices 3 and 4
  // pass and 5 is refused. Tracks that already exist passed above, even past the limit.
  if (track_index <= n + 1 && track_index < kMaxTracksPerKind) return {};
  // With 3 tracks this gives 4. With 120 tracks the limit would give 98, so the last existing
  // index, 119, wins. The n == 0 case keeps n - 1 from wrapping round.
  const std::uint64_t highest = std::max<std::uint64_t>(n == 0 ? 0 : n - 1, std::min(n + 1, kMaxTracksPerKind - 1));
  return fail(fmt::format("Track index {} is out of range for {} {} tracks (the highest index allowed is {})",
                          track_index, n, kind == ClipType::Video ? "video" : "audio", highest));
}

void ensure_track(core::Sequence& seq, ClipType kind, std::uint64_t track_index) {
  auto& tracks = kind == ClipType::Video ? seq.video_tracks : seq.audio_tracks;
  // Fills any gap on the way: index 4 with 3 tracks appends two. An index that exists already adds
  // nothing.
  while (tracks.size() <= track_index) {
    const std::uint64_t n = tracks.size();
    tracks.push_back(kind == ClipType::Video ? core::Track::video(n) : core::Track::audio(n));
  }
}

void number_tracks(core::Sequence& seq, ClipType kind) {
  auto& tracks = kind == ClipType::Video ? seq.video_tracks : seq.audio_tracks;
  const char letter = kind == ClipType::Video ? 'V' : 'A';
  // Overwrites every name, so names match positions again after tracks are removed or reordered.
  for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].name = letter + core::track_number(i);
}

// ---------------------------------------------------------------- pieces and copies

std::vector<core::Effect> effects_with_new_ids(const std::vector<core::Effect>& effects) {
  std::vector<core::Effect> out = effects;
  for (core::Effect& e : out) e.id = core::Id::create();
  return out;
}

std::vector<core::KeyframeTrack> keyframes_shifted(const std::vector<core::KeyframeTrack>& tracks, double offset) {
  std::vector<core::KeyframeTrack> out = tracks;
  // With an offset of 2, a keyframe at 5 moves to 3 and one at 1 moves to -1, which is kept.
  if (offset != 0.0)
    for (core::KeyframeTrack& t : out)
      for (core::Keyframe& k : t.keyframes) k.time -= offset;
  return out;
}

std::optional<core::Id> join_group(core::Sequence& seq, const std::optional<core::Id>& group_id, ClipType kind,
                                   const core::Id& clip_id) {
  if (!group_id) return std::nullopt;
  core::ClipGroup* group = find_by_id(seq.groups, *group_id);
  if (group == nullptr) return std::nullopt;
  auto& ids = kind == ClipType::Video ? group->video_clip_ids : group->audio_clip_ids;
  // Adds the id once only, so joining the same group again leaves no duplicate in the list.
  if (std::find(ids.begin(), ids.end(), clip_id) == ids.end()) ids.push_back(clip_id);
  return group->id;
}

void forget_clips(core::Sequence& seq, std::span<const core::Id> removed_video,
                  std::span<const core::Id> removed_audio) {
  if (removed_video.empty() && removed_audio.empty()) return;
  // An id may live on in another clip of the same list (ids are not checked
  // for uniqueness); a link to it still has a partner.
  const auto gone_set = [](std::span<const core::Id> removed, const auto& survivors) {
    std::unordered_set<core::Id> gone(removed.begin(), removed.end());
    // Works on the lists as they are now, so the clips must be removed before the call. Otherwise
    // each removed id would still count as a survivor and no link would be cleared.
    for (const auto& c : survivors) gone.erase(c.id);
    return gone;
  };
  const std::unordered_set<core::Id> video_gone = gone_set(removed_video, seq.video_clips);
  const std::unordered_set<core::Id> audio_gone = gone_set(removed_audio, seq.audio_clips);
  for (core::VideoClip& v : seq.video_clips)
    if (v.linked_audio_id && audio_gone.contains(*v.linked_audio_id)) v.linked_audio_id.reset();
  for (core::AudioClip& a : seq.audio_clips)
    if (a.linked_video_id && video_gone.contains(*a.linked_video_id)) a.linked_video_id.reset();
  // Groups lose only the member ids; a group left with no members stays in the sequence.
  for (core::ClipGroup& g : seq.groups) {
    std::erase_if(g.video_clip_ids, [&](const core::Id& id) { return video_gone.contains(id); });
    std::erase_if(g.audio_clip_ids, [&](const core::Id& id) { return audio_gone.contains(id); });
  }
}

// Replaces the fields listed here and leaves the rest of the target as the caller set it. The
// source ranges in keep_ranges are copied unshifted, while keyframe times move by the offset.
void copy_video_look(const core::VideoClip& from, core::VideoClip& to, double keyframe_offset) {
  to.transform = from.transform;
  to.filters = from.filters;
  to.effects = effects_with_new_ids(from.effects);
  to.mask = from.mask;
  to.keep_ranges = from.keep_ranges;
  to.keyframes = keyframes_shifted(from.keyframes, keyframe_offset);
}

void copy_audio_look(const core::AudioClip& from, core::AudioClip& to, double keyframe_offset) {
  to.volume = from.volume;
  to.pan = from.pan;
  to.is_muted = from.is_muted;
  to.waveform = from.waveform;
  to.effects = effects_with_new_ids(from.effects);
  to.keep_ranges = from.keep_ranges;
  to.keyframes = keyframes_shifted(from.keyframes, keyframe_offset);
}

}  // namespace ve::tools::editing
