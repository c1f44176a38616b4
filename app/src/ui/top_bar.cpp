/*
 * Draws the strip above the editor for one frame and reports the clicked buttons without acting on
 * them. The project name is centred, and the failed-save mark is placed from its right end. The
 * buttons then run leftwards from the right edge, each as wide as its measured label needs, so a
 * button's position depends on those placed before it.
 */
#include "ui/top_bar.hpp"

#include <imgui.h>

#include "ui/widgets.hpp"
#include "visuals.hpp"

namespace ve::app {

namespace {

const TopBarColours& colours() { return palette().top_bar; }

}  // namespace

TopBarClicks show_top_bar(const Rect& area, std::string_view project_name, bool not_saved) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float mid_y = area.y + area.h * 0.5f;
  {
    const ImVec2 ts = text_size(project_name, 13.0f);
    const ImVec2 pos(area.x + (area.w - ts.x) * 0.5f, mid_y - ts.y * 0.5f);
    text_at(dl, pos, 13.0f, colours().project_name, project_name);
    // A second pass half a pixel to the right thickens the strokes into a bold look.
    text_at(dl, ImVec2(pos.x + 0.5f, pos.y), 13.0f, colours().project_name, project_name);
    if (not_saved) {
      // The last save failed: what is on screen is not what is on disk.
      constexpr const char* kNotSaved = "Not saved";
      const ImVec2 ns = text_size(kNotSaved, 11.0f);
      const ImVec2 at(pos.x + ts.x + 12.0f, mid_y - ns.y * 0.5f);
      dl->AddCircleFilled(ImVec2(at.x + 3.0f, mid_y), 3.0f, colours().not_saved);
      text_at(dl, ImVec2(at.x + 10.0f, at.y), 11.0f, colours().not_saved, kNotSaved);
    }
  }
  struct Button {
    const char* label;
    unsigned int glyph;
  };
  // Right to left.
  const Button buttons[] = {{"Settings", 0xE270}, {"Home", 0xE2C2}, {"Export", 0xEAF0}};
  float right = area.x + area.w - 6.0f;
  bool clicked[3] = {};
  for (int i = 0; i < 3; ++i) {
    const ImVec2 ts = text_size(buttons[i].label, 11.0f);
    const float w = ts.x + 22.0f;
    const ImVec2 min(right - w, mid_y - 14.0f);
    ImGui::PushID(i);
    const Hit hit = hit_area("##top_bar_button", min, ImVec2(w, 28.0f));
    ImGui::PopID();
    const Color32 ink = hit.hovered ? colours().button_text_hovered : colours().button_text;
    draw_glyph(dl, buttons[i].glyph, 15.0f, ImVec2(min.x + 8.0f, mid_y), ink);
    text_at(dl, ImVec2(min.x + 20.0f, mid_y - ts.y * 0.5f), 11.0f, ink, buttons[i].label);
    // The separator goes to the left of a button, so the leftmost one has none.
    if (i < 2) {
      dl->AddLine(ImVec2(min.x - 6.0f, mid_y - 8.0f), ImVec2(min.x - 6.0f, mid_y + 8.0f), colours().separator, 1.0f);
    }
    clicked[i] = hit.clicked;
    right = min.x - 18.0f;
  }
  // These indexes follow the order of `buttons`, so reordering that array means changing them too.
  return {.settings = clicked[0], .home = clicked[1], .export_window = clicked[2]};
}

}  // namespace ve::app
