#pragma once
// The editor's one kit of custom-drawn controls, for every view: text at a
// size, labels, rows, cards and boxes, the switch, the stepper, the segmented
// controls, buttons, text fields, hit areas and glyphs.
//
// Each control draws into the current toolkit layout (or at the screen
// position it is given) and returns what the user did this frame; what must
// outlive a frame (a switch's knob, an open colour popup) is in the toolkit's
// memory.
//
// Sections: fonts and text; layout (rows, boxes, cards); the switch and the
// animation request; steppers, sliders and segmented controls; buttons; the
// colour field; hit areas and text fields.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "visuals.hpp"

namespace ve::app {

// ---- fonts and text

// UTF-8 of one code point.
std::string utf8_of(std::uint32_t code_point);

ImFont* proportional_font();
ImFont* monospace_font();
ImFont* icon_font();  // null without the icon font

// Upper- and lower-casing by Unicode rules (ICU's root locale).
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// The size of `text` at `size` points in `font` (the proportional font when
// null); an empty text is one line high.
ImVec2 text_size(std::string_view text, float size, ImFont* font = nullptr);
// Text of `size` with its anchor (0..1 on each axis) at `pos`.
void draw_text(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, ImVec2 anchor, Color32 colour,
               std::string_view text);
// Text with its top left at `pos` (no layout).
void text_at(ImDrawList* dl, ImVec2 pos, float size, Color32 colour, std::string_view text, ImFont* font = nullptr);
// An icon-font glyph centred at `centre`; nothing without the icon font.
void draw_glyph(ImDrawList* dl, std::uint32_t glyph, float size, ImVec2 centre, Color32 colour);
// A stroke drawn inside the rectangle.
void stroke_inside(ImDrawList* dl, ImVec2 a, ImVec2 b, Color32 colour, float width, float rounding);

// A text item of the given size in the current layout.
void label(std::string_view text, float size, Color32 colour, ImFont* font = nullptr);
// Vertical (or horizontal inside a row) space.
void space(float pixels);

// The resize callback of an ImGui text field over a std::string (its user
// data): the string grows to what is typed.
int grow_string_buffer(ImGuiInputTextCallbackData* data);

// ---- layout: rows, boxes, cards

// A rule and an upper-cased title, as the side panels' sections open.
void section_header(std::string_view title);

// A framed box around the items drawn between begin_box and end_box: fill,
// optional 1 px border, rounding and inner margins; `full_width` stretches it
// to the available width. Boxes nest.
struct BoxStyle {
  Color32 fill = Color32::transparent();
  Color32 border = Color32::transparent();
  float rounding = 0.0f;
  float margin_left = 0.0f, margin_right = 0.0f, margin_top = 0.0f, margin_bottom = 0.0f;
};
void begin_box(const BoxStyle& style);
void end_box();
// The width inside the innermost box (the available width outside any).
float content_width();

// The thin floating scroll bar of a scrolled list or tab, on no track, its
// grab in the view's colours, for the child windows begun between the push
// and the pop.
void push_floating_scrollbar(Color32 grab, Color32 grab_hovered, Color32 grab_active);
void pop_floating_scrollbar();

// One inspector row: the label (and help text under it) on the left, a
// control of `control_size` at the right edge, at least 36 px tall.
void property_row(std::string_view label, std::string_view help, ImVec2 control_size,
                  const std::function<void()>& control);

// One settings row: the label block on the left and the control of
// `control_size` against the right edge, both vertically centred, at least 36
// high. Unlike property_row the description sits right under the label.
void setting_row(std::string_view label, std::string_view description, ImVec2 control_size,
                 const std::function<void()>& control);

// A card: fill, corner radius 8, the full available width, `margin` inside.
// `contents` lays out rows; `separator()` draws the line between two rows.
void settings_card(const std::function<void()>& contents, float margin = 16.0f);
void separator();
void section_heading(std::string_view text);

// ---- the switch and the animation request

// The switch sizes: the side panels' and the settings page's.
inline const ImVec2 kPanelSwitchSize{40.0f, 22.0f};
inline const ImVec2 kSettingsSwitchSize{44.0f, 26.0f};
// How long the knob takes from one end to the other, in seconds.
inline constexpr float kSwitchAnimationSeconds = 0.1f;

// Draws the switch at the cursor, exactly `size`, and flips `on` on a click;
// returns whether it was clicked.
bool toggle_switch(const char* id, bool& on, ImVec2 size = kPanelSwitchSize);

// The knob's eased position for a linear animation progress x in [0, 1]
// (cubic ease-out: fast start, soft landing).
float switch_ease(float x);
// The linear progress of the switch `id` in the current window: 1 on, 0 off,
// in between while it moves. 0 before the switch was first drawn.
float switch_progress(ImGuiID id);

// True once after a frame in which a control was still animating; the frame
// then asks for another repaint so the animation finishes and then stops.
bool take_animation_request();

// ---- steppers, sliders, segmented controls

// − value + ; 1 when − was clicked, 2 when + was, else 0.
int stepper_control(const char* id, std::string_view value_text, bool minus_disabled, bool plus_disabled);
ImVec2 stepper_size(std::string_view value_text);

// A slim slider over [min, max]; true when the value was changed.
bool slider_control(const char* id, double& value, double min, double max, float width);

// One segment of a segmented control.
struct Segment {
  const char* label = "";  // also the segment's id
  bool disabled = false;
  const char* hover_text = nullptr;  // shown while a disabled segment is hovered
};
// How the segments are drawn: framed buttons side by side (the side panels),
// or a rounded track of equal segments `max_width` wide at most (the settings
// page).
struct SegmentedLook {
  enum class Kind { Framed, Track } kind = Kind::Framed;
  float max_width = 0.0f;  // Track only
};
// Options side by side; `selected` is the segment whose value is bound (none
// when the value matches none). Returns the index of an enabled, not
// selected segment that was clicked.
std::optional<std::size_t> segmented_control(const char* id, std::span<const Segment> segments,
                                             std::optional<std::size_t> selected, SegmentedLook look = {});
// The control's width: for framed segments, their natural width; for a
// track, the width available to it up to its maximum.
float segmented_width(std::span<const Segment> segments, SegmentedLook look = {}, float available = 0.0f);

// The entry of `values` equal to `value`, if any.
template <class T, std::size_t N>
std::optional<std::size_t> index_of(const std::array<T, N>& values, const T& value) {
  for (std::size_t i = 0; i < N; ++i)
    if (values[i] == value) return i;
  return std::nullopt;
}

// Index-based core: shows entry `selected` (empty text for none); returns the
// index of a different entry chosen.
std::optional<std::size_t> settings_combo(const char* id, float width, std::span<const char* const> entries,
                                          std::optional<std::size_t> selected);
// The closed box's height.
float combo_height();

// ---- buttons

// A text button (the toolkit's own) with the pointing hand while hovered.
bool pointer_button(const char* label);
ImVec2 pointer_button_size(const char* label);

// A one-letter on/off button ("B", "I"); true when clicked.
bool style_toggle_button(const char* letter, bool on, bool italic);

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

struct IconButtonStyle {
  float glyph_size = 16.0f;
  ImVec2 size{28.0f, 28.0f};
  Color32 colour;
  std::optional<Color32> background;  // transparent when absent
};
// A glyph button with its top left at `pos`; true when clicked. `tip` is
// shown while hovered.
bool icon_button(const char* id, std::uint32_t glyph, ImVec2 pos, const IconButtonStyle& style, const char* tip);

// ---- the colour field

float color_popup_width();
// A colour field over a "#RRGGBB[AA]" text with a picker popup; true when the
// text was rewritten.
bool color_popup(std::string& colour_text, const char* id_salt, bool alpha_allowed);
// The quick colours of the colour popup, in order.
std::span<const Color32> quick_colors();
// What the colour field shows for a colour text: without its leading number
// signs, upper-cased, at most 6 characters (8 with alpha).
std::string color_field_text(std::string_view colour_text, bool alpha_allowed);
// "#RRGGBB", plus "AA" only when the colour is not opaque.
std::string color_to_hex(Color32 c);

// ---- hit areas and text fields at screen positions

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
bool text_field(const char* id, std::string& text, ImVec2 min, ImVec2 size, float text_size, Color32 colour,
                const char* hint = nullptr, Color32 hint_colour = Color32::transparent(), bool take_focus = false,
                ImFont* font = nullptr);

// Any mouse button pressed this frame.
bool any_mouse_clicked();
bool contains(ImVec2 min, ImVec2 size, ImVec2 p);
bool escape_pressed();

}  // namespace ve::app
