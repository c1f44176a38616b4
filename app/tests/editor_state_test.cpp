/*
 * Checks how the editor's timeline view is parsed from and written to disk, how competing writes
 * to one file are ordered, and when dropped objects are freed. The file writer tests rest on one
 * rule: a ticket fixes a write's place when it is requested, so the newest request wins whichever
 * thread finishes last. The recent projects test puts the same rule to work through a background
 * save followed by an immediate one. Tests that touch the disk work in a folder of their own and
 * count its entries to catch leftover temporaries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "editor_state.hpp"
#include "file_writer.hpp"
#include "folder_env_support.hpp"
#include "reclaimer.hpp"
#include "ve/platform/folders.hpp"
#include "ve/project/recent_projects.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;

// Must be created inside a running test, because the folder name takes the current test's name.
// The process id keeps parallel runs apart.
struct TempFolder {
  fs::path dir = fs::temp_directory_path() / ("ve_app_state_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempFolder() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Binary mode keeps line endings as written, so texts compare byte for byte. A file that cannot be
// opened gives an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SavedEditorStateRead, AcceptedForms) {
  struct Case {
    const char* text;
    SavedEditorState want;
  };
  // Expected values run zoom, scroll_offset, scroll_y_offset. Object keys may come in any order
  // and unknown ones are ignored, while the array form goes by position; a missing vertical offset
  // reads as 0.
  const Case cases[] = {
      {R"({"zoom": 50, "scroll_offset": 12.5})", {50.0f, 12.5, 0.0f}},
      {R"({"scroll_y_offset": 3, "scroll_offset": 1, "zoom": 80.5})", {80.5f, 1.0, 3.0f}},
      {R"({"zoom": 50, "scroll_offset": 2, "other": {"deep": [1, 2]}})", {50.0f, 2.0, 0.0f}},
      {"  [60, 4.25]\n", {60.0f, 4.25, 0.0f}},
      {"[60, 4.25, 7]", {60.0f, 4.25, 7.0f}},
      // Outside the timeline's range: brought into it.
      {R"({"zoom": 1, "scroll_offset": 0})", {5.0f, 0.0, 0.0f}},
      {R"({"zoom": 9000, "scroll_offset": 0})", {500.0f, 0.0, 0.0f}},
  };
  for (const auto& c : cases) {
    auto got = parse_saved_editor_state(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(SavedEditorStateRead, RejectedFiles) {
  // A finite zoom out of range is clamped, as 9000 becomes 500 above, but one too large for a
  // float, such as 1e39, rejects the whole text.
  const char* cases[] = {
      R"({"zoom": 50})",                                  // scroll missing
      R"({"scroll_offset": 50})",                         // zoom missing
      R"({"zoom": "50", "scroll_offset": 1})",            // a string zoom
      R"({"zoom": 50, "zoom": 60, "scroll_offset": 1})",  // a key twice
      R"({"zoom": 50, "scroll_offset": 1} x)",            // text after the value
      R"({"zoom": 50, "scroll_offset": 1}{})",
      "[50]",
      "[50, 1, 2, 3]",
      R"({"zoom": 1e39, "scroll_offset": 1})",  // no finite 32-bit zoom
      R"({"zoom": 50, "scroll_offset": 1e999})",
      R"({"zoom": null, "scroll_offset": 1})",
      "",
      "50",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_saved_editor_state(text).has_value()) << text;
}

TEST(SavedEditorStateFile, WrittenFormAndRoundTrip) {
  TempFolder t;
  const SavedEditorState s{50.0f, 12.5, 3.25f};
  ASSERT_TRUE(write_saved_editor_state(t.dir, s).has_value());
  EXPECT_EQ(read_all(t.dir / "editor_state.json"),
            "{\n  \"zoom\": 50.0,\n  \"scroll_offset\": 12.5,\n  \"scroll_y_offset\": 3.25\n}");
  EXPECT_EQ(read_saved_editor_state(t.dir), s);
  // No temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dir), fs::directory_iterator()), 1);

  EXPECT_FALSE(read_saved_editor_state(t.dir / "missing").has_value());
  // JSON has no way to write NaN, so the write has to be refused.
  EXPECT_FALSE(write_saved_editor_state(t.dir, {std::numeric_limits<float>::quiet_NaN(), 0, 0}).has_value());
  EXPECT_EQ(read_saved_editor_state(t.dir), s) << "a refused write leaves the file";
  EXPECT_FALSE(write_saved_editor_state(t.dir / "missing", s).has_value());
}

TEST(FileWriter, OverlappingWritesEndWithTheLastRequest) {
  TempFolder t;
  const fs::path path = t.dir / "chat_history.json";
  std::vector<std::string> texts;
  // Each text is shorter than the one before, from 8851 bytes at i = 0 down to 4099 at i = 49, so
  // a short text written over a longer one without truncation would leave a visible tail.
  for (int i = 0; i < 50; ++i)
    texts.push_back(std::string(4000 + 97 * (50 - i), static_cast<char>('a' + i % 26)) + std::to_string(i));

  // Tickets in request order, threads let loose together and finishing in any order.
  std::vector<std::uint64_t> tickets;
  for (int i = 0; i < 50; ++i) tickets.push_back(file_write_ticket(path));
  std::vector<std::thread> threads;
  // Threads start in reverse, so the newest ticket tends to run first and older ones must not
  // replace its text. The index is copied because the loop changes it; texts and tickets are
  // shared by reference and must stay unchanged until the joins.
  for (int i = 49; i >= 0; --i) threads.emplace_back([&, i] { file_write_thread(path, texts[i], tickets[i]); });
  // A reader meanwhile never sees a cut file.
  bool cut = false;
  for (int n = 0; n < 200; ++n) {
    const std::string now = read_all(path);
    // An empty read is passed over, since no write may have landed yet; anything else must equal
    // one whole text.
    if (!now.empty() && std::find(texts.begin(), texts.end(), now) == texts.end()) cut = true;
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(cut);
  EXPECT_EQ(read_all(path), texts.back());

  // The detached form too: fifty requests, the file ends as the last one.
  for (int i = 49; i >= 0; --i) start_file_write(path, texts[i]);
  wait_for_file_writes();
  // The countdown makes texts[0] the last request. It differs from the text the first half left,
  // so old content cannot pass.
  EXPECT_EQ(read_all(path), texts.front());
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dir), fs::directory_iterator()), 1) << "no temporaries left";
}

TEST(FileWriter, AFailedWriteIsReported) {
  TempFolder t;
  const fs::path path = t.dir / "no-such-folder" / "chat_history.json";
  auto got = write_latest(path, "x", file_write_ticket(path));
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().empty());
}

// Opening a project saves the list on a writer thread; the welcome screen and
// the settings save it at once. Whichever finishes first, the file must keep
// the list asked for last.
TEST(RecentList, ABackgroundSaveNeverLandsOverALaterOne) {
  TempFolder t;
  // Redirects the list's location into the temporary folder, and has to come before the first save
  // or load.
  testing::use_folder_environment({{"HOME", t.dir.string()}, {"XDG_CONFIG_HOME", (t.dir / "config").string()}});
  auto list_of = [](const std::string& name) {
    project::RecentProjects list;
    project::RecentProject entry;
    entry.path = "/films/" + name;
    entry.name = name;
    list.projects.push_back(entry);
    return list;
  };
  const auto opened = list_of("Opened");
  const auto removed = list_of("AfterTheRemoval");
  // The outcome depends on thread timing, so the pair is repeated. Waiting at the end of each
  // round keeps its writes out of the next.
  for (int round = 0; round < 20; ++round) {
    save_recent_list(opened, false);
    save_recent_list(removed, true);
    wait_for_file_writes();
    auto back = project::RecentProjects::load();
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->projects.size(), 1u);
    ASSERT_EQ(back->projects.front().name, "AfterTheRemoval") << "round " << round;
  }
  // With no later request, the background save must land; a writer that simply discarded
  // background saves would pass the loop but fail here.
  save_recent_list(opened, false);
  wait_for_file_writes();
  auto back = project::RecentProjects::load();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->projects.front().name, "Opened");
  const fs::path folder = project::RecentProjects::file_path().parent_path();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporaries left";
  platform::set_folder_environment(std::nullopt);
}

TEST(Reclaimer, FreesWhatWasDroppedOnlyOnceReleased) {
  // Moving empties the source's pointer, so only the final holder counts when destroyed, and each
  // dropped object adds exactly one.
  struct Counted {
    std::shared_ptr<std::atomic<int>> freed;
    explicit Counted(std::shared_ptr<std::atomic<int>> f) : freed(std::move(f)) {}
    Counted(Counted&&) = default;
    ~Counted() {
      if (freed) ++*freed;
    }
  };
  auto freed = std::make_shared<std::atomic<int>>(0);
  {
    Reclaimer reclaimer;
    reclaimer.drop(Counted{freed});
    reclaimer.drop(Counted{freed});
    // Leaves time for a premature free on another thread to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(freed->load(), 0) << "nothing is freed while the frame is still being drawn";
    reclaimer.release();
    // Polls for about a second at least before giving up, as freeing may finish after release
    // returns.
    for (int n = 0; n < 500 && freed->load() < 2; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(freed->load(), 2);
    // No release follows this drop, so the third count can only come by way of the reclaimer's
    // destruction at the end of the scope.
    reclaimer.drop(Counted{freed});
  }
  EXPECT_EQ(freed->load(), 3) << "what is still held is freed when the reclaimer ends";
}

}  // namespace
}  // namespace ve::app
