/*
 * Exercises the project history, a store of content-addressed state and commit objects plus small
 * text files that name branches, through VersionControl and the lower-level version and storage
 * functions. A commit stores its objects and then moves the current branch's ref, while HEAD says
 * which branch that is. Tests compare API results with the files on disk and often edit those
 * files by hand to imitate torn writes, damage or another process. The fixture's `now` and `user`
 * feed the commits, so times and authors are predictable. Refused operations are checked twice,
 * for the error and for files left as they were.
 */
#include "ve/project/version.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "history_fixture.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ve::project;
using namespace ve::project::testing_support;
using Kind = ProjectError::Kind;

using History = HistoryTest;

// A new history has no ref file for "main": the branch exists only as the name in HEAD until its
// first commit, so an empty log is a success and not an error.
TEST_F(History, InitLaysOutTheFolderAndPointsHeadAtMain) {
  auto vc = init();
  EXPECT_EQ(vc.current_branch(), "main");
  EXPECT_EQ(read_text(root() / "HEAD"), "ref: refs/heads/main");
  // "ref: " is 5 bytes, "refs/heads/" 11 and "main" 4, which makes 20 and leaves no room for a
  // line end.
  EXPECT_EQ(fs::file_size(root() / "HEAD"), 20u);
  for (const char* sub : {"objects", "refs/heads", "refs/tags"}) EXPECT_TRUE(fs::is_directory(root() / sub)) << sub;
  EXPECT_TRUE(fs::is_empty(root() / "refs" / "heads"));
  auto log = vc.log();
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty());
}

// Running init on an existing history must not lose data: objects and refs stay, and only HEAD
// goes back to "main". The inner scope ends the first handle before init runs again, so the second
// one has to learn everything from disk.
TEST_F(History, InitKeepsWhatIsThereButResetsHead) {
  {
    auto vc = init();
    commit(vc, "one", "state 1");
    ASSERT_TRUE(vc.create_branch("feature"));
    ASSERT_TRUE(vc.checkout("feature"));
  }
  auto again = init();
  EXPECT_EQ(again.current_branch(), "main");
  EXPECT_EQ(read_text(root() / "HEAD"), "ref: refs/heads/main");
  // "main" still has its one commit, found through the ref that the first handle wrote.
  EXPECT_EQ(again.log()->size(), 1u);
  EXPECT_TRUE(fs::exists(ref("feature")));
}

TEST_F(History, CommitsChainOnTheCurrentBranch) {
  // The list of lines compared further down is exact, so init may add no captured line of its own,
  // and each commit logs one line with the first 8 characters of its id.
  LogCapture logs("ve_project::version");
  auto vc = init();
  auto first = commit(vc, "First cut", "{\"v\":1}");
  // The clock and user are changed after init and still show up in the second commit, so they are
  // read at commit time and not when the history is opened.
  now += 60;
  user = "bob";
  auto second = commit(vc, "Second cut", "{\"v\":2}");

  EXPECT_EQ(read_text(ref("main")), hex(second));  // 64 characters, no line end
  auto one = version::read_commit(vc.objects(), first);
  auto two = version::read_commit(vc.objects(), second);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->parent, std::nullopt);
  EXPECT_EQ(two->parent, first);
  EXPECT_EQ(two->message, "Second cut");
  EXPECT_EQ(two->timestamp, 1700000060);
  EXPECT_EQ(two->author, "bob");
  EXPECT_EQ(two->merge_parent, std::nullopt);
  // The commit record holds only the id of its state; the state bytes are a separate object that
  // has to be read on its own.
  EXPECT_EQ(ve::base::as_text(*storage::read_object(vc.objects(), two->state)), "{\"v\":2}");

  auto log = vc.log();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  // The log lists the newest commit first, each entry giving its parent's id, with none for the
  // root.
  EXPECT_EQ((*log)[0], (CommitInfo{second, "Second cut", "bob", version::utc_from_seconds(1700000060), first, false}));
  EXPECT_EQ((*log)[1],
            (CommitInfo{first, "First cut", "alice", version::utc_from_seconds(1700000000), std::nullopt, false}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "info Created commit " + hex(first).substr(0, 8) + " on branch 'main'",
                              "info Created commit " + hex(second).substr(0, 8) + " on branch 'main'",
                          }));
  auto state = vc.state_at_commit(first);
  ASSERT_TRUE(state);
  EXPECT_EQ(ve::base::as_text(*state), "{\"v\":1}");
}

// Pins the stored bytes, because an id is the hash of them: a change of layout would give new
// commits other ids for the same content and could leave existing records unreadable. The size is
// 14 bytes of message, 2 of padding and 136 of root, 152 in all.
TEST_F(History, CommitRecordBytesAreTheArchivedLayout) {
  auto vc = init();
  now = 1700000000;
  auto id = commit(vc, "Initial commit", "{\"name\":\"Film\"}");
  auto bytes = storage::read_object(vc.objects(), id);
  ASSERT_TRUE(bytes);
  // Message 14 bytes out of line, padding to 16, then the 136-byte root.
  ASSERT_EQ(bytes->size(), 152u);
  EXPECT_EQ(ve::base::as_text(ve::base::ByteView(*bytes).first(14)), "Initial commit");
  // Offset 16 is where the root starts, right after the padded message.
  EXPECT_EQ((*bytes)[16], 0);  // no parent
  EXPECT_EQ(storage::hash_to_hex(storage::object_id(*bytes)), hex(id));

  // Encoding a hand-built Commit must give the stored bytes exactly, so nothing reaches the record
  // beyond these six fields.
  version::Commit expected{
      std::nullopt,     storage::object_id(ve::base::as_bytes(std::string_view("{\"name\":\"Film\"}"))),
      "Initial commit", 1700000000,
      "alice",          std::nullopt};
  EXPECT_EQ(*bytes, *commit_record::encode(expected));
}

// Two histories in different folders agree on the id, so neither the location nor anything random
// goes into a commit.
TEST_F(History, SameStateMessageParentTimeAndAuthorGiveOneCommit) {
  auto a = init();
  auto b_dir = TempDir();
  auto b = VersionControl::init(b_dir.path(), env());
  ASSERT_TRUE(b);
  EXPECT_EQ(commit(a, "same", "state"), commit(*b, "same", "state"));
}

TEST_F(History, RefFileWithLineEndOrSpacesIsRead) {
  auto vc = init();
  auto id = commit(vc, "one", "s");
  // Surrounding spaces, tabs and line ends are dropped on reading, so a ref edited by hand or
  // written with a line end still works.
  for (std::string text : {hex(id) + "\n", "  " + hex(id) + " \r\n", "\t" + hex(id)}) {
    write_text(ref("main"), text);
    auto head = vc.head_commit_id_for_branch("main");
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(*head, id);
  }
  // The next commit continues from it and writes the ref cleanly.
  auto next = commit(vc, "two", "t");
  EXPECT_EQ(version::read_commit(vc.objects(), next)->parent, id);
  EXPECT_EQ(read_text(ref("main")), hex(next));
}

// Only an absent ref means "no commits yet". Were an unreadable one treated the same way, the next
// commit would become a parentless root and overwrite the ref, cutting the branch off from its
// past.
TEST_F(History, UnreadableRefFailsTheCommitInsteadOfStartingANewRoot) {
  auto vc = init();
  auto id = commit(vc, "one", "s");
  write_text(ref("main"), "not an id");
  // The ref is checked before anything is written, so the store keeps just two files, the state
  // and the commit record of "one".
  auto next = vc.commit("two", std::string_view("t"));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().to_string(), "Invalid project format: Invalid hex length");
  EXPECT_EQ(read_text(ref("main")), "not an id");
  // Nothing was stored for the failed commit.
  EXPECT_EQ(files_below(vc.objects()).size(), 2u);
  (void)id;

  // A branch without a ref gets a different error from one whose ref cannot be parsed.
  auto missing = vc.head_commit_id_for_branch("nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Commit not found: No commits on branch 'nowhere'");
}

// Opening takes the branch name from HEAD without asking for a ref: "feature" is accepted here
// although no such branch was created. Content that names no usable branch falls back to "main"
// and leaves a notice, so the user can learn of the switch.
TEST_F(History, OpenReadsTheBranchFromHead) {
  init();
  struct Case {
    std::string head;
    const char* branch;
    bool torn;  // opened on "main" instead, with a warning and a notice
  };
  // Whitespace around the name is trimmed, as in the second case, which gives "feature/colour". A
  // bare id is not taken as a detached head, and a name with ".." counts as no name.
  const Case cases[] = {
      {"ref: refs/heads/feature\n", "feature", false},
      {"ref: refs/heads/  feature/colour \t", "feature/colour", false},
      {"ref: refs/heads/main", "main", false},
      {std::string(64, 'a'), "main", true},  // a raw id
      {"", "main", true},                    // cut off before its first byte
      {"ref: refs/he", "main", true},        // cut off inside the prefix
      {"ref: refs/heads/", "main", true},    // cut off after it
      {"ref: refs/heads/../x", "main", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    LogCapture logs("ve_project::version");
    write_text(root() / "HEAD", c.head);
    VersionControl vc = reopen();
    EXPECT_EQ(vc.current_branch(), c.branch);
    ASSERT_EQ(vc.head_notice().has_value(), c.torn);
    if (!c.torn) continue;
    // The notice quotes HEAD as it was found, and the same text goes to the log as a warning.
    const std::string notice = fmt::format(
        "HEAD of {} does not name a branch (it holds \"{}\"); opened on branch 'main'", root().string(), c.head);
    EXPECT_EQ(*vc.head_notice(), notice);
    ASSERT_FALSE(logs.lines().empty());
    EXPECT_EQ(logs.lines().back(), "warning " + notice);
  }
}

// The fallback to "main" covers only a HEAD that can be read as text. A missing folder, a missing
// HEAD and bytes that are not UTF-8 each fail the open.
TEST_F(History, OpenFailures) {
  auto missing = VersionControl::open(dir.path(), env());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::NotFound);
  EXPECT_EQ(missing.error().path(), root());

  init();
  fs::remove(root() / "HEAD");
  auto no_head = VersionControl::open(dir.path(), env());
  ASSERT_FALSE(no_head);
  EXPECT_EQ(no_head.error().kind(), Kind::ReadError);

  write_text(root() / "HEAD", "ref: refs/heads/\xFF");
  auto not_utf8 = VersionControl::open(dir.path(), env());
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().to_string(), "Failed to read project: stream did not contain valid UTF-8");
}

// Checkout loads the target's state first and only then rewrites HEAD and the current branch, so a
// failure at any point of the loading leaves both on the old branch.
TEST_F(History, CheckoutSwitchesOnlyAfterReadingTheState) {
  auto vc = init();
  commit(vc, "on main", "main state");
  ASSERT_TRUE(vc.create_branch("feature"));
  ASSERT_TRUE(vc.checkout("feature"));
  commit(vc, "on feature", "feature state");

  auto to_main = vc.checkout("main");
  ASSERT_TRUE(to_main);
  EXPECT_EQ(ve::base::as_text(*to_main), "main state");
  EXPECT_EQ(vc.current_branch(), "main");
  EXPECT_EQ(read_text(root() / "HEAD"), "ref: refs/heads/main");

  auto missing = vc.checkout("nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Branch not found: nowhere");
  EXPECT_EQ(vc.current_branch(), "main");

  // A branch whose head commit object is gone: the checkout fails and
  // leaves HEAD and the current branch where they were.
  auto feature_head = *vc.head_commit_id_for_branch("feature");
  fs::remove(storage::object_path(vc.objects(), feature_head));
  auto broken = vc.checkout("feature");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), Kind::NotFound);
  EXPECT_EQ(broken.error().path(), storage::object_path(vc.objects(), feature_head));
  EXPECT_EQ(vc.current_branch(), "main");
  EXPECT_EQ(read_text(root() / "HEAD"), "ref: refs/heads/main");
}

// HEAD may name a branch that has no ref yet. Its first commit is a root and does not inherit the
// head of "main", even though "main" has commits.
TEST_F(History, CommitOnANewCurrentBranchStartsItsRef) {
  auto vc = init();
  commit(vc, "one", "1");
  write_text(root() / "HEAD", "ref: refs/heads/solo");
  auto solo = reopen();
  auto id = commit(solo, "solo root", "2");
  EXPECT_EQ(version::read_commit(solo.objects(), id)->parent, std::nullopt);
  EXPECT_EQ(read_text(ref("solo")), hex(id));
}

TEST_F(History, LogAndReachabilityAfterAMerge) {
  auto vc = init();
  auto base = commit(vc, "base", "0");
  ASSERT_TRUE(vc.create_branch("feature"));
  ASSERT_TRUE(vc.checkout("feature"));
  auto f1 = commit(vc, "f1", "1");
  auto f2 = commit(vc, "f2", "2");
  ASSERT_TRUE(vc.checkout("main"));
  auto m1 = commit(vc, "m1", "3");
  // The string is the merged state, not a message; the message is generated from the branch name.
  auto merge = vc.merge("feature", std::string_view("merged"));
  ASSERT_TRUE(merge);

  auto log = vc.log();
  ASSERT_TRUE(log);
  std::vector<std::string> messages;
  for (const auto& entry : *log) messages.push_back(entry.message);
  // f1 and f2 are absent because the log walks first parents, and the merge's first parent is m1
  // on the receiving branch.
  EXPECT_EQ(messages, (std::vector<std::string>{"Merge branch 'feature'", "m1", "base"}));
  EXPECT_TRUE((*log)[0].is_merge);
  EXPECT_FALSE((*log)[1].is_merge);

  // Reachability follows both parents of a merge, so it includes the feature commits that the log
  // leaves out.
  EXPECT_EQ(vc.reachable_commits("main"), (std::set<ObjectId>{base, f1, f2, m1, *merge}));
  EXPECT_EQ(vc.reachable_commits("feature"), (std::set<ObjectId>{base, f1, f2}));
  EXPECT_TRUE(vc.reachable_commits("nowhere").empty());

  // An unreadable commit is listed itself, its ancestors are not reached through it.
  fs::remove(storage::object_path(vc.objects(), f2));
  EXPECT_EQ(vc.reachable_commits("feature"), (std::set<ObjectId>{f2}));
  // The log follows first parents only, so main's log never needs f2.
  EXPECT_EQ(vc.log()->size(), 3u);
}

TEST_F(History, LogFailsOnADamagedCommitAndShowsOutOfRangeTimesAsTheEpoch) {
  auto vc = init();
  // A time too large for UtcTime must not make the whole log fail; that entry shows the default
  // time instead.
  now = std::numeric_limits<std::int64_t>::max();
  auto id = commit(vc, "far future", "x");
  auto log = vc.log();
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)[0].timestamp, ve::base::UtcTime{});

  // A state object where the commit should be: not a record.
  write_text(ref("main"), hex(*storage::write_object(vc.objects(), std::string_view("not a commit"))));
  auto broken = vc.log();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), Kind::SerializationError);
  (void)id;
}

// Each case damages one file under a two-commit branch, then checks that the log names that file
// and that neither a commit nor a merge builds on the broken history.
TEST_F(History, AHistoryThatDoesNotReadFailsTheLogAndTakesNoCommit) {
  struct Case {
    const char* damage;
    // Damages the history of a branch whose head commit is `head`; returns the file it damaged.
    std::function<fs::path(VersionControl&, const ObjectId& head)> apply;
  };
  const std::vector<Case> cases = {
      {"torn ref",
       [&](VersionControl&, const ObjectId& head) {
         // Keeps 30 of the 64 characters, as a write cut short would.
         write_text(ref("main"), hex(head).substr(0, 30));
         return ref("main");
       }},
      {"ref that is not UTF-8",
       [&](VersionControl&, const ObjectId&) {
         write_text(ref("main"), "\xFF\xFE");
         return ref("main");
       }},
      {"damaged head commit",
       [&](VersionControl& vc, const ObjectId& head) {
         const fs::path object = storage::object_path(vc.objects(), head);
         std::string bytes = read_text(object);
         // Flips one bit in the middle, so the length stays right and only the content differs.
         bytes[bytes.size() / 2] ^= 0x20;
         // Adds write permission so that the rewrite also works on an object file stored
         // read-only.
         fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
         write_text(object, bytes);
         return object;
       }},
      {"missing head commit",
       [&](VersionControl& vc, const ObjectId& head) {
         const fs::path object = storage::object_path(vc.objects(), head);
         fs::remove(object);
         return object;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    // Every case starts from an empty folder, so damage from one cannot leak into the next.
    fs::remove_all(root());
    auto vc = init();
    commit(vc, "one", "s1");
    const ObjectId head = commit(vc, "two", "s2");
    const fs::path damaged = c.apply(vc, head);
    const std::string ref_before = read_text(ref("main"));
    const auto objects_before = files_below(vc.objects());

    auto log = vc.log();
    ASSERT_FALSE(log);
    const std::string text = log.error().to_string();
    EXPECT_NE(text.find(damaged.string()), std::string::npos) << text;

    auto next = vc.commit("three", std::string_view("s3"));
    ASSERT_FALSE(next);
    EXPECT_EQ(read_text(ref("main")), ref_before);
    EXPECT_EQ(files_below(vc.objects()), objects_before);
    // Nor is a merge recorded on top of it.
    vc.create_branch("side");
    ASSERT_FALSE(vc.merge("side", std::string_view("m")));
    EXPECT_EQ(read_text(ref("main")), ref_before);
  }
}

TEST_F(History, UnsafeBranchNamesAreRefusedBeforeAnyFileIsTouched) {
  auto vc = init();
  commit(vc, "one", "1");
  const auto before = files_below(dir.path());
  // The refused names have an empty, "." or ".." component, a leading slash, a backslash or a
  // control character. The NUL case passes its length, 5, since the string would otherwise end at
  // "nul", which is an ordinary name.
  const std::string names[] = {"../x",    "..",         ".",    "a/../../x", "a/./b",
                               "/etc/x",  "",           "a\\b", "tab\tname", std::string("nul\0x", 5),
                               "del\x7f", "c1\xC2\x85", "x/.."};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string message = "Version control error: Invalid branch name: " + name;
    EXPECT_EQ(error_text(vc.create_branch(name)), message);
    EXPECT_EQ(error_text(vc.checkout(name)), message);
    EXPECT_EQ(error_text(vc.delete_branch(name)), message);
    EXPECT_EQ(error_text(vc.merge(name, std::string_view("s"))), message);
    EXPECT_EQ(error_text(vc.head_commit_id_for_branch(name)), message);
    EXPECT_EQ(error_text(version::write_ref(vc.refs(), name, ObjectId{})), message);
    // This call returns a plain set and has no way to report an error, so a refused name looks
    // like a branch without commits.
    EXPECT_TRUE(vc.reachable_commits(name).empty());
  }
  EXPECT_EQ(files_below(dir.path()), before);
  // Joined to "refs/heads" unchecked, "../x" would have landed here.
  EXPECT_FALSE(fs::exists(root() / "refs" / "x"));

  // A HEAD that names such a branch cannot steer a commit outside "heads":
  // the history opens on "main" and says so.
  write_text(root() / "HEAD", "ref: refs/heads/../../../x");
  auto steered = reopen();
  EXPECT_EQ(steered.current_branch(), "main");
  EXPECT_TRUE(steered.head_notice());
  // The parent folder is not the test's own and may already hold an "x", so the check compares
  // before and after instead of expecting none.
  const bool outside_existed = fs::exists(dir.path().parent_path() / "x");
  auto id = steered.commit("escape", std::string_view("s"));
  ASSERT_TRUE(id);
  EXPECT_EQ(read_text(ref("main")), hex(*id));
  EXPECT_EQ(fs::exists(dir.path().parent_path() / "x"), outside_existed);

  // Names with "/" stay usable where their folder exists.
  EXPECT_TRUE(version::check_branch_name("feature/colour"));
  // Dots are refused only when "." or ".." is a whole component; "a..b", ".hidden" and "..." pass.
  EXPECT_TRUE(version::check_branch_name("a..b/.hidden/..."));
}

TEST_F(History, ASecondWriterWaitsBrieflyThenIsToldTheHistoryIsBusy) {
  auto vc = init();
  auto first = commit(vc, "one", "1");
  ASSERT_TRUE(vc.create_branch("side"));
  version::Environment quick = env();
  // A short wait keeps the four refused calls below from slowing the test.
  quick.lock_wait = std::chrono::milliseconds(50);
  auto other = VersionControl::open(dir.path(), quick);
  ASSERT_TRUE(other);

  // Another process's hold, as flock sees it: a descriptor of its own.
  const int held = ::open((root() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string busy = fmt::format(
      "Version control error: The history in {} is being changed by another process; try again once it has "
      "finished",
      root().string());
  EXPECT_EQ(error_text(other->commit("two", std::string_view("2"))), busy);
  EXPECT_EQ(error_text(other->merge("side", std::string_view("2"))), busy);
  EXPECT_EQ(error_text(other->checkout("side")), busy);
  EXPECT_EQ(error_text(other->create_branch("more")), busy);
  EXPECT_EQ(read_text(ref("main")), hex(first));
  EXPECT_EQ(other->current_branch(), "main");

  ::close(held);
  // Closing the only descriptor released the lock, so the same handle succeeds without being
  // reopened.
  auto second = other->commit("two", std::string_view("2"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_text(ref("main")), hex(*second));
  // The lock nests within one history: a caller holding it can still commit.
  auto outer = other->lock();
  ASSERT_TRUE(outer);
  EXPECT_TRUE(other->commit("three", std::string_view("3")));
}

// Reading the ref, storing the commit and moving the ref must happen under one hold of the lock.
// Otherwise both writers could build on the same parent, and the later ref write would drop the
// other's commit.
TEST_F(History, TwoWritersAtOnceLoseNoCommit) {
  auto vc = init();
  commit(vc, "base", "0");
  constexpr int kEach = 20;
  auto writer = [&](char who) {
    version::Environment patient = env();
    // The wait is long so that contention alone never turns into a busy error, which would end
    // that writer early.
    patient.lock_wait = std::chrono::seconds(30);
    auto mine = VersionControl::open(dir.path(), patient);
    ASSERT_TRUE(mine);
    for (int i = 0; i < kEach; ++i) {
      const std::string text = fmt::format("{}{}", who, i);
      auto id = mine->commit(text, std::string_view(text));
      ASSERT_TRUE(id) << id.error();
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  auto entries = reopen().log();
  ASSERT_TRUE(entries);
  // The log sees only a single chain of first parents, so 2 × 20 + 1 = 41 entries show that each
  // commit was built on the one before it.
  EXPECT_EQ(entries->size(), 2u * kEach + 1);
  std::set<std::string> messages;
  for (const auto& e : *entries) messages.insert(e.message);
  // The texts a0 to a19, b0 to b19 and "base" are all different, so 41 distinct messages rule out
  // one commit standing in for another.
  EXPECT_EQ(messages.size(), 2u * kEach + 1);
  // Every temporary was renamed or removed.
  for (const auto& f : files_below(root())) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

}  // namespace
