// Effects and keyframes.

#include "ve/tools/effect_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_fixture.hpp"
#include "ve/tools/keyframe_ops.hpp"

namespace ve::tools {
namespace {

using ::testing::ElementsAre;
using testing::EditTest;

TEST(EditEffectTypeFromName, AcceptedNamesInAnyCaseAndCustomOtherwise) {
    struct Case {
        std::string_view name;
        core::EffectType type;
    };
    const Case cases[] = {
        {"HUE", core::effect::HueShift{}},
        {"Hue_Shift", core::effect::HueShift{}},
        {"hueshift", core::effect::HueShift{}},
        {"eq", core::effect::Equalizer{}},
        {"Equalizer", core::effect::Equalizer{}},
        {"echo", core::effect::Delay{}},
        {"delay", core::effect::Delay{}},
        {"ColorCorrect", core::effect::ColorCorrect{}},
        {"chromatic_aberration", core::effect::ChromaticAberration{}},
        {"DeNoise", core::effect::NoiseReduction{}},
        {"noisereduction", core::effect::NoiseReduction{}},
        {"LUT", core::effect::Lut{}},
        {"MyFx", core::effect::Custom{"MyFx"}},
        {"hue shift", core::effect::Custom{"hue shift"}},
        {"blur", core::effect::Blur{}},
        {"custom", core::effect::Custom{"custom"}},
        {"", core::effect::Custom{""}},
    };
    for (const Case& c : cases) EXPECT_EQ(effect_type_from_name(c.name), c.type) << c.name;
}

TEST(EditEffectParamFromJson, NumbersBecomeFloatsAndContainersHaveNoValue) {
    EXPECT_EQ(effect_param_from_json(json::Value::make_u64(4)), core::EffectParamValue(4.0));
    EXPECT_EQ(effect_param_from_json(json::Value::make_i64(-3)), core::EffectParamValue(-3.0));
    EXPECT_EQ(effect_param_from_json(json::Value::make_f64(0.5)), core::EffectParamValue(0.5));
    EXPECT_EQ(effect_param_from_json(json::Value::make_string("soft")), core::EffectParamValue(std::string("soft")));
    EXPECT_EQ(effect_param_from_json(json::Value::make_bool(true)), core::EffectParamValue(true));
    EXPECT_EQ(effect_param_from_json(json::Value()), std::nullopt);
    EXPECT_EQ(effect_param_from_json(json::Value::make_array()), std::nullopt);
    EXPECT_EQ(effect_param_from_json(json::Value::make_object()), std::nullopt);
}

class EditEffects : public EditTest {};

TEST_F(EditEffects, AddEffectStoresTheParametersThatConvert) {
    const core::Id a = audio(0.0, 1.0);
    json::Value::Object members;
    members.push_back({"amount", json::Value::make_u64(4)});
    members.push_back({"mode", json::Value::make_string("hall")});
    members.push_back({"wet", json::Value::make_bool(false)});
    members.push_back({"taps", json::Value::make_array({json::Value::make_u64(1)})});
    ASSERT_TRUE(effect_ops::add_effect(
        ctx, {.clip_id = a, .clip_type = ClipType::Audio, .effect_name = "Reverb", .params = json::Value(members)}));
    ASSERT_TRUE(effect_ops::add_effect(ctx, {.clip_id = a, .clip_type = ClipType::Audio, .effect_name = "reverb"}));
    const auto& effects = A(a).effects;
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0].effect_type, core::EffectType(core::effect::Reverb{}));
    EXPECT_TRUE(effects[0].enabled);
    EXPECT_EQ(effects[0].params.size(), 3u);
    EXPECT_EQ(effects[0].params.at("amount"), core::EffectParamValue(4.0));
    EXPECT_EQ(effects[0].params.at("mode"), core::EffectParamValue(std::string("hall")));
    EXPECT_EQ(effects[0].params.at("wet"), core::EffectParamValue(false));
    EXPECT_NE(effects[0].id, effects[1].id);

    EXPECT_EQ(effect_ops::add_effect(ctx, {.clip_id = a, .clip_type = ClipType::Video, .effect_name = "blur"}).error(),
              "Video clip not found");
}

TEST_F(EditEffects, RemoveEffectDropsEveryEffectOfTheKind) {
    const core::Id v = video(0.0, 1.0);
    for (const char* name : {"equalizer", "blur", "EQ"})
        ASSERT_TRUE(effect_ops::add_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = name}));
    ASSERT_TRUE(effect_ops::remove_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "eq"}));
    ASSERT_EQ(V(v).effects.size(), 1u);
    EXPECT_EQ(V(v).effects[0].effect_type, core::EffectType(core::effect::Blur{}));
    EXPECT_TRUE(effect_ops::remove_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "eq"}));
}

TEST_F(EditEffects, SetEffectParamChecksTheValueBeforeTheClip) {
    const core::Id v = video(0.0, 1.0);
    EXPECT_EQ(effect_ops::set_effect_param(ctx, {.clip_id = core::Id("none"), .clip_type = ClipType::Video,
                                                 .effect_name = "blur", .param_name = "radius", .value = json::Value()})
                  .error(),
              "Unsupported parameter value type");
    EXPECT_EQ(effect_ops::set_effect_param(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "blur",
                                                 .param_name = "radius", .value = json::Value::make_f64(2.0)})
                  .error(),
              "Effect not found on clip");
    ASSERT_TRUE(effect_ops::add_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "MyFx"}));
    ASSERT_TRUE(effect_ops::add_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "MyFx"}));
    for (double radius : {2.0, 3.5})
        ASSERT_TRUE(effect_ops::set_effect_param(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "MyFx",
                                                       .param_name = "radius", .value = json::Value::make_f64(radius)}));
    EXPECT_EQ(V(v).effects[0].params.at("radius"), core::EffectParamValue(3.5));
    EXPECT_TRUE(V(v).effects[1].params.empty());
    // A custom name matches only with its own case.
    EXPECT_EQ(effect_ops::set_effect_param(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "myfx",
                                                 .param_name = "radius", .value = json::Value::make_f64(1.0)})
                  .error(),
              "Effect not found on clip");
}

TEST_F(EditEffects, ListEffectsNeedsNoProject) {
    drop_active_sequence();
    EXPECT_EQ(std::get<results::Count>(effect_ops::list_effects().as_variant()).count, 18u);
}

// ---------------------------------------------------------------- keyframes

class EditKeyframes : public EditTest {
protected:
    std::vector<double> times(const core::Id& v, core::KeyframeProperty p) {
        std::vector<double> out;
        for (const auto& t : V(v).keyframes)
            if (t.property == p)
                for (const auto& k : t.keyframes) out.push_back(k.time);
        return out;
    }
    ToolOutcome add(const core::Id& v, ToolKeyframeProperty p, double time, double value) {
        return keyframe_ops::add_keyframe(
            ctx, {.clip_id = v, .clip_type = ClipType::Video, .property = p, .time = time, .value = value});
    }
};

TEST_F(EditKeyframes, KeyframesWithinAMillisecondAreReplaced) {
    const core::Id v = video(0.0, 5.0);
    ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 1.0, 0.5));
    ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 1.0005, 0.7));
    EXPECT_THAT(times(v, core::KeyframeProperty::Opacity), ElementsAre(1.0005));
    ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 1.002, 0.9));
    ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 0.5, 0.1));
    EXPECT_THAT(times(v, core::KeyframeProperty::Opacity), ElementsAre(0.5, 1.0005, 1.002));
    EXPECT_EQ(V(v).keyframes[0].keyframes[0].interpolation, core::Interpolation::Linear);
}

TEST_F(EditKeyframes, ScaleAddressesTheScaleXTrack) {
    const core::Id v = video(0.0, 5.0);
    ASSERT_TRUE(add(v, ToolKeyframeProperty::ScaleX, 1.0, 2.0));
    ASSERT_TRUE(keyframe_ops::add_keyframe(ctx, {.clip_id = v, .clip_type = ClipType::Video,
                                                 .property = ToolKeyframeProperty::Scale, .time = 2.0, .value = 3.0,
                                                 .interpolation = ToolInterpolation::EaseInOut}));
    ASSERT_EQ(V(v).keyframes.size(), 1u);
    EXPECT_EQ(V(v).keyframes[0].property, core::KeyframeProperty::ScaleX);
    EXPECT_EQ(V(v).keyframes[0].keyframes[1].interpolation, core::Interpolation::EaseInOut);
}

TEST_F(EditKeyframes, DeleteAtTheMillisecondAndSetBelowIt) {
    const core::Id v = video(0.0, 5.0);
    // 0 and 0.001 are exactly 0.001 apart as doubles.
    ASSERT_TRUE(add(v, ToolKeyframeProperty::Rotation, 0.0, 10.0));
    const auto set = [&](double time, double value, std::optional<ToolInterpolation> interpolation) {
        return keyframe_ops::set_keyframe_value(ctx, {.clip_id = v, .clip_type = ClipType::Video,
                                                      .property = ToolKeyframeProperty::Rotation, .time = time,
                                                      .value = value, .interpolation = interpolation});
    };
    ASSERT_TRUE(set(0.001, 99.0, std::nullopt));
    EXPECT_EQ(V(v).keyframes[0].keyframes[0].value, 10.0);
    ASSERT_TRUE(set(0.0009, 45.0, ToolInterpolation::Hold));
    EXPECT_EQ(V(v).keyframes[0].keyframes[0].value, 45.0);
    EXPECT_EQ(V(v).keyframes[0].keyframes[0].interpolation, core::Interpolation::Hold);
    ASSERT_TRUE(keyframe_ops::delete_keyframe(
        ctx, {.clip_id = v, .clip_type = ClipType::Video, .property = ToolKeyframeProperty::Rotation, .time = 0.001}));
    EXPECT_TRUE(V(v).keyframes[0].keyframes.empty());  // the emptied track stays
    EXPECT_TRUE(keyframe_ops::delete_keyframe(
        ctx, {.clip_id = v, .clip_type = ClipType::Video, .property = ToolKeyframeProperty::Pan, .time = 0.0}));
}

TEST_F(EditKeyframes, NonFiniteTimesAndValuesChangeNothing) {
    const core::Id v = video(0.0, 5.0);
    ASSERT_TRUE(add(v, ToolKeyframeProperty::Opacity, 1.0, 0.5));
    const core::Sequence before = seq();
    EXPECT_FALSE(add(v, ToolKeyframeProperty::Opacity, NAN, 0.5));
    EXPECT_FALSE(add(v, ToolKeyframeProperty::Volume, 1.0, INFINITY));
    EXPECT_FALSE(keyframe_ops::delete_keyframe(
        ctx, {.clip_id = v, .clip_type = ClipType::Video, .property = ToolKeyframeProperty::Opacity, .time = NAN}));
    EXPECT_FALSE(keyframe_ops::set_keyframe_value(ctx, {.clip_id = v, .clip_type = ClipType::Video,
                                                        .property = ToolKeyframeProperty::Opacity, .time = 1.0,
                                                        .value = NAN}));
    EXPECT_EQ(seq(), before);
}

TEST_F(EditKeyframes, ListCountsOneTrackOrAll) {
    const core::Id a = audio(0.0, 5.0);
    for (double t : {0.0, 1.0, 2.0})
        ASSERT_TRUE(keyframe_ops::add_keyframe(
            ctx, {.clip_id = a, .clip_type = ClipType::Audio, .property = ToolKeyframeProperty::Volume, .time = t}));
    for (double t : {0.0, 1.0})
        ASSERT_TRUE(keyframe_ops::add_keyframe(
            ctx, {.clip_id = a, .clip_type = ClipType::Audio, .property = ToolKeyframeProperty::Pan, .time = t}));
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
