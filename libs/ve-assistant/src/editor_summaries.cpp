/*
 * Condenses editor data into plain values: a JSON listing of the media pool, the shots and
 * detected objects of one clip, and split positions on the timeline. The clip functions take
 * source times and return times counted from the clip's in point, while the split positions go the
 * other way, from clip time to timeline time. No function keeps state or changes its input.
 */
#include "ve/assistant/editor/editor_summaries.hpp"

#include <algorithm>
#include <cmath>

#include "ve/base/utf8.hpp"

namespace ve::assistant::editor {

std::string_view media_type_label(const core::MediaItem& item) {
  const bool video = !item.video_streams.empty();
  const bool audio = !item.audio_streams.empty();
  if (video && audio) return "video+audio";
  if (video) return "video";
  if (audio) return "audio";
  return "unknown";
}

json::Value media_listing(const std::map<std::string, core::MediaItem>& pool) {
  using json::Value;
  Value::Array entries;
  entries.reserve(pool.size());
  // The map key only sets the order; the identifier written out is the item's own id.
  for (const auto& [key, item] : pool) {
    // Written in byte order of the keys, as a sorted object is.
    entries.push_back(Value::make_object({
        {"description", item.content_description ? Value::make_string(*item.content_description) : Value()},
        {"duration", std::isfinite(item.duration) ? Value::make_f64(item.duration) : Value()},
        {"media_id", Value::make_string(item.id.value)},
        {"name", Value::make_string(item.name)},
        {"path", Value::make_string(base::utf8::from_lossy(item.path.native()))},
        {"type", Value::make_string(media_type_label(item))},
    }));
  }
  return Value::make_array(std::move(entries));
}

std::vector<ShotInfo> shots_in_clip(const std::vector<std::pair<double, double>>& shots, double source_in,
                                    double source_out) {
  std::vector<ShotInfo> out;
  for (const auto& [start, end] : shots) {
    // A shot belongs to the clip only if it starts inside it, and a start equal to source_out is
    // already outside. For a clip from 10 to 20, a shot 8-12 is dropped, while 12-25 becomes shot
    // 1 with times 2 to 10.
    if (!(source_in <= start && start < source_out)) continue;
    ShotInfo s;
    s.shot_number = static_cast<std::uint32_t>(out.size() + 1);
    s.start_time = start - source_in;
    s.end_time = std::min(end, source_out) - source_in;
    s.duration = s.end_time - s.start_time;
    out.push_back(s);
  }
  return out;
}

std::vector<ObjectInfo> objects_in_clip(const std::vector<DetectedObject>& detections, double source_in,
                                        double source_out) {
  std::vector<ObjectInfo> out;
  for (const auto& d : detections) {
    // Here overlap is enough, unlike for shots. For a clip from 10 to 20, a detection 8-12 is kept
    // as 0 to 2, and one ending exactly at 10 is left out.
    if (!(d.start < source_out && d.end > source_in)) continue;
    out.push_back(
        {d.description, d.confidence, std::max(d.start - source_in, 0.0), std::min(d.end, source_out) - source_in});
  }
  return out;
}

std::vector<double> split_times(const json::Value& shots, double timeline_start) {
  std::vector<double> out;
  if (!shots.is_array()) return out;
  for (const auto& element : shots.as_array()) {
    if (!element.is_object()) continue;
    for (const auto& m : element.as_object()) {
      if (m.key != "start_time") continue;
      double t = 0.0;
      if (m.value.is_f64())
        t = m.value.as_f64();
      else if (m.value.is_i64())
        t = static_cast<double>(m.value.as_i64());
      else if (m.value.is_u64())
        t = static_cast<double>(m.value.as_u64());
      else
        break;
      // A shot starting at 0 needs no cut, since the clip already begins there. With
      // timeline_start 10, starts of 0 and 4.5 give the single split 14.5.
      if (t > 0) out.push_back(t + timeline_start);
      break;
    }
  }
  return out;
}

}  // namespace ve::assistant::editor
