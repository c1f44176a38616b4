/*
 * Draws the Canvas tab and writes its edits straight into the active sequence. canvas_tab_ui first
 * copies the size and frame rate, then lets the rows change them inside a session edit that takes
 * no snapshot and asks for no save. apply_canvas_change compares the copies with the sequence as
 * it then stands, and a difference leads to a second edit that requests the save. The preset list
 * and both dimension fields work on the same resolution pair, so a change through one shows in the
 * others.
 */
#include "ui/canvas_tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "preview/preview_area.hpp"
#include "project/project_session.hpp"
#include "ui/property_values.hpp"
#include "ve/base/log.hpp"
#include "ui/widgets.hpp"

namespace ve::app {

namespace {

const PanelColours& colours() { return palette().panel; }

constexpr CanvasPreset kPresets[] = {
    {"1920×1080 (HD)", 1920, 1080}, {"3840×2160 (4K)", 3840, 2160},       {"1280×720 (720p)", 1280, 720},
    {"2560×1440 (2K)", 2560, 1440}, {"1080×1920 (Vertical)", 1080, 1920}, {"1080×1080 (Square)", 1080, 1080},
};

constexpr float kFieldWidth = 90.0f;

void canvas_preset_list_ui(std::pair<std::uint32_t, std::uint32_t>& resolution, std::span<const CanvasPreset> presets,
                           const std::optional<CanvasPreset>& current) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 6.0f));
  // The font scale belongs to the current window, here the combo's popup, so it is set back to 1
  // before returning.
  ImGui::SetWindowFontScale(12.0f / 13.0f);
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const CanvasPreset& p = presets[i];
    // Presets are told apart by label, so two entries with the same label would both be
    // highlighted.
    const bool selected = current && current->label == p.label;
    ImGui::PushStyleColor(ImGuiCol_Text, (selected ? colours().text : colours().preset_text).to_u32());
    ImGui::PushID(static_cast<int>(i));
    // Selectable needs a null-terminated string, which a string_view does not promise.
    const std::string label(p.label);
    if (ImGui::Selectable(label.c_str(), selected) && !selected) resolution = {p.width, p.height};
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopID();
    ImGui::PopStyleColor();
  }
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopStyleVar(2);
}

void canvas_preset_combo_ui(std::pair<std::uint32_t, std::uint32_t>& resolution,
                            std::span<const CanvasPreset> presets) {
  // Looked up from the size on each draw instead of being stored, so typing a width that fits no
  // preset leaves the combo's box empty.
  const std::optional<CanvasPreset> current = preset_of_size(presets, resolution.first, resolution.second);
  const std::string shown = current ? std::string(current->label) : std::string();
  ImGui::SetNextItemWidth(200.0f);
  if (ImGui::BeginCombo("##canvas_preset", shown.c_str())) {
    canvas_preset_list_ui(resolution, presets, current);
    ImGui::EndCombo();
  }
}

void canvas_dimension_field_ui(const char* id, std::uint32_t& value) {
  // Capped before the conversion so that a huge stored size cannot turn negative as an int. The
  // cap lies far above the field's own limit of 8192.
  int v = static_cast<int>(std::min<std::uint32_t>(value, 1u << 30));
  ImGui::SetNextItemWidth(kFieldWidth);
  // The value is written back only when the field reports an edit, so a stored size outside 16 to
  // 8192 stays as it is until the user changes it.
  if (ImGui::DragInt(id, &v, 1.0f, 16, 8192, "%d px", ImGuiSliderFlags_AlwaysClamp) && v > 0)
    value = static_cast<std::uint32_t>(v);
}

void canvas_fps_stepper_ui(double& frame_rate) {
  const float f = static_cast<float>(frame_rate);
  const StepperValues step = frame_rate_stepper(f);
  const std::string text = frame_rate_text(frame_rate);
  // A result of 1 means minus and 2 means plus; any other value leaves the rate alone.
  const int clicked = stepper_control("canvas_fps", text, step.minus_disabled, step.plus_disabled);
  if (clicked == 1) frame_rate = step.minus;
  if (clicked == 2) frame_rate = step.plus;
}

}  // namespace

std::span<const CanvasPreset> canvas_presets() { return kPresets; }

std::optional<CanvasPreset> preset_of_size(std::span<const CanvasPreset> presets, std::uint32_t width,
                                           std::uint32_t height) {
  // Both numbers have to match, so 1080 x 1920 and 1920 x 1080 are different presets.
  for (const auto& p : presets)
    if (p.width == width && p.height == height) return p;
  return std::nullopt;
}

void canvas_size_rows(std::pair<std::uint32_t, std::uint32_t>& resolution, std::span<const CanvasPreset> presets) {
  const float field_h = ImGui::GetFrameHeight();
  property_row("Preset", "Common canvas sizes", ImVec2(200.0f, field_h),
               [&] { canvas_preset_combo_ui(resolution, presets); });
  ImGui::Dummy(ImVec2(0, 6));
  property_row("Width", "Canvas width in pixels", ImVec2(kFieldWidth, field_h),
               [&] { canvas_dimension_field_ui("##canvas_width", resolution.first); });
  ImGui::Dummy(ImVec2(0, 6));
  property_row("Height", "Canvas height in pixels", ImVec2(kFieldWidth, field_h),
               [&] { canvas_dimension_field_ui("##canvas_height", resolution.second); });
}

void canvas_frame_rate_row(double& frame_rate) {
  // property_row wants the control's size up front, so the text is formatted here for measuring
  // and again in the stepper for drawing.
  const std::string text = frame_rate_text(frame_rate);
  property_row("Frame Rate", "Frames per second", stepper_size(text), [&] { canvas_fps_stepper_ui(frame_rate); });
}

void canvas_tab_ui(ProjectSession& session, PreviewArea& preview) {
  const core::Sequence* seq = session.project().active_sequence();
  ImGui::Dummy(ImVec2(0, 16));
  ImGui::Indent(16.0f);
  label("Canvas", 14.0f, colours().text);
  ImGui::Unindent(16.0f);
  // The title is drawn even without a sequence. The edit below dereferences the active sequence
  // unchecked, so this return has to come before it.
  if (!seq) return;
  // Copies, not references: the rows may overwrite both fields before they are compared.
  const auto resolution_before = seq->resolution;
  const double frame_rate_before = seq->frame_rate;
  const BoxStyle rows{Color32::transparent(), Color32::transparent(), 0.0f, 16.0f, 16.0f, 0.0f, 0.0f};
  // The rows write into the sequence as they draw; apply_canvas_change follows what they did.
  session.edit("",
               [&](core::Project& p) {
                 core::Sequence* s = p.active_sequence();
                 section_header("Resolution");
                 begin_box(rows);
                 canvas_size_rows(s->resolution, canvas_presets());
                 end_box();
                 section_header("Playback");
                 begin_box(rows);
                 canvas_frame_rate_row(s->frame_rate);
                 end_box();
                 return false;
               },
               {.snapshot = false,
                .mark_dirty = false,
                .rebuild_preview = false,
                .save = ProjectSession::EditOptions::Save::None});
  apply_canvas_change(session, preview, resolution_before, frame_rate_before);
}

void apply_canvas_change(ProjectSession& session, PreviewArea& preview,
                         std::pair<std::uint32_t, std::uint32_t> resolution_before, double frame_rate_before) {
  const core::Sequence* seq = session.project().active_sequence();
  if (!seq) return;
  const bool resized = seq->resolution != resolution_before;
  // Comparing the doubles exactly is enough, because a rate that no row touched still holds the
  // same value.
  if (!resized && seq->frame_rate == frame_rate_before) return;
  // A new frame rate alone leaves the preview canvas as it is, but still goes on to the edit
  // below.
  if (resized) preview.resize_canvas();
  // The rows changed the sequence already; the peers and the frame's save request follow.
  session.edit("", [](core::Project&) {},
               {.snapshot = false, .rebuild_preview = false, .save = ProjectSession::EditOptions::Save::Pending});
}

}  // namespace ve::app
