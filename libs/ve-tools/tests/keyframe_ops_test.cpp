// Keyframe tracks of clips.

#include "ve/tools/keyframe_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;
using ::testing::ElementsAre;

// Helpers for driving one clip's keyframes through the tool calls and reading the result back from
// the model.
class EditKeyframes : public EditTest {
 protected:
  // Collects the times in stored order without sorting, so a comparison with ElementsAre checks
  // the order within the track as well as the number of keyframes. A property that has no track
  // gives an empty vector.
  std::vector<double> times(const core::Id& v, core::KeyframeProperty p) {
    std::vector<double> out;
    for (const auto& t : V(v).keyframes)
      if (t.property == p)
        for (const auto& k : t.keyframes) out.push_back(k.time);
    return out;
  }
  // Leaves the interpolation out, so keyframes added this way get the default of the parameters.
  ToolOutcome add(const core::Id& v, ToolKeyframeProperty p, double time, double value) {
    return keyframe_ops::add_keyframe(
        ctx, {.clip_id = v, .clip_type = ClipType::Video, .property = p, .time = time, .value = value});
  }
};

TEST_F(EditKeyframes, KeyframesWithinAMillisecondAreReplaced) {
  const core::Id v = video(0.0, 5.0);
  ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 1.0, 0.5));
  // 1.0005 is 0.0005 s from the keyframe at 1.0, so it replaces that one, and the stored time
  // becomes 1.0005 instead of staying at 1.0.
  ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 1.0005, 0.7));
  EXPECT_THAT(times(v, core::KeyframeProperty::Opacity), ElementsAre(1.0005));
  // 1.002 is 0.0015 s from 1.0005, outside the tolerance, so it becomes a keyframe of its own. The
  // later one at 0.5 is sorted in at the front.
  ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 1.002, 0.9));
  ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 0.5, 0.1));
  EXPECT_THAT(times(v, core::KeyframeProperty::Opacity), ElementsAre(0.5, 1.0005, 1.002));
  EXPECT_EQ(V(v).keyframes[0].keyframes[0].interpolation, core::Interpolation::Linear);
}

TEST_F(EditKeyframes, ScaleAddressesTheScaleXTrack) {
  const core::Id v = video(0.0, 5.0);
  ASSERT_TRUE(add(v, ToolKeyframeProperty::ScaleX, 1.0, 2.0));
  // Scale has no track of its own: the keyframe joins the ScaleX track made by the call before. A
  // second track here would mean that the two names no longer share their keyframes.
  ASSERT_TRUE(keyframe_ops::add_keyframe(ctx, {.clip_id = v,
                                               .clip_type = ClipType::Video,
                                               .property = ToolKeyframeProperty::Scale,
                                               .time = 2.0,
                                               .value = 3.0,
                                               .interpolation = ToolInterpolation::EaseInOut}));
  ASSERT_EQ(V(v).keyframes.size(), 1u);
  EXPECT_EQ(V(v).keyframes[0].property, core::KeyframeProperty::ScaleX);
  // Index 1 is the keyframe added through Scale at 2.0, which sorts after the one at 1.0.
  EXPECT_EQ(V(v).keyframes[0].keyframes[1].interpolation, core::Interpolation::EaseInOut);
}

TEST_F(EditKeyframes, DeleteAtTheMillisecondAndSetBelowIt) {
  const core::Id v = video(0.0, 5.0);
  // 0 and 0.001 are exactly 0.001 apart as doubles.
  ASSERT_TRUE(add(v, ToolKeyframeProperty::Rotation, 0.0, 10.0));
  // Targets the Rotation keyframe near the given time; nullopt leaves the interpolation out of the
  // request.
  const auto set = [&](double time, double value, std::optional<ToolInterpolation> interpolation) {
    return keyframe_ops::set_keyframe_value(ctx, {.clip_id = v,
                                                  .clip_type = ClipType::Video,
                                                  .property = ToolKeyframeProperty::Rotation,
                                                  .time = time,
                                                  .value = value,
                                                  .interpolation = interpolation});
  };
  // A distance of exactly 0.001 is no match for set, which needs less than that. The call still
  // succeeds and the value stays 10, so success does not prove that a keyframe was changed.
  ASSERT_TRUE(set(0.001, 99.0, std::nullopt));
  EXPECT_EQ(V(v).keyframes[0].keyframes[0].value, 10.0);
  // 0.0009 is below the tolerance, so the keyframe at 0 takes both the new value and the new
  // interpolation.
  ASSERT_TRUE(set(0.0009, 45.0, ToolInterpolation::Hold));
  EXPECT_EQ(V(v).keyframes[0].keyframes[0].value, 45.0);
  EXPECT_EQ(V(v).keyframes[0].keyframes[0].interpolation, core::Interpolation::Hold);
  // Delete includes the boundary that set leaves out: at a distance of exactly 0.001 the keyframe
  // at 0 is removed.
  ASSERT_TRUE(keyframe_ops::delete_keyframe(
      ctx, {.clip_id = v, .clip_type = ClipType::Video, .property = ToolKeyframeProperty::Rotation, .time = 0.001}));
  EXPECT_TRUE(V(v).keyframes[0].keyframes.empty());  // the emptied track stays
  // Deleting from a property without a track counts as success, not as an error.
  EXPECT_TRUE(keyframe_ops::delete_keyframe(
      ctx, {.clip_id = v, .clip_type = ClipType::Video, .property = ToolKeyframeProperty::Pan, .time = 0.0}));
}

TEST_F(EditKeyframes, NonFiniteTimesAndValuesChangeNothing) {
  const core::Id v = video(0.0, 5.0);
  ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 1.0, 0.5));
  // The whole sequence is kept for comparison, so a change outside the keyframe list would show as
  // well.
  const core::Sequence before = seq();
  EXPECT_FALSE(add(v, ToolKeyframeProperty::Opacity, NAN, 0.5));
  // Volume has no track yet. The final comparison therefore also shows that the refused add left
  // no empty track behind.
  EXPECT_FALSE(add(v, ToolKeyframeProperty::Volume, 1.0, INFINITY));
  EXPECT_FALSE(keyframe_ops::delete_keyframe(
      ctx, {.clip_id = v, .clip_type = ClipType::Video, .property = ToolKeyframeProperty::Opacity, .time = NAN}));
  // The time matches an existing keyframe, so it is the value alone that makes this call fail.
  EXPECT_FALSE(keyframe_ops::set_keyframe_value(ctx, {.clip_id = v,
                                                      .clip_type = ClipType::Video,
                                                      .property = ToolKeyframeProperty::Opacity,
                                                      .time = 1.0,
                                                      .value = NAN}));
  EXPECT_EQ(seq(), before);
}

TEST_F(EditKeyframes, ListCountsOneTrackOrAll) {
  const core::Id a = audio(0.0, 5.0);
  // Three Volume and two Pan keyframes: the unequal numbers make a count of the wrong track
  // visible.
  for (double t : {0.0, 1.0, 2.0})
    ASSERT_TRUE(keyframe_ops::add_keyframe(
        ctx, {.clip_id = a, .clip_type = ClipType::Audio, .property = ToolKeyframeProperty::Volume, .time = t}));
  for (double t : {0.0, 1.0})
    ASSERT_TRUE(keyframe_ops::add_keyframe(
        ctx, {.clip_id = a, .clip_type = ClipType::Audio, .property = ToolKeyframeProperty::Pan, .time = t}));
  // Without a property the count is the sum over the tracks, 3 + 2 = 5; with one it covers that
  // track alone, and a property without a track counts 0 instead of failing.
  const auto count = [&](std::optional<ToolKeyframeProperty> p) {
    return std::get<results::Count>(
               keyframe_ops::list_keyframes(ctx, {.clip_id = a, .clip_type = ClipType::Audio, .property = p})
                   ->as_variant())
        .count;
  };
  EXPECT_EQ(count(std::nullopt), 5u);
  EXPECT_EQ(count(ToolKeyframeProperty::Pan), 2u);
  EXPECT_EQ(count(ToolKeyframeProperty::Opacity), 0u);
}

}  // namespace
}  // namespace ve::tools
