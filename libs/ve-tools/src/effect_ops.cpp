/*
 * Edits the effect lists of timeline clips: adding an effect, removing effects by type and setting
 * a single parameter. Each edit follows one path: the active sequence is required first, the
 * effect name is turned into a type through a case-insensitive table, JSON values become parameter
 * values, and by_kind then runs the edit on the clip list that the clip type selects. A name the
 * table does not know becomes a Custom effect instead of an error. Values are checked before the
 * clip is touched, so a refused call leaves the project as it was. The overloads taking a
 * parameter record unpack it for those doing the work.
 */
#include "ve/tools/effect_ops.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "edit_support.hpp"
#include "ve/json/writer.hpp"

VE_TOOLS_MODULE_LOG("ve_tools::effect_ops")

namespace ve::tools {

using namespace editing;

namespace {

// Accepted names (lower case) and the index of the kind they give.
constexpr std::array<std::pair<std::string_view, std::size_t>, 26> kEffectNames = {{
    {"blur", 0},
    {"sharpen", 1},
    {"colorcorrect", 2},
    {"color_correct", 2},
    {"brightness", 3},
    {"contrast", 4},
    {"saturation", 5},
    {"hue", 6},
    {"hueshift", 6},
    {"hue_shift", 6},
    {"vignette", 7},
    {"chromaticaberration", 8},
    {"chromatic_aberration", 8},
    {"noise", 9},
    {"grain", 10},
    {"glow", 11},
    {"lut", 12},
    {"eq", 13},
    {"equalizer", 13},
    {"compressor", 14},
    {"denoise", 15},
    {"noisereduction", 15},
    {"noise_reduction", 15},
    {"reverb", 16},
    {"delay", 17},
    {"echo", 17},
}};

// Only A to Z are changed, so the result does not depend on the locale and the bytes of UTF-8 text
// pass through as they are.
std::string ascii_lower(std::string_view text) {
  // The accepted names are ASCII; no other character can lower into one.
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

std::string json_text(const json::Value& value) {
  std::string out;
  json::Writer w(out);
  w.value(value);
  w.finish();
  return out;
}

// Only the double alternative can hold NaN or an infinity; strings and booleans pass.
bool param_finite(const core::EffectParamValue& v) {
  const double* number = std::get_if<double>(&v);
  return number == nullptr || finite(*number);
}

}  // namespace

// "Hue_Shift" is lowered to "hue_shift" and gives kind 6, while "Foo" matches nothing and gives
// Custom with "Foo" in its original case. The dereference relies on each index in the table being
// that of a plain kind.
core::EffectType effect_type_from_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const auto& [accepted, index] : kEffectNames)
    if (accepted == lower) return *core::plain_effect_type(index);
  return core::effect::Custom{std::string(name)};
}

// Every JSON number becomes a double, so 3 is stored as 3.0. Null, arrays and objects give no
// value: add_effect skips such a member, while set_effect_param reports an error.
std::optional<core::EffectParamValue> effect_param_from_json(const json::Value& value) {
  if (value.is_string()) return core::EffectParamValue(value.as_string());
  if (value.is_bool()) return core::EffectParamValue(value.as_bool());
  if (value.is_number()) return core::EffectParamValue(value.to_f64());
  return std::nullopt;
}

namespace effect_ops {

// Appends without looking for an effect of the same type, so adding "blur" twice leaves two blur
// entries on the clip.
Outcome<void> add_effect(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, std::string_view effect_name,
                         const std::optional<json::Value>& params) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  core::Effect effect = core::Effect::create(effect_type_from_name(effect_name));
  if (params && params->is_object())
    for (const json::Value::Member& m : params->as_object())
      if (auto v = effect_param_from_json(m.value)) {
        // One value that is not finite refuses the whole effect; the clip has not been looked up
        // yet, so nothing has to be undone.
        if (!param_finite(*v)) return fail(kNotFinite);
        // When a key is repeated in the JSON object, the last value wins.
        effect.params.insert_or_assign(m.key, std::move(*v));
      }
  // The lambda moves the prepared effect into the clip, so it can serve one call only.
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) -> Outcome<void> {
    auto found = require_clip<Clip>(**seq, clip_id);
    if (!found) return std::unexpected(found.error());
    (*found)->effects.push_back(std::move(effect));
    log().info("Added effect '{}' to clip {} ({})", effect_name, clip_id, core::display_name(clip_type));
    return {};
  });
}

// Erases every effect of the type, not just the first. A clip that has none still gives success.
Outcome<void> remove_effect(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                            std::string_view effect_name) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  const core::EffectType type = effect_type_from_name(effect_name);
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) -> Outcome<void> {
    auto found = require_clip<Clip>(**seq, clip_id);
    if (!found) return std::unexpected(found.error());
    std::erase_if((*found)->effects, [&](const core::Effect& e) { return e.effect_type == type; });
    log().info("Removed effect '{}' from clip {}", effect_name, clip_id);
    return {};
  });
}

// Changes the first effect of the type; later ones of the same type keep their values. It does not
// add a missing effect but fails instead.
Outcome<void> set_effect_param(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                               std::string_view effect_name, const std::string& param_name, const json::Value& value) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  const core::EffectType type = effect_type_from_name(effect_name);
  auto converted = effect_param_from_json(value);
  if (!converted) return fail("Unsupported parameter value type");
  if (!param_finite(*converted)) return fail(kNotFinite);
  return by_kind(clip_type, [&]<class Clip>(std::type_identity<Clip>) -> Outcome<void> {
    auto found = require_clip<Clip>(**seq, clip_id);
    if (!found) return std::unexpected(found.error());
    auto& effects = (*found)->effects;
    const auto it =
        std::find_if(effects.begin(), effects.end(), [&](const core::Effect& e) { return e.effect_type == type; });
    if (it == effects.end()) return fail("Effect not found on clip");
    it->params.insert_or_assign(param_name, std::move(*converted));
    // Logs the JSON value because the converted one has just been moved into the effect.
    log().info("Set effect '{}' param '{}' on clip {} to {}", effect_name, param_name, clip_id, json_text(value));
    return {};
  });
}

// The names go to the log only; the caller gets their count. Custom is left out, since the loop
// stops before its index.
ToolResult list_effects() {
  std::string names;
  for (std::size_t i = 0; i < core::custom_effect_index; ++i) {
    if (i > 0) names += ", ";
    names += core::effect_type_json_names[i];
  }
  log().info("Available effects: {}", names);
  return count_result(core::custom_effect_index);
}

ToolOutcome add_effect(ToolContext& ctx, const AddEffectParams& p) {
  return ok_result(add_effect(ctx, p.clip_id, p.clip_type, p.effect_name, p.params));
}
ToolOutcome remove_effect(ToolContext& ctx, const RemoveEffectParams& p) {
  return ok_result(remove_effect(ctx, p.clip_id, p.clip_type, p.effect_name));
}
ToolOutcome set_effect_param(ToolContext& ctx, const SetEffectParamParams& p) {
  return ok_result(set_effect_param(ctx, p.clip_id, p.clip_type, p.effect_name, p.param_name, p.value));
}

}  // namespace effect_ops
}  // namespace ve::tools
