// The kit's controls, driven with a scripted pointer and keys.
#include "ui/widgets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <functional>
#include <array>
#include <set>

#include "panel_ui_support.hpp"
#include "shell_utils.hpp"
#include "visuals.hpp"

namespace ve::app {
namespace {

using testing::PanelUi;

// Runs immediate-mode controls through headless ImGui frames and checks what they report, store
// and draw. A control test sets the pointer, runs a frame whose lambda draws the control, then
// reads what the lambda captured; a full click therefore takes a press frame and a release frame.
// Tests use PanelUi directly or through the WidgetFrames fixture, which draws in an unpadded
// window at the origin. Pointer positions are worked out from the controls' pixel sizes, so a
// layout change moves the points that must be hit. Text casing and the colour field's text are
// checked by plain calls, without a frame.
TEST(PanelText, CasingFollowsUnicodeRules) {
  // The ß turns into two letters, so five letters become six; a conversion that maps one character
  // to one character, or knows ASCII alone, fails here.
  EXPECT_EQ(to_upper("Größe"), "GRÖSSE");
  EXPECT_EQ(to_upper("résolution"), "RÉSOLUTION");
  EXPECT_EQ(to_lower("ÇA VA"), "ça va");
}

// A 200-wide slider at the window's top left: its track runs from x 8 to 192.
TEST(SliderControl, ClicksMapThePointerOntoTheTrack) {
  struct Case {
    const char* name;
    float x;
    double expected;
  } cases[] = {
      {"3 px left of the track start", 5.0f, -1.0},
      {"on the track start", 8.0f, -1.0},
      {"middle", 100.0f, 0.0},
      {"in the last 8 px past the track end", 196.0f, 1.0},
  };
  for (const auto& c : cases) {
    PanelUi ui;
    // Starts at a value that no case expects, so a correct click has to change it and `changed`
    // must be true even at the ends of the range.
    double value = 0.5;
    bool changed = false;
    auto draw = [&] { changed = slider_control("s", value, -1.0, 1.0, 200.0f); };
    // ImGui finds the hovered window from windows that already exist when a frame begins, so a
    // frame with the button up has to come before the press.
    ui.pointer(c.x, 10, false);
    ui.frame(draw);
    ui.pointer(c.x, 10, true);
    ui.frame(draw);
    EXPECT_TRUE(changed) << c.name;
    EXPECT_NEAR(value, c.expected, 1e-9) << c.name;
  }
}

// Pressing at x 100 sets (100 - 8) / 184 × 10 = 5, a change from 0. Two frames with the pointer
// held still report nothing, although the button is down. Moving to x 146 gives 138 / 184 × 10 =
// 7.5 and reports again.
TEST(SliderControl, AStillDragReportsNoChangeAndAMoveDoes) {
  PanelUi ui;
  double value = 0.0;
  std::vector<bool> reports;
  auto draw = [&] { reports.push_back(slider_control("s", value, 0.0, 10.0, 200.0f)); };
  ui.pointer(100, 10, false);
  ui.frame(draw);
  ui.pointer(100, 10, true);
  ui.frame(draw);
  ui.frame(draw);
  ui.frame(draw);
  ui.pointer(146, 10, true);
  ui.frame(draw);
  EXPECT_EQ(reports, (std::vector<bool>{false, true, false, false, true}));
  EXPECT_NEAR(value, 7.5, 1e-9);
}

// The requested 10 px would leave no room for a track between two 8 px margins. With the width
// raised to 60 the track runs from 8 to 52, so a press at 52 gives the maximum.
TEST(SliderControl, ANarrowWidthStillGetsSixtyPixels) {
  PanelUi ui;
  double value = 0.0;
  auto draw = [&] { slider_control("s", value, 0.0, 1.0, 10.0f); };
  ui.pointer(52, 10, false);
  ui.frame(draw);
  ui.pointer(52, 10, true);
  ui.frame(draw);
  EXPECT_NEAR(value, 1.0, 1e-9) << "the track ends 8 px before x 60";
}

// The stepper: − at x 0..28, then the value, then +.
TEST(StepperControl, ReportsWhichButtonWasClickedUnlessDisabled) {
  struct Case {
    bool minus_disabled, plus_disabled;
    int minus_result, plus_result;
  } cases[] = {
      {false, false, 1, 2},
      {true, false, 0, 2},
      {false, true, 1, 0},
      {true, true, 0, 0},
  };
  for (const auto& c : cases) {
    PanelUi ui;
    int result = 0;
    float plus_x = 0;
    auto draw = [&] {
      result = stepper_control("st", "24 fps", c.minus_disabled, c.plus_disabled);
      // Reads the right edge of the last item the stepper submitted and steps back half of a 28 px
      // button, which lands on the middle of + however wide the value text is.
      plus_x = ImGui::GetItemRectMax().x - 14.0f;
    };
    // Has to run before the first click: it creates the window and fills in `plus_x`, which is 0
    // until then.
    ui.frame(draw);
    auto click = [&](float x) {
      // `result` is overwritten by each draw, so both the press and the release frame are
      // collected. Minus is 1 and plus is 2, so a click that set off both would show as 3.
      int seen = 0;
      ui.pointer(x, 13, false);
      ui.frame(draw);
      ui.pointer(x, 13, true);
      ui.frame(draw);
      seen |= result;
      ui.pointer(x, 13, false);
      ui.frame(draw);
      seen |= result;
      return seen;
    };
    EXPECT_EQ(click(14), c.minus_result) << c.minus_disabled << c.plus_disabled;
    EXPECT_EQ(click(plus_x), c.plus_result) << c.minus_disabled << c.plus_disabled;
  }
}

// The control flips `on` through the reference and reports the click in the release frame, which
// is why `clicked` is read after the second frame of each round. Two clicks take `on` from false
// to true and back.
TEST(ToggleSwitch, TwoClicksFlipTwiceAndTheKnobSettlesWithoutRepaints) {
  PanelUi ui;
  bool on = false;
  bool clicked = false;
  auto draw = [&] { clicked = toggle_switch("sw", on); };
  ui.frame(draw);
  EXPECT_FALSE(take_animation_request()) << "a new switch starts at rest";
  std::vector<bool> results;
  for (int i = 0; i < 2; ++i) {
    ui.pointer(20, 11, true);
    ui.frame(draw);
    ui.pointer(20, 11, false);
    ui.frame(draw);
    results.push_back(clicked);
  }
  EXPECT_EQ(results, (std::vector<bool>{true, true}));
  EXPECT_FALSE(on);
  EXPECT_TRUE(take_animation_request()) << "the knob is still moving back";
  for (int i = 0; i < 30; ++i) ui.frame(draw);
  // Throws away a request left over from the frames in which the knob was still moving, so that
  // the check below is about the one frame drawn after it.
  take_animation_request();
  ui.frame(draw);
  EXPECT_FALSE(take_animation_request()) << "settled: no more repaints asked for";
}

// Every vertex colour of the frame just rendered.
std::set<ImU32> drawn_colours() {
  // Reads the draw data of the last rendered frame, so it has to be called before another frame
  // starts. Colours are compared as packed values, alpha included.
  std::set<ImU32> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) out.insert(v.col);
  return out;
}

// The installed theme's palette is what the controls draw with: a table
// with other colours reaches them without any change to the controls.
TEST(Palette, TheInstalledTablesColoursAreWhatTheControlsDraw) {
  PanelUi ui;
  // The installed visuals outlive this test, so the destructor puts the dark ones back when the
  // scope ends, for whatever runs next in the process.
  struct Restore {
    ~Restore() { install_visuals(app_dark_visuals()); }
  } restore;
  // Default-constructed, it supplies the colours that must no longer appear once the other table
  // is installed.
  const KitColours stock;
  Visuals v = app_dark_visuals();
  v.palette.kit.switch_on = Color32::rgb(0x12, 0x34, 0x56);
  v.palette.kit.switch_off = Color32::rgb(0x65, 0x43, 0x21);
  v.palette.kit.on_fill = Color32::rgb(0x0A, 0x0B, 0x0C);
  install_visuals(v);
  const Segment options[] = {{"Left"}, {"Right"}};
  // A switch seen for the first time is drawn at rest, so a single frame is enough to show both
  // the plain on and the plain off colour.
  bool on = true, off = false;
  ui.frame([&] {
    toggle_switch("on", on);
    toggle_switch("off", off);
    segmented_control("seg", options, 0);
  });
  const auto drawn = drawn_colours();
  const std::pair<Color32, const char*> themed[] = {
      {v.palette.kit.switch_on, "a switch that is on"},
      {v.palette.kit.switch_off, "a switch that is off"},
      {v.palette.kit.on_fill, "the chosen segment"},
  };
  for (const auto& [colour, what] : themed) EXPECT_TRUE(drawn.contains(colour.to_u32())) << what;
  for (const Color32 gone : {stock.switch_on, stock.switch_off, stock.on_fill})
    EXPECT_FALSE(drawn.contains(gone.to_u32())) << "a stock colour is still drawn";
}

// The middle option is passed as selected in every frame. A click at 70 lands on it and yields
// nothing, while 10 and 140 land on its neighbours and yield 0 and 2.
TEST(SegmentedControl, OnlyAnotherOptionChangesTheValue) {
  const Segment options[] = {{"Left"}, {"Center"}, {"Right"}};
  struct Case {
    float x;
    std::optional<std::size_t> chosen;
  } cases[] = {{70, std::nullopt}, {10, 0}, {140, 2}};
  for (const auto& c : cases) {
    PanelUi ui;
    std::optional<std::size_t> chosen;
    auto draw = [&] {
      // Keeps the answer from whichever of the three frames gives one; a plain assignment would
      // let a later empty frame erase it.
      if (auto r = segmented_control("seg", options, 1)) chosen = r;
    };
    ui.pointer(c.x, 13, false);
    ui.frame(draw);
    ui.pointer(c.x, 13, true);
    ui.frame(draw);
    ui.pointer(c.x, 13, false);
    ui.frame(draw);
    EXPECT_EQ(chosen, c.chosen) << c.x;
  }
}

// Six frames are drawn for two clicks, and exactly two of them may report true. A button that
// answered on both press and release would give four and flip `bold` twice per click.
TEST(StyleToggleButton, EachClickIsReportedAndTheCallerFlips) {
  PanelUi ui;
  bool bold = false;
  std::vector<bool> clicks;
  auto draw = [&] {
    const bool c = style_toggle_button("B", bold, false);
    clicks.push_back(c);
    if (c) bold = !bold;
  };
  for (int i = 0; i < 2; ++i) {
    ui.pointer(17, 14, false);
    ui.frame(draw);
    ui.pointer(17, 14, true);
    ui.frame(draw);
    ui.pointer(17, 14, false);
    ui.frame(draw);
  }
  EXPECT_EQ(std::count(clicks.begin(), clicks.end(), true), 2);
  EXPECT_FALSE(bold) << "two clicks leave it as it was";
}

// Strips all leading number signs, puts the digits in upper case and cuts them to six without
// alpha or eight with it: "##ff800080" becomes "FF8000" when alpha is off.
TEST(ColorPopup, TheFieldShowsTheColourWithoutItsNumberSign) {
  EXPECT_EQ(color_field_text("#ff8000", false), "FF8000");
  EXPECT_EQ(color_field_text("##ff800080", false), "FF8000");
  EXPECT_EQ(color_field_text("#ff800080", true), "FF800080");
}

// The hex field starts right of the 28 px swatch, 8 px of space, the box's
// 8 px margin and the "#".
TEST(ColorPopup, TypedDigitsChangeTheColourOnlyAtTheirFullLength) {
  // After non-hex characters are dropped, exactly six digits are needed, or eight with alpha.
  // "12-34 56" leaves 123456 and is taken; twelve digits are refused, not cut to six. The accepted
  // results also show that typing replaces the field's old text, since adding to FF8000 would make
  // it too long.
  struct Case {
    const char* typed;
    bool alpha;
    const char* expected;
    bool changed;
  } cases[] = {
      {"123456", false, "#123456", true},        {"12345", false, "#ff8000", false},
      {"123456789012", false, "#ff8000", false}, {"FF000080", false, "#ff8000", false},
      {"FF000080", true, "#FF000080", true},     {"12-34 56", false, "#123456", true},
  };
  for (const auto& c : cases) {
    PanelUi ui;
    std::string colour = "#ff8000";
    bool changed = false;
    auto draw = [&] { changed |= color_popup(colour, "text_fill", c.alpha); };
    ui.pointer(80, 12, false);
    ui.frame(draw);
    ui.pointer(80, 12, true);
    ui.frame(draw);
    ui.pointer(80, 12, false);
    ui.frame(draw);
    ASSERT_NE(ImGui::GetActiveID(), 0u) << "the field has the keyboard";
    // Cleared after the click that focuses the field, so the flag covers the typing alone.
    changed = false;
    ui.type(c.typed);
    ui.frame(draw);
    EXPECT_EQ(colour, c.expected) << c.typed;
    EXPECT_EQ(changed, c.changed) << c.typed;
  }
}

TEST(ColorPopup, AQuickColourIsStoredAndTheColourRoundTripsWithItsAlpha) {
  PanelUi ui;
  std::string colour = "#FF000080";
  bool changed = false;
  auto draw = [&] { changed |= color_popup(colour, "text_bg", true); };
  ui.pointer(14, 14, false);
  ui.frame(draw);
  ui.pointer(14, 14, true);
  ui.frame(draw);
  ui.pointer(14, 14, false);
  // The popup opens after the click and ImGui needs further frames to measure and place it; its
  // position and size are used below to find a swatch.
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_EQ(g.OpenPopupStack.Size, 1) << "the swatch opened the popup";
  ImGuiWindow* popup = g.OpenPopupStack[0].Window;
  ASSERT_NE(popup, nullptr);
  EXPECT_FALSE(changed) << "opening the picker changes nothing";
  EXPECT_EQ(colour, "#FF000080");
  // The alpha digits 80 are hexadecimal, so they read as 128, and the red stays 255 because it is
  // not multiplied by alpha.
  EXPECT_EQ(parse_hex_color(colour), Color32::unmultiplied(255, 0, 0, 128));

  // Nine swatches a row (22 px, 6 apart in 240 px); #3B82F6 is the eighth of the first row.
  const float bottom = popup->Pos.y + popup->Size.y - 12.0f;
  // Past the 12 px margin, seven steps of 22 + 6 px lead to the eighth swatch, and 11 more to its
  // middle: 219 px from the popup's left edge.
  const float x = popup->Pos.x + 12.0f + 7 * 28.0f + 11.0f;
  // Measured from the bottom: up over the last row (22), the gap (6) and half of the row above it
  // (11), which is the first of the two rows.
  const float y = bottom - 22.0f - 6.0f - 11.0f;
  ui.pointer(x, y, false);
  ui.frame(draw);
  ui.pointer(x, y, true);
  ui.frame(draw);
  ui.pointer(x, y, false);
  ui.frame(draw);
  EXPECT_TRUE(changed);
  // The quick colour replaces the whole string, so the former alpha of 80 is gone even though this
  // popup edits alpha.
  EXPECT_EQ(colour, "#3B82F6");
  EXPECT_EQ(g.OpenPopupStack.Size, 1) << "a click inside keeps the popup open";

  ui.escape(true);
  ui.frame(draw);
  ui.escape(false);
  ui.frame(draw);
  EXPECT_EQ(g.OpenPopupStack.Size, 0) << "Escape closes it";
}

// The second press falls outside the popup, where ImGui closes popups by itself. If the release
// then opened it again, the stack would end at 1 instead of 0.
TEST(ColorPopup, TheSwatchClosesItsOwnOpenPopup) {
  PanelUi ui;
  std::string colour = "#000000";
  auto draw = [&] { color_popup(colour, "text_stroke", false); };
  auto click = [&] {
    ui.pointer(14, 14, false);
    ui.frame(draw);
    ui.pointer(14, 14, true);
    ui.frame(draw);
    ui.pointer(14, 14, false);
    ui.frame(draw);
  };
  click();
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
  click();
  EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
}

// A headless toolkit frame with a pointer: widgets drawn at the top-left of a
// window without padding.
class WidgetFrames : public ::testing::Test {
 protected:
  void frame(const std::function<void()>& body, std::optional<ImVec2> pointer = std::nullopt, bool down = false,
             float width = 400.0f) {
    ImGuiIO& io = ImGui::GetIO();
    // Without a pointer argument the mouse is parked far outside the window, so nothing is
    // hovered.
    io.MousePos = pointer.value_or(ImVec2(-1000.0f, -1000.0f));
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 200));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration);
    // Begin has already taken the padding, so popping here keeps the zero padding from reaching
    // windows that the body opens, such as tooltips.
    ImGui::PopStyleVar();
    body();
    window_id = ImGui::GetCurrentWindow()->ID;
    ImGui::End();
    ImGui::Render();
  }
  // A press and a release at `at`; the body's results of both frames are ORed.
  template <class F>
  void click(ImVec2 at, F body, float width = 400.0f) {
    frame(body, at, true, width);
    frame(body, at, false, width);
  }

  // GoogleTest builds a new fixture for each test, so control state and animations do not carry
  // over from one test to the next.
  PanelUi ui;
  ImGuiID window_id = 0;
};

TEST_F(WidgetFrames, ASettingsSwitchClickedTwiceFlipsTwiceAndEasesBack) {
  bool value = false;
  int flips = 0;
  ImGuiID id = 0;
  auto body = [&] {
    if (toggle_switch("s", value, kSettingsSwitchSize)) ++flips;
    // Must directly follow the switch, because it returns the ID of the last item submitted;
    // `record` looks up the animation with it.
    id = ImGui::GetItemID();
  };
  frame(body);  // first sight: at rest
  std::vector<float> progress;
  // Entries 0 and 1 belong to the first press and release, 2 and 3 to the second. Entry 2 is
  // therefore taken while the knob moves towards on, and entry 3 in the frame that turns it back.
  auto record = [&] { progress.push_back(switch_progress(id)); };
  frame([&] { body(), record(); }, ImVec2(10, 10), true);
  frame([&] { body(), record(); }, ImVec2(10, 10), false);
  EXPECT_TRUE(value);
  frame([&] { body(), record(); }, ImVec2(10, 10), true);
  frame([&] { body(), record(); }, ImVec2(10, 10), false);
  EXPECT_FALSE(value);
  EXPECT_EQ(flips, 2);
  EXPECT_GT(progress[2], 0.0f) << "it had started moving";
  EXPECT_LT(progress[3], progress[2]) << "and turned back from where it was";
  for (int i = 0; i < 30; ++i) frame([&] { body(), record(); });
  EXPECT_EQ(progress.back(), 0.0f) << "ends where it began";
  EXPECT_FALSE(take_animation_request());

  // The pairs fit 1 - (1 - x)³, a quick start that slows down: 0.5 gives 1 - 0.125 = 0.875.
  const std::pair<float, float> ease[] = {{0.0f, 0.0f}, {0.5f, 0.875f}, {1.0f, 1.0f}, {0.25f, 0.578125f}};
  for (const auto& [x, t] : ease) EXPECT_FLOAT_EQ(switch_ease(x), t) << x;
}

TEST_F(WidgetFrames, ATrackChoosesOnlyEnabledOtherSegments) {
  const std::array<Segment, 3> segs{Segment{"Dark"}, Segment{"Light", true, "Coming soon"},
                                    Segment{"System", true, "Coming soon"}};
  struct Case {
    const char* name;
    std::optional<std::size_t> selected;
    float x;  // in a 300-wide selector: segments of 100
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"the selected segment", 0, 50, std::nullopt},
      {"a disabled segment", 0, 150, std::nullopt},
      {"a disabled segment that is selected", 1, 150, std::nullopt},
      {"none selected, Dark", std::nullopt, 50, 0},
      {"Light stored, Dark", 1, 50, 0},
  };
  const SegmentedLook track{SegmentedLook::Kind::Track, 300};
  for (const Case& c : cases) {
    std::optional<std::size_t> chosen;
    click(ImVec2(c.x, 14), [&] {
      if (auto r = segmented_control("sel", segs, c.selected, track)) chosen = r;
    });
    EXPECT_EQ(chosen, c.chosen) << c.name;
  }
  // Hovering a disabled segment shows why it cannot be chosen.
  frame([&] { segmented_control("sel", segs, 0, track); }, ImVec2(150, 14));
  // The second frame is needed because ImGui sets `WasActive` at the start of a frame from whether
  // the window was drawn in the one before.
  frame([&] { segmented_control("sel", segs, 0, track); }, ImVec2(150, 14));
  // This is the internal name ImGui gives its first tooltip window, so the lookup depends on the
  // library's naming.
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->WasActive);
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_NotAllowed);
}

TEST_F(WidgetFrames, ANarrowTrackSplitsTheWidthItHas) {
  const std::array<Segment, 3> segs{Segment{"A"}, Segment{"B"}, Segment{"C"}};
  // 90 wide of a maximum 220: segments of 30.
  const std::pair<float, std::size_t> cases[] = {{20, 0}, {35, 1}, {65, 2}};
  const SegmentedLook track{SegmentedLook::Kind::Track, 220};
  // Creates the window at its 90 px width first, so that the first click below already finds it
  // under the pointer.
  frame([&] { segmented_control("n", segs, std::nullopt, track); }, std::nullopt, false, 90.0f);
  for (const auto& [x, index] : cases) {
    std::optional<std::size_t> chosen;
    // Once a choice is held the control is no longer drawn, so the first answer stands. At 220
    // wide the segments would be about 73 px and x 35 and 65 would both give 0; the expected 1 and
    // 2 prove the split of 90.
    click(
        ImVec2(x, 14), [&] { chosen = chosen ? chosen : segmented_control("n", segs, std::nullopt, track); }, 90.0f);
    EXPECT_EQ(chosen, index) << x;
  }
}

}  // namespace
}  // namespace ve::app
