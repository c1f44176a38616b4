#pragma once
// The timeline panel's views: the toolbar groups, the track menu, the canvas
// with its ruler and rows. Views only record requests; the editor applies
// them after drawing (timeline_requests.cpp).
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "repaint.hpp"
#include "ui/texture_cache.hpp"
#include "ui/geometry.hpp"
#include "ui/timeline_layout.hpp"
#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/core/undo.hpp"

namespace ve::app {

struct MediaArea;
class PreviewArea;
class ProjectSession;

// The drag-and-drop payload type of a media item dragged from the media tab;
// its data is the media id's bytes.
inline constexpr const char* kMediaPayload = "media_dnd";

// Short-lived interaction records of one toolkit window, by widget id: the
// clip being moved, the clip being trimmed, and when media was last dropped
// (with the ids it carried; the rows only read the stamp).
struct TimelineMemory {
  struct DropStamp {
    std::vector<std::string> clip_ids;
    std::int64_t at_ms = 0;
  };
  std::map<ImGuiID, ClipMoveDrag> moves;
  std::map<ImGuiID, ClipTrimDrag> trims;
  std::map<ImGuiID, DropStamp> drops;
};

// A media item released over the track area this frame.
struct TimelineDrop {
  std::string media_id;
  double time = 0.0;
  std::uint64_t track = 0;
};

// Texture names: each file's filmstrip frames by time, and each file's picture.
using ThumbnailLists = std::map<std::string, std::vector<std::pair<double, std::string>>>;
using MediaThumbnails = std::map<std::string, std::string>;

// What the canvas draws from, copied by the panel for this frame.
struct TimelineCanvasInput {
  double zoom = 100.0;
  double scroll = 0.0;
  float scroll_y = 0.0f;
  const core::Sequence* sequence = nullptr;
  double playhead = 0.0;
  RowLayout rows;
  TimelineTool tool = TimelineTool::Select;
  const ThumbnailLists* thumbnails = nullptr;
  const MediaThumbnails* media_thumbnails = nullptr;
  const TextureCache* textures = nullptr;  // where the names above are looked up
  ImGuiID move_drag_id = 0;
  float track_height_scale = 1.0f;
  bool show_waveforms = true;
  bool show_thumbnails = true;
};

// The ids the rows keep their records under in `TimelineMemory`.
ImGuiID timeline_move_drag_id();
ImGuiID timeline_trim_drag_id();
ImGuiID timeline_drop_stamp_id();

// The toolbar's left group: tools, delete, undo, redo. The flags report clicks
// on delete, undo and redo that have something to act on.
struct ToolFlags {
  bool delete_clicked = false;
  bool undo_clicked = false;
  bool redo_clicked = false;
};
ToolFlags timeline_tools_ui(TimelineTool& tool, const core::UndoSystem& undo, bool clip_selected);
void transport_controls_ui(PreviewArea& preview, double duration);
void timeline_zoom_controls_ui(double& timeline_zoom, double& timeline_scroll, const core::Project& project,
                               float width);
// The entries of an open track menu; writes the toggle or remove slot.
void track_menu_ui(float min_width, bool hidden, std::uint64_t index, std::optional<std::uint64_t>& toggle_slot,
                   std::optional<std::uint64_t>& remove_slot);

// Everything below the toolbar, inside the drop zone.
void timeline_canvas_ui(const TimelineCanvasInput& in, TimelineInteraction& out, std::optional<std::string>& selected,
                        TimelineMemory& memory);

// The editor's timeline view fields the panel reads and moves.
struct TimelinePanelFields {
  double& timeline_zoom;
  double& timeline_scroll;
  double& timeline_scroll_y;
  float& timeline_width;
  TimelineTool& timeline_tool;
  std::optional<std::string>& selected_clip_id;
  float track_height_scale = 1.0f;
  bool show_waveforms = true;
  bool show_thumbnails = true;
};
// The panel in two parts, so that the toolbar's clicks are carried out before
// the tracks are drawn. `panel` is the panel's area of this frame.
// The toolbar: the view first follows the playhead and keeps within the sequence.
ToolFlags timeline_toolbar_ui(Rect panel, const TimelinePanelFields& view, const ProjectSession& session,
                              PreviewArea& preview);
// What the track area asked for in this frame; `width` is the panel's width.
struct TimelineRequests {
  TimelineInteraction interaction;
  std::optional<TimelineDrop> drop;
  float width = 0.0f;
};
// The track area below the toolbar, with its drop zone and the on-demand
// thumbnails it asks the workers for; none without an active sequence.
std::optional<TimelineRequests> timeline_tracks_ui(Rect panel, const TimelinePanelFields& view,
                                                   const ProjectSession& session, const PreviewArea& preview,
                                                   MediaArea& media, const TextureCache& textures,
                                                   TimelineMemory& memory,
                                                   const std::function<std::chrono::steady_clock::time_point()>& clock,
                                                   const std::shared_ptr<RepaintScheduler>& repaint);

// Milliseconds since the Unix epoch, the clock of the drop stamp.
std::int64_t wall_clock_ms();

}  // namespace ve::app
