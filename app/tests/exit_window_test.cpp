// Closing the real window while the editor is busy: playing the timeline with
// an import under way, or loading the welcome screen's cards. The process
// ends with status 0, soon, and no thread of it is left when main returns.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "play_window_support.hpp"
// Xlib last: it defines macros (None, Bool, Status).
#include "editor_window_support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ve::app::testing;

// A worker in the middle of a media job (a file's filmstrip, its waveform)
// finishes it first: on a loaded machine that has taken over 20 s.
constexpr auto kExitLimit = 90s;

// Asks the editor's window to close, as a window manager does, once it shows
// what `ready` looks for, and checks how the process ends.
void close_and_expect_a_clean_exit(Child& app, const std::string& display,
                                   const std::function<bool(const Image&)>& ready = {}) {
  Display* dpy = nullptr;
  Window win = 0;
  ASSERT_NO_FATAL_FAILURE(open_window_of(app, display, dpy, win));
  if (ready) {
    EXPECT_TRUE(wait_for(
        [&] {
          auto img = grab(dpy, win, 1400, 900);
          return img && ready(*img);
        },
        60s));
  }
  const auto asked = std::chrono::steady_clock::now();
  close_window(dpy, win);
  const auto status = wait_exit(app.pid, kExitLimit);
  ASSERT_TRUE(status.has_value()) << "still running " << kExitLimit.count() << " s after the window was closed";
  app.pid = -1;
  const std::string err = slurp(app.err);
  EXPECT_EQ(*status, 0) << err;
  EXPECT_EQ(err.find("Threads still running at exit"), std::string::npos) << err;
  std::printf("exit took %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
}

TEST(EditorExit, WhilePlayingWithAnImportUnderWayEveryThreadIsJoined) {
  PlayingEditor editor("exit_playing");
  // The import panel answers at once with a real video file.
  const fs::path bin = editor.dir() / "bin";
  const fs::path asked = editor.dir() / "panel_asked";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\ntouch '" << asked.string() << "'\necho '" << second_video().string()
                                << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  std::string error;
  ASSERT_TRUE(editor.start(error, fixture_media(), {{"PATH", bin.string() + ":/usr/bin:/bin"}})) << error;

  ASSERT_TRUE(editor.key("space"));
  ASSERT_TRUE(wait_for(
      [&] {
        auto r = editor.report();
        return r && r->at("playing") == 1.0;
      },
      60s))
      << "playback did not start";
  ASSERT_TRUE(editor.key("ctrl+i"));
  const std::string queued = "Queuing file for import: \"" + second_video().string() + "\"";
  ASSERT_TRUE(wait_for(
      [&] {
        return slurp(editor.app().out).find(queued) != std::string::npos ||
               slurp(editor.app().err).find(queued) != std::string::npos;
      },
      60s))
      << "the import did not start; panel asked: " << fs::exists(asked) << "\n"
      << slurp(editor.app().err);
  close_and_expect_a_clean_exit(editor.app(), editor.display());
}

TEST(EditorExit, WhileTheWelcomeCardsLoadEveryThreadIsJoined) {
  WindowedEditor editor;
  ASSERT_NO_FATAL_FAILURE(editor.open_display("ve_exit_welcome"));
  const fs::path home = editor.home_;
  // A user with many recent projects: one card picture worker each.
  std::string list = R"({"projects": [)";
  for (int i = 0; i < 16; ++i) {
    const fs::path folder = home / "Videos" / "Projects" / ("Cut " + std::to_string(i));
    ASSERT_TRUE(ve::project::ProjectHandle::create(folder, "Cut").has_value());
    ASSERT_TRUE(ve::project::loro_serde::save_to_loro_file(ve::core::Project::create("Cut"), folder / "project.loro"));
    list += (i ? "," : "") + std::string(R"({"path": ")") + folder.string() +
            R"(", "name": "Cut", "last_opened": "2026-01-02T03:04:05Z"})";
  }
  list += R"(], "limit": 20})";
  fs::create_directories(home / ".config" / "quillaro");
  std::ofstream(home / ".config" / "quillaro" / "recent_projects.json") << list;

  ASSERT_NO_FATAL_FAILURE(editor.start("editor"));
  // Closed on the welcome screen's first frames, while its cards are asked for.
  close_and_expect_a_clean_exit(editor.app_, editor.display_,
                                [](const Image& img) { return img.share_of(0x232323) > 0.3; });
}

}  // namespace
