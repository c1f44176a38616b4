// The timeline canvas: the ruler, the stack of track rows with their headers
// and clips, the filler and the two scrollbars. It draws from the frame's copy
// of the sequence and only records requests.
//
// Sections, in file order:
//   painting      the playhead, group marks, clips with their waveforms,
//                 thumbnails and keyframes
//   interaction   clicks and drags on clips, the row headers, empty row space
//   rows          a video or audio row, a text row
//   canvas        the ruler, the stack of rows, the filler and the scrollbars
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "ui/widgets.hpp"
#include "ui/geometry.hpp"
#include "ui/hit_area.hpp"
#include "ui/timeline_panel.hpp"

namespace ve::app {

namespace {

const TimelineColours& colours() { return palette().timeline; }

ImVec2 v2(float x, float y) { return ImVec2(x, y); }

// Everything a row needs besides its own track.
struct RowContext {
  // The references tie a context to one frame: in is read, out collects the requests, and selected
  // and memory outlive the frame and are changed in place.
  const TimelineCanvasInput& in;
  TimelineInteraction& out;
  std::optional<std::string>& selected;
  TimelineMemory& memory;
  std::map<std::string, std::vector<double>>& frame_times;  // per media, built once a frame
  // The key under which memory.trims holds the current trim, shared by all clips, so one trim runs
  // at a time.
  ImGuiID trim_id;
  bool drag_allowed;
};

// Where a row's lane (right of its header) starts, and its middle.
float lane_left(const Rect& row) { return row.left() + kTrackHeaderWidth; }
float mid_y(const Rect& row) { return (row.top() + row.bottom()) * 0.5f; }

// ---------------------------------------------------------------- painting

void draw_playhead_line(ImDrawList* dl, const Rect& row, const TimelineCanvasInput& in) {
  // The mapping from time to screen used throughout the canvas: seconds past the scroll position
  // times pixels per second. With a lane starting at 200, a playhead at 5 s, a scroll of 2 s and a
  // zoom of 50 the line is at 200 + 3 * 50 = 350.
  const float x = static_cast<float>(lane_left(row) + (in.playhead - in.scroll) * in.zoom);
  // Outside the lane the line is left out, not moved to the edge, so it does not cross the header.
  if (x < lane_left(row) || x > row.right()) return;
  dl->AddLine(v2(x, row.top()), v2(x, row.bottom()), colours().playhead_glow.to_u32(), 3.0f);
  dl->AddLine(v2(x, row.top()), v2(x, row.bottom()), colours().playhead.to_u32(), 1.5f);
}

// Dashes of 3 pixels with gaps of 2 along the top and bottom edge, the last one cut at the clip's
// end: from 10 to 22 they cover 10 to 13, 15 to 18 and 20 to 22.
void draw_group_mark(ImDrawList* dl, float vl, float vr, float y0, float y1) {
  for (float x = vl; x < vr; x += 5.0f) {
    const float e = std::min(x + 3.0f, vr);
    dl->AddLine(v2(x, y0), v2(e, y0), colours().playhead.to_u32(), 1.5f);
    dl->AddLine(v2(x, y1), v2(e, y1), colours().playhead.to_u32(), 1.5f);
  }
}

// A track that exists but holds no keyframes does not count.
bool has_keyframes(const std::vector<core::KeyframeTrack>& tracks) {
  return std::any_of(tracks.begin(), tracks.end(), [](const auto& k) { return !k.keyframes.empty(); });
}

// The times keep the order of the thumbnail list, because the tiles' frame numbers are used as
// indices into that same list. A file without thumbnails is remembered with an empty list. The
// reference stays valid while other files are added, as map elements do not move.
const std::vector<double>& times_of(RowContext& ctx, const std::string& media_id) {
  auto it = ctx.frame_times.find(media_id);
  if (it != ctx.frame_times.end()) return it->second;
  std::vector<double> times;
  if (ctx.in.thumbnails) {
    if (auto list = ctx.in.thumbnails->find(media_id); list != ctx.in.thumbnails->end()) {
      times.reserve(list->second.size());
      for (const auto& [t, tex] : list->second) times.push_back(t);
    }
  }
  return ctx.frame_times.emplace(media_id, std::move(times)).first->second;
}

// A clip narrower than its two rounded corners shows only its body: at that
// width shadow, highlight and outline are indistinguishable from it, and a
// zoomed-out timeline of thousands of clips draws a quarter of the vertices.
constexpr float kSolidBelow = 6.0f;

void paint_video_clip(ImDrawList* dl, RowContext& ctx, const core::VideoClip& clip, const ClipSpan& s, float y0,
                      float y1, float a, bool selected, bool hovered) {
  const float vl = s.vl, vr = s.vr;
  // The narrow case leaves before the thumbnails, so such a clip asks for no frames either.
  if (vr - vl < kSolidBelow) {
    const Color32 body = selected  ? colours().video_clip_selected
                         : hovered ? colours().video_clip_hovered
                                   : colours().video_clip;
    dl->AddRectFilled(v2(vl, y0), v2(vr, y1), body.to_u32());
    return;
  }
  // The layers go from back to front: shadow one pixel lower, body, pictures, sheen, outline,
  // label, corner marks, badges and group mark. A layer moved up in the code would disappear under
  // the next.
  dl->AddRectFilled(v2(vl, y0 + 1), v2(vr, y1 + 1), colours().clip_shadow.to_u32(), 3.0f);
  const Color32 body = selected  ? colours().video_clip_selected
                       : hovered ? colours().video_clip_hovered
                                 : colours().video_clip;
  dl->AddRectFilled(v2(vl, y0), v2(vr, y1), body.to_u32(), 3.0f);

  if (ctx.in.show_thumbnails && vr - vl >= 20.0f) {
    const std::string& media = clip.media_id.str();
    const std::vector<double>& times = times_of(ctx, media);
    // The strip decides which tiles to draw and which times are still needed; this function turns
    // the tiles into images and passes the needs on.
    const ThumbnailStrip strip = thumbnail_strip(clip, vl, vr, y0, y1, a, ctx.in.scroll, ctx.in.zoom, times);
    const TextureCache* textures = ctx.in.textures;
    // Stays null without a texture cache, so a tile then never reaches the lookup below through a
    // missing cache.
    const std::vector<std::pair<double, std::string>>* frames = nullptr;
    if (ctx.in.thumbnails && textures) {
      if (auto it = ctx.in.thumbnails->find(media); it != ctx.in.thumbnails->end()) frames = &it->second;
    }
    const TextureHandle* poster = nullptr;
    if (ctx.in.media_thumbnails && textures) {
      if (auto it = ctx.in.media_thumbnails->find(media); it != ctx.in.media_thumbnails->end())
        poster = textures->get(it->second);
    }
    for (const ThumbnailTile& t : strip.tiles) {
      const ImVec2 p0(t.x0, y0 + 3), p1(t.x1, y1 - 3);
      // A tile with a chosen frame uses that frame and any other the file's poster. If the chosen
      // name no longer holds a texture, the tile becomes a placeholder and does not fall back to
      // the poster. The right texture coordinate u1 crops the picture when it is below 1.
      const TextureHandle* tex = (t.frame && frames) ? textures->get((*frames)[*t.frame].second) : poster;
      if (tex)
        dl->AddImage(tex->imgui_id(), p0, p1, v2(0, 0), v2(t.u1, 1));
      else
        dl->AddRectFilled(p0, p1, colours().thumbnail_placeholder.to_u32());
    }
    // The needs are recorded with their file, even where a poster or placeholder fills the tile
    // for now.
    for (double need : strip.needs) ctx.out.thumbnail_needs.emplace_back(media, need);
  }

  dl->AddRectFilled(v2(vl, y0), v2(vr, y0 + 1.5f), colours().video_clip_sheen.to_u32(), 3.0f,
                    ImDrawFlags_RoundCornersTop);
  const bool idle = !selected && !hovered;
  stroke_inside(dl, v2(vl, y0), v2(vr, y1), idle ? colours().video_clip_edge : colours().clip_edge_active,
                selected ? 1.5f : 0.5f, 3.0f);
  if (vr - vl > 50.0f) {
    draw_text(dl, proportional_font(), 8.0f, v2(vr - 4, y1 - 3), v2(1, 1), colours().duration_text,
              duration_label(clip.timeline_duration));
  }
  if (selected) {
    const ImU32 c = colours().clip_edge_active.to_u32();
    dl->AddRectFilled(v2(vl, y0), v2(vl + 3, y0 + 3), c);
    dl->AddRectFilled(v2(vr - 3, y0), v2(vr, y0 + 3), c);
    dl->AddRectFilled(v2(vl, y1 - 3), v2(vl + 3, y1), c);
    dl->AddRectFilled(v2(vr - 3, y1 - 3), v2(vr, y1), c);
  }
  // Badges fill up from the right, at 6, 14 and 22 pixels from the edge. The slot moves only when
  // a badge is drawn, so a missing one leaves no gap.
  float slot = vr - 6.0f;
  auto badge = [&](Color32 c) {
    dl->AddCircleFilled(v2(slot, y0 + 6), 3.0f, c.to_u32());
    slot -= 8.0f;
  };
  if (has_keyframes(clip.keyframes)) badge(colours().keyframes_badge);
  if (!clip.effects.empty()) badge(colours().effects_badge);
  if (clip.transition_in || clip.transition_out) badge(colours().transition_badge);
  if (clip.group_id) draw_group_mark(dl, vl, vr, y0, y1);
}

void paint_audio_clip(ImDrawList* dl, const RowContext& ctx, const core::AudioClip& clip, const ClipSpan& s, float y0,
                      float y1, float a, float r, bool selected, bool hovered) {
  const float vl = s.vl, vr = s.vr;
  if (vr - vl < kSolidBelow) {
    const Color32 body = selected  ? colours().audio_clip_selected
                         : hovered ? colours().audio_clip_hovered
                                   : colours().audio_clip;
    dl->AddRectFilled(v2(vl, y0), v2(vr, y1), body.to_u32());
    return;
  }
  dl->AddRectFilled(v2(vl, y0 + 1), v2(vr, y1 + 1), colours().clip_shadow.to_u32(), 3.0f);
  const Color32 body = selected  ? colours().audio_clip_selected
                       : hovered ? colours().audio_clip_hovered
                                 : colours().audio_clip;
  dl->AddRectFilled(v2(vl, y0), v2(vr, y1), body.to_u32(), 3.0f);
  dl->AddRectFilled(v2(vl, y0), v2(vr, y1), colours().audio_clip_tint.to_u32(), 3.0f);

  if (vr - vl > 10.0f) {
    const float mid = (y0 + y1) * 0.5f;
    const ImU32 wave = colours().waveform.to_u32();
    // The columns are computed only when waveforms are shown. A clip without samples, or hidden
    // waveforms, gets the placeholder wave below.
    const std::vector<float> cols =
        ctx.in.show_waveforms ? waveform_columns(clip, s, a, r, ctx.in.zoom) : std::vector<float>{};
    if (ctx.in.show_waveforms && !clip.waveform.empty()) {
      for (std::size_t c = 0; c < cols.size(); ++c) {
        // One column per pixel, drawn to both sides of the middle. In a clip 40 high a value of
        // 0.5 reaches 0.42 * 40 * 0.5 = 8.4 pixels each way, and silence still shows as a line
        // through the minimum of 1.
        const float half = std::max(0.42f * (y1 - y0) * cols[c], 1.0f);
        const float x = vl + static_cast<float>(c);
        dl->AddLine(v2(x, mid - half), v2(x, mid + half), wave, 1.5f);
      }
    } else {
      const std::vector<float> amp = placeholder_wave(clip, s, a, ctx.in.zoom);
      for (std::size_t c = 0; c < amp.size(); ++c) {
        const float half = 0.38f * (y1 - y0) * amp[c];
        // Unlike the real waveform, the placeholder leaves out its quiet columns: at height 40 a
        // value of 0.02 gives 0.3 pixels and is skipped. Written as a negation, the test also
        // drops a value that is not a number.
        if (!(half > 0.5f)) continue;
        const float x = vl + static_cast<float>(c);
        dl->AddLine(v2(x, mid - half), v2(x, mid + half), wave, 1.2f);
      }
    }
  }

  dl->AddRectFilled(v2(vl, y0), v2(vr, y0 + 1), colours().audio_clip_sheen.to_u32(), 3.0f, ImDrawFlags_RoundCornersTop);
  const bool idle = !selected && !hovered;
  stroke_inside(dl, v2(vl, y0), v2(vr, y1), idle ? colours().audio_clip_edge : colours().audio_clip_selected,
                selected ? 1.5f : 0.5f, 3.0f);
  // The same scheme as on video clips, but tighter: the slots lie at 5 and 11 pixels from the
  // right edge.
  float slot = vr - 5.0f;
  auto badge = [&](Color32 c) {
    dl->AddCircleFilled(v2(slot, y0 + 5), 2.5f, c.to_u32());
    slot -= 6.0f;
  };
  if (has_keyframes(clip.keyframes)) badge(colours().keyframes_badge);
  if (!clip.effects.empty()) badge(colours().effects_badge);
  // Two rings whose centres are 4 pixels apart overlap like links of a chain and mark a clip tied
  // to a video clip.
  if (clip.linked_video_id) {
    const ImU32 ring = colours().link_rings.to_u32();
    dl->AddCircle(v2(vl + 4, y0 + 6), 3.0f, ring, 0, 1.5f);
    dl->AddCircle(v2(vl + 8, y0 + 6), 3.0f, ring, 0, 1.5f);
  }
  if (clip.group_id) draw_group_mark(dl, vl, vr, y0, y1);
}

void paint_text_clip(ImDrawList* dl, const core::TextClip& clip, const ClipSpan& s, float y0, float y1, bool selected,
                     bool hovered) {
  const Color32 body = selected  ? colours().text_clip_selected
                       : hovered ? colours().text_clip_hovered
                                 : colours().text_clip;
  dl->AddRectFilled(v2(s.vl, y0), v2(s.vr, y1), body.to_u32(), 3.0f);
  if (selected) {
    dl->AddRectFilled(v2(s.vl, y0), v2(s.vr, y1), colours().text_clip_selected_fill.to_u32());
    stroke_inside(dl, v2(s.vl, y0), v2(s.vr, y1), colours().text_clip_selected, 1.5f, 0.0f);
  }
  // The caption gets the clip's width less 3 pixels on both sides, so 44 for a clip of 50. For a
  // clip under 6 pixels this is negative. When no caption comes back, the clip stays blank.
  if (auto caption = text_caption(clip.text, (s.vr - 3) - (s.vl + 3))) {
    draw_text(dl, proportional_font(), 9.0f, v2(s.vl + 3, (y0 + y1) * 0.5f), v2(0, 0.5f), colours().text, *caption);
  }
}

// ---------------------------------------------------------------- interaction

std::optional<float> pointer_x() {
  if (!ImGui::IsMousePosValid()) return std::nullopt;
  return ImGui::GetIO().MousePos.x;
}

// The toolkit keeps the farthest travel since the press, squared. With its default threshold of 6,
// a press that moved 5 pixels counts as a click (25 < 36) and one that moved 7 does not, even if
// it came back to where it began.
bool is_click(bool pressed) {
  const float threshold = ImGui::GetIO().MouseDragThreshold;
  return pressed && ImGui::GetIO().MouseDragMaxDistanceSqr[0] < threshold * threshold;
}

// One video or audio clip: its widget, cursor, click and drag; returns whether it is hovered.
template <class Clip>
bool clip_widget(RowContext& ctx, const Clip& clip, bool is_video, const Rect& row, std::uint64_t track_index,
                 std::uint64_t track_count, float row_height, const ClipSpan& s, float y0, float y1) {
  const TimelineCanvasInput& in = ctx.in;
  const std::string& id = clip.id.str();
  // The kind comes before the clip's id, so a video and an audio clip with equal ids would still
  // be two widgets.
  ImGui::PushID(is_video ? "video_clip" : "audio_clip");
  ImGui::PushID(id.c_str());
  ImGui::SetCursorScreenPos(v2(s.vl, y0));
  // A side is at least one pixel, as the toolkit cannot work with an item of no size.
  const bool pressed = invisible_button("##clip", v2(std::max(s.vr - s.vl, 1.0f), std::max(y1 - y0, 1.0f)));
  ImGui::PopID();
  ImGui::PopID();
  // These questions concern the last item submitted, so no other widget may come between the
  // button and the last of them, the deactivation test at the end.
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  // Active alone begins with the press; the drag begins once the pointer has passed the toolkit's
  // threshold.
  const bool dragged = active && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  const ImGuiIO& io = ImGui::GetIO();
  const std::optional<float> px = pointer_x();

  auto trim = ctx.memory.trims.find(ctx.trim_id);
  const bool trimming_this = trim != ctx.memory.trims.end() && trim->second.clip_id == id;
  // The zone is also asked for while dragging, since the pointer may run ahead of the clip and no
  // longer hover it.
  const ClipHitZone zone = clip_hit_zone(px, s.vl, s.vr, in.tool, hovered || dragged);

  // Cursor: the first rule that applies.
  if (in.tool == TimelineTool::Blade && hovered)
    ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  else if (trimming_this)
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  else if (in.tool == TimelineTool::Trim && hovered)
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  else if (zone != ClipHitZone::Body && (hovered || dragged))
    ImGui::SetMouseCursor(dragged ? ImGuiMouseCursor_ResizeAll : ImGuiMouseCursor_ResizeEW);
  else if (dragged)
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  else if (hovered)
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  // The blade only asks for a split and leaves the selection alone; the other tools select.
  if (is_click(pressed)) {
    if (in.tool == TimelineTool::Blade) {
      if (px) {
        // Turns the pointer into a time: 150 pixels into the lane at a scroll of 1 s and a zoom of
        // 50 is 1 + 3 = 4 s. The guard below keeps a cut away from both ends, so neither piece
        // becomes too short.
        const double t = in.scroll + (*px - lane_left(row)) / in.zoom;
        if (clip.timeline_start + kBladeEdgeGuard < t &&
            t < clip.timeline_start + clip.timeline_duration - kBladeEdgeGuard)
          ctx.out.blade_split = std::pair{id, t};
      }
    } else {
      ctx.selected = id;
      ctx.out.select_clip = id;
      // A click on a video clip also asks for the playhead at its start; a click on an audio clip
      // leaves the playhead where it is.
      if (is_video) ctx.out.seek_to = clip.timeline_start;
    }
  }

  bool started_now = false;
  if (dragged && ctx.drag_allowed) {
    auto move = ctx.memory.moves.find(in.move_drag_id);
    // A record of any clip blocks a new one, so a single clip is moved or trimmed at a time and
    // the kind of drag stays fixed until it ends.
    const bool has_record = (trim != ctx.memory.trims.end()) || move != ctx.memory.moves.end();
    if (!has_record) {
      ctx.selected = id;
      ctx.out.select_clip = id;
      if (zone == ClipHitZone::Body) {
        // The record keeps the clip's start from before the drag. Requests are worked out from it
        // plus the summed travel, so they do not build on a position that earlier requests have
        // already shifted.
        ctx.memory.moves[in.move_drag_id] = ClipMoveDrag{id, clip.timeline_start, clip.track_index, 0.0, true};
      } else {
        ctx.memory.trims[ctx.trim_id] = ClipTrimDrag{
            id,   clip.timeline_start,           clip.timeline_duration, clip.source_in, clip.source_out, 0.0,
            true, zone == ClipHitZone::RightEdge};
      }
      started_now = true;
    }
  }

  if (dragged && ctx.drag_allowed) {
    // The travel before the drag threshold counts too, so the clip stays under the pointer.
    const float dx = started_now ? io.MousePos.x - io.MouseClickedPos[0].x : io.MouseDelta.x;
    // Looked up again, because the iterator from above still says "not found" when the record was
    // only just added.
    trim = ctx.memory.trims.find(ctx.trim_id);
    if (trim != ctx.memory.trims.end()) {
      if (trim->second.clip_id == id) {
        // Pixels become seconds: 20 pixels at a zoom of 50 add 0.4 s. The sum is kept unlimited,
        // and trim_values turns it into the new ends.
        trim->second.delta += dx / in.zoom;
        double speed = 1.0;
        // Only a clip type with a speed member supplies one; for the others the check fails while
        // compiling and the speed stays 1.
        if constexpr (requires { clip.speed; }) speed = clip.speed;
        const TrimValues v = trim_values(trim->second, speed, clip.source_duration);
        ctx.out.trim_clip =
            TimelineTrimRequest{id, is_video, v.timeline_start, v.timeline_duration, v.source_in, v.source_out};
      }
    } else if (auto move = ctx.memory.moves.find(in.move_drag_id);
               move != ctx.memory.moves.end() && move->second.clip_id == id) {
      // Without a usable pointer position the clip stays on its own track.
      std::uint64_t target = track_index;
      if (px && ImGui::IsMousePosValid()) {
        // Within 40 pixels of the lane's ends the view scrolls by 8 pixels' worth of time per
        // frame, so the pace depends on the frame rate but looks the same at different zooms.
        if (*px > row.right() - 40.0f) ctx.out.scroll_delta += 8.0 / in.zoom;
        if (*px < lane_left(row) + 40.0f) ctx.out.scroll_delta -= 8.0 / in.zoom;
        target = move_target_track(is_video, track_index, track_count, io.MousePos.y, row.top(), row_height);
      }
      move->second.delta += dx / in.zoom;
      // The start is limited to 0 but the sum is not. A clip from 1 s dragged by -3 s rests at 0
      // and moves again only after the pointer has come back 2 s.
      ctx.out.move_clip =
          TimelineMoveRequest{id, std::max(move->second.initial_start + move->second.delta, 0.0), target};
    }
  }

  // Letting go ends the drag. Without a record it was a plain click, so drag_finished is not
  // raised. Both maps are cleared, since a record left behind would block the next drag.
  if (ImGui::IsItemDeactivated()) {
    if (!ctx.memory.moves.empty() || !ctx.memory.trims.empty()) ctx.out.drag_finished = true;
    ctx.memory.moves.clear();
    ctx.memory.trims.clear();
  }
  return hovered;
}

// The header of a video or audio row: fill, grip, name, eye and menu buttons.
void row_header(RowContext& ctx, ImDrawList* dl, const Rect& row, bool is_video, std::uint64_t index,
                const core::Track& track) {
  // The buttons are placed by fixed offsets from the row's left edge. They are submitted before
  // the clips and the row's background, so they get the pointer first.
  const float l = row.left(), m = mid_y(row);
  dl->AddRectFilled(v2(l, row.top()), v2(l + kTrackHeaderWidth, row.bottom()), colours().header_fill.to_u32());
  dl->AddLine(v2(l + kTrackHeaderWidth + 0.5f, row.top()), v2(l + kTrackHeaderWidth + 0.5f, row.bottom()),
              colours().divider.to_u32());
  dl->AddLine(v2(l, row.bottom() - 0.5f), v2(l + kTrackHeaderWidth, row.bottom() - 0.5f),
              colours().header_rule.to_u32());
  const float dy = is_video ? 4.0f : 3.0f;
  for (float gx : {l + 10.0f, l + 14.0f})
    for (float gy : {m - dy, m, m + dy}) dl->AddCircleFilled(v2(gx, gy), 1.2f, colours().grip.to_u32());
  // The one flag is_muted stands for a hidden video row as well as for a silent audio row.
  const bool hidden = track.is_muted;
  draw_text(dl, proportional_font(), 11.0f, v2(l + 24, m), v2(0, 0.5f),
            hidden ? colours().hidden_track_name : colours().track_name, track.name);

  const char* kind = is_video ? "v" : "a";
  // The kind's letter and the row's index together name the button, so video row 0 and audio row 0
  // do not share an id.
  const std::string eye_id = std::string(kind) + "_eye";
  ImGui::PushID(eye_id.c_str());
  ImGui::PushID(static_cast<int>(index));
  // A hit area of 20 by 20 centred on the glyph, hence the 10 taken off both coordinates.
  ImGui::SetCursorScreenPos(v2(l + 104 - 10, m - 10));
  const bool eye = invisible_button("##b", v2(20, 20));
  const bool eye_hover = ImGui::IsItemHovered();
  ImGui::PopID();
  ImGui::PopID();
  if (eye_hover) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  draw_glyph(dl, hidden ? 0xE224 : 0xE220, 13.0f, v2(l + 104, m),
             hidden      ? colours().hidden_glyph
             : eye_hover ? colours().header_glyph_hovered
                         : colours().header_glyph);
  // Only the row's index is recorded, in the field for its kind; the track itself is not changed
  // here.
  if (eye) (is_video ? ctx.out.toggle_video_track : ctx.out.toggle_audio_track) = index;

  const std::string menu_btn = std::string(kind) + "_menu_btn";
  const std::string menu_popup = std::string(kind) + "_track_menu";
  ImGui::PushID(menu_btn.c_str());
  ImGui::PushID(static_cast<int>(index));
  ImGui::SetCursorScreenPos(v2(l + 126 - 10, m - 10));
  const bool menu = invisible_button("##b", v2(20, 20));
  const bool menu_hover = ImGui::IsItemHovered();
  // Has to be read while the menu button is still the last item: the popup opens with its corner
  // at the button's lower left.
  const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
  ImGui::PopID();
  ImGui::PopID();
  if (menu_hover) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  draw_glyph(dl, 0xE206, 13.0f, v2(l + 126, m), menu_hover ? colours().header_glyph_hovered : colours().header_glyph);

  // A popup's id depends on the id stack, so asking, opening and drawing must happen under the
  // same two pushes.
  ImGui::PushID(menu_popup.c_str());
  ImGui::PushID(static_cast<int>(index));
  if (menu) {
    if (ImGui::IsPopupOpen("##menu")) {
      // A second click on the button closes the menu. The level is the number of popups being
      // drawn around this point, so those stay open and only the menu at or above that level goes.
      ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
    } else {
      ImGui::OpenPopup("##menu");
    }
  }
  // Placed when it appears and not in later frames.
  ImGui::SetNextWindowPos(below, ImGuiCond_Appearing);
  if (ImGui::BeginPopup("##menu")) {
    // The panels take no keyboard navigation, so the toolkit would not close the menu on Escape.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
    // The menu's toggle writes the same field as the eye button, so both lead to one request.
    track_menu_ui(20.0f, hidden, index, is_video ? ctx.out.toggle_video_track : ctx.out.toggle_audio_track,
                  is_video ? ctx.out.remove_video_track : ctx.out.remove_audio_track);
    ImGui::EndPopup();
  }
  ImGui::PopID();
  ImGui::PopID();
}

// A row's own area, after its clips: a click on empty space seeks.
void row_background(RowContext& ctx, const Rect& row, const char* id, std::uint64_t index) {
  // The toolkit gives the pointer to the first item that claims it. Submitted last, this area
  // receives only what header buttons, markers and clips left over; submitted earlier, it would
  // take their clicks.
  ImGui::PushID(id);
  ImGui::PushID(static_cast<int>(index));
  ImGui::SetCursorScreenPos(v2(row.left(), row.top()));
  const bool pressed = invisible_button("##row", v2(std::max(row.w, 1.0f), std::max(row.h, 1.0f)));
  ImGui::PopID();
  ImGui::PopID();
  const std::optional<float> px = pointer_x();
  // The header is part of the area, so a click there must be sorted out by its position. A clip
  // already picked in this frame also stops the seek.
  if (is_click(pressed) && !ctx.out.select_clip && px && *px > lane_left(row))
    ctx.out.seek_to = std::max(ctx.in.scroll + (*px - lane_left(row)) / ctx.in.zoom, 0.0);
}

template <class Clip>
std::vector<const Clip*> clips_on(const std::vector<Clip>& all, std::uint64_t track) {
  // Holds pointers into the given list in its order, so the list must not change while the row is
  // drawn. A clip whose index belongs to no track lands in no row.
  std::vector<const Clip*> out;
  for (const Clip& c : all)
    if (c.track_index == track) out.push_back(&c);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- rows

namespace {

void video_track_row_ui(RowContext& ctx, ImDrawList* dl, const Rect& row, std::uint64_t index, std::uint64_t count,
                        const core::Track& track, const std::vector<const core::VideoClip*>& clips, float row_height) {
  const TimelineCanvasInput& in = ctx.in;
  dl->AddRectFilled(v2(row.left(), row.top()), v2(row.right(), row.bottom()),
                    (index % 2 ? colours().row_fill_alt : colours().row_fill).to_u32());
  row_header(ctx, dl, row, true, index, track);
  const float a = lane_left(row);

  // Transition markers take the pointer before the clips under them.
  const auto junctions = transition_junctions(clips);
  // The markers are hit-tested here but painted after the clips, so they win the pointer and still
  // lie on top. The list carries position and hover state from one pass to the other.
  std::vector<std::pair<float, bool>> markers;  // x, hovered
  for (const auto& [left, time] : junctions) {
    const float x = static_cast<float>(a + (time - in.scroll) * in.zoom);
    // Markers outside the lane get neither a button nor a drawing.
    if (x < a || x > row.right()) continue;
    ImGui::PushID("transition_marker");
    ImGui::PushID(clips[left]->id.str().c_str());
    ImGui::SetCursorScreenPos(v2(x - 7.5f, mid_y(row) - 7.5f));
    const bool pressed = invisible_button("##m", v2(15, 15));
    ImGui::PopID();
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The marker picks the clip on its left, and only as a request: the selection that the clips
    // below are painted with is not touched here.
    if (pressed) ctx.out.select_clip = clips[left]->id.str();
    markers.emplace_back(x, hovered);
  }

  const float y0 = row.top() + 2, y1 = row.bottom() - 2;
  for (const core::VideoClip* clip : clips) {
    const ClipSpan s = clip_span(clip->timeline_start, clip->timeline_duration, in.scroll, in.zoom, a, row.right());
    if (!s.visible) continue;
    // The widget runs before the painting, so a clip clicked in this frame is already drawn as
    // selected. An empty selection equals no id.
    const bool hovered = clip_widget(ctx, *clip, true, row, index, count, row_height, s, y0, y1);
    paint_video_clip(dl, ctx, *clip, s, y0, y1, a, ctx.selected == clip->id.str(), hovered);
  }
  const float mid = mid_y(row);
  for (const auto& [x, hovered] : markers) {
    dl->AddCircleFilled(v2(x, mid), 8.0f, colours().transition_marker.to_u32());
    dl->AddTriangleFilled(v2(x - 6, mid), v2(x - 1, mid - 3.6f), v2(x - 1, mid + 3.6f), colours().playhead.to_u32());
    dl->AddTriangleFilled(v2(x + 6, mid), v2(x + 1, mid - 3.6f), v2(x + 1, mid + 3.6f), colours().playhead.to_u32());
    if (hovered) dl->AddCircle(v2(x, mid), 9.0f, colours().text.to_u32(), 0, 1.0f);
  }
  draw_playhead_line(dl, row, in);
  // The veil comes after clips, markers and playhead and dims them together; it starts at the
  // lane, so the header with its eye button stays clear.
  if (track.is_muted) dl->AddRectFilled(v2(a, row.top()), v2(row.right(), row.bottom()), colours().muted_row.to_u32());
  row_background(ctx, row, "video_row", index);
}

void audio_track_row_ui(RowContext& ctx, ImDrawList* dl, const Rect& row, std::uint64_t index, std::uint64_t count,
                        const core::Track& track, const std::vector<const core::AudioClip*>& clips, float row_height) {
  const TimelineCanvasInput& in = ctx.in;
  // The stripes are reversed against the video rows. Video row 0 is the lowest of its group and
  // plain, audio row 0 comes right below it and takes the other colour, so the pattern runs on
  // across the border.
  dl->AddRectFilled(v2(row.left(), row.top()), v2(row.right(), row.bottom()),
                    (index % 2 ? colours().row_fill : colours().row_fill_alt).to_u32());
  row_header(ctx, dl, row, false, index, track);
  const float a = lane_left(row);
  const float y0 = row.top() + 2, y1 = row.bottom() - 2;
  for (const core::AudioClip* clip : clips) {
    const ClipSpan s = clip_span(clip->timeline_start, clip->timeline_duration, in.scroll, in.zoom, a, row.right());
    if (!s.visible) continue;
    const bool hovered = clip_widget(ctx, *clip, false, row, index, count, row_height, s, y0, y1);
    paint_audio_clip(dl, ctx, *clip, s, y0, y1, a, row.right(), ctx.selected == clip->id.str(), hovered);
  }
  draw_playhead_line(dl, row, in);
  if (track.is_muted) dl->AddRectFilled(v2(a, row.top()), v2(row.right(), row.bottom()), colours().muted_row.to_u32());
  row_background(ctx, row, "audio_row", index);
}

void text_row_ui(RowContext& ctx, ImDrawList* dl, const Rect& row) {
  const TimelineCanvasInput& in = ctx.in;
  dl->AddRectFilled(v2(row.left(), row.top()), v2(row.right(), row.bottom()), colours().row_fill.to_u32());
  dl->AddRectFilled(v2(row.left(), row.top()), v2(lane_left(row), row.bottom()), colours().header_fill.to_u32());
  dl->AddLine(v2(lane_left(row) + 0.5f, row.top()), v2(lane_left(row) + 0.5f, row.bottom()),
              colours().divider.to_u32());
  draw_text(dl, proportional_font(), 10.0f, v2(row.left() + 24, mid_y(row)), v2(0, 0.5f), colours().track_name, "TEXT");
  const float y0 = row.top() + 2, y1 = row.bottom() - 2;
  // All text clips share this one row. They can be selected with a click, but have no drag, no
  // trim and no split, and the header has no buttons.
  for (const core::TextClip& clip : in.sequence->text_clips) {
    const ClipSpan s =
        clip_span(clip.timeline_start, clip.timeline_duration, in.scroll, in.zoom, lane_left(row), row.right());
    if (!s.visible) continue;
    ImGui::PushID("text_clip");
    ImGui::PushID(clip.id.str().c_str());
    ImGui::SetCursorScreenPos(v2(s.vl, y0));
    const bool pressed = invisible_button("##clip", v2(std::max(s.vr - s.vl, 1.0f), std::max(y1 - y0, 1.0f)));
    ImGui::PopID();
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    if (is_click(pressed)) {
      ctx.selected = clip.id.str();
      ctx.out.select_clip = clip.id.str();
    }
    paint_text_clip(dl, clip, s, y0, y1, ctx.selected == clip.id.str(), hovered);
  }
  draw_playhead_line(dl, row, in);
  row_background(ctx, row, "text_row", 0);
}

}  // namespace

// ---------------------------------------------------------------- canvas

void timeline_canvas_ui(const TimelineCanvasInput& in, TimelineInteraction& out, std::optional<std::string>& selected,
                        TimelineMemory& memory) {
  // The sequence is dereferenced without a test, so the caller must supply one.
  const core::Sequence& seq = *in.sequence;
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float l = origin.x, r = origin.x + avail.x, top = origin.y, bottom = origin.y + avail.y;
  const float a = l + kTrackHeaderWidth;
  const float h = in.track_height_scale;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const auto x_of = [&](double t) { return static_cast<float>(a + (t - in.scroll) * in.zoom); };

  // Ruler.
  const float rt = top, rb = top + kRulerHeight;
  ImGui::SetCursorScreenPos(v2(l, rt));
  invisible_button("##ruler", v2(std::max(r - l, 1.0f), kRulerHeight));
  const bool ruler_active = ImGui::IsItemActive();
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ruler_active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  // Seeks on the press itself and then when the held pointer moves sideways, so holding still does
  // not repeat the request. Left of the lane the time could fall below 0, hence the limit.
  if (ImGui::IsMousePosValid() && (ImGui::IsItemActivated() || (ruler_active && io.MouseDelta.x != 0.0f)))
    out.seek_to = std::max(in.scroll + (io.MousePos.x - l - kTrackHeaderWidth) / in.zoom, 0.0);

  dl->AddRectFilled(v2(l, rt), v2(r, rb), colours().header_fill.to_u32());
  dl->AddLine(v2(l, rb - 0.5f), v2(r, rb - 0.5f), colours().divider.to_u32());
  dl->AddLine(v2(a + 0.5f, rt), v2(a + 0.5f, rb), colours().divider.to_u32());
  draw_text(dl, monospace_font(), 11.0f, v2(l + 8, (rt + rb) * 0.5f), v2(0, 0.5f), colours().text,
            timecode(in.playhead));
  {
    // Ticks draw only over the clip area, the timecode stays readable over the header.
    dl->PushClipRect(v2(a, rt), v2(r, rb), true);
    for (const Tick& t : ruler_ticks(in.scroll, in.zoom, l, a, r)) {
      if (t.major) {
        dl->AddLine(v2(t.x, rb - 16.8f), v2(t.x, rb - 1), colours().tick_major.to_u32());
        // The tick at 0 is drawn without a label.
        if (t.time > 0)
          draw_text(dl, proportional_font(), 9.0f, v2(t.x, rt + 5), v2(0.5f, 0), colours().tick_label,
                    tick_label(t.time));
      } else {
        dl->AddLine(v2(t.x, rb - 8.4f), v2(t.x, rb - 1), colours().tick_minor.to_u32());
      }
    }
    for (const core::Marker& m : seq.markers) {
      const float x = x_of(m.time);
      if (x < a || x > r) continue;
      const auto ci = static_cast<std::size_t>(m.color);
      // A colour value beyond the table falls back to the first entry, so an unexpected number
      // does not read past the end.
      const ImU32 c = colours().markers[ci < std::size(colours().markers) ? ci : 0].to_u32();
      dl->AddTriangleFilled(v2(x, rb - 12), v2(x + 6, rb - 9), v2(x, rb - 6), c);
      dl->AddLine(v2(x, rb - 12), v2(x, rb), c, 1.5f);
    }
    dl->PopClipRect();
    const float px = x_of(in.playhead);
    // Drawn after the clip rectangle was lifted and with 5 pixels of tolerance, half the width of
    // its head, so the head stays whole at either end of the lane.
    if (px >= a - 5 && px <= r + 5) {
      dl->AddLine(v2(px, rt), v2(px, rb), colours().playhead_glow.to_u32(), 4.0f);
      dl->AddLine(v2(px, rt), v2(px, rb), colours().playhead.to_u32(), 1.5f);
      dl->AddTriangleFilled(v2(px - 5, rt), v2(px + 5, rt), v2(px, rt + 8), colours().playhead.to_u32());
    }
  }

  // Track area and its rows.
  const float at = rb + kRulerGap;
  // However low the window is, the rows keep the height of one video row; the scrollbar band then
  // runs past the bottom.
  const float ab = std::max(bottom - kHScrollBand, at + kVideoRowBase * h);
  const bool overflow = in.rows.needs_vscroll;
  // The rows give up a strip on the right only when they need vertical scrolling, and keep at
  // least 100 pixels in a narrow window.
  const float ar = overflow ? std::max(r - kVScrollStrip, l + 100) : std::max(r, l + 100);

  std::map<std::string, std::vector<double>> frame_times;
  const std::int64_t since_drop = [&] {
    auto it = memory.drops.find(timeline_drop_stamp_id());
    // Without an earlier drop the time counts as exactly the guard, which passes the test below.
    // After a drop, clips cannot be dragged until the guard time is over, nor while a payload is
    // still being carried.
    return it == memory.drops.end() ? kDropGuardMs : wall_clock_ms() - it->second.at_ms;
  }();
  const bool drag_allowed = ImGui::GetDragDropPayload() == nullptr && since_drop >= kDropGuardMs;

  ImGui::SetCursorScreenPos(v2(l, at));
  // The child window cuts off rows that are scrolled partly out of the area. Its own scrolling is
  // off because the offset is applied by hand below.
  ImGui::BeginChild("##timeline_rows", v2(std::max(ar - l, 1.0f), std::max(ab - at, 1.0f)), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  {
    RowContext ctx{in, out, selected, memory, frame_times, timeline_trim_drag_id(), drag_allowed};
    ImDrawList* rows_dl = ImGui::GetWindowDrawList();
    // Rows are laid out in screen coordinates from here, shifted up by the scroll offset, and each
    // advances y by its height and one pixel of gap.
    float y = at - in.scroll_y;
    if (!seq.text_clips.empty()) {
      const float th = kTextRowBase * h;
      text_row_ui(ctx, rows_dl, Rect::from_edges(l, y, ar, y + th));
      y += th + 1;
    }
    const std::uint64_t nv = seq.video_tracks.size();
    // Video tracks go from the last to the first, so the highest index is on top. The test comes
    // before the decrement, which lets an unsigned counter reach 0 and stop: three tracks give 2,
    // 1, 0 and none give no round.
    for (std::uint64_t k = nv; k-- > 0;) {
      const Rect row = Rect::from_edges(l, y, ar, y + in.rows.video_row);
      video_track_row_ui(ctx, rows_dl, row, k, nv, seq.video_tracks[k], clips_on(seq.video_clips, k),
                         in.rows.video_row);
      y += in.rows.video_row + 1;
    }
    const std::uint64_t na = seq.audio_tracks.size();
    for (std::uint64_t k = 0; k < na; ++k) {
      const Rect row = Rect::from_edges(l, y, ar, y + in.rows.audio_row);
      audio_track_row_ui(ctx, rows_dl, row, k, na, seq.audio_tracks[k], clips_on(seq.audio_clips, k),
                         in.rows.audio_row);
      y += in.rows.audio_row + 1;
    }
    // Space left under the last row is filled in the row colour. The filler is at least one video
    // row high and may reach past the area, where the child window cuts it off.
    const float remaining = std::min(ab - y, (ab - at) + 32.0f);
    if (remaining > 0.0f)
      rows_dl->AddRectFilled(v2(l, y), v2(ar, y + std::max(remaining, kVideoRowBase * h)), colours().row_fill.to_u32());
  }
  ImGui::EndChild();

  // A drag whose clip left the view ends with the button.
  if ((!memory.moves.empty() || !memory.trims.empty()) && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    // A clip out of view submits no widget, so its own deactivation test cannot run. When a clip
    // has already ended the drag in this frame, the records are gone and this is skipped.
    out.drag_finished = true;
    memory.moves.clear();
    memory.trims.clear();
  }

  // Horizontal scrollbar.
  {
    const HScrollbar bar = hscrollbar(seq.duration(), l, r, ar, in.zoom, in.scroll);
    const float band_t = ab, band_b = ab + kHScrollBand;
    const float cy = (band_t + band_b) * 0.5f;
    const ImVec2 t0(bar.thumb_x, cy - 4), t1(bar.thumb_x + bar.thumb_w, cy + 4);
    // The hit area is 6 pixels larger on all sides than the thumb, which is 8 high. It goes before
    // the band, so a press on the thumb is not taken as a press on the band.
    ImGui::SetCursorScreenPos(v2(t0.x - 6, t0.y - 6));
    invisible_button("##hscroll_thumb", v2(t1.x - t0.x + 12, t1.y - t0.y + 12));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    // A threshold of 0 lets the thumb follow from the first pixel. With 60 s to scroll on a track
    // of 300 pixels, a move of 5 pixels adds 1 s.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f))
      out.scroll_delta += bar.scrollable * io.MouseDelta.x / bar.track_w;
    ImGui::SetCursorScreenPos(v2(l, band_t));
    // A click beside the thumb turns the page by nine tenths of the visible time, so a tenth of
    // the old view stays in sight.
    if (invisible_button("##hscroll_band", v2(std::max(r - l, 1.0f), kHScrollBand)) && ImGui::IsMousePosValid()) {
      if (io.MousePos.x < t0.x)
        out.scroll_delta -= 0.9 * bar.visible;
      else if (io.MousePos.x > t1.x)
        out.scroll_delta += 0.9 * bar.visible;
    }
    dl->AddRectFilled(t0, t1, (hot ? colours().scroll_thumb_hot : colours().scroll_thumb).to_u32(), 4.0f);
  }

  // Vertical scrollbar.
  if (overflow && r - ar > 1.0f) {
    // Works like the horizontal bar, but in pixels: per_pixel is how far the content moves for one
    // pixel of pointer travel.
    const VScrollbar bar = vscrollbar(at, ab, in.rows.content, in.rows.overflow, in.scroll_y);
    const float cx = (ar + r) * 0.5f;
    const ImVec2 t0(cx - 4, bar.thumb_y), t1(cx + 4, bar.thumb_y + bar.thumb_h);
    ImGui::SetCursorScreenPos(v2(t0.x - 6, t0.y - 6));
    invisible_button("##vscroll_thumb", v2(t1.x - t0.x + 12, t1.y - t0.y + 12));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f))
      out.scroll_y_delta += bar.per_pixel * io.MouseDelta.y;
    ImGui::SetCursorScreenPos(v2(ar, at));
    if (invisible_button("##vscroll_strip", v2(r - ar, std::max(ab - at, 1.0f))) && ImGui::IsMousePosValid()) {
      // A page is measured by the visible height of the rows, again with a tenth left over.
      const float visible = ab - at;
      if (io.MousePos.y < t0.y)
        out.scroll_y_delta -= 0.9f * visible;
      else if (io.MousePos.y > t1.y)
        out.scroll_y_delta += 0.9f * visible;
    }
    dl->AddRectFilled(t0, t1, (hot ? colours().scroll_thumb_hot : colours().scroll_thumb).to_u32(), 4.0f);
  }
}

}  // namespace ve::app
