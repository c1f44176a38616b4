/*
 * Exercises the effect operations from a tool's plain names and JSON values down to the effects
 * stored on a clip. The two free conversions, name to effect type and JSON to parameter value, are
 * checked alone first. The fixture tests then add, remove and change effects through the shared
 * ctx and read the clip back with A() or V(), so they also show how the operations use those
 * conversions. Failures are compared by exact message, which makes the wording and the order of
 * the checks part of the contract.
 */
#include "ve/tools/effect_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;
using ::testing::ElementsAre;

// Matching ignores case, and an accepted underscore may be left out, but a space is not treated
// the same way: "Hue_Shift" and "hueshift" both give HueShift, while "hue shift" falls through to
// Custom. The fallback keeps the caller's spelling, so "MyFx" is stored with its capitals. No name
// is refused; even the empty one becomes a Custom.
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

// Integers are widened to double, so an unsigned 4 comes back as 4.0 and a signed -3 as -3.0.
// Booleans and strings keep their kind.
TEST(EditEffectParamFromJson, NumbersBecomeFloatsAndContainersHaveNoValue) {
  EXPECT_EQ(effect_param_from_json(json::Value::make_u64(4)), core::EffectParamValue(4.0));
  EXPECT_EQ(effect_param_from_json(json::Value::make_i64(-3)), core::EffectParamValue(-3.0));
  EXPECT_EQ(effect_param_from_json(json::Value::make_f64(0.5)), core::EffectParamValue(0.5));
  EXPECT_EQ(effect_param_from_json(json::Value::make_string("soft")), core::EffectParamValue(std::string("soft")));
  EXPECT_EQ(effect_param_from_json(json::Value::make_bool(true)), core::EffectParamValue(true));
  // Null, like the containers below, yields nullopt and not some default, which lets callers tell
  // an unusable value from a real one.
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
  // An array has no parameter form, so this member is dropped without failing the call: four
  // members go in and three are stored.
  members.push_back({"taps", json::Value::make_array({json::Value::make_u64(1)})});
  ASSERT_TRUE(effect_ops::add_effect(
      ctx, {.clip_id = a, .clip_type = ClipType::Audio, .effect_name = "Reverb", .params = json::Value(members)}));
  // Same kind again, in another case and without parameters. It is appended as a second effect and
  // not merged into the first.
  ASSERT_TRUE(effect_ops::add_effect(ctx, {.clip_id = a, .clip_type = ClipType::Audio, .effect_name = "reverb"}));
  const auto& effects = A(a).effects;
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0].effect_type, core::EffectType(core::effect::Reverb{}));
  EXPECT_TRUE(effects[0].enabled);
  EXPECT_EQ(effects[0].params.size(), 3u);
  EXPECT_EQ(effects[0].params.at("amount"), core::EffectParamValue(4.0));
  EXPECT_EQ(effects[0].params.at("mode"), core::EffectParamValue(std::string("hall")));
  EXPECT_EQ(effects[0].params.at("wet"), core::EffectParamValue(false));
  // Two effects of one kind on one clip still need distinct ids.
  EXPECT_NE(effects[0].id, effects[1].id);

  // The clip exists, but as audio. The lookup follows clip_type, so the same id is not found among
  // the video clips.
  EXPECT_EQ(effect_ops::add_effect(ctx, {.clip_id = a, .clip_type = ClipType::Video, .effect_name = "blur"}).error(),
            "Video clip not found");
}

TEST_F(EditEffects, RemoveEffectDropsEveryEffectOfTheKind) {
  const core::Id v = video(0.0, 1.0);
  // "equalizer" and "EQ" resolve to one type, so the clip holds two equalizers with a blur between
  // them.
  for (const char* name : {"equalizer", "blur", "EQ"})
    ASSERT_TRUE(effect_ops::add_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = name}));
  // Removal compares types, not the names used when adding: "eq" takes out the first and third
  // effects and leaves the blur.
  ASSERT_TRUE(effect_ops::remove_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "eq"}));
  ASSERT_EQ(V(v).effects.size(), 1u);
  EXPECT_EQ(V(v).effects[0].effect_type, core::EffectType(core::effect::Blur{}));
  // With no equalizer left, removal still succeeds, so repeating it is harmless to a caller.
  EXPECT_TRUE(effect_ops::remove_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "eq"}));
}

TEST_F(EditEffects, SetEffectParamChecksTheValueBeforeTheClip) {
  const core::Id v = video(0.0, 1.0);
  // Both the clip id and the value are bad here. Getting the value's message proves that the
  // conversion is checked before the clip is looked up.
  EXPECT_EQ(effect_ops::set_effect_param(ctx, {.clip_id = core::Id("none"),
                                               .clip_type = ClipType::Video,
                                               .effect_name = "blur",
                                               .param_name = "radius",
                                               .value = json::Value()})
                .error(),
            "Unsupported parameter value type");
  // Value and clip are fine now, but the clip has no blur. Setting a parameter does not add the
  // missing effect.
  EXPECT_EQ(effect_ops::set_effect_param(ctx, {.clip_id = v,
                                               .clip_type = ClipType::Video,
                                               .effect_name = "blur",
                                               .param_name = "radius",
                                               .value = json::Value::make_f64(2.0)})
                .error(),
            "Effect not found on clip");
  // Two effects with the same name show which one a write reaches: the first match changes and the
  // second stays without parameters.
  ASSERT_TRUE(effect_ops::add_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "MyFx"}));
  ASSERT_TRUE(effect_ops::add_effect(ctx, {.clip_id = v, .clip_type = ClipType::Video, .effect_name = "MyFx"}));
  // The second pass writes to an existing key, so 3.5 must replace 2.0.
  for (double radius : {2.0, 3.5})
    ASSERT_TRUE(effect_ops::set_effect_param(ctx, {.clip_id = v,
                                                   .clip_type = ClipType::Video,
                                                   .effect_name = "MyFx",
                                                   .param_name = "radius",
                                                   .value = json::Value::make_f64(radius)}));
  EXPECT_EQ(V(v).effects[0].params.at("radius"), core::EffectParamValue(3.5));
  EXPECT_TRUE(V(v).effects[1].params.empty());
  // A custom name matches only with its own case.
  EXPECT_EQ(effect_ops::set_effect_param(ctx, {.clip_id = v,
                                               .clip_type = ClipType::Video,
                                               .effect_name = "myfx",
                                               .param_name = "radius",
                                               .value = json::Value::make_f64(1.0)})
                .error(),
            "Effect not found on clip");
}

TEST_F(EditEffects, ListEffectsNeedsNoProject) {
  drop_active_sequence();
  // list_effects takes no context, hence no sequence is needed. The count is exact and has to be
  // updated together with the list of effects.
  EXPECT_EQ(std::get<results::Count>(effect_ops::list_effects().as_variant()).count, 18u);
}

}  // namespace
}  // namespace ve::tools
