// Cutting clips apart: split, razor over every track, ripple delete and
// keep spans.
//
// A piece made from a clip keeps the clip's look (transform, filters,
// effects under new ids, mask, keep ranges, group, level and mute), its
// keyframes stay where they were on the timeline, the in transition (or
// fade-in) stays on the first piece and the out transition (or fade-out)
// goes to the last one.

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "edit_support.hpp"
#include "ve/tools/clip_ops.hpp"

namespace ve::tools::clip_ops {

using namespace editing;
using core::AudioClip;
using core::Id;
using core::Sequence;
using core::VideoClip;

namespace {

// ---------------------------------------------------------------- split pieces

// The timing a cut at `t` gives: left piece length and the source point of the cut.
struct Cut {
  // Seconds from the clip's start to the cut; also the distance by which the right piece's
  // keyframes must shift.
  double left_length{};
  // Ends the left piece and begins the right one, so the two play on without a gap or a repeat.
  double source_at_cut{};
};

// Timeline distance is scaled by speed to get source distance. A clip at 10 with source_in 4 and
// speed 2, cut at 13, gives a left length of 3 and a source point of 4 + 3 * 2 = 10.
Cut cut_video(const VideoClip& c, double t) {
  const double off = t - c.timeline_start;
  return {off, c.source_in + off * c.speed};
}

// Takes a distance from the clip's start instead of a timeline time, so that split_clip can cut
// linked audio at the video's distance. Audio has no speed factor here: source_in 1 and off 3 give
// a source point of 4.
Cut cut_audio(const AudioClip& c, double off) { return {off, off + c.source_in}; }

// Covers the numbers a split writes: the left length, the shared source point, and the right
// piece's start and length. Call it before split_video or split_audio, which have no way to fail.
bool cut_finite(const Cut& cut, double t, double right_length) {
  return all_finite({cut.left_length, cut.source_at_cut, t, right_length});
}

// The right piece of a video clip cut at `t`, which lasts `length`; the clip
// itself becomes the left piece.
VideoClip split_video(Sequence& seq, VideoClip& c, double t, double length, const Cut& cut) {
  // The new piece is returned instead of being added here, because `c` refers into the sequence's
  // list and a push could reallocate it. Linking the right piece to a partner is also left to the
  // caller.
  VideoClip right = VideoClip::create(c.media_id, c.track_index, t, length);
  right.source_in = cut.source_at_cut;
  right.source_out = c.source_out;
  right.speed = c.speed;
  copy_video_look(c, right, cut.left_length);
  right.transition_out = std::move(c.transition_out);
  // Moving from an optional leaves it engaged, so the reset is what really takes the out
  // transition off the left piece.
  c.transition_out.reset();
  right.group_id = join_group(seq, c.group_id, ClipType::Video, right.id);
  // The left piece is shortened last: the right piece needed the clip's original source_out above.
  // The clip keeps its id and link.
  c.timeline_duration = cut.left_length;
  c.source_out = cut.source_at_cut;
  return right;
}

// The right piece of an audio clip cut `cut.left_length` after its start,
// placed at `t` for `length`; the clip itself becomes the left piece.
AudioClip split_audio(Sequence& seq, AudioClip& c, double t, double length, const Cut& cut) {
  AudioClip right = AudioClip::create(c.media_id, c.track_index, t, length);
  right.source_in = cut.source_at_cut;
  right.source_out = c.source_out;
  right.source_duration = c.source_duration;
  copy_audio_look(c, right, cut.left_length);
  // The fade-out belongs to the end of the sound, so it passes to the right piece and the left one
  // ends without a fade at the cut.
  right.fade_out = c.fade_out;
  c.fade_out = 0.0;
  right.group_id = join_group(seq, c.group_id, ClipType::Audio, right.id);
  c.timeline_duration = cut.left_length;
  c.source_out = cut.source_at_cut;
  return right;
}

// Used after a test with exclusive bounds, so a time exactly equal to the start or end gets this
// message as well.
template <class Clip>
std::string split_bounds_text(double t, const Clip& c) {
  return fmt::format(
      "Split time {:.2f}s is outside clip bounds (clip spans {:.2f}s..{:.2f}s on track {}). Either pick a "
      "different time within that range, or pick a clip that contains the requested time. Do not retry this "
      "exact call \u2014 it will fail again.",
      t, c.timeline_start, clip_end(c), c.track_index);
}

// ---------------------------------------------------------------- full-copy pieces

// A piece of `c` (a full copy) placed at `start` for `length`, playing the
// source from `from` to `to` seconds of the clip's timeline after its start;
// `rate` maps timeline to source seconds.
template <class Clip>
struct PiecePlan {
  double start{};
  double length{};
  // from and to are measured on the timeline from the start of the original clip, not from the
  // start of the sequence.
  double from{};
  double to{};
  // The clip's speed for video when that is above 0, otherwise 1.
  double rate{};
  bool first{};  // keeps the clip's id and link
  bool last{};   // keeps the out transition
  bool head{};   // keeps the in transition

  // Repeats the arithmetic of make_piece so that overflow is found while the sequence is still
  // unchanged; the two must stay in step.
  bool finite_for(const Clip& c) const {
    const double in = c.source_in + from * rate;
    const double out = c.source_in + to * rate;
    return all_finite({start, length, in, out, out - in, from});
  }
};

// Starts from a full copy, so fields not named here carry over unchanged. With source_in 4, rate
// 2, from 3 and to 5, the piece plays source 10..14 and has a source_duration of 4.
template <class Clip>
Clip make_piece(Sequence& seq, const Clip& c, const PiecePlan<Clip>& p) {
  Clip piece = c;
  piece.timeline_start = p.start;
  piece.timeline_duration = p.length;
  piece.source_in = c.source_in + p.from * p.rate;
  piece.source_out = c.source_in + p.to * p.rate;
  piece.source_duration = piece.source_out - piece.source_in;
  // Keyframe times count from the clip's start, so a piece that begins later needs them shifted to
  // stay at the same timeline position. A piece starting at 0 keeps the copied ones.
  if (p.from != 0.0) piece.keyframes = keyframes_shifted(c.keyframes, p.from);
  if constexpr (std::is_same_v<Clip, VideoClip>) {
    if (!p.head) piece.transition_in.reset();
    if (!p.last) piece.transition_out.reset();
  } else {
    if (!p.head) piece.fade_in = 0.0;
    if (!p.last) piece.fade_out = 0.0;
  }
  // Just one piece may keep the original id, effect ids and link, or lookups by id would meet
  // several clips. The others get new ids, lose the link, and join the group under their new id,
  // which is why the id is set first.
  if (!p.first) {
    piece.id = Id::create();
    piece.effects = effects_with_new_ids(c.effects);
    link_of(piece).reset();
    piece.group_id = join_group(seq, c.group_id, clip_type_of<Clip>(), piece.id);
  }
  return piece;
}

// What becomes of one clip in a rebuilt list.
template <class Clip>
struct ClipPlan {
  // Four outcomes: kept in place, kept but moved, replaced by pieces, or dropped. The default
  // leaves the clip alone, so a planner may simply skip a clip it does not affect.
  bool keep_as_is = true;
  double new_start{};  // when kept whole but moved
  bool moved{};
  std::vector<PiecePlan<Clip>> pieces;  // when cut (empty and !keep_as_is: dropped)
};

// Plans are matched to clips by index, so there must be one for each clip, in list order. Run it
// over every list that will change before the first rebuild, which cannot fail or undo its work.
template <class Clip>
bool plans_finite(const std::vector<Clip>& clips, const std::vector<ClipPlan<Clip>>& plans) {
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto& p = plans[i];
    if (p.keep_as_is) {
      if (p.moved && !finite(p.new_start)) return false;
      continue;
    }
    for (const auto& piece : p.pieces)
      if (!piece.finite_for(clips[i])) return false;
  }
  return true;
}

// Rebuilds the list from its plans; returns the ids of clips that left it.
template <class Clip>
std::vector<Id> rebuild(Sequence& seq, const std::vector<ClipPlan<Clip>>& plans) {
  auto& clips = clips_of<Clip>(seq);
  // Built apart from the old list because make_piece still reads the original clip while pieces
  // are being added.
  std::vector<Clip> next;
  next.reserve(clips.size());
  std::vector<Id> dropped;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const auto& p = plans[i];
    if (p.keep_as_is) {
      // Moving out of the old list is fine here, as an index takes either this branch or the one
      // that reads clips[i] below.
      next.push_back(std::move(clips[i]));
      if (p.moved) next.back().timeline_start = p.new_start;
      continue;
    }
    // A clip that was cut has not left the list, because its first piece keeps the id; only a clip
    // without pieces is reported.
    if (p.pieces.empty()) dropped.push_back(clips[i].id);
    for (const auto& piece : p.pieces) next.push_back(make_piece(seq, clips[i], piece));
  }
  clips = std::move(next);
  return dropped;
}

}  // namespace

// ---------------------------------------------------------------- SplitClip

Outcome<SplitPieces> split_clip(ToolContext& ctx, const Id& clip_id, ClipType clip_type, double split_time) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  const double t = split_time;

  // Splitting an audio clip affects that clip alone. Only the video path below also cuts the
  // linked partner.
  if (clip_type == ClipType::Audio) {
    auto found = require_clip<AudioClip>(s, clip_id);
    if (!found) return std::unexpected(found.error());
    AudioClip& c = **found;
    const double st = c.timeline_start;
    const double e = clip_end(c);
    // Both pieces must have a length above zero, so the bounds themselves are refused. The negated
    // form refuses a NaN time too.
    if (!(st < t && t < e)) return fail(split_bounds_text(t, c));
    const Cut cut = cut_audio(c, t - st);
    if (!cut_finite(cut, t, e - t)) return fail(kNotFinite);
    AudioClip right = split_audio(s, c, t, e - t, cut);
    SplitPieces out{c.id, right.id};
    s.audio_clips.push_back(std::move(right));
    return out;
  }

  auto found = require_clip<VideoClip>(s, clip_id);
  if (!found) return std::unexpected(found.error());
  VideoClip& c = **found;
  const double st = c.timeline_start;
  const double e = clip_end(c);
  if (!(st < t && t < e)) return fail(split_bounds_text(t, c));
  const Cut cut = cut_video(c, t);
  // The linked audio is cut at the same distance from the video clip's start.
  const auto linked = std::find_if(s.audio_clips.begin(), s.audio_clips.end(),
                                   [&](const AudioClip& a) { return a.linked_video_id == c.id; });
  // Position of the partner, equal to the list's size when there is none; audio_cut is then left
  // unset and the index is not used.
  const std::size_t linked_at = static_cast<std::size_t>(linked - s.audio_clips.begin());
  std::optional<Cut> audio_cut;
  if (linked != s.audio_clips.end()) audio_cut = cut_audio(*linked, t - st);
  // Both cuts are tested before either clip is touched, so video and audio are split together or
  // not at all.
  if (!cut_finite(cut, t, e - t) || (audio_cut && !cut_finite(*audio_cut, t, e - t))) return fail(kNotFinite);

  VideoClip right = split_video(s, c, t, e - t, cut);
  // The ids are taken now because `right` is moved into the list at the end.
  SplitPieces out{c.id, right.id};
  if (audio_cut) {
    AudioClip& a = s.audio_clips[linked_at];
    AudioClip audio_right = split_audio(s, a, t, e - t, *audio_cut);
    // The left pieces keep their ids and so stay linked to each other; only the new right pieces
    // need linking, in both directions.
    audio_right.linked_video_id = right.id;
    right.linked_audio_id = audio_right.id;
    s.audio_clips.push_back(std::move(audio_right));
  }
  s.video_clips.push_back(std::move(right));
  return out;
}

// ---------------------------------------------------------------- RazorAll

Outcome<std::uint64_t> razor_all(ToolContext& ctx, double time) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  const double t = time;
  // The start counts and the end does not, so where two clips meet at t only the later one is
  // taken: with clips 5..10 and 10..15 and t = 10, that is the second.
  const auto under = [&](const auto& c) { return c.timeline_start <= t && t < clip_end(c); };

  // Positions are stored instead of pointers because the right pieces are appended to the same
  // lists, which may reallocate. Appending does not change earlier positions.
  std::vector<std::size_t> video_at;
  for (std::size_t i = 0; i < s.video_clips.size(); ++i)
    if (under(s.video_clips[i])) video_at.push_back(i);
  std::vector<std::size_t> audio_at;
  for (std::size_t i = 0; i < s.audio_clips.size(); ++i)
    if (under(s.audio_clips[i])) audio_at.push_back(i);

  // Every cut on both lists is tested before the first split, so an overflow leaves the sequence
  // as it was.
  for (std::size_t i : video_at) {
    const VideoClip& c = s.video_clips[i];
    if (!cut_finite(cut_video(c, t), t, clip_end(c) - t)) return fail(kNotFinite);
  }
  for (std::size_t i : audio_at) {
    const AudioClip& c = s.audio_clips[i];
    if (!cut_finite(cut_audio(c, t - c.timeline_start), t, clip_end(c) - t)) return fail(kNotFinite);
  }

  // Where ids repeat, the clip processed last (the earliest in the list) wins.
  std::map<Id, Id> right_of;
  for (auto it = video_at.rbegin(); it != video_at.rend(); ++it) {
    VideoClip& c = s.video_clips[*it];
    // Read before the split, which shortens `c` and with it clip_end(c).
    const double e = clip_end(c);
    VideoClip right = split_video(s, c, t, e - t, cut_video(c, t));
    right_of.insert_or_assign(c.id, right.id);
    s.video_clips.push_back(std::move(right));
  }
  for (auto it = audio_at.rbegin(); it != audio_at.rend(); ++it) {
    AudioClip& c = s.audio_clips[*it];
    const double e = clip_end(c);
    AudioClip right = split_audio(s, c, t, e - t, cut_audio(c, t - c.timeline_start));
    // Relies on the video loop having finished, so that right_of maps each cut video's id to its
    // right piece. If the linked video was not cut at this time, there is no entry and no link is
    // set here.
    if (c.linked_video_id)
      if (const auto r = right_of.find(*c.linked_video_id); r != right_of.end()) {
        right.linked_video_id = r->second;
        if (VideoClip* v = find_by_id(s.video_clips, r->second)) v->linked_audio_id = right.id;
      }
    s.audio_clips.push_back(std::move(right));
  }
  // Counts the clips that were cut, not the pieces they became.
  return video_at.size() + audio_at.size();
}

// ---------------------------------------------------------------- RippleDelete

Outcome<std::uint64_t> ripple_delete(ToolContext& ctx, double start_time, double end_time,
                                     const std::optional<std::vector<std::uint64_t>>& track_indices,
                                     std::optional<ToolTrackKind> track_kind) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  const double diff = end_time - start_time;
  // An empty, reversed or NaN range gives a length of 0, and the call then returns without
  // changing anything.
  const double d = std::isnan(diff) ? 0.0 : std::max(diff, 0.0);
  if (d <= 0.0) return std::uint64_t{0};

  std::uint64_t overlapped = 0;
  const auto plan_list = [&]<class Clip>(const std::vector<Clip>& clips) {
    std::vector<ClipPlan<Clip>> plans(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const Clip& c = clips[i];
      auto& p = plans[i];
      const double st = c.timeline_start;
      const double e = clip_end(c);
      if (track_indices &&
          std::find(track_indices->begin(), track_indices->end(), c.track_index) == track_indices->end())
        continue;
      if (e <= start_time) continue;
      // Clips after the range close up by its length: deleting 10..15 moves a clip from 20 to 15.
      if (st >= end_time) {
        p.moved = true;
        p.new_start = st - d;
        continue;
      }
      ++overlapped;
      p.keep_as_is = false;
      // Fully inside the range: leaving keep_as_is false with no pieces is what marks the clip as
      // dropped.
      if (start_time <= st && end_time >= e) continue;  // dropped
      double k = 1.0;
      if constexpr (std::is_same_v<Clip, VideoClip>) k = c.speed > 0.0 ? c.speed : 1.0;
      const bool left = start_time > st;
      // The left piece keeps its start and is also the last piece when the range reaches the
      // clip's end. Deleting 10..15 from a clip at 8..18 leaves 8..10, playing 0..2 s of the clip.
      if (left) p.pieces.push_back({st, start_time - st, 0.0, start_time - st, k, true, end_time >= e, true});
      if (end_time < e) {
        const double m = std::max(end_time, st);
        // The right piece moves back by d to close the gap. For the clip at 8..18 it starts at 15
        // - 5 = 10, lasts 3 s and plays 7..10 s of the clip. Without a left piece it becomes the
        // first one and keeps the id, link and in transition.
        p.pieces.push_back({m - d, e - m, m - st, e - st, k, !left, true, !left});
      }
    }
    return plans;
  };

  // With no kind given both comparisons are true, so video and audio are both processed.
  const bool video_pass = track_kind != ToolTrackKind::Audio;
  const bool audio_pass = track_kind != ToolTrackKind::Video;
  std::vector<ClipPlan<VideoClip>> video_plans;
  std::vector<ClipPlan<AudioClip>> audio_plans;
  if (video_pass) video_plans = plan_list(s.video_clips);
  if (audio_pass) audio_plans = plan_list(s.audio_clips);
  // The pass flags must be tested first: a skipped kind has an empty plan list, which plans_finite
  // would index out of range.
  if ((video_pass && !plans_finite(s.video_clips, video_plans)) ||
      (audio_pass && !plans_finite(s.audio_clips, audio_plans)))
    return fail(kNotFinite);

  std::vector<Id> gone_video;
  std::vector<Id> gone_audio;
  if (video_pass) gone_video = rebuild(s, video_plans);
  if (audio_pass) gone_audio = rebuild(s, audio_plans);
  // Runs after both rebuilds, so references from either kind to a dropped clip are handled in one
  // go.
  forget_clips(s, gone_video, gone_audio);
  return overlapped;
}

// ---------------------------------------------------------------- ApplyKeepSpans

Outcome<std::uint64_t> apply_keep_spans(ToolContext& ctx, std::span<const std::pair<double, double>> keep) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;

  std::vector<std::pair<double, double>> spans;
  for (const auto& span : keep)
    if (span.first < span.second) spans.push_back(span);
  // With no usable span the timeline is left untouched rather than emptied. Spans with no length,
  // reversed ends or a NaN were filtered out just above.
  if (spans.empty()) return std::uint64_t{0};
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<double, double>> merged;
  for (const auto& span : spans) {
    // Needs the spans sorted by start. Spans that overlap or meet within a millionth of a second
    // become one, so a clip running across the joint is not cut there. The max covers a span lying
    // wholly inside the previous one.
    if (!merged.empty() && span.first <= merged.back().second + 1e-6)
      merged.back().second = std::max(merged.back().second, span.second);
    else
      merged.push_back(span);
  }
  // packed[k] is where span k begins once the gaps are closed. Spans 0..8 and 10..12 give packed
  // starts of 0 and 8.
  std::vector<double> packed(merged.size());
  double total = 0.0;
  for (std::size_t k = 0; k < merged.size(); ++k) {
    packed[k] = total;
    total += merged[k].second - merged[k].first;
  }

  std::uint64_t pieces = 0;
  const auto plan_list = [&]<class Clip>(const std::vector<Clip>& clips) {
    std::vector<ClipPlan<Clip>> plans(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const Clip& c = clips[i];
      auto& p = plans[i];
      // Every clip is rebuilt from pieces here, so one that overlaps no span ends up with none and
      // is dropped.
      p.keep_as_is = false;
      const double st = c.timeline_start;
      const double e = clip_end(c);
      double f = 1.0;
      if constexpr (std::is_same_v<Clip, VideoClip>) f = c.speed > 0.0 ? c.speed : 1.0;
      for (std::size_t k = 0; k < merged.size(); ++k) {
        const double lo = std::max(st, merged[k].first);
        const double hi = std::min(e, merged[k].second);
        // Also skips a clip that only touches a span, which would give a piece of zero length.
        if (!(hi > lo)) continue;
        const bool first = p.pieces.empty();
        // With spans 0..8 and 10..12, a clip at 6..11 gives a piece at 6 lasting 2 s (0..2 of the
        // clip) and one at 10 - 10 + 8 = 8 lasting 1 s (4..5 of the clip). The spans are in order,
        // so the first piece is also the earliest.
        p.pieces.push_back({lo - merged[k].first + packed[k], hi - lo, lo - st, hi - st, f, first, false, first});
      }
      // Which piece is last is known only after all spans were tried, so the flag is set here and
      // not in the loop.
      if (!p.pieces.empty()) p.pieces.back().last = true;
      pieces += p.pieces.size();
    }
    return plans;
  };
  auto video_plans = plan_list(s.video_clips);
  auto audio_plans = plan_list(s.audio_clips);
  // Both kinds are checked before either list is rebuilt, so a failure changes neither.
  if (!plans_finite(s.video_clips, video_plans) || !plans_finite(s.audio_clips, audio_plans)) return fail(kNotFinite);
  const std::vector<Id> gone_video = rebuild(s, video_plans);
  const std::vector<Id> gone_audio = rebuild(s, audio_plans);
  forget_clips(s, gone_video, gone_audio);
  return pieces;
}

// ---------------------------------------------------------------- the tools

ToolOutcome split_clip(ToolContext& ctx, const SplitClipParams& p) {
  // Turns the typed pair of ids into the tool's result type, left piece first; for a video clip
  // the ids of any split audio partner are not part of it.
  return to_result(split_clip(ctx, p.clip_id, p.clip_type, p.split_time), [](SplitPieces pieces) {
    return results::Split{std::move(pieces.left_clip_id), std::move(pieces.right_clip_id)};
  });
}
ToolOutcome razor_all(ToolContext& ctx, const RazorAllParams& p) { return count_result(razor_all(ctx, p.time)); }
ToolOutcome ripple_delete(ToolContext& ctx, const RippleDeleteParams& p) {
  return count_result(ripple_delete(ctx, p.start_time, p.end_time, p.track_indices, p.track_kind));
}
ToolOutcome apply_keep_spans(ToolContext& ctx, const ApplyKeepSpansParams& p) {
  return count_result(apply_keep_spans(ctx, p.keep));
}

}  // namespace ve::tools::clip_ops
