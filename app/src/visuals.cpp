/*
 * Converts between the editor's colour table and Dear ImGui's style, and holds the table currently
 * in force. A theme starts as a toolkit look read back into a Visuals, then has entries
 * overridden. Applying it reloads the matching toolkit colours and writes just the entries that
 * differ from that look, so reading and writing must agree on which slot an entry stands for.
 * Installing does this on the live context's style and then replaces the shared copy that the
 * custom-drawn views read.
 */
#include "visuals.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace ve::app {

namespace {

// Clamping comes first so that out-of-range floats saturate instead of wrapping in the cast.
// Rounding is to nearest: 0.5 gives 127.5, stored as 128.
std::uint8_t to_byte(float f) { return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); }

Color32 col(const ImGuiStyle& s, ImGuiCol idx) { return Color32::from_vec4(s.Colors[idx]); }

void set(ImGuiStyle& s, std::initializer_list<ImGuiCol> slots, Color32 c) {
  for (ImGuiCol idx : slots) s.Colors[idx] = c.to_vec4();
}

// Where each entry of the table lives in Dear ImGui's style. Reading takes the
// first slot of an entry; writing sets all of them. Entries without a slot
// (window shadow, open-menu widgets, the foreground of hovered widgets, the
// switches) exist only in Visuals, for the widgets this program draws itself.
Visuals read_visuals(const ImGuiStyle& s, bool dark) {
  Visuals v;
  v.dark_mode = dark;
  v.panel_fill = col(s, ImGuiCol_WindowBg);
  v.window_fill = col(s, ImGuiCol_PopupBg);
  v.window_stroke = {s.WindowBorderSize, col(s, ImGuiCol_Border)};
  // The style has no shadow, so this is a fully transparent one of zero size until a theme sets
  // it.
  v.window_shadow = {};
  v.faint_bg_color = col(s, ImGuiCol_TableRowBgAlt);
  v.extreme_bg_color = col(s, ImGuiCol_ScrollbarBg);
  // The style keeps no width for this highlight or for text and glyph strokes, so 1.0 is filled in
  // here and in the entries below.
  v.selection = {col(s, ImGuiCol_TextSelectedBg), {1.0f, col(s, ImGuiCol_NavHighlight)}};

  auto& w = v.widgets;
  w.noninteractive = {
      col(s, ImGuiCol_TitleBg), {1.0f, col(s, ImGuiCol_Separator)}, {1.0f, col(s, ImGuiCol_Text)}, s.ChildRounding};
  w.inactive = {col(s, ImGuiCol_FrameBg),
                {s.FrameBorderSize, col(s, ImGuiCol_ResizeGrip)},
                {1.0f, col(s, ImGuiCol_CheckMark)},
                s.FrameRounding};
  w.hovered = {col(s, ImGuiCol_FrameBgHovered),
               {s.FrameBorderSize, col(s, ImGuiCol_ResizeGripHovered)},
               {1.0f, col(s, ImGuiCol_Text)},
               s.FrameRounding};
  w.active = {col(s, ImGuiCol_FrameBgActive),
              {s.FrameBorderSize, col(s, ImGuiCol_ResizeGripActive)},
              {1.0f, col(s, ImGuiCol_SliderGrabActive)},
              s.FrameRounding};
  w.open = w.hovered;
  return v;
}

// The reference tables for apply_visuals, built on first use and then kept. They come from the
// same mapping as the themes, so an entry a theme leaves alone compares exactly equal.
const Visuals& standard(bool dark) {
  static const Visuals d = Visuals::dark();
  static const Visuals l = Visuals::light();
  return dark ? d : l;
}

// Initialised before main, when no ImGui context exists yet. That works because dark() colours a
// local style and never asks for the current one.
Visuals g_current = Visuals::dark();

}  // namespace

Color32 Color32::premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // Zero alpha would divide by zero below, and the colour is invisible anyway.
  if (a == 0) return transparent();
  // Divides the alpha back out: 75 at alpha 127 becomes 150.6, stored as 151. A channel larger
  // than its alpha would exceed 255, so the result is capped before the cast.
  auto straight = [a](std::uint8_t c) { return static_cast<std::uint8_t>(std::min(255L, std::lround(c * 255.0 / a))); };
  return {straight(r), straight(g), straight(b), a};
}

// Loses precision: 0.94 becomes 240, which to_vec4 returns as about 0.9412. Starting from bytes,
// the round trip is exact.
Color32 Color32::from_vec4(const ImVec4& v) { return {to_byte(v.x), to_byte(v.y), to_byte(v.z), to_byte(v.w)}; }

ImVec4 Color32::to_vec4() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }

Visuals Visuals::dark() {
  ImGuiStyle s;
  ImGui::StyleColorsDark(&s);
  return read_visuals(s, true);
}

Visuals Visuals::light() {
  ImGuiStyle s;
  ImGui::StyleColorsLight(&s);
  return read_visuals(s, false);
}

Visuals app_dark_visuals() {
  Visuals v = Visuals::dark();
  v.panel_fill = Color32::rgb(0x1A, 0x1A, 0x1A);
  v.window_fill = Color32::rgb(0x20, 0x20, 0x20);
  v.window_stroke = {1.0f, Color32::rgb(0x4B, 0x4B, 0x4B)};
  v.window_shadow = {{0.0f, 4.0f}, 12.0f, 0.0f, Color32::unmultiplied(0, 0, 0, 80)};
  v.faint_bg_color = Color32::rgb(0x2A, 0x2A, 0x2A);
  v.extreme_bg_color = Color32::rgb(0x12, 0x12, 0x12);
  v.selection = {Color32::unmultiplied(80, 80, 80, 100), {1.0f, Color32::rgb(0x78, 0x78, 0x78)}};

  const Stroke white{1.0f, Color32::rgb(0xFF, 0xFF, 0xFF)};
  auto& w = v.widgets;
  // The transparent stroke differs from the toolkit's separator colour, so applying this theme
  // makes ImGui's separators invisible. Its zero width stays in the table, since apply_visuals
  // writes just the colour.
  w.noninteractive = {
      Color32::rgb(0x20, 0x20, 0x20), {0.0f, Color32::transparent()}, {1.0f, Color32::rgb(0x9C, 0xA3, 0xAF)}, 4.0f};
  w.inactive = {Color32::rgb(0x2A, 0x2A, 0x2A), {1.0f, Color32::premultiplied(75, 75, 75, 127)}, white, 4.0f};
  w.hovered = {Color32::rgb(0x37, 0x37, 0x37), {1.0f, Color32::premultiplied(100, 100, 100, 127)}, white, 4.0f};
  w.active = {Color32::rgb(0x46, 0x46, 0x46), {1.0f, Color32::rgb(0x78, 0x78, 0x78)}, white, 4.0f};
  w.open = {Color32::rgb(0x37, 0x37, 0x37), {1.0f, Color32::premultiplied(100, 100, 100, 127)}, white, 4.0f};

  v.striped = true;
  v.slider_trailing_fill = true;
  v.interact_cursor = ImGuiMouseCursor_Hand;
  return v;
}

Visuals app_light_visuals() {
  // No colour or size is changed from the base, so apply_visuals leaves the toolkit's light
  // colours as loaded. The settings below matter to code that reads the table itself.
  Visuals v = Visuals::light();
  v.striped = true;
  v.slider_trailing_fill = true;
  v.interact_cursor = ImGuiMouseCursor_Hand;
  return v;
}

void apply_visuals(const Visuals& v, ImGuiStyle& style) {
  // This resets every colour slot but no sizes, which is why the sizes are assigned
  // unconditionally further down.
  if (v.dark_mode) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
  // Must use the same mode as the colours just loaded; otherwise a differing entry could compare
  // equal and be skipped.
  const Visuals& base = standard(v.dark_mode);

  // Sizes: an entry the table leaves alone gets the toolkit's default back, so
  // switching from one theme to another leaves nothing of the first behind.
  const ImGuiStyle defaults;
  style.WindowBorderSize = v.window_stroke.width;
  style.PopupBorderSize = v.window_stroke.width;
  // The style has one frame border and one frame rounding for all states, so the inactive entry
  // supplies both.
  style.FrameBorderSize = v.widgets.inactive.bg_stroke.width;
  style.ChildRounding = v.widgets.noninteractive.rounding;
  style.FrameRounding = v.widgets.inactive.rounding;
  // Grab and tab rounding have no entries of their own. They follow the frame rounding once a
  // theme changes it: the dark theme's 4.0 differs from the toolkit's 0, so all three become 4.0.
  const bool rounding_changed = v.widgets.inactive.rounding != base.widgets.inactive.rounding;
  style.GrabRounding = rounding_changed ? v.widgets.inactive.rounding : defaults.GrabRounding;
  style.TabRounding = rounding_changed ? v.widgets.inactive.rounding : defaults.TabRounding;

  auto changed = [](Color32 a, Color32 b) { return a != b; };
  if (changed(v.panel_fill, base.panel_fill)) set(style, {ImGuiCol_WindowBg}, v.panel_fill);
  if (changed(v.window_fill, base.window_fill)) set(style, {ImGuiCol_PopupBg}, v.window_fill);
  if (changed(v.window_stroke.color, base.window_stroke.color)) set(style, {ImGuiCol_Border}, v.window_stroke.color);
  if (changed(v.faint_bg_color, base.faint_bg_color)) set(style, {ImGuiCol_TableRowBgAlt}, v.faint_bg_color);
  if (changed(v.extreme_bg_color, base.extreme_bg_color)) set(style, {ImGuiCol_ScrollbarBg}, v.extreme_bg_color);
  // The comparison protects the second slot: Header has its own toolkit colour, which an
  // unconditional write would replace with the text selection colour. The other multi-slot entries
  // below rely on this too.
  if (changed(v.selection.bg_fill, base.selection.bg_fill)) {
    set(style, {ImGuiCol_TextSelectedBg, ImGuiCol_Header}, v.selection.bg_fill);
  }
  if (changed(v.selection.stroke.color, base.selection.stroke.color)) {
    set(style, {ImGuiCol_NavHighlight}, v.selection.stroke.color);
  }

  const Widgets& w = v.widgets;
  const Widgets& bw = base.widgets;
  if (changed(w.noninteractive.bg_fill, bw.noninteractive.bg_fill)) {
    set(style, {ImGuiCol_TitleBg, ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed, ImGuiCol_MenuBarBg},
        w.noninteractive.bg_fill);
  }
  if (changed(w.noninteractive.bg_stroke.color, bw.noninteractive.bg_stroke.color)) {
    set(style, {ImGuiCol_Separator}, w.noninteractive.bg_stroke.color);
  }
  // This single entry colours all of ImGui's normal text. The text colours of the inactive,
  // hovered and active states never reach that slot.
  if (changed(w.noninteractive.fg_stroke.color, bw.noninteractive.fg_stroke.color)) {
    set(style, {ImGuiCol_Text}, w.noninteractive.fg_stroke.color);
  }

  if (changed(w.inactive.bg_fill, bw.inactive.bg_fill)) {
    set(style, {ImGuiCol_FrameBg, ImGuiCol_Button, ImGuiCol_Tab, ImGuiCol_TabUnfocused, ImGuiCol_ScrollbarGrab},
        w.inactive.bg_fill);
  }
  if (changed(w.inactive.bg_stroke.color, bw.inactive.bg_stroke.color)) {
    set(style, {ImGuiCol_ResizeGrip}, w.inactive.bg_stroke.color);
  }
  if (changed(w.inactive.fg_stroke.color, bw.inactive.fg_stroke.color)) {
    set(style, {ImGuiCol_CheckMark, ImGuiCol_SliderGrab}, w.inactive.fg_stroke.color);
  }

  if (changed(w.hovered.bg_fill, bw.hovered.bg_fill)) {
    set(style,
        {ImGuiCol_FrameBgHovered, ImGuiCol_ButtonHovered, ImGuiCol_TabHovered, ImGuiCol_HeaderHovered,
         ImGuiCol_ScrollbarGrabHovered},
        w.hovered.bg_fill);
  }
  if (changed(w.hovered.bg_stroke.color, bw.hovered.bg_stroke.color)) {
    set(style, {ImGuiCol_ResizeGripHovered, ImGuiCol_SeparatorHovered}, w.hovered.bg_stroke.color);
  }

  if (changed(w.active.bg_fill, bw.active.bg_fill)) {
    set(style,
        {ImGuiCol_FrameBgActive, ImGuiCol_ButtonActive, ImGuiCol_TabActive, ImGuiCol_TabUnfocusedActive,
         ImGuiCol_HeaderActive, ImGuiCol_ScrollbarGrabActive},
        w.active.bg_fill);
  }
  if (changed(w.active.bg_stroke.color, bw.active.bg_stroke.color)) {
    set(style, {ImGuiCol_ResizeGripActive, ImGuiCol_SeparatorActive}, w.active.bg_stroke.color);
  }
  if (changed(w.active.fg_stroke.color, bw.active.fg_stroke.color)) {
    set(style, {ImGuiCol_SliderGrabActive}, w.active.fg_stroke.color);
  }
}

void install_visuals(const Visuals& v) {
  // Needs a current ImGui context, since GetStyle has no style to return without one.
  apply_visuals(v, ImGui::GetStyle());
  g_current = v;
}

// The reference stays valid across installs, but its contents change with each one.
const Visuals& current_visuals() { return g_current; }

void apply_interact_cursor(const Visuals& v) {
  if (!v.interact_cursor) return;
  // ImGui resets the cursor to the arrow at the start of each frame, so an arrow here means no
  // widget picked another. Call this after the widgets have been submitted, or their choice is not
  // yet visible.
  if (ImGui::IsAnyItemHovered() && ImGui::GetMouseCursor() == ImGuiMouseCursor_Arrow) {
    ImGui::SetMouseCursor(*v.interact_cursor);
  }
}

}  // namespace ve::app
