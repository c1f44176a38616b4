// The App's side of the collaboration area: its rules are handed the open
// project, the preview and the media pictures, and the side panel's tabs hand
// their requests back here.
#include <algorithm>

#include "app.hpp"
#include "ui/side_panel.hpp"

namespace ve::app {

CollabEditor App::collab_editor() { return CollabEditor{session, preview, media, textures_.get(), repaint()}; }

void App::handle_collab_event() {
  CollabEditor editor = collab_editor();
  collab.handle_collab_event(editor);
}

void App::apply_collab_action(CollabAction action) {
  CollabEditor editor = collab_editor();
  collab.apply_collab_action(editor, std::move(action));
}

void App::apply_versions_action(VersionsAction action) {
  CollabEditor editor = collab_editor();
  collab.apply_versions_action(editor, std::move(action));
}

void App::side_panel_ui() {
  side_panel_tab_bar(side_panel_tab);
  // Events that came in since the frame's own drain, by the same rules.
  if (static_cast<SidePanelTab>(std::min<std::uint64_t>(side_panel_tab, 4)) == SidePanelTab::Collab)
    handle_collab_event();
  SidePanelRequests requests =
      side_panel_body(side_panel_tab, SidePanelAreas{media, session, preview, collab, selected_clip_id, textures()});
  // The outcome shows in the next frame, which nothing else may ask for.
  if (requests.versions) {
    apply_versions_action(std::move(*requests.versions));
    if (repaint()) repaint()->request_repaint();
  }
  if (requests.collab) {
    apply_collab_action(std::move(*requests.collab));
    if (repaint()) repaint()->request_repaint();
  }
  // The check mark goes when its time is up, with no other reason to draw.
  if (static_cast<SidePanelTab>(std::min<std::uint64_t>(side_panel_tab, 4)) == SidePanelTab::Collab &&
      collab.collab_copied_timer > 0.0f && repaint())
    repaint()->request_repaint();
}

}  // namespace ve::app
