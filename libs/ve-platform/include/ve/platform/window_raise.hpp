#pragma once
// Bringing a process's windows in front of the others (after the user signed in
// in the browser, which then holds the focus).
#include <cstdint>
#include <expected>
#include <string>

namespace ve::platform {

// Asks the X server (the display named by DISPLAY) to raise and activate every
// top-level window whose _NET_WM_PID is `pid`: an EWMH activation request for
// a window manager, and a direct raise, which is what counts without one.
// Returns how many windows were asked; the error says why no display answered.
std::expected<int, std::string> raise_process_windows(std::uint32_t pid);

}  // namespace ve::platform
