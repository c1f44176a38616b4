#pragma once
// The preview canvas's geometry and what it shows, on plain values: where the
// canvas sits in the panel, how text overlays are sized and anchored, which
// text clips and which mask outline belong to the playhead.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mask_overlay.hpp"
#include "visuals.hpp"
#include "ui/geometry.hpp"
#include "ve/core/timeline.hpp"

namespace ve::app {

// The largest canvas of the sequence's aspect that fits the area (with a
// margin and a minimum size), centred in it. Zero dimensions count as 1.
Rect canvas_rect(const Rect& area, std::uint32_t width, std::uint32_t height);

// A frame of another aspect letterboxed inside the canvas, centred.
Rect fit_frame(const Rect& canvas, int frame_width, int frame_height);

// A text size given for a 1080-high canvas, at this canvas height (at least 8).
float overlay_font_size(float size, float canvas_height);

// The text's anchor: the canvas centre moved by 40 % of the canvas per unit.
ImVec2 text_anchor(const Rect& canvas, float position_x, float position_y);

// Where a block of `size` starts for the alignment around the anchor.
ImVec2 aligned_origin(ImVec2 anchor, ImVec2 size, core::TextAlign align, core::VerticalAlign valign);

// One text clip under the playhead, ready to draw.
struct TextOverlay {
  bool has_mask = false;
  core::PolygonList mask_polygons;
  std::optional<MaskBounds> mask_bounds;
  std::string id;
  std::string text;
  std::string font;
  float size = 48.0f;
  Color32 color;
  std::optional<Color32> background;
  float position_x = 0.0f;
  float position_y = 0.0f;
  float opacity = 1.0f;
  float stroke_width = 0.0f;
  std::optional<Color32> stroke_color;
  bool bold = false;
  bool italic = false;
  bool shadow = false;
  core::TextAlign align = core::TextAlign::Center;
  core::VerticalAlign vertical_align = core::VerticalAlign::Middle;
};

// The text clips with start <= t < end, in the sequence's order.
std::vector<TextOverlay> text_overlays_at_playhead(const core::Sequence& sequence, double t);

// Min and size over all points when both spans are positive.
std::optional<MaskBounds> polygon_bounds(const core::PolygonList& polygons);

// The mask outline of the first video clip with start <= t <= end, when that
// clip has a mask with a keyframe.
std::optional<MaskOverlay> mask_overlay_from_clip(const core::Sequence& sequence, double t);

// The polygons the overlay shows at `t` (none outside its clip's time).
const core::PolygonList* mask_polygons_at(const MaskOverlay& overlay, double t);

// Every `step`-th point is drawn of a long outline.
std::size_t outline_step(std::size_t points);

// Even-odd ray casting; polygons under 3 points contain nothing.
bool point_in_polygon(float x, float y, const core::Polygon& polygon);

// Whether any of the points lies inside any polygon (inside the bounds, when given).
bool any_point_masked(const std::vector<ImVec2>& points, const core::PolygonList& polygons,
                      const std::optional<MaskBounds>& bounds);

// A colour with its alpha scaled (capped at 255).
Color32 with_opacity(Color32 c, float opacity);

}  // namespace ve::app
