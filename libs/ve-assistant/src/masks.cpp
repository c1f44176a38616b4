/*
 * Picks object polygons out of detection predictions, works out their bounds, and maps timeline
 * times to times in the source video. Predictions go either through mask_candidates and
 * select_mask_polygons, which keep one shape or all of them, or through matching_polygons, which
 * keeps each match. Both routes read shapes with polygon_of and drop those with fewer than three
 * points. The functions keep no state between calls.
 */
#include "ve/assistant/editor/masks.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "ve/assistant/providers/roboflow.hpp"
#include "ve/base/utf8.hpp"
#include "ve/core/keeplist.hpp"

namespace ve::assistant::editor {

namespace roboflow = providers::roboflow;

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A prediction that isn't an object or has no points gives an empty polygon, which the callers'
// size check then drops.
core::Polygon polygon_of(const json::Value& prediction, std::uint32_t width, std::uint32_t height) {
  const json::Value* points = prediction.is_object() ? prediction.find("points") : nullptr;
  if (points == nullptr) return {};
  return roboflow::collect_polygon_points(*points, width, height);
}

}  // namespace

// Works on code points, so a multi-byte space separates words and no character is cut. "  red car"
// gives "red"; empty or blank text gives "person".
std::string first_word_class(std::string_view text) {
  const std::u32string wide = base::utf8::to_u32(text);
  std::size_t i = 0;
  while (i < wide.size() && is_unicode_space(wide[i])) ++i;
  std::size_t j = i;
  while (j < wide.size() && !is_unicode_space(wide[j])) ++j;
  if (i == j) return "person";
  return base::utf8::from_u32(std::u32string_view(wide).substr(i, j - i));
}

std::vector<MaskCandidate> mask_candidates(const json::Value::Array& predictions, std::string_view object_class,
                                           std::uint32_t width, std::uint32_t height) {
  std::vector<MaskCandidate> out;
  for (const json::Value& p : predictions) {
    if (!roboflow::class_matches(roboflow::prediction_class(p), object_class)) continue;
    auto polygon = polygon_of(p, width, height);
    if (polygon.size() < 3) continue;
    // The area is that of the prediction's width and height fields, not of the polygon itself.
    const float area = static_cast<float>(roboflow::prediction_number(p, "width")) *
                       static_cast<float>(roboflow::prediction_number(p, "height"));
    // Stored as a fraction of the frame width, so x = 480 in a 1920-wide frame gives 0.25 and the
    // middle is 0.5.
    const float center_x = static_cast<float>(roboflow::prediction_number(p, "x")) / static_cast<float>(width);
    out.push_back({area, center_x, std::move(polygon)});
  }
  return out;
}

// An unrecognised selection falls through to the largest area. Ties depend on the comparison:
// "right" and largest use >=, so the last of equals wins, while the others use < and keep the
// first. Areas 5, 9, 9 therefore yield the third candidate by default.
core::PolygonList select_mask_polygons(const std::vector<MaskCandidate>& candidates, std::string_view selection) {
  if (candidates.empty()) return {};
  if (selection == "all") {
    core::PolygonList all;
    for (const auto& c : candidates) all.push_back(c.polygon);
    return all;
  }
  // better(a, b): does a replace the current best b?
  const auto pick = [&](auto better) {
    // Needs at least one candidate, which the early return above ensures.
    const MaskCandidate* best = &candidates.front();
    for (std::size_t i = 1; i < candidates.size(); ++i)
      if (better(candidates[i], *best)) best = &candidates[i];
    return core::PolygonList{best->polygon};
  };
  if (selection == "left") return pick([](const auto& a, const auto& b) { return a.center_x < b.center_x; });
  if (selection == "right") return pick([](const auto& a, const auto& b) { return a.center_x >= b.center_x; });
  if (selection == "center")
    return pick(
        [](const auto& a, const auto& b) { return std::fabs(a.center_x - 0.5f) < std::fabs(b.center_x - 0.5f); });
  if (selection == "smallest") return pick([](const auto& a, const auto& b) { return a.area < b.area; });
  return pick([](const auto& a, const auto& b) { return a.area >= b.area; });
}

core::PolygonList matching_polygons(const json::Value::Array& predictions, std::string_view object_class,
                                    std::uint32_t width, std::uint32_t height) {
  core::PolygonList out;
  for (const json::Value& p : predictions) {
    // An empty object_class accepts predictions of any class.
    if (!object_class.empty() && !roboflow::class_matches(roboflow::prediction_class(p), object_class)) continue;
    auto polygon = polygon_of(p, width, height);
    if (polygon.size() >= 3) out.push_back(std::move(polygon));
  }
  return out;
}

std::optional<MaskRect> compute_mask_bounds(const core::PolygonList& polygons) {
  float min_x = std::numeric_limits<float>::max(), min_y = std::numeric_limits<float>::max();
  float max_x = std::numeric_limits<float>::lowest(), max_y = std::numeric_limits<float>::lowest();
  for (const auto& polygon : polygons)
    for (const auto& [x, y] : polygon) {
      if (!std::isnan(x)) min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      if (!std::isnan(y)) min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  // With no usable points the limits keep their starting values, min above max, so this also
  // catches an empty list. A shape of zero width or height has no bounds either. Points (10, 20)
  // and (50, 80) give x 10, y 20, width 40, height 60.
  if (!(max_x > min_x && max_y > min_y)) return std::nullopt;
  return MaskRect{min_x, min_y, max_x - min_x, max_y - min_y};
}

// Steps by two seconds with end included, leaving out times less than half a second from the
// playhead. From 0 to 6 with the playhead at 4.3 the result is 0, 2, 6.
std::vector<double> mask_sample_times(double start, double end, double playhead) {
  std::vector<double> out;
  for (double t = start; t <= end; t += 2.0)
    if (!(std::fabs(t - playhead) < 0.5)) out.push_back(t);
  return out;
}

std::pair<std::uint32_t, std::uint32_t> frame_size_from_ffprobe(std::string_view output) {
  const std::string text = base::utf8::from_lossy(output);
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) return {1920, 1080};
  // The whole field must be digits that fit in 32 bits, otherwise that field alone falls back.
  // "1280,N/A" gives 1280 by 1080.
  const auto number = [](std::string_view part, std::uint32_t fallback) {
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    return ec == std::errc() && end == part.data() + part.size() && !part.empty() ? v : fallback;
  };
  std::string_view rest = s.substr(comma + 1);
  // Drops anything after a second comma; without one, find returns npos and the field is kept
  // whole.
  rest = rest.substr(0, rest.find(','));
  return {number(s.substr(0, comma), 1920), number(rest, 1080)};
}

// The pointer refers into clips, so it is valid only while that vector lives and isn't
// reallocated.
const core::TextClip* find_text_clip_by_id(const std::vector<core::TextClip>& clips, std::string_view id) {
  for (const auto& c : clips)
    if (c.id.value == id) return &c;
  return nullptr;
}

// Turns the offset into played source time and walks the kept segments until it is used up. At
// speed 2, offset 3 means 6 seconds: with segments 0 to 4 and 10 to 20, the first uses 4 and the
// result is 12. An offset past the end gives the end of the last segment.
double clip_source_time(const core::VideoClip& clip, double offset) {
  const double speed = clip.speed > 0.0 ? clip.speed : 1.0;
  double remaining = std::max(offset, 0.0) * speed;
  const auto segments = core::keeplist::played_segments(clip.keep_ranges, clip.source_in, clip.source_out);
  for (const auto& [a, b] : segments) {
    if (remaining <= b - a) return a + remaining;
    remaining -= b - a;
  }
  return segments.empty() ? clip.source_in + remaining : segments.back().second;
}

std::optional<VideoSource> video_source_at_time(const core::Project& project, const std::vector<core::VideoClip>& clips,
                                                double t) {
  for (const auto& clip : clips) {
    // The end is exclusive, so at a cut between two adjoining clips the later one is chosen.
    if (!(clip.timeline_start <= t && t < clip.timeline_start + clip.timeline_duration)) continue;
    const auto m = project.media_pool.find(clip.media_id.value);
    // A covering clip whose media is not in the pool ends the search; later clips are not tried.
    if (m == project.media_pool.end()) return std::nullopt;
    return VideoSource{m->second.path, clip_source_time(clip, t - clip.timeline_start)};
  }
  return std::nullopt;
}

std::vector<TextClipRef> collect_text_clip_refs(const core::Sequence& sequence) {
  std::vector<TextClipRef> out;
  for (const auto& c : sequence.text_clips) out.push_back({c.id.value, c.timeline_start, c.text});
  return out;
}

}  // namespace ve::assistant::editor
