#pragma once
// The central preview: the canvas with the current frame, the text overlays,
// the canvas label above it and the on-canvas handles.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mask_overlay.hpp"
#include "texture.hpp"
#include "ui/canvas_handles.hpp"
#include "ui/preview_layout.hpp"
#include "ve/core/timeline.hpp"

namespace ve::app {

class PreviewArea;
class ProjectSession;

// The clip the canvas shows handles for.
struct CanvasSelection {
  std::string id;
  bool is_text = false;
  float position_x = 0.0f;
  float position_y = 0.0f;
  float scale_x = 1.0f;
  float scale_y = 1.0f;
};

// "1920×1080 · 24fps"; a click asks for the Canvas tab (4).
void canvas_info_label_ui(const core::Sequence& sequence, std::uint64_t& side_panel_tab);

// Fills the rest of the current window: the canvas, the frame, the overlays,
// the mask outline and the selection's handles. Drags land in the result slots.
void preview_canvas_ui(std::pair<std::uint32_t, std::uint32_t> resolution, const TextureHandle* frame,
                       const std::vector<TextOverlay>& overlays, double playhead,
                       const std::optional<MaskOverlay>& mask, const std::optional<CanvasSelection>& selection,
                       std::optional<TextDragResult>& text_result,
                       std::optional<TransformDragResult>& transform_result);

// The preview panel: the open project's frame at the playhead with its
// overlays and the selected clip's handles; a drag on the canvas edits the clip.
// `mask_overlay` is the assistant's outline, filled from the clip when empty.
void preview_panel_ui(ProjectSession& session, PreviewArea& preview, std::optional<MaskOverlay>& mask_overlay,
                      std::uint64_t& side_panel_tab, const std::optional<std::string>& selected_clip_id);

// Draws one text overlay on the canvas (normal or masked).
void draw_text_overlay(ImDrawList* dl, const TextOverlay& overlay, const Rect& canvas);

}  // namespace ve::app
