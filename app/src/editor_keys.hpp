#pragma once
// The keyboard of one editor frame, independent of the App: the presses read
// from the window's events and the fixed timeline keys that are not in the
// user's shortcut table.
#include <SDL.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ve/project/shortcuts.hpp"

namespace ve::app {

// The key presses of the frame, in order, with the modifiers each was made
// with (Command is Ctrl). Keys the binding table cannot name are left out.
std::vector<project::settings::KeyPress> key_presses(std::span<const SDL_Event> events);

// What the presses that no binding took ask of the timeline.
struct FixedTimelineKeys {
  // Alt+Right +1, else Alt+Left -1, else 0: nudge the selected clip a frame.
  int nudge = 0;
  // V, B or T without Alt or Command; T beats B beats V when several were
  // pressed. Chooses the Select, Blade or Trim tool.
  std::optional<project::settings::Key> tool;
  bool operator==(const FixedTimelineKeys&) const = default;
};
FixedTimelineKeys fixed_timeline_keys(std::span<const project::settings::KeyPress> presses);

// The fixed keys that name a modifier (Alt+Right, Alt+Left). The table's
// bindings that name fewer modifiers leave these presses to them.
std::span<const project::settings::Shortcut> fixed_modifier_keys();

// What one frame's presses ask for while the keyboard is free: the table's
// actions in the order they run, then the fixed timeline keys among the
// presses no binding took.
struct EditorKeyCommands {
  std::vector<std::string> actions;
  FixedTimelineKeys fixed;
  bool operator==(const EditorKeyCommands&) const = default;
};
EditorKeyCommands editor_key_commands(const project::settings::ShortcutMap& user,
                                      std::vector<project::settings::KeyPress> presses);

// Command+Shift+K among the presses, whether or not a binding took it.
bool cleanup_key_pressed(std::span<const project::settings::KeyPress> presses);

// The playhead's step for the frame keys: one frame of the active sequence
// (at least 1 fps), 1/24 s without one.
double frame_step(const std::optional<double>& sequence_frame_rate);

}  // namespace ve::app
