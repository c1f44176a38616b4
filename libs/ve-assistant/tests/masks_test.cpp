#include "ve/assistant/editor/masks.hpp"

#include <gtest/gtest.h>

#include "ve/json/json.hpp"

namespace ve::assistant::editor {
namespace {

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// A triangle prediction of class `cls` with its box at x and of area w × h,
// in a 100 × 100 frame.
std::string prediction(const char* cls, double x, double w, double h, double tag = 0.1) {
  return fmt::format(R"({{"class":"{}","x":{},"y":50,"width":{},"height":{},)"
                     R"("points":[{{"x":{},"y":10}},{{"x":20,"y":30}},{{"x":40,"y":60}}]}})",
                     cls, x, w, h, tag * 100);
}

TEST(MaskTools, ClassIsTheFirstWord) {
  EXPECT_EQ(first_word_class("red car"), "red");
  EXPECT_EQ(first_word_class("  \u3000 "), "person");
  EXPECT_EQ(first_word_class("\u00a0dog\tbark"), "dog");
  EXPECT_EQ(first_word_class(""), "person");
}

TEST(MaskTools, SelectionAndItsTies) {
  // a: left, area 100; b: centre, area 400; c: right, area 400; d: also left.
  const auto reply =
      parse("[" + prediction("person", 10, 10, 10, 0.1) + "," + prediction("person", 50, 20, 20, 0.2) + "," +
            prediction("Person walking", 90, 20, 20, 0.3) + "," + prediction("person", 10, 10, 10, 0.4) + "," +
            prediction("car", 50, 90, 90, 0.5) + "," +
            R"({"class":"person","x":5,"width":99,"height":99,"points":[{"x":1,"y":1},{"x":2,"y":2}]})" + "]");
  const auto candidates = mask_candidates(reply.as_array(), "person", 100, 100);
  ASSERT_EQ(candidates.size(), 4u);  // the car and the two-point outline are left out
  EXPECT_FLOAT_EQ(candidates[0].center_x, 0.1f);
  EXPECT_FLOAT_EQ(candidates[1].area, 400.0f);
  const auto first_x = [](const core::PolygonList& p) { return p.at(0).at(0).first; };
  struct Case {
    const char* selection;
    float first_point_x;  // tells the candidates apart
  };
  const std::vector<Case> cases = {
      {"largest", 0.3f},                                         // b and c tie: the later wins
      {"Largest", 0.3f}, {"biggest", 0.3f}, {"smallest", 0.1f},  // a and d tie: the earlier wins
      {"left", 0.1f},                                            // a and d tie: the earlier wins
      {"right", 0.3f},   {"center", 0.2f},
  };
  for (const auto& c : cases) {
    const auto kept = select_mask_polygons(candidates, c.selection);
    ASSERT_EQ(kept.size(), 1u) << c.selection;
    EXPECT_FLOAT_EQ(first_x(kept), c.first_point_x) << c.selection;
  }
  EXPECT_EQ(select_mask_polygons(candidates, "all").size(), 4u);
  EXPECT_TRUE(select_mask_polygons({}, "largest").empty());
  // The text tools keep every match; an empty class matches all.
  EXPECT_EQ(matching_polygons(reply.as_array(), "person", 100, 100).size(), 4u);
  EXPECT_EQ(matching_polygons(reply.as_array(), "", 100, 100).size(), 5u);
}

TEST(MaskTools, Bounds) {
  using P = core::PolygonList;
  EXPECT_EQ(compute_mask_bounds(P{}), std::nullopt);
  EXPECT_EQ(compute_mask_bounds(P{{{0.1f, 0.5f}, {0.4f, 0.5f}, {0.9f, 0.5f}}}), std::nullopt);  // one horizontal line
  EXPECT_EQ(compute_mask_bounds(P{{{0.3f, 0.1f}, {0.3f, 0.9f}}}), std::nullopt);
  const auto b = compute_mask_bounds(P{{{0.25f, 0.5f}, {0.5f, 0.25f}}, {{0.75f, NAN}, {0.5f, 1.0f}}});
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (MaskRect{0.25f, 0.25f, 0.5f, 0.75f}));
}

TEST(MaskTools, SampleTimesAroundThePlayhead) {
  using V = std::vector<double>;
  EXPECT_EQ(mask_sample_times(0.0, 5.0, 1.2), (V{0.0, 2.0, 4.0}));
  EXPECT_EQ(mask_sample_times(0.0, 5.0, 2.3), (V{0.0, 4.0}));
  EXPECT_EQ(mask_sample_times(10.0, 14.0, 20.0), (V{10.0, 12.0, 14.0}));  // the end itself is sampled
  EXPECT_EQ(mask_sample_times(10.0, 14.0, 12.4), (V{10.0, 14.0}));
}

TEST(MaskTools, FrameSizeFromFfprobe) {
  using S = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(frame_size_from_ffprobe("1280,720\n"), S(1280, 720));
  EXPECT_EQ(frame_size_from_ffprobe("640"), S(1920, 1080));
  EXPECT_EQ(frame_size_from_ffprobe("abc,480"), S(1920, 480));
  EXPECT_EQ(frame_size_from_ffprobe(""), S(1920, 1080));
  EXPECT_EQ(frame_size_from_ffprobe(" 320,240,\n"), S(320, 240));
}

TEST(MaskTools, VideoUnderATextClip) {
  core::Project project = core::Project::create("p");
  auto item = core::MediaItem::create("/m/film.mp4");
  const auto id = project.add_media(item);
  auto fast = core::VideoClip::create(id, 0, 0.0, 5.0);
  fast.source_in = 10.0;
  fast.source_out = 20.0;
  fast.speed = 2.0;
  auto cut = core::VideoClip::create(id, 0, 5.0, 3.0);
  cut.source_in = 0.0;
  cut.source_out = 6.0;
  cut.keep_ranges = {{0.0, 1.0}, {4.0, 6.0}};
  auto orphan = core::VideoClip::create(core::Id("gone"), 1, 8.0, 2.0);
  const std::vector<core::VideoClip> clips = {fast, cut, orphan};
  struct Case {
    double t;
    std::optional<double> source;
  };
  const std::vector<Case> cases = {
      {4.0, 18.0},          // 4 s into a clip at speed 2 from 10 s
      {5.0, 0.0},           // where the first ends and the second starts: the second
      {6.5, 4.5},           // past the removed stretch 1–4 s
      {8.0, std::nullopt},  // its media left the pool
      {11.0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = video_source_at_time(project, clips, c.t);
    ASSERT_EQ(got.has_value(), c.source.has_value()) << c.t;
    if (got) {
      EXPECT_DOUBLE_EQ(got->source_time, *c.source) << c.t;
      EXPECT_EQ(got->path, "/m/film.mp4");
    }
  }
}

}  // namespace
}  // namespace ve::assistant::editor
