#pragma once
// The one rectangle of the views' layout maths: the editor's panels, the
// preview's canvas, a clip's box on it and a timeline row. No toolkit here
// beyond ImVec2.
#include <imgui.h>

namespace ve::app {

struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;

  // From its four edges.
  static constexpr Rect from_edges(float left, float top, float right, float bottom) {
    return {left, top, right - left, bottom - top};
  }

  constexpr float left() const { return x; }
  constexpr float top() const { return y; }
  constexpr float right() const { return x + w; }
  constexpr float bottom() const { return y + h; }
  constexpr float width() const { return w; }
  constexpr float height() const { return h; }
  ImVec2 min() const { return ImVec2(x, y); }
  ImVec2 max() const { return ImVec2(x + w, y + h); }
  ImVec2 centre() const { return ImVec2(x + w * 0.5f, y + h * 0.5f); }

  bool operator==(const Rect&) const = default;
};

}  // namespace ve::app
