// The editor screen: five framed panels, the resizable edges between them, and
// the "Diff View" and "Settings" windows over a darkened screen.
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "app.hpp"
#include "ui/editor_view.hpp"
#include "ui/hit_area.hpp"
#include "visuals.hpp"

namespace ve::app {

namespace {

const EditorColours& colours() { return palette().editor; }

constexpr std::uint8_t kBackdropAlpha = 180;
constexpr std::uint8_t kConfirmBackdropAlpha = 120;
constexpr float kModalRounding = 12.0f;
constexpr float kEdgeGrip = 6.0f;  // the draggable band across an inner edge

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoNav;

struct Frame {
  Color32 fill;
  std::optional<Color32> stroke;
  ImVec2 padding{0, 0};  // Dear ImGui pads both sides alike
  float rounding = 0.0f;
};

// Begins a borderless toolkit window with the frame's fill and stroke; returns
// the toolkit window so the caller can order it.
ImGuiWindow* begin_framed(const char* id, const std::optional<Rect>& r, const Frame& f, ImGuiWindowFlags flags,
                          bool* open = nullptr) {
  if (r) {
    ImGui::SetNextWindowPos(ImVec2(r->x, r->y));
    ImGui::SetNextWindowSize(ImVec2(r->w, r->h));
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, f.padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, f.stroke ? 1.0f : 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, f.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, f.fill.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, (f.stroke ? *f.stroke : Color32::transparent()).to_vec4());
  ImGui::Begin(id, open, flags);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  return ImGui::GetCurrentWindow();
}

// A full-screen layer that darkens everything below it and takes the pointer.
void backdrop(const char* id, std::uint8_t alpha) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGuiWindow* w = begin_framed(
      id, Rect{vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y},
      Frame{Color32::unmultiplied(colours().backdrop.r, colours().backdrop.g, colours().backdrop.b, alpha)},
      kPanelFlags & ~ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::End();
  ImGui::BringWindowToDisplayFront(w);
}

// Brings a modal window in front, then what it opened this frame (its combo
// lists, its hover texts), which Dear ImGui keeps as windows of their own.
void bring_to_front_with_popups(ImGuiWindow* w) {
  ImGui::BringWindowToDisplayFront(w);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  std::vector<ImGuiWindow*> above;  // collected first: bringing one reorders g.Windows
  for (const ImGuiPopupData& popup : g.OpenPopupStack) {
    if (popup.Window && popup.Window->Active) above.push_back(popup.Window);
  }
  for (ImGuiWindow* other : g.Windows) {
    if ((other->Flags & ImGuiWindowFlags_Tooltip) && other->Active) above.push_back(other);
  }
  for (ImGuiWindow* x : above) ImGui::BringWindowToDisplayFront(x);
}

Rect centred(float w, float h) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  return {vp->Pos.x + (vp->Size.x - w) * 0.5f, vp->Pos.y + (vp->Size.y - h) * 0.5f, w, h};
}

}  // namespace

void App::draw_welcome_screen() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  begin_framed("##welcome_screen", Rect{vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y}, Frame{colours().welcome_fill},
               kPanelFlags);
  if (views.welcome_screen) views.welcome_screen(*this);
  ImGui::End();
}

void App::draw_editor_screen(const FrameContext& frame) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const EditorLayout layout = layout_editor(vp->Size.x, vp->Size.y, view().panel_sizes);
  auto at = [&](Rect r) { return Rect{vp->Pos.x + r.x, vp->Pos.y + r.y, r.w, r.h}; };

  // The top bar fits its contents: the height measured this frame is used from the next.
  {
    // Margins 78 left (room for the window controls of a bundle), 12 right, 4 above and below.
    Frame f{colours().top_bar_fill, colours().top_bar_stroke, ImVec2(12.0f, 4.0f)};
    begin_framed("##top_bar", at(layout.top_bar), f, kPanelFlags);
    ImGui::Indent(78.0f - 12.0f);
    const float start = ImGui::GetCursorPosY();
    if (views.top_bar) views.top_bar(*this);
    const float used = ImGui::GetCursorPosY() - start;
    const float content = used > 0.0f ? used - ImGui::GetStyle().ItemSpacing.y : 0.0f;
    view().panel_sizes.top_bar_height = std::max(kTopBarMinHeight, content + 4.0f + 4.0f);
    ImGui::End();
  }
  const Frame edge{colours().panel_fill, colours().panel_stroke};
  begin_framed("##timeline_panel", at(layout.timeline), edge, kPanelFlags);
  if (views.timeline) views.timeline(*this);
  ImGui::End();
  begin_framed("##side_panel", at(layout.side_panel), edge, kPanelFlags);
  if (views.side_panel) views.side_panel(*this);
  ImGui::End();
  begin_framed("##chat_panel", at(layout.chat), edge, kPanelFlags);
  if (views.chat) views.chat(*this);
  ImGui::End();
  begin_framed("##preview_panel", at(layout.preview), Frame{colours().panel_fill}, kPanelFlags);
  if (views.preview) views.preview(*this);
  ImGui::End();

  // The draggable inner edges, above the panels.
  struct Grip {
    const char* id;
    PanelEdge edge;
    Rect band;
    float* size;
    bool vertical;  // the edge is a horizontal line moved up and down
  };
  const float half = kEdgeGrip * 0.5f;
  const Grip grips[] = {
      {"##timeline_edge",
       PanelEdge::TimelineTop,
       {layout.timeline.x, layout.timeline.y - half, layout.timeline.w, kEdgeGrip},
       &view().panel_sizes.timeline_height,
       true},
      {"##side_panel_edge",
       PanelEdge::SidePanelRight,
       {layout.side_panel.x + layout.side_panel.w - half, layout.side_panel.y, kEdgeGrip, layout.side_panel.h},
       &view().panel_sizes.side_panel_width,
       false},
      {"##chat_edge",
       PanelEdge::ChatLeft,
       {layout.chat.x - half, layout.chat.y, kEdgeGrip, layout.chat.h},
       &view().panel_sizes.chat_width,
       false},
  };
  const ImGuiIO& io = ImGui::GetIO();
  for (std::size_t i = 0; i < std::size(grips); ++i) {
    const Grip& g = grips[i];
    // Not NoBringToFrontOnFocus: Dear ImGui puts such windows below all others.
    begin_framed(g.id, at(g.band), Frame{Color32::transparent()},
                 (kPanelFlags & ~ImGuiWindowFlags_NoBringToFrontOnFocus) | ImGuiWindowFlags_NoBackground);
    invisible_button("grip", ImVec2(g.band.w, g.band.h));
    const float pointer = g.vertical ? io.MousePos.y - vp->Pos.y : io.MousePos.x - vp->Pos.x;
    const float edge_at =
        g.vertical ? layout.timeline.y
                   : (g.edge == PanelEdge::SidePanelRight ? layout.side_panel.x + layout.side_panel.w : layout.chat.x);
    if (ImGui::IsItemActivated()) edge_grab_offset_[i] = edge_at - pointer;
    if (ImGui::IsItemActive()) {
      *g.size = panel_size_at(g.edge, pointer + edge_grab_offset_[i], vp->Size.x, vp->Size.y);
    }
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
      ImGui::SetMouseCursor(g.vertical ? ImGuiMouseCursor_ResizeNS : ImGuiMouseCursor_ResizeEW);
    }
    ImGui::End();
  }

  const bool escape = escape_pressed(frame);
  if (collab.diff_view) draw_diff_view_window(escape);
  if (settings_open) draw_settings_window(escape);
}

void App::draw_diff_view_window(bool escape) {
  backdrop("##diff_view_backdrop", kBackdropAlpha);
  bool open = true;
  ImGuiWindow* w =
      begin_framed("Diff View", centred(640.0f, 480.0f),
                   Frame{colours().modal_fill, colours().modal_stroke, ImVec2(20.0f, 20.0f), kModalRounding},
                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoMove,
                   &open);
  if (views.diff_view) views.diff_view(*this, *collab.diff_view, open);
  ImGui::End();
  ImGui::BringWindowToDisplayFront(w);
  if (escape || !open) collab.diff_view.reset();
}

void App::draw_settings_window(bool escape) {
  backdrop("##settings_backdrop", kBackdropAlpha);
  std::uint8_t action = 0;
  ImGuiWindow* w =
      begin_framed("Settings", centred(720.0f, 520.0f),
                   Frame{colours().modal_fill, colours().modal_stroke, ImVec2(0.0f, 0.0f), kModalRounding},
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
  if (views.settings_page) views.settings_page(*this, view().settings_page, action);
  ImGui::End();
  bring_to_front_with_popups(w);

  if (confirm_clear_cache) {
    backdrop("##clear_cache_backdrop", kConfirmBackdropAlpha);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(380.0f, 0.0f));
    ImGuiWindow* c =
        begin_framed("clear_cache_modal", std::nullopt,
                     Frame{colours().modal_fill, colours().modal_stroke, ImVec2(24.0f, 24.0f), kModalRounding},
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_AlwaysAutoResize);
    if (views.clear_cache_confirm) views.clear_cache_confirm(*this, action);
    ImGui::End();
    ImGui::BringWindowToDisplayFront(c);
  }

  // Escape undoes one layer: a recording, then the dialog, then the page.
  if (escape) {
    if (view().settings_page.capturing_action) {
      view().settings_page.capturing_action.reset();
    } else if (confirm_clear_cache) {
      confirm_clear_cache = false;
    } else {
      settings_open = false;
    }
  }
  // Even when Escape closed the page in this frame: a change made in it is saved.
  apply_settings_action(action);
}

}  // namespace ve::app
