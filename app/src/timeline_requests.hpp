#pragma once
// The timeline panel's requests, carried out on the editor in their fixed order.
#include <optional>

#include "app.hpp"
#include "ui/timeline_panel.hpp"

namespace ve::app {

// Applies a frame's requests to the App in their fixed order. `width` is the
// panel width of this frame.
void apply_timeline_requests(App& app, TimelineInteraction& in, const std::optional<TimelineDrop>& drop, float width);

}  // namespace ve::app
