#include <algorithm>
#include <cmath>

#include "ui/canvas_handles.hpp"

namespace ve::app {

namespace {
constexpr float kMinBox = 16.0f;
bool big_enough(const ScreenBox& b) { return b.width() >= kMinBox && b.height() >= kMinBox; }
}  // namespace

ScreenBox transform_box(const CanvasRect& canvas, std::uint32_t w, std::uint32_t h, float scale_x, float scale_y,
                        float position_x, float position_y) {
  const float fw = static_cast<float>(std::max<std::uint32_t>(w, 1));
  const float fh = static_cast<float>(std::max<std::uint32_t>(h, 1));
  const float k = canvas.width / fw;
  const float bw = fw * scale_x;
  const float bh = fh * scale_y;
  const float x = (fw - bw) / 2.0f + fw * position_x / 2.0f;
  const float y = (fh - bh) / 2.0f + fh * position_y / 2.0f;
  return {canvas.left + x * k, canvas.top + y * k, canvas.left + (x + bw) * k, canvas.top + (y + bh) * k};
}

ScreenBox body_area(const ScreenBox& b) {
  if (b.width() > 25.0f && b.height() > 25.0f) return {b.left + 10, b.top + 10, b.right - 10, b.bottom - 10};
  return b;
}

ScreenBox drag_body(const ScreenBox& b, float dx, float dy) {
  return {b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
}

std::optional<ScreenBox> drag_side(const ScreenBox& box, BoxSide side, float dx, float dy) {
  ScreenBox n = box;
  switch (side) {
    case BoxSide::Top: n.top += dy; break;
    case BoxSide::Bottom: n.bottom += dy; break;
    case BoxSide::Left: n.left += dx; break;
    case BoxSide::Right: n.right += dx; break;
  }
  if (!big_enough(n)) return std::nullopt;
  return n;
}

std::optional<ScreenBox> drag_corner(const ScreenBox& box, BoxCorner corner, float dx, float dy, bool free_aspect) {
  ScreenBox n = box;
  const bool left = corner == BoxCorner::TopLeft || corner == BoxCorner::BottomLeft;
  const bool top = corner == BoxCorner::TopLeft || corner == BoxCorner::TopRight;
  (left ? n.left : n.right) += dx;
  (top ? n.top : n.bottom) += dy;
  const float bw = box.width(), bh = box.height();
  if (!free_aspect && bw != 0.0f && bh != 0.0f) {
    const float aspect = bw / bh;
    const float rw = std::fabs(n.width() - bw) / std::max(bw, 1.0f);
    const float rh = std::fabs(n.height() - bh) / std::max(bh, 1.0f);
    if (rw >= rh) {
      const float nh = n.width() / aspect;
      if (top) n.top = n.bottom - nh;
      else n.bottom = n.top + nh;
    } else {
      const float nw = aspect * n.height();
      if (left) n.left = n.right - nw;
      else n.right = n.left + nw;
    }
  }
  if (!big_enough(n)) return std::nullopt;
  return n;
}

TransformDragResult transform_from_box(std::string clip_id, const ScreenBox& box, const CanvasRect& canvas,
                                       std::uint32_t w, std::uint32_t h) {
  const float fw = static_cast<float>(std::max<std::uint32_t>(w, 1));
  const float fh = static_cast<float>(std::max<std::uint32_t>(h, 1));
  const float k = canvas.width / fw;
  const float sx = std::max(box.width() / k, 1.0f);
  const float sy = std::max(box.height() / k, 1.0f);
  TransformDragResult r;
  r.clip_id = std::move(clip_id);
  r.position_x = (2.0f * (box.left - canvas.left) / k - fw + sx) / fw;
  r.position_y = (2.0f * (box.top - canvas.top) / k - fh + sy) / fh;
  r.scale_x = std::max(sx / fw, 0.01f);
  r.scale_y = std::max(sy / fh, 0.01f);
  return r;
}

TextDragResult drag_text(std::string clip_id, float position_x, float position_y, float dx, float dy,
                         const CanvasRect& canvas) {
  TextDragResult r;
  r.clip_id = std::move(clip_id);
  r.position_x = std::clamp(position_x + dx / (canvas.width * 0.4f), -1.0f, 1.0f);
  r.position_y = std::clamp(position_y + dy / (canvas.height * 0.4f), -1.0f, 1.0f);
  return r;
}

ScreenBox text_box(ImVec2 anchor, ImVec2 size) {
  const float w = std::max(size.x, 40.0f) + 12.0f;
  const float h = std::max(size.y, 20.0f) + 12.0f;
  return {anchor.x - w * 0.5f, anchor.y - h * 0.5f, anchor.x + w * 0.5f, anchor.y + h * 0.5f};
}

}  // namespace ve::app
