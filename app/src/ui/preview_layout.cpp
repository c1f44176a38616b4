/*
 * Computes where the preview's frame, texts and masks go and what they contain at a given time,
 * without drawing. The canvas is fitted into the panel first, and frames and text anchors are then
 * placed relative to it. Text and mask clips are copied into overlays that no longer refer to the
 * sequence; a mask overlay carries its keyframes along, so its shape for a later time can be
 * picked from the overlay alone.
 */
#include "ui/preview_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shell_utils.hpp"

namespace ve::app {

Rect canvas_rect(const Rect& area, std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  const float aspect = w / h;
  // Takes the smaller of the heights that width and height allow. An area of 1000 x 600 at 16:9
  // allows 972 / 1.778 = 546.75 and 580, so the canvas is 972 x 546.75. In an area below the
  // minimum sizes the canvas may overhang, equally on both sides.
  const float ch = std::min(std::max(area.w - 28.0f, 140.0f) / aspect, std::max(area.h - 20.0f, 100.0f));
  const float cw = aspect * ch;
  return {area.x + (area.w - cw) * 0.5f, area.y + (area.h - ch) * 0.5f, cw, ch};
}

Rect fit_frame(const Rect& canvas, int frame_width, int frame_height) {
  if (frame_width <= 0 || frame_height <= 0) return {canvas.x + canvas.w * 0.5f, canvas.y + canvas.h * 0.5f, 0, 0};
  const float s = std::min(canvas.w / static_cast<float>(frame_width), canvas.h / static_cast<float>(frame_height));
  const float fw = frame_width * s;
  const float fh = frame_height * s;
  return {canvas.x + (canvas.w - fw) * 0.5f, canvas.y + (canvas.h - fh) * 0.5f, fw, fh};
}

// Sizes are relative to a canvas 1080 high: 48 becomes 24 on one 540 high, and nothing goes below
// 8.
float overlay_font_size(float size, float canvas_height) { return std::max(size * canvas_height / 1080.0f, 8.0f); }

// Positions count from the centre, and 1 means 40% of the canvas side: on a canvas 1000 wide, 400
// to the right.
ImVec2 text_anchor(const Rect& canvas, float position_x, float position_y) {
  const ImVec2 c = canvas.centre();
  return ImVec2(c.x + position_x * canvas.w * 0.4f, c.y + position_y * canvas.h * 0.4f);
}

ImVec2 aligned_origin(ImVec2 anchor, ImVec2 size, core::TextAlign align, core::VerticalAlign valign) {
  ImVec2 o = anchor;
  if (align == core::TextAlign::Center)
    o.x -= size.x * 0.5f;
  else if (align == core::TextAlign::Right)
    o.x -= size.x;
  if (valign == core::VerticalAlign::Middle)
    o.y -= size.y * 0.5f;
  else if (valign == core::VerticalAlign::Bottom)
    o.y -= size.y;
  return o;
}

// Starting from infinities makes an empty list fail the check below, as do points lying on one
// horizontal or vertical line.
std::optional<MaskBounds> polygon_bounds(const core::PolygonList& polygons) {
  float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
  float max_x = -min_x, max_y = -min_x;
  for (const auto& poly : polygons)
    for (const auto& [x, y] : poly) {
      min_x = std::min(min_x, x);
      min_y = std::min(min_y, y);
      max_x = std::max(max_x, x);
      max_y = std::max(max_y, y);
    }
  if (!(max_x > min_x) || !(max_y > min_y)) return std::nullopt;
  return MaskBounds{min_x, min_y, max_x - min_x, max_y - min_y};
}

std::vector<TextOverlay> text_overlays_at_playhead(const core::Sequence& sequence, double t) {
  std::vector<TextOverlay> out;
  for (const auto& clip : sequence.text_clips) {
    // The end is excluded, so where one clip ends at 5 and the next starts at 5, only the next
    // shows at 5.
    if (!(clip.timeline_start <= t && t < clip.timeline_start + clip.timeline_duration)) continue;
    TextOverlay o;
    if (clip.mask) {
      o.has_mask = true;
      o.mask_polygons = clip.mask->polygons;
      o.mask_bounds = polygon_bounds(o.mask_polygons);
    }
    o.id = clip.id.str();
    o.text = clip.text;
    o.font = clip.font;
    o.size = clip.font_size;
    o.color = parse_hex_color(clip.color);
    if (clip.background_color) o.background = parse_hex_color(*clip.background_color);
    o.position_x = clip.position_x;
    o.position_y = clip.position_y;
    o.opacity = clip.opacity;
    o.stroke_width = clip.stroke_width;
    if (clip.stroke_color) o.stroke_color = parse_hex_color(*clip.stroke_color);
    o.bold = clip.bold;
    o.italic = clip.italic;
    o.shadow = clip.shadow;
    o.align = clip.align;
    o.vertical_align = clip.vertical_align;
    out.push_back(std::move(o));
  }
  return out;
}

std::optional<MaskOverlay> mask_overlay_from_clip(const core::Sequence& sequence, double t) {
  for (const auto& clip : sequence.video_clips) {
    // Both ends are included here, so at a shared cut the clip earlier in the list is taken.
    if (!(clip.timeline_start <= t && t <= clip.timeline_start + clip.timeline_duration)) continue;
    // Only the first clip under the playhead is looked at.
    if (!clip.mask || clip.mask->keyframes.empty()) return std::nullopt;
    MaskOverlay m;
    m.anchor_time = clip.timeline_start;
    m.end_time = clip.timeline_start + clip.timeline_duration;
    m.polygons = clip.mask->keyframes.front().second;
    m.object_class = clip.mask->object_class;
    m.keyframes = clip.mask->keyframes;
    m.bounds = polygon_bounds(m.polygons);
    m.clip_id = clip.id.str();
    return m;
  }
  return std::nullopt;
}

// Returns null outside the overlay's time range; otherwise the pointer is into `overlay` and lives
// no longer than it. The nearest keyframe is used without blending, and a tie goes to the one
// listed first.
const core::PolygonList* mask_polygons_at(const MaskOverlay& overlay, double t) {
  if (overlay.anchor_time && !(*overlay.anchor_time <= t && t <= overlay.end_time)) return nullptr;
  if (overlay.keyframes.empty()) return &overlay.polygons;
  const core::MaskKeyframe* best = &overlay.keyframes.front();
  for (const auto& k : overlay.keyframes)
    if (std::fabs(k.first - t) < std::fabs(best->first - t)) best = &k;
  return &best->second;
}

// Up to 200 points the step is 1; 250 points give 2 and 1050 give 10.
std::size_t outline_step(std::size_t points) {
  if (points > 200 && points / 100 >= 2) return points / 100;
  return 1;
}

bool point_in_polygon(float x, float y, const core::Polygon& polygon) {
  if (polygon.size() < 3) return false;
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const auto [xi, yi] = polygon[i];
    const auto [xj, yj] = polygon[j];
    // Counts the edges crossed to the right of the point; an odd count is inside. Level edges fail
    // the first test, so the division never meets a zero height.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// `bounds` is a quick rejection and must enclose all the polygons, or hits are lost. Polygons are
// tested one by one, so one lying inside another does not cut a hole.
bool any_point_masked(const std::vector<ImVec2>& points, const core::PolygonList& polygons,
                      const std::optional<MaskBounds>& bounds) {
  for (const ImVec2& p : points) {
    if (bounds && (p.x < bounds->min_x || p.x > bounds->min_x + bounds->width || p.y < bounds->min_y ||
                   p.y > bounds->min_y + bounds->height))
      continue;
    for (const auto& poly : polygons)
      if (point_in_polygon(p.x, p.y, poly)) return true;
  }
  return false;
}

// Scales the alpha the colour already has: 128 at opacity 0.5 becomes 64. The limits keep the
// value within a byte before the cast.
Color32 with_opacity(Color32 c, float opacity) {
  const float a = std::min(static_cast<float>(c.a) * std::max(opacity, 0.0f), 255.0f);
  c.a = static_cast<std::uint8_t>(a);
  return c;
}

}  // namespace ve::app
