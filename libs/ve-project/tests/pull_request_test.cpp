/*
 * Drives pull requests through VersionControl on a real repository directory and compares the
 * returned values, the exact error texts and the JSON files left on disk. Every test starts from
 * the same small history, with main checked out and feature ahead of it. The shared values now and
 * user stand in for the clock and the acting person, so a test moves now forward to tell
 * timestamps apart and sets user to see who gets recorded. Tests of the stored form bypass
 * creation: they write records or raw text into the pull_requests directory and then read them
 * back through the public calls.
 */
#include "ve/project/pull_request.hpp"

#include <gtest/gtest.h>

#include "history_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ve::project;
using namespace ve::project::testing_support;
using Kind = ProjectError::Kind;
using Status = PullRequestStatus;

// "main" with one commit and "feature" two commits ahead of it.
class PullRequests : public HistoryTest {
 protected:
  // Leaves main checked out, so f1 and f2 exist on feature only and a commit made by a test lands
  // on main. The two saved ids are what the merge test expects as the parents of its merge commit.
  void SetUp() override {
    vc = init();
    base = commit(vc, "base", "0");
    EXPECT_TRUE(vc.create_branch("feature"));
    EXPECT_TRUE(vc.checkout("feature"));
    commit(vc, "f1", "1");
    feature_head = commit(vc, "f2", "2");
    EXPECT_TRUE(vc.checkout("main"));
  }
  // The id is the file name without its ending, so an id has to be a single path component. That
  // is why the slash in team/colour turns into a dash in the id.
  fs::path pr_file(std::string_view id) const { return root() / "pull_requests" / (std::string(id) + ".json"); }

  // This initial value only lets the fixture be constructed; SetUp assigns a new one from init()
  // before a test body runs.
  VersionControl vc = VersionControl::init(dir.path()).value();
  ObjectId base{};
  ObjectId feature_head{};
};

// Pins the stored form byte for byte: twelve fields, one per line, plus two braces, with no
// newline at the end. Absent optional values are written as null rather than left out, and quotes
// in the title are escaped. Any change in field order, spacing or number form breaks this
// comparison.
TEST_F(PullRequests, FileHoldsFourteenLinesInFieldOrder) {
  LogCapture logs("ve_project::version");
  // The branch name contains a slash, so the directory its ref goes into is made first.
  fs::create_directories(ref("team"));
  ASSERT_TRUE(vc.create_branch("team/colour"));
  ASSERT_TRUE(vc.checkout("team/colour"));
  commit(vc, "warmer", "w");
  ASSERT_TRUE(vc.checkout("main"));

  auto pr = vc.create_pull_request("team/colour", "main", "Warmer \"grade\"");
  ASSERT_TRUE(pr) << pr.error();
  // The id is built from the creation time in seconds and the source branch name, with the slash
  // replaced; the branch fields in the file keep the slash.
  EXPECT_EQ(pr->id, "pr-1700000000-team-colour");
  EXPECT_EQ(read_text(pr_file("pr-1700000000-team-colour")),
            "{\n"
            "  \"id\": \"pr-1700000000-team-colour\",\n"
            "  \"source_branch\": \"team/colour\",\n"
            "  \"target_branch\": \"main\",\n"
            "  \"title\": \"Warmer \\\"grade\\\"\",\n"
            "  \"author\": \"alice\",\n"
            "  \"status\": \"Open\",\n"
            "  \"created_at\": 1700000000,\n"
            "  \"updated_at\": 1700000000,\n"
            "  \"commits_ahead\": 1,\n"
            "  \"reviewer\": null,\n"
            "  \"is_remote\": false,\n"
            "  \"remote_peer\": null\n"
            "}");
  EXPECT_EQ(logs.lines().back(), "info Created pull request 'pr-1700000000-team-colour': team/colour -> main");
  // Reading the file back must give a record equal to the one returned by creation, so no field is
  // lost on the way to disk.
  EXPECT_EQ(*vc.get_pull_request(pr->id), *pr);
}

// The count walks back from the source head and stops before the target head. Here that is f2 and
// f1, then base, which is main's head, giving 2. If the walk never meets the target head it runs
// to the root: f2, f1 and base give 3.
TEST_F(PullRequests, CommitsAheadCountsTheSourceLineDownToTheTargetHead) {
  auto ahead = vc.create_pull_request("feature", "main", "two ahead");
  ASSERT_TRUE(ahead);
  EXPECT_EQ(ahead->commits_ahead, 2u);
  // Once main moves on, its head is off feature's line: every feature commit counts.
  commit(vc, "m1", "3");
  // A later second keeps this id free of the numbered suffix that a repeated source branch would
  // get.
  now += 1;
  auto diverged = vc.create_pull_request("feature", "main", "diverged");
  ASSERT_TRUE(diverged);
  EXPECT_EQ(diverged->commits_ahead, 3u);
  // The other way round: main's line holds no feature head, so m1 and base count.
  auto back = vc.create_pull_request("main", "feature", "back");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->commits_ahead, 2u);
}

// A malformed name is reported as such and not as a missing branch, so the name is judged before
// the lookup result is reported.
TEST_F(PullRequests, CreationChecks) {
  EXPECT_EQ(error_text(vc.create_pull_request("nowhere", "main", "t")), "Branch not found: nowhere");
  EXPECT_EQ(error_text(vc.create_pull_request("feature", "nowhere", "t")), "Branch not found: nowhere");
  EXPECT_EQ(error_text(vc.create_pull_request("feature", "feature", "t")),
            "Version control error: Source and target branches must be different");
  EXPECT_EQ(error_text(vc.create_pull_request("../feature", "main", "t")),
            "Version control error: Invalid branch name: ../feature");
  // A refused request leaves nothing on disk, not even the directory, which therefore appears only
  // once a request is stored.
  EXPECT_FALSE(fs::exists(root() / "pull_requests"));
}

// The clock stands still here, so all three requests want the same id. The first keeps it plain
// and the suffix starts at 2. Reading the first two back shows that a later request did not
// overwrite an earlier file.
TEST_F(PullRequests, SameSourceInTheSameSecondGetsNumberedIds) {
  auto a = vc.create_pull_request("feature", "main", "a");
  auto b = vc.create_pull_request("feature", "main", "b");
  auto c = vc.create_pull_request("feature", "main", "c");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->id, "pr-1700000000-feature");
  EXPECT_EQ(b->id, "pr-1700000000-feature-2");
  EXPECT_EQ(c->id, "pr-1700000000-feature-3");
  EXPECT_EQ(vc.get_pull_request(a->id)->title, "a");
  EXPECT_EQ(vc.get_pull_request(b->id)->title, "b");
}

// Walks the full table of three operations on four states. Closing is refused only after a merge,
// and closing a closed request succeeds again and stamps it anew, while approving needs Open and
// merging needs Open or Approved.
TEST_F(PullRequests, StatusTransitions) {
  struct Case {
    Status from;
    const char* op;
    std::optional<Status> to;  // none: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {Status::Open, "approve", Status::Approved, nullptr},
      {Status::Open, "close", Status::Closed, nullptr},
      {Status::Open, "merge", Status::Merged, nullptr},
      {Status::Approved, "approve", std::nullopt, "PR 'pr-1' is not open (status: Approved)"},
      {Status::Approved, "close", Status::Closed, nullptr},
      {Status::Approved, "merge", Status::Merged, nullptr},
      {Status::Merged, "approve", std::nullopt, "PR 'pr-1' is not open (status: Merged)"},
      {Status::Merged, "close", std::nullopt, "PR 'pr-1' is already merged"},
      {Status::Merged, "merge", std::nullopt, "PR 'pr-1' cannot be merged (status: Merged)"},
      {Status::Closed, "approve", std::nullopt, "PR 'pr-1' is not open (status: Closed)"},
      {Status::Closed, "close", Status::Closed, nullptr},
      {Status::Closed, "merge", std::nullopt, "PR 'pr-1' cannot be merged (status: Closed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(version::status_name(c.from)) + " " + c.op);
    // Each case overwrites pr-1 directly on disk, so a starting state such as Merged needs no
    // earlier operations and no case depends on the result of the one before it.
    PullRequest pr{"pr-1", "feature", "main", "t", "bob", c.from, 100, 100, 2, std::nullopt, false, std::nullopt};
    ASSERT_TRUE(version::write_pull_request(root(), pr));
    const std::string before = read_text(pr_file("pr-1"));
    // The clock and the user both differ from the stored values, so an operation that forgot to
    // stamp the record would show up below.
    now += 10;
    user = "carol";
    std::string error = "<ok>";
    if (std::string_view(c.op) == "approve") error = error_text(vc.approve_pull_request("pr-1"));
    if (std::string_view(c.op) == "close") error = error_text(vc.close_pull_request("pr-1"));
    if (std::string_view(c.op) == "merge") error = error_text(vc.merge_pull_request("pr-1", std::string_view("m")));
    auto after = vc.get_pull_request("pr-1");
    ASSERT_TRUE(after);
    // An accepted operation changes status, reviewer and updated_at; the creation time stays 100
    // and commits_ahead stays 2, because the count is not worked out again.
    if (c.to) {
      EXPECT_EQ(error, "<ok>");
      EXPECT_EQ(after->status, *c.to);
      EXPECT_EQ(after->reviewer, "carol");
      EXPECT_EQ(after->updated_at, now);
      EXPECT_EQ(after->created_at, 100);
      EXPECT_EQ(after->commits_ahead, 2u);
    } else {
      // Comparing the whole file shows that a refusal does not even touch updated_at, although the
      // clock has moved by 10.
      EXPECT_EQ(error, std::string("Version control error: ") + c.error);
      EXPECT_EQ(read_text(pr_file("pr-1")), before);
    }
  }
}

// Starts the merge from the source branch to show that it switches to the target itself and leaves
// it checked out.
TEST_F(PullRequests, MergeChecksTheTargetOutAndRecordsTheMerge) {
  LogCapture logs("ve_project::version");
  auto pr = vc.create_pull_request("feature", "main", "t");
  ASSERT_TRUE(pr);
  ASSERT_TRUE(vc.checkout("feature"));
  now += 30;
  auto merge = vc.merge_pull_request(pr->id, std::string_view("merged"));
  ASSERT_TRUE(merge) << merge.error();
  EXPECT_EQ(vc.current_branch(), "main");
  EXPECT_EQ(read_text(root() / "HEAD"), "ref: refs/heads/main");
  auto record = version::read_commit(vc.objects(), *merge);
  // Main has not moved since feature branched off, yet a real merge commit is made: its first
  // parent is the old main head and its second is the feature head. The text "merged" passed above
  // does not become the commit message.
  EXPECT_EQ(record->parent, base);
  EXPECT_EQ(record->merge_parent, feature_head);
  EXPECT_EQ(record->message, "Merge branch 'feature'");
  auto after = vc.get_pull_request(pr->id);
  EXPECT_EQ(after->status, Status::Merged);
  // The creation time 1700000000 plus the 30 seconds added before the merge.
  EXPECT_EQ(after->updated_at, 1700000030);
  EXPECT_EQ(logs.lines().back(), "info Merged pull request '" + pr->id + "' -> commit " + hex(*merge).substr(0, 8));
}

TEST_F(PullRequests, MergeFailureLeavesTheRecordOpen) {
  auto pr = vc.create_pull_request("feature", "main", "t");
  ASSERT_TRUE(pr);
  // The record outlives its source branch, so the loss is noticed only at merge time. The status
  // may be written as Merged only after the merge itself has succeeded.
  ASSERT_TRUE(vc.delete_branch("feature"));
  EXPECT_EQ(error_text(vc.merge_pull_request(pr->id, std::string_view("m"))), "Branch not found: feature");
  EXPECT_EQ(vc.get_pull_request(pr->id)->status, Status::Open);
}

// The reader is looser than the writer. It takes fields in any order, skips unknown ones, accepts
// a status written as an object with a null value, and reads a plain array by position. A missing
// reviewer or remote_peer means none, but the other fields are required.
TEST_F(PullRequests, ReadingAFile) {
  auto read = [](std::string_view text) { return PullRequest::from_json_str(text); };
  const std::string reordered =
      R"({"status": {"Approved": null}, "title": "T", "extra": [1, {"x": 2}], "id": "pr-9-x",
            "target_branch": "main", "source_branch": "x", "author": "ann", "created_at": -5,
            "updated_at": 7, "commits_ahead": 0, "is_remote": true, "reviewer": "bob"})";
  auto pr = read(reordered);
  ASSERT_TRUE(pr) << pr.error();
  EXPECT_EQ(*pr,
            (PullRequest{"pr-9-x", "x", "main", "T", "ann", Status::Approved, -5, 7, 0, "bob", true, std::nullopt}));

  auto array = read(R"(["pr-1", "a", "b", "t", "ann", "Closed", 1, 2, 3, null, false, "peer"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->remote_peer, "peer");
  EXPECT_EQ(array->status, Status::Closed);

  struct Bad {
    std::string text;
    const char* message;
  };
  const std::string all_but_is_remote =
      R"({"id":"p","source_branch":"a","target_branch":"b","title":"t","author":"x","status":"Open",)"
      R"("created_at":1,"updated_at":1,"commits_ahead":0})";
  // Columns count from 1 and name the last character read when the problem is noticed. A missing
  // field is known only at the closing brace, character 139 of that text, while a duplicate key is
  // reported at the end of the second key, column 16.
  const Bad bad[] = {
      {all_but_is_remote, "missing field `is_remote` at line 1 column 139"},
      {R"(["pr-1", "a", "b", "t", "ann", "Closed", 1, 2, 3, null, false])",
       "invalid length 11, expected struct PullRequest with 12 elements at line 1 column 62"},
      {R"({"status": "open"})",
       "unknown variant `open`, expected one of `Open`, `Approved`, `Merged`, `Closed` at line 1 column 17"},
      {R"({"id": "a", "id": "b"})", "duplicate field `id` at line 1 column 16"},
      {R"({"commits_ahead": -1})", "invalid value: integer `-1`, expected usize at line 1 column 20"},
      {R"("pr")", "invalid type: string \"pr\", expected struct PullRequest at line 1 column 4"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = read(b.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), b.message);
  }
}

// Separates three failures: an id with no file, a file that cannot be parsed, which has a
// different error kind, and an id that is refused because of its form.
TEST_F(PullRequests, GetFailures) {
  EXPECT_EQ(error_text(vc.get_pull_request("pr-0-none")), "Version control error: Pull request 'pr-0-none' not found");
  write_text(pr_file("pr-broken"), "{\"id\": 1}");
  auto broken = vc.get_pull_request("pr-broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), Kind::SerializationError);
  EXPECT_EQ(broken.error().text(),
            "Failed to parse PR: invalid type: integer `1`, expected a string at line 1 column 8");

  // These ids would leave the directory, name no file or contain a separator. All four operations
  // must refuse them with the same message, before any path is built from them has an effect.
  for (const char* id : {"../HEAD", "a/../../b", "", "x\\y"}) {
    SCOPED_TRACE(id);
    const std::string message = std::string("Version control error: Invalid pull request id: ") + id;
    EXPECT_EQ(error_text(vc.get_pull_request(id)), message);
    EXPECT_EQ(error_text(vc.approve_pull_request(id)), message);
    EXPECT_EQ(error_text(vc.close_pull_request(id)), message);
    EXPECT_EQ(error_text(vc.merge_pull_request(id, std::string_view("s"))), message);
  }
  EXPECT_EQ(read_text(root() / "HEAD"), "ref: refs/heads/main");
}

// Files that are not readable pull requests are passed over without failing the whole listing, so
// one damaged record does not hide the others.
TEST_F(PullRequests, ListingSkipsOtherFilesAndSortsNewestFirst) {
  auto first = vc.create_pull_request("feature", "main", "first");
  // Steps of 100 seconds give each request its own creation time, so the expected order has no
  // ties.
  now += 100;
  auto second = vc.create_pull_request("feature", "main", "second");
  now += 100;
  auto third = vc.create_pull_request("feature", "main", "third");
  ASSERT_TRUE(first && second && third);
  ASSERT_TRUE(vc.approve_pull_request(second->id));
  ASSERT_TRUE(vc.close_pull_request(third->id));
  write_text(root() / "pull_requests" / "notes.txt", "not a pull request");
  write_text(root() / "pull_requests" / "broken.json", "{");
  write_text(root() / "pull_requests" / ".json", R"({"nope": 1})");

  auto all = vc.list_pull_requests();
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> titles;
  for (const auto& s : *all) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_EQ((*all)[2], (PullRequestSummary{first->id, "feature", "main", "first", "alice", std::nullopt, 2,
                                           version::utc_from_seconds(1700000000), false, Status::Open}));

  // Approved requests still count as open here; only the closed one drops out.
  auto open = vc.list_open_pull_requests();
  ASSERT_TRUE(open);
  titles.clear();
  for (const auto& s : *open) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"second", "first"}));

  // A missing directory gives an empty list and not an error, as in a repository that has never
  // had a pull request.
  fs::remove_all(root() / "pull_requests");
  EXPECT_TRUE(vc.list_pull_requests()->empty());
}

}  // namespace
