#pragma once
// The timeline's geometry, hit tests and value maths, without the toolkit:
// the panel and its rows call these, and tests check them on plain numbers.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve/core/timeline.hpp"

namespace ve::app {

// ---------------------------------------------------------------- requests

enum class TimelineTool { Select, Blade, Trim };

struct TimelineMoveRequest {
  std::string clip_id;
  double start = 0.0;
  std::uint64_t track = 0;
  bool operator==(const TimelineMoveRequest&) const = default;
};

struct TimelineTrimRequest {
  std::string clip_id;
  bool is_video = true;
  double timeline_start = 0.0;
  double timeline_duration = 0.0;
  double source_in = 0.0;
  double source_out = 0.0;
  bool operator==(const TimelineTrimRequest&) const = default;
};

// What the timeline's views ask for in one frame; the panel applies it after
// everything is drawn. Every empty field asks for nothing.
struct TimelineInteraction {
  std::optional<double> seek_to;
  std::optional<std::string> select_clip;
  std::optional<std::pair<std::string, double>> blade_split;
  std::optional<TimelineMoveRequest> move_clip;
  std::optional<TimelineTrimRequest> trim_clip;
  bool drag_finished = false;
  bool add_video_track = false;
  bool add_audio_track = false;
  std::optional<std::uint64_t> remove_video_track;
  std::optional<std::uint64_t> remove_audio_track;
  std::optional<std::uint64_t> toggle_video_track;
  std::optional<std::uint64_t> toggle_audio_track;
  double scroll_delta = 0.0;
  float scroll_y_delta = 0.0f;
  float zoom_delta = 0.0f;
  std::vector<std::pair<std::string, double>> thumbnail_needs;  // media id, source seconds
};

// ---------------------------------------------------------------- fixed sizes

inline constexpr float kTimelineToolbarHeight = 36.0f;
inline constexpr float kTrackHeaderWidth = 140.0f;
inline constexpr float kRulerHeight = 28.0f;
inline constexpr float kRulerGap = 2.0f;
inline constexpr float kHScrollBand = 18.0f;
inline constexpr float kVScrollStrip = 18.0f;
inline constexpr float kVideoRowBase = 64.0f;
inline constexpr float kAudioRowBase = 38.0f;
inline constexpr float kTextRowBase = 28.0f;
inline constexpr double kMinClipDuration = 0.05;
inline constexpr double kBladeEdgeGuard = 0.01;
inline constexpr std::int64_t kDropGuardMs = 1500;

// ---------------------------------------------------------------- zoom and scroll

// A zoom read from an older saved view may be anything; one that is not
// finite or not positive is brought into [5, 500] before it divides.
double sane_zoom(double zoom);

// Seconds the clip area shows at this panel width: max((W − 200) / max(zoom, 1), 1).
double visible_span(double width, double zoom);
double max_scroll(double duration, double visible);
double clamp_scroll(double scroll, double duration, double visible);
// While playing the view keeps the playhead between 15 % and 85 % of the span.
double follow_playhead(double scroll, double playhead, double visible);

double wheel_zoom(double zoom, double delta);  // within [10, 500]
double zoom_in(double zoom);                   // × 1.25 within [5, 500]
double zoom_out(double zoom);                  // × 0.8 within [5, 500]
// The zoom that fits `duration` into 90 % of (W' − 100); none below 0.1 s.
std::optional<double> fit_zoom(double duration, double width);

struct WheelDeltas {
  float zoom_delta = 0.0f;
  double scroll_delta = 0.0;
  float scroll_y_delta = 0.0f;
  bool operator==(const WheelDeltas&) const = default;
};
// Wheel movement in points: Ctrl zooms, Shift scrolls time, plain vertical
// movement scrolls the rows when they overflow and time otherwise.
WheelDeltas wheel_deltas(float dx, float dy, bool ctrl, bool shift, double zoom, bool rows_scroll);

// ---------------------------------------------------------------- rows

struct RowLayout {
  float text_row = 0.0f;  // with the 1 px gap below it; 0 without text clips
  float video_row = 0.0f;
  float audio_row = 0.0f;
  float available = 0.0f;  // height for the track rows below the ruler
  float content = 0.0f;    // all rows with their gaps
  float overflow = 0.0f;
  bool needs_vscroll = false;
};
// `zone_height` is the drop zone's content height, `h` the track-height scale.
RowLayout row_layout(const core::Sequence& seq, float zone_height, float h);

struct DropTarget {
  double time = 0.0;
  std::uint64_t track = 0;
  bool operator==(const DropTarget&) const = default;
};
// Where media released at (x, y) lands: time from the header edge, the
// video track of the row under the pointer (N over the ruler, 0 below the rows).
DropTarget drop_target(float x, float y, float zone_left, float zone_top, double zoom, double scroll, double scroll_y,
                       std::uint64_t video_tracks, float h);

// ---------------------------------------------------------------- clips

enum class ClipHitZone { LeftEdge, RightEdge, Body };

// The zone under the pointer of a clip whose visible span is vl..vr. Only a
// hovered or dragged clip outside the Blade tool has edges.
ClipHitZone clip_hit_zone(std::optional<float> px, float vl, float vr, TimelineTool tool, bool hovered_or_dragged);

// The track a body drag aims at: rows are row_height + 1 apart; video rows
// stack higher indices above, audio rows below. Clamped to existing tracks.
std::uint64_t move_target_track(bool is_video, std::uint64_t track_index, std::uint64_t track_count, float py,
                                float row_top, float row_height);

struct ClipMoveDrag {
  std::string clip_id;
  double initial_start = 0.0;
  std::uint64_t initial_track = 0;
  double delta = 0.0;
  bool active = true;
};

struct ClipTrimDrag {
  std::string clip_id;
  double initial_start = 0.0;
  double initial_duration = 0.0;
  double initial_source_in = 0.0;
  double initial_source_out = 0.0;
  double delta = 0.0;
  bool active = true;
  bool right_edge = false;
};

struct TrimValues {
  double timeline_start = 0.0;
  double timeline_duration = 0.0;
  double source_in = 0.0;
  double source_out = 0.0;
  bool operator==(const TrimValues&) const = default;
};
// The clip's four values after `drag.delta` seconds of edge travel.
TrimValues trim_values(const ClipTrimDrag& drag, double speed, double source_duration);

// ---------------------------------------------------------------- ruler

double tick_step(double zoom);
struct Tick {
  double time = 0.0;
  float x = 0.0f;
  bool major = false;
};
// Ticks of the ruler over l..r with the clip area from a = l + 140.
std::vector<Tick> ruler_ticks(double scroll, double zoom, float l, float a, float r);
std::string tick_label(double t);
// "HH:MM:SS:FF" at 24 frames a second, hours unwrapped.
std::string timecode(double seconds);

// ---------------------------------------------------------------- scrollbars

struct HScrollbar {
  double visible = 0.0;  // seconds the clip area shows
  double content = 0.0;  // seconds the bar spans
  double scrollable = 0.0;
  float track_x = 0.0f;
  float track_w = 0.0f;
  float thumb_x = 0.0f;
  float thumb_w = 0.0f;
};
HScrollbar hscrollbar(double latest_end, float l, float r, float ar, double zoom, double scroll);

struct VScrollbar {
  float track_y = 0.0f;
  float track_h = 0.0f;
  float thumb_y = 0.0f;
  float thumb_h = 0.0f;
  // Rows scrolled per pixel the thumb is dragged.
  float per_pixel = 0.0f;
};
VScrollbar vscrollbar(float at, float ab, float total, float overflow, float scroll_y);

// ---------------------------------------------------------------- painting

// How one clip maps onto a row: its unclipped ends and the visible span.
struct ClipSpan {
  float x0 = 0.0f;
  float x1 = 0.0f;
  float vl = 0.0f;
  float vr = 0.0f;
  bool visible = false;
};
ClipSpan clip_span(double start, double duration, double scroll, double zoom, float a, float r);

struct ThumbnailTile {
  float x0 = 0.0f;
  float x1 = 0.0f;
  float u1 = 1.0f;  // the part of the image the tile shows
  double source_time = 0.0;
  std::optional<std::size_t> frame;  // index into the media's frame list
};
struct ThumbnailStrip {
  std::vector<ThumbnailTile> tiles;
  std::vector<double> needs;  // source seconds to request
};
// Tiles from the visible left end of a video clip, each with the cached frame
// it shows (when one lies close enough) and the frames still to ask for.
// `frame_times` are the media's cached frames in time order.
ThumbnailStrip thumbnail_strip(const core::VideoClip& clip, float vl, float vr, float y0, float y1, float a,
                               double scroll, double zoom, const std::vector<double>& frame_times);
// The cached frame nearest to `s` (the earlier one on a tie); none for an empty list.
std::optional<std::size_t> nearest_frame(const std::vector<double>& times, double s);

// One value in 0..1 per visible column of an audio clip's real waveform;
// empty when nothing is drawn.
std::vector<float> waveform_columns(const core::AudioClip& clip, const ClipSpan& span, float a, float r, double zoom);
// The decorative wave's amplitude in 0..1 per column.
std::vector<float> placeholder_wave(const core::AudioClip& clip, const ClipSpan& span, float a, double zoom);

// Junctions of touching clips (within 0.1 s) where either side has a
// transition: (index into `clips` of the left clip, junction time).
std::vector<std::pair<std::size_t, double>> transition_junctions(const std::vector<const core::VideoClip*>& clips);

// The caption a text clip shows in `width` pixels; none when too narrow.
// Long texts keep 12 bytes, cut back to a character boundary, then "...".
std::optional<std::string> text_caption(std::string_view text, float width);

// "{:.1}s".
std::string duration_label(double seconds);

// ---------------------------------------------------------------- thumbnail requests

}  // namespace ve::app
