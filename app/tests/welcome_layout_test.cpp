// The welcome screen's plain parts: which cards show in what order, where they
// go, how texts are shortened, and what a project deletion may remove.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "ui/welcome_screen.hpp"
#include "folder_env_support.hpp"
#include "ve/platform/folders.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using project::RecentProject;

// Builds a list entry without touching the disk: `exists` is simply claimed, and the time counts
// seconds since the epoch. Without a path the entry gets "/projects/" plus its name.
RecentProject entry(std::string name, std::int64_t opened_s, bool exists = true, std::string path = "") {
  RecentProject p;
  p.name = name;
  p.path = path.empty() ? "/projects/" + name : path;
  p.last_opened = base::UtcTime(std::chrono::seconds(opened_s));
  p.exists = exists;
  return p;
}

// Cards are compared by path because two projects may share a name, and the path still shows which
// of them came first.
std::vector<std::string> paths(const std::vector<RecentProject>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c.path.string());
  return out;
}

// Filtering and sorting work together on the stored list. "ALP" would also match "Alpine gone",
// yet that entry never appears because its folder is missing. The two projects named "alpha" show
// that sorting by name is stable: alpha1 stays before alpha2 even in descending order, so that
// order is not simply the ascending one reversed.
TEST(WelcomeCardList, FiltersAndSortsAsTheUserAsks) {
  // Stored order: Beta, alpha, Gamma, alpha (a second folder of the same name), a missing one.
  const std::vector<RecentProject> recent = {
      entry("Beta", 300, true, "/p/beta"),         entry("alpha", 100, true, "/p/alpha1"),
      entry("Gamma", 400, true, "/p/gamma"),       entry("alpha", 200, true, "/p/alpha2"),
      entry("Alpine gone", 500, false, "/p/gone"),
  };
  struct Case {
    const char* what;
    std::string search;
    RecentSort sort;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"newest first", "", RecentSort::Recent, {"/p/gamma", "/p/beta", "/p/alpha2", "/p/alpha1"}},
      {"oldest first", "", RecentSort::Oldest, {"/p/alpha1", "/p/alpha2", "/p/beta", "/p/gamma"}},
      {"lower-cased names; equal names keep stored order",
       "",
       RecentSort::NameAscending,
       {"/p/alpha1", "/p/alpha2", "/p/beta", "/p/gamma"}},
      {"descending, equal names still in stored order",
       "",
       RecentSort::NameDescending,
       {"/p/gamma", "/p/beta", "/p/alpha1", "/p/alpha2"}},
      {"upper-case search finds lower-case names", "ALP", RecentSort::Recent, {"/p/alpha2", "/p/alpha1"}},
      {"a path is never searched", "/p/", RecentSort::Recent, {}},
      {"a missing folder never shows", "gone", RecentSort::Recent, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths(welcome_card_list(recent, c.search, c.sort)), c.expected) << c.what;
}

TEST(WelcomeCardList, TwentyFiveProjectsByNameComparesLowerCase) {
  std::vector<RecentProject> recent;
  // Gives "Project 0" to "Project 22"; with the two names below that makes 25, and the list must
  // not cut any of them off.
  for (int i = 0; i < 23; ++i) recent.push_back(entry("Project " + std::to_string(i), i));
  recent.push_back(entry("Beach", 50));
  recent.push_back(entry("apple", 60));
  const auto cards = welcome_card_list(recent, "", RecentSort::NameAscending);
  ASSERT_EQ(cards.size(), 25u);
  EXPECT_EQ(cards[0].name, "apple") << "byte order alone would put 'B' before 'a'";
  EXPECT_EQ(cards[1].name, "Beach");
}

// The column count comes from the width and the number of drawn cards from the height; cards in
// rows that start too low are left out of `corners`.
TEST(WelcomeCardGrid, ColumnsPositionsAndTheCutOffRow) {
  struct Case {
    const char* what;
    Rect area;
    std::size_t cards;
    int columns;
    std::size_t drawn;
  };
  // x0 = 313; columns = floor((right - 32 - 313 + 20) / 240).
  const Case cases[] = {
      {"wide window", {0, 0, 1400, 900}, 12, 4, 12},  // floor(1075/240) = 4; rows at 102, 282, 462
      {"exactly five", {0, 0, 1525, 900}, 5, 5, 5},   // floor(1200/240) = 5
      {"just short of five", {0, 0, 1524, 900}, 5, 4, 5},
      {"too narrow for one: still one", {0, 0, 400, 900}, 3, 1, 3},
      // bottom 600: rows at 102, 282, 462; 462 > 440 is not drawn.
      {"rows below bottom - 160 are left out", {0, 0, 1400, 600}, 12, 4, 8},
      {"a row starting exactly at bottom - 160 is drawn", {0, 0, 1400, 622}, 12, 4, 12},
  };
  // For a right edge of 1524, 1524 - 32 - 313 + 20 = 1199, which is just under five times 240 and
  // gives 4. For 400 it is 75, which would give 0 and is raised to 1. For a bottom of 622 the
  // limit is 462, where the third row starts, so that row still counts.
  for (const auto& c : cases) {
    const CardGrid g = welcome_card_grid(c.area, c.cards);
    EXPECT_EQ(g.columns, c.columns) << c.what;
    EXPECT_EQ(g.corners.size(), c.drawn) << c.what;
  }
  // An area that does not start at 0 moves the grid along: x is 10 + 313 = 323 and y is 20 + 102 =
  // 122. Columns are 240 apart and rows 180.
  const CardGrid g = welcome_card_grid({10, 20, 1400, 900}, 6);
  ASSERT_EQ(g.corners.size(), 6u);
  EXPECT_EQ(g.corners[0], (std::pair<float, float>{323.0f, 122.0f}));
  EXPECT_EQ(g.corners[3], (std::pair<float, float>{323.0f + 3 * 240.0f, 122.0f}));
  EXPECT_EQ(g.corners[4], (std::pair<float, float>{323.0f, 122.0f + 180.0f})) << "the fifth card starts row two";
}

// A text over its limit is cut so that the result, dots included, is as long as the limit allows:
// 33 characters plus "..." make 36 for a new location, 32 plus "..." make 35 for an edited one,
// and 27 plus "..." make 30 in the delete dialog. Names keep their beginning, locations their end,
// where the folder's own name stands.
TEST(WelcomeTexts, ShorteningCountsCharacters) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  // Repeats a text rather than a char, since the accented letter takes two bytes. Thirty of them
  // are 60 bytes, and the cut after 26 characters falls at byte 52.
  auto rep = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    std::string shown;
    std::string expected;
  };
  const Case cases[] = {
      {"card: 27 characters whole", card_name_text(rep("a", 27)), rep("a", 27)},
      {"card: 30 characters cut to 26 and an ellipsis", card_name_text(rep("a", 30)), rep("a", 26) + "\xE2\x80\xA6"},
      {"card: accented name cut between characters", card_name_text(rep(e, 30)), rep(e, 26) + "\xE2\x80\xA6"},
      {"new location: 36 whole", new_project_location_text(rep("b", 36)), rep("b", 36)},
      {"new location: 40 shows its last 33", new_project_location_text(rep("c", 7) + rep("d", 33)),
       "..." + rep("d", 33)},
      {"edit location: 35 whole", edit_location_text(rep("f", 35)), rep("f", 35)},
      {"edit location: 36 shows its last 32", edit_location_text(rep("g", 4) + rep("h", 32)), "..." + rep("h", 32)},
      {"edit location: accented tail", edit_location_text(rep(e, 40)), "..." + rep(e, 32)},
      {"delete: 30 whole", delete_name_text(rep("i", 30)), rep("i", 30)},
      {"delete: 35 shows 27 and dots", delete_name_text(rep("j", 35)), rep("j", 27) + "..."},
      {"invalid bytes are replaced, not cut through", card_name_text("ab\xFF"), "ab\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected) << c.what;
}

// Spaces at both ends are removed before the check, so " .. " is refused as the parent folder and
// blanks alone count as empty. Both kinds of slash and a NUL are refused inside a name, while
// "..." is an ordinary one. The NUL case gives its length, because the literal alone would end at
// the NUL.
TEST(WelcomeTexts, ProjectNamesMustBeOneFolderName) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {{"  Reel  ", true}, {"    ", false},   {"", false},  {"a/b", false},
                        {"a\\b", false},    {" .. ", false},   {".", false}, {std::string("a\0b", 3), false},
                        {"...", true},      {"Été 2024", true}};
  for (const auto& c : cases) EXPECT_EQ(new_project_name_ok(c.name), c.ok) << "'" << c.name << "'";
  EXPECT_EQ(trimmed("  Reel  "), "Reel");
}

// Gives each test a home folder of its own through the folder environment, so the code under test
// does not look at the user's real one.
class FolderEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("welcome_layout_" + std::to_string(getpid()));
    // A run that was cut short may have left a folder under the same process id; its files would
    // upset the checks.
    fs::remove_all(root_);
    fs::create_directories(home());
    set_home(home().string());
  }
  void TearDown() override {
    // The folder environment is global and would otherwise still name the deleted home in later
    // tests.
    platform::set_folder_environment(std::nullopt);
    fs::remove_all(root_);
  }
  // Without a value HOME is left out of the map altogether, which is not the same as an empty
  // HOME.
  void set_home(std::optional<std::string> home_text) {
    std::map<std::string, std::string> env;
    if (home_text) env["HOME"] = *home_text;
    ve::app::testing::use_folder_environment(env);
  }
  fs::path home() const { return root_ / "home"; }
  fs::path root_;
};

// A given folder is used as it is, even with a home set. Without one the place is derived from the
// home, and with neither there is no answer at all.
TEST_F(FolderEnv, NewProjectLocationWithAndWithoutAHome) {
  EXPECT_EQ(default_new_project_location(fs::path("/srv/films")), fs::path("/srv/films"));
  EXPECT_EQ(default_new_project_location(std::nullopt), home() / "Videos" / "Projects");
  set_home(std::nullopt);
  EXPECT_EQ(default_new_project_location(std::nullopt), std::nullopt) << "never a folder named \"~\"";
}

// A folder goes only if it carries a project's marks, either project.loro or both the history
// folder and a manifest. The marks are not enough for a link, the home folder or the videos
// folder, which are refused although they hold project.loro.
TEST_F(FolderEnv, DeleteRemovesOnlyVerifiedProjectFolders) {
  // Opening a file does not create its folders, so the parents are made first.
  auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  struct Case {
    const char* what;
    // A function rather than a path, so each folder is made just before its own deletion and the
    // cases do not see each other's files too early.
    std::function<fs::path()> make;
    bool removed;
  };
  const Case cases[] = {
      {"a folder with project.loro",
       [&] {
         auto f = root_ / "a";
         touch(f / "project.loro");
         // A file one level down shows that the removal takes the whole tree.
         touch(f / "media/x.mp4");
         return f;
       },
       true},
      {"history folder and manifest",
       [&] {
         auto f = root_ / "b";
         fs::create_directories(f / ".quillaro");
         touch(f / "Reel.quillaro");
         return f;
       },
       true},
      {"a manifest without its history folder",
       [&] {
         auto f = root_ / "c";
         touch(f / "Reel.quillaro");
         return f;
       },
       false},
      {"a plain folder",
       [&] {
         auto f = root_ / "d";
         touch(f / "notes.txt");
         return f;
       },
       false},
      {"a link to a project folder",
       [&] {
         auto f = root_ / "e";
         touch(f / "project.loro");
         // The call gets the link and not the folder behind it, so a check that followed links
         // would find project.loro and accept it.
         fs::create_directory_symlink(f, root_ / "e-link");
         return root_ / "e-link";
       },
       false},
      {"the home folder, even holding project.loro",
       [&] {
         touch(home() / "project.loro");
         return home();
       },
       false},
      {"the videos folder",
       [&] {
         auto f = home() / "Videos";
         touch(f / "project.loro");
         return f;
       },
       false},
      {"the filesystem root", [] { return fs::path("/"); }, false},
  };
  for (const auto& c : cases) {
    const fs::path folder = c.make();
    const auto result = delete_project_folder(folder);
    EXPECT_EQ(result.has_value(), c.removed) << c.what << (result ? "" : ": " + result.error());
    std::error_code ec;
    // symlink_status looks at the link itself, so a link that was removed would not pass as
    // present through its target. The error code keeps a missing path from throwing.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder, ec)), !c.removed) << c.what;
  }
  EXPECT_TRUE(fs::exists(root_ / "e" / "project.loro")) << "a link's target is left alone";
  // A folder that is already gone is reported as an error, not counted as a successful deletion.
  const auto gone = delete_project_folder(root_ / "never-made");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("does not exist"), std::string::npos) << gone.error();
}

}  // namespace
}  // namespace ve::app
