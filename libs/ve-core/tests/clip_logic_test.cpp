/*
 * Table-driven checks of the small calculations behind a clip: which parts of its source play and
 * for how long, how a keyframe enters a track, and which xfade name a transition gives. The
 * keep-range tests pass ranges and source bounds straight to the keeplist functions. The keyframe
 * tests build a track, add one keyframe and compare what the track then holds. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ve/core/keeplist.hpp"
#include "ve/core/timeline.hpp"

namespace ve::core {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using Ranges = std::vector<KeepRange>;

// ---------------------------------------------------------------- keep ranges

TEST(KeepRangesTest, PlayedSegments) {
  // The first case shows the whole path. Clipping {2,4}, {0,1}, {3.5,6} to 0.5..5 leaves {2,4},
  // {0.5,1}, {3.5,5}; sorting puts {0.5,1} first, and the overlap of the other two joins them into
  // {2,5}. If no range survives clipping, the whole source range plays, but an empty or reversed
  // source range gives no segments at all.
  const struct {
    const char* what;
    Ranges keep;
    double in, out;
    Ranges expected;
  } cases[] = {
      {"clipped, sorted and joined", {{2, 4}, {0, 1}, {3.5, 6}}, 0.5, 5, {{0.5, 1}, {2, 5}}},
      {"gap within a microsecond joins", {{1, 2}, {2.0000005, 3}}, 0, 5, {{1, 3}}},
      {"larger gap stays", {{1, 2}, {2.01, 3}}, 0, 5, {{1, 2}, {2.01, 3}}},
      {"contained range keeps the larger end", {{1, 4}, {2, 3}}, 0, 5, {{1, 4}}},
      {"all outside plays the whole clip", {{7, 9}}, 0, 5, {{0, 5}}},
      {"no ranges play the whole clip", {}, 0, 5, {{0, 5}}},
      {"only empty or reversed ranges", {{3, 3}, {4, 2}}, 0, 5, {{0, 5}}},
      {"touching range is dropped", {{-2, 0}, {1, 2}}, 0, 5, {{1, 2}}},
      {"NaN end takes the source end", {{1, nan}}, 0, 5, {{1, 5}}},
      {"NaN start takes the source start", {{nan, 2}}, 0, 5, {{0, 2}}},
      {"empty source range", {{1, 2}}, 5, 5, {}},
      {"reversed source range", {}, 6, 5, {}},
      {"stable for equal starts", {{1, 2}, {1, 3}}, 0, 5, {{1, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(keeplist::played_segments(c.keep, c.in, c.out), c.expected) << c.what;
}

// The first length is the sum of the joined segments: (1 - 0.5) + (5 - 2) = 3.5. Adding the
// clipped ranges without joining would count 3.5..4 twice and give 4.0.
TEST(KeepRangesTest, PlayedLength) {
  EXPECT_DOUBLE_EQ(keeplist::played_len(Ranges{{2, 4}, {0, 1}, {3.5, 6}}, 0.5, 5), 3.5);
  EXPECT_DOUBLE_EQ(keeplist::played_len({}, 1, 4), 3.0);

  // Nothing played is negative zero, whatever the keep ranges.
  for (const auto& [in, out] : {std::pair{5.0, 5.0}, std::pair{6.0, 5.0}}) {
    const double len = keeplist::played_len(Ranges{{0, 10}}, in, out);
    // Negative zero compares equal to zero, so this check passes for either sign and only signbit
    // below tells them apart.
    EXPECT_EQ(len, 0.0);
    EXPECT_TRUE(std::signbit(len)) << in << ".." << out;
  }
}

// ---------------------------------------------------------------- keyframes

std::vector<double> times(const KeyframeTrack& t) {
  std::vector<double> out;
  for (const auto& k : t.keyframes) out.push_back(k.time);
  return out;
}

TEST(KeyframeTest, InsertKeepsOrderAndReplacesWithinOneMillisecond) {
  const struct {
    const char* what;
    std::vector<double> before;
    double time;
    std::vector<double> after;
  } cases[] = {
      {"replaces the near one", {0.0, 1.0, 2.0}, 1.0005, {0.0, 1.0005, 2.0}},
      {"between", {0.0, 1.0, 2.0}, 1.5, {0.0, 1.0, 1.5, 2.0}},
      {"appends", {0.0, 1.0, 2.0}, 3.0, {0.0, 1.0, 2.0, 3.0}},
      {"exactly 0.001 away replaces", {0.0}, 0.001, {0.001}},
      {"just over 0.001 away stays", {0.0}, 0.0011, {0.0, 0.0011}},
      {"front", {1.0, 2.0}, -1.0, {-1.0, 1.0, 2.0}},
      {"replaces several", {1.0, 1.0008, 1.0016}, 1.0008, {1.0008}},
      {"empty track", {}, 4.0, {4.0}},
  };
  for (const auto& c : cases) {
    KeyframeTrack t{KeyframeProperty::Opacity, {}};
    // Filled directly, because add_keyframe would already merge starting times as close as 1.0 and
    // 1.0008.
    for (double x : c.before) t.keyframes.push_back({x, 0.0, Interpolation::Linear});
    EXPECT_TRUE(t.add_keyframe({c.time, 9.0, Interpolation::Hold})) << c.what;
    EXPECT_EQ(times(t), c.after) << c.what;
  }
}

// Replacing takes over value and interpolation as well as time.
TEST(KeyframeTest, InsertedKeyframeCarriesItsValues) {
  KeyframeTrack t{KeyframeProperty::Pan, {{1.0, 0.0, Interpolation::Linear}}};
  t.add_keyframe({1.0, -1.0, Interpolation::EaseOut});
  ASSERT_EQ(t.keyframes.size(), 1u);
  EXPECT_EQ(t.keyframes[0], (Keyframe{1.0, -1.0, Interpolation::EaseOut}));
}

TEST(KeyframeTest, NonFiniteTimeLeavesTheTrackUnchanged) {
  const KeyframeTrack original{KeyframeProperty::Volume,
                               {{0.0, 1.0, Interpolation::Linear}, {1.0, 0.5, Interpolation::Linear}}};
  for (const double t : {nan, inf, -inf}) {
    KeyframeTrack track = original;
    EXPECT_FALSE(track.add_keyframe({t, 0.0, Interpolation::Linear})) << t;
    EXPECT_EQ(track, original) << t;
  }
}

// ---------------------------------------------------------------- xfade names

TEST(TransitionTest, XfadeNameForEveryTypeAndDirection) {
  using T = TransitionType;
  const struct {
    TransitionType type;
    std::array<const char*, 4> by_direction;  // left, right, up, down
  } table[] = {
      {T::CrossDissolve, {"fade", "fade", "fade", "fade"}},
      {T::Fade, {"fade", "fade", "fade", "fade"}},
      {T::Wipe, {"wipeleft", "wiperight", "wipeup", "wipedown"}},
      {T::Slide, {"slideleft", "slideright", "slideup", "slidedown"}},
      {T::Push, {"pushleft", "pushright", "pushup", "pushdown"}},
      {T::Zoom, {"zoomin", "zoomin", "zoomin", "zoomin"}},
      {T::Iris, {"circleopen", "circleopen", "circleopen", "circleopen"}},
  };
  for (const auto& row : table) {
    // The index d picks both the expected column and the direction, so the columns must follow the
    // enum's order. Duration and easing vary too, to show that the name depends on neither.
    for (std::size_t d = 0; d < 4; ++d) {
      for (const Easing easing : {Easing::Linear, Easing::EaseInOut}) {
        const Transition t{row.type, 0.5 + static_cast<double>(d), *enum_from_index<TransitionDirection>(d), easing};
        EXPECT_EQ(t.ffmpeg_xfade_params(), row.by_direction[d]) << json_name(row.type) << " " << json_name(t.direction);
      }
    }
  }
}

}  // namespace
}  // namespace ve::core
