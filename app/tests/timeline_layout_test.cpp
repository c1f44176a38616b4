// The timeline's geometry and value maths on plain numbers, and what its
// requests do to a sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/timeline_layout.hpp"

namespace ve::app {
namespace {

using core::AudioClip;
using core::Sequence;
using core::VideoClip;

TEST(TimelineView, VisibleSpanScrollClampAndFollow) {
  // V = max((W - 200) / max(zoom, 1), 1).
  EXPECT_DOUBLE_EQ(visible_span(1200, 100), 10.0);
  // (150 - 200) / 100 is -0.5, so a window narrower than the 200 px taken off would otherwise give
  // a negative span.
  EXPECT_DOUBLE_EQ(visible_span(150, 100), 1.0) << "never less than one second";
  EXPECT_DOUBLE_EQ(visible_span(1200, 0.25), 1000.0) << "zoom below 1 counts as 1";

  struct Case {
    double scroll, duration, visible, want;
  } clamps[] = {{-3, 30, 10, 0}, {25, 30, 10, 20}, {5, 30, 10, 5}, {5, 4, 10, 0}, {NAN, 30, 10, 0}};
  // The scroll stays within 0 and duration - visible: 25 becomes 30 - 10 = 20. A sequence shorter
  // than the view (4 s in 10 s) has no room to scroll and gives 0, and NaN gives 0 too, where a
  // plain min and max could let it through.
  for (const auto& c : clamps) EXPECT_DOUBLE_EQ(clamp_scroll(c.scroll, c.duration, c.visible), c.want) << c.scroll;

  struct Follow {
    double scroll, playhead, want;
  } follows[] = {
      {0, 8.5, 0},      // exactly at 85 % stays
      {0, 9.0, 0.5},    // past 85 %: the playhead sits at 85 %
      {10, 11.5, 10},   // at 15 % stays
      {10, 11.0, 9.5},  // before 15 %: the playhead sits at 15 %
  };
  // With 10 s visible the playhead may move between 1.5 s and 8.5 s from the left end. Past that
  // the scroll is the playhead less the bound it crossed: 9.0 - 8.5 = 0.5, and 11.0 - 1.5 = 9.5.
  for (const auto& f : follows) EXPECT_NEAR(follow_playhead(f.scroll, f.playhead, 10), f.want, 1e-12) << f.playhead;
}

TEST(TimelineView, ZoomPathsKeepTheirOwnBounds) {
  // One step in multiplies by 1.25 (100 gives 125 below), so 450 would reach 562.5 and is held at
  // 500.
  EXPECT_DOUBLE_EQ(zoom_in(450), 500);
  EXPECT_DOUBLE_EQ(zoom_out(6), 5);
  EXPECT_DOUBLE_EQ(zoom_in(100), 125);
  // The delta is a fraction of the present zoom: 100 * (1 + 0.08) = 108. With -0.5, 11 would fall
  // to 5.5 and is held at 10; with 0.5, 490 would reach 735 and is held at 500.
  EXPECT_DOUBLE_EQ(wheel_zoom(100, 0.08), 108);
  EXPECT_DOUBLE_EQ(wheel_zoom(11, -0.5), 10) << "wheel zoom stops at 10, not 5";
  EXPECT_DOUBLE_EQ(wheel_zoom(490, 0.5), 500);

  // The fit is (width - 200) / duration, here 900 / 10 = 90, then held between 5 and 500: 10000 s
  // would need 0.09, and 0.1 s would need 9000. A duration of 0.09 s gives no zoom at all, while
  // 0.1 s still does.
  EXPECT_EQ(fit_zoom(10, 1100), std::optional<double>(90.0));
  EXPECT_EQ(fit_zoom(0.09, 1100), std::nullopt);
  EXPECT_EQ(fit_zoom(10000, 1100), std::optional<double>(5.0));
  EXPECT_EQ(fit_zoom(0.1, 1100), std::optional<double>(500.0));

  struct Stored {
    double in, out;
  } stored[] = {{0, 5}, {-20, 5}, {INFINITY, 500}, {-INFINITY, 5}, {NAN, 5}, {2, 2}, {100, 100}};
  // Zero, negative values and NaN fall back to 5 and infinity to 500, but 2 passes unchanged
  // although zoom_out stops at 5. Raising small positive values to 5 here would break that case.
  for (const auto& s : stored) EXPECT_DOUBLE_EQ(sane_zoom(s.in), s.out) << s.in;
}

// Ctrl is decided first and leaves both scrolls at zero. Then shift or a sideways movement scrolls
// time, and a plain vertical movement goes to the rows when they overflow and to time otherwise.
TEST(TimelineView, WheelInput) {
  struct Case {
    const char* name;
    float dx, dy;
    bool ctrl, shift, rows_scroll;
    WheelDeltas want;
  } cases[] = {
      {"ctrl zooms 0.8 % a point", 0, 10, true, false, false, {0.08f, 0, 0}},
      {"ctrl ignores tiny movement", 0, 0.4f, true, false, false, {}},
      {"ctrl never scrolls", 10, 0, true, false, false, {}},
      {"shift scrolls time", 0, 10, false, true, false, {0, -0.2, 0}},
      {"horizontal scrolls time", 5, 0, false, false, true, {0, -0.1, 0}},
      {"vertical scrolls rows that overflow", 0, 10, false, false, true, {0, 0, -10}},
      {"vertical scrolls time otherwise", 0, 10, false, false, false, {0, -0.2, 0}},
  };
  for (const auto& c : cases) {
    // At 100 px/s a time scroll is twice the movement, turned into seconds and negated: 10 points
    // give -10 * 2 / 100 = -0.2 s. Rows scroll by the plain points, 10 giving -10, and ctrl zooms
    // by 10 * 0.008 = 0.08.
    const WheelDeltas d = wheel_deltas(c.dx, c.dy, c.ctrl, c.shift, 100, c.rows_scroll);
    EXPECT_FLOAT_EQ(d.zoom_delta, c.want.zoom_delta) << c.name;
    EXPECT_NEAR(d.scroll_delta, c.want.scroll_delta, 1e-9) << c.name;
    EXPECT_FLOAT_EQ(d.scroll_y_delta, c.want.scroll_y_delta) << c.name;
  }
}

TEST(TimelineRows, EmptySequenceSharesTheHeightAndAnyClipSwitchesToFixedRows) {
  Sequence seq = Sequence::create("S");
  const float zone = 400;  // A = 400 - 48 = 352
  RowLayout l = row_layout(seq, zone, 1.0f);
  EXPECT_FLOAT_EQ(l.available, 352);
  // The two rows share what is left after a 1 px gap: (352 - 1) / 2 = 175.5.
  EXPECT_FLOAT_EQ(l.video_row, 175.5f);
  EXPECT_FLOAT_EQ(l.audio_row, 175.5f);
  // A zone of 100 leaves 52 px, or 25.5 a row, so the minimum of 64 takes over. It grows with the
  // height factor, as the next check shows at 1.4.
  EXPECT_FLOAT_EQ(row_layout(seq, 100, 1.0f).video_row, 64) << "never below 64·h";
  EXPECT_FLOAT_EQ(row_layout(seq, 100, 1.4f).audio_row, 64 * 1.4f);

  struct Case {
    const char* name;
    void (*add)(Sequence&);
  } cases[] = {
      {"video clip", [](Sequence& s) { s.video_clips.push_back(VideoClip::create(core::Id{}, 0, 0, 1)); }},
      {"audio clip", [](Sequence& s) { s.audio_clips.push_back(AudioClip::create(core::Id{}, 0, 0, 1)); }},
      {"text clip", [](Sequence& s) { s.text_clips.push_back(core::TextClip::create(0, "Hi", 0, 1)); }},
  };
  // One clip of whichever kind is enough to leave the shared heights, so each case starts from a
  // fresh sequence. The rows are then 64, 38 and 28 px times the factor, whatever the zone's
  // height. The text row carries its 1 px gap within its own height, and is 0 without a text clip.
  for (const auto& c : cases) {
    Sequence s = Sequence::create("S");
    c.add(s);
    const RowLayout r = row_layout(s, zone, 0.7f);
    EXPECT_FLOAT_EQ(r.video_row, 64 * 0.7f) << c.name;
    EXPECT_FLOAT_EQ(r.audio_row, 38 * 0.7f) << c.name;
    EXPECT_FLOAT_EQ(r.text_row, s.text_clips.empty() ? 0.0f : 28 * 0.7f + 1) << c.name;
  }

  // Five video tracks overflow 150 px: the rows scroll.
  Sequence tall = Sequence::create("S");
  // A new sequence already has one video track, so four more make the five.
  for (int i = 1; i < 5; ++i) tall.video_tracks.push_back(core::Track::video(i));
  // Without a clip the rows would take the shared heights instead of the fixed 64 and 38 px the
  // sum below counts on.
  tall.video_clips.push_back(VideoClip::create(core::Id{}, 0, 0, 1));
  const RowLayout t = row_layout(tall, 248, 1.0f);  // A = 200, C = 5 · 65 + 39 = 364
  EXPECT_FLOAT_EQ(t.content, 364);
  // The overflow is the content less the available height: 364 - 200 = 164.
  EXPECT_FLOAT_EQ(t.overflow, 164);
  EXPECT_TRUE(t.needs_vscroll);
}

TEST(TimelineRows, DropTarget) {
  // Zone at (10, 100), three video tracks, rows 65 px apart below the 28 px ruler.
  struct Case {
    const char* name;
    float x, y;
    double scroll_y;
    DropTarget want;
  } cases[] = {
      {"left of the header edge", 100, 140, 0, {0.0, 2}},
      {"over the ruler", 250, 110, 0, {1.0, 3}},
      {"top row", 250, 130, 0, {1.0, 2}},
      {"third row", 250, 128 + 131, 0, {1.0, 0}},
      {"below the last row", 250, 128 + 200, 0, {1.0, 0}},
      {"scrolled rows", 250, 130, 65, {1.0, 1}},
  };
  // The time is (x - 10 - 140) / 100 with the 140 px track header taken off, so x = 250 gives 1.0
  // s and x = 100, inside the header, is held at 0. Rows count down from y = 128 while track
  // indices count up: y = 259 is 131 px down, row 2, hence track 2 - 2 = 0. With the rows scrolled
  // by 65, y = 130 is 67 px down, row 1, hence track 1. Over the ruler the index is 3, one past
  // the top track.
  for (const auto& c : cases) {
    EXPECT_EQ(drop_target(c.x, c.y, 10, 100, 100, 0, c.scroll_y, 3, 1.0f), c.want) << c.name;
  }
  // The scroll is added to the time under the pointer: 2.5 + 1.0 = 3.5.
  EXPECT_EQ(drop_target(250, 110, 10, 100, 100, 2.5, 0, 0, 1.0f), (DropTarget{3.5, 0})) << "no video track";
}

TEST(TimelineClips, HitZones) {
  struct Case {
    const char* name;
    std::optional<float> px;
    float vl, vr;
    TimelineTool tool;
    bool active;
    ClipHitZone want;
  } cases[] = {
      {"left edge", 104, 100, 300, TimelineTool::Select, true, ClipHitZone::LeftEdge},
      {"just outside the left edge", 106, 100, 300, TimelineTool::Select, true, ClipHitZone::Body},
      {"right edge", 295, 100, 300, TimelineTool::Select, true, ClipHitZone::RightEdge},
      {"body", 200, 100, 300, TimelineTool::Select, true, ClipHitZone::Body},
      {"trim edge width 12", 111, 100, 300, TimelineTool::Trim, true, ClipHitZone::LeftEdge},
      {"trim left half", 180, 100, 300, TimelineTool::Trim, true, ClipHitZone::LeftEdge},
      {"trim right half", 220, 100, 300, TimelineTool::Trim, true, ClipHitZone::RightEdge},
      {"narrow clip: the left edge wins", 104, 100, 108, TimelineTool::Select, true, ClipHitZone::LeftEdge},
      {"blade has no edges", 101, 100, 300, TimelineTool::Blade, true, ClipHitZone::Body},
      {"idle clip", 101, 100, 300, TimelineTool::Select, false, ClipHitZone::Body},
      {"no pointer", std::nullopt, 100, 300, TimelineTool::Trim, true, ClipHitZone::Body},
  };
  // Select finds an edge at 4 px from the left end and at 5 px from the right one, and no longer
  // at 6. Trim has no body: away from the edges, the clip's middle at 200 decides, so 180 is left
  // and 220 right. In the 8 px clip the pointer is 4 px from both ends, which makes the order of
  // the edge tests visible. The blade, an idle clip and a missing pointer give Body whatever the
  // position.
  for (const auto& c : cases) EXPECT_EQ(clip_hit_zone(c.px, c.vl, c.vr, c.tool, c.active), c.want) << c.name;
}

TEST(TimelineClips, MoveTargetRows) {
  // Rows 64 px high, 65 apart; the drag began on the row whose top is 200.
  struct Case {
    const char* name;
    bool video;
    std::uint64_t index, count;
    float py;
    std::uint64_t want;
  } cases[] = {
      {"video one row down: lower index", true, 2, 3, 200 + 65, 1},
      {"video one row up: higher index", true, 1, 3, 200 - 65, 2},
      {"video past the top: outermost", true, 1, 3, 200 - 400, 2},
      {"video past the bottom: 0", true, 1, 3, 200 + 400, 0},
      {"audio one row down: higher index", false, 0, 3, 200 + 65, 1},
      {"audio past the bottom: outermost", false, 0, 3, 200 + 600, 2},
      {"within half a row stays", true, 1, 3, 200 + 32, 1},
      {"a half rounds away from zero", true, 1, 3, 200 + 32.5f, 0},
  };
  // The rows moved are (py - 200) / 65, rounded: 32 / 65 is 0.49 and stays, while 32.5 / 65 is
  // exactly 0.5 and moves a row. Video indices grow upwards and audio indices downwards, so the
  // same movement has opposite signs for them. The result is held within 0 and count - 1. The
  // indices are unsigned, so going six rows down from video track 1 must be held at 0 before it
  // can wrap.
  for (const auto& c : cases) EXPECT_EQ(move_target_track(c.video, c.index, c.count, c.py, 200, 64), c.want) << c.name;
}

// The drag holds start, duration, source in and source out as they were when it began, then the
// movement in seconds; the last flag picks the right edge. The wanted values follow in the same
// order: start, duration, in, out.
TEST(TimelineClips, TrimValues) {
  struct Case {
    const char* name;
    ClipTrimDrag drag;
    double speed, source_duration;
    TrimValues want;
  } cases[] = {
      {"right edge shortens", {"c", 2, 4, 1, 5, -1.5, true, true}, 1, 10, {2, 2.5, 1, 3.5}},
      {"right edge stops at the source's end", {"c", 2, 4, 1, 5, 20, true, true}, 1, 10, {2, 9, 1, 10}},
      {"right edge without source length stops at the first out", {"c", 2, 4, 1, 5, 3, true, true}, 1, 0, {2, 4, 1, 5}},
      {"right edge keeps 0.05 s", {"c", 2, 4, 1, 5, -10, true, true}, 1, 10, {2, 0.05, 1, 1.05}},
      {"right edge at speed 2", {"c", 0, 4, 0, 8, -1, true, true}, 2, 20, {0, 3, 0, 6}},
      {"left edge shortens", {"c", 2, 4, 1, 5, 1, true, false}, 1, 10, {3, 3, 2, 5}},
      {"left edge keeps 0.05 s", {"c", 2, 4, 1, 5, 10, true, false}, 1, 10, {5.95, 0.05, 4.95, 5}},
      {"left edge stops at time 0", {"c", 2, 4, 3, 7, -5, true, false}, 1, 10, {0, 6, 1, 7}},
      {"left edge stops where the source begins", {"c", 5, 4, 1, 5, -3, true, false}, 1, 10, {4, 5, 0, 5}},
      {"left edge at speed 2 reaches in / speed", {"c", 5, 4, 1, 5, -3, true, false}, 2, 10, {4.5, 4.5, 0, 5}},
      {"a clip ending before 0.05 s does not change",
       {"c", 0, 0.03, 0, 0.03, -1, true, false},
       1,
       10,
       {0, 0.03, 0, 0.03}},
  };
  // A right edge keeps start and in; its out is in + duration * speed, so 3 s at speed 2 reach 6.
  // The source's end caps it at (10 - 1) / 1 = 9 s. A left edge keeps the clip's end and moves
  // start and in together: 10 s right is cut to start 5.95, 0.05 s before the end at 6. To the
  // left it stops at time 0 or after in / speed seconds, here 1 / 2 = 0.5. A clip ending at 0.03
  // would have -0.02 as its latest start, which leaves no valid range.
  for (const auto& c : cases) {
    const TrimValues v = trim_values(c.drag, c.speed, c.source_duration);
    EXPECT_NEAR(v.timeline_start, c.want.timeline_start, 1e-9) << c.name;
    EXPECT_NEAR(v.timeline_duration, c.want.timeline_duration, 1e-9) << c.name;
    EXPECT_NEAR(v.source_in, c.want.source_in, 1e-9) << c.name;
    EXPECT_NEAR(v.source_out, c.want.source_out, 1e-9) << c.name;
  }
}

// The labels of the major ticks in view, in the order of the ticks. Time 0 is left out, so the
// expected lists start at the first major step.
std::vector<std::string> labels(double scroll, double zoom, float width) {
  std::vector<std::string> out;
  for (const Tick& t : ruler_ticks(scroll, zoom, 0, kTrackHeaderWidth, width))
    if (t.major && t.time > 0) out.push_back(tick_label(t.time));
  return out;
}

TEST(TimelineRuler, TickStepsAndLabels) {
  // The step is the smallest one at least 60 px wide: 1 s at 60 px/s, 5 s at 12 px/s. At 1000 px/s
  // a step of 0.04167 s would be 41.7 px, so the next one, 0.08333 s, is taken. At 0.1 px/s even
  // 300 s are just 30 px, and the largest step is used.
  EXPECT_DOUBLE_EQ(tick_step(60), 1);
  EXPECT_DOUBLE_EQ(tick_step(12), 5);
  EXPECT_DOUBLE_EQ(tick_step(2000), 0.04167);
  EXPECT_DOUBLE_EQ(tick_step(1000), 0.08333);
  EXPECT_DOUBLE_EQ(tick_step(0.1), 300) << "none of the steps is 60 px wide";

  // The 140 px are the track header; the rest shows 11 s with a tick each second, every fifth of
  // them major.
  EXPECT_EQ(labels(0, 60, 140 + 60 * 11), (std::vector<std::string>{"5s", "10s"}));
  // 80 s are in view with a tick each 5 s, so the major ones are 25 s apart and the third, at 75
  // s, reads 1:15.
  EXPECT_EQ(labels(0, 12, 140 + 12 * 80), (std::vector<std::string>{"25s", "50s", "1:15"}));

  // At 2000 px/s every fifth frame tick is major, labelled with its whole second.
  const auto ticks = ruler_ticks(1.0, 2000, 0, kTrackHeaderWidth, 140 + 600);
  // 600 px show 0.3 s, about seven steps of 0.04167 s. The count is asserted first so that the
  // loops below cannot pass on an empty list.
  ASSERT_GE(ticks.size(), 6u);
  int majors = 0;
  for (const Tick& t : ticks) majors += t.major;
  EXPECT_EQ(majors, 2);
  for (const Tick& t : ticks)
    if (t.major) {
      EXPECT_EQ(tick_label(t.time), "1s") << t.time;
    }
  // A tick left of the clip area is not drawn.
  for (const Tick& t : ruler_ticks(0.5, 100, 0, kTrackHeaderWidth, 800)) EXPECT_GE(t.x, kTrackHeaderWidth);

  struct Label {
    double t;
    const char* want;
  } texts[] = {{59.9, "59s"}, {60, "1:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725.5, "1:02:05"}, {7200, "2:00:00"}};
  // Fractions of a second are cut off, not rounded: 59.9 stays 59s. From an hour on the minutes
  // get two digits, so 3725.5 = 3600 + 2 * 60 + 5.5 reads 1:02:05.
  for (const auto& l : texts) EXPECT_EQ(tick_label(l.t), l.want) << l.t;
}

TEST(TimelineRuler, TimecodeAt24FramesASecond) {
  struct Case {
    double t;
    const char* want;
  } cases[] = {{0, "00:00:00:00"},
               {3725.5, "01:02:05:12"},
               {1.0 / 24 - 1e-9, "00:00:00:00"},
               {90000, "25:00:00:00"},
               {-1, "00:00:00:00"}};
  // The frame is the fraction times 24, rounded down: 0.5 gives 12, and a moment just short of
  // 1/24 s is still frame 0. Hours run on past 24, and a negative time reads as zero.
  for (const auto& c : cases) EXPECT_EQ(timecode(c.t), c.want) << c.t;
}

TEST(TimelineScrollbars, HorizontalAndVerticalThumbs) {
  // An empty sequence counts as 11 s, or as the visible span plus 1 s when longer.
  const HScrollbar small = hscrollbar(0, 0, 1140, 1140, 100, 0);  // 10 s visible
  EXPECT_DOUBLE_EQ(small.content, 11.0);
  const HScrollbar wide = hscrollbar(0, 0, 1140, 1140, 10, 0);  // 100 s visible
  EXPECT_DOUBLE_EQ(wide.content, 101.0);

  // The visible time is (1148 - 140) / 100 = 10.08 s; this bar takes off just the 140 px header,
  // not the 200 px of visible_span. The track keeps 4 px free at both ends: it starts at 144 and
  // is 1008 - 8 = 1000 px wide.
  const HScrollbar long_seq = hscrollbar(100, 0, 1148, 1148, 100, 50);  // visible 10.08, content 110
  EXPECT_FLOAT_EQ(long_seq.track_x, 144);
  EXPECT_FLOAT_EQ(long_seq.track_w, 1000);
  EXPECT_NEAR(long_seq.thumb_w, 1000 * 10.08 / 110, 1e-3);
  // The thumb travels over the track less its own width, in proportion to the scroll's share of
  // content - visible.
  EXPECT_NEAR(long_seq.thumb_x, 144 + (1000 - long_seq.thumb_w) * 50 / (110 - 10.08), 1e-3);
  // About 200 of 10000 s are in view, which would make a thumb of some 20 px, so the 30 px minimum
  // applies.
  EXPECT_FLOAT_EQ(hscrollbar(10000, 0, 1148, 1148, 5, 0).thumb_w, 30) << "the thumb stays grabbable";

  // The track is 200 - 2 * 4 = 192 px and the thumb half of it, 96, which leaves 96 px of travel.
  // Half of that, 48, is added to the track's top at 104. One pixel of drag is worth the 200 px
  // overflow over those 96 px of travel.
  const VScrollbar v = vscrollbar(100, 300, 400, 200, 100);  // half the rows visible, scrolled halfway
  EXPECT_FLOAT_EQ(v.track_h, 192);
  EXPECT_FLOAT_EQ(v.thumb_h, 96);
  EXPECT_FLOAT_EQ(v.thumb_y, 104 + 48);
  EXPECT_FLOAT_EQ(v.per_pixel, 200.0f / 96.0f) << "the thumb stays under the pointer";
}

TEST(TimelinePainting, ThumbnailTilesAndNeeds) {
  // Rows 64 high: body 60, tiles 96 px wide.
  VideoClip clip = VideoClip::create(core::Id{}, 0, 0, 100);
  const float a = 140;
  // A strip `width` px wide from the left end of the clip area, not scrolled, at 10 px/s. Only the
  // width and the cached frame times change between the calls.
  auto strip = [&](float width, const std::vector<double>& frames) {
    return thumbnail_strip(clip, a, a + width, 2, 62, a, 0, 10, frames);
  };
  // Below 20 px no tile is drawn; at 20 px the first one appears, cut to that width.
  EXPECT_TRUE(strip(19, {}).tiles.empty());
  ASSERT_EQ(strip(20, {}).tiles.size(), 1u);
  EXPECT_NEAR(strip(20, {}).tiles[0].u1, 20.0 / 96.0, 1e-6) << "a cut tile shows the left part of its image";

  // 480 px at 10 px/s: five tiles centred at 4.8, 14.4, 24, 33.6, 43.2 s of source.
  const ThumbnailStrip none = strip(480, {});
  ASSERT_EQ(none.tiles.size(), 5u);
  EXPECT_NEAR(none.tiles[1].source_time, 14.4, 1e-6);
  EXPECT_EQ(none.needs.size(), 5u) << "one need per distinct whole second";
  for (const auto& t : none.tiles) EXPECT_FALSE(t.frame.has_value());

  // Frames every 5 s: every tile has one within its 9.6 s and nothing more is asked.
  std::vector<double> every5;
  for (int s = 0; s <= 100; s += 5) every5.push_back(s);
  const ThumbnailStrip cached = strip(480, every5);
  // With a frame each 5 s no centre is more than 2.5 s from one, well inside the 9.6 s a tile
  // covers at this zoom.
  EXPECT_TRUE(cached.needs.empty());
  for (const auto& t : cached.tiles) EXPECT_TRUE(t.frame.has_value());

  // Zoomed in far, tiles of one clip share a whole second: asked for once.
  const ThumbnailStrip zoomed = thumbnail_strip(clip, a, a + 480, 2, 62, a, 3.0, 500, {});
  // At 500 px/s a 96 px tile covers 0.192 s, so the five centres run from 3.096 to 3.864 s. The
  // needs go by the whole second, rounded down, and here that is 3 for all five.
  EXPECT_EQ(zoomed.tiles.size(), 5u);
  EXPECT_EQ(zoomed.needs.size(), 1u);

  // Scrolled: the first tile starts at the visible left end and reads its own centre time.
  clip.timeline_start = 0;
  clip.source_in = 10;
  const ThumbnailStrip scrolled = thumbnail_strip(clip, a, a + 200, 2, 62, a, 30, 10, {});
  EXPECT_FLOAT_EQ(scrolled.tiles[0].x0, a);
  // The source time is the clip's in point, plus the 30 s scrolled past, plus half a tile: 10 + 30
  // + 4.8 = 44.8.
  EXPECT_NEAR(scrolled.tiles[0].source_time, 10 + 30 + 4.8, 1e-6);

  struct Near {
    std::vector<double> times;
    double s;
    std::optional<std::size_t> want;
  } nears[] = {{{}, 1, std::nullopt}, {{2, 4}, 0, 0}, {{2, 4}, 3, 0}, {{2, 4}, 3.1, 1}, {{2, 4}, 9, 1}};
  // The answer is an index into the times, and a tie goes to the earlier frame: 3 lies midway
  // between 2 and 4 and gives 0. Times before the first or after the last frame take that end's
  // frame; an empty list gives none.
  for (const auto& n : nears) EXPECT_EQ(nearest_frame(n.times, n.s), n.want) << n.s;
}

TEST(TimelinePainting, WaveformReadsTheClipsPartOfThePeaks) {
  AudioClip clip = AudioClip::create(core::Id{}, 0, 0, 5);
  // 100 peaks stand for 10 s of source, so the clip's part from 5 to 10 s is peaks 50 to 99, the
  // 0.9 half. Any 0.1 in the result means the in point was ignored.
  for (int i = 0; i < 100; ++i) clip.waveform.push_back(i < 50 ? 0.1f : 0.9f);
  clip.source_duration = 10;
  clip.source_in = 5;  // the second half of the source
  clip.source_out = 10;
  const float a = 140;
  const ClipSpan span = clip_span(0, 5, 0, 20, a, 1000);  // 100 px
  const auto cols = waveform_columns(clip, span, a, 1000, 20);
  ASSERT_EQ(cols.size(), 100u);
  for (float v : cols) EXPECT_FLOAT_EQ(v, 0.9f);

  // More columns than peaks: each column reads the peak under it.
  AudioClip few = AudioClip::create(core::Id{}, 0, 0, 5);
  // Four peaks over 100 columns make 25 columns each: column 60 reads the third peak, 1.5, and
  // column 99 the last.
  few.waveform = {0.2f, 0.4f, 1.5f, 0.8f};
  const auto spread = waveform_columns(few, span, a, 1000, 20);
  ASSERT_EQ(spread.size(), 100u);
  EXPECT_FLOAT_EQ(spread[0], 0.2f);
  EXPECT_FLOAT_EQ(spread[60], 1.0f) << "clamped to 1";
  EXPECT_FLOAT_EQ(spread[99], 0.8f);

  // Fewer columns than peaks: each column is its bucket's largest peak.
  AudioClip many = AudioClip::create(core::Id{}, 0, 0, 5);
  // Ten peaks fall to a column, one of them 0.7. An average would give 0.07 and the bucket's first
  // peak 0, so only the maximum passes.
  for (int i = 0; i < 1000; ++i) many.waveform.push_back(i % 10 == 3 ? 0.7f : 0.0f);
  for (float v : waveform_columns(many, span, a, 1000, 20)) EXPECT_FLOAT_EQ(v, 0.7f);

  // Scrolled half out of view on the left: the visible columns read the second half.
  const ClipSpan half = clip_span(0, 5, 2.5, 20, a, 1000);
  const auto right_half = waveform_columns(clip, half, a, 1000, 20);
  // 2.5 s of the 5 s clip remain in view, and at 20 px/s that is 50 columns of one pixel.
  ASSERT_EQ(right_half.size(), 50u);

  AudioClip empty = AudioClip::create(core::Id{}, 0, 0, 5);
  EXPECT_TRUE(waveform_columns(empty, span, a, 1000, 20).empty()) << "no peaks: the placeholder is drawn";
  const auto wave = placeholder_wave(empty, span, a, 20);
  ASSERT_EQ(wave.size(), 100u);
  EXPECT_NEAR(wave[0], 0.5, 1e-6) << "t = 0 gives |0.5|";
  for (float v : wave) EXPECT_LE(v, 1.0f);
}

TEST(TimelinePainting, TransitionMarkersOnlyWhereClipsTouch) {
  struct Case {
    const char* name;
    double gap;
    bool out_on_left, in_on_right;
    bool marker;
  } cases[] = {
      {"touching, outgoing transition", 0.0, true, false, true},
      {"0.09 s apart, incoming transition", 0.09, false, true, true},
      {"0.1 s apart", 0.1, true, true, false},
      {"touching without transitions", 0.0, false, false, false},
  };
  // The left clip ends at 2 and the right one starts `gap` later. A gap of 0.09 s still counts as
  // touching and 0.1 s does not, and one transition on either side of the cut is enough.
  for (const auto& c : cases) {
    VideoClip right = VideoClip::create(core::Id{}, 0, 2 + c.gap, 2);
    VideoClip left = VideoClip::create(core::Id{}, 0, 0, 2);
    if (c.out_on_left) left.transition_out = core::Transition{};
    if (c.in_on_right) right.transition_in = core::Transition{};
    // Listed out of time order: the left clip is found by its start.
    const auto j = transition_junctions({&right, &left});
    ASSERT_EQ(j.size(), c.marker ? 1u : 0u) << c.name;
    if (c.marker) {
      // The index refers to the list as it was passed, where the left clip is second. The time is
      // the left clip's end, so it stays 2.0 even when the right clip starts at 2.09.
      EXPECT_EQ(j[0].first, 1u) << c.name;
      EXPECT_DOUBLE_EQ(j[0].second, 2.0) << c.name;
    }
  }
}

TEST(TimelinePainting, CaptionsAndLabels) {
  struct Case {
    const char* text;
    float width;
    std::optional<std::string> want;
  } cases[] = {
      {"Hello", 15, std::nullopt},
      {"Hello", 16, "Hello"},
      {"fifteen bytes!!", 100, "fifteen bytes!!"},
      {"sixteen bytes!!!", 100, "sixteen byte..."},
      // "é" takes bytes 11 and 12: the cut backs up before it.
      {"abcdefghijk\xC3\xA9xyzw", 100, "abcdefghijk..."},
  };
  // No caption is given below 16 px. Up to 15 bytes the text stays whole; a longer one is cut to
  // 12 bytes and three dots. In the last case byte 12 is the second half of the two-byte letter,
  // so the cut moves back to 11 bytes rather than leave broken UTF-8.
  for (const auto& c : cases) EXPECT_EQ(text_caption(c.text, c.width), c.want) << c.text;
  // One decimal is kept and rounded, not cut: 2.26 reads 2.3s.
  EXPECT_EQ(duration_label(2.26), "2.3s");
  EXPECT_EQ(duration_label(10), "10.0s");
}

}  // namespace
}  // namespace ve::app
