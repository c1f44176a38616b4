// The Versions tab's requests carried out on real project folders.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app_test_support.hpp"
#include "ui/side_panel.hpp"
#include "ui/versions_panel.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/storage.hpp"
#include "media_fixtures.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessEditor;
using testing::LogLines;

// An editor on a project folder with one commit on "main" and the committed
// baseline taken; the project has one video clip.
struct Repo {
  HeadlessEditor ed{"ve_versions_actions"};
  App* app = nullptr;
  fs::path folder;
  std::string clip_id;

  // Goes through the same commit request as the tests, so the first commit and the baseline come
  // from the code under test. The constructor uses EXPECT because the fatal ASSERT macros return
  // from the function, which a constructor does not allow.
  Repo() {
    app = &ed.create_without_preview_engine();
    folder = ed.root() / "P";
    auto handle = project::ProjectHandle::create(folder, "P");
    EXPECT_TRUE(handle) << handle.error().to_string();
    app->session.project_handle = std::move(*handle);
    core::Project p = core::Project::create("P");
    p.path = folder;
    core::MediaItem item = core::MediaItem::create("/media/a.mp4");
    item.duration = 10.0;
    // The media goes in first because the clip refers to it by the id returned here.
    const core::Id media = p.add_media(item);
    auto v = core::VideoClip::create(media, 0, 0.0, 4.0);
    clip_id = v.id.str();
    p.sequences.front().video_clips.push_back(v);
    app->session.mutable_project() = p;
    act(VersionsAction::CommitChanges{"first"});
  }

  // Wraps a bare request in VersionsAction, so a test can write just the alternative it means.
  void act(auto request) { app->apply_versions_action(VersionsAction{std::move(request)}); }
  project::VersionControl& vcs() { return app->session.project_handle->vcs; }
  // Looked up afresh on each call. A checkout or merge replaces the open project, and a reference
  // to a clip kept across one could dangle.
  core::VideoClip& clip() { return app->session.mutable_project().sequences.front().video_clips.front(); }
  // Changes the project in place, past the undo history. Nothing is committed, so the move counts
  // as a pending change.
  void edit(double start) { clip().timeline_start = start; }

  // The current branch's commit messages, newest first. A log that cannot be read gives an empty
  // list, so a test expecting messages fails in its comparison.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    if (auto log = vcs().log())
      for (const auto& c : *log) out.push_back(c.message);
    return out;
  }
  // Empty when the branch's head cannot be read; otherwise the commit id in the hex form that
  // DiffCommits takes.
  std::string head_hex(const std::string& branch) {
    auto id = vcs().head_commit_id_for_branch(branch);
    return id ? project::storage::hash_to_hex(*id) : std::string();
  }
};

// Matches part of a line, for tests where other lines may be logged too or where only the start of
// an error is fixed.
bool has_line(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(VersionsActions, WithoutAProjectFolderEveryRequestIsOneWarning) {
  HeadlessEditor ed{"ve_versions_none"};
  App& app = ed.create_without_preview_engine();
  const core::Project before = app.session.project();
  // The names and ids are made up. They are never looked up, because the missing project stops
  // each request first.
  const std::vector<VersionsAction> all{{VersionsAction::CommitChanges{"m"}},
                                        {VersionsAction::CreateBranch{"b"}},
                                        {VersionsAction::Checkout{"b"}},
                                        {VersionsAction::DiffCommits{"a", "b"}},
                                        {VersionsAction::SubmitPullRequest{"main", "t"}},
                                        {VersionsAction::MergePullRequest{"pr"}},
                                        {VersionsAction::ClosePullRequest{"pr"}},
                                        {VersionsAction::OpenPullRequestDiff{"pr"}}};
  for (const auto& a : all) {
    // A fresh capture for each request, so the exact comparison below also catches a request that
    // warns twice.
    LogLines log("ve_app");
    app.apply_versions_action(a);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning Versions action ignored: no project open"}))
        << a.value.index();
    EXPECT_EQ(app.session.project(), before);
    EXPECT_FALSE(app.session.committed_baseline());
    EXPECT_FALSE(app.collab.diff_view);
  }
}

TEST(VersionsActions, CommitChangesCommitsTheProjectAndRebaselines) {
  Repo r;
  EXPECT_EQ(r.messages(), (std::vector<std::string>{"first"}));
  ASSERT_TRUE(r.app->session.committed_baseline());
  EXPECT_EQ(*r.app->session.committed_baseline(), r.app->session.project());
  EXPECT_TRUE(fs::exists(r.folder / "committed.loro"));
  // A commit's state is the project as JSON, so it can be parsed back to show that the clip really
  // was stored.
  auto state = r.vcs().state_at_commit(*r.vcs().head_commit_id_for_branch("main"));
  auto stored = core::Project::from_json_slice(*state);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sequences.front().video_clips.size(), 1u);
  // Committing writes committed.loro, the baseline, while project.loro belongs to saving and must
  // not appear here.
  EXPECT_FALSE(fs::exists(r.folder / "project.loro")) << "a commit does not save the project";
}

// The diff walks the whole project, so the tab shown frame after frame runs
// it only when the project or its baseline has moved on.
TEST(VersionsActions, TheShownTabWorksOutThePendingChangesOncePerChangeNotPerFrame) {
  Repo r;
  // The diff is wanted only while the tab is on screen, so the editor has to be open with this tab
  // chosen before frames are counted.
  r.app->editor_open = true;
  r.app->side_panel_tab = 1;
  // Draws n frames and returns how many diffs they caused, as the difference of a running counter.
  // Earlier diffs therefore do not disturb the count.
  auto frames = [&](int n) {
    const auto before = r.app->collab.pending_diffs_run;
    for (int i = 0; i < n; ++i) r.ed.frame();
    return r.app->collab.pending_diffs_run - before;
  };
  // The first frame has nothing worked out yet and runs the diff once; the next twenty find
  // project and baseline unchanged and run none.
  EXPECT_EQ(frames(1), 1u);
  EXPECT_EQ(frames(20), 0u);
  EXPECT_TRUE(versions_tab_view(r.app->collab, r.app->session).changes.empty());

  // The cases run in order, and each starts from what the one before left. The clip moves to 2.0
  // (one change), undo brings it back (none), an in-place move to 3.0 differs again (one), and the
  // commit moves the baseline up to the project (none).
  const struct {
    const char* name;
    std::function<void()> change;
    std::size_t pending;
  } cases[] = {
      {"an edit",
       [&] {
         // Goes through session.edit, which records an undo step; the next case needs one to undo.
         r.app->session.edit("Move clip", [](core::Project& p) { p.sequences[0].video_clips[0].timeline_start = 2.0; });
       },
       1},
      {"undo", [&] { r.app->session.undo(); }, 0},
      {"a change made in place", [&] { r.edit(3.0); }, 1},
      {"a commit", [&] { r.act(VersionsAction::CommitChanges{"second"}); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // Twenty frames after one change still cost one diff. Zero would mean a stale list, and twenty
    // would mean a diff for every frame.
    EXPECT_EQ(frames(20), 1u);
    EXPECT_EQ(versions_tab_view(r.app->collab, r.app->session).changes.size(), c.pending);
  }
}

TEST(VersionsActions, AHistoryThatDoesNotReadIsShownAndTakesNoCommit) {
  Repo r;
  const fs::path ref = r.folder / ".quillaro" / "refs" / "heads" / "main";
  // The intact id is kept to cut short here and to put back at the end.
  const std::string whole = r.head_hex("main");
  {
    // Leaves the ref with only the first 20 digits of its id, like a write that was interrupted.
    // The inner scope closes the stream, so the bytes are on disk before the view reads them.
    std::ofstream torn(ref, std::ios::binary | std::ios::trunc);
    torn << whole.substr(0, 20);
  }
  const VersionsTabView& view = versions_tab_view(r.app->collab, r.app->session);
  ASSERT_TRUE(view.history_error);
  // The message names the damaged file, so the user can tell which ref is at fault.
  EXPECT_NE(view.history_error->find(ref.string()), std::string::npos) << *view.history_error;
  EXPECT_TRUE(view.commits.empty());

  r.edit(1.0);
  r.act(VersionsAction::CommitChanges{"on a torn ref"});
  std::ifstream in(ref, std::ios::binary);
  // The commit must leave the torn ref as it was. Writing a new id over it would start a history
  // without the earlier commits and destroy the remains of the old id.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), whole.substr(0, 20));

  // Once the ref reads again, the list is back.
  {
    std::ofstream mended(ref, std::ios::binary | std::ios::trunc);
    mended << whole;
  }
  // Mending the file is enough: the error goes away with no request or project change in between,
  // so it must not be remembered past the damage.
  EXPECT_FALSE(versions_tab_view(r.app->collab, r.app->session).history_error);
  EXPECT_EQ(versions_tab_view(r.app->collab, r.app->session).commits.size(), 1u);
}

TEST(VersionsActions, CheckoutAutoCommitsOnlyPendingChanges) {
  Repo r;
  // Creating a branch also switches to it, which later tests rely on when they commit right
  // afterwards.
  r.act(VersionsAction::CreateBranch{"feature"});
  ASSERT_EQ(r.vcs().current_branch(), "feature");
  EXPECT_EQ(r.messages(), (std::vector<std::string>{"first"})) << "clean: no auto-commit";

  r.edit(2.0);
  {
    LogLines log("ve_app");
    // The pending move to 2.0 is committed on "feature", the branch being left, before main's
    // state is loaded. In the opposite order the edit would be lost or land on main.
    r.act(VersionsAction::Checkout{"main"});
    EXPECT_TRUE(has_line(log.lines(), "info [vcs] checked out branch 'main' (was on 'feature')"));
  }
  EXPECT_EQ(r.vcs().current_branch(), "main");
  EXPECT_DOUBLE_EQ(r.clip().timeline_start, 0.0) << "main's state replaced the project";
  // The baseline moves along with the project, so nothing counts as pending straight after a
  // switch.
  EXPECT_EQ(*r.app->session.committed_baseline(), r.app->session.project());
  r.act(VersionsAction::Checkout{"feature"});
  // Back on "feature" the log shows the automatic commit on top of the first one, and the clip is
  // at 2.0 again.
  EXPECT_EQ(r.messages(), (std::vector<std::string>{"Auto-save before checkout", "first"}));
  EXPECT_DOUBLE_EQ(r.clip().timeline_start, 2.0) << "the edit came back with its branch";
  r.act(VersionsAction::Checkout{"main"});
  r.act(VersionsAction::Checkout{"feature"});
  EXPECT_EQ(r.messages().size(), 2u) << "clean switches add nothing";
}

TEST(VersionsActions, CreateBranchOfAnExistingNameLogsTheErrorAndStillRewritesTheBaseline) {
  Repo r;
  r.act(VersionsAction::CreateBranch{"feature"});
  // Back to main, so that a failed request which wrongly switched to "feature" would show up in
  // the branch check below.
  r.act(VersionsAction::Checkout{"main"});
  // Deleted so that finding it again at the end proves that the request wrote it.
  fs::remove(r.folder / "committed.loro");
  // Asks for the same failure directly and uses its text, so the test does not depend on the
  // wording. It comes before the log capture starts.
  const auto expected_error = r.vcs().create_branch("feature").error().to_string();
  LogLines log("ve_app");
  r.act(VersionsAction::CreateBranch{"feature"});
  EXPECT_TRUE(has_line(log.lines(), "error [vcs] branch creation failed: " + expected_error)) << expected_error;
  EXPECT_EQ(r.vcs().current_branch(), "main");
  EXPECT_TRUE(fs::exists(r.folder / "committed.loro"));
}

TEST(VersionsActions, AFailedAutoCommitStopsCheckoutAndCreateBranchWithoutLosingTheEdits) {
  Repo r;
  r.act(VersionsAction::CreateBranch{"feature"});
  r.act(VersionsAction::Checkout{"main"});
  // Leaves an edit pending, so both requests below have to commit before they can go on.
  r.edit(7.0);
  const core::Project edited = r.app->session.project();
  const core::Project baseline = *r.app->session.committed_baseline();
  // The current branch's ref no longer decodes, so a commit on it fails.
  { std::ofstream(r.vcs().refs() / "heads" / "main", std::ios::trunc) << "garbage"; }
  // Removed so that its absence after each request shows that no new baseline was written. A name
  // clash still rewrites this file, but a failed automatic commit must not.
  fs::remove(r.folder / "committed.loro");
  for (const VersionsAction& a :
       {VersionsAction{VersionsAction::Checkout{"feature"}}, VersionsAction{VersionsAction::CreateBranch{"other"}}}) {
    LogLines log("ve_app");
    r.app->apply_versions_action(a);
    // Only the word "failed" is looked for, because one check serves two different requests.
    EXPECT_TRUE(has_line(log.lines(), "failed")) << a.value.index();
    // Had the checkout gone on after the failed commit, the state of "feature" would have replaced
    // this project, and the move to 7.0 would exist nowhere.
    EXPECT_EQ(r.app->session.project(), edited) << "the edits stay open";
    EXPECT_EQ(*r.app->session.committed_baseline(), baseline) << "and stay pending";
    EXPECT_EQ(r.vcs().current_branch(), "main");
    EXPECT_FALSE(fs::exists(r.folder / "committed.loro"));
  }
  // "other" is missing from the list, so the branch was not created before the commit failed.
  auto branches = r.vcs().list_branches();
  EXPECT_EQ(*branches, (std::vector<std::string>{"feature", "main"}));
}

TEST(VersionsActions, AProjectThatCannotBeWrittenIsNeverCommittedEmpty) {
  Repo r;
  // A name that is not UTF-8 cannot be written as JSON.
  r.app->session.mutable_project().name = "P\xFF";
  // Gives the branch request something to save. It then meets the same write error as the plain
  // commit.
  r.edit(2.0);
  // Checks the fixture itself: if to_json accepted this name, the rest of the test would prove
  // nothing.
  ASSERT_FALSE(r.app->session.project().to_json()) << "the fixture needs a project to_json refuses";
  const std::string head = r.head_hex("main");
  {
    LogLines log("ve_app");
    r.act(VersionsAction::CommitChanges{"second"});
    EXPECT_TRUE(has_line(log.lines(), "error Commit failed: "));
  }
  {
    LogLines log("ve_app");
    r.act(VersionsAction::CreateBranch{"feature"});
    EXPECT_TRUE(has_line(log.lines(), "error Commit failed: "));
  }
  // Head, log and branch are all unchanged. A commit made from an empty or partial state would
  // have moved the head, and a later checkout would have loaded it over the real project.
  EXPECT_EQ(r.head_hex("main"), head);
  EXPECT_EQ(r.messages(), (std::vector<std::string>{"first"}));
  EXPECT_EQ(r.vcs().current_branch(), "main");
}

TEST(VersionsActions, DiffCommitsOpensTheComparisonOrKeepsTheOneShown) {
  Repo r;
  const std::string first = r.head_hex("main");
  r.edit(3.0);
  r.act(VersionsAction::CommitChanges{"moved"});
  const std::string second = r.head_hex("main");
  {
    LogLines log("ve_app");
    r.act(VersionsAction::DiffCommits{first, second});
    // The escaped bytes are the UTF-8 arrow between the two ids, each cut to its first eight
    // digits as in the labels below.
    EXPECT_TRUE(has_line(log.lines(), fmt::format("info Opened diff view: {} \xE2\x86\x92 {}", first.substr(0, 8),
                                                  second.substr(0, 8))));
  }
  ASSERT_TRUE(r.app->collab.diff_view);
  EXPECT_EQ(r.app->collab.diff_view->old_label, "Commit " + first.substr(0, 8));
  EXPECT_EQ(r.app->collab.diff_view->new_label, "Commit " + second.substr(0, 8));
  // The single move from 0.0 to 3.0 is reported twice over: as a moved clip, and as the changed
  // field with its path in the project.
  ASSERT_EQ(r.app->collab.diff_view->clip_changes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<core::diff::ClipMoved>(r.app->collab.diff_view->clip_changes[0]));
  ASSERT_EQ(r.app->collab.diff_view->value_changes.size(), 1u);
  EXPECT_EQ(r.app->collab.diff_view->value_changes[0].path, "sequences[0].video_clips[0].timeline_start");

  // Three ways for an id to fail: too short, the right length but not hex digits, and well formed
  // but naming no commit. Each gives the same single error, and the comparison already open is
  // kept.
  for (const auto& bad : {std::string("1234"), std::string(64, 'z'), std::string(64, '0')}) {
    LogLines log("ve_app");
    r.act(VersionsAction::DiffCommits{bad, second});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"error Failed to load commit states for diff"})) << bad;
    EXPECT_EQ(r.app->collab.diff_view->old_label, "Commit " + first.substr(0, 8)) << "the open comparison stays";
  }
}

TEST(VersionsActions, PullRequestsOpenDiffMergeAndClose) {
  Repo r;
  r.act(VersionsAction::CreateBranch{"feature"});
  r.edit(5.0);
  r.act(VersionsAction::CommitChanges{"on feature"});
  // The source is the current branch; the request names only the target and the title.
  r.act(VersionsAction::SubmitPullRequest{"main", "Move it"});
  auto prs = r.vcs().list_open_pull_requests();
  ASSERT_EQ(prs->size(), 1u);
  const std::string id = prs->front().id;

  r.act(VersionsAction::OpenPullRequestDiff{id});
  ASSERT_TRUE(r.app->collab.diff_view);
  // The target is the old side and the branch the new one, so the view reads as what merging would
  // change.
  EXPECT_EQ(r.app->collab.diff_view->old_label, "main (target)");
  EXPECT_EQ(r.app->collab.diff_view->new_label, "feature (PR)");
  {
    LogLines log("ve_app");
    r.act(VersionsAction::OpenPullRequestDiff{"pr-none"});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"error Failed to resolve PR pr-none for diff view"}));
  }

  // Merging from the source branch with pending edits: they are committed
  // first and the open project stays, the handle on its own branch.
  r.edit(6.0);
  const core::Project edited = r.app->session.project();
  r.act(VersionsAction::MergePullRequest{id});
  // The merge goes into main while "feature" is open, so the project on screen must not be swapped
  // for the merged one.
  EXPECT_EQ(r.app->session.project(), edited);
  EXPECT_EQ(r.vcs().current_branch(), "feature");
  EXPECT_EQ(r.messages().front(), "Auto-save before merge");
  // Main's content is visible only after switching to it. The 6.0 shows that the merge took the
  // automatic commit and not just the 5.0 that was there when the pull request was made.
  r.act(VersionsAction::Checkout{"main"});
  EXPECT_DOUBLE_EQ(r.clip().timeline_start, 6.0) << "main holds the branch with the edits saved before the merge";
}

TEST(VersionsActions, MergeIntoTheCurrentBranchReplacesTheProjectAfterSavingPendingEdits) {
  Repo r;
  r.act(VersionsAction::CreateBranch{"feature"});
  r.edit(5.0);
  r.act(VersionsAction::CommitChanges{"on feature"});
  r.act(VersionsAction::SubmitPullRequest{"main", "Move it"});
  const std::string id = r.vcs().list_open_pull_requests()->front().id;
  r.act(VersionsAction::Checkout{"main"});
  // A pending edit on the target branch, to a field that the pull request leaves alone. The merge
  // has to commit it before it replaces the open project.
  r.clip().speed = 2.0;
  r.act(VersionsAction::MergePullRequest{id});
  EXPECT_EQ(r.vcs().current_branch(), "main");
  EXPECT_DOUBLE_EQ(r.clip().timeline_start, 5.0);
  EXPECT_EQ(*r.app->session.committed_baseline(), r.app->session.project());
  // The project is replaced by the merged state and must still know its folder afterwards.
  EXPECT_TRUE(r.app->session.project().path);
  auto log = r.vcs().log();
  ASSERT_GE(log->size(), 2u);
  // The log is newest first, so index 1 lies just below the latest entry: the pending edit was
  // saved before the merge was recorded.
  EXPECT_EQ((*log)[1].message, "Auto-save before merge");
  EXPECT_TRUE(r.vcs().list_open_pull_requests()->empty());

  LogLines lines("ve_app");
  // Merging has already taken the request off the open list, so closing it now is an error and not
  // a silent success.
  r.act(VersionsAction::ClosePullRequest{id});
  EXPECT_TRUE(has_line(lines.lines(), "error Failed to close PR: "));
}

TEST(VersionsActions, AJoinersSubmitGoesToTheHostAndIsRememberedByHead) {
  Repo r;
  // With a sender set and the host flag off, the app acts as a joiner. The test keeps the
  // receiving end and reads what would go to the host.
  auto [tx, rx] = base::Channel<CollabCommand>::unbounded();
  r.app->collab.collab_cmd_tx = tx;
  r.app->collab.collab_is_host = false;
  r.act(VersionsAction::CreateBranch{"feature"});
  r.edit(1.0);
  r.act(VersionsAction::SubmitPullRequest{"main", "Mine"});
  EXPECT_TRUE(r.vcs().list_pull_requests()->empty()) << "no local pull request";
  // The pending move to 1.0 is committed first, under a message built from the title, so the
  // snapshot sent matches a real commit.
  EXPECT_EQ(r.messages().front(), "Submitted PR: Mine");
  auto got = rx.try_recv();
  ASSERT_TRUE(std::holds_alternative<CollabCommand>(got));
  const auto* vcs = std::get_if<collab::command::BroadcastVcs>(&std::get<CollabCommand>(got));
  ASSERT_TRUE(vcs);
  auto message = collab::VcsMessage::decode(vcs->bytes);
  ASSERT_TRUE(message);
  const auto* edit = std::get_if<collab::SubmitPeerEdit>(&message->value);
  ASSERT_TRUE(edit);
  // "peer" is the fallback sender while no local id is set; the second submit below sets "ann" and
  // expects that instead.
  EXPECT_EQ(edit->from, "peer");
  EXPECT_EQ(edit->message, "Mine");
  auto decoded = project::loro_serde::project_from_snapshot_bytes(edit->snapshot);
  ASSERT_TRUE(decoded);
  // The snapshot decodes to a whole project with the clip at 1.0, so the edit that was pending at
  // submit is included.
  EXPECT_DOUBLE_EQ(decoded->sequences.front().video_clips.front().timeline_start, 1.0);
  EXPECT_FALSE(std::holds_alternative<CollabCommand>(rx.try_recv())) << "one message";
  // Maps the branch name to the head that was sent. Comparing this with the current head is how
  // the view can tell whether the submitted work is still the latest.
  EXPECT_EQ(r.app->collab.pending_pushed_heads,
            (std::map<std::string, std::string>{{"feature", r.head_hex("feature")}}));

  r.edit(2.0);
  r.app->collab.collab_local_id = "ann";
  r.act(VersionsAction::SubmitPullRequest{"main", "Again"});
  // Submitting again from the same branch replaces its entry with the new head, so the map still
  // holds one.
  EXPECT_EQ(r.app->collab.pending_pushed_heads,
            (std::map<std::string, std::string>{{"feature", r.head_hex("feature")}}));
  auto second = rx.try_recv();
  auto again =
      collab::VcsMessage::decode(std::get<collab::command::BroadcastVcs>(std::get<CollabCommand>(second)).bytes);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<collab::SubmitPeerEdit>(again->value).from, "ann");

  // The view shows the local pushed entry while the head stays.
  const VersionsTabView& view = versions_tab_view(r.app->collab, r.app->session);
  ASSERT_EQ(view.pull_requests.size(), 1u);
  // The entry is made up locally, with the branch name after a fixed prefix, because the joiner
  // has no stored pull request to show.
  EXPECT_EQ(view.pull_requests[0].id, "__local_pushed::feature");
  EXPECT_EQ(branch_section(view).kind, BranchSection::Kind::StatusCard);
  r.edit(3.0);
  r.act(VersionsAction::CommitChanges{"moved on"});
  // The new commit moves the head away from the one sent, so the entry no longer describes the
  // branch. It leaves both the view and the map.
  EXPECT_TRUE(versions_tab_view(r.app->collab, r.app->session).pull_requests.empty());
  EXPECT_TRUE(r.app->collab.pending_pushed_heads.empty());
}

TEST(VersionsActions, NoRequestTouchesTheUndoHistory) {
  Repo r;
  // Two saved states and one undo leave something on both stacks, so a request that cleared or
  // added to either would change a size.
  r.app->session.undo_system.save_state(r.app->session.project(), "one");
  r.edit(0.5);
  r.app->session.undo_system.save_state(r.app->session.project(), "two");
  r.edit(0.7);
  r.app->session.undo_system.undo(r.app->session.mutable_project());
  const auto undo = r.app->session.undo_system.undo_stack.size();
  const auto redo = r.app->session.undo_system.redo_stack.size();
  ASSERT_GT(undo, 0u);
  ASSERT_GT(redo, 0u);
  // The edits from here on are made in place and add no undo steps themselves, so any difference
  // at the end comes from a request.
  r.edit(1.0);
  r.act(VersionsAction::CreateBranch{"feature"});
  r.edit(2.0);
  r.act(VersionsAction::CommitChanges{"c"});
  r.act(VersionsAction::SubmitPullRequest{"main", "t"});
  const std::string id = r.vcs().list_open_pull_requests()->front().id;
  r.act(VersionsAction::OpenPullRequestDiff{id});
  r.act(VersionsAction::Checkout{"main"});
  r.act(VersionsAction::MergePullRequest{id});
  // This request is already merged, and "x" and "y" are not commits, so the failing paths are held
  // to the same rule.
  r.act(VersionsAction::ClosePullRequest{id});
  r.act(VersionsAction::DiffCommits{"x", "y"});
  EXPECT_EQ(r.app->session.undo_system.undo_stack.size(), undo);
  EXPECT_EQ(r.app->session.undo_system.redo_stack.size(), redo);
}

}  // namespace
}  // namespace ve::app

namespace ve::app {
namespace {

// Waits up to 20 s for the preview engine's timeline to last `seconds`.
bool preview_lasts(App& app, double seconds) {
  // The engine may reach the new length some time after the call that changed the timeline, so it
  // is polled. The steady clock keeps the limit true if the system time is changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    const double d = static_cast<double>(app.preview.ges_engine()->duration_ns->load()) / 1e9;
    // The length is stored in nanoseconds and compared in seconds with 10 ms of slack, so rounding
    // to frames need not hit the value exactly.
    if (std::abs(d - seconds) < 0.01) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(VersionsActions, SwitchingBranchRebuildsThePreview) {
  HeadlessEditor ed{"ve_versions_preview"};
  App& app = ed.create();
  ASSERT_TRUE(app.preview.ges_engine()) << "the test needs the preview engine";
  const fs::path folder = ed.root() / "P";
  app.session.project_handle = *project::ProjectHandle::create(folder, "P");
  core::Project p = core::Project::create("P");
  p.path = folder;
  // A real ten-second file, because the engine has to open it; the made-up path in the other
  // fixture would not do here.
  core::MediaItem item = core::MediaItem::create(codec::test::intra_10s_mp4());
  item.duration = 10.0;
  const core::Id media = p.add_media(item);
  auto clip = core::VideoClip::create(media, 0, 0.0, 4.0);
  clip.source_out = 4.0;
  clip.source_duration = 10.0;
  p.sequences.front().video_clips.push_back(clip);
  app.session.mutable_project() = p;
  app.preview.sync_ges_timeline();
  // The clip runs from 0 to 4, so the timeline lasts 4 s. Waiting here makes sure that a later 4 s
  // reading is a return to this length.
  ASSERT_TRUE(preview_lasts(app, 4.0));
  app.apply_versions_action({VersionsAction::CommitChanges{"first"}});
  app.apply_versions_action({VersionsAction::CreateBranch{"later"}});
  // The same four-second clip now starts at 6, so the timeline ends at 6 + 4 = 10 s. The two
  // branches can then be told apart by length alone.
  app.session.mutable_project().sequences.front().video_clips.front().timeline_start = 6.0;
  // The test syncs by hand after its own in-place edit. After the requests below it does not, so a
  // change of length there has to come from the checkout.
  app.preview.sync_ges_timeline();
  ASSERT_TRUE(preview_lasts(app, 10.0));
  app.apply_versions_action({VersionsAction::CommitChanges{"later"}});

  app.apply_versions_action({VersionsAction::Checkout{"main"}});
  EXPECT_TRUE(preview_lasts(app, 4.0)) << "the preview shows main's clip where main has it";
  // The new branch starts from main's 4 s state, so the return to 10 s below can come only from
  // loading "later".
  app.apply_versions_action({VersionsAction::CreateBranch{"again"}});
  app.apply_versions_action({VersionsAction::Checkout{"later"}});
  EXPECT_TRUE(preview_lasts(app, 10.0));
}

}  // namespace
}  // namespace ve::app
