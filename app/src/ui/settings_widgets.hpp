#pragma once
// The settings page's own controls: rows with a label block and a control at
// the right edge, rounded cards around rows, headings, the 44 x 26 switch, the
// three-segment selector, combo boxes, filled buttons and the stepper.
//
// Everything draws at the cursor of the current window and expects the page's
// item spacing of zero: spaces between items are explicit.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "visuals.hpp"

namespace ve::app::settings {

// ---- palette
inline constexpr Color32 kCardFill = Color32::rgb(0x26, 0x26, 0x2A);
inline constexpr Color32 kSeparator = Color32::rgb(0x32, 0x32, 0x37);
inline constexpr Color32 kSelectedItem = Color32::rgb(0x3C, 0x3C, 0x41);
inline constexpr Color32 kSecondaryText = Color32::rgb(0x73, 0x73, 0x78);
inline constexpr Color32 kSidebarText = Color32::rgb(0xA0, 0xA0, 0xA5);
inline constexpr Color32 kToggleOn = Color32::rgb(0x34, 0xC7, 0x59);
inline constexpr Color32 kToggleOff = Color32::rgb(0x48, 0x48, 0x4B);
inline constexpr Color32 kSelectedSegment = Color32::rgb(0x48, 0x48, 0x50);
inline constexpr Color32 kSelectedSegmentText = Color32::rgb(0xF5, 0xF5, 0xFA);
inline constexpr Color32 kSegmentText = Color32::rgb(0xB4, 0xB4, 0xBC);
inline constexpr Color32 kDisabledSegmentText = Color32::rgb(0x5F, 0x5F, 0x69);
inline constexpr Color32 kDestructive = Color32::rgb(0xDC, 0x35, 0x45);
inline constexpr Color32 kComboText = Color32::rgb(0xE6, 0xE6, 0xEB);
inline constexpr Color32 kComboEntry = Color32::rgb(0xD2, 0xD2, 0xD7);
inline constexpr Color32 kComboHovered = Color32::rgb(0x30, 0x30, 0x36);
inline constexpr Color32 kComboOpen = Color32::rgb(0x36, 0x36, 0x3C);
inline constexpr Color32 kOutline = Color32::rgb(0x37, 0x37, 0x3C);
inline constexpr Color32 kWhite = Color32::rgb(0xFF, 0xFF, 0xFF);
inline constexpr Color32 kBlack = Color32::rgb(0, 0, 0);

// Text width and height at a point size in the proportional font.
ImVec2 text_size(float size, std::string_view text);
// Draws text at a point size with its top-left at `pos` (no layout).
void text_at(ImVec2 pos, float size, Color32 colour, std::string_view text);
// A line of text at a point size, taking its place in the layout.
void label(float size, Color32 colour, std::string_view text);
// Vertical (or horizontal inside a row) space.
void space(float pixels);

// One row: the label block on the left and the control of `control_size`
// against the right edge, both vertically centred, at least 36 high.
void setting_row(std::string_view label, std::string_view description, ImVec2 control_size,
                 const std::function<void()>& control);

// A card: fill, corner radius 8, the full available width, `margin` inside.
// `contents` lays out rows; `separator()` draws the line between two rows.
void settings_card(const std::function<void()>& contents, float margin = 16.0f);
void separator();

void section_heading(std::string_view text);

// Exactly 44 x 26; returns true when clicked (the value flipped).
bool toggle_switch(const char* id, bool& value);

struct Segment {
  const char* label = "";
  bool disabled = false;
  const char* hover_text = nullptr;  // shown while a disabled segment is hovered
};
// Index-based core: `selected` is the segment whose value is bound (none when
// the value matches none). Returns the index of an enabled, not selected
// segment that was clicked.
std::optional<std::size_t> segmented_selector(const char* id, float max_width, const std::array<Segment, 3>& segments,
                                              std::optional<std::size_t> selected);
// The selector's width for the width available to it.
inline float segmented_width(float available, float max_width) { return available < max_width ? available : max_width; }

// Index-based core: shows entry `selected` (empty text for none); returns the
// index of a different entry chosen.
std::optional<std::size_t> settings_combo(const char* id, float width, std::span<const char* const> entries,
                                          std::optional<std::size_t> selected);
// The closed box's height.
float combo_height();

struct FilledButton {
  const char* text = "";
  float text_size = 12.0f;
  Color32 text_colour;
  Color32 fill;
  std::optional<Color32> outline;  // one pixel
  float rounding = 6.0f;
  ImVec2 min_size;
};
ImVec2 filled_button_size(const FilledButton& b);
bool filled_button(const char* id, const FilledButton& b);

// "−", the value text, "+": 1 when "−" was clicked, 2 for "+", else 0.
int stepper_control(const char* id, std::string_view value_text, bool minus_disabled, bool plus_disabled);
ImVec2 stepper_size(std::string_view value_text);

// A text button with the pointing hand while hovered.
bool pointer_button(const char* text);
ImVec2 pointer_button_size(const char* text);

// The entry of `values` equal to `value`, if any.
template <class T, std::size_t N>
std::optional<std::size_t> index_of(const std::array<T, N>& values, const T& value) {
  for (std::size_t i = 0; i < N; ++i)
    if (values[i] == value) return i;
  return std::nullopt;
}

}  // namespace ve::app::settings
