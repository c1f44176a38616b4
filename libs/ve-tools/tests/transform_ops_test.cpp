// The picture transform of video clips.

#include "ve/tools/transform_ops.hpp"

#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;

// Checks how edits given as doubles end up in the 32-bit transform of a video clip. Opacity and
// crop are limited to 0 through 1, while scale, position and rotation are refused, with this text
// as the error, when the value has no finite 32-bit form.
constexpr std::string_view kNotFinite = "The edit would store a number that is not finite; nothing was changed";

class EditTransform : public EditTest {};

TEST_F(EditTransform, ScaleFallsBackToTheUniformValue) {
  const core::Id v = video(0.0, 1.0);
  // No scale_x is given, so it takes the uniform 2.0, while scale_y keeps its own 1.0.
  ASSERT_TRUE(transform_ops::set_scale(ctx, {.clip_id = v, .scale = 2.0, .scale_y = 1.0}));
  EXPECT_EQ(V(v).transform.scale_x, 2.0f);
  EXPECT_EQ(V(v).transform.scale_y, 1.0f);
  ASSERT_TRUE(transform_ops::set_position(ctx, {.clip_id = v, .x = -40.0, .y = 12.5}));
  ASSERT_TRUE(transform_ops::set_rotation(ctx, {.clip_id = v, .rotation = 725.0}));
  // Rotation is stored as given: 725 is not wrapped to 5.
  EXPECT_EQ(V(v).transform.position_x, -40.0f);
  EXPECT_EQ(V(v).transform.rotation, 725.0f);
}

TEST_F(EditTransform, OpacityAndCropAreLimitedToTheUnitRange) {
  const core::Id v = video(0.0, 1.0);
  struct Case {
    double given;
    float stored;
  };
  // NaN needs a rule of its own, as it fails every ordered comparison and would pass through a
  // plain clamp; here it becomes 0.
  for (const Case& c : {Case{1.5, 1.0f}, Case{-0.2, 0.0f}, Case{0.25, 0.25f}, Case{NAN, 0.0f}, Case{-INFINITY, 0.0f},
                        Case{INFINITY, 1.0f}}) {
    ASSERT_TRUE(transform_ops::set_opacity(ctx, {.clip_id = v, .opacity = c.given}));
    EXPECT_EQ(V(v).transform.opacity, c.stored) << c.given;
  }
  ASSERT_TRUE(transform_ops::crop_clip(ctx, {.clip_id = v, .left = -0.2, .right = 1.3, .top = 0.1, .bottom = NAN}));
  const core::Transform& t = V(v).transform;
  EXPECT_EQ(t.crop_left, 0.0f);
  EXPECT_EQ(t.crop_right, 1.0f);
  EXPECT_EQ(t.crop_top, 0.1f);
  EXPECT_EQ(t.crop_bottom, 0.0f);
}

TEST_F(EditTransform, ValuesWithoutA32BitFormAreRefused) {
  const core::Id v = video(0.0, 1.0);
  const core::Sequence before = seq();
  // 1e39 is finite as a double but lies above the largest float, about 3.4e38.
  EXPECT_EQ(transform_ops::set_scale(ctx, {.clip_id = v, .scale = 1e39}).error(), kNotFinite);
  // The x is valid, so y must be checked before x is stored, or the comparison with the copy would
  // fail.
  EXPECT_EQ(transform_ops::set_position(ctx, {.clip_id = v, .x = 0.0, .y = NAN}).error(), kNotFinite);
  EXPECT_EQ(transform_ops::set_rotation(ctx, {.clip_id = v, .rotation = INFINITY}).error(), kNotFinite);
  EXPECT_EQ(seq(), before);
  EXPECT_EQ(transform_ops::set_opacity(ctx, {.clip_id = core::Id("x")}).error(), "Video clip not found");
}

}  // namespace
}  // namespace ve::tools
