/*
 * Raises the windows of one process by walking the X window tree from the root. Each child of the
 * root is matched by its process id, or else through its own children, and then gets both an
 * activation message and a direct raise. The display connection is opened and closed within the
 * call.
 */
#include "ve/platform/window_raise.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace ve::platform {

namespace {

std::optional<std::uint32_t> window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A length of 1 asks for a single 32-bit item, which is all a process id takes.
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
      Success)
    return std::nullopt;
  std::optional<std::uint32_t> pid;
  // Xlib hands out format 32 data as an array of unsigned long, even where long has 64 bits, so
  // the value is read as one and then narrowed.
  if (data && type == XA_CARDINAL && format == 32 && count == 1)
    pid = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

std::vector<Window> children(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* list = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(display, window, &root, &parent, &list, &n) && list) {
    out.assign(list, list + n);
    XFree(list);
  }
  return out;
}

}  // namespace

std::expected<int, std::string> raise_process_windows(std::uint32_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("no X display answered"));
  const Window root = DefaultRootWindow(display);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  int asked = 0;
  // A reparenting window manager puts the client window inside its frame, so
  // the frame (the root's child) is raised for a match one level down.
  for (Window top : children(display, root)) {
    Window client = 0;
    // A window without the property yields nullopt, which never equals pid, not even 0.
    if (window_pid(display, top, pid_atom) == pid) {
      client = top;
    } else {
      for (Window inner : children(display, top))
        if (window_pid(display, inner, pid_atom) == pid) client = inner;
    }
    if (!client) continue;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = client;
    e.xclient.message_type = active;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // the request comes from an application
    e.xclient.data.l[1] = CurrentTime;
    // The message names the client but goes to the root with the substructure masks, because that
    // is where a window manager listens for it.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XRaiseWindow(display, top);
    ++asked;
  }
  // Requests are buffered by Xlib; this sends them and waits until the server has handled them.
  XSync(display, False);
  XCloseDisplay(display);
  return asked;
}

}  // namespace ve::platform
