/*
 * Draws text, icon glyphs, inset borders and icon buttons through ImGui draw lists. Buttons pass
 * their glyph to the glyph helper, which encodes it as UTF-8 and hands it to the text helper for
 * measuring and placing. A missing text font falls back to another, but a missing icon font means
 * no glyph is drawn.
 */
#include "ui/timeline_draw.hpp"
#include "ui/hit_area.hpp"

#include <cfloat>

#include "fonts.hpp"

namespace ve::app {

std::string utf8_of(std::uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three-byte form, six payload bits per trailing byte: 0xE13A becomes EE 84 BA.
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

ImFont* proportional_font() {
  ImFont* f = installed_fonts().proportional;
  return f ? f : ImGui::GetFont();
}

ImFont* monospace_font() {
  ImFont* f = installed_fonts().monospace;
  return f ? f : proportional_font();
}

ImFont* icon_font() { return installed_fonts().phosphor; }

void draw_text(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, ImVec2 anchor, Color32 colour,
               std::string_view text) {
  if (text.empty() || !font) return;
  const char* b = text.data();
  const char* e = b + text.size();
  const ImVec2 sz = font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e);
  // The anchor is a fraction of the measured size: 0 starts the text at pos, 0.5 centres it, 1
  // ends it there.
  dl->AddText(font, size, ImVec2(pos.x - sz.x * anchor.x, pos.y - sz.y * anchor.y), colour.to_u32(), b, e);
}

void draw_glyph(ImDrawList* dl, std::uint32_t glyph, float size, ImVec2 centre, Color32 colour) {
  ImFont* f = icon_font();
  if (!f) return;
  draw_text(dl, f, size, centre, ImVec2(0.5f, 0.5f), colour, utf8_of(glyph));
}

void stroke_inside(ImDrawList* dl, ImVec2 a, ImVec2 b, Color32 colour, float width, float rounding) {
  const float h = width * 0.5f;
  // A stroke straddles its path, so the corners move in by half the width and the radius shrinks
  // to match: width 2 with rounding 4 gives inset 1, radius 3.
  dl->AddRect(ImVec2(a.x + h, a.y + h), ImVec2(b.x - h, b.y - h), colour.to_u32(), std::max(rounding - h, 0.0f), 0,
              width);
}

bool icon_button(const char* id, std::uint32_t glyph, ImVec2 pos, const IconButtonStyle& style, const char* tip) {
  ImGui::SetCursorScreenPos(pos);
  const bool clicked = invisible_button(id, style.size);
  // These read the last submitted item, so no other widget may come between the button and the
  // hover test.
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (style.background) dl->AddRectFilled(a, b, style.background->to_u32(), 4.0f);
  draw_glyph(dl, glyph, style.glyph_size, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), style.colour);
  // The "%s" keeps percent signs in tip literal.
  if (tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
  return clicked;
}

}  // namespace ve::app
