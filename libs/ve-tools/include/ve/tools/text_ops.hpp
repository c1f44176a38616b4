#pragma once
// Text clips. Text clips have no tracks of their own: their track index is
// stored as given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ve/core/timeline.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"

namespace ve::tools {

// "left" and "right" (exact case) give those alignments, any other text center.
core::TextAlign text_align_from_name(std::string_view name) noexcept;
// "top" and "bottom" (exact case), any other text middle.
core::VerticalAlign vertical_align_from_name(std::string_view name) noexcept;

namespace text_ops {

// A new text clip; each style field that is given replaces the default
// ("Arial", 48, "#FFFFFF", centred).
ToolOutcome add_text(ToolContext& ctx, const AddTextParams& params);
Outcome<void> edit_text(ToolContext& ctx, const core::Id& clip_id, const std::string& text);
// Removes every text clip with the id; succeeds when there is none.
Outcome<void> delete_text(ToolContext& ctx, const core::Id& clip_id);
// Each field that is given replaces the clip's value; `alignment` is read
// like AddText's `align`, opacity is limited to 0…1.
ToolOutcome style_text(ToolContext& ctx, const StyleTextParams& params);

// The tools over their parameter records: ClipId for AddText, Ok otherwise.
ToolOutcome edit_text(ToolContext& ctx, const EditTextParams& p);
ToolOutcome delete_text(ToolContext& ctx, const DeleteTextParams& p);

}  // namespace text_ops
}  // namespace ve::tools
