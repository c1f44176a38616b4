// The inspector of a text clip: caption, typography, layout and effects.
#include <imgui.h>

#include <cmath>
#include <limits>

#include "ui/clip_properties.hpp"
#include "ui/property_values.hpp"
#include "ui/widgets.hpp"

namespace ve::app {

namespace inspector_rows {
// These declarations have to match their definitions exactly: a different parameter list still
// compiles here and shows up only when the program is linked.
bool header_row(std::string_view title, float title_size, const char* link);
void begin_section(std::string_view title);
void end_section();
void row_gap();
bool slider_row(const char* label, const char* help, float& field, double min, double max,
                std::string (*readout)(float));
bool stepper_row(const char* label, const char* help, const std::string& text, const StepperValues& step, float& value);
bool switch_row(const char* label, const char* help, bool& on);
}  // namespace inspector_rows

using namespace inspector_rows;

namespace {

const PanelColours& colours() { return palette().panel; }

// The popup runs inside the row's callback, so its answer travels out through the captured flag.
// The salt differs between the three colour rows of this inspector, as a popup's identity must.
bool color_row(const char* label, std::string& colour, const char* salt, bool alpha) {
  bool changed = false;
  property_row(label, "", ImVec2(color_popup_width(), 28.0f), [&] { changed = color_popup(colour, salt, alpha); });
  return changed;
}

}  // namespace

// Has to name the same fields and values as reset_text_style, or the Reset link would stay after a
// reset or hide while something is changed. Exact comparison works for the numbers because the
// reset stores the same literals. Colours are compared as text, so "#ffffff" counts as changed.
bool has_default_text_style(const core::TextClip& c) {
  return c.font_size == 48.0f && c.color == "#FFFFFF" && !c.background_color && !c.bold && !c.italic &&
         !c.stroke_color && c.stroke_width == 0.0f && !c.shadow && c.align == core::TextAlign::Center &&
         c.vertical_align == core::VerticalAlign::Middle && c.position_x == 0.0f && c.position_y == 0.0f &&
         std::fabs(c.opacity - 1.0f) <= std::numeric_limits<float>::epsilon();
}

// Touches the look alone: the caption's text and the clip's place in time stay as they are.
void reset_text_style(core::TextClip& c) {
  c.font_size = 48.0f;
  c.color = "#FFFFFF";
  c.background_color.reset();
  c.bold = c.italic = false;
  c.stroke_color.reset();
  c.stroke_width = 0.0f;
  c.shadow = false;
  c.align = core::TextAlign::Center;
  c.vertical_align = core::VerticalAlign::Middle;
  c.position_x = c.position_y = 0.0f;
  c.opacity = 1.0f;
}

// The controls write straight into the clip. text_edited is set on a change and never cleared
// here, so the caller has to start it at false to learn about this frame. The reset comes first,
// so the rows below already show the default values.
void show_text_inspector(core::TextClip& clip, bool& text_edited) {
  ImGui::PushID("text_inspector");
  ImGui::Dummy(ImVec2(0, 12));
  if (header_row("Text", 15.0f, has_default_text_style(clip) ? nullptr : "Reset")) {
    reset_text_style(clip);
    text_edited = true;
  }

  begin_section("Caption");
  begin_box({colours().caption_box, colours().border, 8.0f, 12.0f, 12.0f, 10.0f, 10.0f});
  {
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Color32::transparent().to_u32());
    ImGui::PushStyleColor(ImGuiCol_Text, colours().text.to_u32());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // Measured before the font is scaled, hence the factor: a line of 13 pixels becomes 14 and the
    // box is 42 high for three lines.
    const float line = ImGui::GetTextLineHeight() * 14.0f / 13.0f;
    ImGui::SetWindowFontScale(14.0f / 13.0f);
    // The widget edits the string's own buffer. Its size is the capacity plus the terminating
    // zero, and the resize callback gets the string itself to grow it when the text no longer
    // fits.
    if (ImGui::InputTextMultiline("##caption", clip.text.data(), clip.text.capacity() + 1,
                                  ImVec2(content_width(), line * 3.0f), ImGuiInputTextFlags_CallbackResize,
                                  grow_string_buffer, &clip.text))
      text_edited = true;
    // The scale belongs to the window and is not on a stack, so it must be set back by hand or the
    // rows below would be drawn larger.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
  }
  end_box();
  end_section();

  begin_section("Typography");
  // The text and the step values are worked out before the row can change the size, so the number
  // drawn in the frame of a click may still be the old one.
  if (stepper_row("Size", "", text_size_text(clip.font_size), text_size_stepper(clip.font_size), clip.font_size))
    text_edited = true;
  row_gap();
  if (color_row("Color", clip.color, "text_fill", false)) text_edited = true;
  row_gap();
  // The width is the two buttons of 34 and their gap of 6, 74 in all; the gap has to match the
  // SameLine below.
  property_row("Style", "", ImVec2(34.0f + 6.0f + 34.0f, 28.0f), [&] {
    if (style_toggle_button("B", clip.bold, false)) {
      clip.bold = !clip.bold;
      text_edited = true;
    }
    ImGui::SameLine(0.0f, 6.0f);
    if (style_toggle_button("I", clip.italic, true)) {
      clip.italic = !clip.italic;
      text_edited = true;
    }
  });
  end_section();

  begin_section("Layout");
  {
    // In the order of the alignments' values.
    static const Segment kHorizontal[] = {{"Left"}, {"Center"}, {"Right"}};
    static const Segment kVertical[] = {{"Top"}, {"Middle"}, {"Bottom"}};
    // Carries the choice out of the callback and stays empty when nothing was picked. A returned
    // choice counts as an edit without being compared to the present alignment.
    std::optional<std::size_t> h;
    property_row("Horizontal", "", ImVec2(segmented_width(kHorizontal), 26.0f),
                 [&] { h = segmented_control("align", kHorizontal, static_cast<std::size_t>(clip.align)); });
    if (h) {
      clip.align = static_cast<core::TextAlign>(*h);
      text_edited = true;
    }
    row_gap();
    std::optional<std::size_t> v;
    property_row("Vertical", "", ImVec2(segmented_width(kVertical), 26.0f),
                 [&] { v = segmented_control("valign", kVertical, static_cast<std::size_t>(clip.vertical_align)); });
    if (v) {
      clip.vertical_align = static_cast<core::VerticalAlign>(*v);
      text_edited = true;
    }
  }
  row_gap();
  if (slider_row("Position X", "", clip.position_x, -1.0, 1.0, signed_percent_readout)) text_edited = true;
  row_gap();
  if (slider_row("Position Y", "", clip.position_y, -1.0, 1.0, signed_percent_readout)) text_edited = true;
  row_gap();
  if (slider_row("Opacity", "", clip.opacity, 0.0, 1.0, percent_readout)) text_edited = true;
  end_section();

  begin_section("Effects");
  {
    // The switch mirrors whether a colour is present. Switching off drops the colour, so switching
    // on again starts from the preset and not from the last choice.
    bool background_on = clip.background_color.has_value();
    if (switch_row("Background", "Box behind text", background_on)) {
      if (background_on)
        clip.background_color = "#000000B3";
      else
        clip.background_color.reset();
      text_edited = true;
    }
    // Asked again after the switch, so the Fill row comes and goes in the same frame, and the
    // colour is there to be dereferenced.
    if (clip.background_color) {
      row_gap();
      if (color_row("Fill", *clip.background_color, "text_bg", true)) text_edited = true;
    }
    row_gap();
    // An outline needs both a colour and a width above 0. Switching off clears only the width: the
    // colour survives for the next time, while the width then restarts at 2. The kept colour also
    // means that the style no longer counts as default.
    bool outline_on = clip.stroke_color.has_value() && clip.stroke_width > 0.0f;
    if (switch_row("Outline", "Stroke around glyphs", outline_on)) {
      if (outline_on) {
        if (!clip.stroke_color) clip.stroke_color = "#000000";
        if (!(clip.stroke_width > 0.0f)) clip.stroke_width = 2.0f;
      } else {
        clip.stroke_width = 0.0f;
      }
      text_edited = true;
    }
    if (outline_on) {
      row_gap();
      // The row edits a copy, which is written back only on a change.
      std::string stroke = clip.stroke_color.value_or("#000000");
      if (color_row("Stroke", stroke, "text_stroke", false)) {
        clip.stroke_color = stroke;
        text_edited = true;
      }
      row_gap();
      // The slider starts at 0.5, because a width of 0 would read as a switched-off outline and
      // make this row vanish.
      if (slider_row("Width", "", clip.stroke_width, 0.5, 10.0, pixels_1_readout)) text_edited = true;
    }
    row_gap();
    if (switch_row("Shadow", "Drop shadow", clip.shadow)) text_edited = true;
  }
  end_section();
  ImGui::Dummy(ImVec2(0, 16));
  ImGui::PopID();
}

}  // namespace ve::app
