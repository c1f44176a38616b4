// The preview's geometry and handles, the inspectors' steppers and readouts,
// and the media cards, on plain values.
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/canvas_handles.hpp"
#include "ui/canvas_tab.hpp"
#include "ui/property_values.hpp"
#include "ui/media_tab.hpp"
#include "ui/preview_layout.hpp"
#include "ui/preview_panel.hpp"
#include "panel_ui_support.hpp"

namespace ve::app {
namespace {

// The expected sizes follow from one rule. The height is the smaller of the area's height less 20,
// at least 100, and the area's width less 28, at least 140, divided by the aspect a = w / h. For
// 628 x 900 at 16:9 that is min(880, 600 / 1.778) = 337.5, and the width is then height times a.
TEST(CanvasLayout, TheCanvasFitsTheAreaAtTheSequenceAspect) {
  struct Case {
    const char* name;
    Rect area;
    std::uint32_t w, h;
    float cw, ch;
  } cases[] = {
      {"portrait in a wide area is limited by the height", {0, 0, 1600, 600}, 1080, 1920, 0.5625f * 580, 580},
      {"landscape in a tall area is limited by the width", {0, 0, 628, 900}, 1920, 1080, 600, 337.5f},
      {"a tiny area keeps at least 100 px height", {0, 0, 400, 50}, 1920, 1080, 177.777f, 100},
      {"a tiny, narrow area takes 140 / a when that is smaller", {0, 0, 20, 20}, 1920, 1080, 140, 78.75f},
      {"a zero dimension counts as 1", {0, 0, 600, 600}, 0, 0, 572, 572},
  };
  for (const auto& c : cases) {
    const Rect r = canvas_rect(c.area, c.w, c.h);
    EXPECT_NEAR(r.h, c.ch, 0.01) << c.name;
    EXPECT_NEAR(r.w, c.cw, 0.01) << c.name;
    // The centre is checked even where the 100 and 140 floors make the canvas larger than its
    // area: a 140 px canvas in a 20 px area starts at x = 10 - 70 = -60 and overhangs equally on
    // both sides.
    EXPECT_NEAR(r.x + r.w / 2, c.area.x + c.area.w / 2, 0.01) << c.name << ": centred";
    EXPECT_NEAR(r.y + r.h / 2, c.area.y + c.area.h / 2, 0.01) << c.name << ": centred";
  }
}

TEST(CanvasLayout, AFrameOfAnotherAspectIsLetterboxed) {
  const Rect canvas{100, 50, 640, 360};
  // 4:3 is narrower than 16:9, so the height limits it: 360 * 4 / 3 = 480 wide, and the spare 160
  // px is split into 80 on each side, giving x = 100 + 80.
  const Rect f = fit_frame(canvas, 640, 480);
  EXPECT_FLOAT_EQ(f.h, 360);
  EXPECT_FLOAT_EQ(f.w, 480);
  EXPECT_FLOAT_EQ(f.x, 180);
  EXPECT_FLOAT_EQ(f.y, 50);
}

TEST(TextOverlays, SizeAnchorAndAlignment) {
  // Font sizes are given for a canvas 1080 px high and scale with the real one: 48 * 540 / 1080 =
  // 24. The next case would come to 5 px and is raised to the floor of 8.
  EXPECT_FLOAT_EQ(overlay_font_size(48, 540), 24);
  EXPECT_FLOAT_EQ(overlay_font_size(10, 540), 8);
  const Rect c{0, 0, 1000, 500};
  // Position 1 is 40% of the canvas from its centre, not the edge itself: 0.4 * 1000 = 400 across
  // and 0.4 * 500 = 200 up, since a negative y goes up. drag_text has to use the same scale.
  const ImVec2 a = text_anchor(c, 1, -1);
  EXPECT_FLOAT_EQ(a.x, 500 + 400);
  EXPECT_FLOAT_EQ(a.y, 250 - 200);
  struct Case {
    core::TextAlign h;
    core::VerticalAlign v;
    float x, y;
  } cases[] = {{core::TextAlign::Left, core::VerticalAlign::Top, 100, 100},
               {core::TextAlign::Center, core::VerticalAlign::Middle, 80, 90},
               {core::TextAlign::Right, core::VerticalAlign::Bottom, 60, 80}};
  for (const auto& k : cases) {
    // The alignment says which part of the 40 x 20 text sits on the anchor, so the origin moves
    // back by none, half or all of the size: x is 100, 80 or 60, and y is 100, 90 or 80.
    const ImVec2 o = aligned_origin(ImVec2(100, 100), ImVec2(40, 20), k.h, k.v);
    EXPECT_FLOAT_EQ(o.x, k.x);
    EXPECT_FLOAT_EQ(o.y, k.y);
  }
}

// Gives one text clip and one masked video clip with independent times, so a test can put the two
// ends at the same moment. The second mask outline lies wholly inside the first, so the two
// together have the same bounds as the first alone.
core::Sequence sequence_with(double text_start, double text_len, double video_start, double video_len) {
  core::Sequence s = core::Sequence::create("S");
  auto t = core::TextClip::create(0, "Hello", text_start, text_len);
  t.background_color = "#000000B3";
  s.text_clips.push_back(t);
  auto v = core::VideoClip::create(core::Id::create(), 0, video_start, video_len);
  core::VideoMask m;
  m.object_class = "person";
  m.keyframes = {{0.0, {{{0.1f, 0.1f}, {0.5f, 0.1f}, {0.5f, 0.6f}}}},
                 {1.0, {{{0.2f, 0.2f}, {0.4f, 0.2f}, {0.4f, 0.4f}}}}};
  v.mask = m;
  s.video_clips.push_back(v);
  return s;
}

TEST(TextOverlays, TheTextEndIsExclusiveAndTheMaskEndInclusive) {
  const core::Sequence s = sequence_with(0, 2, 0, 2);
  EXPECT_EQ(text_overlays_at_playhead(s, 1.99).size(), 1u);
  EXPECT_TRUE(text_overlays_at_playhead(s, 2.0).empty());
  const auto o = text_overlays_at_playhead(s, 1.0);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].text, "Hello");
  ASSERT_TRUE(o[0].background);
  // The clip's colour string ends in its alpha, so B3 has to arrive as the fourth channel and the
  // colour channels must stay as written, not scaled by the alpha.
  EXPECT_EQ(*o[0].background, Color32::unmultiplied(0, 0, 0, 0xB3));

  const auto mask = mask_overlay_from_clip(s, 2.0);
  ASSERT_TRUE(mask) << "a video clip ending at the playhead still gives the mask";
  EXPECT_EQ(mask->clip_id, s.video_clips[0].id.str());
  EXPECT_EQ(mask->object_class, "person");
  ASSERT_TRUE(mask->bounds);
  // 0.5 - 0.1 across and 0.6 - 0.1 down. The keyframe nearest to 2.0 is the one at 1.0, whose own
  // box is only 0.2 by 0.2, so the bounds are not taken from that keyframe alone.
  EXPECT_FLOAT_EQ(mask->bounds->width, 0.4f);
  EXPECT_FLOAT_EQ(mask->bounds->height, 0.5f);
  EXPECT_FALSE(mask_overlay_from_clip(s, 2.01));
}

TEST(MaskOverlay, TheNearestKeyframeIsShownAndTheFirstWinsATie) {
  MaskOverlay m;
  m.anchor_time = 0.0;
  m.end_time = 3.0;
  // Each keyframe's first point has its own index as x, which lets the checks below tell from one
  // number which keyframe was picked.
  for (int i = 0; i < 3; ++i) m.keyframes.push_back({double(i), {{{float(i), 0}, {1, 0}, {1, 1}}}});
  struct Case {
    double t;
    float first_x;
  } cases[] = {{1.4, 1}, {1.5, 1}, {1.6, 2}, {0.0, 0}};
  for (const auto& c : cases) {
    // Time 1.5 is equally far from the keyframes at 1 and 2, and the earlier one is expected. A
    // comparison that also accepts equal distances while scanning forward would return 2.
    const auto* p = mask_polygons_at(m, c.t);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((*p)[0][0].first, c.first_x) << c.t;
  }
  EXPECT_EQ(mask_polygons_at(m, 3.5), nullptr) << "outside the clip's time";
  m.anchor_time.reset();
  EXPECT_NE(mask_polygons_at(m, 3.5), nullptr) << "without an anchor it always shows";
}

// These values fit a step of 1 up to and including 200 points, and the count divided by 100,
// rounded down, above that. So 201 gives 2, and 1000 gives 10, which leaves about 100 points to
// draw.
TEST(MaskOverlay, LongOutlinesAreThinned) {
  EXPECT_EQ(outline_step(250), 2u);
  EXPECT_EQ(outline_step(150), 1u);
  EXPECT_EQ(outline_step(200), 1u);
  EXPECT_EQ(outline_step(201), 2u);
  EXPECT_EQ(outline_step(1000), 10u);
}

TEST(MaskOverlay, PointsInsideByTheEvenOddRule) {
  // The last point does not repeat the first: the edge from (0, 1) back to (0, 0) is implied.
  const core::Polygon square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_TRUE(point_in_polygon(0.5f, 0.5f, square));
  EXPECT_FALSE(point_in_polygon(1.5f, 0.5f, square));
  EXPECT_FALSE(point_in_polygon(0.5f, 0.5f, {{0, 0}, {1, 1}})) << "under 3 points";
  const MaskBounds elsewhere{0.8f, 0.8f, 0.1f, 0.1f};
  // Without bounds the polygons are tested directly. With bounds, a point outside them is rejected
  // first, so bounds that don't enclose their polygons hide a real hit, as the next check shows.
  EXPECT_TRUE(any_point_masked({ImVec2(0.5f, 0.5f)}, {square}, std::nullopt));
  EXPECT_FALSE(any_point_masked({ImVec2(0.5f, 0.5f)}, {square}, elsewhere)) << "outside the bounds is not tested";
}

// The colours of the vertices an overlay adds to a draw list.
std::vector<ImU32> overlay_colours(const TextOverlay& o, const Rect& c) {
  // Each entry is the vertex's whole packed colour, alpha included, so callers can tell text,
  // shadow, box and outline apart by exact value.
  std::vector<ImU32> alphas;
  testing::PanelUi ui;
  // The window's draw list is only valid between the start and end of an ImGui frame, so both the
  // drawing and the reading of its vertices happen inside the callback.
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The window may already have put vertices in the list, so only those from this index on
    // belong to the overlay.
    const int before = dl->VtxBuffer.Size;
    draw_text_overlay(dl, o, c);
    for (int i = before; i < dl->VtxBuffer.Size; ++i) alphas.push_back(dl->VtxBuffer[i].col);
  });
  return alphas;
}

TEST(TextOverlays, MaskedCharactersGoFaintAndAnInvisibleOverlayDrawsNothing) {
  const Rect c{0, 0, 400, 400};
  TextOverlay o;
  o.text = "HHHH";
  o.size = 108;  // 40 px on this canvas
  o.color = Color32::rgb(255, 255, 255);
  o.background = Color32::rgb(0, 0, 0);
  o.shadow = true;
  o.opacity = 0.0f;
  EXPECT_TRUE(overlay_colours(o, c).empty()) << "opacity 0: not even the box or the shadow";

  o.opacity = 1.0f;
  // A mask over the left half of the canvas: the first characters are behind it.
  o.mask_polygons = {{{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {0.0f, 1.0f}}};
  // The overlay is built by hand here, so the flag and the bounds must be set along with the
  // polygons. The bounds come from the polygons so that they agree.
  o.has_mask = true;
  o.mask_bounds = polygon_bounds(o.mask_polygons);
  // The counts below are of vertices, not characters, so they are only compared with zero.
  const auto colours = overlay_colours(o, c);
  EXPECT_GT(std::count(colours.begin(), colours.end(), IM_COL32(255, 255, 255, 60)), 0)
      << "characters behind the object";
  EXPECT_GT(std::count(colours.begin(), colours.end(), IM_COL32(255, 255, 255, 255)), 0) << "characters in front";
  EXPECT_EQ(std::count(colours.begin(), colours.end(), IM_COL32(0, 0, 0, 180)), 0) << "no shadow on the masked path";
  EXPECT_EQ(std::count(colours.begin(), colours.end(), IM_COL32(0, 0, 0, 255)), 0) << "nor the box";
  EXPECT_GT(std::count(colours.begin(), colours.end(), IM_COL32(0, 255, 255, 150)), 0) << "the mask's outline";
}

TEST(CanvasHandles, CornerDragsKeepTheAspectUnlessShiftIsHeld) {
  const Rect b = Rect::from_edges(100, 100, 500, 325);  // 400 x 225
  // The horizontal move leads: 440 / 400 = 1.1, so the height becomes 225 * 1.1 = 247.5. The box
  // grows upwards, to a top of 77.5.
  const auto kept = drag_corner(b, BoxCorner::TopRight, 40, 0, false);
  ASSERT_TRUE(kept);
  EXPECT_FLOAT_EQ(kept->width(), 440);
  EXPECT_FLOAT_EQ(kept->height(), 247.5f);
  EXPECT_FLOAT_EQ(kept->left(), 100) << "the bottom-left corner stays";
  EXPECT_FLOAT_EQ(kept->bottom(), 325);
  const auto free = drag_corner(b, BoxCorner::TopRight, 40, 0, true);
  ASSERT_TRUE(free);
  EXPECT_FLOAT_EQ(free->width(), 440);
  EXPECT_FLOAT_EQ(free->height(), 225);
  // Here 225 + 45 = 270 and 270 * 16 / 9 = 480, so the left edge moves from 100 to 20 although the
  // pointer had no horizontal movement.
  const auto tall = drag_corner(b, BoxCorner::BottomLeft, 0, 45, false);
  ASSERT_TRUE(tall);
  EXPECT_FLOAT_EQ(tall->height(), 270) << "the height moved more: the width follows";
  EXPECT_FLOAT_EQ(tall->width(), 480);
  EXPECT_FLOAT_EQ(tall->right(), 500) << "a left corner grows to the left";
}

TEST(CanvasHandles, ResizesBelowSixteenPixelsAreRefused) {
  const Rect b{0, 0, 40, 40};
  // 40 - 30 leaves 10 px, and the result is empty rather than clamped to 16, so a caller has to
  // check it before use. The top drag below leaves exactly 16, which is accepted.
  EXPECT_FALSE(drag_side(b, BoxSide::Right, -30, 0));
  EXPECT_FALSE(drag_corner(b, BoxCorner::BottomRight, -30, -30, true));
  const auto ok = drag_side(b, BoxSide::Top, 0, 24);
  ASSERT_TRUE(ok);
  EXPECT_FLOAT_EQ(ok->height(), 16);
  // An inset of 10 px on each side would leave a 20 px box no body to grab, so the whole box is
  // returned.
  EXPECT_EQ(body_area(Rect::from_edges(0, 0, 20, 20)), (Rect::from_edges(0, 0, 20, 20)))
      << "a small box has no inset body";
  EXPECT_EQ(body_area(Rect::from_edges(0, 0, 40, 40)), (Rect::from_edges(10, 10, 30, 30)));
}

TEST(CanvasHandles, BoxesAndTransformsRoundTrip) {
  const Rect c{50, 20, 960, 540};
  const Rect full = transform_box(c, 1920, 1080, 1, 1, 0, 0);
  EXPECT_EQ(full, (Rect::from_edges(50, 20, 1010, 560))) << "scale 1, position 0 fills the canvas";
  // A position of 1 is half the canvas away from the centre, so a move of 96 px is 96 / 480 = 0.2.
  // This differs from text positions, where 1 is 40% of the canvas.
  const auto moved = transform_from_box("v", drag_body(full, 0.1f * 960, 0), c, 1920, 1080);
  EXPECT_NEAR(moved.position_x, 0.2f, 1e-5);
  EXPECT_NEAR(moved.position_y, 0.0f, 1e-5);
  EXPECT_NEAR(moved.scale_x, 1.0f, 1e-5);

  // Different scales on the two axes and positions of opposite sign make a mix-up of x and y show
  // in the round trip.
  const Rect half = transform_box(c, 1920, 1080, 0.5f, 0.25f, -0.5f, 0.5f);
  const auto back = transform_from_box("v", half, c, 1920, 1080);
  EXPECT_NEAR(back.scale_x, 0.5f, 1e-5);
  EXPECT_NEAR(back.scale_y, 0.25f, 1e-5);
  EXPECT_NEAR(back.position_x, -0.5f, 1e-5);
  EXPECT_NEAR(back.position_y, 0.5f, 1e-5);
  // A box 0.1 px wide would be a scale of about 0.0001. The floor keeps the clip from shrinking to
  // nothing.
  EXPECT_FLOAT_EQ(transform_from_box("v", Rect::from_edges(50, 20, 50.1f, 20.1f), c, 1920, 1080).scale_x, 0.01f)
      << "the scale never goes below 0.01";
}

TEST(CanvasHandles, TextDragsStopAtTheEdges) {
  const Rect c{0, 0, 1000, 500};
  const auto r = drag_text("t", 0.9f, -0.9f, 5000, -5000, c);
  EXPECT_EQ(r.position_x, 1.0f);
  EXPECT_EQ(r.position_y, -1.0f);
  // The inverse of text_anchor: 40 / (0.4 * 1000) and 20 / (0.4 * 500) are both 0.1, so the text
  // stays under the pointer.
  const auto step = drag_text("t", 0, 0, 40, 20, c);
  EXPECT_FLOAT_EQ(step.position_x, 0.1f);
  EXPECT_FLOAT_EQ(step.position_y, 0.1f);
  const Rect box = text_box(ImVec2(100, 100), ImVec2(10, 5));
  EXPECT_FLOAT_EQ(box.width(), 52);
  EXPECT_FLOAT_EQ(box.height(), 32);
}

TEST(Steppers, StepToTheGridAndStopAtTheEnds) {
  struct Case {
    const char* name;
    StepperValues (*rule)(float);
    float value;
    StepperValues expected;
  } cases[] = {
      {"speed 1.1", speed_stepper, 1.1f, {0.75f, 1.25f, false, false}},
      {"speed 3.9", speed_stepper, 3.9f, {3.75f, 4.0f, false, true}},
      {"speed 0.25", speed_stepper, 0.25f, {0.25f, 0.5f, true, false}},
      {"rotation 3", rotation_stepper, 3.0f, {0.0f, 10.0f, false, false}},
      {"rotation -178", rotation_stepper, -178.0f, {-180.0f, -175.0f, true, false}},
      {"fade 0.1", fade_stepper, 0.1f, {0.0f, 0.25f, true, false}},
      {"fade 9.9", fade_stepper, 9.9f, {9.75f, 10.0f, false, true}},
      {"size 47", text_size_stepper, 47.0f, {46.0f, 50.0f, false, false}},
      {"size 48", text_size_stepper, 48.0f, {46.0f, 50.0f, false, false}},
      {"size 9", text_size_stepper, 9.0f, {8.0f, 12.0f, true, false}},
      {"size 199", text_size_stepper, 199.0f, {198.0f, 200.0f, false, true}},
      {"fps 29.97", frame_rate_stepper, 29.97f, {28.97f, 30.97f, false, false}},
      {"fps 1", frame_rate_stepper, 1.0f, {1.0f, 2.0f, true, false}},
      {"fps 240", frame_rate_stepper, 240.0f, {239.0f, 240.0f, false, true}},
  };
  for (const auto& c : cases) {
    const StepperValues s = c.rule(c.value);
    EXPECT_FLOAT_EQ(s.minus, c.expected.minus) << c.name;
    EXPECT_FLOAT_EQ(s.plus, c.expected.plus) << c.name;
    EXPECT_EQ(s.minus_disabled, c.expected.minus_disabled) << c.name;
    EXPECT_EQ(s.plus_disabled, c.expected.plus_disabled) << c.name;
  }
  // Pressing plus again at the end has to stay at 4.0 and not step past it.
  EXPECT_FLOAT_EQ(speed_stepper(speed_stepper(3.9f).plus).plus, 4.0f);
  EXPECT_TRUE(speed_stepper(speed_stepper(3.9f).plus).plus_disabled);
}

TEST(Readouts, ValuesReadAsTheRowsShowThem) {
  EXPECT_EQ(frame_rate_text(29.97), "30 fps");
  EXPECT_EQ(frame_rate_text(23.976), "24 fps");
  // 28.97 is what the frame rate stepper gives one step below 29.97, so the row reads 29 after 30.
  EXPECT_EQ(frame_rate_text(28.97), "29 fps");
  EXPECT_EQ(percent_readout(1.0f), "100%");
  // The hue value runs in units of 180 degrees, so 0.5 reads as 90, with an explicit plus sign.
  EXPECT_EQ(hue_readout(0.5f), "+90°");
  EXPECT_EQ(brightness_readout(-0.25f), "-25");
  EXPECT_EQ(signed_percent_readout(0.5f), "+50%");
  EXPECT_EQ(pixels_1_readout(2.0f), "2.0 px");
  EXPECT_EQ(speed_text(1.25), "1.25×");
  // Rounded to the nearest degree; cutting off the fraction would show -2.
  EXPECT_EQ(rotation_text(-2.6f), "-3°");
  EXPECT_EQ(text_size_text(47.5f), "48 px");
  EXPECT_EQ(signed_2_readout(0.5f), "+0.50");
  EXPECT_EQ(multiplier_readout(2.0f), "2.00×");
}

TEST(MediaCards, LayoutNamesAndDurations) {
  // The widths fit three columns sharing what is left after 12 px: (300 - 12) / 3 = 96. A panel of
  // 12 px or less gives 0, never a negative width. The thumbnail is 16:9, so 96 * 9 / 16 = 54.
  EXPECT_FLOAT_EQ(media_card_width(300), 96);
  EXPECT_FLOAT_EQ(media_thumbnail_height(96), 54);
  EXPECT_FLOAT_EQ(media_card_width(12), 0);
  EXPECT_FLOAT_EQ(media_card_width(0), 0);
  EXPECT_EQ(media_card_name("abcdefghijklmnopqrst", 60), "abcdefghi..");
  EXPECT_EQ(media_card_name("ab", 0), "ab");
  // Each é takes two bytes in UTF-8, so the limit has to count characters: nine are kept, as for
  // the plain letters above, and none is split.
  EXPECT_EQ(media_card_name("ééééééééééééééé", 60), "ééééééééé..") << "cut between characters";
  // The fraction is dropped; rounding would show 60:00. The hours field appears from 3600 seconds
  // on.
  EXPECT_EQ(media_duration_text(3599.9), "59:59");
  EXPECT_EQ(media_duration_text(3600), "01:00:00");
  EXPECT_EQ(media_duration_text(61.5), "01:01");
  EXPECT_TRUE(media_matches_search("holiday beach.mp4", "BEACH"));
  // Case is ignored beyond ASCII too, so a plain byte-wise lowercase would fail here.
  EXPECT_TRUE(media_matches_search("ÉTÉ.mov", "été"));
  EXPECT_FALSE(media_matches_search("holiday.mp4", "beach"));
}

TEST(CanvasPresets, TheCurrentSizeNamesItsPreset) {
  // A size without a preset gives an empty result, so callers need their own label for it.
  EXPECT_FALSE(preset_of_size(canvas_presets(), 1000, 1000));
  const auto square = preset_of_size(canvas_presets(), 1080, 1080);
  ASSERT_TRUE(square);
  EXPECT_EQ(square->label, "1080×1080 (Square)");
  EXPECT_EQ(canvas_presets().size(), 6u);
  // This pins the order of the list as well as its labels, so inserting a preset earlier on fails
  // here.
  EXPECT_EQ(canvas_presets()[4].label, "1080×1920 (Vertical)");
}

}  // namespace
}  // namespace ve::app
