#pragma once
// The segmentation outline the preview draws over the picture. The mask tool
// sets it whole; a background worker later sends the keyframes it found for
// the rest of the clip, which the event pump merges in.
#include <optional>
#include <string>
#include <vector>

#include "ve/core/timeline.hpp"

namespace ve::app {

struct MaskBounds {
  float min_x = 0.0f;  // normalised 0 … 1 of the canvas
  float min_y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const MaskBounds&) const = default;
};

struct MaskOverlay {
  // The start of the clip the overlay was made for; absent for a text mask.
  std::optional<double> anchor_time;
  double end_time = 0.0;
  core::PolygonList polygons;  // of the first keyframe
  std::string object_class;
  std::vector<core::MaskKeyframe> keyframes;  // in time order
  std::optional<MaskBounds> bounds;
  // The clip whose mask follows the overlay. Older overlays carry only the
  // anchor time, and the clip is then found by its start.
  std::optional<std::string> clip_id;
  bool operator==(const MaskOverlay&) const = default;
};

}  // namespace ve::app
