/*
 * Adds, deletes, changes and counts the keyframes of a clip in the active sequence. Tool-level
 * property and interpolation values are first mapped to the model's own. The operations then go
 * through with_keyframes, which finds the sequence and the clip and passes the clip's tracks to a
 * callback, where the values are checked and the edit is made in place. The overloads taking a
 * parameter struct unpack it and wrap the outcome as a tool result.
 */
#include "ve/tools/keyframe_ops.hpp"

#include <cmath>

#include <fmt/format.h>

#include "edit_support.hpp"

VE_TOOLS_MODULE_LOG("ve_tools::keyframe_ops")

namespace ve::tools {

using namespace editing;

// Scale and ScaleX share one model property, so a keyframe added as Scale can be found, changed or
// deleted as ScaleX, and ScaleY stays untouched.
core::KeyframeProperty model_property(ToolKeyframeProperty property) noexcept {
  using P = core::KeyframeProperty;
  switch (property) {
    case ToolKeyframeProperty::Opacity: return P::Opacity;
    case ToolKeyframeProperty::Scale:
    case ToolKeyframeProperty::ScaleX: return P::ScaleX;
    case ToolKeyframeProperty::ScaleY: return P::ScaleY;
    case ToolKeyframeProperty::PositionX: return P::PositionX;
    case ToolKeyframeProperty::PositionY: return P::PositionY;
    case ToolKeyframeProperty::Rotation: return P::Rotation;
    case ToolKeyframeProperty::Volume: return P::Volume;
    case ToolKeyframeProperty::Pan: return P::Pan;
  }
  // Reached for a value outside the listed ones; the function is noexcept and has to return
  // something.
  return P::Opacity;
}

core::Interpolation model_interpolation(ToolInterpolation interpolation) noexcept {
  using I = core::Interpolation;
  switch (interpolation) {
    case ToolInterpolation::Linear: return I::Linear;
    case ToolInterpolation::Bezier: return I::Bezier;
    case ToolInterpolation::Hold: return I::Hold;
    case ToolInterpolation::EaseIn: return I::EaseIn;
    case ToolInterpolation::EaseOut: return I::EaseOut;
    case ToolInterpolation::EaseInOut: return I::EaseInOut;
  }
  return I::Linear;
}

namespace keyframe_ops {

namespace {

// Returns null when the property has no track yet. The pointer leads into the vector, so it must
// not be kept across a push_back.
core::KeyframeTrack* track_for(std::vector<core::KeyframeTrack>& tracks, core::KeyframeProperty p) {
  const auto it =
      std::find_if(tracks.begin(), tracks.end(), [&](const core::KeyframeTrack& t) { return t.property == p; });
  return it == tracks.end() ? nullptr : &*it;
}

// Runs f(keyframe tracks of the clip) on the clip of the kind.
template <class F>
Outcome<void> with_keyframes(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, F&& f) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  // The kind is known at run time but the clip type must be fixed at compile time, so by_kind
  // calls this lambda with a type_identity tag that names the type.
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) -> Outcome<void> {
    auto found = require_clip<Clip>(**seq, clip_id);
    if (!found) return std::unexpected(found.error());
    // The tracks are passed by reference, so what the callback changes is changed in the project
    // itself.
    return f((*found)->keyframes);
  });
}

std::string_view name_of(ToolKeyframeProperty property) { return core::json_name(property); }

}  // namespace

// Puts the keyframe into the property's track and creates the track if it is missing. Without an
// interpolation the keyframe is Linear.
Outcome<void> add_keyframe(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, ToolKeyframeProperty property,
                           double time, double value, std::optional<ToolInterpolation> interpolation) {
  const core::Keyframe keyframe{time, value,
                                interpolation ? model_interpolation(*interpolation) : core::Interpolation::Linear};
  const core::KeyframeProperty p = model_property(property);
  return with_keyframes(ctx, clip_id, clip_type, [&](std::vector<core::KeyframeTrack>& tracks) -> Outcome<void> {
    // Checked inside the callback, so a missing sequence or clip is reported ahead of a bad
    // number. Nothing has been changed at this point.
    if (!all_finite({time, value})) return fail(kNotFinite);
    if (core::KeyframeTrack* track = track_for(tracks, p)) {
      track->add_keyframe(keyframe);
    } else {
      // The track is filled before it joins the list, so no empty track is left there if adding
      // the keyframe throws.
      core::KeyframeTrack fresh{p, {}};
      fresh.add_keyframe(keyframe);
      tracks.push_back(std::move(fresh));
    }
    log().info("Added keyframe on clip {} property {} at {:.2f}s value {:.2f}", clip_id, name_of(property), time,
               value);
    return {};
  });
}

// Removes the keyframes near the given time and succeeds even when there are none. A track that
// loses its last keyframe stays in the list, empty.
Outcome<void> delete_keyframe(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                              ToolKeyframeProperty property, double time) {
  const core::KeyframeProperty p = model_property(property);
  return with_keyframes(ctx, clip_id, clip_type, [&](std::vector<core::KeyframeTrack>& tracks) -> Outcome<void> {
    // A time that is not a number would match, and delete, every keyframe.
    if (!finite(time)) return fail("Keyframe time must be a finite number");
    // Times within 0.001 s match, since a time that went through text or arithmetic is seldom
    // exactly equal. Deleting at 2.0 removes a keyframe at 2.0005 and keeps one at 2.002.
    if (core::KeyframeTrack* track = track_for(tracks, p))
      std::erase_if(track->keyframes, [&](const core::Keyframe& k) { return !(std::abs(k.time - time) > 0.001); });
    log().info("Deleted keyframe on clip {} property {} at {:.2f}s", clip_id, name_of(property), time);
    return {};
  });
}

// Changes an existing keyframe and does not create one: without a track or a keyframe near the
// time, the call succeeds and leaves the clip as it was.
Outcome<void> set_keyframe_value(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                                 ToolKeyframeProperty property, double time, double value,
                                 std::optional<ToolInterpolation> interpolation) {
  const core::KeyframeProperty p = model_property(property);
  return with_keyframes(ctx, clip_id, clip_type, [&](std::vector<core::KeyframeTrack>& tracks) -> Outcome<void> {
    // The time needs no such check, because a NaN or infinite time fails the comparison below and
    // matches nothing.
    if (!finite(value)) return fail(kNotFinite);
    if (core::KeyframeTrack* track = track_for(tracks, p)) {
      // Takes the first keyframe in range and stops, unlike delete_keyframe, which removes all
      // that match.
      const auto it = std::find_if(track->keyframes.begin(), track->keyframes.end(),
                                   [&](const core::Keyframe& k) { return std::abs(k.time - time) < 0.001; });
      if (it != track->keyframes.end()) {
        it->value = value;
        // Without a new interpolation the keyframe keeps the one it has.
        if (interpolation) it->interpolation = model_interpolation(*interpolation);
      }
    }
    log().info("Set keyframe value on clip {} property {} at {:.2f}s to {:.2f}", clip_id, name_of(property), time,
               value);
    return {};
  });
}

// Gives the number of keyframes, not the keyframes themselves, for one property or for the whole
// clip. The callback writes the count into n, which is returned only if the lookup succeeded.
Outcome<std::uint64_t> list_keyframes(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                                      std::optional<ToolKeyframeProperty> property) {
  std::uint64_t n = 0;
  auto done = with_keyframes(ctx, clip_id, clip_type, [&](std::vector<core::KeyframeTrack>& tracks) -> Outcome<void> {
    if (property) {
      // A property without a track counts as 0 and is not an error.
      if (const core::KeyframeTrack* track = track_for(tracks, model_property(*property))) n = track->keyframes.size();
    } else {
      for (const core::KeyframeTrack& t : tracks) n += t.keyframes.size();
    }
    log().info("Listed {} keyframes for clip {} property {}", n, clip_id,
               property ? name_of(*property) : std::string_view("all"));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return n;
}

// The inner call has more arguments and so picks the overload above, not this one; the wrappers
// below work the same way.
ToolOutcome add_keyframe(ToolContext& ctx, const AddKeyframeParams& p) {
  return ok_result(add_keyframe(ctx, p.clip_id, p.clip_type, p.property, p.time, p.value, p.interpolation));
}
ToolOutcome delete_keyframe(ToolContext& ctx, const DeleteKeyframeParams& p) {
  return ok_result(delete_keyframe(ctx, p.clip_id, p.clip_type, p.property, p.time));
}
ToolOutcome set_keyframe_value(ToolContext& ctx, const SetKeyframeValueParams& p) {
  return ok_result(set_keyframe_value(ctx, p.clip_id, p.clip_type, p.property, p.time, p.value, p.interpolation));
}
ToolOutcome list_keyframes(ToolContext& ctx, const ListKeyframesParams& p) {
  return count_result(list_keyframes(ctx, p.clip_id, p.clip_type, p.property));
}

}  // namespace keyframe_ops
}  // namespace ve::tools
