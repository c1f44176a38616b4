#pragma once
// The Collab tab's body: the session's status, its code and peers.
#include <optional>

#include "collab/collab_view.hpp"

namespace ve::app {

struct CollabArea;

// Draws the tab at the cursor of the current window; at most one request per
// frame, which the shell carries out after the tab was drawn.
void collab_tab_ui(CollabArea& collab, std::optional<CollabRequest>& request);

}  // namespace ve::app
