#pragma once
// Looking at the real editor's window from the outside: its environment,
// screenshots read from the X server, and xdotool for input.
// Include after GoogleTest and our own headers: Xlib defines macros (None, Bool, Status).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process_support.hpp"

extern char** environ;

namespace ve::app::testing {

// The parent's environment without the display and logging variables, plus `extra`.
inline std::vector<std::string> child_env(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key == "SPDLOG_LEVEL" || key == "QUILLARO_SCREENSHOT" ||
        key == "ASAN_OPTIONS" || extra.count(key)) {
      continue;
    }
    env.push_back(kv);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  // Under the sanitizer build the editor's exit would list what libdbus and the
  // unloaded Mesa drivers keep; the unit tests check this program's own leaks.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  return env;
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  double share_of(std::uint32_t rgb) const {
    size_t n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
      const std::uint32_t c = (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2];
      if (c == rgb) ++n;
    }
    return rgba.empty() ? 0.0 : static_cast<double>(n) / (rgba.size() / 4);
  }
  std::uint32_t at(int x, int y) const {
    const unsigned char* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};

inline std::optional<Image> load_png(const fs::path& p) {
  int w = 0, h = 0, ch = 0;
  unsigned char* px = stbi_load(p.c_str(), &w, &h, &ch, 4);
  if (!px) return std::nullopt;
  Image img{w, h, std::vector<unsigned char>(px, px + static_cast<size_t>(w) * h * 4)};
  stbi_image_free(px);
  return img;
}

inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

inline Window find_window_of(Display* dpy, pid_t pid) {
  // A window listed by the query may be gone when its property is read (a
  // starting program's helper windows come and go); Xlib's own handler would
  // end the test for it.
  XSync(dpy, False);
  const XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  struct Restore {
    Display* dpy;
    XErrorHandler previous;
    ~Restore() {
      XSync(dpy, False);
      XSetErrorHandler(previous);
    }
  } restore{dpy, previous};
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root_ret = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && items == 1) {
      XWindowAttributes attrs;
      if (static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
          XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable) {
        found = children[i];
      }
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

inline std::optional<Image> grab(Display* dpy, Window w, int width, int height) {
  XImage* xi = XGetImage(dpy, w, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!xi) return std::nullopt;
  Image img{width, height, std::vector<unsigned char>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(xi, x, y);
      unsigned char* o = &img.rgba[(static_cast<size_t>(y) * width + x) * 4];
      o[0] = (p >> 16) & 0xFF;
      o[1] = (p >> 8) & 0xFF;
      o[2] = p & 0xFF;
      o[3] = 0xFF;
    }
  }
  XDestroyImage(xi);
  return img;
}

// The window manager's close request, as a user's click on the close box sends it.
inline void ask_window_to_close(Display* dpy, Window win) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, win, False, NoEventMask, &ev);
  XFlush(dpy);
}

// Closes the window the way a window manager asks, and lets go of the display.
inline void close_window(Display* dpy, Window win) {
  ask_window_to_close(dpy, win);
  XCloseDisplay(dpy);
}

// How long xdotool may take: "type" waits its delay (12 ms unless given)
// after every character, so a long text (a session code) takes seconds of its
// own before a loaded machine's scheduling is counted.
inline std::chrono::milliseconds xdotool_bound(const std::vector<std::string>& args) {
  std::chrono::milliseconds bound = 10000ms;
  if (args.empty() || args.front() != "type") return bound;
  long delay_ms = 12;
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "--delay") delay_ms = std::strtol(args[i + 1].c_str(), nullptr, 10);
  return bound + std::chrono::milliseconds(3 * delay_ms * static_cast<long>(args.back().size()));
}

// Runs xdotool against the test's own X server.
inline void xdotool(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
  Child c = spawn(argv, env, fs::temp_directory_path(), "xdotool_" + std::to_string(getpid()));
  ASSERT_GT(c.pid, 0);
  const auto status = wait_exit(c.pid, xdotool_bound(args));
  if (!status) {
    stop(c.pid);
    std::string line;
    for (const auto& a : args) line += " " + a;
    FAIL() << "xdotool hung:" << line;
  }
  EXPECT_EQ(*status, 0) << slurp(c.err);
}

// Text on a display's clipboard, as a program the user copied it from would
// hold it: the owner of the CLIPBOARD selection answers each paste from a
// thread and a connection of its own until it is destroyed (or another
// program takes the selection).
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display, std::string text) : text_(std::move(text)) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_ || pipe(wake_) != 0) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
    owns_ = XGetSelectionOwner(dpy_, clipboard_) == win_;
    if (owns_) serve_ = std::thread([this] { serve(); });
  }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  ~ClipboardOwner() {
    if (serve_.joinable()) {
      const char done = 0;
      (void)!write(wake_[1], &done, 1);
      serve_.join();
    }
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
    if (dpy_) XCloseDisplay(dpy_);
  }
  // Whether the selection was taken: a paste gets the text.
  bool owns() const { return owns_; }

 private:
  void serve() {
    const Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    const Atom targets = XInternAtom(dpy_, "TARGETS", False);
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == SelectionClear) return;
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        // An old client names no property: the target is the property then.
        const Atom property = r.property != 0 ? r.property : r.target;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = 0;  // refused
        if (r.target == targets) {
          const Atom offered[] = {targets, utf8, XA_STRING};
          XChangeProperty(dpy_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(offered), 3);
          reply.xselection.property = property;
        } else if (r.target == utf8 || r.target == XA_STRING) {
          XChangeProperty(dpy_, r.requestor, property, r.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
          reply.xselection.property = property;
        }
        XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  std::string text_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = 0;
  bool owns_ = false;
  int wake_[2] = {-1, -1};
  std::thread serve_;
};

// The window's picture from row `top` down, or nothing while it cannot be read
// (gone, unmapped, or partly off the screen, where the server refuses the read).
inline std::optional<std::vector<unsigned long>> pixels_below(Display* dpy, Window w, int top) {
  XSync(dpy, False);
  const XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  XWindowAttributes a{};
  XImage* xi = nullptr;
  if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && a.height > top)
    xi = XGetImage(dpy, w, 0, top, a.width, a.height - top, AllPlanes, ZPixmap);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  if (!xi) return std::nullopt;
  std::vector<unsigned long> px;
  px.reserve(static_cast<size_t>(a.width) * (a.height - top));
  for (int y = 0; y < a.height - top; ++y)
    for (int x = 0; x < a.width; ++x) px.push_back(XGetPixel(xi, x, y));
  XDestroyImage(xi);
  return px;
}

// Waits until the window below row `top` has drawn something and stays the
// same over three looks 100 ms apart: the toolkit has run what the last input
// started (a folder listed, a completion loaded) and waits for more.
inline bool wait_until_still(Display* dpy, Window w, int top, std::chrono::milliseconds limit) {
  std::optional<std::vector<unsigned long>> last;
  int same = 0;
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    auto now = pixels_below(dpy, w, top);
    const bool drawn = now && std::any_of(now->begin(), now->end(), [&](unsigned long p) { return p != now->front(); });
    same = drawn && now == last ? same + 1 : 0;
    if (same == 2) return true;
    last = std::move(now);
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Types `path` into the GTK file panel `panel` (zenity's) and confirms it. The
// file chooser works on after each key: Ctrl+L in its opening Recent view
// switches to the home folder and lists it, and every change of the typed path
// lists that folder for completion and, 150 ms on, resets the selection. A key
// that comes meanwhile lands in the wrong mode, and a Return is dropped, so each
// step waits until the panel has drawn its answer to the last and keeps still.
// Its top 48 rows hold the entry, whose caret blinks, and are left out.
inline void answer_file_panel(const std::string& display, Display* dpy, Window panel, const std::string& path,
                              bool save_panel) {
  constexpr int kEntryRows = 48;
  ASSERT_TRUE(wait_until_still(dpy, panel, kEntryRows, 20000ms)) << "the panel did not draw";
  xdotool(display, {"windowfocus", "--sync", std::to_string(panel)});
  if (save_panel) {
    xdotool(display, {"key", "ctrl+a"});  // the proposed name, replaced by the path
  } else {
    const auto before = pixels_below(dpy, panel, 0);
    xdotool(display, {"key", "ctrl+l"});
    bool opened = false;
    for (auto until = std::chrono::steady_clock::now() + 20000ms; !opened && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms))
      opened = pixels_below(dpy, panel, 0) != before;
    ASSERT_TRUE(opened) << "Ctrl+L opened no location entry";
    ASSERT_TRUE(wait_until_still(dpy, panel, kEntryRows, 20000ms)) << "the panel did not settle after Ctrl+L";
  }
  xdotool(display, {"type", "--delay", "20", path});
  ASSERT_TRUE(wait_until_still(dpy, panel, kEntryRows, 20000ms)) << "the panel did not settle after the path";
  xdotool(display, {"key", "Return"});
}

// The first row (from the top) at column x whose colour is `rgb`, searching y in [from, to).
inline std::optional<int> first_row(const Image& img, int x, int from, int to, std::uint32_t rgb) {
  for (int y = from; y < to; ++y) {
    if (img.at(x, y) == rgb) return y;
  }
  return std::nullopt;
}

}  // namespace ve::app::testing
