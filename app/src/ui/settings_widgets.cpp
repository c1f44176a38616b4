/*
 * Draws the settings page's controls in Dear ImGui's immediate mode: a call lays out, paints and
 * hit-tests a control at the window cursor, and clicks come back as return values in the same
 * frame. Nothing is kept here between frames, so the caller passes the current selection in and
 * applies the returned index or click itself. Text and shapes go straight to the draw list, which
 * leaves the layout untouched, so space is claimed separately with Dummy or button items.
 * setting_row needs a control's size before the control runs, and the size functions supply it by
 * repeating the arithmetic of their drawing counterparts.
 */
#include "ui/settings_widgets.hpp"
#include "ui/hit_area.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "ui/switch_track.hpp"
#include "ui/timeline_draw.hpp"

namespace ve::app::settings {

namespace {

// Narrows the current window's layout to [left, right] for nested contents:
// what the contents ask for as available width ends at `right`.
class RightEdge {
 public:
  // Both rectangles are changed because ImGui takes widths from either one, depending on the call.
  // The old edges are saved first so the destructor can put them back; the object must die while
  // the same window is still alive.
  explicit RightEdge(float right) : w_(ImGui::GetCurrentWindow()) {
    old_work_ = w_->WorkRect.Max.x;
    old_content_ = w_->ContentRegionRect.Max.x;
    w_->WorkRect.Max.x = right;
    w_->ContentRegionRect.Max.x = right;
  }
  ~RightEdge() {
    w_->WorkRect.Max.x = old_work_;
    w_->ContentRegionRect.Max.x = old_content_;
  }
  RightEdge(const RightEdge&) = delete;
  RightEdge& operator=(const RightEdge&) = delete;

 private:
  ImGuiWindow* w_;
  float old_work_ = 0.0f;
  float old_content_ = 0.0f;
};

// Tests the last submitted item, so it has to follow its widget directly, before another item is
// added.
void hand_cursor_if_hovered() {
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

}  // namespace

// FLT_MAX and a wrap width of 0 measure the text unclipped and unwrapped. The end pointer is
// explicit because a string_view need not be null-terminated.
ImVec2 text_size(float size, std::string_view text) {
  return proportional_font()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void text_at(ImVec2 pos, float size, Color32 colour, std::string_view text) {
  draw_text(ImGui::GetWindowDrawList(), proportional_font(), size, pos, ImVec2(0.0f, 0.0f), colour, text);
}

void label(float size, Color32 colour, std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 sz = text_size(size, text);
  text_at(at, size, colour, text);
  // Drawing the text moved no cursor; this item is what makes the next one start below it.
  ImGui::Dummy(ImVec2(sz.x, sz.y));
}

void space(float pixels) { ImGui::Dummy(ImVec2(pixels, pixels)); }

void setting_row(std::string_view label_text, std::string_view description, ImVec2 control_size,
                 const std::function<void()>& control) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 l = text_size(13.0f, label_text);
  // text_size reports one line's height even for empty text, so a missing description is set to
  // zero here, which keeps the label centred alone.
  const ImVec2 d = description.empty() ? ImVec2(0, 0) : text_size(11.0f, description);
  const float block = l.y + d.y;
  // The tallest of the three wins. A 13-point label over an 11-point description makes a 24-high
  // block, so with a 26-high control the row is 36 high, the text starts 6 below its top and the
  // control 5 below.
  const float height = std::max({36.0f, block, control_size.y});
  const float top = at.y + (height - block) * 0.5f;
  text_at(ImVec2(at.x, top), 13.0f, kWhite, label_text);
  if (!description.empty()) text_at(ImVec2(at.x, top + l.y), 11.0f, kSecondaryText, description);
  if (control) {
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - control_size.x, at.y + (height - control_size.y) * 0.5f));
    ImGui::BeginGroup();
    control();
    ImGui::EndGroup();
  }
  // The control left the cursor wherever it ended. Going back to the corner and claiming the full
  // row makes the next row start at the same left edge, whatever the control did.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(width, height));
}

void settings_card(const std::function<void()>& contents, float margin) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // The card's height is known only after its contents have run, yet its fill must lie behind
  // them. The contents are therefore recorded in channel 1, the fill afterwards in channel 0, and
  // the merge puts channel 0 first. ImGui does not allow nested splits of one draw list, so
  // contents must not open another card in the same window.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(at.x + margin, at.y + margin));
  ImGui::BeginGroup();
  {
    // Rows right-align by the available width, so this keeps their controls `margin` short of the
    // card's edge. The inner scope restores the window before the group is closed and the card is
    // measured.
    RightEdge edge(at.x + width - margin);
    contents();
  }
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + margin;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(at, ImVec2(at.x + width, bottom), kCardFill.to_u32(), 8.0f);
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(width, bottom - at.y));
}

// Takes 25 pixels of height: 12, the line's 1, and 12. The line reaches 16 beyond the contents on
// both sides, which equals settings_card's default margin; a card with another margin would not be
// spanned exactly.
void separator() {
  space(12.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // Across the whole card, margins included.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x - 16.0f, at.y + 0.5f), ImVec2(at.x + width + 16.0f, at.y + 0.5f),
                                      kSeparator.to_u32(), 1.0f);
  ImGui::Dummy(ImVec2(width, 1.0f));
  space(12.0f);
}

void section_heading(std::string_view text) { label(11.0f, kSecondaryText, text); }

bool toggle_switch(const char* id, bool& value) {
  return switch_widget(id, ImVec2(44.0f, 26.0f), value, kToggleOn.to_u32(), kToggleOff.to_u32());
}

std::optional<std::size_t> segmented_selector(const char* id, float max_width, const std::array<Segment, 3>& segments,
                                              std::optional<std::size_t> selected) {
  ImGui::PushID(id);
  const float w = segmented_width(ImGui::GetContentRegionAvail().x, max_width);
  const float h = 28.0f;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, ImVec2(a.x + w, a.y + h), kCardFill.to_u32(), 14.0f);
  dl->AddRect(a, ImVec2(a.x + w, a.y + h), kSelectedItem.to_u32(), 14.0f, 0, 1.0f);
  std::optional<std::size_t> chosen;
  // Three equal parts: with 400 available and a maximum of 300, the selector is 300 wide and a
  // segment 100.
  const float seg = w / 3.0f;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const ImVec2 sa(a.x + static_cast<float>(i) * seg, a.y);
    const ImVec2 sb(a.x + static_cast<float>(i + 1) * seg, a.y + h);
    ImGui::SetCursorScreenPos(sa);
    ImGui::PushID("seg_selector");
    // The index is part of the ID, so segments with equal labels stay separate items.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = invisible_button(s.label, ImVec2(seg, h));
    ImGui::PopID();
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    Color32 text = kSegmentText;
    // A disabled segment drops its click and gets no highlight, even when it is the selected one.
    if (s.disabled) {
      text = kDisabledSegmentText;
      if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_NotAllowed);
        if (s.hover_text) ImGui::SetTooltip("%s", s.hover_text);
      }
    } else {
      const bool is_selected = selected && *selected == i;
      if (is_selected) {
        dl->AddRectFilled(ImVec2(sa.x + 2, sa.y + 2), ImVec2(sb.x - 2, sb.y - 2), kSelectedSegment.to_u32(), 12.0f);
        text = kSelectedSegmentText;
      } else if (hovered) {
        dl->AddRectFilled(ImVec2(sa.x + 2, sa.y + 2), ImVec2(sb.x - 2, sb.y - 2), IM_COL32(255, 255, 255, 16), 12.0f);
      }
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (clicked && !is_selected) chosen = i;
    }
    const ImVec2 ts = text_size(12.0f, s.label);
    text_at(ImVec2(sa.x + (seg - ts.x) * 0.5f, sa.y + (h - ts.y) * 0.5f), 12.0f, text, s.label);
  }
  ImGui::SetCursorScreenPos(a);
  ImGui::Dummy(ImVec2(w, h));
  ImGui::PopID();
  return chosen;
}

float combo_height() { return 12.0f + ImGui::GetStyle().FramePadding.y * 2.0f + 2.0f; }

std::optional<std::size_t> settings_combo(const char* id, float width, std::span<const char* const> entries,
                                          std::optional<std::size_t> selected) {
  std::optional<std::size_t> chosen;
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, kCardFill.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, kComboHovered.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, kComboOpen.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_Button, kCardFill.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kComboHovered.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_PopupBg, kCardFill.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, kComboText.to_vec4());
  // Dear ImGui sizes widget text by the window's font scale: 12 of the 13-point font.
  const float scale = 12.0f / ImGui::GetFontSize() * ImGui::GetCurrentWindow()->FontWindowScale;
  // GetFontSize already contains the window's scale, so multiplying by that scale above cancels
  // it: 13 at scale 1 and 26 at scale 2 both give about 0.92. The old scale must be read before it
  // is replaced.
  const float old_scale = ImGui::GetCurrentWindow()->FontWindowScale;
  ImGui::SetWindowFontScale(scale);
  ImGui::SetNextItemWidth(width);
  // An index past the end shows an empty box instead of reading outside `entries`.
  const char* preview = selected && *selected < entries.size() ? entries[*selected] : "";
  if (ImGui::BeginCombo(id, preview)) {
    // The open list is a window of its own with its own font scale, so the scale is set again for
    // it. After EndCombo the outer window is current again and gets its old scale back.
    ImGui::SetWindowFontScale(scale);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool is_selected = selected && *selected == i;
      ImGui::PushStyleColor(ImGuiCol_Text, (is_selected ? kWhite : kComboEntry).to_vec4());
      // The entry text doubles as the item's ID, so entries in one combo need distinct texts.
      // Picking the current entry closes the list but returns nothing.
      if (ImGui::Selectable(entries[i], is_selected) && !is_selected) chosen = i;
      ImGui::PopStyleColor();
      hand_cursor_if_hovered();
    }
    ImGui::EndCombo();
  }
  ImGui::SetWindowFontScale(old_scale);
  // Must equal the number of colours pushed at the top; the entries pop their own.
  ImGui::PopStyleColor(7);
  ImGui::PopStyleVar();
  return chosen;
}

// Padding is 8 at each side and 4 above and below, unless min_size asks for more: text of 40 x 12
// with no minimum gives 56 x 20.
ImVec2 filled_button_size(const FilledButton& b) {
  const ImVec2 t = text_size(b.text_size, b.text);
  return ImVec2(std::max(b.min_size.x, t.x + 16.0f), std::max(b.min_size.y, t.y + 8.0f));
}

bool filled_button(const char* id, const FilledButton& b) {
  const ImVec2 size = filled_button_size(b);
  // Taken before the button is submitted, because submitting it moves the cursor and the painting
  // below needs the corner.
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool clicked = invisible_button(id, size);
  hand_cursor_if_hovered();
  const ImVec2 z(a.x + size.x, a.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (b.fill.a > 0) dl->AddRectFilled(a, z, b.fill.to_u32(), b.rounding);
  if (b.outline) stroke_inside(dl, a, z, *b.outline, 1.0f, b.rounding);
  const ImVec2 t = text_size(b.text_size, b.text);
  text_at(ImVec2(a.x + (size.x - t.x) * 0.5f, a.y + (size.y - t.y) * 0.5f), b.text_size, b.text_colour, b.text);
  return clicked;
}

namespace {
bool stepper_button(const char* glyph, bool disabled) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 size(28.0f, 26.0f);
  bool clicked = false;
  if (disabled) {
    // Holds the same 28 x 26 place without being clickable, so the stepper does not shift when a
    // limit is reached.
    ImGui::Dummy(size);
  } else {
    // The glyph is the ID, so steppers are told apart only by the ID stepper_control pushes around
    // both buttons.
    clicked = invisible_button(glyph, size);
  }
  const bool hovered = !disabled && ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 z(a.x + size.x, a.y + size.y);
  if (hovered) {
    dl->AddRectFilled(a, z, kCardFill.to_u32(), 6.0f);
    stroke_inside(dl, a, z, kOutline, 1.0f, 6.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  draw_text(dl, proportional_font(), 14.0f, ImVec2((a.x + z.x) * 0.5f, (a.y + z.y) * 0.5f), ImVec2(0.5f, 0.5f),
            disabled ? kSecondaryText : kWhite, glyph);
  return clicked;
}
}  // namespace

// Has to match the positions in stepper_control: a value 40 wide gives 28 + 6 + 40 + 6 + 28 = 108,
// with "+" starting at 80.
ImVec2 stepper_size(std::string_view value_text) {
  const ImVec2 t = monospace_font()->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, value_text.data(),
                                                   value_text.data() + value_text.size());
  return ImVec2(28.0f + 6.0f + t.x + 6.0f + 28.0f, 26.0f);
}

int stepper_control(const char* id, std::string_view value_text, bool minus_disabled, bool plus_disabled) {
  ImGui::PushID(id);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  int result = 0;
  if (stepper_button("\xE2\x88\x92", minus_disabled)) result = 1;
  const ImVec2 t = monospace_font()->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, value_text.data(),
                                                   value_text.data() + value_text.size());
  const float tx = a.x + 28.0f + 6.0f;
  draw_text(ImGui::GetWindowDrawList(), monospace_font(), 13.0f, ImVec2(tx, a.y + (26.0f - t.y) * 0.5f),
            ImVec2(0, 0), kWhite, value_text);
  // The value was only drawn, not laid out, so the cursor is placed by hand, back on the top line
  // and 6 past the text.
  ImGui::SetCursorScreenPos(ImVec2(tx + t.x + 6.0f, a.y));
  if (stepper_button("+", plus_disabled)) result = 2;
  ImGui::PopID();
  return result;
}

// Repeats how ImGui::Button sizes a plain label, so it must be called under the same font and
// FramePadding as pointer_button.
ImVec2 pointer_button_size(const char* text) {
  const ImVec2 t = ImGui::CalcTextSize(text);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  return ImVec2(t.x + pad.x * 2.0f, t.y + pad.y * 2.0f);
}

bool pointer_button(const char* text) {
  const bool clicked = ImGui::Button(text);
  hand_cursor_if_hovered();
  return clicked;
}

}  // namespace ve::app::settings
