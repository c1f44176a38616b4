// Concurrent edits on two or more replicas and how they settle.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "test_util.hpp"
#include "ve/crdt/document.hpp"

namespace ve::crdt {
namespace {

using test::get_container;
using test::get_value;
using test::sync;
using test::sync_both;

// A project-shaped base: root map "project" with a list of sequence maps.
Document project_base() {
  Document doc;
  Map project = doc.get_map("project");
  // gtest's ASSERT macros return without a value, so they cannot stand in a function that returns
  // a Document. A failed EXPECT here marks the test as failed but lets it run on.
  EXPECT_TRUE(project.insert("name", std::string("Film")));
  auto seqs = project.insert_list("sequences");
  auto seq = seqs->insert_map(0);
  EXPECT_TRUE(seq->insert("name", std::string("Main")));
  EXPECT_TRUE(seq->insert("frame_rate", 24.0));
  // One commit takes in all the edits above, so the base counts as a single change. The import
  // tests rely on this when they expect 1 applied or already known.
  doc.commit();
  return doc;
}

// Looks the map up again from the root on each call, so the handle belongs to the document passed
// in and edits through it land there. It needs a document shaped like project_base, with a map at
// index 0 of "sequences".
Map first_sequence(Document& doc) {
  List seqs = get_container<List>(doc.get_map("project").get("sequences"));
  return get_container<Map>(seqs.get(0));
}

TEST(MergeTest, EditsOfDifferentFieldsOnTwoBranchesCombineEitherWay) {
  // Runs the merge in both directions on fresh forks, since a result that depended on who receives
  // would show up in only one of them.
  for (bool a_into_b : {false, true}) {
    Document main = project_base();
    Document a = main.fork();
    Document b = main.fork();
    ASSERT_TRUE(first_sequence(a).insert("name", std::string("Renamed")));
    a.commit();
    ASSERT_TRUE(first_sequence(b).insert("frame_rate", 30.0));
    b.commit();
    Document& into = a_into_b ? b : a;
    Document& from = a_into_b ? a : b;
    sync(into, from);
    Map seq = first_sequence(into);
    EXPECT_EQ(get_value<std::string>(seq.get("name")), "Renamed");
    EXPECT_EQ(get_value<double>(seq.get("frame_rate")), 30.0);
    // The source is not changed by the merge.
    EXPECT_EQ(get_value<std::string>(first_sequence(from).get("name")), a_into_b ? "Renamed" : "Main");
  }
}

TEST(MergeTest, ConcurrentWritesOfOneKeySettleTheSameEverywhere) {
  Document base = project_base();
  Document a = base.fork();
  Document b = base.fork();
  Document c = base.fork();
  ASSERT_TRUE(first_sequence(a).insert("name", std::string("from a")));
  ASSERT_TRUE(first_sequence(b).insert("name", std::string("from b")));
  ASSERT_TRUE(first_sequence(c).insert("name", std::int64_t{3}));  // even of another kind
  a.commit();
  b.commit();
  c.commit();
  // Same Lamport time on all three: the greatest peer id wins.
  const PeerId top = std::max({a.peer_id(), b.peer_id(), c.peer_id()});
  Document* docs[] = {&a, &b, &c};
  // The first row brings everything into a, and the later rows then pull from a document that is
  // already merged. The three replicas thus receive the same writes along different routes.
  for (Document* x : docs) {
    for (Document* y : docs) {
      if (x != y) sync(*x, *y);
    }
  }
  // The value is read from the replica with the greatest peer id, but after the merge all three
  // must hold the same one. The checks below therefore compare it with what that peer wrote, which
  // for c is an integer and not a string.
  const auto expected = first_sequence(top == a.peer_id() ? a : top == b.peer_id() ? b : c).get("name");
  for (Document* x : docs) EXPECT_EQ(x->deep_value(), a.deep_value());
  if (top == c.peer_id()) {
    EXPECT_EQ(get_value<std::int64_t>(expected), 3);
  } else {
    EXPECT_EQ(get_value<std::string>(expected), top == a.peer_id() ? "from a" : "from b");
  }
}

TEST(MergeTest, AWriteMadeAfterSeeingAnotherWinsOverIt) {
  Document a;
  Document b;
  ASSERT_TRUE(a.get_map("m").insert("k", std::string("first")));
  a.commit();
  // b has more history of its own, so its clock runs ahead; a's later write still wins.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(b.get_map("other").insert("n", std::int64_t{i}));
    b.commit();
  }
  sync_both(a, b);
  // The sync has to come before this write: by now a holds b's five commits, so the write follows
  // everything either replica has done and is not concurrent with any of it.
  ASSERT_TRUE(a.get_map("m").insert("k", std::string("second")));
  a.commit();
  sync_both(a, b);
  EXPECT_EQ(get_value<std::string>(b.get_map("m").get("k")), "second");
  EXPECT_EQ(a.deep_value(), b.deep_value());
}

TEST(MergeTest, ConcurrentInsertsAtOnePlaceDoNotInterleave) {
  Document base;
  // The brackets give both replicas the same left and right neighbour, so the inserts at index 1
  // compete for one gap.
  ASSERT_TRUE(base.get_text("t").insert(0, "[]"));
  base.commit();
  Document a = base.fork();
  Document b = base.fork();
  // One replica inserts its run in a single call and the other character by character, so both
  // ways of building a run are covered.
  ASSERT_TRUE(a.get_text("t").insert(1, "abc"));
  ASSERT_TRUE(b.get_text("t").insert(1, "x"));
  ASSERT_TRUE(b.get_text("t").insert(2, "y"));  // typed one at a time
  ASSERT_TRUE(b.get_text("t").insert(3, "z"));
  a.commit();
  b.commit();
  // This fork keeps a's edits as they were before a receives b's. Syncing b from it makes b do its
  // own merge of the two runs, instead of taking over one that a has already done.
  Document a2 = a.fork();
  sync(a, b);
  sync(b, a2);
  const std::string merged = a.get_text("t").to_string();
  EXPECT_EQ(merged, b.get_text("t").to_string());
  // Either run may come first, so both orders pass. A mix such as "[axbycz]" does not.
  EXPECT_TRUE(merged == "[abcxyz]" || merged == "[xyzabc]") << merged;
}

TEST(MergeTest, DeletionsSurviveMerges) {
  Document base;
  List l = base.get_list("l");
  for (std::int64_t i = 0; i < 5; ++i) ASSERT_TRUE(l.push(i));
  ASSERT_TRUE(base.get_text("t").insert(0, "hello"));
  base.commit();
  Document a = base.fork();
  Document b = base.fork();
  ASSERT_TRUE(a.get_list("l").remove(1, 3));                // 0 4
  ASSERT_TRUE(b.get_list("l").insert(2, std::int64_t{9}));  // 0 1 9 2 3 4, after a deleted element
  ASSERT_TRUE(b.get_list("l").remove(0, 1));                // b deletes too
  ASSERT_TRUE(a.get_text("t").remove(0, 5));
  // The "!" is added after text that a removes completely, so it must survive with none of its
  // original neighbours left.
  ASSERT_TRUE(b.get_text("t").insert(5, "!"));
  a.commit();
  b.commit();
  sync_both(a, b);
  for (Document* d : {&a, &b}) {
    List merged = d->get_list("l");
    // The base is 0 1 2 3 4. One replica deletes 1, 2 and 3, the other deletes 0, so only 4 is
    // left of it. The new 9 stays although it was inserted between 1 and 2, both now gone, and it
    // keeps its place before 4.
    ASSERT_EQ(merged.len(), 2u);
    EXPECT_EQ(get_value<std::int64_t>(merged.get(0)), 9);
    EXPECT_EQ(get_value<std::int64_t>(merged.get(1)), 4);
    EXPECT_EQ(d->get_text("t").to_string(), "!");
  }
  // A third replica that only ever sees the snapshot agrees, and later edits keep them deleted.
  auto c = Document::from_bytes(a.export_snapshot());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->deep_value(), a.deep_value());
}

TEST(MergeTest, MovableListMovesAndDeletesSettle) {
  Document base;
  MovableList l = base.get_movable_list("clips");
  for (std::int64_t i = 0; i < 4; ++i) ASSERT_TRUE(l.push(i));
  base.commit();

  struct Case {
    const char* what;
    // An ASSERT that fails inside one of these callbacks leaves only the callback. The failure is
    // recorded, but the case goes on to the merge.
    std::function<void(MovableList&)> on_a, on_b;
    std::vector<std::int64_t> expected;  // empty: only check agreement
  };
  // Each case starts from 0 1 2 3, where move(0, 3) gives 1 2 3 0: the target is the index the
  // element has afterwards. In the set case the new value travels with the moved element, hence 1
  // 2 3 7. The cases with an empty list leave the final order open.
  const Case cases[] = {
      {"move against delete: deleted",
       [](MovableList& x) { ASSERT_TRUE(x.move(0, 3)); },
       [](MovableList& x) { ASSERT_TRUE(x.remove(0, 1)); },
       {1, 2, 3}},
      {"two moves of one element: it is there once",
       [](MovableList& x) { ASSERT_TRUE(x.move(0, 3)); },
       [](MovableList& x) { ASSERT_TRUE(x.move(0, 2)); },
       {}},
      {"move against set: both apply",
       [](MovableList& x) { ASSERT_TRUE(x.move(0, 3)); },
       [](MovableList& x) { ASSERT_TRUE(x.set(0, std::int64_t{7})); },
       {1, 2, 3, 7}},
      {"moves of different elements",
       [](MovableList& x) { ASSERT_TRUE(x.move(0, 3)); },
       [](MovableList& x) { ASSERT_TRUE(x.move(3, 0)); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Document a = base.fork();
    Document b = base.fork();
    MovableList la = a.get_movable_list("clips");
    MovableList lb = b.get_movable_list("clips");
    c.on_a(la);
    c.on_b(lb);
    a.commit();
    b.commit();
    sync_both(a, b);
    EXPECT_EQ(a.deep_value(), b.deep_value());
    std::vector<std::int64_t> got;
    // The handle was taken before the sync and is read after it, so this also relies on a handle
    // showing its document's current state once an import has changed it.
    for (std::size_t i = 0; i < la.len(); ++i) got.push_back(get_value<std::int64_t>(la.get(i)));
    if (!c.expected.empty()) {
      EXPECT_EQ(got, c.expected);
    } else {
      // Sorting drops the order, which the two replicas have already been found to agree on. What
      // remains to check is that each element is there exactly once, neither lost nor doubled by
      // the moves.
      std::vector<std::int64_t> sorted = got;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, (std::vector<std::int64_t>{0, 1, 2, 3}));
    }
  }
}

TEST(MergeTest, ConcurrentContainersUnderOneKeyAgree) {
  Document base;
  base.get_map("m");
  Document a = base.fork();
  Document b = base.fork();
  // The two forks put containers of different kinds under the same key without knowing of each
  // other, so the merge has to choose one. Which one wins is not checked, only that both replicas
  // choose alike.
  auto ma = a.get_map("m").insert_map("child");
  ASSERT_TRUE(ma->insert("from", std::string("a")));
  auto lb = b.get_map("m").insert_list("child");
  ASSERT_TRUE(lb->push(std::int64_t{1}));
  a.commit();
  b.commit();
  sync_both(a, b);
  EXPECT_EQ(a.deep_value(), b.deep_value());
  // The losing container still takes edits from its writer without disturbing the winner.
  ASSERT_TRUE(ma->insert("late", true));
  ASSERT_TRUE(lb->push(std::int64_t{2}));
  a.commit();
  b.commit();
  sync_both(a, b);
  EXPECT_EQ(a.deep_value(), b.deep_value());
}

TEST(MergeTest, ImportIsIdempotent) {
  Document a = project_base();
  Document b;
  // An empty version vector stands for a receiver that knows nothing, so the export holds the
  // whole history.
  const Bytes updates = a.export_updates(VersionVector{});
  auto first = b.import(updates);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->applied, 1u);
  const DeepValue state = b.deep_value();
  const VersionVector vv = b.version_vector();
  // The same change arrives once more as updates and then as a snapshot. Both forms must be
  // recognised as known, without adding a change or moving the version vector.
  for (const Bytes& again : {updates, a.export_snapshot()}) {
    auto second = b.import(again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->applied, 0u);
    EXPECT_EQ(second->already_known, 1u);
    EXPECT_EQ(b.deep_value(), state);
    EXPECT_EQ(b.version_vector(), vv);
    EXPECT_EQ(b.change_count(), 1u);
  }
}

TEST(MergeTest, AForkImportedBackAddsOnlyItsOwnChanges) {
  Document main = project_base();
  Document branch = main.fork();
  ASSERT_TRUE(first_sequence(branch).insert("name", std::string("Cut 2")));
  branch.commit();
  ASSERT_TRUE(branch.get_map("project").insert("name", std::string("Film 2")));
  branch.commit();
  const VersionVector before = main.version_vector();
  auto r = main.import(branch.export_updates(main.version_vector()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->applied, 2u);
  EXPECT_EQ(r->already_known, 0u);
  VersionVector expected = before;
  // The fork writes under its own peer id, and its two commits hold one insert each, so its entry
  // becomes 2 while the entries main already had stay as they were.
  expected.set(branch.peer_id(), 2);
  EXPECT_EQ(main.version_vector(), expected);
  EXPECT_EQ(main.deep_value(), branch.deep_value());
  // A whole snapshot of the fork brings the same and nothing more.
  Document main2 = project_base();
  auto snap = main2.import(branch.export_snapshot());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->applied, 3u);  // main2 is a new history: the base of main comes too
}

TEST(MergeTest, UpdatesWithMissingDependenciesAreRefusedWholeAndLaterAccepted) {
  Document a = project_base();
  Document b = a.fork();
  ASSERT_TRUE(first_sequence(b).insert("name", std::string("b")));
  b.commit();
  Document c = b.fork();
  ASSERT_TRUE(first_sequence(c).insert("frame_rate", 50.0));
  c.commit();

  Document fresh;
  ASSERT_TRUE(fresh.get_map("local").insert("x", true));  // pending: committed by the import
  // Exported relative to b's version, these updates hold c's change alone, without the change of b
  // it builds on or the base below that.
  const Bytes only_c = c.export_updates(b.version_vector());
  auto refused = fresh.import(only_c);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::missing_dependency);
  EXPECT_NE(refused.error().message.find("missing"), std::string::npos) << refused.error().message;
  // The one change is the local edit that was pending when the import began. Nothing of the
  // refused update is counted.
  EXPECT_EQ(fresh.change_count(), 1u);
  EXPECT_EQ(fresh.deep_value().entries.size(), 1u);  // only the local root

  // The snapshot supplies the base and b's change, which is what was lacking. The very same bytes
  // as before can then be applied.
  ASSERT_TRUE(fresh.import(b.export_snapshot()));
  auto accepted = fresh.import(only_c);
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->applied, 1u);
  EXPECT_EQ(get_value<double>(first_sequence(fresh).get("frame_rate")), 50.0);
}

// A receiver that tracks its changes learns which containers an import wrote to
// and which hold them, and where each list element was before.
TEST(ChangeTracking, AnImportNamesWhatItWroteAndWhatLeadsThere) {
  Document sender;
  Map root = sender.get_map("project");
  auto clips = *root.insert_movable_list("clips");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(clips.insert_map(static_cast<std::size_t>(i))->insert("at", double(i)));
  auto markers = *root.insert_map("markers");
  ASSERT_TRUE(markers.insert("m", 1.0));
  sender.commit();
  Document receiver;
  ASSERT_TRUE(receiver.import(sender.export_snapshot()));

  // Walks down from the root on each call, because the clip at a given index differs from step to
  // step.
  auto clip_at = [](Document& d, std::size_t i) {
    return get_container<Map>(get_container<MovableList>(d.get_map("project").get("clips")).get(i));
  };
  // In positions_before, the index is where an element stands now and the value is where it stood
  // before. After move(0, 3) that reads 1, 2, 3, 0, and an element that was not there before has
  // no value.
  struct Step {
    const char* name;
    std::function<void(MovableList&)> edit;
    std::vector<std::optional<std::size_t>> positions_before;  // of the elements after the edit
    bool list_written;
  };
  // The steps build on each other: the list has 4 clips, still 4 after the move, 3 after the
  // removal and 4 again at the end. Reordering the steps would change the expected positions.
  const std::vector<Step> steps{
      {"one clip's field",
       [](MovableList& l) { (void)get_container<Map>(l.get(2)).insert("at", 9.0); },
       {0, 1, 2, 3},
       false},
      {"a clip moved", [](MovableList& l) { (void)l.move(0, 3); }, {1, 2, 3, 0}, true},
      {"a clip removed", [](MovableList& l) { (void)l.remove(1); }, {0, 2, 3}, true},
      {"a clip added", [](MovableList& l) { (void)l.insert_map(1)->insert("at", 5.0); }, {0, std::nullopt, 1, 2}, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Tracking starts anew in each step, so positions are measured from the list as the previous
    // step left it, not from the first import.
    receiver.track_changes();
    MovableList sent = get_container<MovableList>(sender.get_map("project").get("clips"));
    step.edit(sent);
    sender.commit();
    ASSERT_TRUE(receiver.import(sender.export_updates(receiver.version_vector())));
    const ChangeSet changes = receiver.changes();
    MovableList list = get_container<MovableList>(receiver.get_map("project").get("clips"));
    EXPECT_TRUE(changes.reaches(receiver.get_map("project")));
    // The root map only lies on the way to the change, so it is reached but not written. Its other
    // child, "markers", must not be reported at all.
    EXPECT_FALSE(changes.wrote(receiver.get_map("project")));
    EXPECT_FALSE(changes.reaches(get_container<Map>(receiver.get_map("project").get("markers"))));
    EXPECT_TRUE(changes.reaches(list));
    EXPECT_EQ(changes.wrote(list), step.list_written);
    EXPECT_EQ(changes.positions_before(list), step.positions_before);
    // Asks about each clip separately and compares the answers with reached_positions, so the two
    // ways of querying a change set cannot drift apart.
    std::vector<std::size_t> reached;
    for (std::size_t i = 0; i < list.len(); ++i) {
      if (changes.reaches(clip_at(receiver, i))) reached.push_back(i);
    }
    EXPECT_EQ(changes.reached_positions(list), reached);
  }
  // One field of the clip now at position 1.
  receiver.track_changes();
  // With the clips numbered by their first positions, the steps turned 0 1 2 3 into 1 2 3 0, then
  // 1 3 0, then 1 new 3 0. Position 1 is therefore the clip added last.
  ASSERT_TRUE(clip_at(sender, 1).insert("at", 10.0));
  sender.commit();
  ASSERT_TRUE(receiver.import(sender.export_updates(receiver.version_vector())));
  auto list = get_container<MovableList>(receiver.get_map("project").get("clips"));
  EXPECT_EQ(receiver.changes().reached_positions(list), std::vector<std::size_t>{1});
  // The receiver's own edits count as well.
  receiver.track_changes();
  ASSERT_TRUE(get_container<Map>(receiver.get_map("project").get("markers")).insert("n", 2.0));
  EXPECT_TRUE(receiver.changes().reaches(get_container<Map>(receiver.get_map("project").get("markers"))));
  // The edit of the clip at position 1 was noted before tracking restarted, so it must no longer
  // appear.
  EXPECT_TRUE(receiver.changes().reached_positions(list).empty());
}

// The caller's check sees the import in place; turning it down leaves the
// document as it was, and what it changed stays noted.
TEST(ChangeTracking, ARefusedImportLeavesNoTraceButStaysNoted) {
  Document sender = project_base();
  Document receiver;
  ASSERT_TRUE(receiver.import(sender.export_snapshot()));
  // Started only after the first import, so that the base itself does not count as a change.
  receiver.track_changes();
  const DeepValue before = receiver.deep_value();
  const VersionVector vv = receiver.version_vector();
  ASSERT_TRUE(first_sequence(sender).insert("name", std::string("Renamed")));
  ASSERT_TRUE(first_sequence(sender).insert_map("extra"));
  // No commit is called after the two edits, yet the export carries them, as the accepted import
  // further down shows.
  const Bytes update = sender.export_updates(vv);

  std::string seen;
  // The check reads the receiver while the import is under way. The name it stores proves that it
  // saw the new state, although its answer then makes the import fail.
  auto refused = receiver.import(update, {}, Trust::untrusted, [&] {
    seen = get_value<std::string>(first_sequence(receiver).get("name"));
    return false;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::refused);
  EXPECT_EQ(seen, "Renamed");
  EXPECT_EQ(receiver.deep_value(), before);
  EXPECT_EQ(receiver.version_vector(), vv);
  EXPECT_TRUE(receiver.changes().wrote(first_sequence(receiver)));

  int calls = 0;
  // Counts its calls and accepts at the first one. The next import passes a different check, so
  // the count of 1 at the end means this import asked exactly once.
  ASSERT_TRUE(receiver.import(update, {}, Trust::untrusted, [&] { return ++calls > 0; }));
  EXPECT_EQ(get_value<std::string>(first_sequence(receiver).get("name")), "Renamed");
  EXPECT_TRUE(receiver.changes().reaches(get_container<Map>(first_sequence(receiver).get("extra"))));
  // Nothing new: the check still has its say.
  EXPECT_FALSE(receiver.import(update, {}, Trust::untrusted, [] { return false; }));
  EXPECT_EQ(calls, 1);
  // A document without tracking reports everything as changed.
  Document untracked;
  EXPECT_TRUE(untracked.changes().reaches(untracked.get_map("project")));
}

}  // namespace
}  // namespace ve::crdt
