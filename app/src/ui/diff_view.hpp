#pragma once
// The "Diff View" window's content: which two versions are compared, the
// counts, a small before/after timeline of the changed clips, and the list of
// changed values.
#include <imgui.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ui/texture_cache.hpp"
#include "visuals.hpp"
#include "collab/version_compare.hpp"

namespace ve::app {

struct VersionSpan {
  std::uint64_t track_index = 0;
  double start = 0.0;
  double end = 0.0;
  bool operator==(const VersionSpan&) const = default;
};

struct ClipChangeRow {
  std::string label;
  std::optional<VersionSpan> before;
  std::optional<VersionSpan> after;
  std::string clip_id;
  bool operator==(const ClipChangeRow&) const = default;
};

// One row per added, removed, moved or trimmed clip, in change order.
std::vector<ClipChangeRow> clip_change_rows(const VersionComparison& comparison);

// The seconds the bars show: every span with 5 % on each side, at least one second.
struct TimeRange {
  double start = 0.0;
  double length = 1.0;
};
TimeRange clip_view_range(const std::vector<ClipChangeRow>& rows);

// The bar's left and right x inside a row [left, right]; none when the row is too narrow for one.
struct BarExtent {
  float x0 = 0.0f;
  float x1 = 0.0f;
};
std::optional<BarExtent> time_bar_extent(float left, float right, const VersionSpan& span, const TimeRange& view);

// "0 changes", "1 change", "2 changes".
std::string change_count_text(std::size_t n);

// Each media file's picture, as a texture name.
using MediaTextures = std::map<std::string, std::string>;

void draw_time_bar(ImDrawList* dl, ImVec2 a, ImVec2 b, const VersionSpan& span, const std::string& clip_id,
                   const std::optional<core::Project>& project, const MediaTextures& thumbnails,
                   const TextureCache& textures, Color32 side_colour, const char* side_label, const TimeRange& view,
                   Color32 text_colour);

// Draws into the current window; sets `close` when the header's "✕" is clicked.
void draw_diff_view(const VersionComparison& comparison, const MediaTextures& thumbnails, const TextureCache& textures,
                    bool& close);

}  // namespace ve::app
