#pragma once
// Where the editor screen's five panels go, from the window size and the
// sizes the user dragged the edge panels to: plain arithmetic, no toolkit state.
#include <algorithm>

#include "ui/geometry.hpp"

namespace ve::app {

struct PanelLimits {
  float min = 0.0f;
  float max = 0.0f;
  float clamp(float v) const { return std::clamp(v, min, max); }
};

inline constexpr float kTopBarMinHeight = 20.0f;
inline constexpr PanelLimits kTimelineHeight{100.0f, 600.0f};
inline constexpr PanelLimits kSidePanelWidth{200.0f, 600.0f};
inline constexpr PanelLimits kChatWidth{200.0f, 600.0f};

// Sizes of the edge panels, kept from frame to frame (never saved).
struct PanelSizes {
  float top_bar_height = kTopBarMinHeight;
  float timeline_height = 250.0f;
  float side_panel_width = 390.0f;
  float chat_width = 380.0f;
  bool operator==(const PanelSizes&) const = default;
};

struct EditorLayout {
  Rect top_bar;
  Rect timeline;
  Rect side_panel;
  Rect chat;
  Rect preview;
};

// The panels take space in order: the top bar, the timeline at the bottom,
// the side panel on the left, the chat on the right; the preview gets the rest
// (nothing when the edges leave no room).
EditorLayout layout_editor(float width, float height, const PanelSizes& sizes);

// Which edge a drag moves and the size it gives for a pointer position.
enum class PanelEdge { TimelineTop, SidePanelRight, ChatLeft };
float panel_size_at(PanelEdge edge, float pointer, float width, float height);
PanelLimits panel_limits(PanelEdge edge);

}  // namespace ve::app
