/*
 * Converts between timeline seconds and panel pixels, and derives from that the row sizes, hit
 * zones, trims, ruler, scrollbars and clip painting data. The functions keep no state: callers
 * pass in zoom (pixels per second), scroll (the second at the clip area's left edge) and the panel
 * edges, and get plain values back. A painted clip goes through clip_span first, and its visible
 * span then feeds the thumbnail or waveform functions. Zoom is a divisor in many places and is not
 * guarded in each, so it should pass through sane_zoom before it is used.
 */
#include "ui/timeline_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ve::app {

namespace {
constexpr double kZoomMin = 5.0;
constexpr double kWheelZoomMin = 10.0;
constexpr double kZoomMax = 500.0;
}  // namespace

// ---------------------------------------------------------------- zoom and scroll

double sane_zoom(double zoom) {
  // NaN needs its own case because std::clamp compares, and every comparison with NaN is false, so
  // it would pass through.
  if (std::isnan(zoom)) return kZoomMin;
  // Positive infinity becomes 500, while zero and negatives become 5. A finite positive zoom such
  // as 2 is kept, even though it lies outside the range.
  if (!std::isfinite(zoom) || zoom <= 0.0) return std::clamp(zoom, kZoomMin, kZoomMax);
  return zoom;
}

double visible_span(double width, double zoom) { return std::max((width - 200.0) / std::max(zoom, 1.0), 1.0); }

double max_scroll(double duration, double visible) { return std::max(duration - visible, 0.0); }

// With content shorter than the view, max_scroll is 0, so the only position left is the start.
double clamp_scroll(double scroll, double duration, double visible) {
  if (std::isnan(scroll)) return 0.0;
  return std::clamp(scroll, 0.0, max_scroll(duration, visible));
}

// Moves the view just enough to put the playhead back on the limit it crossed: with 20 s visible
// from 0, a playhead at 18 s passes 17 s and gives scroll 1. The result may be negative near the
// start, so it still needs clamp_scroll.
double follow_playhead(double scroll, double playhead, double visible) {
  if (playhead > scroll + 0.85 * visible) return playhead - 0.85 * visible;
  if (playhead < scroll + 0.15 * visible) return playhead - 0.15 * visible;
  return scroll;
}

// The delta is a relative change: 0.08 turns zoom 100 into 108.
double wheel_zoom(double zoom, double delta) { return std::clamp((delta + 1.0) * zoom, kWheelZoomMin, kZoomMax); }
double zoom_in(double zoom) { return std::clamp(zoom * 1.25, kZoomMin, kZoomMax); }
double zoom_out(double zoom) { return std::clamp(zoom * 0.8, kZoomMin, kZoomMax); }

std::optional<double> fit_zoom(double duration, double width) {
  // Written as a negation so that a NaN duration is refused as well. For 60 s in a width of 1100
  // the zoom is 1000 * 0.9 / 60 = 15.
  if (!(duration >= 0.1)) return std::nullopt;
  return std::clamp((width - 100.0) * 0.9 / duration, kZoomMin, kZoomMax);
}

WheelDeltas wheel_deltas(float dx, float dy, bool ctrl, bool shift, double zoom, bool rows_scroll) {
  WheelDeltas d;
  // Dividing by zoom turns pixels into seconds, so a wheel step moves the same distance on screen
  // at any zoom from 1 upwards.
  const double z = std::max(zoom, 1.0);
  if (ctrl) {
    if (std::fabs(dy) > 0.5f) d.zoom_delta = dy * 0.008f;
  } else if (shift && std::fabs(dy) > 0.5f) {
    // With Shift held but hardly any vertical movement, control falls to the last branch instead,
    // where horizontal movement still scrolls time.
    d.scroll_delta += -2.0 * dy / z;
  } else {
    if (std::fabs(dx) > 0.5f) d.scroll_delta += -2.0 * dx / z;
    if (std::fabs(dy) > 0.5f) {
      if (rows_scroll)
        d.scroll_y_delta -= dy;
      else
        d.scroll_delta += -2.0 * dy / z;
    }
  }
  return d;
}

// ---------------------------------------------------------------- rows

RowLayout row_layout(const core::Sequence& seq, float zone_height, float h) {
  RowLayout l;
  l.text_row = seq.text_clips.empty() ? 0.0f : kTextRowBase * h + 1.0f;
  l.available = std::max(zone_height - kRulerHeight - kRulerGap - kHScrollBand, 0.0f);
  const bool empty = seq.video_clips.empty() && seq.audio_clips.empty() && seq.text_clips.empty();
  // A fresh sequence with one track of each kind and no clips shares the available height equally
  // between the two rows, but never goes below the scaled video base height.
  if (seq.video_tracks.size() == 1 && seq.audio_tracks.size() == 1 && empty) {
    l.video_row = l.audio_row = std::max((l.available - 1.0f) / 2.0f, kVideoRowBase * h);
  } else {
    l.video_row = kVideoRowBase * h;
    l.audio_row = kAudioRowBase * h;
  }
  l.content = l.text_row + static_cast<float>(seq.video_tracks.size()) * (l.video_row + 1.0f) +
              static_cast<float>(seq.audio_tracks.size()) * (l.audio_row + 1.0f);
  l.overflow = std::max(l.content - l.available, 0.0f);
  // Half a pixel of tolerance keeps rounding in the float sums from bringing up a scrollbar.
  l.needs_vscroll = l.overflow > 0.5f;
  return l;
}

DropTarget drop_target(float x, float y, float zone_left, float zone_top, double zoom, double scroll, double scroll_y,
                       std::uint64_t video_tracks, float h) {
  DropTarget d;
  const float header_edge = zone_left + kTrackHeaderWidth;
  if (x > header_edge) d.time = std::max((x - header_edge) / std::max(zoom, 1e-9) + scroll, 0.0);
  if (video_tracks == 0) return d;
  const double y_rows = scroll_y + (y - zone_top - kRulerHeight);
  if (y_rows < 0.0) {
    // One past the last index, which is no existing track.
    d.track = video_tracks;
    return d;
  }
  const double row = std::floor(y_rows / (kVideoRowBase * h + 1.0));
  // Rows run from the highest index down: with 3 tracks and h = 1 a row takes 65 px, so y_rows =
  // 70 is row 1 and gives track 3 - 1 - 1 = 1. The row is compared as a double before the cast, so
  // the unsigned subtraction cannot wrap.
  d.track = row >= static_cast<double>(video_tracks) ? 0 : video_tracks - static_cast<std::uint64_t>(row) - 1;
  return d;
}

// ---------------------------------------------------------------- clips

ClipHitZone clip_hit_zone(std::optional<float> px, float vl, float vr, TimelineTool tool, bool hovered_or_dragged) {
  if (!hovered_or_dragged || tool == TimelineTool::Blade || !px) return ClipHitZone::Body;
  const float w = tool == TimelineTool::Trim ? 12.0f : 6.0f;
  // The left edge is tested first, so it wins on a clip so narrow that both edges are within
  // reach.
  if (std::fabs(*px - vl) < w) return ClipHitZone::LeftEdge;
  if (std::fabs(*px - vr) < w) return ClipHitZone::RightEdge;
  // The Trim tool has no body zone: a pointer away from both edges takes the edge of the half it
  // is in.
  if (tool == TimelineTool::Trim) return *px < (vl + vr) / 2.0f ? ClipHitZone::LeftEdge : ClipHitZone::RightEdge;
  return ClipHitZone::Body;
}

std::uint64_t move_target_track(bool is_video, std::uint64_t track_index, std::uint64_t track_count, float py,
                                float row_top, float row_height) {
  // Without this, track_count - 1 would wrap around to a huge upper limit.
  if (track_count == 0) return 0;
  // Rounds to whole rows: an offset of 100 px with 64 px rows is 100 / 65 = 1.54, so k = 2. That
  // takes a video clip from track 3 to 1 and an audio clip from track 0 to 2.
  const double k = std::round((py - row_top) / (row_height + 1.0f));
  const double target = is_video ? static_cast<double>(track_index) - k : static_cast<double>(track_index) + k;
  // Clamped while still a signed double, since a negative target cannot be cast to an unsigned
  // index.
  return static_cast<std::uint64_t>(std::clamp(target, 0.0, static_cast<double>(track_count - 1)));
}

TrimValues trim_values(const ClipTrimDrag& drag, double speed, double source_duration) {
  // A clip without a usable speed trims as if it played at normal speed
  // rather than dividing by zero.
  if (!(speed > 0.0) || !std::isfinite(speed)) speed = 1.0;
  TrimValues v{drag.initial_start, drag.initial_duration, drag.initial_source_in, drag.initial_source_out};
  if (drag.right_edge) {
    // When the source length is unknown, the clip's present end is the limit, so it can be
    // shortened but not extended.
    const double limit = source_duration > 0.0 ? source_duration : drag.initial_source_out;
    // Timeline seconds become source seconds through speed. With source_in 2, duration 4, delta 3,
    // speed 2 and a 12 s source, 2 + 7 * 2 = 16 is cut to 12, and the duration follows as (12 - 2)
    // / 2 = 5.
    const double out = std::max(std::min(drag.initial_source_in + (drag.initial_duration + drag.delta) * speed, limit),
                                drag.initial_source_in + kMinClipDuration * speed);
    v.source_out = out;
    v.timeline_duration = std::max((out - drag.initial_source_in) / speed, kMinClipDuration);
    return v;
  }
  // The start cannot pass 0, nor reach further back than the source begins.
  const double lower = std::max(-drag.initial_start, -drag.initial_source_in / speed);
  const double upper = drag.initial_duration - kMinClipDuration;
  // A clip already shorter than the minimum can leave no valid range; it stays as it was, because
  // std::clamp requires its lower bound not to exceed the upper.
  if (lower > upper) return v;
  // One clamped shift drives all three values, so the right end stays in place. With start 10,
  // source_in 2 and speed 2, a delta of -5 is held at -1: start 9, one second longer, source_in 0.
  const double d = std::clamp(drag.delta, lower, upper);
  v.timeline_start = drag.initial_start + d;
  v.timeline_duration = drag.initial_duration - d;
  v.source_in = std::max(drag.initial_source_in + d * speed, 0.0);
  return v;
}

// ---------------------------------------------------------------- ruler

double tick_step(double zoom) {
  static constexpr std::array<double, 11> kSteps = {0.04167, 0.08333, 0.16667, 0.5, 1, 2, 5, 10, 15, 30, 60};
  // Picks the smallest step that keeps ticks at least 60 px apart: at zoom 100, 0.5 s gives only
  // 50 px, so the step is 1 s. The fallback of 300 is reached for zooms below 1. The steps must
  // stay in ascending order.
  for (double s : kSteps)
    if (s * zoom >= 60.0) return s;
  return 300.0;
}

std::vector<Tick> ruler_ticks(double scroll, double zoom, float l, float a, float r) {
  std::vector<Tick> ticks;
  if (!(zoom > 0.0)) return ticks;
  const double step = tick_step(zoom);
  const double end = scroll + (r - l) / zoom;
  // Starts at the tick at or before the left edge. Each time is computed as k * step rather than
  // by repeated addition, so errors do not build up along the ruler.
  for (double k = std::floor(scroll / step);; k += 1.0) {
    const double t = k * step;
    if (t > end) break;
    const float x = static_cast<float>(a + (t - scroll) * zoom);
    if (x < a || x > r) continue;
    // Major ticks are counted from time 0, not from the first visible tick, so they stay on the
    // same times while scrolling.
    const auto n = static_cast<long long>(std::round(t / step));
    ticks.push_back({t, x, n % 5 == 0});
  }
  return ticks;
}

std::string tick_label(double t) {
  // Fractions are dropped: 2.5 gives "2s", 75 gives "1:15" and 3661 gives "1:01:01".
  const auto s = static_cast<long long>(std::floor(t));
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
  if ((s / 60) % 60 != 0) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}s", s);
}

std::string timecode(double seconds) {
  const double f64 = std::floor(seconds * 24.0);
  // Negative and non-finite times show as zero; the test comes before the cast because such values
  // have no valid integer form. For 3661.5 s, f is 87876 and the result "01:01:01:12".
  const auto f = f64 > 0.0 && std::isfinite(f64) ? static_cast<long long>(f64) : 0LL;
  return fmt::format("{:02}:{:02}:{:02}:{:02}", f / 86400, (f / 1440) % 60, (f / 24) % 60, f % 24);
}

// ---------------------------------------------------------------- scrollbars

HScrollbar hscrollbar(double latest_end, float l, float r, float ar, double zoom, double scroll) {
  HScrollbar b;
  b.visible = std::max(ar - l - kTrackHeaderWidth, 20.0f) / zoom;
  // Leaves a tenth of free room after the last clip, counts at least 10 s of content, and stays a
  // second longer than the view so there is something to scroll. With clips ending at 100 s and
  // 100 s visible, the bar spans 110 s and scrolls 10 s.
  b.content = std::max(std::max(latest_end, 10.0) * 1.1, b.visible + 1.0);
  b.track_x = l + 144.0f;
  b.track_w = std::max(r - l - 148.0f, 20.0f);
  // The thumb shows the visible share of the content, with a minimum of 30 px to stay easy to
  // grab, but is never wider than its track.
  b.thumb_w =
      std::min(std::max(static_cast<float>(std::min(b.visible / b.content, 1.0)) * b.track_w, 30.0f), b.track_w);
  b.scrollable = std::max(b.content - b.visible, 0.001);
  b.thumb_x = b.track_x + (b.track_w - b.thumb_w) * static_cast<float>(std::clamp(scroll / b.scrollable, 0.0, 1.0));
  return b;
}

VScrollbar vscrollbar(float at, float ab, float total, float overflow, float scroll_y) {
  VScrollbar b;
  b.track_y = at + 4.0f;
  b.track_h = std::max(ab - 4.0f - (at + 4.0f), 20.0f);
  const float visible = ab - at;
  const float share = total > 0.0f ? std::min(std::max(visible / total, 0.05f), 1.0f) : 1.0f;
  b.thumb_h = std::min(std::max(b.track_h * share, 20.0f), b.track_h);
  b.thumb_y = b.track_y + (b.track_h - b.thumb_h) * std::clamp(scroll_y / std::max(overflow, 0.001f), 0.0f, 1.0f);
  // Spreads the overflow over the thumb's free travel: with a 200 px track, a 104 px thumb and 192
  // px of overflow, each pixel scrolls 192 / 96 = 2. The lower bound of 1 avoids dividing by zero
  // when the thumb fills its track.
  b.per_pixel = overflow / std::max(b.track_h - b.thumb_h, 1.0f);
  return b;
}

// ---------------------------------------------------------------- painting

ClipSpan clip_span(double start, double duration, double scroll, double zoom, float a, float r) {
  ClipSpan s;
  s.x0 = static_cast<float>(a + (start - scroll) * zoom);
  s.x1 = static_cast<float>(a + (start + duration - scroll) * zoom);
  s.visible = !(s.x1 < a || s.x0 > r);
  // For a clip off screen these can cross, giving vl > vr, so check `visible` before using them as
  // a span.
  s.vl = std::max(s.x0, a);
  s.vr = std::min(s.x1, r);
  return s;
}

std::optional<std::size_t> nearest_frame(const std::vector<double>& times, double s) {
  if (times.empty()) return std::nullopt;
  // The binary search relies on ascending times and finds the first one not before `s`; the
  // nearest is then that entry or the one preceding it.
  const auto it = std::lower_bound(times.begin(), times.end(), s);
  if (it == times.begin()) return 0;
  if (it == times.end()) return times.size() - 1;
  const std::size_t after = static_cast<std::size_t>(it - times.begin());
  const std::size_t before = after - 1;
  return (s - times[before]) <= (times[after] - s) ? before : after;
}

ThumbnailStrip thumbnail_strip(const core::VideoClip& clip, float vl, float vr, float y0, float y1, float a,
                               double scroll, double zoom, const std::vector<double>& frame_times) {
  ThumbnailStrip strip;
  if (vr - vl < 20.0f) return strip;
  const float w = (y1 - y0 - 6.0f) * 16.0f / 9.0f;
  if (!(w > 0.0f)) return strip;
  const double tile_time = w / zoom;
  const double show_within = std::max(tile_time, 5.0);
  const double ask_beyond = std::max(std::max(tile_time, 0.05) * 0.5, 5.0);
  const auto count = std::max(static_cast<std::size_t>(std::ceil((vr - vl) / w)), std::size_t{1});
  std::set<std::uint32_t> asked;
  for (std::size_t k = 0; k < count; ++k) {
    ThumbnailTile tile;
    tile.x0 = vl + static_cast<float>(k) * w;
    if (tile.x0 >= vr) break;
    tile.x1 = std::min(vl + static_cast<float>(k + 1) * w, vr);
    // The last tile is cut at the clip's visible end and shows only the matching left part of the
    // image instead of squeezing it.
    tile.u1 = (tile.x1 - tile.x0) / w;
    const double centre_t = scroll + ((tile.x0 + tile.x1) * 0.5 - a) / zoom;
    // Samples the tile's centre: with source_in 3, speed 2 and a clip starting at 10 s, a centre
    // at 12 s shows source second 7.
    tile.source_time = clip.source_in + clip.speed * (centre_t - clip.timeline_start);
    const auto nearest = nearest_frame(frame_times, tile.source_time);
    const double distance =
        nearest ? std::fabs(frame_times[*nearest] - tile.source_time) : std::numeric_limits<double>::infinity();
    if (nearest && distance <= show_within) tile.frame = nearest;
    if (distance > ask_beyond && tile.source_time >= 0.0) {
      // Requests are limited to one per whole source second in a strip; the cap keeps the cast
      // within 32 bits.
      const auto second = static_cast<std::uint32_t>(std::min(tile.source_time, 4294967295.0));
      if (asked.insert(second).second) strip.needs.push_back(tile.source_time);
    }
    strip.tiles.push_back(tile);
  }
  return strip;
}

std::vector<float> waveform_columns(const core::AudioClip& clip, const ClipSpan& span, float a, float r, double zoom) {
  std::vector<float> out;
  const std::size_t n = clip.waveform.size();
  if (n == 0) return out;
  const float vw = span.vr - span.vl;
  const auto columns = static_cast<std::size_t>(std::max(std::floor(vw), 0.0f));
  if (columns == 0) return out;
  const double cw = clip.timeline_duration * zoom;
  double f0 = 0.0, f1 = 1.0;
  if (cw > 0.0) {
    // The share of the clip hidden to the left, and below it the share reached at the right edge;
    // both are measured on the unclipped ends.
    f0 = std::max(a - span.x0, 0.0f) / cw;
    f1 = 1.0 - std::max(span.x1 - r, 0.0f) / cw;
  }
  double r0 = 0.0, r1 = 1.0;
  if (clip.source_duration > 0.0) {
    r0 = clip.source_in / clip.source_duration;
    r1 = clip.source_out / clip.source_duration;
  }
  // Negative values and NaN map to 0, as casting them to an unsigned index would be undefined.
  const auto index = [](double v) { return v > 0.0 ? static_cast<std::size_t>(std::floor(v)) : std::size_t{0}; };
  const std::size_t i0 = std::min(index(n * r0), n - 1);
  const std::size_t i1 = std::min(index(n * r1), n);
  if (i0 >= i1) return out;
  // Narrows the samples in two steps, first to the trimmed source and then to the visible part. Of
  // 1000 samples over 10 s, source 2 to 6 s gives 200..600; with only the right half visible,
  // 400..600 remain.
  const std::size_t s0 = std::min(i0 + index(f0 * static_cast<double>(i1 - i0)), n - 1);
  const std::size_t s1 = std::min(i0 + index(f1 * static_cast<double>(i1 - i0)), n);
  if (s0 >= s1) return out;
  const std::size_t c_count = s1 - s0;
  out.resize(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    float v = 0.0f;
    // With more samples than columns, each column takes the peak of its bucket, so short loud
    // sounds are not lost: 200 samples in 100 columns make buckets of 2. Otherwise columns pick
    // single samples, repeating them when there are more columns than samples.
    if (columns < c_count) {
      const std::size_t b0 = s0 + c * c_count / columns;
      const std::size_t b1 = std::min(s0 + (c + 1) * c_count / columns, n);
      if (b0 >= b1) {
        v = clip.waveform[std::min(b0, n - 1)];
      } else {
        v = *std::max_element(clip.waveform.begin() + static_cast<std::ptrdiff_t>(b0),
                              clip.waveform.begin() + static_cast<std::ptrdiff_t>(b1));
      }
    } else {
      v = clip.waveform[std::min(s0 + index(static_cast<double>(c) / vw * static_cast<double>(c_count)), n - 1)];
    }
    out[c] = std::clamp(v, 0.0f, 1.0f);
  }
  return out;
}

std::vector<float> placeholder_wave(const core::AudioClip& clip, const ClipSpan& span, float a, double zoom) {
  const float vw = span.vr - span.vl;
  const auto columns = static_cast<std::size_t>(std::max(std::floor(vw), 0.0f));
  std::vector<float> out(columns);
  const double cw = clip.timeline_duration * zoom;
  const double f0 = cw > 0.0 ? std::max(a - span.x0, 0.0f) / cw : 0.0;
  for (std::size_t c = 0; c < columns; ++c) {
    // Starts from the timeline time at the visible left end, then advances a fixed 0.02 per column
    // whatever the zoom.
    const double t = clip.timeline_start + clip.timeline_duration * f0 + 0.02 * static_cast<double>(c);
    // The sines add up to at most 0.75 either way, so the sum runs from -0.25 to 1.25; the
    // absolute value and the cap below bring it into 0..1.
    const double v = std::fabs(0.3 * std::sin(8 * t) + 0.2 * std::sin(17 * t) + 0.15 * std::sin(31 * t) +
                               0.1 * std::sin(53 * t) + 0.5);
    out[c] = static_cast<float>(std::min(v, 1.0));
  }
  return out;
}

std::vector<std::pair<std::size_t, double>> transition_junctions(const std::vector<const core::VideoClip*>& clips) {
  // Sorts indices rather than the clips, so the results still refer to positions in the caller's
  // list; clips with equal starts keep their order.
  std::vector<std::size_t> order(clips.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return clips[x]->timeline_start < clips[y]->timeline_start; });
  std::vector<std::pair<std::size_t, double>> out;
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    const core::VideoClip& left = *clips[order[k]];
    const core::VideoClip& right = *clips[order[k + 1]];
    const double end = left.timeline_start + left.timeline_duration;
    // Accepts a small gap or overlap alike: a left clip ending at 4 and a right one starting at
    // 4.05 meet, and the junction is reported at 4, the left clip's end.
    if (!(std::fabs(right.timeline_start - end) < 0.1)) continue;
    if (!left.transition_out && !right.transition_in) continue;
    out.emplace_back(order[k], end);
  }
  return out;
}

std::optional<std::string> text_caption(std::string_view text, float width) {
  if (!(width > 15.0f)) return std::nullopt;
  if (text.size() < 16) return std::string(text);
  // 12 bytes plus three dots make 15, no longer than the longest text shown whole. If a three-byte
  // character starts at byte 11, the cut moves back to 11.
  std::size_t cut = 12;
  // Never leave half a character: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}...", text.substr(0, cut));
}

std::string duration_label(double seconds) { return fmt::format("{:.1f}s", seconds); }

}  // namespace ve::app
