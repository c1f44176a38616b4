// The Properties tab: the video and audio inspectors, the empty states, and
// what an edit tells the preview engine and the save.
#include "ui/clip_properties.hpp"
#include "ui/hit_area.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "preview/preview_area.hpp"
#include "project/project_session.hpp"
#include "ui/property_values.hpp"
#include "ui/widgets.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/preview_sync.hpp"

namespace ve::app {

namespace {

const PanelColours& colours() { return palette().panel; }

// This is the gap between 1.0 and the next float, about 1.19e-7, so it suits values of around 1 or
// less, which is where most of these properties lie.
constexpr float kEps = std::numeric_limits<float>::epsilon();
constexpr float kPixelFieldWidth = 96.0f;

// The bound is strict: 1.0 and the very next float above it count as equal, and so do 0 and 1e-8.
// If either value is NaN the comparison is false, which also reads as no difference.
bool differs(float a, float b) { return std::fabs(a - b) > kEps; }

// Decides whether sync_clip_transform_to_ges is called. The crop fields are not compared here;
// apply_video_inspector_edit picks up a crop edit by comparing the whole transform. A new
// transform field has to be added here if changing it is to trigger that call.
bool transform_changed(const core::Transform& a, const core::Transform& b) {
  return differs(a.position_x, b.position_x) || differs(a.position_y, b.position_y) || differs(a.scale_x, b.scale_x) ||
         differs(a.scale_y, b.scale_y) || differs(a.rotation, b.rotation) || differs(a.opacity, b.opacity);
}

// Decides whether sync_clip_filters_to_ges is called, so a new filter needs a line here as well as
// a slider in show_video_inspector.
bool filters_changed(const core::ClipFilters& a, const core::ClipFilters& b) {
  return differs(a.brightness, b.brightness) || differs(a.contrast, b.contrast) ||
         differs(a.saturation, b.saturation) || differs(a.hue, b.hue) || differs(a.grayscale, b.grayscale) ||
         differs(a.blur, b.blur);
}

// The video clip of a sequence that may be absent; const as the sequence is.
template <class Sequence>
auto* video_clip(Sequence* seq, const std::string& id) {
  // An absent sequence and an unknown id both give null, so the caller needs a single check.
  return seq ? seq->find_video_clip(id) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- shared row helpers

namespace inspector_rows {

// A header row: the title at the left and, when given, a link at the right.
bool header_row(std::string_view title, float title_size, const char* link) {
  const float width = content_width();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::Indent(16.0f);
  label(title, title_size, colours().text);
  ImGui::Unindent(16.0f);
  // Unindent submits no item, so the last item is still the title and this is its height. It must
  // be read before the link button becomes the last item.
  const float row_h = ImGui::GetItemRectSize().y;
  // Without a link nothing has moved the cursor yet, so there is nothing to restore.
  if (!link) return false;
  const ImVec2 ls = text_size(link, 11.0f);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  // Right-aligns the link with a 16 px margin and centres it on the title's height. With a width
  // of 300 and a link 80 wide, it starts 300 - 16 - 80 = 204 px from the left.
  ImGui::SetCursorScreenPos(ImVec2(top.x + width - 16.0f - ls.x, top.y + (row_h - ls.y) * 0.5f));
  const bool clicked = invisible_button(link, ls);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  draw_text(ImGui::GetWindowDrawList(), proportional_font(), 11.0f, ImGui::GetItemRectMin(), ImVec2(0, 0),
            colours().soft_text, link);
  // The link was placed by absolute position, so the cursor goes back to where the title left it;
  // otherwise the next row would start from the link.
  ImGui::SetCursorScreenPos(after);
  return clicked;
}

// Leaves a box open, so each call needs a matching end_section before the next section starts.
void begin_section(std::string_view title) {
  section_header(title);
  begin_box({Color32::transparent(), Color32::transparent(), 0.0f, 16.0f, 16.0f, 0.0f, 0.0f});
}
void end_section() { end_box(); }
void row_gap() { ImGui::Dummy(ImVec2(0, 6)); }

// Gives the slider what the wider of label and help text leaves over, less a 12 px gap and 58 px
// set aside for the readout. With a content width of 300 and text 100 wide, that is 300 - 100 - 12
// - 58 = 130. The clamp keeps it from 80 to 240, so in a very narrow panel the row can need more
// room than there is.
float slider_width(std::string_view label, std::string_view help) {
  const float left = std::max(text_size(label, 13.0f).x, help.empty() ? 0.0f : text_size(help, 11.0f).x);
  const float avail = content_width() - left - 12.0f;
  return std::clamp(avail - 58.0f, 80.0f, 240.0f);
}

// Lays out a 50 px readout column, a 6 px gap and then the slider. `field` is written only when
// the slider reports a change, so drawing the row leaves the value untouched, and the result tells
// the caller whether to act on it.
bool slider_row(const char* label, const char* help, float& field, double min, double max,
                std::string (*readout)(float)) {
  const float sw = slider_width(label, help);
  bool changed = false;
  // The lambda captures locals by reference and sets `changed`, so this relies on property_row
  // running it before it returns.
  property_row(label, help, ImVec2(50.0f + 6.0f + std::max(sw, 60.0f), 20.0f), [&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + 56.0f, at.y));
    double v = field;
    if (slider_control(label, v, min, max, sw)) {
      field = static_cast<float>(v);
      changed = true;
    }
    // Formatted after the slider has run, so a drag shows its new value in the same frame. The
    // text is centred at x + 25, the middle of the 50 px column.
    const std::string text = readout(field);
    draw_text(ImGui::GetWindowDrawList(), proportional_font(), 11.0f, ImVec2(at.x + 25.0f, at.y + 10.0f),
              ImVec2(0.5f, 0.5f), colours().muted_text, text);
  });
  return changed;
}

// A stepper row; true when the value changed.
bool stepper_row(const char* label, const char* help, const std::string& text, const StepperValues& step,
                 float& value) {
  // 0 means no click, 1 the minus button and 2 the plus button. Both target values were worked out
  // by the caller beforehand, as was the text, so a click shows its new value on the next frame.
  int clicked = 0;
  property_row(label, help, stepper_size(text),
               [&] { clicked = stepper_control(label, text, step.minus_disabled, step.plus_disabled); });
  if (clicked == 1) value = step.minus;
  if (clicked == 2) value = step.plus;
  return clicked != 0;
}

// Returns the click, not the state of the switch.
bool switch_row(const char* label, const char* help, bool& on) {
  bool clicked = false;
  property_row(label, help, ImVec2(40.0f, 22.0f), [&] { clicked = toggle_switch(label, on); });
  return clicked;
}

}  // namespace inspector_rows

using namespace inspector_rows;

namespace {

// Edits a scale factor as a pixel count. On a canvas 1920 wide, a scale of 0.5 shows as 960 px,
// and dragging to 480 stores 480 / 1920 = 0.25. The upper limit is four times the canvas, here
// 7680 px.
void pixel_row(const char* label, const char* help, float& scale, float canvas) {
  // Keeps the division below from dividing by zero when the canvas size is 0.
  const float c = std::max(canvas, 1.0f);
  property_row(label, help, ImVec2(kPixelFieldWidth, ImGui::GetFrameHeight()), [&] {
    int px = static_cast<int>(std::lround(scale * c));
    ImGui::SetNextItemWidth(kPixelFieldWidth);
    // The row draws its own label; the field shows none beside it.
    const std::string field_id = std::string("##") + label;
    // The scale is written only when the field reports an edit. Writing it on every frame would
    // round an untouched scale to whole pixels. AlwaysClamp applies the limits to typed values as
    // well as to drags.
    if (ImGui::DragInt(field_id.c_str(), &px, 1.0f, 16, static_cast<int>(4.0f * c), "%d px",
                       ImGuiSliderFlags_AlwaysClamp) &&
        px >= 1)
      scale = static_cast<float>(px) / c;
  });
}

// The section holds this one fixed row, whatever effects the clip has.
void effects_row() {
  // Everything in this row is placed by absolute position: the text is centred in a height of 36,
  // and the 26 px button sits 5 px down, which centres it too.
  const float width = content_width();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 ls = text_size("No effects yet", 12.0f);
  draw_text(ImGui::GetWindowDrawList(), proportional_font(), 12.0f, ImVec2(top.x, top.y + (36.0f - ls.y) * 0.5f),
            ImVec2(0, 0), colours().muted_text, "No effects yet");
  ImGui::SetCursorScreenPos(ImVec2(top.x + width - 54.0f, top.y + 5.0f));
  // The button is drawn disabled and its result is ignored, so it serves only as a picture of the
  // control. The three colours and two style variables pushed below must be popped in the same
  // numbers.
  ImGui::BeginDisabled();
  ImGui::PushStyleColor(ImGuiCol_Button, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_Border, colours().border.to_u32());
  ImGui::PushStyleColor(ImGuiCol_Text, colours().muted_text.to_u32());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::Button("Add", ImVec2(54.0f, 26.0f));
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(3);
  ImGui::EndDisabled();
  // Returns to the row's origin and reserves its full 36 px, so that the layout below doesn't
  // depend on where the button left the cursor.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, 36.0f));
}

}  // namespace

// Decides whether the header offers "Reset transform". Scale and opacity are compared with 1
// through the tolerance, while position, rotation and crop must be exactly 0. The reset in
// show_video_inspector writes these same values, so the link goes away once it has been used; a
// field added to one belongs in the other.
bool is_identity_transform(const core::Transform& t) {
  return t.position_x == 0.0f && t.position_y == 0.0f && !differs(t.scale_x, 1.0f) && !differs(t.scale_y, 1.0f) &&
         !differs(t.opacity, 1.0f) && t.rotation == 0.0f && t.crop_left == 0.0f && t.crop_right == 0.0f &&
         t.crop_top == 0.0f && t.crop_bottom == 0.0f;
}

// Also shown by properties_tab_ui when a clip id is selected but the active sequence has no video,
// audio or text clip with that id.
void show_inspector_empty_state() {
  ImGui::Dummy(ImVec2(0, 72));
  const float width = content_width();
  const float left = ImGui::GetCursorScreenPos().x;
  // Changes only x and keeps the current y, so the lines still stack downwards. A text 100 wide in
  // a width of 300 starts 100 px in.
  auto centred = [&](std::string_view text, float size, Color32 colour, ImFont* font) {
    const ImVec2 ts = text_size(text, size, font);
    ImGui::SetCursorScreenPos(ImVec2(left + (width - ts.x) * 0.5f, ImGui::GetCursorScreenPos().y));
    label(text, size, colour, font);
  };
  // Without an icon font the glyph is left out and only the two text lines are drawn.
  if (icon_font()) centred(utf8_of(0xE434), 34.0f, colours().muted_text, icon_font());
  ImGui::Dummy(ImVec2(0, 14));
  centred("Nothing selected", 14.0f, colours().soft_text, nullptr);
  ImGui::Dummy(ImVec2(0, 4));
  centred("Select a clip on the timeline to edit it", 11.5f, colours().muted_text, nullptr);
}

// Writes straight into the caller's values as the rows are drawn and reports nothing back. The
// caller must keep a copy of the clip from before the call to find out what changed, as
// properties_tab_ui does.
void show_video_inspector(double& speed, core::Transform& t, core::ClipFilters& f, float canvas_width,
                          float canvas_height) {
  ImGui::PushID("video_inspector");
  ImGui::Dummy(ImVec2(0, 16));
  // The reset runs before the rows are drawn, so they show the restored values in the same frame.
  // Speed and filters are not part of it.
  if (header_row("Video Clip", 14.0f, is_identity_transform(t) ? nullptr : "Reset transform")) {
    t.scale_x = t.scale_y = t.opacity = 1.0f;
    t.position_x = t.position_y = t.rotation = 0.0f;
    t.crop_left = t.crop_right = t.crop_top = t.crop_bottom = 0.0f;
  }

  begin_section("Size");
  pixel_row("Width", "Clip width in pixels", t.scale_x, canvas_width);
  row_gap();
  pixel_row("Height", "Clip height in pixels", t.scale_y, canvas_height);
  row_gap();
  {
    // The slider works on a copy of the X scale, and both axes are set only when it moves. A clip
    // scaled 1.5 by 0.8 shows 1.5 and keeps its shape until the slider is dragged; at 1.6 both
    // axes become 1.6.
    float scale = t.scale_x;
    if (slider_row("Scale", "Uniform multiplier — locks both axes", scale, 0.1, 3.0, multiplier_readout))
      t.scale_x = t.scale_y = scale;
  }
  end_section();

  begin_section("Transform");
  slider_row("Position X", "Horizontal offset", t.position_x, -1.0, 1.0, signed_2_readout);
  row_gap();
  slider_row("Position Y", "Vertical offset", t.position_y, -1.0, 1.0, signed_2_readout);
  row_gap();
  slider_row("Opacity", "Clip transparency", t.opacity, 0.0, 1.0, percent_readout);
  row_gap();
  // The text and both step targets are computed from the rotation before the row can write to it
  // through the last argument.
  stepper_row("Rotation", "Rotate around center", rotation_text(t.rotation), rotation_stepper(t.rotation), t.rotation);
  end_section();

  begin_section("Crop");
  slider_row("Left", "", t.crop_left, 0.0, 1.0, percent_readout);
  row_gap();
  slider_row("Right", "", t.crop_right, 0.0, 1.0, percent_readout);
  row_gap();
  slider_row("Top", "", t.crop_top, 0.0, 1.0, percent_readout);
  row_gap();
  slider_row("Bottom", "", t.crop_bottom, 0.0, 1.0, percent_readout);
  end_section();

  begin_section("Playback");
  {
    // The stepper works in float while speed is a double, so the copy is written back only on a
    // click. A stored 1.1 becomes about 1.10000002 as a float; writing that back unasked would
    // count as a speed change in apply_video_inspector_edit, which compares exactly and rebuilds
    // the preview.
    float s = static_cast<float>(speed);
    if (stepper_row("Speed", "Playback rate", speed_text(speed), speed_stepper(s), s)) speed = s;
  }
  end_section();

  begin_section("Filters");
  slider_row("Brightness", "Light/dark offset", f.brightness, -1.0, 1.0, brightness_readout);
  row_gap();
  slider_row("Contrast", "Tonal range", f.contrast, 0.0, 2.0, percent_readout);
  row_gap();
  slider_row("Saturation", "Color intensity", f.saturation, 0.0, 2.0, percent_readout);
  row_gap();
  slider_row("Hue", "Color shift", f.hue, -1.0, 1.0, hue_readout);
  row_gap();
  slider_row("Grayscale", "Desaturate fully", f.grayscale, 0.0, 1.0, percent_readout);
  row_gap();
  slider_row("Blur", "Gaussian softness", f.blur, 0.0, 5.0, decimal_2_readout);
  end_section();

  begin_section("Effects");
  effects_row();
  end_section();
  ImGui::Dummy(ImVec2(0, 16));
  ImGui::PopID();
}

// Edits in place like the video inspector. The row results are ignored, because properties_tab_ui
// compares the whole clip before and after to detect a change.
void show_audio_inspector(float& volume, float& pan, bool& is_muted, double& fade_in, double& fade_out) {
  ImGui::PushID("audio_inspector");
  ImGui::Dummy(ImVec2(0, 16));
  header_row("Audio Clip", 14.0f, nullptr);
  begin_section("Audio");
  slider_row("Volume", "Output gain", volume, 0.0, 2.0, percent_readout);
  row_gap();
  slider_row("Pan", "Stereo position", pan, -1.0, 1.0, signed_2_readout);
  row_gap();
  switch_row("Mute", "Silence this clip", is_muted);
  end_section();
  begin_section("Fades");
  {
    // Written back only on a click, as with speed, so that passing through float doesn't alter an
    // untouched fade and mark the clip as changed.
    float v = static_cast<float>(fade_in);
    if (stepper_row("Fade In", "", fade_text(fade_in), fade_stepper(v), v)) fade_in = v;
  }
  row_gap();
  {
    float v = static_cast<float>(fade_out);
    if (stepper_row("Fade Out", "", fade_text(fade_out), fade_stepper(v), v)) fade_out = v;
  }
  end_section();
  ImGui::Dummy(ImVec2(0, 16));
  ImGui::PopID();
}

// ---------------------------------------------------------------- the tab and the engine

void properties_tab_ui(ProjectSession& session, PreviewArea& preview,
                       const std::optional<std::string>& selected_clip_id) {
  // Returns before any style is pushed or child window opened, so there is nothing to undo on this
  // path.
  if (!selected_clip_id) {
    ImGui::Dummy(ImVec2(0, 48));
    const float width = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorScreenPos().x;
    auto centred = [&](std::string_view text, float size) {
      const ImVec2 ts = text_size(text, size);
      ImGui::SetCursorScreenPos(ImVec2(left + (width - ts.x) * 0.5f, ImGui::GetCursorScreenPos().y));
      label(text, size, colours().grey_text);
    };
    centred("No clip selected", 13.0f);
    ImGui::Dummy(ImVec2(0, 4));
    centred("Click a clip on the timeline to edit its properties", 11.0f);
    return;
  }
  const std::string id = *selected_clip_id;

  // The floating scroll bar and the widget fills of this tab.
  push_floating_scrollbar(colours().scrollbar_grab, colours().scrollbar_grab_hovered, colours().scrollbar_grab_active);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, colours().field.to_u32());
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, colours().field_hovered.to_u32());
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, colours().field_active.to_u32());
  ImGui::BeginChild("##properties_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);

  // The inspectors write into the clip as they draw: no undo step; an audio
  // or text change is saved with the frame's save request. A video clip's
  // change is told to the preview engine first (apply_video_inspector_edit).
  std::optional<core::VideoClip> video_before;
  // The lambda's result says whether the clip was changed here. The audio branch gets it by
  // comparing with a copy, and the text branch from a flag set by its inspector. The video branch
  // always falls through to false, since its change is reported by a second edit further down.
  session.edit("",
               [&](core::Project& p) {
                 core::Sequence* seq = p.active_sequence();
                 core::VideoClip* video = video_clip(seq, id);
                 // The copy must be taken before the inspector draws, because drawing may already
                 // change the clip. It also marks that a video clip was shown, which is what
                 // triggers the step after the edit.
                 if (video) video_before = *video;
                 if (video) {
                   // Raised to at least 1 so that a zero resolution still gives a usable canvas
                   // size.
                   const float cw = static_cast<float>(std::max<std::uint32_t>(seq->resolution.first, 1));
                   const float ch = static_cast<float>(std::max<std::uint32_t>(seq->resolution.second, 1));
                   show_video_inspector(video->speed, video->transform, video->filters, cw, ch);
                 } else if (core::AudioClip* audio = seq ? seq->find_audio_clip(id) : nullptr) {
                   const core::AudioClip before = *audio;
                   show_audio_inspector(audio->volume, audio->pan, audio->is_muted, audio->fade_in, audio->fade_out);
                   return !(before == *audio);
                 } else if (core::TextClip* text = seq ? seq->find_text_clip(id) : nullptr) {
                   bool text_edited = false;
                   show_text_inspector(*text, text_edited);
                   return text_edited;
                 } else {
                   show_inspector_empty_state();
                 }
                 return false;
               },
               {.snapshot = false, .rebuild_preview = false, .save = ProjectSession::EditOptions::Save::Pending});

  // ImGui requires EndChild whatever BeginChild returned. The three colours and the scroll bar
  // style are then undone in reverse order.
  ImGui::EndChild();
  ImGui::PopStyleColor(3);
  pop_floating_scrollbar();

  // Runs after the edit above has returned, so the session.edit call inside it is not nested in
  // that one.
  if (video_before) apply_video_inspector_edit(session, preview, id, *video_before);
}

// Expects the project to hold the new values already and `before` to be the clip as it was before
// drawing. Raising brightness from 0 to 0.2, for example, sends the filters only, leaves the
// transform alone, rebuilds nothing and reports a change for saving.
void apply_video_inspector_edit(ProjectSession& session, PreviewArea& preview, const std::string& clip_id,
                                const core::VideoClip& before) {
  // The clip is looked up again by id instead of keeping a pointer from the earlier edit. If it
  // can't be found, nothing is sent or saved.
  const core::Sequence* seq = session.project().active_sequence();
  const core::VideoClip* after = seq ? seq->find_video_clip(clip_id) : nullptr;
  if (!after) return;
  const bool moved = transform_changed(before.transform, after->transform);
  const bool filtered = filters_changed(before.filters, after->filters);
  const bool speed = after->speed != before.speed;
  // Also true for most changes that set `moved`; the overlap does no harm, because it only feeds
  // the result of the edit below.
  const bool other = !(after->transform == before.transform);  // crop alone
  if (moved) preview.sync_clip_transform_to_ges(clip_id);
  if (filtered) preview.sync_clip_filters_to_ges(clip_id);
  // The inspector changed the clip already; a speed change is a new timeline for the engine.
  session.edit("", [&](core::Project&) { return moved || filtered || speed || other; },
               {.snapshot = false, .rebuild_preview = speed, .save = ProjectSession::EditOptions::Save::Pending});
}

}  // namespace ve::app
