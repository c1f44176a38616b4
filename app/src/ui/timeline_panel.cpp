// The timeline panel: its view state, the toolbar, the drop zone around the
// canvas, wheel input, on-demand thumbnail requests, and the one place where
// the frame's requests change the project.
#include "ui/timeline_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "media/media_area.hpp"
#include "preview/preview_area.hpp"
#include "project/project_session.hpp"
#include "fonts.hpp"
#include "ui/widgets.hpp"
#include "visuals.hpp"
#include "ve/codec/preview_sync.hpp"

namespace ve::app {

namespace {

const EditorColours& colours() { return palette().editor; }

// SDL reports wheel movement in notches; a notch counts as this many points,
// as a line of scrolling does on desktops.
constexpr float kPointsPerWheelNotch = 50.0f;

// A missing sequence counts as zero seconds long, so the toolbar can clamp the scroll and place
// its jump to the end without testing for null.
double duration_of(const core::Sequence* s) { return s ? s->duration() : 0.0; }

// One group of the toolbar: a child area laid out left to right.
template <class Body>
void toolbar_group(const char* id, ImVec2 pos, ImVec2 size, Body body) {
  // BeginChild opens the child at the cursor, so the cursor has to be moved first.
  ImGui::SetCursorScreenPos(pos);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Color32::transparent().to_u32());
  ImGui::BeginChild(id, size, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  // The body runs whatever BeginChild returned, and EndChild is due in either case. The body gets
  // the group's height.
  body(size.y);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

}  // namespace

// Reads the system clock, which can be set back while the program runs, so the difference of two
// readings may be negative. The thumbnail requests below take the steady clock handed to
// timeline_tracks_ui instead.
std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Fixed ids, the same from every child area of the panel.
ImGuiID timeline_move_drag_id() { return ImHashStr("timeline_clip_move_drag"); }
ImGuiID timeline_trim_drag_id() { return ImHashStr("timeline_clip_trim_drag"); }
// ImHashStr with its default seed leaves out the id stack that ImGui::GetID mixes in. The stamp is
// written after the zone's child has ended but read by the rows, so an id that depended on the
// window would not match.
ImGuiID timeline_drop_stamp_id() { return ImHashStr("timeline_media_drop"); }

// ---------------------------------------------------------------- toolbar

ToolFlags timeline_tools_ui(TimelineTool& tool, const core::UndoSystem& undo, bool clip_selected) {
  ToolFlags flags;
  // The tool as it was when the frame began. Highlights and toggles compare with this copy, so a
  // click on one button cannot change how the buttons after it behave in the same frame.
  const TimelineTool shown = tool;
  // Read before the first button is placed, because placing a button moves the cursor.
  const float centre_y = ImGui::GetCursorScreenPos().y + ImGui::GetContentRegionAvail().y * 0.5f;
  float x = ImGui::GetCursorScreenPos().x;
  auto button = [&](const char* id, std::uint32_t glyph, Color32 colour, std::optional<Color32> bg, const char* tip) {
    const IconButtonStyle style{16.0f, ImVec2(28, 28), colour, bg};
    const bool clicked = icon_button(id, glyph, ImVec2(x, centre_y - 14.0f), style, tip);
    // A 28 px button and a 2 px gap, so the order of the calls is the layout. Counted from the
    // group's left edge, the tools start at 0, 30 and 60, delete at 96 after its extra 6 px, undo
    // at 132 and redo at 162.
    x += 28.0f + 2.0f;
    return clicked;
  };
  const Color32 active_bg = colours().tool_accent_fill;
  auto tool_button = [&](const char* id, std::uint32_t glyph, TimelineTool which, const char* tip) {
    const bool on = shown == which;
    return button(id, glyph, on ? colours().tool_accent : colours().tool_idle,
                  on ? std::optional<Color32>(active_bg) : std::nullopt, tip);
  };
  if (tool_button("tool_select", 0xE1DC, TimelineTool::Select, "Select (V)")) tool = TimelineTool::Select;
  // Blade and Trim switch back to Select when clicked while shown; Select itself does not toggle.
  if (tool_button("tool_blade", 0xEAE0, TimelineTool::Blade, "Blade (B)"))
    tool = shown == TimelineTool::Blade ? TimelineTool::Select : TimelineTool::Blade;
  if (tool_button("tool_trim", 0xE872, TimelineTool::Trim, "Trim (T)"))
    tool = shown == TimelineTool::Trim ? TimelineTool::Select : TimelineTool::Trim;
  x += 6.0f;
  // The button call stands before the test of clip_selected on purpose: it draws the button and
  // moves x on. With the operands swapped, a disabled button would vanish and the ones after it
  // would slide left. Undo and redo follow the same pattern.
  if (button("tool_delete", 0xE4A6, clip_selected ? colours().tool_glyph : colours().tool_disabled, std::nullopt,
             "Delete selected") &&
      clip_selected)
    flags.delete_clicked = true;
  x += 6.0f;
  const bool can_undo = !undo.undo_stack.empty();
  const bool can_redo = !undo.redo_stack.empty();
  if (button("tool_undo", 0xE038, can_undo ? colours().tool_glyph : colours().tool_disabled, std::nullopt,
             "Undo (Cmd+Z)") &&
      can_undo)
    flags.undo_clicked = true;
  if (button("tool_redo", 0xE036, can_redo ? colours().tool_glyph : colours().tool_disabled, std::nullopt,
             "Redo (Cmd+Shift+Z)") &&
      can_redo)
    flags.redo_clicked = true;
  return flags;
}

// Acts on the preview at once, unlike the tools group, which only returns flags.
void transport_controls_ui(PreviewArea& preview, double duration) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float centre_y = origin.y + avail.y * 0.5f;
  // Three buttons 30, 34 and 30 wide with 8 px between them, centred in the group.
  float x = origin.x + (avail.x - (30 + 8 + 34 + 8 + 30)) * 0.5f;
  // The buttons and gaps add up to 110 px, so in the 120 px group made by timeline_toolbar_ui the
  // first one starts (120 - 110) / 2 = 5 px in.
  if (icon_button("jump_start", 0xE5A4, ImVec2(x, centre_y - 15),
                  {18.0f, ImVec2(30, 30), colours().tool_glyph, std::nullopt}, nullptr))
    preview.seek_to(0.0);
  x += 30 + 8;
  // Read once, so that the glyph shown and the action a click takes agree within the frame.
  const bool playing = preview.is_playing;
  if (icon_button("play_pause", playing ? 0xE39E : 0xE3D0, ImVec2(x, centre_y - 17),
                  {22.0f, ImVec2(34, 34), colours().tool_glyph, std::nullopt}, nullptr)) {
    if (playing)
      preview.pause_playback();
    else
      preview.start_playback();
  }
  x += 34 + 8;
  if (icon_button("jump_end", 0xE5A6, ImVec2(x, centre_y - 15),
                  {18.0f, ImVec2(30, 30), colours().tool_glyph, std::nullopt}, nullptr))
    preview.seek_to(duration);
}

void timeline_zoom_controls_ui(double& timeline_zoom, double& timeline_scroll, const core::Project& project,
                               float width) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float centre_y = origin.y + ImGui::GetContentRegionAvail().y * 0.5f;
  float x = origin.x;
  const IconButtonStyle style{16.0f, ImVec2(24, 24), colours().tool_glyph, std::nullopt};
  if (icon_button("zoom_out", 0xE30E, ImVec2(x, centre_y - 12), style, "Zoom out"))
    timeline_zoom = zoom_out(timeline_zoom);
  x += 24 + 4;
  if (icon_button("zoom_fit", 0xE09A, ImVec2(x, centre_y - 12), style, "Fit timeline")) {
    const core::Sequence* seq = project.active_sequence();
    if (seq) {
      // `width` is the whole panel's width, not that of this small group. Without a sequence, or
      // when fit_zoom has no answer, zoom and scroll both stay as they are.
      if (auto z = fit_zoom(seq->duration(), width)) {
        timeline_zoom = *z;
        // A fitted sequence has to start at the left edge, so an old scroll offset must not
        // remain.
        timeline_scroll = 0.0;
      }
    }
  }
  x += 24 + 4;
  if (icon_button("zoom_in", 0xE310, ImVec2(x, centre_y - 12), style, "Zoom in"))
    timeline_zoom = zoom_in(timeline_zoom);
}

void track_menu_ui(float min_width, bool hidden, std::uint64_t index, std::optional<std::uint64_t>& toggle_slot,
                   std::optional<std::uint64_t>& remove_slot) {
  // An item without height that only widens the popup: a min_width of 90 gives 120, one of 200
  // stays 200.
  ImGui::Dummy(ImVec2(std::max(min_width, 120.0f), 0.0f));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colours().menu_hovered.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, colours().menu_pressed.to_vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  if (ImGui::Selectable(hidden ? "Show Track" : "Hide Track", false)) {
    // Only the track's index is noted, so the track list does not change while it is being drawn.
    toggle_slot = index;
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::Selectable("Delete Track", false)) {
    remove_slot = index;
    ImGui::CloseCurrentPopup();
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
}

// ---------------------------------------------------------------- the panel

ToolFlags timeline_toolbar_ui(Rect panel, const TimelinePanelFields& view, const ProjectSession& session,
                              PreviewArea& preview) {
  const ImVec2 origin(panel.x, panel.y);
  const float width = panel.w;
  // `view` is const, but its members are references, so writing through them changes the editor's
  // own fields.
  double& timeline_zoom = view.timeline_zoom;
  double& timeline_scroll = view.timeline_scroll;

  // A stored view from an older file may carry a zoom that cannot divide.
  timeline_zoom = sane_zoom(timeline_zoom);
  const core::Sequence* seq_now = session.project().active_sequence();
  const double duration = duration_of(seq_now);
  view.timeline_width = width;
  {
    const double visible = visible_span(width, timeline_zoom);
    // Following comes before clamping, so that the playhead cannot pull the view past the limits.
    // While playback is paused the scroll is left to the user, and the clamp still brings it back
    // after the sequence has become shorter.
    if (preview.is_playing) timeline_scroll = follow_playhead(timeline_scroll, preview.playhead, visible);
    timeline_scroll = clamp_scroll(timeline_scroll, duration, visible);
  }

  // Toolbar row.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Painted into the panel's own window before the groups, whose children are transparent and let
  // it show through.
  dl->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + kTimelineToolbarHeight),
                    colours().toolbar_fill.to_u32());
  ToolFlags flags;
  // In a panel 800 px wide the tools span 12 to 272, the transport 340 to 460 and the zoom group
  // 680 to 790.
  toolbar_group("##timeline_tools", ImVec2(origin.x + 12, origin.y), ImVec2(260, kTimelineToolbarHeight), [&](float) {
    flags = timeline_tools_ui(view.timeline_tool, session.undo_system, view.selected_clip_id.has_value());
  });
  toolbar_group("##timeline_transport", ImVec2(origin.x + width * 0.5f - 60, origin.y),
                ImVec2(120, kTimelineToolbarHeight), [&](float) { transport_controls_ui(preview, duration); });
  toolbar_group("##timeline_zoom", ImVec2(origin.x + width - 120, origin.y), ImVec2(110, kTimelineToolbarHeight),
                [&](float) { timeline_zoom_controls_ui(timeline_zoom, timeline_scroll, session.project(), width); });
  return flags;
}

// The session and the preview are const here, so edits to the project leave through the returned
// requests. What does change directly is the vertical scroll, the interaction memory and the
// bookkeeping of thumbnail requests in `media`.
std::optional<TimelineRequests> timeline_tracks_ui(Rect panel, const TimelinePanelFields& view,
                                                   const ProjectSession& session, const PreviewArea& preview,
                                                   MediaArea& media, const TextureCache& textures,
                                                   TimelineMemory& memory,
                                                   const std::function<std::chrono::steady_clock::time_point()>& clock,
                                                   const std::shared_ptr<RepaintScheduler>& repaint) {
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 origin(panel.x, panel.y);
  const ImVec2 avail(panel.w, panel.h);
  const float width = panel.w;
  const float track_height_scale = view.track_height_scale;
  ImDrawList* dl = ImGui::GetWindowDrawList();

  // Track area.
  const core::Sequence* live = session.project().active_sequence();
  if (!live) return std::nullopt;
  // Drawn from in place: nothing changes the model until the requests are
  // applied at the end, after the last use of `seq`.
  const core::Sequence& seq = *live;
  const double zoom = view.timeline_zoom;
  const double scroll = view.timeline_scroll;

  const ImVec2 zone_min(origin.x, origin.y + kTimelineToolbarHeight);
  const ImVec2 zone_max(origin.x + width, origin.y + avail.y);
  // A panel shorter than its toolbar would give a negative height, so the zone stops at zero.
  const float zone_h = std::max(zone_max.y - zone_min.y, 0.0f);
  const RowLayout rows = row_layout(seq, zone_h, track_height_scale);
  // The limit depends on the zone's height and the track scale, so it is applied again in each
  // frame, before scroll_y is copied for the canvas. With an overflow of 40 a stored 100 becomes
  // 40; with none it becomes 0.
  view.timeline_scroll_y = std::clamp(view.timeline_scroll_y, 0.0, static_cast<double>(rows.overflow));

  TimelineInteraction interaction;
  TimelineCanvasInput in;
  in.zoom = zoom;
  in.scroll = scroll;
  in.scroll_y = static_cast<float>(view.timeline_scroll_y);
  in.sequence = &seq;
  in.playhead = preview.playhead;
  in.rows = rows;
  in.tool = view.timeline_tool;
  in.thumbnails = &media.timeline_thumbnails;
  in.media_thumbnails = &media.media_thumbnails;
  in.textures = &textures;
  in.track_height_scale = track_height_scale;
  in.show_waveforms = view.show_waveforms;
  in.show_thumbnails = view.show_thumbnails;

  // The drop zone: its frame follows the theme's widget looks while media is dragged over it.
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  // Passing false tests the bare rectangle, without cutting it to the current window's clip area.
  const bool inside = ImGui::IsMouseHoveringRect(zone_min, zone_max, false);
  const Visuals& v = current_visuals();
  WidgetVisuals look = v.widgets.inactive;
  if (payload && payload->IsDataType(kMediaPayload) && inside) look = v.widgets.active;
  Color32 fill = look.bg_fill, stroke = look.bg_stroke.color;
  // Something other than media is being dragged, so the zone loses its colour. The average of the
  // three channels replaces each one: 200, 100 and 60 all become 120, and alpha stays.
  if (payload && !payload->IsDataType(kMediaPayload)) {
    const auto grey = [](Color32 c) {
      const auto g = static_cast<std::uint8_t>((c.r + c.g + c.b) / 3);
      return Color32::unmultiplied(g, g, g, c.a);
    };
    fill = grey(fill);
    stroke = grey(stroke);
  }
  dl->AddRectFilled(zone_min, zone_max, fill.to_u32());
  if (look.bg_stroke.width > 0.0f) dl->AddRect(zone_min, zone_max, stroke.to_u32(), 0.0f, 0, look.bg_stroke.width);

  ImGui::SetCursorScreenPos(zone_min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginChild("##timeline_zone", ImVec2(width, zone_h), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  in.move_drag_id = timeline_move_drag_id();

  // Wheel input over the zone.
  if (inside && (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f)) {
    // One notch becomes 50 points, with the horizontal sign turned round. wheel_deltas splits the
    // movement into zoom, sideways and vertical scroll from the modifier keys and whether the rows
    // overflow.
    const WheelDeltas d = wheel_deltas(-io.MouseWheelH * kPointsPerWheelNotch, io.MouseWheel * kPointsPerWheelNotch,
                                       io.KeyCtrl, io.KeyShift, zoom, rows.needs_vscroll);
    // Recorded, not applied: the canvas and the drop below still work with the `zoom` and `scroll`
    // read at the top, so a drop lands where this frame drew it.
    interaction.zoom_delta = d.zoom_delta;
    interaction.scroll_delta += d.scroll_delta;
    interaction.scroll_y_delta += d.scroll_y_delta;
  }

  timeline_canvas_ui(in, interaction, view.selected_clip_id, memory);

  ImGui::EndChild();
  ImGui::PopStyleVar(2);

  // A media item released over the zone.
  std::optional<TimelineDrop> drop;
  ImGui::SetCursorScreenPos(zone_min);
  if (ImGui::BeginDragDropTargetCustom(ImRect(zone_min, zone_max), ImGui::GetID("##timeline_drop_zone"))) {
    // Without extra flags, ImGui returns the payload only in the frame the button is released, so
    // one drag makes one drop.
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kMediaPayload)) {
      // The payload is a run of bytes with a length and no terminator to rely on, hence the
      // explicit size.
      const std::string media_id(static_cast<const char*>(p->Data), static_cast<std::size_t>(p->DataSize));
      TimelineDrop d{media_id, 0.0, 0};
      if (ImGui::IsMousePosValid()) {
        const DropTarget t = drop_target(io.MousePos.x, io.MousePos.y, zone_min.x, zone_min.y, zoom, scroll,
                                         in.scroll_y, seq.video_tracks.size(), track_height_scale);
        d.time = t.time;
        d.track = t.track;
      } else {
        std::printf("DROP: no position, defaulting to t=0.0\n");
      }
      std::printf("DROP: t=%.3fs, track=%llu\n", d.time, static_cast<unsigned long long>(d.track));
      std::fflush(stdout);
      // The id list stays empty because no clip exists yet; the drop is still only a request. A
      // newer drop replaces the stamp of the one before.
      memory.drops[timeline_drop_stamp_id()] = TimelineMemory::DropStamp{{}, wall_clock_ms()};
      drop = std::move(d);
    }
    ImGui::EndDragDropTarget();
  }

  // On-demand thumbnails for the frames the rows found missing.
  if (!interaction.thumbnail_needs.empty()) {
    std::vector<codec::ThumbnailNeed> needs;
    needs.reserve(interaction.thumbnail_needs.size());
    for (const auto& [id, t] : interaction.thumbnail_needs) needs.push_back({id, t});
    // The callback turns a media id into its file path, and gives nothing for an id the project no
    // longer knows.
    const std::size_t queued = codec::queue_thumbnail_requests(
        needs, media.requested_thumbnails,
        [&](const std::string& id) -> std::optional<std::string> {
          const core::MediaItem* m = session.project().get_media(core::Id(id));
          if (!m) return std::nullopt;
          return m->path.string();
        },
        media.thumb_job_tx, media.thumbnail_retries, clock());
    // Frames that queue nothing new print nothing, which keeps the log quiet while earlier
    // requests are pending.
    if (queued > 0) {
      std::printf("on-demand: reported %zu needs, queued %zu new requests (pending now: %zu)\n",
                  interaction.thumbnail_needs.size(), queued, media.requested_thumbnails.size());
      std::fflush(stdout);
    }
  }

  // A drag keeps its frames coming so that auto-scroll runs without pointer motion.
  if (!memory.moves.empty() || !memory.trims.empty()) repaint->request_repaint();

  return TimelineRequests{std::move(interaction), std::move(drop), width};
}

}  // namespace ve::app
