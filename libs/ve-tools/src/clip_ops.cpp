// Clip placement, removal, the clipboard, links and groups.

#include "ve/tools/clip_ops.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "edit_support.hpp"

// Places, moves, copies, links and groups clips on the sequence held by a ToolContext. The typed
// functions do the work, and the overloads taking a Params struct at the end only unpack arguments
// and wrap the outcome as a tool result. A typed edit fetches the sequence first and tests the
// times it computes for finiteness before storing them. Clips refer to each other, to their
// partner and to their group by id, so edits that remove or copy a clip also pass through
// forget_clips or join_group. The clipboard lives in ctx.state, filled by copy_clips and read by
// paste_clips.
VE_TOOLS_MODULE_LOG("ve_tools::clip_ops")

namespace ve::tools::clip_ops {

using namespace editing;
using core::AudioClip;
using core::Id;
using core::Sequence;
using core::VideoClip;

namespace {

// The list must hold a value, since it is dereferenced without a test; create_gap checks for an
// unset list before calling.
bool in_list(const std::optional<std::vector<std::uint64_t>>& list, std::uint64_t value) {
  return std::find(list->begin(), list->end(), value) != list->end();
}

// Shared by AddClip and InsertClip: the media item's range and the checks
// that come before any change.
struct Placement {
  // Both are points in the source media, in seconds; out - in becomes the new clip's length on the
  // timeline.
  double in{};
  double out{};
};

// Changes nothing in the project, so a caller can return its error straight away. On success
// seq_out points at the sequence to edit; on failure the caller must not rely on it. An omitted
// source_in means 0 and an omitted source_out means the end of the media, so a 12 s item with only
// source_in = 4 gives the range 4..12.
Outcome<Placement> place(ToolContext& ctx, const Id& media_id, std::uint64_t track_index, double timeline_start,
                         ClipType clip_type, std::optional<double> source_in, std::optional<double> source_out,
                         Sequence*& seq_out) {
  const core::MediaItem* media = ctx.project.get_media(media_id);
  if (media == nullptr) return fail(fmt::format("Media not found: {}", media_id));
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  seq_out = *seq;
  Placement p{source_in.value_or(0.0), source_out.value_or(media->duration)};
  // The difference is tested as well because two finite doubles can still overflow when
  // subtracted, and that difference becomes the clip's duration.
  if (!all_finite({timeline_start, p.in, p.out, p.out - p.in})) return fail(kNotFinite);
  // Only tests the track index here; the track itself is added later by ensure_track, once no
  // check can fail any more.
  if (auto reach = check_track_reach(**seq, clip_type, track_index); !reach) return std::unexpected(reach.error());
  return p;
}

// Expects values that place() has already accepted, since it has no way to report failure. The
// clip plays its range at normal rate: source 2..5 gives 3 s on the timeline.
Id append_new_clip(Sequence& seq, const Id& media_id, std::uint64_t track_index, double timeline_start,
                   ClipType clip_type, const Placement& p) {
  ensure_track(seq, clip_type, track_index);
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) {
    Clip clip = Clip::create(media_id, track_index, timeline_start, p.out - p.in);
    clip.source_in = p.in;
    clip.source_out = p.out;
    // Copied out before the push, because the clip is moved from on the next line.
    Id id = clip.id;
    clips_of<Clip>(seq).push_back(std::move(clip));
    return id;
  });
}

}  // namespace

Outcome<Id> add_clip(ToolContext& ctx, const Id& media_id, std::uint64_t track_index, double timeline_start,
                     ClipType clip_type, std::optional<double> source_in, std::optional<double> source_out) {
  Sequence* seq = nullptr;
  auto p = place(ctx, media_id, track_index, timeline_start, clip_type, source_in, source_out, seq);
  if (!p) return std::unexpected(p.error());
  return append_new_clip(*seq, media_id, track_index, timeline_start, clip_type, *p);
}

// Makes room by pushing later clips back by the new clip's length, then places the clip. With a 3
// s clip inserted at 10, a clip starting at 10 goes to 13, while one that starts at 8 stays put
// even if it runs past 10, because only start times are compared and nothing is split.
Outcome<Id> insert_clip(ToolContext& ctx, const Id& media_id, std::uint64_t track_index, double timeline_start,
                        ClipType clip_type, std::optional<double> source_in, std::optional<double> source_out,
                        bool ripple_all_tracks) {
  Sequence* seq = nullptr;
  auto p = place(ctx, media_id, track_index, timeline_start, clip_type, source_in, source_out, seq);
  if (!p) return std::unexpected(p.error());
  const double d = p->out - p->in;

  // Which clips move; checked whole before the first one moves.
  const auto moves_video = [&](const VideoClip& c) {
    // Without ripple_all_tracks only clips of the inserted kind on the same track index move;
    // video track 1 and audio track 1 are different tracks, hence the test on the kind.
    return c.timeline_start >= timeline_start &&
           (ripple_all_tracks || (clip_type == ClipType::Video && c.track_index == track_index));
  };
  const auto moves_audio = [&](const AudioClip& c) {
    return c.timeline_start >= timeline_start &&
           (ripple_all_tracks || (clip_type == ClipType::Audio && c.track_index == track_index));
  };
  // Text clips have no track that could match the inserted clip's, so they move only when
  // everything ripples.
  const auto moves_text = [&](const core::TextClip& c) {
    return ripple_all_tracks && c.timeline_start >= timeline_start;
  };
  // Tests the shifted start of the clips that would move and ignores the rest. Running this over
  // the three lists before any shift means a failure leaves no list half moved.
  const auto shifted_ok = [&](const auto& list, const auto& moves) {
    return std::all_of(list.begin(), list.end(),
                       [&](const auto& c) { return !moves(c) || finite(c.timeline_start + d); });
  };
  if (!shifted_ok(seq->video_clips, moves_video) || !shifted_ok(seq->audio_clips, moves_audio) ||
      !shifted_ok(seq->text_clips, moves_text))
    return fail(kNotFinite);

  std::uint64_t moved = 0;
  const auto shift = [&](auto& list, const auto& moves) {
    for (auto& c : list)
      if (moves(c)) {
        c.timeline_start += d;
        ++moved;
      }
  };
  shift(seq->video_clips, moves_video);
  shift(seq->audio_clips, moves_audio);
  shift(seq->text_clips, moves_text);

  // Has to come after the shifts: the new clip starts at timeline_start, so the predicates would
  // match it and push it back by its own length.
  Id id = append_new_clip(*seq, media_id, track_index, timeline_start, clip_type, *p);
  log().info("Inserted clip at {:.2f}s (duration {:.2f}s), pushed {} clips forward", timeline_start, d, moved);
  return id;
}

// Deleting an id that is not in the list still succeeds and removes nothing. In that case no link
// is read either, so no partner is removed.
Outcome<void> delete_clip(ToolContext& ctx, const Id& clip_id, ClipType clip_type, bool delete_linked) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  // Filled only with ids that were really erased, one list per kind, because forget_clips takes
  // the two kinds separately.
  std::vector<Id> gone_video;
  std::vector<Id> gone_audio;
  by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) {
    auto& own = clips_of<Clip>(s);
    auto& own_gone = clip_type == ClipType::Video ? gone_video : gone_audio;
    auto& other_gone = clip_type == ClipType::Video ? gone_audio : gone_video;
    std::optional<Id> linked;
    // The link has to be read before the erase below, as it is stored in the clip that is about to
    // go.
    if (delete_linked)
      if (const Clip* c = find_by_id(own, clip_id)) linked = link_of(*c);
    const auto removed = std::erase_if(own, [&](const Clip& c) { return c.id == clip_id; });
    if (removed > 0) own_gone.push_back(clip_id);
    if (linked) {
      auto& other = clips_of<Partner<Clip>>(s);
      if (std::erase_if(other, [&](const auto& c) { return c.id == *linked; }) > 0) other_gone.push_back(*linked);
    }
  });
  // Called once after both erasures, so the references to the clip and to its partner are cleaned
  // up together.
  forget_clips(s, gone_video, gone_audio);
  return {};
}

// Builds a new clip with its own id and copies the fields over one by one, instead of copying the
// whole struct, which would repeat the id. No link to a partner is set on the copy here.
Outcome<Id> duplicate_clip(ToolContext& ctx, const Id& clip_id, ClipType clip_type,
                           std::optional<std::uint64_t> target_track, std::optional<double> target_time) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) -> Outcome<Id> {
    auto found = require_clip<Clip>(s, clip_id);
    if (!found) return std::unexpected(found.error());
    const Clip& c = **found;
    // Without a target time the copy follows directly after the original: a clip at 4 lasting 3 s
    // is duplicated at 7.
    const double start = target_time.value_or(clip_end(c));
    if (!finite(start)) return fail(kNotFinite);
    Clip copy = Clip::create(c.media_id, target_track.value_or(c.track_index), start, c.timeline_duration);
    copy.source_in = c.source_in;
    copy.source_out = c.source_out;
    if constexpr (std::is_same_v<Clip, VideoClip>) {
      copy.speed = c.speed;
      // The 0.0 is the distance into the clip at which the copy begins. A duplicate begins where
      // the original does; a split passes the length of its left piece instead.
      copy_video_look(c, copy, 0.0);
      copy.transition_in = c.transition_in;
      copy.transition_out = c.transition_out;
    } else {
      copy_audio_look(c, copy, 0.0);
      copy.fade_in = c.fade_in;
      copy.fade_out = c.fade_out;
    }
    const std::optional<Id> group = c.group_id;  // `c` dies with the push below
    // Needs the new clip's id, so it can run only after create; the result keeps the copy's
    // group_id in step with the group it joins.
    copy.group_id = join_group(s, group, clip_type, copy.id);
    Id id = copy.id;
    clips_of<Clip>(s).push_back(std::move(copy));
    return id;
  });
}

// Start and track are independent options, and leaving both out changes nothing. The partner
// follows a change of time but never a change of track, since its track belongs to the other kind.
Outcome<void> move_clip(ToolContext& ctx, const Id& clip_id, ClipType clip_type,
                        std::optional<double> new_timeline_start, std::optional<std::uint64_t> new_track_index,
                        bool move_linked) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  if (new_timeline_start && !finite(*new_timeline_start)) return fail(kNotFinite);
  if (new_track_index) {
    // The index is tested before ensure_track, so a track index that is out of reach is refused
    // without adding tracks.
    if (auto reach = check_track_reach(s, clip_type, *new_track_index); !reach) return std::unexpected(reach.error());
    ensure_track(s, clip_type, *new_track_index);
  }
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) -> Outcome<void> {
    auto found = require_clip<Clip>(s, clip_id);
    if (!found) return std::unexpected(found.error());
    Clip& c = **found;
    const std::optional<Id> linked = link_of(c);
    // Stays 0 and partner stays null unless a new start is given, so a call that only changes the
    // track leaves the partner alone.
    double delta = 0.0;
    Partner<Clip>* partner = nullptr;
    if (new_timeline_start) {
      // The partner is moved by the same distance, not to the same time, which keeps any offset
      // between the two. Moving a video from 4 to 10 gives a delta of 6, and audio that started at
      // 4.5 lands at 10.5.
      delta = *new_timeline_start - c.timeline_start;
      if (move_linked && linked) partner = find_by_id(clips_of<Partner<Clip>>(s), *linked);
      // Tests both new starts before either is written, so the pair cannot be separated by a
      // failure halfway.
      if (!finite(delta) || (partner != nullptr && !finite(partner->timeline_start + delta))) return fail(kNotFinite);
      c.timeline_start = *new_timeline_start;
    }
    if (new_track_index) c.track_index = *new_track_index;
    if (partner != nullptr) partner->timeline_start += delta;
    return {};
  });
}

// Shifts a single clip by a relative amount; its linked partner is not looked up and stays where
// it is.
Outcome<void> nudge_clip(ToolContext& ctx, const Id& clip_id, ClipType clip_type, double delta, bool in_frames) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  // Written as a negated comparison so that a NaN frame rate is refused too, along with zero and
  // negative rates. A nudge in seconds does not need the rate.
  if (in_frames && !(s.frame_rate > 0.0)) return fail("NudgeClip in frames needs a frame rate above 0");
  // At 25 frames per second a delta of 5 frames becomes 0.2 s.
  const double x = in_frames ? delta / s.frame_rate : delta;
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) -> Outcome<void> {
    auto found = require_clip<Clip>(s, clip_id);
    if (!found) return std::unexpected(found.error());
    const double start = (*found)->timeline_start + x;
    // Comes before the clamp below, which would otherwise turn minus infinity into a valid-looking
    // 0. A finite result below zero is not an error: a clip at 0.1 nudged by -0.5 stops at 0.
    if (!finite(start)) return fail(kNotFinite);
    (*found)->timeline_start = std::max(start, 0.0);
    return {};
  });
}

// Shifts clips that start at or after `time` and returns how many moved. A clip already running at
// that time stays whole and in place, so it may still cover part of the gap.
Outcome<std::uint64_t> create_gap(ToolContext& ctx, double time, double duration,
                                  const std::optional<std::vector<std::uint64_t>>& track_indices,
                                  std::optional<ToolTrackKind> track_kind) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  // The track list limits only the kind it is given for.
  const auto on_listed_track = [&](ToolTrackKind kind, std::uint64_t track) {
    // The order of the tests matters: in_list dereferences the list and may be reached only once
    // it is known to be set. With kind Video and list {1}, video on track 1 moves, video on track
    // 2 stays, and audio moves on every track because the list does not apply to it.
    return !track_indices || !track_kind || *track_kind != kind || in_list(track_indices, track);
  };
  const auto moves_video = [&](const VideoClip& c) {
    return c.timeline_start >= time && on_listed_track(ToolTrackKind::Video, c.track_index);
  };
  const auto moves_audio = [&](const AudioClip& c) {
    return c.timeline_start >= time && on_listed_track(ToolTrackKind::Audio, c.track_index);
  };
  // Text clips are not subject to the track list; their start time alone decides.
  const auto moves_text = [&](const core::TextClip& c) { return c.timeline_start >= time; };

  const auto shifted_ok = [&](const auto& list, const auto& moves) {
    return std::all_of(list.begin(), list.end(),
                       [&](const auto& c) { return !moves(c) || finite(c.timeline_start + duration); });
  };
  // The duration is tested on its own as well, because the list checks pass trivially when no clip
  // would move.
  if (!finite(duration) || !shifted_ok(s.video_clips, moves_video) || !shifted_ok(s.audio_clips, moves_audio) ||
      !shifted_ok(s.text_clips, moves_text))
    return fail(kNotFinite);

  std::uint64_t moved = 0;
  const auto shift = [&](auto& list, const auto& moves) {
    for (auto& c : list)
      if (moves(c)) {
        c.timeline_start += duration;
        ++moved;
      }
  };
  shift(s.video_clips, moves_video);
  shift(s.audio_clips, moves_audio);
  shift(s.text_clips, moves_text);
  log().info("Created {:.2f}s gap at {:.2f}s, moved {} clips", duration, time, moved);
  return moved;
}

// The state has room for one selected clip, so the first id wins and an empty list clears the
// selection. The ids are not looked up in the sequence, and the returned count is the number
// passed in.
std::uint64_t select_clips(ToolContext& ctx, std::span<const Id> clip_ids) {
  if (clip_ids.empty())
    ctx.state.selected_clip.reset();
  else
    ctx.state.selected_clip = clip_ids.front().value;
  return clip_ids.size();
}

// ---------------------------------------------------------------- clipboard

Outcome<std::uint64_t> copy_clips(ToolContext& ctx, std::span<const Id> clip_ids,
                                  std::span<const ClipType> clip_types) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  const Sequence& s = **seq;
  ToolState& st = ctx.state;
  // Cleared only after the sequence was found, so a failed call keeps the earlier clipboard
  // contents. From here on the old contents are gone, even if no id matches.
  st.clipboard_video_clips.clear();
  st.clipboard_audio_clips.clear();
  std::optional<double> origin;
  // Ids and types are parallel lists; stopping at the shorter one keeps both indexes in range, and
  // surplus entries are ignored.
  const std::size_t pairs = std::min(clip_ids.size(), clip_types.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    double start = 0.0;
    if (clip_types[i] == ClipType::Video) {
      const VideoClip* c = find_by_id(s.video_clips, clip_ids[i]);
      if (c == nullptr) continue;
      // Stores a full copy of the clip, so the clipboard outlives later edits to or removal of the
      // original. cut_clips depends on this.
      st.clipboard_video_clips.push_back(*c);
      start = c->timeline_start;
    } else {
      const AudioClip* c = find_by_id(s.audio_clips, clip_ids[i]);
      if (c == nullptr) continue;
      st.clipboard_audio_clips.push_back(*c);
      start = c->timeline_start;
    }
    // Tracks the earliest start among the clips found. Copying clips at 15 and 12 gives an origin
    // of 12, which paste_clips uses to keep their spacing.
    origin = origin ? std::min(*origin, start) : start;
  }
  st.clipboard_origin = origin.value_or(0.0);
  const std::uint64_t copied = st.clipboard_video_clips.size() + st.clipboard_audio_clips.size();
  log().info("Copied {} clips to clipboard", copied);
  return copied;
}

Outcome<std::uint64_t> cut_clips(ToolContext& ctx, std::span<const Id> clip_ids, std::span<const ClipType> clip_types) {
  // The copy has to finish before the first deletion, because it reads the clips from the
  // sequence. If it fails, nothing is deleted.
  if (auto copied = copy_clips(ctx, clip_ids, clip_types); !copied) return copied;
  const std::size_t pairs = std::min(clip_ids.size(), clip_types.size());
  // Deletes with delete_linked off, so a partner stays on the timeline unless the caller listed it
  // too.
  for (std::size_t i = 0; i < pairs; ++i)
    if (auto deleted = delete_clip(ctx, clip_ids[i], clip_types[i], false); !deleted)
      return std::unexpected(deleted.error());
  log().info("Cut {} clips to clipboard", clip_ids.size());
  return clip_ids.size();
}

// Leaves the clipboard untouched, so the same contents can be pasted again, with new clip ids each
// time. Clips go to the given track index, whatever track they came from, and the returned ids
// list video first, then audio.
Outcome<std::vector<Id>> paste_clips(ToolContext& ctx, std::uint64_t track_index, double timeline_start) {
  const ToolState& st = ctx.state;
  if (st.clipboard_video_clips.empty() && st.clipboard_audio_clips.empty()) return fail("Clipboard is empty");
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  // Moves the earliest copied clip to timeline_start and keeps the others at their distance from
  // it. With origin 12 and a paste at 20 the offset is 8, so clips from 12 and 15 land at 20 and
  // 23.
  const double offset = timeline_start - st.clipboard_origin;
  // Checked for both lists before the first clip is added, so a failing paste adds nothing.
  const auto lands_finite = [&](const auto& list) {
    return std::all_of(list.begin(), list.end(), [&](const auto& c) { return finite(c.timeline_start + offset); });
  };
  if (!lands_finite(st.clipboard_video_clips) || !lands_finite(st.clipboard_audio_clips)) return fail(kNotFinite);

  std::vector<Id> ids;
  for (const VideoClip& c : st.clipboard_video_clips) {
    VideoClip v = VideoClip::create(c.media_id, track_index, c.timeline_start + offset, c.timeline_duration);
    v.source_in = c.source_in;
    v.source_out = c.source_out;
    v.speed = c.speed;
    copy_video_look(c, v, 0.0);
    v.transition_in = c.transition_in;
    v.transition_out = c.transition_out;
    // Passes the group id the clip had when it was copied; the sequence may have changed since, so
    // the result of join_group is stored instead of the old id.
    v.group_id = join_group(s, c.group_id, ClipType::Video, v.id);
    ids.push_back(v.id);
    s.video_clips.push_back(std::move(v));
  }
  for (const AudioClip& c : st.clipboard_audio_clips) {
    AudioClip a = AudioClip::create(c.media_id, track_index, c.timeline_start + offset, c.timeline_duration);
    a.source_in = c.source_in;
    a.source_out = c.source_out;
    copy_audio_look(c, a, 0.0);
    a.fade_in = c.fade_in;
    a.fade_out = c.fade_out;
    a.group_id = join_group(s, c.group_id, ClipType::Audio, a.id);
    ids.push_back(a.id);
    s.audio_clips.push_back(std::move(a));
  }
  log().info("Pasted {} clips from clipboard at {:.2f}s", ids.size(), timeline_start);
  return ids;
}

// ---------------------------------------------------------------- links and groups

Outcome<void> link_clips(ToolContext& ctx, const Id& clip_id_1, ClipType clip_type_1, const Id& clip_id_2,
                         ClipType clip_type_2) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  if (clip_type_1 == clip_type_2) return fail("Can only link video to audio or audio to video");
  Sequence& s = **seq;
  // Sorts the two ids by kind, so the caller may name the clips in either order; the types are
  // known to differ at this point.
  const Id& v = clip_type_1 == ClipType::Video ? clip_id_1 : clip_id_2;
  const Id& a = clip_type_1 == ClipType::Video ? clip_id_2 : clip_id_1;
  VideoClip* video = find_by_id(s.video_clips, v);
  AudioClip* audio = find_by_id(s.audio_clips, a);
  // A former partner would otherwise keep pointing at a clip that is now
  // linked elsewhere, and later edits would follow the stale side.
  if (video != nullptr && video->linked_audio_id && *video->linked_audio_id != a)
    if (AudioClip* old = find_by_id(s.audio_clips, *video->linked_audio_id); old && old->linked_video_id == v)
      old->linked_video_id.reset();
  // The same release for the audio side. If V2 was paired with A2 and A2 is now linked to V1, V2
  // loses its link. The back reference is compared first, so an old partner that already points
  // elsewhere keeps that link.
  if (audio != nullptr && audio->linked_video_id && *audio->linked_video_id != v)
    if (VideoClip* old = find_by_id(s.video_clips, *audio->linked_video_id); old && old->linked_audio_id == a)
      old->linked_audio_id.reset();
  // The link is stored on both clips, since lookups start from either side.
  if (video != nullptr) video->linked_audio_id = a;
  if (audio != nullptr) audio->linked_video_id = v;
  return {};
}

// Keeps two records in step: the group_id on each clip and the member lists in the group. A clip
// belongs to one group at a time, so joining the new group takes it out of the old one. Ids
// without a matching clip are skipped.
Outcome<Id> group_clips(ToolContext& ctx, std::span<const Id> clip_ids, std::span<const ClipType> clip_types,
                        const std::optional<std::string>& name) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  core::ClipGroup group = core::ClipGroup::create(name.value_or("Group"));
  // The pointer to member selects which of the group's id lists to edit, so video and audio share
  // this code. The old group may no longer exist, in which case there is nothing to remove.
  const auto leave_old_group = [&](const std::optional<Id>& old, std::vector<Id> core::ClipGroup::*list,
                                   const Id& clip) {
    if (!old) return;
    if (core::ClipGroup* g = find_by_id(s.groups, *old)) std::erase((*g).*list, clip);
  };
  const std::size_t pairs = std::min(clip_ids.size(), clip_types.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const Id& id = clip_ids[i];
    if (clip_types[i] == ClipType::Video) {
      VideoClip* c = find_by_id(s.video_clips, id);
      // Also skips an id that is listed twice, which would otherwise appear twice in the member
      // list and be counted twice.
      if (c == nullptr ||
          std::find(group.video_clip_ids.begin(), group.video_clip_ids.end(), id) != group.video_clip_ids.end())
        continue;
      // Must run before group_id is overwritten, as the old value is what leads to the former
      // group.
      leave_old_group(c->group_id, &core::ClipGroup::video_clip_ids, id);
      c->group_id = group.id;
      group.video_clip_ids.push_back(id);
    } else {
      AudioClip* c = find_by_id(s.audio_clips, id);
      if (c == nullptr ||
          std::find(group.audio_clip_ids.begin(), group.audio_clip_ids.end(), id) != group.audio_clip_ids.end())
        continue;
      leave_old_group(c->group_id, &core::ClipGroup::audio_clip_ids, id);
      c->group_id = group.id;
      group.audio_clip_ids.push_back(id);
    }
  }
  const std::size_t members = group.video_clip_ids.size() + group.audio_clip_ids.size();
  log().info("Created group '{}' with {} clips", group.name, members);
  // Copied first because the group is moved into the sequence on the next line. Only now does the
  // group become part of the sequence, with its member lists complete.
  Id id = group.id;
  s.groups.push_back(std::move(group));
  return id;
}

Outcome<std::uint64_t> ungroup_clips(ToolContext& ctx, const Id& group_id) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  std::uint64_t n = 0;
  // Counted before remove_group, since the member lists go away with the group. An unknown group
  // id gives 0 and is not an error.
  if (const core::ClipGroup* g = find_by_id(s.groups, group_id))
    n = g->video_clip_ids.size() + g->audio_clip_ids.size() + g->text_clip_ids.size();
  s.remove_group(group_id);
  log().info("Ungrouped {} clips from group {}", n, group_id);
  return n;
}

// ---------------------------------------------------------------- queries

ClipInfoResult clip_info(const VideoClip& c) {
  // Filled by position, so the order must match the fields of ClipInfoResult. Volume, pan and mute
  // are unset for video, and speed is set in the last place.
  ClipInfoResult r{c.id,         c.media_id,   c.track_index, c.timeline_start, c.timeline_duration,
                   clip_end(c),  c.source_in,  c.source_out,  ClipType::Video,  std::nullopt,
                   std::nullopt, std::nullopt, c.speed};
  return r;
}

ClipInfoResult clip_info(const AudioClip& c) {
  // The same positional layout as for video, with volume, pan and mute filled in and the speed
  // left unset.
  ClipInfoResult r{c.id,        c.media_id,  c.track_index, c.timeline_start, c.timeline_duration,
                   clip_end(c), c.source_in, c.source_out,  ClipType::Audio,  c.volume,
                   c.pan,       c.is_muted,  std::nullopt};
  return r;
}

ToolOutcome get_timeline_info(ToolContext& ctx) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  const Sequence& s = **seq;
  // Combines two sources: lengths, counts and format come from the sequence, the current time and
  // playing flag from ctx.playback.
  return ToolResult{TimelineInfoResult{s.duration(), s.video_clips.size(), s.audio_clips.size(), s.video_tracks.size(),
                                       s.audio_tracks.size(), ctx.playback.current_time, ctx.playback.is_playing,
                                       s.frame_rate, s.resolution}};
}

ToolOutcome get_clip_info(ToolContext& ctx, const GetClipInfoParams& p) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  return by_kind(p.clip_type, [&]<class Clip>(std::type_identity<Clip>) -> ToolOutcome {
    auto found = require_clip<Clip>(**seq, p.clip_id);
    if (!found) return std::unexpected(found.error());
    return ToolResult{clip_info(**found)};
  });
}

ToolOutcome list_clips(ToolContext& ctx, const ListClipsParams& p) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  const Sequence& s = **seq;
  // The filters are combined with "and", and an unset filter accepts any clip. For a range of
  // 5..10, a clip that ends exactly at 5 is kept and one that starts at 10.01 is not.
  const auto keep = [&](const auto& c) {
    if (p.track_index && *p.track_index != c.track_index) return false;
    if (!p.time_range) return true;
    // A clip that only touches the range counts.
    return !(p.time_range->second < c.timeline_start || clip_end(c) < p.time_range->first);
  };
  results::ClipList out;
  // Both tests exclude the other kind rather than ask for their own, so a filter that names
  // neither kind lets both loops run.
  if (p.clip_type != ClipType::Audio)
    for (const VideoClip& c : s.video_clips)
      if (keep(c)) out.clips.push_back(clip_info(c));
  if (p.clip_type != ClipType::Video)
    for (const AudioClip& c : s.audio_clips)
      if (keep(c)) out.clips.push_back(clip_info(c));
  // A stable sort keeps the order of insertion for equal starts: video comes before audio, and
  // within a kind the sequence's list order holds.
  std::stable_sort(out.clips.begin(), out.clips.end(), [](const ClipInfoResult& a, const ClipInfoResult& b) {
    return a.timeline_start < b.timeline_start;
  });
  return ToolResult{std::move(out)};
}

// ---------------------------------------------------------------- the tools

ToolOutcome add_clip(ToolContext& ctx, const AddClipParams& p) {
  // Calls the typed overload above, chosen by its argument list; the wrappers from here on follow
  // this pattern and add no checks of their own.
  return clip_id_result(
      add_clip(ctx, p.media_id, p.track_index, p.timeline_start, p.clip_type, p.source_in, p.source_out));
}
ToolOutcome insert_clip(ToolContext& ctx, const InsertClipParams& p) {
  return clip_id_result(insert_clip(ctx, p.media_id, p.track_index, p.timeline_start, p.clip_type, p.source_in,
                                    p.source_out, p.ripple_all_tracks));
}
ToolOutcome delete_clip(ToolContext& ctx, const DeleteClipParams& p) {
  return ok_result(delete_clip(ctx, p.clip_id, p.clip_type, p.delete_linked));
}
ToolOutcome duplicate_clip(ToolContext& ctx, const DuplicateClipParams& p) {
  return clip_id_result(duplicate_clip(ctx, p.clip_id, p.clip_type, p.target_track, p.target_time));
}
ToolOutcome move_clip(ToolContext& ctx, const MoveClipParams& p) {
  return ok_result(move_clip(ctx, p.clip_id, p.clip_type, p.new_timeline_start, p.new_track_index, p.move_linked));
}
ToolOutcome nudge_clip(ToolContext& ctx, const NudgeClipParams& p) {
  return ok_result(nudge_clip(ctx, p.clip_id, p.clip_type, p.delta, p.in_frames));
}
ToolOutcome create_gap(ToolContext& ctx, const CreateGapParams& p) {
  return count_result(create_gap(ctx, p.time, p.duration, p.track_indices, p.track_kind));
}
ToolOutcome select_clips(ToolContext& ctx, const SelectClipsParams& p) {
  // The typed select_clips has no failure case and returns a bare count, unlike the other counting
  // functions, which return an Outcome.
  return count_result(select_clips(ctx, std::span<const Id>(p.clip_ids)));
}
ToolOutcome copy_clips(ToolContext& ctx, const CopyClipsParams& p) {
  return count_result(copy_clips(ctx, p.clip_ids, p.clip_types));
}
ToolOutcome cut_clips(ToolContext& ctx, const CutClipsParams& p) {
  return count_result(cut_clips(ctx, p.clip_ids, p.clip_types));
}
ToolOutcome paste_clips(ToolContext& ctx, const PasteClipsParams& p) {
  // The lambda is applied to the list of new ids and moves it into the result type.
  return to_result(paste_clips(ctx, p.track_index, p.timeline_start),
                   [](std::vector<Id> ids) { return results::ClipIds{std::move(ids)}; });
}
ToolOutcome link_clips(ToolContext& ctx, const LinkClipsParams& p) {
  return ok_result(link_clips(ctx, p.clip_id_1, p.clip_type_1, p.clip_id_2, p.clip_type_2));
}
ToolOutcome group_clips(ToolContext& ctx, const GroupClipsParams& p) {
  return clip_id_result(group_clips(ctx, p.clip_ids, p.clip_types, p.name));
}
ToolOutcome ungroup_clips(ToolContext& ctx, const UngroupClipsParams& p) {
  return count_result(ungroup_clips(ctx, p.group_id));
}

}  // namespace ve::tools::clip_ops
