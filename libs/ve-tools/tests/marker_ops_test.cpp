// Markers of the active sequence.

#include "ve/tools/marker_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;
using ::testing::ElementsAre;

class EditMarkers : public EditTest {
 protected:
  // Returns the new marker's id. A failed add is recorded with its error text, but EXPECT_TRUE
  // does not stop the test there.
  core::Id add(double time, const std::string& name, std::optional<ToolMarkerColor> color = std::nullopt) {
    const auto r = marker_ops::add_marker(ctx, {.time = time, .name = name, .color = color});
    EXPECT_TRUE(r) << r.error();
    // The id of a marker comes back in the same ClipId result that clips use.
    return std::get<results::ClipId>(r->as_variant()).clip_id;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const core::Marker& m : seq().markers) out.push_back(m.name);
    return out;
  }
};

// A new marker goes behind those with the same time: "two" is put before "first five", then
// "second five" lands after it.
TEST_F(EditMarkers, MarkersStayInTimeOrderAndEqualTimesKeepTheirOrder) {
  add(5.0, "first five");
  add(2.0, "two");
  add(5.0, "second five");
  EXPECT_THAT(names(), ElementsAre("two", "first five", "second five"));
}

TEST_F(EditMarkers, ColourAndCommentReplaceTheDefaults) {
  add(1.0, "plain");
  ASSERT_TRUE(marker_ops::add_marker(
      ctx, {.time = 2.0, .name = "noted", .color = ToolMarkerColor::Cyan, .comment = "check audio"}));
  EXPECT_EQ(seq().markers[0].color, core::MarkerColor::Blue);
  EXPECT_EQ(seq().markers[0].comment, std::nullopt);
  EXPECT_EQ(seq().markers[1].color, core::MarkerColor::Cyan);
  EXPECT_EQ(seq().markers[1].comment, "check audio");
  // A time of NaN is refused and leaves the two markers as they are.
  EXPECT_FALSE(marker_ops::add_marker(ctx, {.time = NAN, .name = "nowhere"}));
  EXPECT_EQ(seq().markers.size(), 2u);
}

TEST_F(EditMarkers, ToolColoursMapByName) {
  // Runs over every enumerator and compares the JSON names, so the mapping holds even if the two
  // enums list their colours in a different order.
  for (std::size_t i = 0; i < core::enum_count<ToolMarkerColor>; ++i) {
    const auto tool = *core::enum_from_index<ToolMarkerColor>(i);
    EXPECT_EQ(core::json_name(model_marker_color(tool)), core::json_name(tool));
  }
}

TEST_F(EditMarkers, GoToMarkerIsNotLimitedToTheSequence) {
  video(0.0, 60.0);
  // The clip ends at 60, yet the playhead goes to 120: the end of the sequence is no bound here,
  // unlike for a seek.
  const core::Id late = add(120.0, "late");
  ASSERT_TRUE(marker_ops::go_to_marker(ctx, {.marker_id = late}));
  EXPECT_EQ(playback.current_time, 120.0);
  // The marker itself may lie before 0; only the playhead is held at 0 when going there.
  const core::Id early = add(-3.0, "before zero");
  ASSERT_TRUE(marker_ops::go_to_marker(ctx, {.marker_id = early}));
  EXPECT_EQ(playback.current_time, 0.0);
  EXPECT_EQ(marker_ops::go_to_marker(ctx, {.marker_id = core::Id("x")}).error(), "Marker not found");
}

TEST_F(EditMarkers, DeleteRenameAndList) {
  const core::Id a = add(1.0, "a");
  add(2.0, "b");
  // Deleting an unknown marker succeeds and changes nothing, while renaming one is an error.
  EXPECT_TRUE(marker_ops::delete_marker(ctx, {.marker_id = core::Id("missing")}));
  ASSERT_TRUE(marker_ops::rename_marker(ctx, {.marker_id = a, .name = "intro"}));
  EXPECT_THAT(names(), ElementsAre("intro", "b"));
  EXPECT_EQ(marker_ops::rename_marker(ctx, {.marker_id = core::Id("missing"), .name = "x"}).error(),
            "Marker not found");
  EXPECT_EQ(std::get<results::Count>(marker_ops::list_markers(ctx)->as_variant()).count, 2u);
  ASSERT_TRUE(marker_ops::delete_marker(ctx, {.marker_id = a}));
  EXPECT_THAT(names(), ElementsAre("b"));
  drop_active_sequence();
  EXPECT_EQ(marker_ops::list_markers(ctx).error(), "No active sequence");
}

}  // namespace
}  // namespace ve::tools
