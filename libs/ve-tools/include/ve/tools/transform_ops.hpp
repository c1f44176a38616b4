#pragma once
// The picture transform of video clips. Opacity and crop are limited to
// 0…1; scale, position and rotation are stored as given.

#include <optional>

#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"

namespace ve::tools::transform_ops {

// scale_x and scale_y each from their own value when given, else from `scale`.
Outcome<void> set_scale(ToolContext& ctx, const core::Id& clip_id, double scale, std::optional<double> scale_x,
                        std::optional<double> scale_y);
Outcome<void> set_position(ToolContext& ctx, const core::Id& clip_id, double x, double y);
// Degrees, not wrapped.
Outcome<void> set_rotation(ToolContext& ctx, const core::Id& clip_id, double rotation);
Outcome<void> set_opacity(ToolContext& ctx, const core::Id& clip_id, double opacity);
Outcome<void> crop_clip(ToolContext& ctx, const core::Id& clip_id, double left, double right, double top,
                        double bottom);

// The tools over their parameter records; each returns Ok.
ToolOutcome set_scale(ToolContext& ctx, const SetScaleParams& p);
ToolOutcome set_position(ToolContext& ctx, const SetPositionParams& p);
ToolOutcome set_rotation(ToolContext& ctx, const SetRotationParams& p);
ToolOutcome set_opacity(ToolContext& ctx, const SetOpacityParams& p);
ToolOutcome crop_clip(ToolContext& ctx, const CropClipParams& p);

}  // namespace ve::tools::transform_ops
