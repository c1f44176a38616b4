#pragma once
// A clickable area that survives any window size. The toolkit aborts on an
// invisible button without area, and a window shrunk past its minimum (no
// window manager holds it under Xvfb or on some tiling ones) makes panels
// whose widths or heights reach zero or below.
#include <imgui.h>

namespace ve::app {

// True when an item of `size` has an area to hit: both sides above zero and
// neither NaN.
inline bool has_hit_area(ImVec2 size) { return size.x > 0.0f && size.y > 0.0f; }

// ImGui::InvisibleButton for a size that may have no area. Without one the
// button is skipped: an empty item keeps the layout's place and becomes the
// last item, so hover and active queries after it answer false for this frame.
inline bool invisible_button(const char* id, ImVec2 size, ImGuiButtonFlags flags = 0) {
  if (!has_hit_area(size)) {
    // Written so that a NaN side becomes 0 as well.
    ImGui::Dummy(ImVec2(size.x > 0.0f ? size.x : 0.0f, size.y > 0.0f ? size.y : 0.0f));
    return false;
  }
  return ImGui::InvisibleButton(id, size, flags);
}

}  // namespace ve::app
