#include "ve/platform/window_raise.hpp"

#include <gtest/gtest.h>
// After the test framework: Xlib defines macros such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <vector>

namespace ve::platform {
namespace {

// Top-level windows of the test's own connection, with a chosen _NET_WM_PID.
struct Desk {
  Display* display = XOpenDisplay(nullptr);
  ~Desk() {
    if (display) XCloseDisplay(display);
  }
  Window window(std::uint32_t pid) {
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
    unsigned long value = pid;
    XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XMapWindow(display, w);
    XSync(display, False);
    return w;
  }
  // The root's children, bottom first.
  std::vector<Window> stacking() {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int n = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &list, &n);
    std::vector<Window> out(list, list + n);
    if (list) XFree(list);
    return out;
  }
};

// Runs on a private X server: ctest starts this case under xvfb-run.
TEST(WindowRaise, TheProcessWindowsComeToTheTop) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
  Desk desk;
  ASSERT_NE(desk.display, nullptr);
  Window ours = desk.window(4242);
  Window other = desk.window(777);
  ASSERT_EQ(desk.stacking().back(), other);

  auto asked = raise_process_windows(4242);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(*asked, 1);
  XSync(desk.display, False);
  EXPECT_EQ(desk.stacking().back(), ours);

  // A process without windows changes nothing.
  EXPECT_EQ(raise_process_windows(31337).value(), 0);
  EXPECT_EQ(desk.stacking().back(), ours);
}

TEST(WindowRaise, NoDisplayIsAnError) {
  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  ::setenv("DISPLAY", ":32511", 1);
  auto r = raise_process_windows(1);
  if (saved)
    ::setenv("DISPLAY", keep.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no X display answered");
}

}  // namespace
}  // namespace ve::platform
