// Text clips.

#include "ve/tools/text_ops.hpp"

#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;

// Matched as a whole, so a change of wording in the tools has to be made here too.
constexpr std::string_view kNotFinite = "The edit would store a number that is not finite; nothing was changed";

class EditText : public EditTest {};

TEST_F(EditText, AddTextUsesTheDefaultsAndExactAlignmentNames) {
  // Track 9 does not exist, but the index is stored as given and no track is created for it.
  // "Left" with a capital is no known name, so the alignment falls back to Center, while "bottom"
  // matches exactly.
  const auto r = text_ops::add_text(ctx, {.track_index = 9,
                                          .timeline_start = 1.0,
                                          .duration = 2.0,
                                          .text = "Hi",
                                          .font = "DejaVu Sans",
                                          .background_color = "#000000",
                                          .align = "Left",
                                          .vertical_align = "bottom",
                                          .bold = true});
  const core::TextClip& t = T(std::get<results::ClipId>(r->as_variant()).clip_id);
  EXPECT_EQ(t.track_index, 9u);
  EXPECT_EQ(t.font, "DejaVu Sans");
  EXPECT_EQ(t.font_size, 48.0f);
  EXPECT_EQ(t.color, "#FFFFFF");
  EXPECT_EQ(t.background_color, "#000000");
  EXPECT_EQ(t.align, core::TextAlign::Center);
  EXPECT_EQ(t.vertical_align, core::VerticalAlign::Bottom);
  EXPECT_TRUE(t.bold);

  struct Case {
    std::string_view name;
    core::TextAlign align;
  };
  // An unmatched name is not an error: horizontal alignment falls back to Center and vertical
  // alignment to Middle.
  for (const Case& c : {Case{"left", core::TextAlign::Left}, Case{"right", core::TextAlign::Right},
                        Case{"RIGHT", core::TextAlign::Center}, Case{"", core::TextAlign::Center}})
    EXPECT_EQ(text_align_from_name(c.name), c.align) << c.name;
  EXPECT_EQ(vertical_align_from_name("top"), core::VerticalAlign::Top);
  EXPECT_EQ(vertical_align_from_name("Top"), core::VerticalAlign::Middle);
  EXPECT_EQ(seq().video_tracks.size(), 1u);
}

TEST_F(EditText, StyleChangesOnlyWhatIsGiven) {
  const core::Id t = text(0.0, 1.0);
  // A copy that gets only the expected change; comparing whole clips then shows that the fields
  // left out of the request kept their values.
  core::TextClip before = T(t);
  // An opacity below 0 is raised to 0, not refused.
  ASSERT_TRUE(text_ops::style_text(ctx, {.clip_id = t, .opacity = -1.0}));
  before.opacity = 0.0f;
  EXPECT_EQ(T(t), before);
  // None of these fields was part of the first call, and the opacity is not part of this one.
  ASSERT_TRUE(text_ops::style_text(ctx, {.clip_id = t,
                                         .font_size = 30.0,
                                         .italic = true,
                                         .alignment = "right",
                                         .stroke_color = "#FF0000",
                                         .stroke_width = 2.0,
                                         .shadow = true}));
  EXPECT_EQ(T(t).font_size, 30.0f);
  EXPECT_TRUE(T(t).italic);
  EXPECT_EQ(T(t).align, core::TextAlign::Right);
  EXPECT_EQ(T(t).stroke_color, "#FF0000");
  EXPECT_EQ(T(t).stroke_width, 2.0f);
  EXPECT_TRUE(T(t).shadow);
  // 1e40 is finite as a double but beyond the range of a float, about 3.4e38, so the stored size
  // would be infinite. The edit is refused and the size stays 30.
  EXPECT_EQ(text_ops::style_text(ctx, {.clip_id = t, .font_size = 1e40}).error(), kNotFinite);
  EXPECT_EQ(T(t).font_size, 30.0f);
}

TEST_F(EditText, EditAndDelete) {
  const core::Id t = text(0.0, 1.0);
  ASSERT_TRUE(text_ops::edit_text(ctx, {.clip_id = t, .text = "New"}));
  EXPECT_EQ(T(t).text, "New");
  EXPECT_EQ(text_ops::edit_text(ctx, {.clip_id = core::Id("x"), .text = "New"}).error(), "Text clip not found");
  // The group refers to the clip by id, so deleting the clip must clear that entry as well, or the
  // group would name a clip that is gone.
  seq().groups.push_back(core::ClipGroup::create("g"));
  seq().groups[0].text_clip_ids.push_back(t);
  // Deleting an unknown clip succeeds, whereas editing one is an error.
  EXPECT_TRUE(text_ops::delete_text(ctx, {.clip_id = core::Id("missing")}));
  ASSERT_TRUE(text_ops::delete_text(ctx, {.clip_id = t}));
  EXPECT_TRUE(seq().text_clips.empty());
  // The group itself stays, even with no text clip left in it.
  EXPECT_TRUE(seq().groups[0].text_clip_ids.empty());
}

}  // namespace
}  // namespace ve::tools
