#pragma once
// Drawing helpers the welcome screen and its dialogs share: text at a size,
// icon glyphs, hit areas at screen positions and a frameless text field.
#include <imgui.h>

#include <string>
#include <string_view>

namespace ve::app::welcome_draw {

inline ImU32 rgb(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }

ImVec2 text_size(float size, std::string_view text, ImFont* font = nullptr);
void text_at(ImDrawList* dl, ImVec2 pos, float size, ImU32 colour, std::string_view text, ImFont* font = nullptr);
// A glyph of the icon font centred on `centre`; nothing when that font is missing.
void glyph_at(ImDrawList* dl, ImVec2 centre, float size, ImU32 colour, unsigned int code_point);

struct Hit {
  bool hovered = false;
  bool clicked = false;         // primary button, pressed and released over it
  bool right_clicked = false;   // secondary button pressed over it
  bool double_clicked = false;  // primary button
};
// An invisible button over the screen rectangle; hovering shows the pointing
// hand. A disabled one is left out of the frame.
Hit hit_area(const char* id, ImVec2 min, ImVec2 size, bool enabled = true);

// A single-line text field without a frame filling `size` at `min`, drawn at
// `text_size` points; true when Enter was pressed in it.
bool text_field(const char* id, std::string& text, ImVec2 min, ImVec2 size, float text_size, ImU32 colour,
                const char* hint = nullptr, ImU32 hint_colour = 0, bool take_focus = false, ImFont* font = nullptr);

// Any mouse button pressed this frame.
bool any_mouse_clicked();
bool contains(ImVec2 min, ImVec2 size, ImVec2 p);
bool escape_pressed();

}  // namespace ve::app::welcome_draw
