#pragma once
// Choosing segmentation outlines for the mask tools, and finding the video
// frame that lies under a text clip.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve/core/project.hpp"
#include "ve/json/value.hpp"

namespace ve::assistant::editor {

// The object class of "mask_object": the first word of the text, "person"
// when there is none.
std::string first_word_class(std::string_view text);

struct MaskCandidate {
  float area = 0.0f;      // width × height, image pixels²
  float center_x = 0.0f;  // x ÷ frame width
  core::Polygon polygon;  // normalised to the frame
  friend bool operator==(const MaskCandidate&, const MaskCandidate&) = default;
};

// Predictions whose class matches and whose outline has 3 points or more.
std::vector<MaskCandidate> mask_candidates(const json::Value::Array& predictions, std::string_view object_class,
                                           std::uint32_t width, std::uint32_t height);

// "all", "left", "right", "center", "smallest"; anything else is "largest".
core::PolygonList select_mask_polygons(const std::vector<MaskCandidate>& candidates, std::string_view selection);

// The text tools keep every matching outline of 3 points or more; an empty
// class matches everything.
core::PolygonList matching_polygons(const json::Value::Array& predictions, std::string_view object_class,
                                    std::uint32_t width, std::uint32_t height);

// The bounding rectangle of every point: min x, min y, width, height. None
// without polygons or when the points lie on one line.
struct MaskRect {
  float min_x = 0.0f;
  float min_y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  friend bool operator==(const MaskRect&, const MaskRect&) = default;
};
std::optional<MaskRect> compute_mask_bounds(const core::PolygonList& polygons);

// The times the background sampler takes across a clip's range: every 2 s
// from its start up to its end, leaving out those within 0.5 s of the
// playhead (its own frame is segmented already).
std::vector<double> mask_sample_times(double start, double end, double playhead);

// ffprobe's "width,height" line; 1920 or 1080 for a part that does not parse.
std::pair<std::uint32_t, std::uint32_t> frame_size_from_ffprobe(std::string_view output);

const core::TextClip* find_text_clip_by_id(const std::vector<core::TextClip>& clips, std::string_view id);

// The media file and source time shown at timeline time t by the first video
// clip covering it (start included, end not), through the clip's speed and
// keep ranges.
struct VideoSource {
  std::filesystem::path path;
  double source_time = 0.0;
  friend bool operator==(const VideoSource&, const VideoSource&) = default;
};
std::optional<VideoSource> video_source_at_time(const core::Project& project, const std::vector<core::VideoClip>& clips,
                                                double t);

// The source time a clip shows `offset` timeline seconds after its start.
double clip_source_time(const core::VideoClip& clip, double offset);

struct TextClipRef {
  std::string id;
  double timeline_start = 0.0;
  std::string text;
  friend bool operator==(const TextClipRef&, const TextClipRef&) = default;
};
std::vector<TextClipRef> collect_text_clip_refs(const core::Sequence& sequence);

}  // namespace ve::assistant::editor
