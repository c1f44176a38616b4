/*
 * Adds, deletes, renames and counts the markers of the active sequence, and moves the playhead to
 * one of them. The operations start by requiring an active sequence and return its error unchanged
 * if there is none. Adding a marker sorts the list by time again, while the other operations leave
 * the order alone. The overloads taking a parameter struct unpack it and wrap the outcome as a
 * tool result.
 */
#include "ve/tools/marker_ops.hpp"

#include <algorithm>

#include "edit_support.hpp"

VE_TOOLS_MODULE_LOG("ve_tools::marker_ops")

namespace ve::tools {

using namespace editing;

core::MarkerColor model_marker_color(ToolMarkerColor color) noexcept {
  using M = core::MarkerColor;
  switch (color) {
    case ToolMarkerColor::Red: return M::Red;
    case ToolMarkerColor::Orange: return M::Orange;
    case ToolMarkerColor::Yellow: return M::Yellow;
    case ToolMarkerColor::Green: return M::Green;
    case ToolMarkerColor::Cyan: return M::Cyan;
    case ToolMarkerColor::Blue: return M::Blue;
    case ToolMarkerColor::Purple: return M::Purple;
    case ToolMarkerColor::Pink: return M::Pink;
    case ToolMarkerColor::White: return M::White;
  }
  // Reached for a value outside the listed colours.
  return M::Blue;
}

namespace marker_ops {

namespace {
constexpr std::string_view kMarkerNotFound = "Marker not found";
}

// Returns the id of the new marker, which the other operations take to find it again. A colour or
// comment that is not given keeps what Marker::create set.
Outcome<core::Id> add_marker(ToolContext& ctx, double time, const std::string& name,
                             std::optional<ToolMarkerColor> color, const std::optional<std::string>& comment) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  // Besides being useless as a position, a NaN time would break the ordering that the sort below
  // relies on.
  if (!finite(time)) return fail(kNotFinite);
  auto& markers = (*seq)->markers;
  core::Marker marker = core::Marker::create(name, time);
  if (color) marker.color = model_marker_color(*color);
  if (comment) marker.comment = *comment;
  // Copied now because the marker is moved into the list before the function returns.
  const core::Id id = marker.id;
  log().info("Added marker '{}' at {:.2f}s with color {}", name, time, core::json_name(marker.color));
  markers.push_back(std::move(marker));
  // A stable sort keeps markers of equal time in the order they were added: a new one at 4 s goes
  // after an existing one at 4 s.
  std::stable_sort(markers.begin(), markers.end(),
                   [](const core::Marker& a, const core::Marker& b) { return a.time < b.time; });
  return id;
}

// An unknown id is not reported as an error here, whereas go_to_marker and rename_marker fail with
// kMarkerNotFound.
Outcome<void> delete_marker(ToolContext& ctx, const core::Id& marker_id) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  (*seq)->remove_marker(marker_id);
  log().info("Deleted marker {}", marker_id);
  return {};
}

Outcome<void> go_to_marker(ToolContext& ctx, const core::Id& marker_id) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  const core::Marker* marker = find_by_id((*seq)->markers, marker_id);
  if (marker == nullptr) return fail(kMarkerNotFound);
  // The playhead does not go below 0: a marker at -2 s moves it to 0, while the log shows the
  // marker's own time.
  ctx.playback.current_time = max_num(marker->time, 0.0);
  log().info("Jumped to marker {} at {:.2f}s", marker_id, marker->time);
  return {};
}

// The details of the markers go to the log; the caller receives just their number.
ToolOutcome list_markers(ToolContext& ctx) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  const auto& markers = (*seq)->markers;
  for (const core::Marker& m : markers) log().info("Marker: {} '{}' at {:.2f}s", m.id, m.name, m.time);
  return count_result(markers.size());
}

Outcome<void> rename_marker(ToolContext& ctx, const core::Id& marker_id, const std::string& name) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  core::Marker* marker = find_by_id((*seq)->markers, marker_id);
  if (marker == nullptr) return fail(kMarkerNotFound);
  // The time is unchanged, so the list needs no new sort.
  marker->name = name;
  log().info("Renamed marker {} to '{}'", marker_id, name);
  return {};
}

ToolOutcome add_marker(ToolContext& ctx, const AddMarkerParams& p) {
  // The marker's id is returned through the same result helper that is named for clip ids.
  return clip_id_result(add_marker(ctx, p.time, p.name, p.color, p.comment));
}
ToolOutcome delete_marker(ToolContext& ctx, const DeleteMarkerParams& p) {
  return ok_result(delete_marker(ctx, p.marker_id));
}
ToolOutcome go_to_marker(ToolContext& ctx, const GoToMarkerParams& p) {
  return ok_result(go_to_marker(ctx, p.marker_id));
}
ToolOutcome rename_marker(ToolContext& ctx, const RenameMarkerParams& p) {
  return ok_result(rename_marker(ctx, p.marker_id, p.name));
}

}  // namespace marker_ops
}  // namespace ve::tools
