#include "preview/preview_area.hpp"

namespace ve::app {

// Every edit that changes what the preview shows, and every project put in
// place of the open one, comes through here (the session's one hook), so the
// count tells tests how often the preview was rebuilt, engine or not.
void PreviewArea::request_preview_rebuild() {
  ++preview_rebuilds;
  sync_ges_timeline();
}

}  // namespace ve::app
