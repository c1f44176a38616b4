// The timeline panel in the editor: the view draws the toolbar and the tracks
// from the areas it is handed, and its requests change the project here, the
// one place where a frame's timeline requests are carried out.
#include "timeline_requests.hpp"

#include <imgui.h>

#include <algorithm>

#include "ui/editor_view.hpp"
#include "ve/tools/clip_ops.hpp"
#include "ve/tools/track_ops.hpp"

namespace ve::app {

namespace {

double duration_of(const core::Sequence* s) { return s ? s->duration() : 0.0; }

}  // namespace

void App::timeline_panel_ui() {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const Rect panel{origin.x, origin.y, avail.x, avail.y};
  const TimelinePanelFields fields{timeline_zoom,      timeline_scroll, timeline_scroll_y,
                                   timeline_width,     timeline_tool,   selected_clip_id,
                                   track_height_scale, show_waveforms,  show_thumbnails};
  const ToolFlags flags = timeline_toolbar_ui(panel, fields, session, preview);
  if (flags.delete_clicked) delete_selection();
  if (flags.undo_clicked) session.undo();
  if (flags.redo_clicked) session.redo();
  auto requests = timeline_tracks_ui(panel, fields, session, preview, media, textures(), view().timeline_memory,
                                     services_.clock, repaint());
  if (requests) apply_timeline_requests(*this, requests->interaction, requests->drop, requests->width);
}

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
