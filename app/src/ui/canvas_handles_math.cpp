/*
 * Converts between a clip's scale and position and its rectangle on the preview canvas, and turns
 * pointer movement into new rectangles. transform_box gives the box to draw, one of the drag
 * functions moves or resizes it, and transform_from_box turns the result back into numbers for the
 * clip. The two conversions are inverses of each other apart from the lower limits that the second
 * one applies. Nothing is kept between calls, and a resize that would get too small comes back as
 * an empty optional.
 */
#include <algorithm>
#include <cmath>

#include "ui/canvas_handles.hpp"

namespace ve::app {

namespace {
constexpr float kMinBox = 16.0f;
bool big_enough(const Rect& b) { return b.width() >= kMinBox && b.height() >= kMinBox; }

// A box's edges, for drags that move one edge and keep the others.
struct Edges {
  float left, top, right, bottom;
  explicit Edges(const Rect& r) : left(r.left()), top(r.top()), right(r.right()), bottom(r.bottom()) {}
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  Rect rect() const { return Rect::from_edges(left, top, right, bottom); }
};
}  // namespace

Rect transform_box(const Rect& canvas, std::uint32_t w, std::uint32_t h, float scale_x, float scale_y, float position_x,
                   float position_y) {
  const float fw = static_cast<float>(std::max<std::uint32_t>(w, 1));
  const float fh = static_cast<float>(std::max<std::uint32_t>(h, 1));
  // A single factor, taken from the width, serves both axes; canvas.h plays no part. A canvas 960
  // wide for a sequence 1920 wide gives 0.5.
  const float k = canvas.w / fw;
  const float bw = fw * scale_x;
  const float bh = fh * scale_y;
  // Position 0 centres the box and 1 moves its centre to the sequence's edge. With fw 1920, scale
  // 0.5 and position 1, x is 480 + 960 = 1440, so the box spans 1440 to 2400 around 1920.
  const float x = (fw - bw) / 2.0f + fw * position_x / 2.0f;
  const float y = (fh - bh) / 2.0f + fh * position_y / 2.0f;
  return Rect::from_edges(canvas.x + x * k, canvas.y + y * k, canvas.x + (x + bw) * k, canvas.y + (y + bh) * k);
}

Rect body_area(const Rect& b) {
  // A small box stays grabbable over its whole area, as the inset would leave little of it: 26 x
  // 26 already shrinks to 6 x 6.
  if (b.width() > 25.0f && b.height() > 25.0f)
    return Rect::from_edges(b.left() + 10, b.top() + 10, b.right() - 10, b.bottom() - 10);
  return b;
}

Rect drag_body(const Rect& b, float dx, float dy) { return Rect{b.x + dx, b.y + dy, b.w, b.h}; }

std::optional<Rect> drag_side(const Rect& box, BoxSide side, float dx, float dy) {
  Edges n(box);
  switch (side) {
    case BoxSide::Top: n.top += dy; break;
    case BoxSide::Bottom: n.bottom += dy; break;
    case BoxSide::Left: n.left += dx; break;
    case BoxSide::Right: n.right += dx; break;
  }
  if (!big_enough(n.rect())) return std::nullopt;
  return n.rect();
}

std::optional<Rect> drag_corner(const Rect& box, BoxCorner corner, float dx, float dy, bool free_aspect) {
  Edges n(box);
  const bool left = corner == BoxCorner::TopLeft || corner == BoxCorner::BottomLeft;
  const bool top = corner == BoxCorner::TopLeft || corner == BoxCorner::TopRight;
  (left ? n.left : n.right) += dx;
  (top ? n.top : n.bottom) += dy;
  const float bw = box.width(), bh = box.height();
  // The axis that changed more in proportion leads and the other follows. Dragging the
  // bottom-right corner of a 200 x 100 box by (20, 30) gives rw 0.1 and rh 0.3, so the height of
  // 130 leads and the width becomes 260.
  if (!free_aspect && bw != 0.0f && bh != 0.0f) {
    const float aspect = bw / bh;
    const float rw = std::fabs(n.width() - bw) / std::max(bw, 1.0f);
    const float rh = std::fabs(n.height() - bh) / std::max(bh, 1.0f);
    if (rw >= rh) {
      const float nh = n.width() / aspect;
      // The derived edge is the one at the dragged corner, which keeps the opposite corner in
      // place.
      if (top)
        n.top = n.bottom - nh;
      else
        n.bottom = n.top + nh;
    } else {
      const float nw = aspect * n.height();
      if (left)
        n.left = n.right - nw;
      else
        n.right = n.left + nw;
    }
  }
  // Tested after the aspect correction, since that can shrink the side that follows.
  if (!big_enough(n.rect())) return std::nullopt;
  return n.rect();
}

TransformDragResult transform_from_box(std::string clip_id, const Rect& box, const Rect& canvas, std::uint32_t w,
                                       std::uint32_t h) {
  const float fw = static_cast<float>(std::max<std::uint32_t>(w, 1));
  const float fh = static_cast<float>(std::max<std::uint32_t>(h, 1));
  const float k = canvas.w / fw;
  const float sx = std::max(box.width() / k, 1.0f);
  const float sy = std::max(box.height() / k, 1.0f);
  TransformDragResult r;
  r.clip_id = std::move(clip_id);
  // Solves the x formula of transform_box for the position. With x 1440, sx 960 and fw 1920 it
  // gives (2880 - 1920 + 960) / 1920 = 1.
  r.position_x = (2.0f * (box.x - canvas.x) / k - fw + sx) / fw;
  r.position_y = (2.0f * (box.y - canvas.y) / k - fh + sy) / fh;
  r.scale_x = std::max(sx / fw, 0.01f);
  r.scale_y = std::max(sy / fh, 0.01f);
  return r;
}

TextDragResult drag_text(std::string clip_id, float position_x, float position_y, float dx, float dy,
                         const Rect& canvas) {
  TextDragResult r;
  r.clip_id = std::move(clip_id);
  // Moving by 40 % of the canvas width changes the position by 1, so 100 pixels on a canvas 1000
  // wide add 0.25.
  r.position_x = std::clamp(position_x + dx / (canvas.w * 0.4f), -1.0f, 1.0f);
  r.position_y = std::clamp(position_y + dy / (canvas.h * 0.4f), -1.0f, 1.0f);
  return r;
}

Rect text_box(ImVec2 anchor, ImVec2 size) {
  // The minimum plus padding gives even an empty text a box of 52 x 32 to grab.
  const float w = std::max(size.x, 40.0f) + 12.0f;
  const float h = std::max(size.y, 20.0f) + 12.0f;
  return Rect{anchor.x - w * 0.5f, anchor.y - h * 0.5f, w, h};
}

}  // namespace ve::app
