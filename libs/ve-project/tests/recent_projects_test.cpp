/*
 * Checks how the list of recently opened projects is parsed, repaired, changed and written back. A
 * fixture test puts a JSON text or a list built in memory into a private configuration folder,
 * calls load or save, and compares the values, the exact file text or the exact error message.
 * Adding and removing are checked on lists in memory, where differently spelled paths can mean the
 * same folder; a table for same_path pins that rule down by itself.
 */
#include "ve/project/recent_projects.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "settings_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ve::project;
using namespace ve::project::testing_support;
using Kind = ProjectError::Kind;

// The parse result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
ve::base::UtcTime at(std::string_view text) { return *ve::base::parse_rfc3339(text); }

// Thumbnail, resolution, frame rate and the exists flag stay at their defaults; a test that needs
// them sets them afterwards.
RecentProject entry(fs::path path, std::string name, const char* time = "2024-05-06T07:08:09Z") {
  RecentProject p;
  p.path = std::move(path);
  p.name = std::move(name);
  p.last_opened = at(time);
  return p;
}

// A file of `n` entries "/projects/0" … in list order.
std::string file_with(int n, const char* limit_member) {
  // `limit_member` is pasted in after the closing bracket, so it has to bring its own leading
  // comma, as in `, "limit": 0`.
  std::string text = "{\"projects\": [";
  for (int i = 0; i < n; ++i) {
    if (i) text += ", ";
    // Doubled braces are fmt escapes that print one brace each: i = 1 gives path "/projects/1" and
    // name "P1".
    text += fmt::format(R"({{"path": "/projects/{}", "name": "P{}", "last_opened": "2024-01-01T00:00:00Z"}})", i, i);
  }
  text += "]";
  text += limit_member;
  text += "}";
  return text;
}

class RecentList : public SettingsFolder {};

TEST_F(RecentList, NoFileIsAnEmptyListAndWritesNothing) {
  auto list = RecentProjects::load();
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->projects.empty());
  EXPECT_EQ(list->limit, 20u);
  // Loading must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(RecentList, ExactFileText) {
  RecentProjects empty;
  ASSERT_TRUE(empty.save());
  EXPECT_EQ(read_file("recent_projects.json"), "{\n  \"projects\": [],\n  \"limit\": 20\n}");

  RecentProjects list;
  list.limit = 7;
  list.projects.push_back(entry("/home/ann/Film", "Film"));
  list.projects.back().resolution = Resolution{1920, 1080};
  list.projects.back().frame_rate = 24.0;
  // The time is given with an offset to show that saving converts to UTC: 09:08:09.5 at +02:00
  // becomes 07:08:09.500Z, with the fraction padded to three digits.
  list.projects.push_back(entry("/home/ann/Old \"one\"", "Old", "2024-05-06T09:08:09.5+02:00"));
  list.projects.back().thumbnail_path = "/home/ann/Old \"one\"/thumb.png";
  // JSON has no number for NaN, so this frame rate has to come out as null rather than make the
  // save fail.
  list.projects.back().frame_rate = std::nan("");
  ASSERT_TRUE(list.save());
  EXPECT_EQ(read_file("recent_projects.json"), R"({
  "projects": [
    {
      "path": "/home/ann/Film",
      "name": "Film",
      "last_opened": "2024-05-06T07:08:09Z",
      "thumbnail_path": null,
      "resolution": [
        1920,
        1080
      ],
      "frame_rate": 24.0
    },
    {
      "path": "/home/ann/Old \"one\"",
      "name": "Old",
      "last_opened": "2024-05-06T07:08:09.500Z",
      "thumbnail_path": "/home/ann/Old \"one\"/thumb.png",
      "resolution": null,
      "frame_rate": null
    }
  ],
  "limit": 7
})");
  // The folder holds the one file and nothing else, so a save leaves no temporary file behind.
  EXPECT_EQ(config_files(), std::vector<std::string>{"recent_projects.json"});

  auto back = RecentProjects::load();
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->projects.size(), 2u);
  EXPECT_EQ(back->projects[0], list.projects[0]);
  EXPECT_FALSE(back->projects[1].frame_rate);  // not finite: written null, read absent
  EXPECT_EQ(back->projects[1].last_opened, at("2024-05-06T07:08:09.5Z"));
  EXPECT_EQ(back->limit, 7u);
}

TEST_F(RecentList, LimitRepairAndMissingLimit) {
  // A stored limit of 0 is repaired to 20 by load, which also writes the repaired list back; both
  // entries must survive the rewrite.
  write_file("recent_projects.json", file_with(2, R"(, "limit": 0)"));
  auto list = RecentProjects::load();
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->limit, 20u);
  EXPECT_EQ(list->projects.size(), 2u);
  auto again = RecentProjects::from_json_str(read_file("recent_projects.json"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->limit, 20u);
  EXPECT_EQ(again->projects.size(), 2u);

  // An absent limit also reads as 20, but this is a plain default and no repair: the file must
  // keep its text byte for byte.
  const std::string without = file_with(2, "");
  write_file("recent_projects.json", without);
  list = RecentProjects::load();
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->limit, 20u);
  EXPECT_EQ(read_file("recent_projects.json"), without);
}

TEST_F(RecentList, IllFormedFiles) {
  struct Case {
    std::string text;
    const char* error;
  };
  // A missing field is reported at the closing brace of the object that lacks it: in the first
  // text that is column 12, the last character. A bad value or a duplicate key is reported at its
  // own last character. The years 9999 and 0001 are well-formed dates, so they get the range
  // message and not the RFC 3339 one.
  const Case cases[] = {
      {R"({"limit": 5})", "missing field `projects` at line 1 column 12"},
      {R"({"projects": [{"path": "/p", "name": "P"}]})", "missing field `last_opened` at line 1 column 41"},
      {R"({"projects": [{"name": "P", "last_opened": "2024-01-01T00:00:00Z"}]})",
       "missing field `path` at line 1 column 66"},
      {R"({"projects": [{"path": "/p", "name": "P", "last_opened": "yesterday"}]})",
       "input is not a valid RFC 3339 date and time: string \"yesterday\" at line 1 column 68"},
      {R"({"projects": [{"path": "/p", "name": "P", "last_opened": "9999-12-31T23:59:59Z"}]})",
       "input is out of range at line 1 column 79"},
      {R"({"projects": [{"path": "/p", "name": "P", "last_opened": "0001-01-01T00:00:00Z"}]})",
       "input is out of range at line 1 column 79"},
      {R"({"projects": [], "limit": -1})", "invalid value: integer `-1`, expected usize at line 1 column 28"},
      {R"({"projects": [], "projects": []})", "duplicate field `projects` at line 1 column 27"},
      {R"({"projects": [{"path": "/p", "name": "P", "last_opened": "2024-01-01T00:00:00Z", "resolution": [1]}]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 98"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("recent_projects.json", c.text);
    auto list = RecentProjects::load();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind(), Kind::InvalidFormat);
    EXPECT_EQ(list.error().text(), c.error);
  }
}

TEST_F(RecentList, OptionalMembersAndTheArrayForm) {
  // Objects may also be written as arrays whose positions follow the member order: path, name,
  // last_opened, thumbnail_path, resolution, frame_rate. Optional members may be cut off at the
  // end, as in the second entry. The outer array holds only the projects, so the limit falls back
  // to 20.
  write_file("recent_projects.json",
             R"([[["/p", "P", "2024-01-01T03:00:00+03:00", null, [640, 480]], ["/q", "Q", "2024-01-01T00:00:00Z"]]])");
  auto list = RecentProjects::load();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->projects.size(), 2u);
  EXPECT_EQ(list->projects[0].last_opened, at("2024-01-01T00:00:00Z"));
  EXPECT_EQ(list->projects[0].resolution, (Resolution{640, 480}));
  EXPECT_FALSE(list->projects[0].frame_rate);
  EXPECT_FALSE(list->projects[1].resolution);
  EXPECT_EQ(list->limit, 20u);
}

TEST_F(RecentList, ThirtyEntriesLoadWholeAndOneAddCutsToTheLimit) {
  write_file("recent_projects.json", file_with(30, R"(, "limit": 20)"));
  auto list = RecentProjects::load();
  ASSERT_TRUE(list) << list.error();
  // Loading does not enforce the limit; only the add below trims the list.
  EXPECT_EQ(list->projects.size(), 30u);
  list->add_with_metadata("/projects/new", "New", 1280, 720, 30.0);
  ASSERT_EQ(list->projects.size(), 20u);
  EXPECT_EQ(list->projects.front().path, "/projects/new");
  // The new entry plus the old ones 0 to 18 make 20; entries 19 to 29 fall off the end.
  EXPECT_EQ(list->projects.back().path, "/projects/18");

  // Trimming comes after the insertion, so a limit of 0 drops even the entry just added.
  list->limit = 0;
  list->add_with_metadata("/projects/other", "Other", 1, 1, 1.0);
  EXPECT_TRUE(list->projects.empty());
}

TEST_F(RecentList, AddingAListedFolderMovesItToTheFront) {
  // Each spelling names the listed folder by its components, so the old entry is replaced instead
  // of a third one appearing.
  for (const char* spelling : {"/home/ann/Film", "/home/ann/Film/", "/home/ann//Film", "//home/ann/./Film/."}) {
    SCOPED_TRACE(spelling);
    RecentProjects list;
    list.projects = {entry("/home/ann/Other", "Other"), entry("/home/ann/Film", "Film")};
    list.projects[1].thumbnail_path = "/thumb.png";
    list.projects[1].resolution = Resolution{640, 480};
    // Taken before the add, so that the new last_opened can be held between two clock readings.
    const auto before = ve::base::utc_now();
    list.add_with_metadata(spelling, "Film 2", 3840, 2160, 25.0);
    ASSERT_EQ(list.projects.size(), 2u);
    const auto& front = list.projects.front();
    EXPECT_EQ(front.path, spelling);
    EXPECT_EQ(front.name, "Film 2");
    EXPECT_EQ(front.resolution, (Resolution{3840, 2160}));
    EXPECT_EQ(front.frame_rate, 25.0);
    // The old entry had a thumbnail and the new one has none: the entry is built afresh, and
    // nothing is carried over from the one it replaces.
    EXPECT_FALSE(front.thumbnail_path);
    // Nothing in this test creates the folder, yet the flag has to be set by the add.
    EXPECT_TRUE(front.exists);
    EXPECT_GE(front.last_opened, before);
    EXPECT_LE(front.last_opened, ve::base::utc_now());
    EXPECT_EQ(list.projects[1].name, "Other");
  }
  RecentProjects list;
  list.projects = {entry("/home/ann/Film", "Film")};
  // Letter case counts, so "film" is another folder and both entries stay.
  list.add_with_metadata("/home/ann/film", "film", 1, 1, 1.0);
  EXPECT_EQ(list.projects.size(), 2u);
}

TEST(RecentPaths, ComponentEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Repeated slashes, a trailing slash and a "." after the first component are ignored. A leading
  // "." counts, so "./a" is not "a". A ".." is not resolved, because through a symbolic link
  // "/a/../b" may lead somewhere other than "/b".
  const Case cases[] = {
      {"/p", "/p/", true},  {"/p", "//p", true},   {"/a/./b", "/a/b", true},  {"a/b/", "a//b", true},
      {"/p/.", "/p", true}, {"./a", "./a/", true}, {"./a", "a", false},       {"/a/../b", "/b", false},
      {"/P", "/p", false},  {"/p", "p", false},    {"/a/b", "/a/b/c", false}, {"", "", true},
      {".", "./", true},    {"a/.", "a", true},
  };
  // Both argument orders are tried, since the comparison has to be symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(recent::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(recent::same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST_F(RecentList, RemoveDropsEveryEntryOfTheFolder) {
  RecentProjects list;
  // The folder "/a" is listed twice under two spellings, and removing it as "//a" has to take out
  // both while B and C keep their order.
  list.projects = {entry("/a", "A"), entry("/b", "B"), entry("/a/", "A again"), entry("/c", "C")};
  list.remove("/x");
  EXPECT_EQ(list.projects.size(), 4u);
  list.remove("//a");
  ASSERT_EQ(list.projects.size(), 2u);
  EXPECT_EQ(list.projects[0].name, "B");
  EXPECT_EQ(list.projects[1].name, "C");
}

TEST_F(RecentList, ExistsIsCheckedOnLoad) {
  const fs::path here = dir_ / "here", gone = dir_ / "gone", dangling = dir_ / "dangling";
  fs::create_directories(here);
  // The link itself is there but its target is never created, so the check has to follow the link
  // to report the folder as gone.
  fs::create_directory_symlink(dir_ / "nowhere", dangling);
  RecentProjects list;
  list.projects = {entry(here, "Here"), entry(gone, "Gone"), entry(dangling, "Dangling")};
  ASSERT_TRUE(list.save());
  auto back = RecentProjects::load();
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->projects.size(), 3u);
  EXPECT_TRUE(back->projects[0].exists);
  EXPECT_FALSE(back->projects[1].exists);
  EXPECT_FALSE(back->projects[2].exists);
  // Parsing alone never says a folder is there.
  auto parsed = RecentProjects::from_json_str(read_file("recent_projects.json"));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->projects[0].exists);
}

TEST_F(RecentList, AFolderThatIsNotUtf8IsNotWritten) {
  RecentProjects list;
  // The byte 0xFE cannot occur in UTF-8. The list accepts such a path, and only save refuses it,
  // before any file appears.
  list.add_with_metadata(fs::path("/home/ann/\xfe"), "Bad", 1, 1, 1.0);
  auto saved = list.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Kind::SerializationError);
  EXPECT_EQ(saved.error().text(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(file("recent_projects.json")));
}

}  // namespace
