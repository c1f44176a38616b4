/*
 * Draws text and icons, and places invisible controls, at screen positions the caller has worked
 * out, using Dear ImGui. The text and glyph helpers write straight to a draw list and take no
 * layout space. The hit area and the text field submit real items: they move the layout cursor to
 * the given corner first and leave it wherever the item puts it. Calls belong inside a frame with
 * a current window, and the text field undoes its font, style and scale changes before it returns.
 */
#include "ui/welcome_widgets.hpp"
#include "ui/hit_area.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "fonts.hpp"
#include "ui/panel_widgets.hpp"

namespace ve::app::welcome_draw {

ImVec2 text_size(float size, std::string_view text, ImFont* font) {
  if (!font) font = ImGui::GetFont();
  // The end pointer is passed because a string_view need not end in a zero byte; FLT_MAX turns the
  // width limit off.
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void text_at(ImDrawList* dl, ImVec2 pos, float size, ImU32 colour, std::string_view text, ImFont* font) {
  if (!font) font = ImGui::GetFont();
  dl->AddText(font, size, pos, colour, text.data(), text.data() + text.size());
}

void glyph_at(ImDrawList* dl, ImVec2 centre, float size, ImU32 colour, unsigned int code_point) {
  ImFont* font = installed_fonts().phosphor;
  if (!font) return;
  // Room for the four bytes of the longest UTF-8 sequence and a terminating zero.
  char utf8[5] = {};
  ImTextCharToUtf8(utf8, code_point);
  const ImVec2 s = text_size(size, utf8, font);
  text_at(dl, ImVec2(centre.x - s.x * 0.5f, centre.y - s.y * 0.5f), size, colour, utf8, font);
}

Hit hit_area(const char* id, ImVec2 min, ImVec2 size, bool enabled) {
  Hit hit;
  // A disabled area is not submitted at all, so it cannot take the hover from
  // what lies over it.
  if (!enabled || size.x <= 0.0f || size.y <= 0.0f) return hit;
  ImGui::SetCursorScreenPos(min);
  const bool pressed =
      invisible_button(id, size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  hit.hovered = ImGui::IsItemHovered();
  if (hit.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Either button can set `pressed`, so the left release is what tells a primary click from a
  // secondary one.
  hit.clicked = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  hit.right_clicked = hit.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  hit.double_clicked = hit.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  return hit;
}

bool text_field(const char* id, std::string& text, ImVec2 min, ImVec2 size, float text_size_pt, ImU32 colour,
                const char* hint, ImU32 hint_colour, bool take_focus, ImFont* font) {
  if (!font) font = ImGui::GetFont();
  ImGui::PushFont(font);
  const float scale = text_size_pt / font->FontSize;
  // GetFontSize includes the global scale, so dividing by it here keeps the text at the requested
  // size.
  ImGui::SetWindowFontScale(scale / ImGui::GetIO().FontGlobalScale);
  const float line = ImGui::GetFontSize();
  // Centres the line: a 30 px field with a 14 px line gets 8 px above and below.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, std::max(0.0f, (size.y - line) * 0.5f)));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, hint_colour);
  ImGui::SetCursorScreenPos(min);
  ImGui::SetNextItemWidth(size.x);
  if (take_focus) ImGui::SetKeyboardFocusHere();
  if (text.capacity() < 16) text.reserve(16);
  const ImGuiInputTextFlags flags =
      ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll;
  // The string's whole capacity plus its terminator is offered as the buffer; longer input goes
  // through the resize callback.
  const bool enter = ImGui::InputTextWithHint(id, hint ? hint : "", text.data(), text.capacity() + 1, flags,
                                              panel::grow_string_buffer, &text);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(2);
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  return enter;
}

bool any_mouse_clicked() {
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
    if (ImGui::IsMouseClicked(b)) return true;
  return false;
}

bool contains(ImVec2 min, ImVec2 size, ImVec2 p) {
  return p.x >= min.x && p.y >= min.y && p.x < min.x + size.x && p.y < min.y + size.y;
}

bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

}  // namespace ve::app::welcome_draw
