#pragma once
// The settings page as the window tests find it, and the editor they start
// for it (editor_window_support.hpp).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "editor_window_support.hpp"

namespace ve::app::testing {

// The settings page: 720 x 520, centred in the 1400 x 900 window, and its fill.
constexpr int kPageLeft = (1400 - 720) / 2;
constexpr int kPageTop = (900 - 520) / 2;
constexpr std::uint32_t kPageFill = 0x1E1E20;

// The editor with the home folder alone.
class EditorWindowTest : public EditorWindow {
 protected:

  // An X server and a fresh `root_` (with `home_` inside) named after `tag`.
  void start_server(const std::string& tag) { open_display("ve_" + tag); }

  // The editor with `home_` as its home, config and cache; waits for its window.
  void start(const std::string& log_tag) { EditorWindow::start(log_tag, extra_env_); }

  std::map<std::string, std::string> extra_env_;  // more of the editor's environment
};

}  // namespace ve::app::testing
