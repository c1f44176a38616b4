#pragma once
// The strip above the editor: the project's name ("Not saved" beside it after
// a failed save) and the buttons "Export", "Home" and "Settings".
#include <string_view>

#include "ui/geometry.hpp"

namespace ve::app {

// The buttons clicked in this frame; the shell acts on them.
struct TopBarClicks {
  bool settings = false;
  bool home = false;
  bool export_window = false;
};

// Draws the bar for one frame in `area`.
TopBarClicks show_top_bar(const Rect& area, std::string_view project_name, bool not_saved);

}  // namespace ve::app
