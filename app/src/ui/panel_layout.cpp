/*
 * Divides the window into five panel rectangles and turns a pointer position on a dragged edge
 * into that panel's size. Both go through the same PanelLimits, and layout_editor then cuts each
 * size again to the room that is left.
 */
#include "ui/panel_layout.hpp"

namespace ve::app {

EditorLayout layout_editor(float width, float height, const PanelSizes& sizes) {
  EditorLayout l;
  // std::clamp needs its low bound not above its high one, so the window size must not be
  // negative.
  const float top = std::clamp(std::max(sizes.top_bar_height, kTopBarMinHeight), 0.0f, height);
  l.top_bar = {0.0f, 0.0f, width, top};
  // In a window 300 high with a top bar of 20, a size of 400 is within the limits but is cut to
  // 280, leaving the middle row 0 high.
  const float timeline = std::clamp(kTimelineHeight.clamp(sizes.timeline_height), 0.0f, height - top);
  l.timeline = {0.0f, height - timeline, width, timeline};
  const float middle_y = top;
  const float middle_h = std::max(0.0f, height - top - timeline);
  const float side = std::clamp(kSidePanelWidth.clamp(sizes.side_panel_width), 0.0f, width);
  l.side_panel = {0.0f, middle_y, side, middle_h};
  const float chat = std::clamp(kChatWidth.clamp(sizes.chat_width), 0.0f, width - side);
  l.chat = {width - chat, middle_y, chat, middle_h};
  l.preview = {side, middle_y, std::max(0.0f, width - side - chat), middle_h};
  return l;
}

// `pointer` is a y for TimelineTop and an x for the other edges: at height 900, a pointer at 700
// gives a timeline of 200.
float panel_size_at(PanelEdge edge, float pointer, float width, float height) {
  switch (edge) {
    case PanelEdge::TimelineTop: return panel_limits(edge).clamp(height - pointer);
    case PanelEdge::SidePanelRight: return panel_limits(edge).clamp(pointer);
    case PanelEdge::ChatLeft: return panel_limits(edge).clamp(width - pointer);
  }
  return 0.0f;
}

PanelLimits panel_limits(PanelEdge edge) {
  switch (edge) {
    case PanelEdge::TimelineTop: return kTimelineHeight;
    case PanelEdge::SidePanelRight: return kSidePanelWidth;
    case PanelEdge::ChatLeft: return kChatWidth;
  }
  return {};
}

}  // namespace ve::app
