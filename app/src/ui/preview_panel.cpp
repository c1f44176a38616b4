/*
 * Draws the preview canvas with ImGui and turns pointer drags on it into edits of the selected
 * clip. The panel entry point gathers the text overlays, the mask and the selection from the
 * active sequence, then hands them as plain values to the canvas function, which paints them and
 * fills two optional drag results. Those results are written back to the project only after the
 * drawing is done, so a drag shows from the next frame on. Each frame applies just that frame's
 * pointer movement to the clip's stored position or scale, so no drag state is kept between
 * frames.
 */
#include "ui/preview_panel.hpp"
#include "ui/hit_area.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>

#include "preview/preview_area.hpp"
#include "project/project_session.hpp"
#include "fonts.hpp"
#include "ui/widgets.hpp"
#include "ve/base/utf8.hpp"

namespace ve::app {

namespace {

const PreviewColours& colours() { return palette().preview; }

// The monospace names win over italic, and italic falls back to the proportional font when no
// italic one is installed. Bold picks no font here: draw_text_overlay thickens the text by drawing
// it several times.
ImFont* overlay_font(const TextOverlay& o) {
  if (o.font == "mono" || o.font == "monospace") return monospace_font();
  if (o.italic) return installed_fonts().italic ? installed_fonts().italic : proportional_font();
  return proportional_font();
}

ImVec2 measure(ImFont* font, float size, std::string_view text) {
  // Empty text keeps the height of one line, so its background and its drag box don't collapse to
  // nothing.
  if (text.empty()) return ImVec2(0, size);
  // FLT_MAX as the width limit means the text has no maximum width. The end pointer is passed
  // because a string_view need not end in a null byte.
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void add_text(ImDrawList* dl, ImFont* font, float size, ImVec2 at, Color32 c, std::string_view text) {
  if (text.empty()) return;
  dl->AddText(font, size, at, c.to_u32(), text.data(), text.data() + text.size());
}

// Draws the text one character at a time in a single row centred on the anchor, so that characters
// touching the mask can be faint while the rest keep their colour. The clip's alignment,
// background, shadow, stroke and bold are not applied on this path.
void draw_masked_text(ImDrawList* dl, const TextOverlay& o, const Rect& canvas, ImFont* font, float size, ImVec2 anchor,
                      ImVec2 block, Color32 colour) {
  float x = anchor.x - block.x * 0.5f;
  // Split into code points, so that a character of several UTF-8 bytes is measured and drawn as a
  // whole.
  const std::u32string chars = base::utf8::to_u32(base::utf8::from_lossy(o.text));
  Color32 faint = colour;
  faint.a = 60;
  for (char32_t ch : chars) {
    std::string one;
    base::utf8::append_code_point(one, ch);
    const ImVec2 cs = measure(font, size, one);
    const float cx = x + cs.x * 0.5f;
    // The mask polygons are stored as fractions of the canvas, so the character's half size is
    // turned into fractions too: a character 20 wide on a canvas 800 wide gives hw = 0.0125.
    const float hw = cs.x * 0.5f / canvas.w, hh = cs.y * 0.5f / canvas.h;
    const float nx = (cx - canvas.x) / canvas.w, ny = (anchor.y - canvas.y) / canvas.h;
    // Five probes, the centre and the middle of each edge. One of them inside the mask is enough
    // to make the whole character faint.
    const std::vector<ImVec2> probes = {ImVec2(nx, ny), ImVec2(nx - hw, ny), ImVec2(nx + hw, ny), ImVec2(nx, ny - hh),
                                        ImVec2(nx, ny + hh)};
    const bool behind = any_point_masked(probes, o.mask_polygons, o.mask_bounds);
    add_text(dl, font, size, ImVec2(cx - cs.x * 0.5f, anchor.y - cs.y * 0.5f), behind ? faint : colour, one);
    // Moves on by the width of this character alone, so the next one starts where this one ends.
    x += cs.x;
  }
  for (const auto& poly : o.mask_polygons) {
    // Fewer than three points enclose no area; point_in_polygon treats such polygons as empty as
    // well.
    if (poly.size() < 3) continue;
    std::vector<ImVec2> pts;
    for (const auto& [px, py] : poly) pts.emplace_back(canvas.x + px * canvas.w, canvas.y + py * canvas.h);
    dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), colours().text_mask_outline, ImDrawFlags_Closed, 2.0f);
  }
  draw_text(dl, proportional_font(), 12.0f, ImVec2(canvas.x + 10, canvas.bottom() - 25), ImVec2(0.0f, 0.5f),
            colours().text_mask_label, "\U0001F3AD Text-behind mask active");
}

void draw_mask_overlay(ImDrawList* dl, const MaskOverlay& mask, double playhead, const Rect& c) {
  const core::PolygonList* polygons = mask_polygons_at(mask, playhead);
  if (!polygons || polygons->empty()) return;
  for (const auto& poly : *polygons) {
    if (poly.size() < 3) continue;
    // Long outlines are thinned: with a step of 3, ten points leave the indices 0, 3, 6 and 9, and
    // the closed polyline joins the last to the first. The step must be at least 1, or the loop
    // below would never end.
    const std::size_t step = outline_step(poly.size());
    std::vector<ImVec2> pts;
    for (std::size_t i = 0; i < poly.size(); i += step)
      pts.emplace_back(c.x + poly[i].first * c.w, c.y + poly[i].second * c.h);
    dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), colours().mask_outline, ImDrawFlags_Closed, 3.0f);
  }
  // The bounds are canvas fractions as well: min_x 0.25 and width 0.5 on a canvas at x = 100 that
  // is 800 wide give a rectangle from 300 to 700.
  if (mask.bounds) {
    const auto& b = *mask.bounds;
    dl->AddRect(ImVec2(c.x + b.min_x * c.w, c.y + b.min_y * c.h),
                ImVec2(c.x + (b.min_x + b.width) * c.w, c.y + (b.min_y + b.height) * c.h), colours().mask_bounds, 2.0f,
                0, 1.0f);
  }
  // The label's box runs from 33 to 17 above the canvas bottom; the text below is placed at 25,
  // its middle.
  dl->AddRectFilled(ImVec2(c.x + 8, c.bottom() - 33), ImVec2(c.x + 128, c.bottom() - 17), colours().mask_label_fill,
                    3.0f);
  const std::string text = mask.object_class.empty() ? std::string("Mask active") : "Mask: " + mask.object_class;
  draw_text(dl, proportional_font(), 10.0f, ImVec2(c.x + 14, c.bottom() - 25), ImVec2(0.0f, 0.5f), colours().mask_label,
            text);
}

// A drag area: true while it is being dragged; the pointer's movement comes with it.
bool drag_area(const char* id_text, ImGuiID id, const Rect& box, ImGuiMouseCursor cursor) {
  // A box without area has nothing to grab, so no button is submitted for it.
  if (box.width() <= 0.0f || box.height() <= 0.0f) return false;
  // This moves the window's layout cursor and leaves it moved; preview_canvas_ui puts it back once
  // the handles are done.
  ImGui::SetCursorScreenPos(ImVec2(box.left(), box.top()));
  ImGui::PushID(static_cast<int>(id));
  invisible_button(id_text, ImVec2(box.width(), box.height()));
  ImGui::PopID();
  // Active is tested besides hovered because the pointer can run out of the box during a drag and
  // should keep its shape.
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(cursor);
  return ImGui::IsItemActive();
}

// The grab square is 16 wide around the point, while the visible handle is 10 wide, so a near miss
// of 3 pixels still catches it.
Rect square_at(float x, float y) { return Rect{x - 8, y - 8, 16, 16}; }

// Shows the box of the selected video clip with a drag area for its body, four sides and four
// corners. Each drag yields a changed box, which transform_from_box converts back to the clip's
// scale and position.
void video_handles(const CanvasSelection& sel, const Rect& c, std::uint32_t w, std::uint32_t h,
                   std::optional<TransformDragResult>& result) {
  const Rect b = transform_box(c, w, h, sel.scale_x, sel.scale_y, sel.position_x, sel.position_y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRect(ImVec2(b.left(), b.top()), ImVec2(b.right(), b.bottom()), colours().handle_outline, 2.0f, 0, 2.0f);
  const ImGuiIO& io = ImGui::GetIO();
  const bool shift = io.KeyShift;
  const float dx = io.MouseDelta.x, dy = io.MouseDelta.y;
  // The clip's id goes into the ImGui ids of the handles, so a drag begun on one clip doesn't
  // carry over to another one when the selection changes.
  const ImGuiID clip = ImHashStr(sel.id.c_str());
  // ImGui has one active item at a time, so at most one of the areas below fills this in a frame.
  std::optional<Rect> next;

  if (drag_area("preview_body_drag", clip, body_area(b), ImGuiMouseCursor_ResizeAll)) next = drag_body(b, dx, dy);
  const float mx = (b.left() + b.right()) * 0.5f, my = (b.top() + b.bottom()) * 0.5f;
  struct Side {
    BoxSide code;
    float x, y;
    ImGuiMouseCursor cursor;
  } sides[] = {{BoxSide::Top, mx, b.top(), ImGuiMouseCursor_ResizeNS},
               {BoxSide::Bottom, mx, b.bottom(), ImGuiMouseCursor_ResizeNS},
               {BoxSide::Left, b.left(), my, ImGuiMouseCursor_ResizeEW},
               {BoxSide::Right, b.right(), my, ImGuiMouseCursor_ResizeEW}};
  for (const auto& s : sides) {
    // The four sides share one button name; without the side's code on the id stack they would be
    // the same item to ImGui.
    ImGui::PushID(static_cast<int>(s.code));
    if (drag_area("preview_edge", clip, square_at(s.x, s.y), s.cursor))
      if (auto n = drag_side(b, s.code, dx, dy)) next = n;
    ImGui::PopID();
  }
  struct Corner {
    BoxCorner code;
    float x, y;
    ImGuiMouseCursor cursor;
  } corners[] = {{BoxCorner::TopLeft, b.left(), b.top(), ImGuiMouseCursor_ResizeNWSE},
                 {BoxCorner::TopRight, b.right(), b.top(), ImGuiMouseCursor_ResizeNESW},
                 {BoxCorner::BottomLeft, b.left(), b.bottom(), ImGuiMouseCursor_ResizeNESW},
                 {BoxCorner::BottomRight, b.right(), b.bottom(), ImGuiMouseCursor_ResizeNWSE}};
  for (const auto& k : corners) {
    ImGui::PushID(static_cast<int>(k.code));
    // Only the corners take the Shift state; the sides and the body ignore it.
    if (drag_area("preview_corner", clip, square_at(k.x, k.y), k.cursor))
      if (auto n = drag_corner(b, k.code, dx, dy, shift)) next = n;
    ImGui::PopID();
  }
  const ImVec2 points[] = {{mx, b.top()},       {mx, b.bottom()},     {b.left(), my},         {b.right(), my},
                           {b.left(), b.top()}, {b.right(), b.top()}, {b.left(), b.bottom()}, {b.right(), b.bottom()}};
  // Painted after the outline so that the handles cover its line. They are placed from this
  // frame's box, before the drag is applied.
  for (const ImVec2& p : points) {
    dl->AddRectFilled(ImVec2(p.x - 5, p.y - 5), ImVec2(p.x + 5, p.y + 5), colours().handle_fill, 1.0f);
    dl->AddRect(ImVec2(p.x - 5, p.y - 5), ImVec2(p.x + 5, p.y + 5), colours().handle_outline, 1.0f, 0, 1.0f);
  }
  // A handle held still gives no result, so the project isn't edited in frames without movement.
  if (next && (dx != 0.0f || dy != 0.0f)) result = transform_from_box(sel.id, *next, c, w, h);
}

void text_handle(const CanvasSelection& sel, const TextOverlay& overlay, const Rect& c,
                 std::optional<TextDragResult>& result) {
  // Size and font come from the same functions as in draw_text_overlay, so the drag box fits the
  // drawn text. A change to one has to be made in the other.
  const float size = overlay_font_size(overlay.size, c.h);
  const ImVec2 gs = measure(overlay_font(overlay), size, overlay.text);
  const Rect box = text_box(text_anchor(c, sel.position_x, sel.position_y), gs);
  ImGui::GetWindowDrawList()->AddRect(ImVec2(box.left(), box.top()), ImVec2(box.right(), box.bottom()),
                                      colours().handle_outline, 3.0f, 0, 1.5f);
  const ImGuiIO& io = ImGui::GetIO();
  if (drag_area("text_overlay_drag", ImHashStr(sel.id.c_str()), box, ImGuiMouseCursor_ResizeAll) &&
      (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f))
    result = drag_text(sel.id, sel.position_x, sel.position_y, io.MouseDelta.x, io.MouseDelta.y, c);
}

}  // namespace

void draw_text_overlay(ImDrawList* dl, const TextOverlay& o, const Rect& c) {
  // Written as a negated comparison so that a NaN opacity also draws nothing.
  if (!(o.opacity > 0.0f)) return;
  ImFont* font = overlay_font(o);
  const float size = overlay_font_size(o.size, c.h);
  const Color32 colour = with_opacity(o.color, o.opacity);
  const ImVec2 anchor = text_anchor(c, o.position_x, o.position_y);
  const ImVec2 block = measure(font, size, o.text);
  // Mask polygons switch the whole overlay to the character-by-character path.
  if (!o.mask_polygons.empty()) {
    draw_masked_text(dl, o, c, font, size, anchor, block, colour);
    return;
  }
  // From here on the order is back to front: background, shadow, stroke, then the text itself.
  const ImVec2 at = aligned_origin(anchor, block, o.align, o.vertical_align);
  if (o.background)
    dl->AddRectFilled(ImVec2(at.x - 10, at.y - 6), ImVec2(at.x + block.x + 10, at.y + block.y + 6),
                      with_opacity(*o.background, o.opacity).to_u32(), 6.0f);
  if (o.shadow) {
    Color32 s = colours().text_shadow;
    // A full opacity gives an alpha of 180 and a half gives 90. The cap keeps an opacity above 1
    // from overflowing the byte.
    s.a = static_cast<std::uint8_t>(std::min(o.opacity * 180.0f, 255.0f));
    add_text(dl, font, size, ImVec2(at.x + 3, at.y + 3), s, o.text);
  }
  if (o.stroke_color) {
    // The stroke width is given for a canvas 1080 high: a width of 4 on a canvas 540 high becomes
    // 2 pixels. Negative widths count as 0 and draw nothing.
    const float sw = std::max(o.stroke_width * c.h / 1080.0f, 0.0f);
    if (sw > 0.0f) {
      const Color32 sc = with_opacity(*o.stroke_color, o.opacity);
      // The outline is the text repeated in eight directions beneath the real one.
      const ImVec2 offsets[] = {{-sw, 0}, {sw, 0}, {0, -sw}, {0, sw}, {-sw, -sw}, {sw, -sw}, {-sw, sw}, {sw, sw}};
      for (const ImVec2& d : offsets) add_text(dl, font, size, ImVec2(at.x + d.x, at.y + d.y), sc, o.text);
    }
  }
  // Bold is imitated by four copies, each at most half a pixel away from the first.
  if (o.bold) {
    const ImVec2 offsets[] = {{0, 0}, {0.5f, 0}, {0, 0.5f}, {0.5f, 0.5f}};
    for (const ImVec2& d : offsets) add_text(dl, font, size, ImVec2(at.x + d.x, at.y + d.y), colour, o.text);
  } else {
    add_text(dl, font, size, at, colour, o.text);
  }
}

void canvas_info_label_ui(const core::Sequence& seq, std::uint64_t& side_panel_tab) {
  const std::string text =
      fmt::format("{}×{} · {:.0f}fps", seq.resolution.first, seq.resolution.second, seq.frame_rate);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 ts = text_size(text, 11.0f);
  ImGui::SetCursorScreenPos(ImVec2(at.x + 8.0f, at.y));
  if (invisible_button("##canvas_info", ts)) side_panel_tab = 4;
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("Open Canvas settings");
  }
  // Uses the rectangle of the button above, so it has to stay ahead of the Dummy, which would
  // become the last item.
  draw_text(ImGui::GetWindowDrawList(), proportional_font(), 11.0f, ImGui::GetItemRectMin(), ImVec2(0, 0),
            colours().canvas_info_text, text);
  ImGui::Dummy(ImVec2(0, 2));
}

void preview_canvas_ui(std::pair<std::uint32_t, std::uint32_t> resolution, const TextureHandle* frame,
                       const std::vector<TextOverlay>& overlays, double playhead,
                       const std::optional<MaskOverlay>& mask, const std::optional<CanvasSelection>& selection,
                       std::optional<TextDragResult>& text_result,
                       std::optional<TransformDragResult>& transform_result) {
  // Without vertical spacing the canvas area fills the remaining height exactly. The matching pop
  // is at the end, so a return added in between must pop too.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The available space can be negative in a very small window; it counts as 0 here.
  const Rect area{pos.x, pos.y, std::max(avail.x, 0.0f), std::max(avail.y, 0.0f)};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pos, ImVec2(area.right(), area.bottom()), colours().area_fill);
  // Zero dimensions become 1 here too, because the same values go on to the handles' calculations
  // and not just to canvas_rect.
  const std::uint32_t w = std::max<std::uint32_t>(resolution.first, 1);
  const std::uint32_t h = std::max<std::uint32_t>(resolution.second, 1);
  const Rect c = canvas_rect(area, w, h);
  dl->AddRectFilled(ImVec2(c.x, c.y), ImVec2(c.right(), c.bottom()), colours().canvas_fill);
  if (frame && frame->width > 0 && frame->height > 0) {
    const Rect f = fit_frame(c, frame->width, frame->height);
    dl->AddImage(frame->imgui_id(), ImVec2(f.x, f.y), ImVec2(f.right(), f.bottom()), ImVec2(0, 0), ImVec2(1, 1),
                 colours().frame_tint);
  }
  // Painted in this order on one draw list: the frame lies lowest, then the texts, the mask
  // outline and the handles on top.
  for (const auto& o : overlays) draw_text_overlay(dl, o, c);
  if (mask) draw_mask_overlay(dl, *mask, playhead, c);

  if (selection) {
    if (selection->is_text) {
      const auto it =
          std::find_if(overlays.begin(), overlays.end(), [&](const TextOverlay& o) { return o.id == selection->id; });
      // A selected text clip that isn't under the playhead has no overlay in the list and so gets
      // no handle.
      if (it != overlays.end()) text_handle(*selection, *it, c, text_result);
    } else {
      video_handles(*selection, c, w, h, transform_result);
    }
  }
  // The handles have moved the layout cursor. It returns to the start, and one Dummy claims the
  // whole area for the window's layout.
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(area.w, area.h));
  ImGui::PopStyleVar();
}

void preview_panel_ui(ProjectSession& session, PreviewArea& preview, std::optional<MaskOverlay>& mask_overlay,
                      std::uint64_t& side_panel_tab, const std::optional<std::string>& selected_clip_id) {
  const core::Sequence* seq = session.project().active_sequence();
  std::vector<TextOverlay> overlays;
  if (seq) overlays = text_overlays_at_playhead(*seq, preview.playhead);
  if (!mask_overlay && seq) mask_overlay = mask_overlay_from_clip(*seq, preview.playhead);
  // Comes before the canvas, which takes all the space that is left.
  if (seq) canvas_info_label_ui(*seq, side_panel_tab);

  std::optional<CanvasSelection> selection;
  if (seq && selected_clip_id) {
    const std::string& id = *selected_clip_id;
    // Text clips are searched first; video clips only when no text clip has the id. An id found in
    // neither leaves the selection empty.
    for (const auto& t : seq->text_clips)
      if (t.id.str() == id) {
        // Text has no scale in the selection, so both factors are 1.
        selection = CanvasSelection{id, true, t.position_x, t.position_y, 1.0f, 1.0f};
        break;
      }
    if (!selection)
      for (const auto& v : seq->video_clips)
        if (v.id.str() == id) {
          const auto& tr = v.transform;
          selection = CanvasSelection{id, false, tr.position_x, tr.position_y, tr.scale_x, tr.scale_y};
          break;
        }
  }

  std::optional<TextDragResult> text_result;
  std::optional<TransformDragResult> transform_result;
  // Without an active sequence an empty 16:9 canvas is shown.
  const auto resolution = seq ? seq->resolution : std::pair<std::uint32_t, std::uint32_t>{1920, 1080};
  preview_canvas_ui(resolution, preview.preview_texture(), overlays, preview.playhead, mask_overlay, selection,
                    text_result, transform_result);

  // The edits below call active_sequence() on the project without a null check of their own and
  // rely on this return.
  if (!seq) return;
  // A drag on the canvas takes no undo step: the engine is told of a video
  // clip's new transform, and the frame's save request saves it.
  const ProjectSession::EditOptions canvas_drag{
      .snapshot = false, .rebuild_preview = false, .save = ProjectSession::EditOptions::Save::Pending};
  if (text_result) {
    session.edit(
        "",
        [&](core::Project& p) {
          // The clip is looked up again by id, as the sequence above is read-only. A clip that is
          // not found makes the edit return false with nothing changed.
          core::TextClip* t = p.active_sequence()->find_text_clip(text_result->clip_id);
          if (!t) return false;
          t->position_x = text_result->position_x;
          t->position_y = text_result->position_y;
          return true;
        },
        canvas_drag);
  }
  if (transform_result) {
    session.edit(
        "",
        [&](core::Project& p) {
          core::VideoClip* v = p.active_sequence()->find_video_clip(transform_result->clip_id);
          if (!v) return false;
          v->transform.scale_x = transform_result->scale_x;
          v->transform.scale_y = transform_result->scale_y;
          v->transform.position_x = transform_result->position_x;
          v->transform.position_y = transform_result->position_y;
          // Called after the new values are in the clip, and only for video clips; a text drag
          // needs no such call because its overlay is drawn from the project each frame.
          preview.sync_clip_transform_to_ges(transform_result->clip_id);
          return true;
        },
        canvas_drag);
  }
}

}  // namespace ve::app
