#pragma once
// Moving and resizing on the preview canvas: the selected clip's box on
// screen, what a drag of its body, a side or a corner makes of it, and the
// transform or text position that a box stands for.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ui/preview_layout.hpp"

namespace ve::app {

struct TextDragResult {
  std::string clip_id;
  float position_x = 0.0f;
  float position_y = 0.0f;
  bool operator==(const TextDragResult&) const = default;
};

struct TransformDragResult {
  std::string clip_id;
  float position_x = 0.0f;
  float position_y = 0.0f;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
  bool operator==(const TransformDragResult&) const = default;
};

// Side codes 5 top, 6 bottom, 7 left, 8 right; corner codes 1 top-left,
// 2 top-right, 3 bottom-left, 4 bottom-right (they are part of the handles' ids).
enum class BoxSide : int { Top = 5, Bottom = 6, Left = 7, Right = 8 };
enum class BoxCorner : int { TopLeft = 1, TopRight = 2, BottomLeft = 3, BottomRight = 4 };

// The clip's box on screen for its scale and position on a w x h sequence.
Rect transform_box(const Rect& canvas, std::uint32_t w, std::uint32_t h, float scale_x, float scale_y, float position_x,
                   float position_y);

// The area that moves the clip: inset by 10 when the box is larger than 25 x 25.
Rect body_area(const Rect& box);

// Drags; a resize below 16 x 16 is refused.
Rect drag_body(const Rect& box, float dx, float dy);
std::optional<Rect> drag_side(const Rect& box, BoxSide side, float dx, float dy);
// Keeps the box's aspect unless `free_aspect` (Shift) or the box is flat.
std::optional<Rect> drag_corner(const Rect& box, BoxCorner corner, float dx, float dy, bool free_aspect);

// The transform a box on screen stands for.
TransformDragResult transform_from_box(std::string clip_id, const Rect& box, const Rect& canvas, std::uint32_t w,
                                       std::uint32_t h);

// A text position moved by the pointer, kept inside -1 … 1.
TextDragResult drag_text(std::string clip_id, float position_x, float position_y, float dx, float dy,
                         const Rect& canvas);

// The box around a text of size (gw, gh) centred on its anchor.
Rect text_box(ImVec2 anchor, ImVec2 text_size);

}  // namespace ve::app
