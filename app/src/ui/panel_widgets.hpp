#pragma once
// The side panels' shared controls. Each draws into the current toolkit
// layout and returns what the user did this frame; what must outlive a frame
// (the switch animation, the open colour popup) is in the toolkit's memory.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "visuals.hpp"

namespace ve::app::panel {

// Upper- and lower-casing by Unicode rules (ICU's root locale).
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// The resize callback of an ImGui text field over a std::string (its user
// data): the string grows to what is typed.
int grow_string_buffer(ImGuiInputTextCallbackData* data);

// A text item of the given font size in the current layout.
void label(std::string_view text, float size, Color32 colour, ImFont* font = nullptr);
// The size of `text` at `size` in `font` (the proportional font when null).
ImVec2 text_size(std::string_view text, float size, ImFont* font = nullptr);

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

// One inspector row: the label (and help text under it) on the left, a
// control of `control_size` at the right edge, at least 36 px tall.
void property_row(std::string_view label, std::string_view help, ImVec2 control_size,
                  const std::function<void()>& control);

// Widths of the controls as a row lays them out.
float stepper_width(std::string_view value_text);
float segmented_width(std::span<const std::pair<std::uint8_t, std::string_view>> options);
float color_popup_width();

// A slim slider over [min, max]; true when the value was changed.
bool slider_control(const char* id, double& value, double min, double max, float width);

// − value + ; 1 when − was clicked, 2 when + was, else 0.
int stepper_control(const char* id, std::string_view value_text, bool minus_disabled, bool plus_disabled);
bool stepper_button(const char* label, bool disabled);

// Flips `on` when clicked and returns true in that frame.
bool toggle_switch(const char* id, bool& on);

// Options side by side; a click on another option sets `current` and `changed`.
void segmented_control(const char* id, std::span<const std::pair<std::uint8_t, std::string_view>> options,
                       std::uint8_t& current, bool& changed);

bool pointer_button(const char* label);

// A one-letter on/off button ("B", "I"); true when clicked.
bool style_toggle_button(const char* letter, bool on, bool italic);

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

// True once after a frame in which a control was still animating; the frame
// then asks for another repaint so the animation finishes and then stops.
bool take_animation_request();

}  // namespace ve::app::panel
