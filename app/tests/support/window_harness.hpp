#pragma once
// The window tests' harness: the editor started on an X server of its own
// (process_support.hpp), its window found, read and driven from outside
// (x11_support.hpp). Include after our own headers: Xlib defines macros
// (None, Bool, Status).
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <functional>

#include "process_support.hpp"
#include "x11_support.hpp"

namespace ve::app::testing {

// The child's mapped window once it shows one; 0, with a failure that says
// why, when the child exits first or shows none within a minute.
inline Window wait_for_window(Display* dpy, const Child& child) {
  for (int i = 0; i < 1200; ++i) {
    if (wait_exit(child.pid, 0ms).has_value()) {
      ADD_FAILURE() << "exited before showing a window: " << slurp(child.err);
      return 0;
    }
    if (const Window win = find_window_of(dpy, child.pid)) return win;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "no mapped window carries the pid " << child.pid;
  return 0;
}

// A connection to `display` (`dpy` when it is already open: an editor
// started again on the same server) and the started child's window on it; a
// fatal failure when the child did not start, the display does not open or no
// window shows.
inline void open_window_of(const Child& child, const std::string& display, Display*& dpy, Window& win) {
  ASSERT_GT(child.pid, 0);
  if (!dpy) dpy = XOpenDisplay(display.c_str());
  ASSERT_NE(dpy, nullptr);
  win = 0;
  win = wait_for_window(dpy, child);
  ASSERT_NE(win, 0u);
}

// The 1400 x 900 window's picture once `ready` holds for it, looking up to
// `tries` times 50 ms apart, saved as `file`; the last picture when `ready`
// never held, nothing when the window could not be read. `poke` runs every
// fourth look, to wake an idle editor.
inline std::optional<Image> picture_when(Display* dpy, Window win, const fs::path& file,
                                         const std::function<bool(const Image&)>& ready, int tries = 100,
                                         const std::function<void(int)>& poke = {}) {
  std::optional<Image> img;
  for (int i = 0; i < tries; ++i) {
    img = grab(dpy, win, 1400, 900);
    if (img && ready(*img)) break;
    if (poke && i % 4 == 0) poke(i / 4);
    std::this_thread::sleep_for(50ms);
  }
  if (img) stbi_write_png(file.c_str(), img->width, img->height, 4, img->rgba.data(), img->width * 4);
  return img;
}

}  // namespace ve::app::testing
