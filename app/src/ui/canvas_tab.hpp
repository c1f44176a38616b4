#pragma once
// The Canvas tab's rows: the active sequence's size (from a preset or typed)
// and its frame rate, edited in place.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace ve::app {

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

}  // namespace ve::app
