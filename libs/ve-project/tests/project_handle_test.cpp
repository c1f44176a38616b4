// The project handle on real project folders: the legacy history first, the
// branch store as its mirror, and the merges with their fallbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "loro_fixture.hpp"
#include "test_support.hpp"
#include "ve/base/utf8.hpp"
#include "ve/core/json.hpp"
#include "ve/project/project_handle.hpp"

namespace ve::project {
namespace {

using namespace testing_support;

// Gives each test its own folder, a clock that does not depend on real time, and a log capture
// that runs from the start of the test. The environment functions hold a pointer to the fixture,
// so a handle must not outlive it; the tests keep their handles as locals.
class ProjectHandleTest : public ::testing::Test {
 protected:
  // The first function steps the counter by one on each call, so two readings are never equal and
  // repeated runs give the same times. The second gives a fixed user name.
  version::Environment env() {
    return {[this] { return ++now; }, [] { return std::string("alice"); }};
  }
  // The helpers that return a value use EXPECT, because a fatal ASSERT contains a plain return and
  // compiles only in functions that return void.
  ProjectHandle create() {
    auto h = ProjectHandle::create(dir.path(), "Demo", env());
    EXPECT_TRUE(h) << h.error();
    return std::move(*h);
  }
  ProjectHandle reopen() {
    auto h = ProjectHandle::open(dir.path(), env());
    EXPECT_TRUE(h) << h.error();
    return std::move(*h);
  }
  // A failed commit is recorded as a test failure and yields a default ObjectId, so the calling
  // test carries on.
  ObjectId commit(ProjectHandle& h, const core::Project& p, std::string_view message = "edit") {
    auto id = h.commit_project(message, p);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : ObjectId{};
  }
  // Reads through the legacy history, not the branch store: branch head, then the state bytes of
  // that commit, then the project parsed from them. Since the state has been through JSON, tests
  // compare it with through_json of the project they committed.
  core::Project state_of(ProjectHandle& h, std::string_view branch) {
    auto head = h.vcs.head_commit_id_for_branch(branch);
    EXPECT_TRUE(head) << head.error();
    auto state = h.vcs.state_at_commit(*head);
    EXPECT_TRUE(state);
    auto p = core::Project::from_json_slice(*state);
    EXPECT_TRUE(p) << p.error().to_string();
    return *p;
  }
  fs::path store() const { return dir / ".quillaro" / "loro"; }
  // The captured lines start with their level; the prefix "warning " is 8 characters long and is
  // cut off, so callers see the bare message.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& line : logs.lines())
      if (line.starts_with("warning ")) out.push_back(line.substr(8));
    return out;
  }
  bool logged(std::string_view text) const {
    // The lines are kept in a local so that both iterators below belong to the same container.
    const auto lines = logs.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }

  // A main branch with one commit, and "feature" forked from it in both histories.
  ProjectHandle forked() {
    ProjectHandle h = create();
    commit(h, base, "first");
    // This leaves the two histories on different branches: the legacy one still has main checked
    // out, while the store's head has moved to "feature". Tests that depend on the store's head
    // check out a branch first.
    EXPECT_TRUE(h.create_branch("feature"));
    return h;
  }

  TempDir dir;
  std::int64_t now = 1700000000;
  core::Project base = rich_project();
  LogCapture logs{"ve_project"};
};

// A new project has the legacy folders and a manifest but no branch store, and opening it again
// does not make one. The empty log shows that an absent store is a normal state and not worth a
// warning.
TEST_F(ProjectHandleTest, CreateMakesTheFoldersWithoutAStore) {
  ProjectHandle h = create();
  for (const char* sub : {".quillaro/objects", ".quillaro/refs/heads", ".quillaro/refs/tags"})
    EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
  EXPECT_TRUE(fs::exists(dir / "Demo.quillaro"));
  EXPECT_FALSE(h.branch_store);
  EXPECT_EQ(h.vcs.current_branch(), "main");

  ProjectHandle again = reopen();
  EXPECT_FALSE(again.branch_store);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(again.manifest.name, "Demo");

  // Creating over an existing project works: the folders are there already.
  EXPECT_TRUE(ProjectHandle::create(dir.path(), "Demo", env()));
}

// Opening fails with NotFound both when the folder is absent and when it holds a manifest but no
// history, so a manifest alone does not make a project. Creating below a regular file fails with
// ReadError, as no folder can be made there.
TEST_F(ProjectHandleTest, OpenNeedsTheFolderAndTheHistory) {
  auto missing = ProjectHandle::open(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ProjectError::not_found(dir / "none"));

  ASSERT_TRUE(ProjectManifest::create("Bare").save(dir.path()));
  auto bare = ProjectHandle::open(dir.path());
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind(), ProjectError::Kind::NotFound);

  write_text(dir / "file", "x");
  auto cannot = ProjectHandle::create(dir / "file" / "sub", "X");
  ASSERT_FALSE(cannot);
  EXPECT_EQ(cannot.error().kind(), ProjectError::Kind::ReadError);
}

// The branch store comes into being with the first commit that holds a project. The log is
// compared in full and in order: first the store is set up, then the commit is reported.
TEST_F(ProjectHandleTest, FirstProjectCommitCreatesTheStore) {
  ProjectHandle h = create();
  const ObjectId id = commit(h, base);
  ASSERT_TRUE(h.branch_store);
  EXPECT_EQ(h.branch_store->head_name(), "main");
  EXPECT_EQ(*h.branch_store->list_branches(), std::vector<std::string>{"main"});
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{fmt::format("info initialised LoroVcs at {}", store().string()),
                                                    "info Committed project with domain-split storage"}));
  EXPECT_EQ(*h.vcs.head_commit_id_for_branch("main"), id);
  EXPECT_EQ(state_of(h, "main"), through_json(base));
  // The six domain objects went to the store beside the state and the commit.
  EXPECT_GE(files_below(dir / ".quillaro" / "objects").size(), 8u);

  // The state is the compact JSON of the project.
  auto state = h.vcs.state_at_commit(id);
  EXPECT_EQ(std::string(state->begin(), state->end()), *base.to_json());

  ProjectHandle again = reopen();
  ASSERT_TRUE(again.branch_store);
  // What comes back from the store is compared with as_stored, whereas the legacy state above is
  // compared with through_json: each history has its own expected form of the same project.
  EXPECT_EQ(*loro_serde::project_from_doc(again.branch_store->head().doc), as_stored(base));
}

// The legacy history takes any bytes, but the mirror needs a JSON project. Bytes that do not parse
// as one are committed all the same, with a single warning and no store on disk. A later commit of
// project JSON, passed as text on the same handle, then creates the store.
TEST_F(ProjectHandleTest, CommitOfBytesMirrorsOnlyAProject) {
  ProjectHandle h = create();
  auto id = h.commit("notes", std::string_view("not json"));
  ASSERT_TRUE(id) << id.error();
  EXPECT_FALSE(h.branch_store);
  EXPECT_FALSE(fs::exists(store()));
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_TRUE(warnings()[0].starts_with("skipping LoroVcs mirror commit (state isn't a JSON Project): "))
      << warnings()[0];

  ASSERT_TRUE(h.commit("project", *base.to_json()));
  ASSERT_TRUE(h.branch_store);
}

TEST_F(ProjectHandleTest, NonFiniteProjectIsRefusedBeforeAnythingIsWritten) {
  ProjectHandle h = create();
  core::Project bad = base;
  // JSON has no way to write NaN, so the commit must refuse this value. The error names the path
  // down to the field, and the empty objects folder shows that the check comes before the first
  // write.
  bad.sequences[0].audio_clips[0].volume = std::numeric_limits<float>::quiet_NaN();
  auto id = h.commit_project("bad", bad);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind(), ProjectError::Kind::SerializationError);
  EXPECT_EQ(id.error().text(),
            "project holds a non-finite number at sequences[0].audio_clips[0].volume (nan); not committed");
  EXPECT_TRUE(files_below(dir / ".quillaro" / "objects").empty());
  EXPECT_FALSE(h.branch_store);
}

// Each branch edits different fields of the same sequence: "feature" changes its name and one
// clip's contrast, main its frame rate. A merge that took one side whole would lose something, so
// the three checks on the result hold only if the fields are merged one by one.
TEST_F(ProjectHandleTest, BranchesCheckoutsAndAPerFieldMerge) {
  ProjectHandle h = forked();
  ASSERT_TRUE(h.checkout("feature"));
  EXPECT_EQ(h.branch_store->head_name(), "feature");
  core::Project on_feature = base;
  on_feature.sequences[0].name = "Renamed on feature";
  on_feature.sequences[0].video_clips[1].filters.contrast = 1.4f;
  commit(h, on_feature);

  // A checkout returns the state bytes at the head of the branch, so main comes back without the
  // edits made on "feature".
  auto back = h.checkout("main");
  ASSERT_TRUE(back);
  EXPECT_EQ(*core::Project::from_json_slice(*back), through_json(base));
  core::Project on_main = base;
  on_main.sequences[0].frame_rate = 60.0;
  commit(h, on_main);

  auto merged = h.merge_branch("feature");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->project.sequences[0].name, "Renamed on feature");
  EXPECT_EQ(merged->project.sequences[0].frame_rate, 60.0);
  EXPECT_EQ(merged->project.sequences[0].video_clips[1].filters.contrast, 1.4f);
  EXPECT_TRUE(logged("info merge_loro: per-field CRDT merge of 'feature' into 'main' OK"));
  // The message after the check is evaluated only on failure, so indexing the list is fine when it
  // is empty.
  EXPECT_TRUE(warnings().empty()) << warnings()[0];
  // The merge commit records the merged project, with two parents.
  EXPECT_EQ(*h.vcs.head_commit_id_for_branch("main"), merged->commit);
  auto record = version::read_commit(h.vcs.objects(), merged->commit);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->merge_parent);
  EXPECT_EQ(state_of(h, "main"), through_json(merged->project));
}

// A merge touches two histories and must not leave one ahead of the other. If the legacy step
// fails, the store must stay as it was, both in its file and in the document held in memory;
// otherwise the next commit on main would write the source's edits out with its own.
TEST_F(ProjectHandleTest, MergeWhoseHistoryStepFailsLeavesTheStoreUnmerged) {
  ProjectHandle h = forked();
  ASSERT_TRUE(h.checkout("feature"));
  core::Project on_feature = base;
  on_feature.name = "Feature only";
  commit(h, on_feature);
  ASSERT_TRUE(h.checkout("main"));
  const fs::path main_file = loro_vcs::branch_path(store(), "main");
  const auto before = base::read_file(main_file);
  // The version vector covers the document in memory, as the file bytes cover what is on disk; a
  // merge that was applied but not saved would change just this one.
  const auto version = h.branch_store->head().doc.version_vector();

  // The store can merge, the history cannot: its ref of the source is gone.
  fs::remove(dir / ".quillaro" / "refs" / "heads" / "feature");
  auto merged = h.merge_branch("feature");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().to_string(), "Branch not found: feature");
  EXPECT_EQ(base::read_file(main_file), before);
  EXPECT_EQ(h.branch_store->head().doc.version_vector(), version);

  // The next commit on main carries main's edits only.
  core::Project on_main = base;
  on_main.sequences[0].frame_rate = 50.0;
  commit(h, on_main);
  // Loaded from the file and not taken from the handle, so the check sees what a later session
  // would read.
  auto mirrored = LoroBranch::load("main", main_file);
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(loro_serde::project_from_doc(mirrored->doc)->name, base.name);
  EXPECT_EQ(*loro_serde::project_from_doc(mirrored->doc), as_stored(on_main));
}

// A slash in a branch name has to work from end to end: in the refs, in the store, in the branch
// list and in a pull request.
TEST_F(ProjectHandleTest, NestedBranchCommittedToAndMergedThroughAPullRequest) {
  ProjectHandle h = create();
  commit(h, base, "first");
  // The second call sits in the failure message and runs only if the first one failed, so the
  // branch is not created twice.
  ASSERT_TRUE(h.create_branch("feature/colour")) << h.create_branch("feature/colour").error();
  ASSERT_TRUE(h.checkout("feature/colour"));
  core::Project graded = base;
  graded.sequences[0].video_clips[0].filters.saturation = 1.3f;
  commit(h, graded, "Warmer colour");
  EXPECT_EQ(state_of(h, "feature/colour"), through_json(graded));
  EXPECT_EQ(*h.vcs.list_branches(), (std::vector<std::string>{"feature/colour", "main"}));

  ASSERT_TRUE(h.checkout("main"));
  auto pr = h.vcs.create_pull_request("feature/colour", "main", "Colour");
  ASSERT_TRUE(pr) << pr.error();
  auto merged = h.merge_pull_request_smart(pr->id);
  ASSERT_TRUE(merged) << merged.error();
  // Main has no commit of its own since the fork, so the merged project equals the state of the
  // source branch.
  EXPECT_EQ(merged->project, through_json(graded));
  EXPECT_EQ(h.vcs.get_pull_request(pr->id)->status, PullRequestStatus::Merged);
  EXPECT_EQ(*h.vcs.head_commit_id_for_branch("main"), merged->commit);
  // The merge parent is the source branch's head, which links the merge commit to the branch it
  // took in.
  EXPECT_EQ(version::read_commit(h.vcs.objects(), merged->commit)->merge_parent,
            *h.vcs.head_commit_id_for_branch("feature/colour"));
  EXPECT_EQ(reopen().vcs.current_branch(), "main");
}

TEST_F(ProjectHandleTest, TextThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  ProjectHandle h = create();
  commit(h, base, "first");
  const auto before = files_below(dir.path());

  // A media file named in Latin-1 gets a name that reads back.
  core::MediaItem item = core::MediaItem::create("Caf\xE9.mov");
  EXPECT_EQ(item.name, "Caf\xEF\xBF\xBD.mov");
  EXPECT_TRUE(base::utf8::is_valid(item.name));

  // Raw bytes that did reach a text: the commit says so and writes nothing.
  for (int where = 0; where < 2; ++where) {
    SCOPED_TRACE(where);
    core::Project bad = base;
    if (where == 0)
      bad.sequences[0].markers[0].name = "Caf\xE9";
    else
      bad.sequences[0].video_clips[0].effects.push_back(core::Effect::create(*core::plain_effect_type(0)));
    if (where == 1) bad.sequences[0].video_clips[0].effects.back().id.value = "fx\xFF";
    auto id = h.commit_project("bad", bad);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), ProjectError::Kind::SerializationError);
    EXPECT_TRUE(id.error().to_string().starts_with("Serialization error: text is not valid UTF-8: ")) << id.error();
    // The listing covers the whole project folder, so a stray object from either history would
    // show up.
    EXPECT_EQ(files_below(dir.path()), before);
  }
}

TEST_F(ProjectHandleTest, MergeFromABranchTheStoreLacksTakesTheSourceState) {
  ProjectHandle h = create();
  // History made before the store existed: plain state commits.
  ASSERT_TRUE(h.commit("not a project", std::string_view("{}")));
  ASSERT_TRUE(h.create_branch("old"));
  ASSERT_TRUE(h.checkout("old"));
  core::Project on_old = base;
  on_old.name = "Old branch";
  commit(h, on_old);  // creates the store, on its own branch "main"
  ASSERT_TRUE(h.branch_store);
  // The commit was made on "old", yet the store lists main as well: it starts with main and gains
  // the current branch for the mirror commit.
  EXPECT_EQ(*h.branch_store->list_branches(), (std::vector<std::string>{"main", "old"}));
  // Removing the file takes "old" out of the store while the legacy history still has it, which is
  // the condition that forces the fallback merge.
  fs::remove(loro_vcs::branch_path(store(), "old"));
  ASSERT_TRUE(h.checkout("main"));

  // A new handle reads the store as it now lies on disk, with main present and "old" gone.
  ProjectHandle fresh = reopen();
  auto merged = fresh.merge_branch("old");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->project, through_json(on_old));
  const std::string missing =
      "LoroVcs missing branch 'old'; falling back to legacy merge (per-field CRDT merge unavailable for this "
      "project until both branches have been touched post-migration)";
  EXPECT_TRUE(logged(missing));
  // The state committed is the source's head state, byte for byte.
  EXPECT_EQ(*fresh.vcs.state_at_commit(merged->commit),
            *fresh.vcs.state_at_commit(*fresh.vcs.head_commit_id_for_branch("old")));
}

// The legacy merge takes the source state whole, so commits made on the target since the fork are
// left out of the result. The warning must appear just when there are such commits: the first half
// merges into a main that has not moved, the second into one that has.
TEST_F(ProjectHandleTest, LegacyFallbackWarnsOnlyWhenItDropsChanges) {
  // Fast-forward: main has nothing the source lacks.
  {
    TempDir here;
    auto h = ProjectHandle::create(here.path(), "FF", env());
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->commit("one", std::string_view("{\"a\":1}")));
    ASSERT_TRUE(h->create_branch("topic"));
    ASSERT_TRUE(h->checkout("topic"));
    ASSERT_TRUE(h->commit_project("two", base));
    ASSERT_TRUE(h->checkout("main"));
    fs::remove(loro_vcs::branch_path(here / ".quillaro" / "loro", "topic"));
    // Started after the setup, so it holds the lines of the merge alone. Other fallback messages
    // are allowed here; only the one about diverged branches must be absent.
    LogCapture quiet("ve_project");
    auto merged = h->merge_branch("topic");
    ASSERT_TRUE(merged) << merged.error();
    for (const auto& line : quiet.lines()) EXPECT_EQ(line.find("since the branches diverged"), line.npos) << line;
  }
  // Diverged: main's own commit is lost, and the warning names it.
  ProjectHandle h = create();
  ASSERT_TRUE(h.commit("one", std::string_view("{\"a\":1}")));
  ASSERT_TRUE(h.create_branch("topic"));
  ASSERT_TRUE(h.checkout("topic"));
  commit(h, base);
  ASSERT_TRUE(h.checkout("main"));
  fs::remove(loro_vcs::branch_path(store(), "topic"));
  // This commit exists on main alone and its state is not a project, so the store has no mirror of
  // it; the warning has to come from comparing the legacy histories.
  ASSERT_TRUE(h.commit("main moved", std::string_view("{\"a\":2}")));
  auto merged = h.merge_branch("topic");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(
      logged("warning legacy merge takes the state of 'topic' whole: changes committed on 'main' since the "
             "branches diverged are not in the merged state"));
}

// The store refuses to merge a branch into itself, but the caller does not see that as an error:
// the legacy merge takes over and its result is main's state unchanged.
TEST_F(ProjectHandleTest, MergingTheStoreHeadIntoItselfFallsBack) {
  ProjectHandle h = create();
  commit(h, base);
  auto merged = h.merge_branch("main");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(
      logged("warning merge_loro of 'main' failed (cannot merge a branch into itself); falling back to legacy"));
  EXPECT_EQ(merged->project, through_json(base));
}

// Called directly, the store merge reports the absent store as an error. The fallback to the
// legacy merge belongs to merge_branch, not to this method.
TEST_F(ProjectHandleTest, MergeLoroNeedsAStore) {
  ProjectHandle h = create();
  auto r = h.merge_loro("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProjectError::version_control("LoroVcs not initialised"));
}

// The legacy history is the one that counts: when a store step fails, the operation still succeeds
// and a warning tells what was skipped. The test takes checkout, commit, merge and branch creation
// in turn, and checks that the store's main is not used in place of the missing branch.
TEST_F(ProjectHandleTest, FailedMirrorStepsOnlyWarn) {
  ProjectHandle h = forked();
  // The store loses its copy of "feature": the legacy checkout still happens.
  fs::remove(loro_vcs::branch_path(store(), "feature"));
  // After the fork the store's head is on "feature", whose file is now gone. This moves it to
  // main, so the failed checkout that follows has a head to remain on.
  ASSERT_TRUE(h.checkout("main"));
  auto state = h.checkout("feature");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(h.vcs.current_branch(), "feature");
  EXPECT_EQ(h.branch_store->head_name(), "main");
  EXPECT_TRUE(
      logged("warning LoroVcs mirror checkout(feature) skipped: branch 'feature' not found; LoroVcs head "
             "remains 'main'"));

  // A mirror commit must not land on the store's "main".
  const auto main_file = loro_vcs::branch_path(store(), "main");
  const auto before = base::read_file(main_file);
  core::Project edited = base;
  edited.name = "feature work";
  commit(h, edited);
  EXPECT_TRUE(logged("warning LoroVcs has no branch 'feature' (head is 'main'); mirror commit skipped"));
  // Equal bytes prove that the commit made on "feature" did not reach main's file.
  EXPECT_EQ(base::read_file(main_file), before);

  // Nor does a merge into "feature" use the store's "main".
  auto merged = h.merge_branch("main");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_TRUE(logged("warning LoroVcs head 'main' is not the merge target 'feature'; falling back to legacy merge"));

  // A branch the store already has fails its mirror creation quietly.
  ASSERT_TRUE(h.branch_store->create_branch("taken"));
  ASSERT_TRUE(h.create_branch("taken"));
  EXPECT_TRUE(logged("warning LoroVcs mirror create_branch(taken): branch 'taken' already exists"));
}

TEST_F(ProjectHandleTest, CommitAfterBranchCreationStaysOnItsBranch) {
  ProjectHandle h = forked();  // the store's head moved to "feature" with the fork
  EXPECT_EQ(h.branch_store->head_name(), "feature");
  core::Project on_main = base;
  on_main.name = "Main only";
  commit(h, on_main);
  // The commit first brought the store's head back to the branch checked out in the legacy
  // history. Without that step the edit would have landed on "feature", and the files loaded below
  // would show it.
  EXPECT_EQ(h.branch_store->head_name(), "main");
  auto feature = LoroBranch::load("feature", loro_vcs::branch_path(store(), "feature"));
  ASSERT_TRUE(feature);
  EXPECT_EQ(loro_serde::project_from_doc(feature->doc)->name, base.name);
  auto main = LoroBranch::load("main", loro_vcs::branch_path(store(), "main"));
  EXPECT_EQ(loro_serde::project_from_doc(main->doc)->name, "Main only");
}

// The pull request goes through the same per-field merge as a branch merge, so the marker renamed
// on "feature" and the fade set on main both survive. Afterwards its status decides: one that is
// merged or closed is refused with that status in the message.
TEST_F(ProjectHandleTest, SmartPullRequestMerge) {
  ProjectHandle h = forked();
  ASSERT_TRUE(h.checkout("feature"));
  core::Project on_feature = base;
  on_feature.sequences[0].markers[0].name = "Renamed marker";
  commit(h, on_feature);
  ASSERT_TRUE(h.checkout("main"));
  core::Project on_main = base;
  on_main.sequences[0].audio_clips[0].fade_out = 2.0;
  commit(h, on_main);
  auto pr = h.vcs.create_pull_request("feature", "main", "Marker");
  ASSERT_TRUE(pr) << pr.error();

  auto merged = h.merge_pull_request_smart(pr->id);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->project.sequences[0].markers[0].name, "Renamed marker");
  EXPECT_EQ(merged->project.sequences[0].audio_clips[0].fade_out, 2.0);
  EXPECT_EQ(h.vcs.get_pull_request(pr->id)->status, PullRequestStatus::Merged);

  // A merged pull request is refused before the store is touched.
  const auto store_bytes = base::read_file(loro_vcs::branch_path(store(), "main"));
  // File bytes and version vector are recorded together, so a refused merge that changed only the
  // document in memory would be caught as well.
  const auto vv = h.branch_store->head().doc.version_vector();
  auto again = h.merge_pull_request_smart(pr->id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            ProjectError::version_control(fmt::format("PR '{}' cannot be merged (status: Merged)", pr->id)));
  EXPECT_EQ(base::read_file(loro_vcs::branch_path(store(), "main")), store_bytes);
  EXPECT_EQ(h.branch_store->head().doc.version_vector(), vv);

  auto closed = h.vcs.create_pull_request("feature", "main", "Again");
  ASSERT_TRUE(closed);
  ASSERT_TRUE(h.vcs.close_pull_request(closed->id));
  auto refused = h.merge_pull_request_smart(closed->id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), fmt::format("PR '{}' cannot be merged (status: Closed)", closed->id));
}

// The store merges into its head, which is "feature" here, while the pull request targets
// "release". Merging in the store would change the wrong branch, so the legacy merge is used.
// "release" has no commits of its own, so the result is the source state, and the target ends up
// checked out.
TEST_F(ProjectHandleTest, PullRequestIntoAnotherBranchThanTheStoreHeadTakesTheLegacyPath) {
  ProjectHandle h = forked();
  ASSERT_TRUE(h.checkout("main"));
  ASSERT_TRUE(h.create_branch("release"));
  ASSERT_TRUE(h.checkout("feature"));
  core::Project on_feature = base;
  on_feature.name = "Feature";
  commit(h, on_feature);
  auto pr = h.vcs.create_pull_request("feature", "release", "Ship");
  ASSERT_TRUE(pr);
  auto merged = h.merge_pull_request_smart(pr->id);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->project, through_json(on_feature));
  EXPECT_TRUE(logged("warning LoroVcs head 'feature' is not the merge target 'release'; falling back to legacy merge"));
  EXPECT_EQ(h.vcs.current_branch(), "release");
}

// Opening with a bad store succeeds without one and does not repair it. The next project commit
// moves the bad folder to a name starting with "loro.broken-" and puts a working store in its
// place, so the old data stays on disk.
TEST_F(ProjectHandleTest, UnreadableStoreIsSetAsideByTheNextCommit) {
  {
    ProjectHandle h = create();
    commit(h, base);
  }
  write_text(store() / "HEAD", "");
  ProjectHandle h = reopen();
  EXPECT_FALSE(h.branch_store);
  EXPECT_TRUE(logged(fmt::format(
      "warning LoroVcs at {} could not be opened (HEAD is empty); falling back to legacy VCS", store().string())));
  commit(h, base);
  ASSERT_TRUE(h.branch_store);
  bool aside = false;
  for (const auto& e : fs::directory_iterator(dir / ".quillaro"))
    aside |= e.path().filename().string().starts_with("loro.broken-");
  EXPECT_TRUE(aside);
}

}  // namespace
}  // namespace ve::project

namespace ve::project {
namespace {

using namespace testing_support;

// main = {A, M} and feature = {A, F} in both histories, the store's head on
// "feature"; then the store fails to open, "feature" commits F2, main is
// checked out and "feature" merged into it. Nothing either branch added may
// be lost, whatever kept the store from opening.
class StoreThatDidNotOpenTest : public ::testing::TestWithParam<std::string_view> {
 protected:
  // The project id and the media ids are set by hand, so projects built in separate calls stand
  // for the same project, and item "A" is the same item on both branches.
  static core::Project with_media(std::initializer_list<std::string_view> ids) {
    core::Project p = core::Project::create("Media");
    p.id = core::Id("project-m");
    for (std::string_view id : ids) {
      core::MediaItem item = core::MediaItem::create(fmt::format("/media/{}.mp4", id));
      item.id = core::Id(std::string(id));
      p.add_media(item);
    }
    return p;
  }
  // Lists the keys of the media pool in the order the pool yields them; the tests expect them
  // sorted, as in A, F, F2, M.
  static std::vector<std::string> media_of(const core::Project& p) {
    std::vector<std::string> ids;
    for (const auto& [id, item] : p.media_pool) ids.push_back(id);
    return ids;
  }
  version::Environment env() {
    return {[this] { return ++now; }, [] { return std::string("alice"); }};
  }
  fs::path store() const { return dir / ".quillaro" / "loro"; }

  // Returns void so that ASSERT can be used. The handle is a local and is gone when the function
  // returns, so the test then opens the project from what is on disk.
  void diverge() {
    auto h = ProjectHandle::create(dir.path(), "Demo", env());
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE(h->commit_project("A", with_media({"A"})));
    ASSERT_TRUE(h->create_branch("feature"));
    ASSERT_TRUE(h->checkout("feature"));
    ASSERT_TRUE(h->commit_project("F", with_media({"A", "F"})));
    ASSERT_TRUE(h->checkout("main"));
    ASSERT_TRUE(h->commit_project("M", with_media({"A", "M"})));
    ASSERT_TRUE(h->checkout("feature"));
    ASSERT_EQ(h->branch_store->head_name(), "feature");
  }

  TempDir dir;
  std::int64_t now = 1700000000;
};

// Runs once for each fault. Whichever path the commit of F2 takes, the merge must still be the
// per-field one: the legacy merge would take the state of "feature" whole and lose M, which exists
// on main alone.
TEST_P(StoreThatDidNotOpenTest, MergeAfterACommitKeepsBothBranchesEdits) {
  diverge();
  const fs::path feature_file = loro_vcs::branch_path(store(), "feature");
  const fs::path kept = dir / "feature.loro.kept";
  const std::string_view fault = GetParam();
  if (fault != "none" && fault != "damaged HEAD") {
    // A read of the branch file fails: a folder stands where the file was.
    fs::rename(feature_file, kept);
    // A folder in place of the file makes reading fail while the path still exists, which is a
    // different case from a branch that the store does not have.
    fs::create_directory(feature_file);
  }
  if (fault == "damaged HEAD") write_text(store() / "HEAD", "\xFF\xFE garbage");

  LogCapture logs{"ve_project"};
  auto h = ProjectHandle::open(dir.path(), env());
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->branch_store.has_value(), fault == "none");
  // The passing fault ends here, before the commit, so the commit finds the store readable again.
  // With the lasting one the folder stays in place throughout.
  if (fault == "passing read error") {
    fs::remove(feature_file);
    fs::rename(kept, feature_file);
  }
  ASSERT_TRUE(h->commit_project("F2", with_media({"A", "F", "F2"})));
  ASSERT_TRUE(h->checkout("main"));
  auto merged = h->merge_branch("feature");
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(media_of(merged->project), (std::vector<std::string>{"A", "F", "F2", "M"}));
  const auto lines = logs.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("per-field CRDT merge of 'feature' into 'main' OK") != l.npos;
  }));

  // The store that was set aside or opened again serves the next session too.
  auto again = ProjectHandle::open(dir.path(), env());
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->branch_store);
  EXPECT_EQ(media_of(*loro_serde::project_from_doc(again->branch_store->head().doc)),
            (std::vector<std::string>{"A", "F", "F2", "M"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreThatDidNotOpenTest,
                         ::testing::Values("none", "passing read error", "lasting read error", "damaged HEAD"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so "damaged
                           // HEAD" becomes "damaged_HEAD".
                           std::string name(info.param);
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// Builds a history with two kinds of commit and a merge, empties the store's HEAD, and lets the
// next commit build the store anew from the legacy history. The rebuilt store must hold each
// branch with its own content, not a copy of the latest state.
TEST(StoreRebuild, ReplaysMergesAndSkipsStatesThatAreNotProjects) {
  TempDir dir;
  auto h = ProjectHandle::create(dir.path(), "Demo");
  ASSERT_TRUE(h);
  // A first state that is not a project, then real ones, a merge, and a
  // branch that never held a project.
  ASSERT_TRUE(h->commit("raw", std::string_view("{}")));
  // Forked while the one commit so far holds "{}", which is not a project. The branch gets no
  // other commit, so the rebuild has nothing to put in the store for it.
  ASSERT_TRUE(h->create_branch("raw-only"));
  core::Project p = core::Project::create("P");
  p.id = core::Id("p");
  p.name = "one";
  ASSERT_TRUE(h->commit_project("one", p));
  ASSERT_TRUE(h->create_branch("side"));
  ASSERT_TRUE(h->checkout("side"));
  p.sequences[0].name = "side's name";
  ASSERT_TRUE(h->commit_project("side", p));
  ASSERT_TRUE(h->checkout("main"));
  // Built anew and not copied from p, so this side does not carry the sequence name set on "side";
  // the ids are set alike to keep it the same project.
  core::Project q = core::Project::create("P");
  q.id = core::Id("p");
  q.name = "main's name";
  ASSERT_TRUE(h->commit_project("main", q));
  ASSERT_TRUE(h->merge_branch("side"));
  const fs::path store = dir / ".quillaro" / "loro";
  write_text(store / "HEAD", "");

  LogCapture logs{"ve_project"};
  auto again = ProjectHandle::open(dir.path());
  ASSERT_TRUE(again);
  // Opening alone leaves the handle without a store; the rebuild waits for the commit below.
  ASSERT_FALSE(again->branch_store);
  core::Project last = q;
  // The project committed next is main's version with the sequence name that the merge brought in
  // from "side".
  last.sequences[0].name = "side's name";
  ASSERT_TRUE(again->commit_project("after", last));
  ASSERT_TRUE(again->branch_store);
  // Two of the three legacy branches are here. "raw-only" is left out, and the warning checked
  // below counts 2 branches to match.
  EXPECT_EQ(*again->branch_store->list_branches(), (std::vector<std::string>{"main", "side"}));
  EXPECT_EQ(*loro_serde::project_from_doc(again->branch_store->head().doc), as_stored(last));
  auto side = LoroBranch::load("side", loro_vcs::branch_path(store, "side"));
  ASSERT_TRUE(side);
  EXPECT_EQ(loro_serde::project_from_doc(side->doc)->sequences[0].name, "side's name");
  // The rename to "main's name" was made on main after the fork, so "side" must still have the
  // name "one". Replaying the merge must not carry main's edits back into it.
  EXPECT_EQ(loro_serde::project_from_doc(side->doc)->name, "one");
  const std::string rebuilt = fmt::format(
      "warning LoroVcs at {} could not be opened (HEAD is empty); rebuilt it from the version history "
      "of 2 branches",
      store.string());
  const auto lines = logs.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), rebuilt), lines.end());
}

}  // namespace
}  // namespace ve::project
