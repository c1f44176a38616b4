#pragma once
// The animated on/off switch that the editor's switches of every size share:
// a rounded track, a knob with a soft shadow that eases between the ends.
#include <imgui.h>

namespace ve::app {

// The knob's eased position for a linear animation progress x in [0, 1]
// (cubic ease-out: fast start, soft landing).
float switch_ease(float x);

// The linear progress of the switch `id` in the current window: 1 on, 0 off,
// in between while it moves. 0 before the switch was first drawn.
float switch_progress(ImGuiID id);

// How long the knob takes from one end to the other, in seconds.
inline constexpr float kSwitchAnimationSeconds = 0.1f;

// Draws the switch at the cursor, exactly `size`, and flips `value` on a
// click; returns whether it was clicked. `on`/`off` are the track colours.
bool switch_widget(const char* id, ImVec2 size, bool& value, ImU32 on, ImU32 off);

// Whether a switch was still moving in the current frame: the window then
// needs another frame soon.
bool switch_moving_this_frame();

}  // namespace ve::app
