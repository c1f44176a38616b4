// The incremental update: what it writes, what it leaves alone, and that the
// document it leaves reads back as the project it was given.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "loro_fixture.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project {
namespace {

using namespace testing_support;
using loro_serde::apply_project_to_doc;

// A document that went through one update and commit of the rich project.
class LoroUpdate : public ::testing::Test {
 protected:
  // The document starts empty, so the tests begin from what the incremental update wrote, not from
  // the full writer's output.
  void SetUp() override {
    project = rich_project();
    apply(project);
  }

  // Applies, commits and returns how many operation units the commit took.
  std::uint64_t apply(const core::Project& p) {
    // Counts by the document's own entry in the version vector. The second reading follows the
    // commit, so the difference is what that commit took; 0 means that nothing was written.
    const auto before = doc.version_vector().get(doc.peer_id());
    auto r = apply_project_to_doc(doc, p);
    // A non-fatal check, because gtest's ASSERT macros return without a value and this method
    // returns a count.
    EXPECT_TRUE(r) << r.error().message;
    doc.commit();
    return doc.version_vector().get(doc.peer_id()) - before;
  }

  // On a failed read the reason is reported and an empty project returned, so a comparison in the
  // caller can still run instead of dereferencing an error.
  core::Project read() {
    auto p = loro_serde::project_from_doc(doc);
    EXPECT_TRUE(p) << p.error().message;
    return p ? *p : core::Project{};
  }

  // The path is walked again at each call, so the handle belongs to the record that is in the
  // document now, even after an update replaced or shifted something.
  crdt::Map seq() { return child_at<crdt::Map>(child<crdt::List>(doc.get_map("project"), "sequences"), 0); }
  crdt::MovableList video_clips() { return child<crdt::MovableList>(seq(), "video_clips"); }
  crdt::Map vclip(std::size_t i) { return child_at<crdt::Map>(video_clips(), i); }
  // Edits through this reference change the project alone; the document follows at the next
  // `apply`.
  core::Sequence& s() { return project.sequences[0]; }

  crdt::Document doc;
  core::Project project;
};

TEST_F(LoroUpdate, EmptyDocumentReceivesTheWholeProject) { EXPECT_EQ(read(), as_stored(project)); }

TEST_F(LoroUpdate, UnchangedProjectIssuesNothing) {
  const auto vv = doc.version_vector();
  // Called directly instead of through the fixture's `apply`, which commits: pending writes have
  // to be looked for before a commit takes them.
  ASSERT_TRUE(apply_project_to_doc(doc, project));
  EXPECT_FALSE(doc.has_pending_changes());
  doc.commit();
  EXPECT_EQ(doc.version_vector(), vv);

  // Nor over a document the full writer made.
  auto written = loro_serde::project_to_doc(project);
  ASSERT_TRUE(written);
  ASSERT_TRUE(apply_project_to_doc(*written, project));
  EXPECT_FALSE(written->has_pending_changes());
}

TEST_F(LoroUpdate, OneScalarEditIsOneWrite) {
  // The count must be exactly one unit, so neither the rest of the clip nor its neighbours may be
  // rewritten along with the changed field.
  s().video_clips[1].timeline_start = 6.5;
  EXPECT_EQ(apply(project), 1u);
  s().audio_tracks[0].height = 0.3f;
  EXPECT_EQ(apply(project), 1u);
  EXPECT_EQ(read(), as_stored(project));
}

TEST_F(LoroUpdate, RemovingTheFirstOfThreeClipsRewritesTwoMapsAndDeletesTheThird) {
  // The third clip gets a fixed id so that the checks can follow it by name to its new position.
  core::VideoClip third = core::VideoClip::create(core::Id("media-v"), 0, 9.0, 1.0);
  third.id = core::Id("vc-3");
  s().video_clips.push_back(third);
  apply(project);
  // Container ids are noted once three maps exist. They identify the maps themselves, apart from
  // the "id" value stored inside, which is what tells reuse from replacement below.
  const auto id0 = vclip(0).id();
  const auto id1 = vclip(1).id();

  // Records are matched by position, not by their id. With vc-1 gone, map 0 takes over the values
  // of vc-2, map 1 those of vc-3, and the third map is deleted.
  s().video_clips.erase(s().video_clips.begin());
  apply(project);
  ASSERT_EQ(video_clips().len(), 2u);
  EXPECT_EQ(vclip(0).id(), id0);
  EXPECT_EQ(vclip(1).id(), id1);
  EXPECT_EQ(std::get<std::string>(value_of(vclip(0), "id")), "vc-2");
  EXPECT_EQ(std::get<std::string>(value_of(vclip(1), "id")), "vc-3");
  // The former first clip's extras are gone from the reused map.
  EXPECT_FALSE(vclip(0).contains("keep_ranges"));
  // Stale optional keys have to be removed when a map is reused; otherwise vc-2 would read back
  // with the mask of vc-1.
  EXPECT_FALSE(vclip(0).contains("mask"));
  EXPECT_FALSE(vclip(0).contains("transition_in"));
  EXPECT_EQ(read(), as_stored(project));
}

TEST_F(LoroUpdate, AppendingAClipAddsOneMapAtTheEnd) {
  const auto id0 = vclip(0).id();
  core::VideoClip extra = core::VideoClip::create(core::Id("media-v"), 0, 9.0, 1.0);
  s().video_clips.push_back(extra);
  apply(project);
  ASSERT_EQ(video_clips().len(), 3u);
  // The unchanged container id shows that the first clip's map was kept when the list grew.
  EXPECT_EQ(vclip(0).id(), id0);
  EXPECT_EQ(read(), as_stored(project));
}

TEST_F(LoroUpdate, OptionalValuesAndRecordsComeAndGo) {
  auto& clip = s().video_clips[0];
  // An optional without a value is stored as an absent key, not as a null, which is why the checks
  // ask `contains`.
  clip.linked_audio_id.reset();
  clip.transition_in.reset();
  apply(project);
  EXPECT_FALSE(vclip(0).contains("linked_audio_id"));
  EXPECT_FALSE(vclip(0).contains("transition_in"));

  clip.linked_audio_id = core::Id("ac-9");
  clip.transition_in =
      core::Transition{core::TransitionType::Iris, 2.0, core::TransitionDirection::Down, core::Easing::EaseIn};
  apply(project);
  EXPECT_EQ(std::get<std::string>(value_of(vclip(0), "linked_audio_id")), "ac-9");
  // A transition that comes back is written with all four of its fields: type, duration, direction
  // and easing.
  EXPECT_EQ(child<crdt::Map>(vclip(0), "transition_in").size(), 4u);
  EXPECT_EQ(read(), as_stored(project));
}

TEST_F(LoroUpdate, TextIsReplacedWholeOnlyWhenItDiffers) {
  // The handle is taken once and used across the update. That works because the text container
  // stays in place and just its content is replaced, as the id check confirms.
  auto text = child<crdt::Text>(child_at<crdt::Map>(child<crdt::MovableList>(seq(), "text_clips"), 0), "text");
  const auto id = text.id();
  s().text_clips[0].text = "Hello, world 👋";
  // One character differs, yet all 14 code points are deleted and 14 inserted.
  EXPECT_EQ(apply(project), 28u);
  EXPECT_EQ(text.id(), id);
  EXPECT_EQ(text.to_string(), "Hello, world 👋");
  // An equal text must be recognised as such; a second replacement would again cost 28 units.
  EXPECT_EQ(apply(project), 0u);
}

TEST_F(LoroUpdate, MediaPoolAndParametersFollowTheirKeys) {
  project.media_pool.erase("media-a");
  auto& params = s().video_clips[0].effects[0].params;
  params.erase("soft");
  // The stored integer 3 and the float 3.0 are equal as numbers but different kinds of value, so
  // the update has to compare the kind too. `std::get<double>` below would throw if the integer
  // were still stored.
  params["passes"] = 3.0;  // the same number, now a float
  apply(project);
  auto pool = child<crdt::Map>(doc.get_map("project"), "media_pool");
  EXPECT_EQ(pool.keys(), (std::vector<std::string>{"media-v"}));
  auto stored = child<crdt::Map>(child_at<crdt::Map>(child<crdt::List>(vclip(0), "effects"), 0), "params");
  EXPECT_FALSE(stored.contains("soft"));
  EXPECT_EQ(std::get<double>(value_of(stored, "passes")), 3.0);

  // Clearing the pool empties its map but keeps the map itself, because the reader requires the
  // key. The handle taken above therefore still shows the size.
  project.media_pool.clear();
  apply(project);
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(read(), as_stored(project));
}

TEST_F(LoroUpdate, NumbersCompareAsDoubles) {
  // NaN is unequal to itself, so the comparison with the stored value finds a difference at each
  // update and writes once more, even when the project has not changed.
  s().video_clips[1].speed = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(apply(project), 1u);
  EXPECT_EQ(apply(project), 1u) << "a stored NaN is rewritten";
  s().video_clips[1].speed = 0.0;
  apply(project);
  // Negative zero equals positive zero, so no write is issued and the stored value keeps its
  // positive sign. This is the one edit here that the document does not take over.
  s().video_clips[1].speed = -0.0;
  EXPECT_EQ(apply(project), 0u);
  EXPECT_FALSE(std::signbit(std::get<double>(value_of(vclip(1), "speed"))));
}

TEST_F(LoroUpdate, WrongKindsUnderKeysAreReplacedAtPositionsRefused) {
  // Under a map key the update may put the right kind in place of a wrong one: the number becomes
  // a transform map of ten entries again, and the string becomes a list of markers. These raw
  // writes are committed together with the repair.
  ASSERT_TRUE(vclip(0).insert("transform", 1.0));
  ASSERT_TRUE(seq().insert("markers", std::string("none")));
  apply(project);
  EXPECT_EQ(child<crdt::Map>(vclip(0), "transform").size(), 10u);
  EXPECT_EQ(read(), as_stored(project));

  // At a list position a wrong kind is refused instead. The number pushed in at 0 shifts the clips
  // by one, and the update stops there with an error that names the position.
  ASSERT_TRUE(video_clips().insert(0, 1.0));
  // The direct call is needed because the fixture's `apply` expects success.
  auto r = apply_project_to_doc(doc, project);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "mlist[0] not container");
}

TEST_F(LoroUpdate, FiltersKeepRangesAndMasksAreKeptUpToDate) {
  auto& clip = s().video_clips[0];
  clip.filters.grayscale = 0.6f;
  clip.keep_ranges = {{1.0, 2.0}, {3.0, 3.5}, {5.0, 7.0}};
  // Removes a point from the first polygon of the first mask keyframe, so a change three lists
  // deep must be noticed.
  clip.mask->keyframes[0].second[0].pop_back();
  clip.mask->selection = "all";
  // An emptied range list removes its key altogether, as the check after the update shows, instead
  // of leaving an empty list behind.
  s().audio_clips[0].keep_ranges.clear();
  s().video_clips[1].filters.blur = 2.0f;
  s().video_clips[1].keep_ranges = {{0.5, 1.5}};
  // The second clip had neither a mask nor ranges, so this covers records that have to be created,
  // while the first clip covers records changed in place.
  s().video_clips[1].mask = core::VideoMask{"car", "largest", {{0.5, {{{0.2f, 0.2f}}}}}};
  apply(project);
  EXPECT_EQ(read(), as_stored(project));
  EXPECT_FALSE(child_at<crdt::Map>(child<crdt::MovableList>(seq(), "audio_clips"), 0).contains("keep_ranges"));

  clip.mask.reset();
  clip.keep_ranges.clear();
  apply(project);
  EXPECT_FALSE(vclip(0).contains("mask"));
  EXPECT_FALSE(vclip(0).contains("keep_ranges"));
  EXPECT_EQ(read(), as_stored(project));
}

using Edit = std::pair<const char*, std::function<void(core::Project&)>>;

// A sequence of edits for one project, not independent cases: callers apply them in order and keep
// the result. Some entries build on earlier ones, so moving or removing one can change what
// another tests, or leave it without the element it indexes.
std::vector<Edit> edits_everywhere() {
  return {
      {"waveform shorter", [](core::Project& p) { p.sequences[0].audio_clips[0].waveform = {0.9f}; }},
      {"waveform longer",
       [](core::Project& p) {
         // Follows the entry that cut the waveform to one peak, so the list keeps its first value
         // and grows from one element to four.
         p.sequences[0].audio_clips[0].waveform = {0.9f, 0.1f, 0.2f, 0.3f};
       }},
      {"group ids changed",
       [](core::Project& p) {
         // Exchanges the order of the ids as well as the content, so a comparison of the lists by
         // length or as sets would miss it.
         p.sequences[0].groups[0].video_clip_ids = {core::Id("vc-2"), core::Id("vc-1")};
         p.sequences[0].groups[0].text_clip_ids = {core::Id("tc-1")};
       }},
      {"group ids fewer", [](core::Project& p) { p.sequences[0].groups[0].video_clip_ids = {core::Id("vc-1")}; }},
      {"polygons changed",
       [](core::Project& p) {
         // Touches both levels of nesting: a point is added inside a polygon and the outer list
         // loses its last polygon.
         auto& polys = p.sequences[0].text_clips[0].mask->polygons;
         polys[0].push_back({0.9f, 0.9f});
         polys.pop_back();
       }},
      {"text mask gone", [](core::Project& p) { p.sequences[0].text_clips[0].mask.reset(); }},
      {"keyframe added",
       [](core::Project& p) {
         p.sequences[0].video_clips[0].keyframes[0].keyframes.push_back({3.0, 0.5, core::Interpolation::Hold});
       }},
      {"effect removed",
       [](core::Project& p) {
         // With the first effect erased, the custom effect moves to index 0. The next entry relies
         // on that when it turns effect 0 into a plain one.
         p.sequences[0].video_clips[0].effects.erase(p.sequences[0].video_clips[0].effects.begin());
       }},
      {"custom becomes plain",
       [](core::Project& p) { p.sequences[0].video_clips[0].effects[0].effect_type = core::effect::Glow{}; }},
      {"streams changed", [](core::Project& p) { p.media_pool.at("media-v").video_streams.clear(); }},
      {"cache fields cleared",
       [](core::Project& p) {
         auto& m = p.media_pool.at("media-v");
         m.cached_file_size.reset();
         m.cached_file_mtime_ns.reset();
         m.content_description.reset();
       }},
      {"marker removed", [](core::Project& p) { p.sequences[0].markers.pop_back(); }},
      {"sequence removed", [](core::Project& p) { p.sequences.pop_back(); }},
      {"track added at top", [](core::Project& p) { p.sequences[0].insert_video_track_at_top(); }},
      {"clip moved", [](core::Project& p) { p.sequences[0].video_clips[0].timeline_start = 42.0; }},
      {"clips swapped",
       [](core::Project& p) {
         // Both text clips must still be present here; no earlier entry removes one.
         auto& clips = p.sequences[0].text_clips;
         std::swap(clips[0], clips[1]);
       }},
      {"media added",
       [](core::Project& p) {
         core::MediaItem m = core::MediaItem::create("/media/new.wav");
         m.id = core::Id("media-n");
         p.add_media(m);
       }},
      {"media edited", [](core::Project& p) { p.media_pool.at("media-v").duration = 13.0; }},
      {"sequence added", [](core::Project& p) { p.sequences.push_back(p.sequences[0]); }},
  };
}

TEST_F(LoroUpdate, ListsShrinkAndGrowEverywhere) {
  for (const auto& [name, edit] : edits_everywhere()) {
    SCOPED_TRACE(name);
    edit(project);
    apply(project);
    EXPECT_EQ(read(), as_stored(project));
    // A second update without operations shows that the first one left no difference, including
    // ones the read would not reveal.
    EXPECT_EQ(apply(project), 0u);
  }
}

// Given the project it was last brought to, the update passes over equal
// records and ends exactly where the update without it does.
TEST_F(LoroUpdate, AppliedStateGivesTheSameDocument) {
  // The fork begins with the same content. From here on one document is updated without a hint and
  // the other with it, and both must take the same number of operations.
  crdt::Document hinted = doc.fork();
  // Must be the state the hinted document was last brought to. Records equal to it are passed over
  // without a look at the document, so a wrong hint would leave differences standing.
  core::Project applied = project;
  auto edits = edits_everywhere();
  edits.emplace_back("NaN speed", [](core::Project& p) { p.sequences[0].video_clips[0].speed = std::nan(""); });
  // Nothing changes, yet the plain update rewrites the stored NaN. The hinted one must do the same
  // and not pass over the clip as unchanged.
  edits.emplace_back("NaN again", [](core::Project&) {});
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    edit(project);
    const std::uint64_t plain_ops = apply(project);
    const auto before = hinted.version_vector().get(hinted.peer_id());
    ASSERT_TRUE(apply_project_to_doc(hinted, project, &applied));
    hinted.commit();
    EXPECT_EQ(hinted.version_vector().get(hinted.peer_id()) - before, plain_ops);
    EXPECT_EQ(hinted.deep_value(), doc.deep_value());
    // Moves the hint forward just after the hinted document has received the same project.
    applied = project;
  }
}

// A receiver of this document's updates reads again only what they changed,
// and always gets what a whole read gives: after every kind of edit, after
// edits of a second writer made at the same time, after its own edits, and
// when the document no longer reads as a project.
TEST_F(LoroUpdate, ReadingAgainAfterChangesGivesWhatAWholeReadGives) {
  auto receiver = *crdt::Document::from_bytes(doc.export_snapshot());
  crdt::Document second = doc.fork();
  core::Project second_project = project;
  // Tracking starts before the base project is read, so the recorded changes and `before` refer to
  // the same state.
  receiver.track_changes();
  core::Project before = *loro_serde::project_from_doc(receiver);
  // Sends over what the receiver's version vector lacks. A failed ASSERT inside this lambda leaves
  // the lambda, not the test.
  auto take = [&](crdt::Document& from) {
    auto r = receiver.import(from.export_updates(receiver.version_vector()));
    ASSERT_TRUE(r) << r.error().message;
  };
  // Compares the partial read, built from the last good project and the tracked changes, with a
  // whole read of the same document. Both must succeed alike or fail with the same message.
  auto check = [&] {
    const auto whole = loro_serde::project_from_doc(receiver);
    const auto again = loro_serde::project_from_doc(receiver, before, receiver.changes());
    ASSERT_EQ(again.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(again.error().message, whole.error().message);
      // After a failed read, neither the base project nor the tracked changes are reset. Changes
      // keep adding up against the last project that could be read, until the document reads
      // again.
      return;
    }
    EXPECT_EQ(*again, *whole);
    // The tracking is restarted together with the new base; restarting one without the other would
    // lose changes or count them against the wrong state.
    receiver.track_changes();
    before = *again;
  };

  auto edits = edits_everywhere();
  edits.emplace_back("renamed", [](core::Project& p) { p.name = "Renamed"; });
  edits.emplace_back("text changed", [](core::Project& p) { p.sequences[0].text_clips[0].text = "Bonjour"; });
  edits.emplace_back("opacity and filters", [](core::Project& p) {
    p.sequences[0].video_clips[1].transform.opacity = 0.25f;
    p.sequences[0].video_clips[1].filters.blur = 3.0f;
  });
  edits.emplace_back("clip added in front", [](core::Project& p) {
    auto& clips = p.sequences[0].video_clips;
    // An insertion at the front shifts the index of all clips behind it, so a project part cannot
    // be reused just because its position is unchanged. The next entry takes this clip out again.
    clips.insert(clips.begin(), core::VideoClip::create(core::Id("media-v"), 0, 1.0, 2.0));
  });
  edits.emplace_back("clip removed", [](core::Project& p) {
    auto& clips = p.sequences[0].video_clips;
    clips.erase(clips.begin());
  });
  edits.emplace_back("track removed", [](core::Project& p) { p.sequences[0].video_tracks.pop_back(); });
  edits.emplace_back("mask added", [](core::Project& p) {
    p.sequences[0].video_clips[1].mask = core::VideoMask{"dog", "all", {{0.5, {{{0.1f, 0.1f}}}}}};
  });
  edits.emplace_back("keep ranges", [](core::Project& p) { p.sequences[0].video_clips[1].keep_ranges = {{0, 1}}; });
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    edit(project);
    apply(project);
    take(doc);
    check();
    EXPECT_EQ(before, as_stored(project));
  }

  {
    SCOPED_TRACE("two writers at once, and the receiver's own edit");
    project.sequences[0].video_clips[0].timeline_start = 70.0;
    project.sequences[0].markers.push_back({core::Id("m-a"), 1.0, "A", core::MarkerColor::Green, std::nullopt});
    apply(project);
    // The second writer has stood still since its fork and first catches up. Its edits below are
    // then made without knowledge of the first writer's next edits, which makes them concurrent.
    ASSERT_TRUE(second.import(doc.export_snapshot()));
    second_project = *loro_serde::project_from_doc(second);
    take(doc);
    check();
    // Both writers set this field, 71 here and 72 there. The test does not fix which one wins,
    // just that the partial and the whole read agree on it.
    project.sequences[0].video_clips[0].timeline_start = 71.0;
    project.sequences[0].text_clips.pop_back();
    apply(project);
    second_project.sequences[0].video_clips[0].timeline_start = 72.0;
    second_project.sequences[0].markers.push_back({core::Id("m-b"), 2.0, "B", core::MarkerColor::Red, std::nullopt});
    second_project.media_pool.erase("media-a");
    ASSERT_TRUE(apply_project_to_doc(second, second_project));
    second.commit();
    // The receiver edits from its own last project, so its local commit lands among the tracked
    // changes next to the two imports.
    auto own = before;
    own.sequences[0].audio_clips[0].volume = 0.5f;
    ASSERT_TRUE(apply_project_to_doc(receiver, own));
    receiver.commit();
    take(doc);
    take(second);
    check();
    // Both writers' lists survive the merge: `project` knows its own markers including m-a, and
    // m-b from the second writer comes on top.
    EXPECT_EQ(before.sequences[0].markers.size(), project.sequences[0].markers.size() + 1);
    EXPECT_EQ(before.sequences[0].audio_clips[0].volume, 0.5f);
  }

  // Edits the writer never makes, as a peer could send them.
  using Raw = std::pair<const char*, std::function<void()>>;
  // The order matters. The second edit makes the document unreadable, the third writes the project
  // over it, and the read after that must account for the changes of both, as the failed one kept
  // its base. The last edit breaks the document again.
  const std::vector<Raw> raw{
      {"clips reordered", [&] { ASSERT_TRUE(video_clips().move(0, video_clips().len() - 1)); }},
      {"a record replaced by a value", [&] { ASSERT_TRUE(vclip(0).insert("transform", 1.0)); }},
      {"the project whole again", [&] { apply(project); }},
      {"a list element that is not a record", [&] { ASSERT_TRUE(video_clips().insert(1, 2.0)); }},
  };
  for (const auto& [name, edit] : raw) {
    SCOPED_TRACE(name);
    edit();
    // Raw edits do not go through the fixture's `apply`, so they are committed here before the
    // updates are exported.
    doc.commit();
    take(doc);
    check();
  }
}

}  // namespace
}  // namespace ve::project
