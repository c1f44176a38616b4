// Temporaries that interrupted writes left: which names are ours, and who
// removes them.

#include "ve/project/temporaries.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support.hpp"
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"

namespace ve::project {
namespace {

using namespace testing_support;

// Sixteen lower-case hex digits, exactly the suffix a temporary's name must carry. Tests shorten
// it or change its last digit to get near misses.
constexpr std::string_view kHex = "0123456789abcdef";

// The time is set last because writing the file would reset it. The default body is 11 bytes long,
// which the byte count in the expected log line depends on.
void plant(const fs::path& path, fs::file_time_type when, std::string_view body = "half a file") {
  fs::create_directories(path.parent_path());
  write_text(path, body);
  fs::last_write_time(path, when);
}

TEST(Temporaries, TheNamesThatAreOurs) {
  struct Case {
    std::string name;
    bool ours;
  };
  // A name qualifies when a non-empty stem is followed by ".tmp-" and exactly 16 lower-case hex
  // digits. The stem itself may be anything, even one starting with a dot.
  const std::vector<Case> cases = {
      {"project.loro.tmp-" + std::string(kHex), true},
      {"Demo.quillaro.tmp-" + std::string(kHex), true},
      {".ref.tmp-" + std::string(kHex), true},
      {".tmp-" + std::string(kHex), false},           // no stem
      {"project.loro.tmp-0123456789abcde", false},    // 15 characters
      {"project.loro.tmp-0123456789abcdef0", false},  // 17
      {"project.loro.tmp-0123456789ABCDEF", false},   // never written in upper case
      {"project.loro.tmp-0123456789abcdeg", false},
      {"project.loro.tmp", false},
      {"notes.tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(temporaries::is_replace_temporary(c.name), c.ours) << c.name;
}

TEST(Temporaries, OpeningAProjectRemovesWhatCrashedWritesLeftAndNothingElse) {
  TempDir dir;
  {
    // The inner scope closes this handle before anything is planted, so the cleanup under test
    // comes from the later open.
    auto h = ProjectHandle::create(dir.path(), "Demo");
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->commit_project("one", core::Project::create("Demo")));
  }
  const fs::path q = dir / ".quillaro";
  // The commit has already stored objects, so a two-digit folder exists; whichever comes first
  // will do.
  const std::string objects_folder = fs::directory_iterator(q / "objects")->path().filename();
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  // A time in the future stays newer than the opening of the project, however long the setup
  // takes.
  const auto running = fs::file_time_type::clock::now() + std::chrono::seconds(30);
  const std::string r(kHex);
  // One leftover for each place the cleanup has to reach, including a whole rebuild folder. Object
  // temporaries follow a pattern of their own: ".tmp_", eight digits, a dash and the suffix.
  const std::vector<fs::path> stale = {
      dir / ("project.loro.tmp-" + r),
      dir / ("Demo.quillaro.tmp-" + r),
      q / ("HEAD.tmp-" + r),
      q / "refs" / (".ref.tmp-" + r),
      q / "objects" / objects_folder / (".tmp_01234567-" + r),
      q / "pull_requests" / ("pr-1.json.tmp-" + r),
      q / "loro" / ("HEAD.tmp-" + r),
      q / "loro" / "branches" / ("main.loro.tmp-" + r),
      q / ("loro.rebuild-" + r) / "branches" / "main.loro",
  };
  // Each entry is spared for a different reason: too new, no matching suffix, 14 digits instead of
  // 16, a foreign folder, and seven digits where an object temporary has eight.
  const std::vector<fs::path> kept = {
      dir / ("project.loro.tmp-" + r.substr(0, 15) + "a"),  // a save still running
      dir / "notes.tmp",
      dir / ("clip.mp4.tmp-" + r.substr(2)),
      dir / "media" / ("a.mp4.tmp-" + r),  // not a folder of ours
      q / "objects" / objects_folder / (".tmp_0123456-" + r),
  };
  for (const auto& p : stale) plant(p, old);
  // Planting the file inside gave the folder a current time, so it is set back afterwards.
  fs::last_write_time(q / ("loro.rebuild-" + r), old);
  // Only the first is recent. The others are old, so that their name or place alone must save
  // them.
  for (const auto& p : kept) plant(p, p == kept[0] ? running : old);

  LogCapture logs{"ve_project"};
  auto h = ProjectHandle::open(dir.path());
  ASSERT_TRUE(h) << h.error();
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(q / ("loro.rebuild-" + r)));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  // The rebuild folder counts as one of the nine but adds no bytes: the other eight files of 11
  // bytes make 88.
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{fmt::format(
                "info removed 9 temporaries (88 bytes) that interrupted writes left in {}", dir.path().string())}));
  // The project and its history are untouched.
  ASSERT_TRUE(h->branch_store);
  EXPECT_EQ(h->vcs.log()->size(), 1u);
}

TEST(Temporaries, ASuccessfulSaveRemovesOnlyItsOwnFilesOlderTemporaries) {
  TempDir dir;
  const fs::path file = dir / "project.loro";
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const auto running = fs::file_time_type::clock::now() + std::chrono::seconds(30);
  const std::string r(kHex);
  // The unusual size of 1000 bytes ties the logged total to this one file.
  plant(dir / ("project.loro.tmp-" + r), old, std::string(1000, 'x'));
  plant(dir / ("project.loro.tmp-" + r.substr(0, 15) + "1"), running);
  plant(dir / ("committed.loro.tmp-" + r), old);

  // A failed save leaves them all.
  fs::create_directory(file);
  ASSERT_FALSE(loro_serde::save_to_loro_file(core::Project::create("P"), file));
  EXPECT_TRUE(fs::exists(dir / ("project.loro.tmp-" + r)));
  fs::remove(file);

  // Capturing begins after the failed save, so the expected line belongs to the successful one
  // alone.
  LogCapture logs{"ve_project::loro_serde"};
  ASSERT_TRUE(loro_serde::save_to_loro_file(core::Project::create("P"), file));
  EXPECT_FALSE(fs::exists(dir / ("project.loro.tmp-" + r)));
  EXPECT_TRUE(fs::exists(dir / ("project.loro.tmp-" + r.substr(0, 15) + "1")));
  // Old enough and correctly named, but it belongs to another target file, so this save leaves it
  // in place.
  EXPECT_TRUE(fs::exists(dir / ("committed.loro.tmp-" + r)));
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                fmt::format("info removed 1 temporaries (1000 bytes) that earlier saves of {} left", file.string())}));
}

}  // namespace
}  // namespace ve::project
