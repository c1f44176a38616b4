#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "editor_state.hpp"
#include "file_writer.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path dir = fs::temp_directory_path() / ("ve_app_state_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempFolder() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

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
  const char* cases[] = {
      R"({"zoom": 50})",                                  // scroll missing
      R"({"scroll_offset": 50})",                         // zoom missing
      R"({"zoom": "50", "scroll_offset": 1})",            // a string zoom
      R"({"zoom": 50, "zoom": 60, "scroll_offset": 1})",  // a key twice
      R"({"zoom": 50, "scroll_offset": 1} x)",            // text after the value
      R"({"zoom": 50, "scroll_offset": 1}{})",
      "[50]",
      "[50, 1, 2, 3]",
      R"({"zoom": 1e39, "scroll_offset": 1})",   // no finite 32-bit zoom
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
  EXPECT_FALSE(write_saved_editor_state(t.dir, {std::numeric_limits<float>::quiet_NaN(), 0, 0}).has_value());
  EXPECT_EQ(read_saved_editor_state(t.dir), s) << "a refused write leaves the file";
  EXPECT_FALSE(write_saved_editor_state(t.dir / "missing", s).has_value());
}

TEST(FileWriter, OverlappingWritesEndWithTheLastRequest) {
  TempFolder t;
  const fs::path path = t.dir / "chat_history.json";
  std::vector<std::string> texts;
  for (int i = 0; i < 50; ++i) texts.push_back(std::string(4000 + 97 * (50 - i), static_cast<char>('a' + i % 26)) + std::to_string(i));

  // Tickets in request order, threads let loose together and finishing in any order.
  std::vector<std::uint64_t> tickets;
  for (int i = 0; i < 50; ++i) tickets.push_back(file_write_ticket(path));
  std::vector<std::thread> threads;
  for (int i = 49; i >= 0; --i) threads.emplace_back([&, i] { file_write_thread(path, texts[i], tickets[i]); });
  // A reader meanwhile never sees a cut file.
  bool cut = false;
  for (int n = 0; n < 200; ++n) {
    const std::string now = read_all(path);
    if (!now.empty() && std::find(texts.begin(), texts.end(), now) == texts.end()) cut = true;
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(cut);
  EXPECT_EQ(read_all(path), texts.back());

  // The detached form too: fifty requests, the file ends as the last one.
  for (int i = 49; i >= 0; --i) start_file_write(path, texts[i]);
  for (int n = 0; n < 500 && read_all(path) != texts.front(); ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

}  // namespace
}  // namespace ve::app
