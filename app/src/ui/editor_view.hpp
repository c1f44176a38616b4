#pragma once
// What the editor's views keep between frames beside the project and the
// areas: the welcome screen, the settings page, the timeline's drag records and
// the panel sizes. The App owns one for the life of the window and hands it to
// the views; the App's header only names it, so the views' headers stay out of it.
#include "ui/panel_layout.hpp"
#include "ui/settings_panel.hpp"
#include "ui/timeline_layout.hpp"
#include "ui/timeline_panel.hpp"
#include "ui/welcome_screen.hpp"

namespace ve::app {

struct EditorView {
  WelcomeScreen welcome;
  SettingsPageState settings_page;
  // The timeline's short-lived drag records, by toolkit id; never saved.
  TimelineMemory timeline_memory;
  PanelSizes panel_sizes;
};

}  // namespace ve::app
