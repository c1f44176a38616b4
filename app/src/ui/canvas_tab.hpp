#pragma once
// The Canvas tab's rows: the active sequence's size (from a preset or typed)
// and its frame rate, edited in place.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace ve::app {

class PreviewArea;
class ProjectSession;

struct CanvasPreset {
  std::string_view label;
  std::uint32_t width;
  std::uint32_t height;
};

// The size presets, in the order the list shows them.
std::span<const CanvasPreset> canvas_presets();

// The first preset of exactly this size.
std::optional<CanvasPreset> preset_of_size(std::span<const CanvasPreset> presets, std::uint32_t width,
                                           std::uint32_t height);

// "Preset", "Width" and "Height".
void canvas_size_rows(std::pair<std::uint32_t, std::uint32_t>& resolution, std::span<const CanvasPreset> presets);
// "Frame Rate".
void canvas_frame_rate_row(double& frame_rate);

// The Canvas tab body: title, sections, rows, and the change applied.
void canvas_tab_ui(ProjectSession& session, PreviewArea& preview);
// After the canvas rows ran: resizes the preview canvas when the size
// changed and asks for a save on any change.
void apply_canvas_change(ProjectSession& session, PreviewArea& preview,
                         std::pair<std::uint32_t, std::uint32_t> resolution_before, double frame_rate_before);

}  // namespace ve::app
