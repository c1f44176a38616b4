/*
 * Exercises branch creation, listing, deletion, checkout and merging against a history in a
 * temporary folder, comparing returned values with the files on disk. A branch is a file below
 * refs/heads holding a commit id in hex, and HEAD names the current branch. Tests therefore write,
 * remove or read those files directly to set up states the calls alone would not give. Commits and
 * merges move only the branch that is current, so the order of checkout and commit calls decides
 * which file changes.
 */
#include <gtest/gtest.h>

#include "history_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ve::project;
using namespace ve::project::testing_support;
using Kind = ProjectError::Kind;

using Branches = HistoryTest;

TEST_F(Branches, FreshHistoryListsMainAndCannotBranch) {
  auto vc = init();
  EXPECT_EQ(*vc.list_branches(), std::vector<std::string>{"main"});
  EXPECT_EQ(error_text(vc.create_branch("feature")),
            "Version control error: Cannot create branch: no commits yet. Commit first.");
  // The refused call must not leave a branch file behind, or the name would count as taken later.
  EXPECT_FALSE(fs::exists(ref("feature")));
}

TEST_F(Branches, CreateCopiesTheCurrentHeadOnce) {
  LogCapture logs("ve_project::version");
  auto vc = init();
  auto id = commit(vc, "one", "1");
  ASSERT_TRUE(vc.create_branch("feature"));
  EXPECT_EQ(read_text(ref("feature")), hex(id));
  EXPECT_EQ(vc.current_branch(), "main");
  EXPECT_EQ(error_text(vc.create_branch("feature")), "Version control error: Branch 'feature' already exists");
  // Read after the refused second call, so anything that refusal had logged would appear here
  // instead.
  EXPECT_EQ(logs.lines().back(), "info Created branch 'feature'");
}

TEST_F(Branches, ListIsInByteOrderAndIncludesTheCurrentBranch) {
  auto vc = init();
  commit(vc, "one", "1");
  for (const char* name : {"main-2", "feature", "Main", "Zeta", "ärger"}) ASSERT_TRUE(vc.create_branch(name));
  // Files in subfolders count by their path, hidden files too; folders
  // themselves and names that are not UTF-8 do not.
  fs::create_directories(ref("team"));
  fs::create_directories(ref("empty"));
  write_text(ref("team/colour"), "x");
  write_text(ref(".hidden"), "x");
  write_text(ref("bad\xFF"), "x");
  // Bytes decide the order: '.' is 0x2E, capitals come before small letters, and the UTF-8 form of
  // 'ä' starts with 0xC3, after all of ASCII. "main" precedes "main-2" because it is its prefix.
  EXPECT_EQ(*vc.list_branches(),
            (std::vector<std::string>{".hidden", "Main", "Zeta", "feature", "main", "main-2", "team/colour", "ärger"}));
  // With its file gone, the current branch is still listed, and at its sorted place: index 4,
  // after .hidden, Main, Zeta and feature.
  fs::remove(ref("main"));
  EXPECT_EQ(vc.list_branches()->at(4), "main");
}

TEST_F(Branches, DeleteRemovesOnlyTheBranchFile) {
  LogCapture logs("ve_project::version");
  auto vc = init();
  auto id = commit(vc, "one", "1");
  ASSERT_TRUE(vc.create_branch("old"));
  EXPECT_EQ(error_text(vc.delete_branch("main")), "Version control error: Cannot delete the current branch");
  EXPECT_EQ(error_text(vc.delete_branch("missing")), "Branch not found: missing");
  ASSERT_TRUE(vc.delete_branch("old"));
  EXPECT_FALSE(fs::exists(ref("old")));
  EXPECT_TRUE(fs::exists(ref("main")));
  // Deleting a branch takes away the name only; the commit object stays readable by its id.
  EXPECT_TRUE(version::read_commit(vc.objects(), id));
  EXPECT_EQ(logs.lines().back(), "info Deleted branch 'old'");
}

TEST_F(Branches, NestedNamesGetTheirFoldersInsideHeads) {
  auto vc = init();
  auto id = commit(vc, "one", "1");
  // The second call, after <<, runs only when the assertion fails, so on success the branch is
  // created once.
  ASSERT_TRUE(vc.create_branch("feature/colour")) << vc.create_branch("feature/colour").error();
  ASSERT_TRUE(vc.create_branch("team/a/b"));
  EXPECT_EQ(read_text(ref("feature/colour")), hex(id));
  EXPECT_EQ(*vc.list_branches(), (std::vector<std::string>{"feature/colour", "main", "team/a/b"}));

  ASSERT_TRUE(vc.checkout("feature/colour"));
  EXPECT_EQ(read_text(root() / "HEAD"), "ref: refs/heads/feature/colour");
  auto on_feature = commit(vc, "colour", "2");
  EXPECT_EQ(read_text(ref("feature/colour")), hex(on_feature));
  // A fresh open has only the files to go by, which shows that checkout stored the nested name and
  // not just kept it in memory.
  EXPECT_EQ(reopen().current_branch(), "feature/colour");
  ASSERT_TRUE(vc.checkout("main"));
  // The caller supplies the merged state as text; merge records it with both parents and does not
  // combine contents itself.
  auto merged = vc.merge("feature/colour", std::string_view("2"));
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(version::read_commit(vc.objects(), *merged)->merge_parent, on_feature);

  // A branch cannot also be a folder of branches, either way round.
  EXPECT_EQ(error_text(vc.create_branch("feature")), "Version control error: Branch 'feature' already exists");
  EXPECT_EQ(error_text(vc.create_branch("main/x")),
            "Version control error: Cannot create branch 'main/x': a branch 'main' exists");
  // Deleting the last branch of a folder removes the folder, so the name is free again.
  ASSERT_TRUE(vc.delete_branch("feature/colour"));
  // Both "team/a" and "team" become empty and go, while heads still holds main and stays.
  ASSERT_TRUE(vc.delete_branch("team/a/b"));
  EXPECT_FALSE(fs::exists(ref("feature")));
  EXPECT_FALSE(fs::exists(ref("team")));
  EXPECT_TRUE(fs::is_directory(root() / "refs" / "heads"));
  EXPECT_TRUE(vc.create_branch("feature"));
  // No temporary is left behind anywhere below "refs".
  EXPECT_EQ(files_below(root() / "refs"), (std::vector<std::string>{"heads/feature", "heads/main"}));
}

TEST_F(Branches, MergeRecordsTwoParentsAndMovesOnlyTheCurrentBranch) {
  LogCapture logs("ve_project::version");
  auto vc = init();
  commit(vc, "base", "0");
  ASSERT_TRUE(vc.create_branch("feature"));
  ASSERT_TRUE(vc.checkout("feature"));
  auto feature_head = commit(vc, "f", "1");
  ASSERT_TRUE(vc.checkout("main"));
  // Moves the fixture's clock, so the main commit and the merge carry a later time than the
  // feature commit.
  now += 5;
  auto main_head = commit(vc, "m", "2");

  auto merge = vc.merge("feature", std::string_view("merged state"));
  ASSERT_TRUE(merge) << merge.error();
  auto record = version::read_commit(vc.objects(), *merge);
  ASSERT_TRUE(record);
  // The order of the parents matters: first the head of the branch merged into, then the head of
  // the branch merged from.
  EXPECT_EQ(record->parent, main_head);
  EXPECT_EQ(record->merge_parent, feature_head);
  EXPECT_EQ(record->message, "Merge branch 'feature'");
  EXPECT_EQ(record->timestamp, now);
  EXPECT_EQ(record->author, "alice");
  EXPECT_EQ(ve::base::as_text(*vc.state_at_commit(*merge)), "merged state");
  EXPECT_EQ(read_text(ref("main")), hex(*merge));
  EXPECT_EQ(read_text(ref("feature")), hex(feature_head));
  EXPECT_EQ(vc.current_branch(), "main");
  EXPECT_EQ(logs.lines().back(), "info Merged branch 'feature' into 'main'");

  // Twice in a row: a second merge commit on top of the first.
  now += 1;
  auto again = vc.merge("feature", std::string_view("merged state"));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *merge);
  // Merging an unchanged branch again is not a no-op: the new commit has the previous merge as its
  // parent and so gets another id.
  EXPECT_EQ(version::read_commit(vc.objects(), *again)->parent, *merge);

  // Into itself: both parents are the same head.
  auto self = vc.merge("main", std::string_view("x"));
  ASSERT_TRUE(self);
  auto self_record = version::read_commit(vc.objects(), *self);
  EXPECT_EQ(self_record->parent, *again);
  EXPECT_EQ(self_record->merge_parent, *again);
}

TEST_F(Branches, MergeFailures) {
  auto vc = init();
  EXPECT_EQ(error_text(vc.merge("feature", std::string_view("s"))), "Branch not found: feature");
  // 64 hex digits form a well-formed id, though no commit was made for it here; the error reported
  // is the missing head of main.
  write_text(ref("feature"), std::string(64, 'b'));
  // The current branch has no commits yet.
  EXPECT_EQ(error_text(vc.merge("feature", std::string_view("s"))), "Commit not found: No commits on branch 'main'");
  write_text(ref("feature"), "xyz");
  // Main still has no commits, so this error shows that the named branch's file is parsed before
  // the current head is looked up.
  EXPECT_EQ(error_text(vc.merge("feature", std::string_view("s"))), "Invalid project format: Invalid hex length");
}

}  // namespace
