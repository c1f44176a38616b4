/*
 * Adds, removes and retimes transitions at either edge of a clip. on_clip finds the clip by id in
 * the list for its type and runs one of two callbacks. Video clips hold an optional transition per
 * edge, whereas audio clips hold only a fade length, so the same request means different edits for
 * the two. Each successful edit is logged, and the params overloads at the end turn outcomes into
 * tool results.
 */
#include "ve/tools/transition_ops.hpp"

#include <fmt/format.h>

#include "edit_support.hpp"

VE_TOOLS_MODULE_LOG("ve_tools::transition_ops")

namespace ve::tools {

using namespace editing;

// Custom has no counterpart in the model and is stored as a cross dissolve. The switch has no
// default, so compilers can warn about an enumerator left out; the final return covers values
// outside the enumeration.
core::TransitionType model_transition_type(ToolTransitionType type) noexcept {
  using T = core::TransitionType;
  switch (type) {
    case ToolTransitionType::CrossDissolve: return T::CrossDissolve;
    case ToolTransitionType::Fade: return T::Fade;
    case ToolTransitionType::Wipe: return T::Wipe;
    case ToolTransitionType::Slide: return T::Slide;
    case ToolTransitionType::Push: return T::Push;
    case ToolTransitionType::Zoom: return T::Zoom;
    case ToolTransitionType::Iris: return T::Iris;
    case ToolTransitionType::Custom: return T::CrossDissolve;
  }
  return T::CrossDissolve;
}

namespace transition_ops {

namespace {

// Runs on_video(sequence's clip) or on_audio(clip), the clip found by id with
// the id in the not-found text.
template <class V, class A>
Outcome<void> on_clip(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, V&& on_video, A&& on_audio) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  if (clip_type == ClipType::Audio) {
    core::AudioClip* c = find_by_id((*seq)->audio_clips, clip_id);
    if (c == nullptr) return fail(fmt::format("Audio clip not found: {}", clip_id));
    return on_audio(*c);
  }
  core::VideoClip* c = find_by_id((*seq)->video_clips, clip_id);
  if (c == nullptr) return fail(fmt::format("Video clip not found: {}", clip_id));
  return on_video(*c);
}

// Returns a reference to the clip's own slot, so callers can test, assign or reset it in place.
std::optional<core::Transition>& edge_of(core::VideoClip& c, TransitionEdge edge) {
  return edge == TransitionEdge::End ? c.transition_out : c.transition_in;
}
// Audio counterpart of edge_of; a fade is a plain number and has no absent state.
double& fade_of(core::AudioClip& c, TransitionEdge edge) {
  return edge == TransitionEdge::End ? c.fade_out : c.fade_in;
}
std::string_view io(TransitionEdge edge) { return edge == TransitionEdge::End ? "out" : "in"; }
std::string_view fade_name(TransitionEdge edge) { return edge == TransitionEdge::End ? "fade-out" : "fade-in"; }

}  // namespace

// Replaces whatever the edge already holds. For audio clips transition_type has no effect, as only
// the fade length is stored.
Outcome<void> add_transition(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, TransitionEdge edge,
                             ToolTransitionType transition_type, double duration) {
  return on_clip(
      ctx, clip_id, clip_type,
      [&](core::VideoClip& c) -> Outcome<void> {
        // Checked after the clip lookup, so an unknown clip is reported ahead of a bad duration.
        if (!finite(duration)) return fail(kNotFinite);
        // The request carries no direction or easing, so each new transition starts with Left and
        // Linear.
        const core::Transition t{model_transition_type(transition_type), duration, core::TransitionDirection::Left,
                                 core::Easing::Linear};
        edge_of(c, edge) = t;
        // Logs the stored type, so a Custom request appears under the name of the cross dissolve.
        log().info("Added {} transition ({}) to clip {} for {:.2f}s", core::display_name(t.transition_type), io(edge),
                   clip_id, duration);
        return {};
      },
      [&](core::AudioClip& c) -> Outcome<void> {
        if (!finite(duration)) return fail(kNotFinite);
        fade_of(c, edge) = duration;
        log().info("Added {} to audio clip {} for {:.2f}s", fade_name(edge), clip_id, duration);
        return {};
      });
}

// Succeeds even if the edge had no transition or fade, so repeating the call is harmless.
Outcome<void> remove_transition(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, TransitionEdge edge) {
  return on_clip(
      ctx, clip_id, clip_type,
      [&](core::VideoClip& c) -> Outcome<void> {
        edge_of(c, edge).reset();
        log().info("Removed transition ({}) from clip {}", io(edge), clip_id);
        return {};
      },
      [&](core::AudioClip& c) -> Outcome<void> {
        // A length of zero stands for no fade.
        fade_of(c, edge) = 0.0;
        log().info("Removed {} from audio clip {}", fade_name(edge), clip_id);
        return {};
      });
}

Outcome<void> set_transition_duration(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                                      TransitionEdge edge, double duration) {
  return on_clip(
      ctx, clip_id, clip_type,
      [&](core::VideoClip& c) -> Outcome<void> {
        auto& t = edge_of(c, edge);
        // Tested before the duration and before t is dereferenced. A video edge needs a transition
        // already in place, because a duration alone does not say which type to create.
        if (!t) return fail(edge == TransitionEdge::End ? "No transition at end edge" : "No transition at start edge");
        if (!finite(duration)) return fail(kNotFinite);
        t->duration = duration;
        log().info("Set transition ({}) duration on clip {} to {:.2f}s", io(edge), clip_id, duration);
        return {};
      },
      [&](core::AudioClip& c) -> Outcome<void> {
        // Audio has no such condition: setting 1.5 on a clip without a fade gives it a fade of 1.5
        // s.
        if (!finite(duration)) return fail(kNotFinite);
        fade_of(c, edge) = duration;
        log().info("Set {} duration on audio clip {} to {:.2f}s", fade_name(edge), clip_id, duration);
        return {};
      });
}

ToolOutcome add_transition(ToolContext& ctx, const AddTransitionParams& p) {
  return ok_result(add_transition(ctx, p.clip_id, p.clip_type, p.edge, p.transition_type, p.duration));
}
ToolOutcome remove_transition(ToolContext& ctx, const RemoveTransitionParams& p) {
  return ok_result(remove_transition(ctx, p.clip_id, p.clip_type, p.edge));
}
ToolOutcome set_transition_duration(ToolContext& ctx, const SetTransitionDurationParams& p) {
  return ok_result(set_transition_duration(ctx, p.clip_id, p.clip_type, p.edge, p.duration));
}

}  // namespace transition_ops
}  // namespace ve::tools
