// Trims and timing edits: where a clip starts and ends on the timeline or in
// its source, without cutting it. A video clip maps a timeline distance t to
// t x speed source seconds; audio clips map one to one.

#include <algorithm>

#include "edit_support.hpp"
#include "ve/tools/clip_ops.hpp"

namespace ve::tools::clip_ops {

using namespace editing;
using core::AudioClip;
using core::Id;
using core::Sequence;
using core::VideoClip;

namespace {

// New timing of one clip, applied only once every number is known to be finite.
struct Timing {
  // The first two fields are in timeline seconds and the last two in source seconds, so a change
  // carried from one pair to the other must go through the clip's speed.
  double timeline_start{};
  double timeline_duration{};
  double source_in{};
  double source_out{};

  // Works on a snapshot: edits change this copy while the clip keeps its old values, so later
  // steps can still read the old timing from the clip and a failed check leaves nothing to undo.
  template <class Clip>
  static Timing of(const Clip& c) {
    return {c.timeline_start, c.timeline_duration, c.source_in, c.source_out};
  }
  bool finite() const { return all_finite({timeline_start, timeline_duration, source_in, source_out}); }
  // Writes all four fields together and checks nothing itself, so callers test finite() first, for
  // each clip the edit touches.
  template <class Clip>
  void apply(Clip& c) const {
    c.timeline_start = timeline_start;
    c.timeline_duration = timeline_duration;
    c.source_in = source_in;
    c.source_out = source_out;
  }
};

// Hands back the sequence through seq_out as well as the clip, because callers also need the
// clip's neighbours or its linked partner.
template <class Clip>
Outcome<Clip*> find_in_sequence(ToolContext& ctx, const Id& clip_id, Sequence*& seq_out) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  seq_out = *seq;
  return require_clip<Clip>(**seq, clip_id);
}

// Runs f(sequence, clip) on the clip of the kind.
template <class F>
Outcome<void> with_clip(ToolContext& ctx, const Id& clip_id, ClipType clip_type, F&& f) {
  // The kind is known only at run time, so by_kind passes a type tag from which Clip is deduced.
  // The generic lambda f is then compiled once for video and once for audio, and runs only when
  // both the sequence and the clip were found.
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) -> Outcome<void> {
    Sequence* seq = nullptr;
    auto found = find_in_sequence<Clip>(ctx, clip_id, seq);
    if (!found) return std::unexpected(found.error());
    return f(*seq, **found);
  });
}

}  // namespace

// Sets new source bounds and derives the timeline change from them. At speed 2, a clip at timeline
// 10 lasting 5 with source 0 to 10 and a new source_in of 4 has b = 4 and a shift of 2: it now
// starts at 12 and lasts 3. A source_out of 8 then gives u = -2 and takes off one more second. A
// bound that is not given stays as it is.
Outcome<void> trim_clip(ToolContext& ctx, const Id& clip_id, ClipType clip_type, std::optional<double> source_in,
                        std::optional<double> source_out) {
  return with_clip(ctx, clip_id, clip_type, [&]<class Clip>(Sequence& s, Clip& c) -> Outcome<void> {
    const double p = source_rate(c);
    Timing t = Timing::of(c);
    double b = 0.0;
    double u = 0.0;
    if (source_in) {
      b = *source_in - c.source_in;
      // A speed of zero makes this division infinite or NaN; the finite check below then refuses
      // the edit before anything is written.
      const double shift = b / p;
      t.timeline_start += shift;
      t.timeline_duration -= shift;
      t.source_in = *source_in;
    }
    if (source_out) {
      u = *source_out - c.source_out;
      t.source_out = *source_out;
      t.timeline_duration += u / p;
    }
    Partner<Clip>* partner = nullptr;
    Timing pt;
    // A link whose id matches no clip leaves partner null, and the trim goes ahead on this clip
    // alone.
    if (link_of(c)) partner = find_by_id(clips_of<Partner<Clip>>(s), *link_of(c));
    if (partner != nullptr) {
      pt = Timing::of(*partner);
      if constexpr (std::is_same_v<Clip, VideoClip>) {
        // The audio follows in timeline seconds and takes the source change as it is.
        if (b != 0.0) {
          pt.timeline_start += b / p;
          pt.timeline_duration -= b / p;
          pt.source_in += b;
        }
        if (u != 0.0) {
          pt.source_out += u;
          pt.timeline_duration += u / p;
        }
      } else {
        // An audio clip has rate 1, so b and u are timeline seconds as well. The linked video
        // moves by the same timeline amount, and its source range by that amount times its own
        // speed: b = 3 at speed 2 moves the video's source_in by 6.
        const double q = partner->speed;
        if (b != 0.0) {
          pt.timeline_start += b;
          pt.timeline_duration -= b;
          pt.source_in += b * q;
        }
        if (u != 0.0) {
          pt.source_out += u * q;
          pt.timeline_duration += u;
        }
      }
    }
    // Both clips are checked before either is written, so a linked pair changes together or not at
    // all.
    if (!t.finite() || (partner != nullptr && !pt.finite())) return fail(kNotFinite);
    t.apply(c);
    if (partner != nullptr) pt.apply(*partner);
    return {};
  });
}

// Moves one edge by delta timeline seconds, where a positive delta lengthens the clip at either
// edge, then shifts later clips of the same kind on the same track by delta.
Outcome<void> ripple_trim(ToolContext& ctx, const Id& clip_id, ClipType clip_type, TransitionEdge edge, double delta) {
  return with_clip(ctx, clip_id, clip_type, [&]<class Clip>(Sequence& s, Clip& c) -> Outcome<void> {
    const double f = source_rate(c);
    Timing t = Timing::of(c);
    if (edge == TransitionEdge::End) {
      t.source_out += delta * f;
    } else {
      t.source_in -= delta * f;
      t.timeline_start -= delta;
    }
    t.timeline_duration += delta;
    // Measured from the new timing. For the End edge, a clip at 10 lasting 5 with delta 2 now ends
    // at 17, so from is 15, the old end, and a clip that began exactly there is moved too.
    const double from = (t.timeline_start + t.timeline_duration) - delta;
    auto& clips = clips_of<Clip>(s);
    const auto follows = [&](const Clip& o) {
      return o.id != c.id && o.track_index == c.track_index && o.timeline_start >= from;
    };
    // Tests every follower's new start before the loop below moves any, since a failure halfway
    // would leave the track partly shifted.
    if (!t.finite() || !finite(from) || !std::all_of(clips.begin(), clips.end(), [&](const Clip& o) {
          return !follows(o) || finite(o.timeline_start + delta);
        }))
      return fail(kNotFinite);
    for (Clip& o : clips)
      if (follows(o)) o.timeline_start += delta;
    t.apply(c);
    return {};
  });
}

// Drags one edge to an absolute timeline position while the other edge stays put. Neighbours are
// not moved, and a target inside the clip makes grow negative and shortens it.
Outcome<void> extend_edit(ToolContext& ctx, const Id& clip_id, ClipType clip_type, TransitionEdge edge,
                          double target_time) {
  return with_clip(ctx, clip_id, clip_type, [&]<class Clip>(Sequence&, Clip& c) -> Outcome<void> {
    const double f = source_rate(c);
    Timing t = Timing::of(c);
    if (edge == TransitionEdge::End) {
      // For a clip at 10 lasting 5 and a target of 18, grow is 3; at speed 2 the source_out moves
      // on by 6.
      const double grow = target_time - clip_end(c);
      t.timeline_duration += grow;
      t.source_out += grow * f;
    } else {
      // Here grow counts the seconds gained before the old start: from 10 to a target of 8 it is
      // 2, so the duration rises by 2 and the end does not move.
      const double grow = c.timeline_start - target_time;
      t.timeline_start = target_time;
      t.timeline_duration += grow;
      t.source_in -= grow * f;
    }
    if (!t.finite()) return fail(kNotFinite);
    t.apply(c);
    return {};
  });
}

// Shows a different part of the source in the same timeline slot. Both bounds move by the same
// amount, so 4 to 9 slipped by 1.5 becomes 5.5 to 10.5 and the source length still matches the
// unchanged duration.
Outcome<void> slip_edit(ToolContext& ctx, const Id& clip_id, ClipType clip_type, double delta) {
  return with_clip(ctx, clip_id, clip_type, [&]<class Clip>(Sequence&, Clip& c) -> Outcome<void> {
    // The delta is in source seconds already, whatever the clip's speed.
    Timing t = Timing::of(c);
    t.source_in += delta;
    t.source_out += delta;
    if (!t.finite()) return fail(kNotFinite);
    t.apply(c);
    return {};
  });
}

// Moves a clip between its neighbours, which absorb the move. With clips at 5 to 10, 10 to 15 and
// 15 to 20, sliding the middle one by 2 gives 5 to 12, 12 to 17 and 17 to 20. The moved clip keeps
// its duration and source range.
Outcome<void> slide_edit(ToolContext& ctx, const Id& clip_id, ClipType clip_type, double delta) {
  return with_clip(ctx, clip_id, clip_type, [&]<class Clip>(Sequence& s, Clip& c) -> Outcome<void> {
    const double st = c.timeline_start;
    const double e = clip_end(c);
    auto& clips = clips_of<Clip>(s);
    // Neighbours touch exactly; any gap, however small, leaves them alone.
    const auto same_track = [&](const Clip& o) { return o.id != c.id && o.track_index == c.track_index; };
    const auto left_of = [&](const Clip& o) { return same_track(o) && clip_end(o) == st; };
    const auto right_of = [&](const Clip& o) { return same_track(o) && o.timeline_start == e; };
    // Pointers into the clip list stay valid because nothing is added or removed before they are
    // used. Collecting the changes first lets all of them be checked before the first write.
    std::vector<std::pair<Clip*, Timing>> changes;
    for (Clip& o : clips) {
      if (left_of(o)) {
        Timing t = Timing::of(o);
        t.timeline_duration += delta;
        t.source_out += delta * source_rate(o);
        changes.emplace_back(&o, t);
      } else if (right_of(o)) {
        Timing t = Timing::of(o);
        t.timeline_start += delta;
        t.timeline_duration -= delta;
        t.source_in += delta * source_rate(o);
        changes.emplace_back(&o, t);
      }
    }
    Timing self = Timing::of(c);
    self.timeline_start += delta;
    if (!self.finite() ||
        !std::all_of(changes.begin(), changes.end(), [](const auto& ch) { return ch.second.finite(); }))
      return fail(kNotFinite);
    for (const auto& [clip, t] : changes) t.apply(*clip);
    self.apply(c);
    return {};
  });
}

// Moves the cut between two clips: with the cut at 10 and delta 1, the left clip ends at 11 and
// the right one starts at 11, while the outer edges stay. Each source bound moves by delta times
// that clip's own rate. The ids are taken as given, with no test that the clips touch or share a
// track.
Outcome<void> roll_edit(ToolContext& ctx, const Id& left_clip_id, const Id& right_clip_id, ClipType clip_type,
                        double delta) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) -> Outcome<void> {
    constexpr bool video = std::is_same_v<Clip, VideoClip>;
    auto& clips = clips_of<Clip>(s);
    Clip* left = find_by_id(clips, left_clip_id);
    if (left == nullptr) return fail(video ? "Left video clip not found" : "Left audio clip not found");
    Timing lt = Timing::of(*left);
    lt.timeline_duration += delta;
    lt.source_out += delta * source_rate(*left);
    if (!lt.finite()) return fail(kNotFinite);
    Clip* right = find_by_id(clips, right_clip_id);
    if (right == nullptr) {
      // The left edit stands: a roll is two edits, and the first is already valid.
      lt.apply(*left);
      return fail(video ? "Right video clip not found" : "Right audio clip not found");
    }
    Timing rt = Timing::of(*right);
    rt.timeline_start += delta;
    rt.timeline_duration -= delta;
    rt.source_in += delta * source_rate(*right);
    // The left change is still only in lt at this point, so a refusal here leaves both clips as
    // they were.
    if (!rt.finite()) return fail(kNotFinite);
    lt.apply(*left);
    // The same clip may be both sides; its right-side change starts from the left-side result.
    if (right == left) {
      rt = Timing::of(*right);
      rt.timeline_start += delta;
      rt.timeline_duration -= delta;
      rt.source_in += delta * source_rate(*right);
    }
    rt.apply(*right);
    return {};
  });
}

// Keeps the source range and recomputes the duration from it: source 0 to 10 at speed 2 lasts 5.
// If the clip lasted 10 before, change is -5, and with ripple the clips from its old end onward
// move 5 seconds earlier. A linked audio clip is not touched.
Outcome<void> set_speed(ToolContext& ctx, const Id& clip_id, double speed, bool ripple) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  Sequence& s = **seq;
  if (!finite(speed) || speed == 0.0) return fail("SetSpeed needs a finite, non-zero speed");
  auto found = require_clip<VideoClip>(s, clip_id);
  if (!found) return std::unexpected(found.error());
  VideoClip& c = **found;
  const double length = (c.source_out - c.source_in) / speed;
  const double change = length - c.timeline_duration;
  // Taken before the duration is overwritten, because follows compares against the old end both in
  // the check and in the move.
  const double old_end = clip_end(c);
  const auto follows = [&](const VideoClip& o) {
    return ripple && o.id != c.id && o.track_index == c.track_index && o.timeline_start >= old_end;
  };
  if (!finite(length) || !finite(change) ||
      !std::all_of(s.video_clips.begin(), s.video_clips.end(),
                   [&](const VideoClip& o) { return !follows(o) || finite(o.timeline_start + change); }))
    return fail(kNotFinite);
  for (VideoClip& o : s.video_clips)
    if (follows(o)) o.timeline_start += change;
  c.speed = speed;
  c.timeline_duration = length;
  return {};
}

// Only the sign of the speed changes; position, duration and source range stay, so a second call
// restores the clip.
Outcome<void> reverse_clip(ToolContext& ctx, const Id& clip_id) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  auto found = require_clip<VideoClip>(**seq, clip_id);
  if (!found) return std::unexpected(found.error());
  (*found)->speed = -(*found)->speed;
  return {};
}

// ---------------------------------------------------------------- the tools

ToolOutcome trim_clip(ToolContext& ctx, const TrimClipParams& p) {
  // These overloads unpack the tool parameters and call the function of the same name above,
  // chosen by its argument list. ok_result turns success into results::Ok and passes the error
  // text through.
  return ok_result(trim_clip(ctx, p.clip_id, p.clip_type, p.source_in, p.source_out));
}
ToolOutcome ripple_trim(ToolContext& ctx, const RippleTrimParams& p) {
  return ok_result(ripple_trim(ctx, p.clip_id, p.clip_type, p.edge, p.delta));
}
ToolOutcome extend_edit(ToolContext& ctx, const ExtendEditParams& p) {
  return ok_result(extend_edit(ctx, p.clip_id, p.clip_type, p.edge, p.target_time));
}
ToolOutcome slip_edit(ToolContext& ctx, const SlipEditParams& p) {
  return ok_result(slip_edit(ctx, p.clip_id, p.clip_type, p.delta));
}
ToolOutcome slide_edit(ToolContext& ctx, const SlideEditParams& p) {
  return ok_result(slide_edit(ctx, p.clip_id, p.clip_type, p.delta));
}
ToolOutcome roll_edit(ToolContext& ctx, const RollEditParams& p) {
  // An error from this tool does not always mean an unchanged sequence: when the right clip is not
  // found, the left clip has already been edited.
  return ok_result(roll_edit(ctx, p.left_clip_id, p.right_clip_id, p.clip_type, p.delta));
}
ToolOutcome set_speed(ToolContext& ctx, const SetSpeedParams& p) {
  return ok_result(set_speed(ctx, p.clip_id, p.speed, p.ripple));
}
ToolOutcome reverse_clip(ToolContext& ctx, const ReverseClipParams& p) {
  return ok_result(reverse_clip(ctx, p.clip_id));
}

}  // namespace ve::tools::clip_ops
