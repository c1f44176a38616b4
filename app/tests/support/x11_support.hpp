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
#include <cstdio>
#include <filesystem>
#include <functional>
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

// What child_env adds for an editor on `display` with no sound device and
// `home` as its home, config and cache.
inline std::map<std::string, std::string> editor_env(const std::string& display, const fs::path& home) {
  return {{"DISPLAY", display},
          {"SDL_AUDIODRIVER", "dummy"},
          {"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()},
          {"XDG_CACHE_HOME", (home / ".cache").string()}};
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

// The zenity processes `parent` started that are still running (an ended one
// the editor has not yet reaped is left out).
inline std::vector<pid_t> zenity_children(pid_t parent) {
  std::vector<pid_t> found;
  if (parent <= 0) return found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    if (stat.substr(open + 1, close - open - 1) != "zenity") continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &ppid) != 2) continue;
    if (ppid == parent && state != 'Z') found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Waits (bounded) until `done` holds, looking every 20 ms.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms))
    if (done()) return true;
  return done();
}

// The window's rows [top, bottom), or nothing while it cannot be read.
inline std::optional<std::vector<unsigned long>> pixels_of_rows(Display* dpy, Window w, int top, int bottom) {
  auto all = pixels_below(dpy, w, top);
  XWindowAttributes a{};
  if (!all || !XGetWindowAttributes(dpy, w, &a)) return std::nullopt;
  const std::size_t keep = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(std::max(bottom - top, 0));
  if (all->size() > keep) all->resize(keep);
  return all;
}

inline bool has_input_focus(Display* dpy, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  return focus == w;
}

// The GTK file panel's top rows hold its entry (the name of a save panel, the
// location typed into an open panel), whose caret blinks.
inline constexpr int kFilePanelEntryRows = 48;

// Gives `panel` the keyboard and waits until it has it: the X server names it
// the focus window, and the panel has drawn its answer (a panel without the
// focus draws itself in its backdrop colours). Until then a key may reach a
// panel still in the state it was drawn in before (in the open panel, the
// list, whose type-ahead swallowed the first characters of a typed path).
// The rows from `still_from` down must keep still: in a save panel the name's
// caret blinks above them.
inline void focus_file_panel(Display* dpy, Window panel, int still_from) {
  if (!has_input_focus(dpy, panel)) {
    XSync(dpy, False);
    const XErrorHandler previous = XSetErrorHandler(ignore_x_error);
    XSetInputFocus(dpy, panel, RevertToParent, CurrentTime);
    XSync(dpy, False);
    XSetErrorHandler(previous);
  }
  ASSERT_TRUE(wait_for([&] { return has_input_focus(dpy, panel); }, 10000ms)) << "the panel did not take the focus";
  ASSERT_TRUE(wait_until_still(dpy, panel, still_from, 20000ms)) << "the panel did not settle once focused";
}

// The file panel (zenity's) that the editor `editor` opened, once it can take
// keys: its window mapped and drawn (an unmapped or undrawn one drops them),
// then focused as focus_file_panel waits for. 0, with a failure that says
// why, when it did not get there.
inline Window wait_for_file_panel(Display* dpy, pid_t editor, bool save_panel) {
  std::vector<pid_t> panels;
  if (!wait_for([&] { return (panels = zenity_children(editor)).size() == 1; }, 20000ms)) {
    ADD_FAILURE() << panels.size() << " file panels run, not one";
    return 0;
  }
  Window panel = 0;
  if (!wait_for([&] { return (panel = find_window_of(dpy, panels.front())) != 0; }, 20000ms)) {
    ADD_FAILURE() << "the file panel (pid " << panels.front() << ") showed no window";
    return 0;
  }
  if (!wait_until_still(dpy, panel, kFilePanelEntryRows, 20000ms)) {
    ADD_FAILURE() << "the file panel did not draw";
    return 0;
  }
  focus_file_panel(dpy, panel, save_panel ? kFilePanelEntryRows : 0);
  return ::testing::Test::HasFatalFailure() ? 0 : panel;
}

// Waits until no file panel of `editor` runs any more.
inline bool wait_file_panels_closed(pid_t editor, std::chrono::milliseconds limit = 20000ms) {
  return wait_for([&] { return zenity_children(editor).empty(); }, limit);
}

// Gives the file panel `panel` (focused by wait_for_file_panel) `path` and
// confirms it. The file chooser works on after each key: Ctrl+L in its
// opening Recent view shows the location entry and lists the home folder,
// and every change of the path lists that folder for completion and, 150 ms
// on, resets the selection. A key that comes meanwhile lands in the wrong
// mode, and a Return is dropped, so each step waits until the panel has
// drawn its answer to the last: the entry shown, the path in it, all still.
// The path is pasted, as a user may: typed, each "/" popped up the list of
// that folder's completions, which took the keyboard while it was still
// being drawn (a loaded machine's /tmp lists thousands), and the characters
// typed meanwhile were lost.
inline void answer_file_panel(const std::string& display, Display* dpy, Window panel, const std::string& path,
                              bool save_panel) {
  ASSERT_NE(panel, 0u);
  if (save_panel) {
    xdotool(display, {"key", "ctrl+a"});  // the proposed name, replaced by the path
  } else {
    // Taken once the focus has been drawn: the top rows then change only
    // when the location entry appears there.
    const auto before = pixels_of_rows(dpy, panel, 0, kFilePanelEntryRows);
    ASSERT_TRUE(before.has_value()) << "the panel cannot be read";
    xdotool(display, {"key", "ctrl+l"});
    ASSERT_TRUE(wait_for([&] { return pixels_of_rows(dpy, panel, 0, kFilePanelEntryRows) != before; }, 20000ms))
        << "Ctrl+L showed no location entry";
    ASSERT_TRUE(wait_until_still(dpy, panel, kFilePanelEntryRows, 20000ms)) << "the panel did not settle after Ctrl+L";
  }
  // The path shows in the entry alone when the list below stays (the open
  // panel's Recent view, a save panel's folder): all of the panel, entry
  // and all, keeps still before Return, or GTK may still be taking the path
  // in or completing it. (The caret's blink only makes it wait longer.)
  ClipboardOwner clipboard(display, path);
  ASSERT_TRUE(clipboard.owns()) << "the clipboard could not be taken";
  const auto pasted_into = pixels_of_rows(dpy, panel, 0, kFilePanelEntryRows);
  xdotool(display, {"key", "ctrl+v"});
  ASSERT_TRUE(wait_for([&] { return pixels_of_rows(dpy, panel, 0, kFilePanelEntryRows) != pasted_into; }, 20000ms))
      << "the pasted path did not show";
  ASSERT_TRUE(wait_until_still(dpy, panel, 0, 20000ms)) << "the panel did not settle after the path";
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
