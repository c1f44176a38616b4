#pragma once
// Keyframe tracks of video and audio clips. Keyframe times are seconds from
// the clip's start; keyframes within 1 ms of each other count as the same.

#include <cstdint>
#include <optional>

#include "ve/core/timeline.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"
#include "ve/tools/tool_enums.hpp"

namespace ve::tools {

// The model property a tool property addresses; `scale` addresses scale_x.
core::KeyframeProperty model_property(ToolKeyframeProperty property) noexcept;
core::Interpolation model_interpolation(ToolInterpolation interpolation) noexcept;

namespace keyframe_ops {

// Adds the keyframe (linear when no interpolation is given) to the clip's
// track of the property, replacing keyframes within 1 ms; the track is made
// when the clip has none.
Outcome<void> add_keyframe(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, ToolKeyframeProperty property,
                           double time, double value, std::optional<ToolInterpolation> interpolation);

// Removes every keyframe within 1 ms of `time`; nothing to remove is no error.
Outcome<void> delete_keyframe(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                              ToolKeyframeProperty property, double time);

// Changes the first keyframe less than 1 ms from `time`; none there is no error.
Outcome<void> set_keyframe_value(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                                 ToolKeyframeProperty property, double time, double value,
                                 std::optional<ToolInterpolation> interpolation);

// The number of keyframes of the property's track, or of all tracks.
Outcome<std::uint64_t> list_keyframes(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                                      std::optional<ToolKeyframeProperty> property);

// The tools over their parameter records: Count for ListKeyframes, Ok otherwise.
ToolOutcome add_keyframe(ToolContext& ctx, const AddKeyframeParams& p);
ToolOutcome delete_keyframe(ToolContext& ctx, const DeleteKeyframeParams& p);
ToolOutcome set_keyframe_value(ToolContext& ctx, const SetKeyframeValueParams& p);
ToolOutcome list_keyframes(ToolContext& ctx, const ListKeyframesParams& p);

}  // namespace keyframe_ops
}  // namespace ve::tools
