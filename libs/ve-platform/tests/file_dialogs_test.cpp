/*
 * Tests the zenity argument lists as plain data, then the handling of exit statuses with a shell
 * script in zenity's place, and last the scripted provider's blocking hand-over between two
 * threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ve/platform/file_dialogs.hpp"

using namespace ve::platform;
namespace fs = std::filesystem;

TEST(FileDialogs, ZenityArgumentsPerPanel) {
  struct Case {
    FilePanel panel;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {{PanelKind::Open, {{"Media", {"mp4", "mov"}}, {"All files", {"*"}}}, std::nullopt, std::nullopt},
       {"zenity", "--file-selection", "--file-filter=Media | *.mp4 *.mov", "--file-filter=All files | *"}},
      {{PanelKind::Save, {{"MOV Video", {"mov"}}}, "My film.mov", std::nullopt},
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=My film.mov",
        "--file-filter=MOV Video | *.mov"}},
      // A name with shell characters is one argument, passed through as it is.
      {{PanelKind::Save, {}, "a'b; rm -rf ~ $(x).quillaro", std::nullopt},
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--filename=a'b; rm -rf ~ $(x).quillaro"}},
      {{PanelKind::Open, {}, std::nullopt, std::nullopt}, {"zenity", "--file-selection"}},
      // A folder panel opens inside its start folder; a start with spaces stays one argument.
      {{PanelKind::Folder, {}, std::nullopt, "/home/u/My Movies"},
       {"zenity", "--file-selection", "--directory", "--filename=/home/u/My Movies/"}},
      {{PanelKind::Folder, {}, std::nullopt, std::nullopt}, {"zenity", "--file-selection", "--directory"}},
  };
  // The program is left to its default here, which is where the leading "zenity" in the expected
  // lists comes from.
  for (const auto& c : cases) EXPECT_EQ(zenity_arguments(c.panel), c.argv);
}

// A stand-in for zenity: a real program that records its arguments and
// answers as the case says, so the exit-status handling runs for real.
class FakeZenity : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  fs::path dir = fs::temp_directory_path() / ("ve_dialogs_" + std::to_string(::getpid()));
  fs::path program = dir / "zenity";
  fs::path args_file = dir / "args";

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Writes the program anew with the given body. It first records its arguments one per line, and
  // "$@" leaves out the program's own name. The file must be executable, or the spawn would fail.
  void script(const std::string& body) {
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args_file.string() << "'\n" << body << "\n";
    ::chmod(program.c_str(), 0755);
  }
};

TEST_F(FakeZenity, ExitStatusDecidesTheAnswer) {
  struct Case {
    std::string body;
    std::optional<fs::path> expected;
  };
  // The /tmp/x case prints a path and still expects nullopt, which shows that the exit status is
  // judged before the output. The last script kills its own shell, so the child ends by a signal
  // and has no exit status.
  const Case cases[] = {
      {"echo '/home/u/My clip.mp4'; exit 0", fs::path("/home/u/My clip.mp4")},
      {"exit 1", std::nullopt},               // cancel
      {"echo /tmp/x; exit 5", std::nullopt},  // failure, not a choice
      {"exit 0", std::nullopt},               // nothing chosen
      {"kill -9 $$", std::nullopt},           // killed
  };
  // One object serves all the cases, because script() replaces the file at the same path between
  // runs.
  ZenityFileDialogs dialogs(program.string());
  for (const auto& c : cases) {
    script(c.body);
    EXPECT_EQ(dialogs.run({PanelKind::Open, {{"All files", {"*"}}}, std::nullopt, std::nullopt}), c.expected) << c.body;
  }
  // Each run truncates the argument file, so it holds only the last case's arguments. That script
  // writes them before it kills itself.
  std::ifstream in(args_file);
  std::string line, all;
  while (std::getline(in, line)) all += line + "\n";
  EXPECT_EQ(all, "--file-selection\n--file-filter=All files | *\n");
}

TEST(FileDialogs, MissingZenityCountsAsCancel) {
  // Whether the failed start shows up as a spawn error or as exit status 127, run() returns
  // nullopt.
  ZenityFileDialogs dialogs("/nonexistent/zenity");
  EXPECT_EQ(dialogs.run({}), std::nullopt);
}

TEST(FileDialogs, ScriptedProviderRecordsPanelsAndWaitsForAnAnswer) {
  ScriptedFileDialogs dialogs;
  // Answering before run() is called means that the call below finds its answer queued and doesn't
  // block.
  dialogs.answer(fs::path("/a.mp4"));
  const FilePanel panel{PanelKind::Save, {{"X", {"x"}}}, "n.x", std::nullopt};
  EXPECT_EQ(dialogs.run(panel), fs::path("/a.mp4"));

  // Starts with a path that no answer uses, so that nullopt at the end proves the thread really
  // stored its result.
  std::optional<fs::path> got = fs::path("unset");
  std::thread t([&] { got = dialogs.run({}); });
  while (dialogs.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Sent only once waiting() is above zero, so this answer reaches a run() that is already
  // blocked.
  dialogs.answer(std::nullopt);
  t.join();
  EXPECT_EQ(got, std::nullopt);
  // Panels are kept in call order. Reading got and the list after join() means that the thread has
  // finished with both.
  EXPECT_EQ(dialogs.panels(), (std::vector<FilePanel>{panel, FilePanel{}}));
}
