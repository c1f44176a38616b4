#pragma once
// Transitions on the edges of video clips and fades on the edges of audio
// clips. Missing clips are reported with their id ("Video clip not found: {}").

#include "ve/core/timeline.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"
#include "ve/tools/tool_enums.hpp"

namespace ve::tools {

// The model type of a tool transition type; custom gives cross_dissolve.
core::TransitionType model_transition_type(ToolTransitionType type) noexcept;

namespace transition_ops {

// A transition (direction left, linear easing) on a video clip's edge,
// replacing one that is there; on an audio clip the fade of that edge.
Outcome<void> add_transition(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, TransitionEdge edge,
                             ToolTransitionType transition_type, double duration);
// Clears the edge's transition or fade; succeeds when there is none.
Outcome<void> remove_transition(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, TransitionEdge edge);
// The duration of the edge's transition ("No transition at end edge" when a
// video clip has none) or fade (always set).
Outcome<void> set_transition_duration(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                                      TransitionEdge edge, double duration);

// The tools over their parameter records; each returns Ok.
ToolOutcome add_transition(ToolContext& ctx, const AddTransitionParams& p);
ToolOutcome remove_transition(ToolContext& ctx, const RemoveTransitionParams& p);
ToolOutcome set_transition_duration(ToolContext& ctx, const SetTransitionDurationParams& p);

}  // namespace transition_ops
}  // namespace ve::tools
