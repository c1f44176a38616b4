#pragma once
// What the assistant is told about the editor's state in action results: the
// media pool, and the shots, objects and split times of one clip.
//
//   auto listing = media_listing(project.media_pool);   // one object per item, keys in byte order
//   auto shots = shots_in_clip(detected, clip.source_in, clip.source_out);
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ve/core/timeline.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::editor {

// One entry per media item, in the pool's order, with the keys "description",
// "duration", "media_id", "name", "path" and "type".
json::Value media_listing(const std::map<std::string, core::MediaItem>& pool);

// "video+audio", "video", "audio" or "unknown" by the item's streams.
std::string_view media_type_label(const core::MediaItem& item);

struct ShotInfo {
  std::uint32_t shot_number = 0;
  double start_time = 0.0;
  double end_time = 0.0;
  double duration = 0.0;
  friend bool operator==(const ShotInfo&, const ShotInfo&) = default;
};

struct ObjectInfo {
  std::string description;
  float confidence = 0.0f;
  double start_time = 0.0;
  double end_time = 0.0;
  friend bool operator==(const ObjectInfo&, const ObjectInfo&) = default;
};

// Shots (source seconds) that start inside [source_in, source_out), in clip time.
std::vector<ShotInfo> shots_in_clip(const std::vector<std::pair<double, double>>& shots, double source_in,
                                    double source_out);

struct DetectedObject {
  std::string description;
  double start = 0.0;
  double end = 0.0;
  float confidence = 0.0f;
};
// Detections that overlap the source range strictly, in clip time.
std::vector<ObjectInfo> objects_in_clip(const std::vector<DetectedObject>& detections, double source_in,
                                        double source_out);

// Each {"start_time": t} with t > 0 of an array, moved to the timeline by
// `timeline_start`; anything else gives nothing.
std::vector<double> split_times(const json::Value& shots, double timeline_start);

}  // namespace ve::assistant::editor
