/*
 * Checks how a table of theme values becomes a Dear ImGui style, and how the pointer reacts to
 * widgets. The style tests apply a theme to a plain ImGuiStyle, without a context, and compare
 * slot by slot with written-out colours or with the toolkit's own themes. Colours are compared as
 * text through one helper, so a mismatch prints its channels. The cursor tests need real frames,
 * so their fixture sets up a context without window or renderer and submits a small panel under a
 * chosen pointer position.
 */
#include "visuals.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

namespace ve::app {
namespace {

// The longest result, "(255,255,255,255)", has 17 characters, so the buffer holds it with room to
// spare.
std::string show(Color32 c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "(%u,%u,%u,%u)", c.r, c.g, c.b, c.a);
  return buf;
}

// Each channel is multiplied by 255 and divided by alpha, then rounded and capped at 255: 75 * 255
// / 127 = 150.6 gives 151, 10 * 255 / 100 = 25.5 gives 26, and 200 * 255 / 100 = 510 is held at
// 255. An alpha of 0 gives all zeros, so there is no division by zero.
TEST(AppColor32, PremultipliedBecomesStraightAlpha) {
  struct Case {
    Color32 premultiplied;
    Color32 straight;
  };
  const Case cases[] = {
      {{75, 75, 75, 127}, {151, 151, 151, 127}},
      {{100, 100, 100, 127}, {201, 201, 201, 127}},
      {{12, 34, 56, 255}, {12, 34, 56, 255}},  // opaque: unchanged
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{9, 9, 9, 0}, {0, 0, 0, 0}},            // nothing visible to keep
      {{200, 10, 0, 100}, {255, 26, 0, 100}},  // out-of-range channel saturates
  };
  for (const auto& tc : cases) {
    const auto& p = tc.premultiplied;
    EXPECT_EQ(show(Color32::premultiplied(p.r, p.g, p.b, p.a)), show(tc.straight)) << show(p);
  }
}

// Slot by slot, what the dark theme puts into Dear ImGui's style.
TEST(AppDarkVisuals, MapsOntoTheImGuiStyle) {
  // A new style already carries the toolkit's dark colours and sizes, so whatever apply_visuals
  // leaves alone shows up as those defaults.
  ImGuiStyle style;
  apply_visuals(app_dark_visuals(), style);

  // One theme value may feed several slots, as the selection and the inactive fill do; the name
  // says which entry of the theme a failing slot comes from.
  struct Slot {
    ImGuiCol idx;
    const char* name;
    Color32 expected;
  };
  const Color32 white = Color32::rgb(255, 255, 255);
  const Slot slots[] = {
      {ImGuiCol_WindowBg, "panel fill", Color32::rgb(0x1A, 0x1A, 0x1A)},
      {ImGuiCol_PopupBg, "window fill", Color32::rgb(0x20, 0x20, 0x20)},
      {ImGuiCol_Border, "window stroke", Color32::rgb(0x4B, 0x4B, 0x4B)},
      {ImGuiCol_TableRowBgAlt, "faint background", Color32::rgb(0x2A, 0x2A, 0x2A)},
      {ImGuiCol_ScrollbarBg, "extreme background", Color32::rgb(0x12, 0x12, 0x12)},
      {ImGuiCol_TextSelectedBg, "selection", {80, 80, 80, 100}},
      {ImGuiCol_Header, "selection (selected rows)", {80, 80, 80, 100}},
      {ImGuiCol_NavHighlight, "selection stroke", Color32::rgb(0x78, 0x78, 0x78)},
      {ImGuiCol_Text, "non-interactive text", Color32::rgb(0x9C, 0xA3, 0xAF)},
      {ImGuiCol_TitleBg, "non-interactive fill", Color32::rgb(0x20, 0x20, 0x20)},
      {ImGuiCol_Separator, "non-interactive border", Color32::transparent()},
      {ImGuiCol_Button, "inactive fill", Color32::rgb(0x2A, 0x2A, 0x2A)},
      {ImGuiCol_FrameBg, "inactive fill (frames)", Color32::rgb(0x2A, 0x2A, 0x2A)},
      {ImGuiCol_ResizeGrip, "inactive border", {151, 151, 151, 127}},
      {ImGuiCol_CheckMark, "inactive foreground", white},
      {ImGuiCol_ButtonHovered, "hovered fill", Color32::rgb(0x37, 0x37, 0x37)},
      {ImGuiCol_HeaderHovered, "hovered fill (rows)", Color32::rgb(0x37, 0x37, 0x37)},
      {ImGuiCol_ResizeGripHovered, "hovered border", {201, 201, 201, 127}},
      {ImGuiCol_ButtonActive, "active fill", Color32::rgb(0x46, 0x46, 0x46)},
      {ImGuiCol_TabActive, "active fill (tabs)", Color32::rgb(0x46, 0x46, 0x46)},
      {ImGuiCol_ResizeGripActive, "active border", Color32::rgb(0x78, 0x78, 0x78)},
      {ImGuiCol_SliderGrabActive, "active foreground", white},
  };
  for (const auto& s : slots) {
    // The style stores floats from 0 to 1. Turning them back into bytes keeps float rounding out
    // of the comparison.
    EXPECT_EQ(show(Color32::from_vec4(style.Colors[s.idx])), show(s.expected)) << s.name;
  }
  EXPECT_EQ(style.FrameRounding, 4.0f);
  EXPECT_EQ(style.GrabRounding, 4.0f);
  EXPECT_EQ(style.ChildRounding, 4.0f);
  EXPECT_EQ(style.FrameBorderSize, 1.0f);
  EXPECT_EQ(style.WindowBorderSize, 1.0f);

  // What the table does not mention keeps the toolkit's dark defaults.
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  // A sample of slots without an entry in the theme. A new mapping onto one of them has to move it
  // to the table above.
  for (ImGuiCol idx :
       {ImGuiCol_TextDisabled, ImGuiCol_ChildBg, ImGuiCol_PlotLines, ImGuiCol_PlotHistogram, ImGuiCol_DragDropTarget,
        ImGuiCol_ModalWindowDimBg, ImGuiCol_TableHeaderBg, ImGuiCol_TableBorderStrong}) {
    EXPECT_EQ(show(Color32::from_vec4(style.Colors[idx])), show(Color32::from_vec4(dark.Colors[idx])))
        << ImGui::GetStyleColorName(idx);
  }
  const ImGuiStyle defaults;
  EXPECT_EQ(style.WindowRounding, defaults.WindowRounding);
  EXPECT_EQ(style.PopupRounding, defaults.PopupRounding);
  EXPECT_EQ(style.ScrollbarRounding, defaults.ScrollbarRounding);
}

// These values have no place in ImGuiStyle, so code that needs them reads them from the Visuals
// itself and the mapping cannot show whether they are right.
TEST(AppDarkVisuals, KeepsTheTableEntriesWithoutAnImGuiSlot) {
  const Visuals v = app_dark_visuals();
  EXPECT_TRUE(v.dark_mode);
  EXPECT_EQ(v.window_shadow, (Shadow{{0.0f, 4.0f}, 12.0f, 0.0f, {0, 0, 0, 80}}));
  EXPECT_EQ(v.widgets.open.bg_fill, Color32::rgb(0x37, 0x37, 0x37));
  // The stroke is in straight alpha, the same value as the hovered border in the style.
  EXPECT_EQ(v.widgets.open.bg_stroke, (Stroke{1.0f, {201, 201, 201, 127}}));
  EXPECT_EQ(v.widgets.noninteractive.bg_stroke.width, 0.0f);
  EXPECT_TRUE(v.striped);
  EXPECT_TRUE(v.slider_trailing_fill);
  EXPECT_EQ(v.interact_cursor, ImGuiMouseCursor_Hand);
}

// The toolkit's own looks pass through the mapping untouched, and the light
// theme differs from Dear ImGui's light colours only in its switches.
TEST(AppVisuals, StandardLooksRoundTripThroughTheStyle) {
  // Pairs a theme with the toolkit function that fills a style with the colours it should give.
  struct Case {
    const char* name;
    Visuals visuals;
    void (*reference)(ImGuiStyle*);
  };
  const Case cases[] = {
      {"dark", Visuals::dark(), ImGui::StyleColorsDark},
      {"light", Visuals::light(), ImGui::StyleColorsLight},
      {"app light", app_light_visuals(), ImGui::StyleColorsLight},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ImGuiStyle expected;
    tc.reference(&expected);
    // Start from the other theme with changed sizes: nothing of it may survive.
    ImGuiStyle style;
    // The second call must overwrite whatever the first one set. If apply_visuals skipped a value
    // that equals the default, the dark theme's 4.0 rounding would remain here.
    apply_visuals(app_dark_visuals(), style);
    apply_visuals(tc.visuals, style);
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
      EXPECT_EQ(show(Color32::from_vec4(style.Colors[i])), show(Color32::from_vec4(expected.Colors[i])))
          << ImGui::GetStyleColorName(i);
    }
    EXPECT_EQ(style.FrameRounding, expected.FrameRounding);
    EXPECT_EQ(style.GrabRounding, expected.GrabRounding);
    EXPECT_EQ(style.TabRounding, expected.TabRounding);
    EXPECT_EQ(style.ChildRounding, expected.ChildRounding);
    EXPECT_EQ(style.FrameBorderSize, expected.FrameBorderSize);
    EXPECT_EQ(style.WindowBorderSize, expected.WindowBorderSize);
  }
  const Visuals light = app_light_visuals();
  EXPECT_TRUE(light.striped);
  EXPECT_TRUE(light.slider_trailing_fill);
  EXPECT_EQ(light.interact_cursor, ImGuiMouseCursor_Hand);
  // The plain light look has no striping, so the switch seen above is set by the app's light
  // theme.
  EXPECT_FALSE(Visuals::light().striped);
}

// A headless ImGui context: the pointing hand appears over a button only, and
// a widget that picks its own cursor (a text field) keeps it.
class AppInteractCursor : public ::testing::Test {
 protected:
  // With no platform or renderer backend, the test has to supply what NewFrame requires: a display
  // size, a positive time step and a built font atlas.
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window settings, so no run can influence
    // the next one.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the atlas as a side effect; the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // Two frames with the pointer at `mouse`: hover is settled on the second.
  ImGuiMouseCursor cursor_at(ImVec2 mouse, const Visuals& v) {
    ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
    for (int frame = 0; frame < 3; ++frame) {
      ImGui::GetIO().MousePos = mouse;
      ImGui::NewFrame();
      // Window position and size are forced, so widget positions are also screen positions: the
      // button covers x 100 to 220 and y 100 to 140, and the text field starts at (100, 300) and
      // is 200 wide.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::SetCursorPos(ImVec2(100, 100));
      ImGui::Button("button", ImVec2(120, 40));
      ImGui::SetCursorPos(ImVec2(100, 300));
      ImGui::SetNextItemWidth(200);
      static char text[32] = "";
      ImGui::InputText("##field", text, sizeof text);
      ImGui::End();
      // Comes after the widgets, because only then is it known whether one is hovered, and before
      // the cursor is read. NewFrame sets the cursor back to the arrow, so this is needed in each
      // frame.
      apply_interact_cursor(v);
      cursor = ImGui::GetMouseCursor();
      ImGui::Render();
    }
    return cursor;
  }
};

// The points lie on the button, on empty panel and in the text field. The last line repeats the
// button with the plain dark look, which asks for no special cursor, so the arrow stays.
TEST_F(AppInteractCursor, PointingHandOnlyOverInteractiveWidgets) {
  const Visuals app = app_dark_visuals();
  EXPECT_EQ(cursor_at(ImVec2(150, 120), app), ImGuiMouseCursor_Hand);
  EXPECT_EQ(cursor_at(ImVec2(500, 500), app), ImGuiMouseCursor_Arrow);
  EXPECT_EQ(cursor_at(ImVec2(150, 308), app), ImGuiMouseCursor_TextInput);
  EXPECT_EQ(cursor_at(ImVec2(150, 120), Visuals::dark()), ImGuiMouseCursor_Arrow);
}

}  // namespace
}  // namespace ve::app
