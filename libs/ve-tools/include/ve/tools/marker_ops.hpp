#pragma once
// Markers of the active sequence, kept in ascending time order.

#include <cstdint>
#include <optional>
#include <string>

#include "ve/core/timeline.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"
#include "ve/tools/tool_enums.hpp"

namespace ve::tools {

core::MarkerColor model_marker_color(ToolMarkerColor color) noexcept;

namespace marker_ops {

// A new marker (blue without a colour), placed after markers at the same
// time. Returns its id.
Outcome<core::Id> add_marker(ToolContext& ctx, double time, const std::string& name,
                             std::optional<ToolMarkerColor> color, const std::optional<std::string>& comment);
// Removes every marker with the id; succeeds when there is none.
Outcome<void> delete_marker(ToolContext& ctx, const core::Id& marker_id);
// Puts the playhead on the marker (not limited to the sequence's length).
Outcome<void> go_to_marker(ToolContext& ctx, const core::Id& marker_id);
// Logs every marker; Count with their number.
ToolOutcome list_markers(ToolContext& ctx);
Outcome<void> rename_marker(ToolContext& ctx, const core::Id& marker_id, const std::string& name);

// The tools over their parameter records: ClipId (the marker's id) for
// AddMarker, Count for ListMarkers, Ok otherwise.
ToolOutcome add_marker(ToolContext& ctx, const AddMarkerParams& p);
ToolOutcome delete_marker(ToolContext& ctx, const DeleteMarkerParams& p);
ToolOutcome go_to_marker(ToolContext& ctx, const GoToMarkerParams& p);
ToolOutcome rename_marker(ToolContext& ctx, const RenameMarkerParams& p);

}  // namespace marker_ops
}  // namespace ve::tools
