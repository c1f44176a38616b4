/*
 * Sets scale, position, rotation, opacity and crop on a video clip's transform. The setters go
 * through with_transform, which finds the sequence and the clip, checks the numbers and only then
 * runs the setter's lambda on the transform. Scale, position and rotation are refused when a value
 * does not fit, while opacity and crop are limited to 0 to 1 instead.
 */
#include "ve/tools/transform_ops.hpp"

#include "edit_support.hpp"

namespace ve::tools::transform_ops {

using namespace editing;

namespace {

// Runs f(transform) on the video clip once every value fits a 32-bit field.
template <class F>
Outcome<void> with_transform(ToolContext& ctx, const core::Id& clip_id, std::initializer_list<double> values, F&& f) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  auto found = require_clip<core::VideoClip>(**seq, clip_id);
  if (!found) return std::unexpected(found.error());
  // All values are checked before f runs, so a bad y cannot leave a new x behind. An empty list
  // passes.
  for (double v : values)
    if (!finite_as_f32(v)) return fail(kNotFinite);
  f((*found)->transform);
  return {};
}

// Limits before narrowing: 1.7 becomes 1.0 and -0.2 becomes 0.0.
float unit(double v) { return static_cast<float>(clamp_num(v, 0.0, 1.0)); }

}  // namespace

Outcome<void> set_scale(ToolContext& ctx, const core::Id& clip_id, double scale, std::optional<double> scale_x,
                        std::optional<double> scale_y) {
  // An axis without its own value takes the common one: scale 2 with scale_x 0.5 gives 0.5 by 2.
  const double x = scale_x.value_or(scale);
  const double y = scale_y.value_or(scale);
  return with_transform(ctx, clip_id, {x, y}, [&](core::Transform& t) {
    t.scale_x = static_cast<float>(x);
    t.scale_y = static_cast<float>(y);
  });
}

Outcome<void> set_position(ToolContext& ctx, const core::Id& clip_id, double x, double y) {
  return with_transform(ctx, clip_id, {x, y}, [&](core::Transform& t) {
    t.position_x = static_cast<float>(x);
    t.position_y = static_cast<float>(y);
  });
}

Outcome<void> set_rotation(ToolContext& ctx, const core::Id& clip_id, double rotation) {
  return with_transform(ctx, clip_id, {rotation},
                        [&](core::Transform& t) { t.rotation = static_cast<float>(rotation); });
}

Outcome<void> set_opacity(ToolContext& ctx, const core::Id& clip_id, double opacity) {
  // No values are handed over for checking, because unit limits the number in the lambda.
  return with_transform(ctx, clip_id, {}, [&](core::Transform& t) { t.opacity = unit(opacity); });
}

Outcome<void> crop_clip(ToolContext& ctx, const core::Id& clip_id, double left, double right, double top,
                        double bottom) {
  // Each edge is limited by itself, without regard to the opposite one.
  return with_transform(ctx, clip_id, {}, [&](core::Transform& t) {
    t.crop_left = unit(left);
    t.crop_right = unit(right);
    t.crop_top = unit(top);
    t.crop_bottom = unit(bottom);
  });
}

// These overloads unpack the params and turn the outcome into a tool result.
ToolOutcome set_scale(ToolContext& ctx, const SetScaleParams& p) {
  return ok_result(set_scale(ctx, p.clip_id, p.scale, p.scale_x, p.scale_y));
}
ToolOutcome set_position(ToolContext& ctx, const SetPositionParams& p) {
  return ok_result(set_position(ctx, p.clip_id, p.x, p.y));
}
ToolOutcome set_rotation(ToolContext& ctx, const SetRotationParams& p) {
  return ok_result(set_rotation(ctx, p.clip_id, p.rotation));
}
ToolOutcome set_opacity(ToolContext& ctx, const SetOpacityParams& p) {
  return ok_result(set_opacity(ctx, p.clip_id, p.opacity));
}
ToolOutcome crop_clip(ToolContext& ctx, const CropClipParams& p) {
  return ok_result(crop_clip(ctx, p.clip_id, p.left, p.right, p.top, p.bottom));
}

}  // namespace ve::tools::transform_ops
