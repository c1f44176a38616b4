#pragma once
// Small drawing helpers of the timeline: icon-font glyphs, text at a given
// size, rectangles with an inside stroke, and the icon button.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "visuals.hpp"

namespace ve::app {

// UTF-8 of one code point.
std::string utf8_of(std::uint32_t code_point);

ImFont* proportional_font();
ImFont* monospace_font();
ImFont* icon_font();  // null without the icon font

// Text of `size` with its anchor (0..1 on each axis) at `pos`.
void draw_text(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, ImVec2 anchor, Color32 colour,
               std::string_view text);
// An icon-font glyph centred at `centre`; nothing without the icon font.
void draw_glyph(ImDrawList* dl, std::uint32_t glyph, float size, ImVec2 centre, Color32 colour);
// A stroke drawn inside the rectangle.
void stroke_inside(ImDrawList* dl, ImVec2 a, ImVec2 b, Color32 colour, float width, float rounding);

struct IconButtonStyle {
  float glyph_size = 16.0f;
  ImVec2 size{28.0f, 28.0f};
  Color32 colour;
  std::optional<Color32> background;  // transparent when absent
};
// A glyph button with its top left at `pos`; true when clicked. `tip` is
// shown while hovered.
bool icon_button(const char* id, std::uint32_t glyph, ImVec2 pos, const IconButtonStyle& style, const char* tip);

}  // namespace ve::app
