#pragma once
// Effects on video and audio clips. Effects are only stored here; export and
// preview interpret them. Any effect kind may sit on either kind of clip.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ve/core/timeline.hpp"
#include "ve/json/value.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"
#include "ve/tools/tool_enums.hpp"

namespace ve::tools {

// The effect kind a name stands for, compared in lower case ("HUE",
// "hue_shift" and "HueShift" are all hue_shift; "eq" is equalizer, "echo"
// delay); any other name is a custom effect carrying the name as given.
core::EffectType effect_type_from_name(std::string_view name);

// A parameter value from JSON: a string is text, a boolean a boolean, any
// number a 64-bit float; null, arrays and objects have none.
std::optional<core::EffectParamValue> effect_param_from_json(const json::Value& value);

namespace effect_ops {

// Appends a new enabled effect of the named kind; members of a `params`
// object become its parameters (those without a value form are skipped).
Outcome<void> add_effect(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type, std::string_view effect_name,
                         const std::optional<json::Value>& params);

// Removes every effect of the named kind; succeeds when there was none.
Outcome<void> remove_effect(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                            std::string_view effect_name);

// Sets one parameter of the clip's first effect of the named kind.
Outcome<void> set_effect_param(ToolContext& ctx, const core::Id& clip_id, ClipType clip_type,
                               std::string_view effect_name, const std::string& param_name, const json::Value& value);

// Logs the 18 effect names; Count with their number. Looks at no project.
ToolResult list_effects();

// The tools over their parameter records; each returns Ok.
ToolOutcome add_effect(ToolContext& ctx, const AddEffectParams& p);
ToolOutcome remove_effect(ToolContext& ctx, const RemoveEffectParams& p);
ToolOutcome set_effect_param(ToolContext& ctx, const SetEffectParamParams& p);

}  // namespace effect_ops
}  // namespace ve::tools
