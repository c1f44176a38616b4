/*
 * Checks the search for NaN and infinite numbers in a project or sequence, which returns the path
 * and value of the first one found, or nothing. A sample project with finite numbers in its nested
 * parts is built, one number is spoiled, and the reported path is compared with the expected one.
 * Further tests cover which of two bad values is reported and a cache that the search leaves out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ve/core/finite.hpp"
#include "ve/core/project.hpp"

namespace ve::core {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Project sample() {
  Project p = Project::create("P");
  MediaItem m = MediaItem::create("/a.mp4");
  // A fixed id, because it is the key in paths such as media_pool[\"m1\"].duration and the edits
  // look the item up by it.
  m.id = Id::from_str("m1");
  m.video_streams.push_back({0, 1920, 1080, 25.0, "h264"});
  p.add_media(m);
  Sequence& s = p.sequences[0];
  VideoClip v = VideoClip::create(m.id, 0, 0, 4);
  v.keyframes.push_back({KeyframeProperty::Opacity, {{0.0, 1.0, Interpolation::Linear}}});
  v.mask = VideoMask{"person", "largest", {{0.5, {{{0.1f, 0.2f}}}}}};
  Effect e = Effect::create(effect::Blur{});
  // One numeric and one string parameter: the number can be spoiled by an edit, and the string
  // must not disturb the search.
  e.params["radius"] = 2.0;
  e.params["label"] = std::string("x");
  v.effects.push_back(e);
  s.video_clips.push_back(v);
  AudioClip a = AudioClip::create(m.id, 0, 0, 4);
  a.waveform = {0.1f, 0.2f};
  a.keep_ranges = {{0.0, 1.0}};
  s.audio_clips.push_back(a);
  TextClip t = TextClip::create(0, "T", 0, 1);
  t.mask = TextMask{{{{0.0f, 0.0f}}}, false, 0.0f, "person", false, {}};
  s.text_clips.push_back(t);
  return p;
}

TEST(NonFiniteTest, CleanProjectHasNone) {
  EXPECT_FALSE(find_non_finite(sample()));
  EXPECT_FALSE(find_non_finite(Project::create("new")));
}

TEST(NonFiniteTest, FindsTheFieldAndValue) {
  // A pair counts as a two-element array in a path, first being [0] and second [1]. So
  // mask->keyframes[0].second[0][0].second becomes mask.keyframes[0][1][0][0][1]. Float fields are
  // reported as double, which keeps infinity and NaN intact.
  const struct {
    std::function<void(Project&)> edit;
    std::string path;
    double value;
  } cases[] = {
      {[](Project& p) { p.sequences[0].frame_rate = nan; }, "sequences[0].frame_rate", nan},
      {[](Project& p) { p.media_pool["m1"].duration = inf; }, "media_pool[\"m1\"].duration", inf},
      {[](Project& p) { p.media_pool["m1"].video_streams[0].frame_rate = -inf; },
       "media_pool[\"m1\"].video_streams[0].frame_rate", -inf},
      {[](Project& p) { p.sequences[0].video_clips[0].transform.rotation = std::numeric_limits<float>::infinity(); },
       "sequences[0].video_clips[0].transform.rotation", inf},
      {[](Project& p) { p.sequences[0].video_clips[0].keyframes[0].keyframes[0].value = nan; },
       "sequences[0].video_clips[0].keyframes[0].keyframes[0].value", nan},
      {[](Project& p) { p.sequences[0].video_clips[0].effects[0].params["radius"] = inf; },
       "sequences[0].video_clips[0].effects[0].params[\"radius\"]", inf},
      {[](Project& p) { p.sequences[0].video_clips[0].mask->keyframes[0].second[0][0].second = -inf; },
       "sequences[0].video_clips[0].mask.keyframes[0][1][0][0][1]", -inf},
      {[](Project& p) {
         // The sample clip has no transition_in, so the edit creates a whole one to hold the bad
         // duration.
         p.sequences[0].video_clips[0].transition_in = Transition{{}, nan, {}, {}};
       },
       "sequences[0].video_clips[0].transition_in.duration", nan},
      {[](Project& p) { p.sequences[0].audio_clips[0].waveform[1] = nan; }, "sequences[0].audio_clips[0].waveform[1]",
       nan},
      {[](Project& p) { p.sequences[0].audio_clips[0].keep_ranges[0].first = -inf; },
       "sequences[0].audio_clips[0].keep_ranges[0][0]", -inf},
      {[](Project& p) { p.sequences[0].text_clips[0].mask->feather = std::numeric_limits<float>::quiet_NaN(); },
       "sequences[0].text_clips[0].mask.feather", nan},
      {[](Project& p) { p.sequences[0].video_tracks[0].height = std::numeric_limits<float>::infinity(); },
       "sequences[0].video_tracks[0].height", inf},
  };
  for (const auto& c : cases) {
    // A fresh sample for each case, so exactly one bad value is present.
    Project p = sample();
    c.edit(p);
    const auto found = find_non_finite(p);
    // Has to stop the test, since the next lines dereference the result.
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(found->path, c.path);
    // NaN is unequal to itself, so it needs its own check.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(found->value)) << c.path;
    else
      EXPECT_EQ(found->value, c.value) << c.path;
  }
}

TEST(NonFiniteTest, FirstInFieldOrderAndSequencePaths) {
  Project p = sample();
  // The audio value is spoiled first, yet the video one is reported: the order of the fields
  // decides. Searching the sequence alone gives the same path without the sequences[0] prefix.
  p.sequences[0].audio_clips[0].volume = std::numeric_limits<float>::infinity();
  p.sequences[0].video_clips[0].speed = nan;
  EXPECT_EQ(find_non_finite(p)->path, "sequences[0].video_clips[0].speed");
  EXPECT_EQ(find_non_finite(p.sequences[0])->path, "video_clips[0].speed");
}

TEST(NonFiniteTest, PolygonCacheIsNotLookedAt) {
  Project p = sample();
  // This NaN sits only in the mask's cache, so finding nothing shows that the search skips it.
  p.sequences[0].text_clips[0].mask->polygon_cache.entries[1] = {{{static_cast<float>(nan), 0.0f}}};
  EXPECT_FALSE(find_non_finite(p));
}

}  // namespace
}  // namespace ve::core
