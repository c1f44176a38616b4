// The timeline panel: its view state, the toolbar, the drop zone around the
// canvas, wheel input, on-demand thumbnail requests, and the one place where
// the frame's requests change the project.
#include "ui/timeline_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "app.hpp"
#include "ui/editor_view.hpp"
#include "fonts.hpp"
#include "ui/widgets.hpp"
#include "visuals.hpp"
#include "ve/codec/preview_sync.hpp"
#include "ve/tools/clip_ops.hpp"
#include "ve/tools/track_ops.hpp"

namespace ve::app {

namespace {

const EditorColours& colours() { return palette().editor; }

// SDL reports wheel movement in notches; a notch counts as this many points,
// as a line of scrolling does on desktops.
constexpr float kPointsPerWheelNotch = 50.0f;

double duration_of(const core::Sequence* s) { return s ? s->duration() : 0.0; }

// One group of the toolbar: a child area laid out left to right.
template <class Body>
void toolbar_group(const char* id, ImVec2 pos, ImVec2 size, Body body) {
  ImGui::SetCursorScreenPos(pos);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, Color32::transparent().to_u32());
  ImGui::BeginChild(id, size, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  body(size.y);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

}  // namespace

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Fixed ids, the same from every child area of the panel.
ImGuiID timeline_move_drag_id() { return ImHashStr("timeline_clip_move_drag"); }
ImGuiID timeline_trim_drag_id() { return ImHashStr("timeline_clip_trim_drag"); }
ImGuiID timeline_drop_stamp_id() { return ImHashStr("timeline_media_drop"); }

// ---------------------------------------------------------------- toolbar

ToolFlags timeline_tools_ui(TimelineTool& tool, const core::UndoSystem& undo, bool clip_selected) {
  ToolFlags flags;
  const TimelineTool shown = tool;
  const float centre_y = ImGui::GetCursorScreenPos().y + ImGui::GetContentRegionAvail().y * 0.5f;
  float x = ImGui::GetCursorScreenPos().x;
  auto button = [&](const char* id, std::uint32_t glyph, Color32 colour, std::optional<Color32> bg, const char* tip) {
    const IconButtonStyle style{16.0f, ImVec2(28, 28), colour, bg};
    const bool clicked = icon_button(id, glyph, ImVec2(x, centre_y - 14.0f), style, tip);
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
  if (tool_button("tool_blade", 0xEAE0, TimelineTool::Blade, "Blade (B)"))
    tool = shown == TimelineTool::Blade ? TimelineTool::Select : TimelineTool::Blade;
  if (tool_button("tool_trim", 0xE872, TimelineTool::Trim, "Trim (T)"))
    tool = shown == TimelineTool::Trim ? TimelineTool::Select : TimelineTool::Trim;
  x += 6.0f;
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

void transport_controls_ui(App& app, double duration) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float centre_y = origin.y + avail.y * 0.5f;
  // Three buttons 30, 34 and 30 wide with 8 px between them, centred in the group.
  float x = origin.x + (avail.x - (30 + 8 + 34 + 8 + 30)) * 0.5f;
  if (icon_button("jump_start", 0xE5A4, ImVec2(x, centre_y - 15),
                  {18.0f, ImVec2(30, 30), colours().tool_glyph, std::nullopt}, nullptr))
    app.preview.seek_to(0.0);
  x += 30 + 8;
  const bool playing = app.preview.is_playing;
  if (icon_button("play_pause", playing ? 0xE39E : 0xE3D0, ImVec2(x, centre_y - 17),
                  {22.0f, ImVec2(34, 34), colours().tool_glyph, std::nullopt}, nullptr)) {
    if (playing)
      app.preview.pause_playback();
    else
      app.preview.start_playback();
  }
  x += 34 + 8;
  if (icon_button("jump_end", 0xE5A6, ImVec2(x, centre_y - 15),
                  {18.0f, ImVec2(30, 30), colours().tool_glyph, std::nullopt}, nullptr))
    app.preview.seek_to(duration);
}

void timeline_zoom_controls_ui(App& app, float width) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float centre_y = origin.y + ImGui::GetContentRegionAvail().y * 0.5f;
  float x = origin.x;
  const IconButtonStyle style{16.0f, ImVec2(24, 24), colours().tool_glyph, std::nullopt};
  if (icon_button("zoom_out", 0xE30E, ImVec2(x, centre_y - 12), style, "Zoom out"))
    app.timeline_zoom = zoom_out(app.timeline_zoom);
  x += 24 + 4;
  if (icon_button("zoom_fit", 0xE09A, ImVec2(x, centre_y - 12), style, "Fit timeline")) {
    const core::Sequence* seq = app.session.project().active_sequence();
    if (seq) {
      if (auto z = fit_zoom(seq->duration(), width)) {
        app.timeline_zoom = *z;
        app.timeline_scroll = 0.0;
      }
    }
  }
  x += 24 + 4;
  if (icon_button("zoom_in", 0xE310, ImVec2(x, centre_y - 12), style, "Zoom in"))
    app.timeline_zoom = zoom_in(app.timeline_zoom);
}

void track_menu_ui(float min_width, bool hidden, std::uint64_t index, std::optional<std::uint64_t>& toggle_slot,
                   std::optional<std::uint64_t>& remove_slot) {
  ImGui::Dummy(ImVec2(std::max(min_width, 120.0f), 0.0f));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colours().menu_hovered.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, colours().menu_pressed.to_vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  if (ImGui::Selectable(hidden ? "Show Track" : "Hide Track", false)) {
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

void App::timeline_panel_ui() {
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float width = avail.x;

  // A stored view from an older file may carry a zoom that cannot divide.
  timeline_zoom = sane_zoom(timeline_zoom);
  const core::Sequence* seq_now = session.project().active_sequence();
  const double duration = duration_of(seq_now);
  timeline_width = width;
  {
    const double visible = visible_span(width, timeline_zoom);
    if (preview.is_playing) timeline_scroll = follow_playhead(timeline_scroll, preview.playhead, visible);
    timeline_scroll = clamp_scroll(timeline_scroll, duration, visible);
  }

  // Toolbar row.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + kTimelineToolbarHeight),
                    colours().toolbar_fill.to_u32());
  ToolFlags flags;
  toolbar_group("##timeline_tools", ImVec2(origin.x + 12, origin.y), ImVec2(260, kTimelineToolbarHeight), [&](float) {
    flags = timeline_tools_ui(timeline_tool, session.undo_system, selected_clip_id.has_value());
  });
  toolbar_group("##timeline_transport", ImVec2(origin.x + width * 0.5f - 60, origin.y),
                ImVec2(120, kTimelineToolbarHeight), [&](float) { transport_controls_ui(*this, duration); });
  toolbar_group("##timeline_zoom", ImVec2(origin.x + width - 120, origin.y), ImVec2(110, kTimelineToolbarHeight),
                [&](float) { timeline_zoom_controls_ui(*this, width); });
  if (flags.delete_clicked) delete_selection();
  if (flags.undo_clicked) session.undo();
  if (flags.redo_clicked) session.redo();

  // Track area.
  const core::Sequence* live = session.project().active_sequence();
  if (!live) return;
  // Drawn from in place: nothing changes the model until the requests are
  // applied at the end, after the last use of `seq`.
  const core::Sequence& seq = *live;
  const double zoom = timeline_zoom;
  const double scroll = timeline_scroll;

  const ImVec2 zone_min(origin.x, origin.y + kTimelineToolbarHeight);
  const ImVec2 zone_max(origin.x + width, origin.y + avail.y);
  const float zone_h = std::max(zone_max.y - zone_min.y, 0.0f);
  const RowLayout rows = row_layout(seq, zone_h, track_height_scale);
  timeline_scroll_y = std::clamp(timeline_scroll_y, 0.0, static_cast<double>(rows.overflow));

  TimelineInteraction interaction;
  TimelineCanvasInput in;
  in.zoom = zoom;
  in.scroll = scroll;
  in.scroll_y = static_cast<float>(timeline_scroll_y);
  in.sequence = &seq;
  in.playhead = preview.playhead;
  in.rows = rows;
  in.tool = timeline_tool;
  in.thumbnails = &media.timeline_thumbnails;
  in.media_thumbnails = &media.media_thumbnails;
  in.track_height_scale = track_height_scale;
  in.show_waveforms = show_waveforms;
  in.show_thumbnails = show_thumbnails;

  // The drop zone: its frame follows the theme's widget looks while media is dragged over it.
  const ImGuiPayload* payload = ImGui::GetDragDropPayload();
  const bool inside = ImGui::IsMouseHoveringRect(zone_min, zone_max, false);
  const Visuals& v = current_visuals();
  WidgetVisuals look = v.widgets.inactive;
  if (payload && payload->IsDataType(kMediaPayload) && inside) look = v.widgets.active;
  Color32 fill = look.bg_fill, stroke = look.bg_stroke.color;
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
    const WheelDeltas d = wheel_deltas(-io.MouseWheelH * kPointsPerWheelNotch, io.MouseWheel * kPointsPerWheelNotch,
                                       io.KeyCtrl, io.KeyShift, zoom, rows.needs_vscroll);
    interaction.zoom_delta = d.zoom_delta;
    interaction.scroll_delta += d.scroll_delta;
    interaction.scroll_y_delta += d.scroll_y_delta;
  }

  timeline_canvas_ui(in, interaction, selected_clip_id, view().timeline_memory);

  ImGui::EndChild();
  ImGui::PopStyleVar(2);

  // A media item released over the zone.
  std::optional<TimelineDrop> drop;
  ImGui::SetCursorScreenPos(zone_min);
  if (ImGui::BeginDragDropTargetCustom(ImRect(zone_min, zone_max), ImGui::GetID("##timeline_drop_zone"))) {
    if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kMediaPayload)) {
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
      view().timeline_memory.drops[timeline_drop_stamp_id()] = TimelineMemory::DropStamp{{}, wall_clock_ms()};
      drop = std::move(d);
    }
    ImGui::EndDragDropTarget();
  }

  // On-demand thumbnails for the frames the rows found missing.
  if (!interaction.thumbnail_needs.empty()) {
    std::vector<codec::ThumbnailNeed> needs;
    needs.reserve(interaction.thumbnail_needs.size());
    for (const auto& [id, t] : interaction.thumbnail_needs) needs.push_back({id, t});
    const std::size_t queued = codec::queue_thumbnail_requests(
        needs, media.requested_thumbnails,
        [&](const std::string& id) -> std::optional<std::string> {
          const core::MediaItem* m = session.project().get_media(core::Id(id));
          if (!m) return std::nullopt;
          return m->path.string();
        },
        media.thumb_job_tx, media.thumbnail_retries, services_.clock());
    if (queued > 0) {
      std::printf("on-demand: reported %zu needs, queued %zu new requests (pending now: %zu)\n",
                  interaction.thumbnail_needs.size(), queued, media.requested_thumbnails.size());
      std::fflush(stdout);
    }
  }

  // A drag keeps its frames coming so that auto-scroll runs without pointer motion.
  if (!view().timeline_memory.moves.empty() || !view().timeline_memory.trims.empty()) repaint()->request_repaint();

  apply_timeline_requests(*this, interaction, drop, width);
}

// ---------------------------------------------------------------- requests

void apply_timeline_requests(App& app, TimelineInteraction& in, const std::optional<TimelineDrop>& drop, float width) {
  bool seeked = false;
  if (in.select_clip) {
    app.selected_clip_id = in.select_clip;
    app.side_panel_tab = 3;
    app.selected_clip_item.reset();
  }
  if (in.seek_to) {
    app.preview.seek_to(*in.seek_to);
    seeked = true;
  }
  if (in.blade_split) {
    app.selected_clip_id = in.blade_split->first;
    app.split_clip_at_playhead(in.blade_split->second);
  }
  // A drag is one undo step: its first frame takes the snapshot; the peers
  // follow every frame; the preview and the file follow when it ends.
  using Save = ProjectSession::EditOptions::Save;
  const ProjectSession::EditOptions drag_frame{
      .snapshot = !app.timeline_drag_active, .rebuild_preview = false, .save = Save::None};
  if (in.move_clip || in.trim_clip) app.timeline_drag_active = true;
  if (in.move_clip) {
    const TimelineMoveRequest& move = *in.move_clip;
    app.session.edit(
        "Move clip",
        [&](core::Project& p) {
          core::Sequence* s = p.active_sequence();
          if (s) tools::clip_ops::move_clip(*s, move.clip_id, move.start, move.track, tools::DragRules{});
          return s != nullptr;
        },
        drag_frame);
  }
  if (in.trim_clip) {
    const TimelineTrimRequest& trim = *in.trim_clip;
    app.session.edit("Trim clip",
                     [&](core::Project& p) {
                       core::Sequence* s = p.active_sequence();
                       if (s)
                         tools::clip_ops::set_clip_span(
                             *s, trim.clip_id, trim.is_video ? tools::ClipType::Video : tools::ClipType::Audio,
                             {trim.timeline_start, trim.timeline_duration, trim.source_in, trim.source_out});
                       return s != nullptr;
                     },
                     {.snapshot = drag_frame.snapshot && !in.move_clip, .rebuild_preview = false, .save = Save::None});
  }
  if (drop) {
    app.add_media_to_timeline_at(drop->media_id, drop->time);
    const double d = duration_of(app.session.project().active_sequence());
    const double visible = visible_span(width, app.timeline_zoom);
    if (1.5 * visible < d) {
      if (auto z = fit_zoom(d, width)) {
        app.timeline_zoom = *z;
        app.timeline_scroll = 0.0;
      }
    }
  }
  if (in.drag_finished) {
    app.timeline_drag_active = false;
    // The drag's frames changed the project already; the preview and the file catch up once.
    app.session.edit("", [](core::Project&) {}, {.snapshot = false, .mark_dirty = false});
  }
  if (in.scroll_delta != 0.0) {
    const double d = duration_of(app.session.project().active_sequence());
    const double visible = visible_span(width, app.timeline_zoom);
    app.timeline_scroll = std::clamp(app.timeline_scroll + in.scroll_delta, 0.0, max_scroll(d, visible));
  }
  if (in.scroll_y_delta != 0.0f) app.timeline_scroll_y = std::max(app.timeline_scroll_y + in.scroll_y_delta, 0.0);
  if (in.zoom_delta != 0.0f) app.timeline_zoom = wheel_zoom(app.timeline_zoom, in.zoom_delta);

  using Kind = tools::ToolTrackKind;
  // Adding a track is one undo step, shown and saved with the next edit.
  const auto add_track = [&](const char* label, Kind kind) {
    app.session.edit(label,
                     [&](core::Project& p) {
                       core::Sequence* s = p.active_sequence();
                       if (!s) return false;
                       if (kind == Kind::Video)
                         s->video_tracks.push_back(core::Track::video(s->video_tracks.size()));
                       else
                         s->audio_tracks.push_back(core::Track::audio(s->audio_tracks.size()));
                       return true;
                     },
                     {.mark_dirty = false, .rebuild_preview = false, .save = Save::None});
  };
  if (in.add_video_track) add_track("Add video track", Kind::Video);
  if (in.add_audio_track) add_track("Add audio track", Kind::Audio);
  // Removing or hiding a track changes what the preview shows: it is rebuilt,
  // and a removal, being an edit, is saved like the others; hiding takes no undo step.
  const auto remove_track = [&](const char* label, Kind kind, std::uint64_t index) {
    app.session.edit(label, [&](core::Project& p) {
      core::Sequence* s = p.active_sequence();
      return s && tools::track_ops::remove_track(*s, kind, index, tools::DragRules{});
    });
  };
  if (in.remove_video_track) remove_track("Remove video track", Kind::Video, *in.remove_video_track);
  if (in.remove_audio_track) remove_track("Remove audio track", Kind::Audio, *in.remove_audio_track);
  const auto toggle_track = [&](Kind kind, std::uint64_t index) {
    app.session.edit("",
                     [&](core::Project& p) {
                       core::Sequence* s = p.active_sequence();
                       return s && tools::track_ops::toggle_track(*s, kind, index);
                     },
                     {.snapshot = false, .save = Save::None});
  };
  if (in.toggle_video_track) toggle_track(Kind::Video, *in.toggle_video_track);
  if (in.toggle_audio_track) toggle_track(Kind::Audio, *in.toggle_audio_track);

  if (app.preview.is_playing || seeked) {
    const double d = duration_of(app.session.project().active_sequence());
    const double visible = visible_span(width, app.timeline_zoom);
    app.timeline_scroll = clamp_scroll(follow_playhead(app.timeline_scroll, app.preview.playhead, visible), d, visible);
  }
}

}  // namespace ve::app
