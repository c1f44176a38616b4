// The CRDT branch store on real folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "loro_fixture.hpp"
#include "test_support.hpp"
#include "ve/project/loro_vcs.hpp"

namespace ve::project {
namespace {

using namespace testing_support;

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder and a fresh copy of the rich project.
class LoroVcsTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir / ".quillaro" / "loro"; }
  LoroVcs init(const core::Project& p) {
    auto vcs = LoroVcs::init(root(), p);
    EXPECT_TRUE(vcs) << vcs.error().message;
    return std::move(*vcs);
  }
  LoroVcs open() {
    auto vcs = LoroVcs::open(root());
    EXPECT_TRUE(vcs) << vcs.error().message;
    return std::move(*vcs);
  }
  // Identifies the file behind a path, so that a replaced file can be told from one written in
  // place. Gives 0 when stat fails.
  static ino_t inode(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  TempDir dir;
  core::Project project = rich_project();
};

TEST_F(LoroVcsTest, InitCreatesMainAndHead) {
  LoroVcs vcs = init(project);
  EXPECT_EQ(vcs.head_name(), "main");
  // The list is exact, so a temporary file left behind by saving would fail here.
  EXPECT_EQ(files_below(root()), (std::vector<std::string>{"HEAD", "branches/main.loro"}));
  EXPECT_EQ(read_text(root() / "HEAD"), "main");
  LoroVcs reopened = open();
  EXPECT_EQ(reopened.head_name(), "main");
  // The comparison is with as_stored(project), the form in which the project is expected to read
  // back, rather than with the project in memory.
  EXPECT_EQ(*loro_serde::project_from_doc(reopened.head().doc), as_stored(project));
}

TEST_F(LoroVcsTest, HeadIsReadTrimmed) {
  // Only the files matter here. The cases below share this store, and each one sets up the HEAD it
  // needs.
  init(project);
  write_text(root() / "HEAD", "  main\n");
  EXPECT_EQ(open().head_name(), "main");

  write_text(root() / "HEAD", " \n\t ");
  auto blank = LoroVcs::open(root());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "HEAD is empty");

  // A well-formed name without a file passes the name check and fails only when the branch file is
  // read.
  write_text(root() / "HEAD", "gone");
  auto missing = LoroVcs::open(root());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "read branch file: No such file or directory");

  // The error is about the name and not about a missing file, so the text from HEAD is checked as
  // a branch name before it is used as a path.
  write_text(root() / "HEAD", "../../elsewhere");
  auto outside = LoroVcs::open(root());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "invalid branch name '../../elsewhere'");

  fs::remove(root() / "HEAD");
  auto none = LoroVcs::open(root());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "read HEAD: No such file or directory");

  // HEAD is made valid again first, so that the failure can come only from the branch file.
  write_text(root() / "HEAD", "main");
  write_text(root() / "branches" / "main.loro", "damaged");
  auto damaged = LoroVcs::open(root());
  ASSERT_FALSE(damaged);
  // Only the prefix is fixed; what follows is the detail of the failed import.
  EXPECT_TRUE(damaged.error().message.starts_with("import branch snapshot: ")) << damaged.error().message;
}

TEST_F(LoroVcsTest, BranchListing) {
  LoroVcs vcs = init(project);
  // A store without its branches folder lists no branches and reports no error.
  fs::remove_all(root() / "branches");
  EXPECT_EQ(*vcs.list_branches(), std::vector<std::string>{});
  for (const char* name : {"main.loro", "b.loro", "a.b.loro", "notes.txt", ".loro", "main.loro.tmp"})
    write_text(root() / "branches" / name, "");
  fs::create_directory(root() / "branches" / "dir.loro");
  // Exactly one ".loro" ending is cut off, so "a.b.loro" gives "a.b". A bare ".loro" has no name
  // left and is skipped, as are other endings. Contents and file type are not looked at: the empty
  // files and the folder "dir.loro" are listed too. The result is sorted.
  EXPECT_EQ(*vcs.list_branches(), (std::vector<std::string>{"a.b", "b", "dir", "main"}));
}

TEST_F(LoroVcsTest, CreateBranchForksAndSwitches) {
  LoroVcs vcs = init(project);
  ASSERT_TRUE(vcs.create_branch("feature"));
  EXPECT_EQ(vcs.head_name(), "feature");
  EXPECT_EQ(read_text(root() / "HEAD"), "feature");
  // Loads the branch from disk apart from vcs, which shows that the fork was saved and not just
  // held in memory.
  auto forked = LoroBranch::load("feature", loro_vcs::branch_path(root(), "feature"));
  ASSERT_TRUE(forked);
  EXPECT_EQ(*loro_serde::project_from_doc(forked->doc), as_stored(project));

  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& c : {Case{"feature", "branch 'feature' already exists"},
                        Case{"main", "branch 'main' already exists"}, Case{"", "branch name must not be empty"},
                        Case{"a/b", "invalid branch name 'a/b'"}, Case{"..", "invalid branch name '..'"}}) {
    auto r = vcs.create_branch(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message);
  }
  // None of the refused names may move the head or leave a file behind.
  EXPECT_EQ(vcs.head_name(), "feature");
  EXPECT_EQ(*vcs.list_branches(), (std::vector<std::string>{"feature", "main"}));
}

TEST_F(LoroVcsTest, CheckoutOfAMissingBranchChangesNothing) {
  LoroVcs vcs = init(project);
  auto r = vcs.checkout("nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "branch 'nope' not found");
  EXPECT_EQ(vcs.head_name(), "main");
  EXPECT_EQ(read_text(root() / "HEAD"), "main");
}

TEST_F(LoroVcsTest, SelfMergeIsRefusedBeforeAnyFileIsRead) {
  LoroVcs vcs = init(project);
  // With the branch files gone, the self-merge message can come only from comparing names. The
  // second merge shows that a missing folder is reported as a missing branch.
  fs::remove_all(root() / "branches");
  auto r = vcs.merge("main");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "cannot merge a branch into itself");
  auto missing = vcs.merge("other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "branch 'other' not found");
}

TEST_F(LoroVcsTest, MergeThatDoesNotReadAsAProjectSavesNothing) {
  LoroVcs vcs = init(project);
  ASSERT_TRUE(vcs.create_branch("broken"));
  // The other branch loses a key every project has.
  ASSERT_TRUE(vcs.head().doc.get_map("project").remove("name"));
  // Saved through the branch itself, because commit writes a whole project and would put the name
  // back.
  ASSERT_TRUE(vcs.head().save(loro_vcs::branch_path(root(), "broken")));
  ASSERT_TRUE(vcs.checkout("main"));
  // The file's bytes and the version in memory are both kept, since a failed merge must leave each
  // of them as it was.
  const auto before = base::read_file(loro_vcs::branch_path(root(), "main"));
  const auto version = vcs.head().doc.version_vector();

  auto merged = vcs.merge("broken");
  ASSERT_FALSE(merged);
  // Main has not touched the name since the fork, so the removal wins in the merged document,
  // which then no longer reads as a project.
  EXPECT_EQ(merged.error().message, "missing key name");
  EXPECT_EQ(base::read_file(loro_vcs::branch_path(root(), "main")), before);
  EXPECT_EQ(vcs.head().doc.version_vector(), version);
  // A prepared merge is held apart until it is kept.
  auto prepared = vcs.prepare_merge("main");
  // Main is the current branch, so preparing a merge with it is refused as well.
  EXPECT_FALSE(prepared);
  // The failed merge must leave the branch usable: a commit still works and the name is there.
  ASSERT_TRUE(vcs.commit(project));
  EXPECT_EQ(*loro_serde::project_from_doc(vcs.head().doc), as_stored(project));
}

TEST_F(LoroVcsTest, ForkedEditsOfDifferentFieldsMergeEitherWay) {
  for (bool a_into_b : {false, true}) {
    SCOPED_TRACE(a_into_b ? "a into b" : "b into a");
    // Each direction gets its own store, so the second pass does not start from branches the first
    // has already merged.
    TempDir here;
    const fs::path store = here / "loro";
    auto vcs = LoroVcs::init(store, project);
    ASSERT_TRUE(vcs);
    ASSERT_TRUE(vcs->create_branch("a"));
    core::Project on_a = project;
    on_a.sequences[0].name = "Renamed on A";
    ASSERT_TRUE(vcs->commit(on_a));
    // Going back to main makes b fork from there; forked from a, it would already hold the new
    // name and the merge would prove nothing.
    ASSERT_TRUE(vcs->checkout("main"));
    ASSERT_TRUE(vcs->create_branch("b"));
    core::Project on_b = project;
    on_b.sequences[0].frame_rate = 50.0;
    ASSERT_TRUE(vcs->commit(on_b));

    if (a_into_b) {
      ASSERT_TRUE(vcs->checkout("b"));
    } else {
      ASSERT_TRUE(vcs->checkout("a"));
    }
    auto merged = vcs->merge(a_into_b ? "a" : "b");
    ASSERT_TRUE(merged) << merged.error().message;
    // The two edits touch different keys of the same sequence map, so both survive whichever side
    // is merged into the other.
    EXPECT_EQ(merged->sequences[0].name, "Renamed on A");
    EXPECT_EQ(merged->sequences[0].frame_rate, 50.0);
    // The merge was saved into the current branch's file.
    auto reopened = LoroVcs::open(store);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(*loro_serde::project_from_doc(reopened->head().doc), *merged);

    // Merging again imports nothing new.
    const auto vv = vcs->head().doc.version_vector();
    auto again = vcs->merge(a_into_b ? "a" : "b");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *merged);
    // An equal version vector shows that the repeated merge added no changes, not merely that the
    // project looks the same.
    EXPECT_EQ(vcs->head().doc.version_vector(), vv);
  }
}

TEST_F(LoroVcsTest, FilterAndKeepRangeEditsSurviveCommitAndMerge) {
  LoroVcs vcs = init(project);
  ASSERT_TRUE(vcs.create_branch("grade"));
  core::Project graded = project;
  graded.sequences[0].video_clips[1].filters.saturation = 0.25f;
  // This clip has no keep_ranges key at first, so the branch adds a new list instead of editing an
  // existing one.
  graded.sequences[0].video_clips[1].keep_ranges = {{0.5, 1.0}};
  ASSERT_TRUE(vcs.commit(graded));
  ASSERT_TRUE(vcs.checkout("main"));
  core::Project trimmed = project;
  // Main edits the other clip, so both branches have changes of their own and the merge has to
  // combine them.
  trimmed.sequences[0].video_clips[0].timeline_duration = 3.0;
  ASSERT_TRUE(vcs.commit(trimmed));
  auto merged = vcs.merge("grade");
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->sequences[0].video_clips[1].filters.saturation, 0.25f);
  EXPECT_EQ(merged->sequences[0].video_clips[1].keep_ranges, (std::vector<core::KeepRange>{{0.5, 1.0}}));
  EXPECT_EQ(merged->sequences[0].video_clips[0].timeline_duration, 3.0);
}

TEST_F(LoroVcsTest, UnchangedCommitAddsNoChangeButRewritesTheFile) {
  LoroVcs vcs = init(project);
  const fs::path file = loro_vcs::branch_path(root(), "main");
  const auto before = inode(file);
  const auto changes = vcs.head().doc.change_count();
  ASSERT_TRUE(vcs.commit(project));
  EXPECT_EQ(vcs.head().doc.change_count(), changes);
  // A different inode means that the file was replaced by a new one and not written in place, even
  // though the document did not change.
  EXPECT_NE(inode(file), before);
}

TEST_F(LoroVcsTest, CheckoutReturnsTheBranchProject) {
  LoroVcs vcs = init(project);
  ASSERT_TRUE(vcs.create_branch("edit"));
  core::Project edited = project;
  edited.name = "Edited";
  ASSERT_TRUE(vcs.commit(edited));
  auto main = vcs.checkout("main");
  // The project comes from the branch switched to, so main still has its old name and the edit
  // appears only on its own branch.
  ASSERT_TRUE(main);
  EXPECT_EQ(main->name, "Rich");
  EXPECT_EQ(read_text(root() / "HEAD"), "main");
  auto edit = vcs.checkout("edit");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->name, "Edited");
}

TEST_F(LoroVcsTest, InitOverAnUnreadableStoreKeepsItsFiles) {
  init(project);
  write_text(root() / "branches" / "feature.loro", "precious");
  // Without HEAD the store cannot be opened, though a branch file is still in it.
  fs::remove(root() / "HEAD");
  LogCapture logs("ve_project::loro_vcs");
  LoroVcs fresh = init(project);
  EXPECT_EQ(fresh.head_name(), "main");
  EXPECT_EQ(*fresh.list_branches(), std::vector<std::string>{"main"});
  std::vector<fs::path> aside;
  // The old folder is moved next to the store, not into it, under a name that starts with
  // "loro.broken-".
  for (const auto& e : fs::directory_iterator(root().parent_path()))
    if (e.path().filename().string().starts_with("loro.broken-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0] / "branches" / "feature.loro"), "precious");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].starts_with("warning LoroVcs at ")) << logs.lines()[0];

  // A store that opens is initialised over, as asked.
  LoroVcs again = init(project);
  // The count is still one: a store that opens is not reported.
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(LoroVcsTest, CommitAfterAMergeWritesWhatTheMergeChanged) {
  LoroVcs vcs = init(project);
  ASSERT_TRUE(vcs.create_branch("other"));
  core::Project on_other = project;
  on_other.sequences[0].video_clips[0].timeline_start = 30.0;
  ASSERT_TRUE(vcs.commit(on_other));
  ASSERT_TRUE(vcs.checkout("main"));
  // Commits the same project that main already holds, so the last committed project and the one
  // committed after the merge are equal.
  ASSERT_TRUE(vcs.commit(project));
  auto merged = vcs.merge("other");
  ASSERT_TRUE(merged);
  // Makes sure that the merge did bring in the other start time; otherwise the last check would
  // pass without testing anything.
  ASSERT_EQ(merged->sequences[0].video_clips[0].timeline_start, 30.0);
  // The committed project is what the branch holds afterwards, also where
  // it matches the state before the merge.
  ASSERT_TRUE(vcs.commit(project));
  // The commit has to be compared with the merged document. Compared with the last committed
  // project it would find no difference and leave the start at 30.0.
  EXPECT_EQ(*loro_serde::project_from_doc(vcs.head().doc), as_stored(project));
}

}  // namespace
}  // namespace ve::project
