#include "ve/collab/session_document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace ve::collab {
namespace {

core::Project two_media_project() {
  auto p = core::Project::create("Shared");
  auto& seq = p.sequences[0];
  for (int i = 0; i < 6; ++i) {
    const core::Id media = p.add_media(core::MediaItem::create("/host/clip_" + std::to_string(i) + ".mp4"));
    seq.video_clips.push_back(core::VideoClip::create(media, 0, i * 2.0, 2.0));
    seq.audio_clips.push_back(core::AudioClip::create(media, 0, i * 2.0, 2.0));
  }
  return p;
}

// The joiners in these tests are two editors making the same edit: what either
// makes gets the same ids in both.
template <class R>
R same_ids(R record, std::size_t n) {
  record.id = core::Id(std::string(R::type_name) + "-" + std::to_string(n));
  if constexpr (std::is_same_v<R, core::Sequence>) {
    for (auto& t : record.video_tracks) t.id = core::Id("v-track-" + std::to_string(n));
    for (auto& t : record.audio_tracks) t.id = core::Id("a-track-" + std::to_string(n));
  }
  return record;
}

// A merge in place keeps only the parts that changed of the editor's project,
// and of the copies the document keeps to compare with: whatever the edit on
// either side, it must give exactly what a merge into a fresh copy gives, with
// this editor's own media paths, and leave the document as that merge does.
// So must a merge that passes over the editor's project as the last merge
// left it, and one told so after its own edit was applied to the document.
TEST(SessionDocument, AMergeInPlaceGivesWhatAWholeMergeGives) {
  using Edit = std::function<void(core::Project&)>;
  struct Case {
    const char* what;
    Edit host;
    Edit joiner;
  };
  const auto first_media = [](core::Project& p) -> core::MediaItem& { return p.media_pool.begin()->second; };
  const std::vector<Case> cases = {
      {"a clip moved", [](core::Project& p) { p.sequences[0].video_clips[3].timeline_start = 40.0; }, {}},
      {"a clip added and one removed on the host",
       [](core::Project& p) {
         auto& clips = p.sequences[0].video_clips;
         clips.erase(clips.begin() + 1);
         clips.push_back(core::VideoClip::create(clips[0].media_id, 0, 50.0, 1.0));
       },
       {}},
      {"the last clips removed", [](core::Project& p) { p.sequences[0].audio_clips.resize(2); }, {}},
      {"a sequence added and the project renamed",
       [](core::Project& p) {
         p.sequences.push_back(core::Sequence::create("Second"));
         p.name = "Renamed";
       },
       {}},
      {"media added and one taken out of the pool",
       [](core::Project& p) {
         p.add_media(core::MediaItem::create("/host/new.mp4"));
         p.media_pool.erase(std::prev(p.media_pool.end()));
       },
       {}},
      {"a media item renamed on the host", [&](core::Project& p) { first_media(p).name = "Renamed.mp4"; }, {}},
      {"both sides edit different clips", [](core::Project& p) { p.sequences[0].video_clips[0].timeline_start = 30.0; },
       [](core::Project& p) { p.sequences[0].audio_clips[4].timeline_start = 31.0; }},
      {"the joiner relinks a file while the host moves a clip",
       [](core::Project& p) { p.sequences[0].video_clips[2].timeline_start = 33.0; },
       [&](core::Project& p) { first_media(p).path = "/joiner/relinked.mp4"; }},
      // What follows changes the lists themselves, or what lies inside a clip,
      // on one side while the other edits elsewhere: the merge in place passes
      // over what the changes did not reach, and must still end where a whole
      // read does.
      {"the joiner adds a clip while the host moves one",
       [](core::Project& p) { p.sequences[0].video_clips[4].timeline_start = 34.0; },
       [](core::Project& p) {
         auto& clips = p.sequences[0].video_clips;
         clips.insert(clips.begin() + 2, same_ids(core::VideoClip::create(clips[0].media_id, 0, 60.0, 1.0), clips.size()));
       }},
      {"the joiner removes a clip the host moves",
       [](core::Project& p) { p.sequences[0].audio_clips[3].timeline_start = 35.0; },
       [](core::Project& p) {
         auto& clips = p.sequences[0].audio_clips;
         clips.erase(clips.begin() + 3);
       }},
      {"two clips swap places on the host", [](core::Project& p) {
         auto& clips = p.sequences[0].video_clips;
         std::swap(clips[1], clips[4]);
       },
       {}},
      {"both sides move the same clip", [](core::Project& p) { p.sequences[0].video_clips[5].timeline_start = 36.0; },
       [](core::Project& p) { p.sequences[0].video_clips[5].timeline_start = 37.0; }},
      {"an effect added on the host while the joiner changes the clip's transform",
       [](core::Project& p) {
         p.sequences[0].video_clips[1].effects.push_back(core::Effect::create(*core::plain_effect_type("blur")));
       },
       [](core::Project& p) { p.sequences[0].video_clips[1].transform.opacity = 0.5f; }},
      {"a marker added on the joiner while the host renames the track",
       [](core::Project& p) {
         auto& tracks = p.sequences[0].video_tracks;
         if (tracks.empty()) tracks.push_back(core::Track::video(0));
         tracks[0].name = "Renamed";
       },
       [](core::Project& p) {
         auto& markers = p.sequences[0].markers;
         markers.push_back(same_ids(core::Marker::create("Here", 3.0), markers.size()));
       }},
      {"the joiner adds a sequence while the host edits the first",
       [](core::Project& p) { p.sequences[0].name = "First"; },
       [](core::Project& p) { p.sequences.push_back(same_ids(core::Sequence::create("Joiner's"), p.sequences.size())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host_project = two_media_project();
    auto host = *SessionDocument::from_project(host_project);
    const auto first = *host->ship(host_project);
    // Two joiners that take the same pushes; each editor has its own paths.
    auto in_place = std::make_shared<SessionDocument>();
    auto whole = std::make_shared<SessionDocument>();
    auto passing = std::make_shared<SessionDocument>();
    core::Project mine = core::Project::create("Placeholder");
    ASSERT_TRUE(in_place->merge_into(first, mine));
    auto theirs = *whole->merge(first);
    ASSERT_EQ(mine, theirs);
    core::Project kept = core::Project::create("Placeholder");
    ASSERT_TRUE(passing->merge_into(first, kept, SessionDocument::Local::as_merged));
    for (auto* p : {&mine, &theirs, &kept})
      for (auto& [id, item] : p->media_pool) item.path = "/joiner/" + item.name;
    for (const auto& [id, item] : mine.media_pool) {
      in_place->set_local_path(id, item.path);
      whole->set_local_path(id, item.path);
      passing->set_local_path(id, item.path);
    }
    // A few rounds, so that the kept copies are compared with after they changed.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const auto known = host->version();
      c.host(host_project);
      host_project.sequences[0].video_clips[0].timeline_start += 0.5;  // every round changes something
      ASSERT_TRUE(host->apply(host_project));
      // The host's document holds its project, pool and all, whichever parts
      // the update passed over as unchanged.
      auto shipped = project::loro_serde::project_from_snapshot_bytes(host->whole()->bytes);
      ASSERT_TRUE(shipped);
      EXPECT_EQ(shipped->media_pool, host_project.media_pool);
      EXPECT_EQ(shipped->sequences, host_project.sequences);
      EXPECT_EQ(shipped->name, host_project.name);
      const auto update = host->changes_since(known).bytes;
      if (c.joiner) {
        c.joiner(mine);
        c.joiner(theirs);
        c.joiner(kept);
        ASSERT_TRUE(passing->apply(kept));
      }
      ASSERT_TRUE(in_place->merge_into(update, mine));
      auto merged = whole->merge(update, theirs);
      ASSERT_TRUE(merged) << merged.error().message;
      theirs = std::move(*merged);
      EXPECT_EQ(mine, theirs);
      EXPECT_EQ(in_place->deep_value(), whole->deep_value());
      ASSERT_TRUE(passing->merge_into(update, kept, SessionDocument::Local::as_merged));
      EXPECT_EQ(kept, theirs);
      EXPECT_EQ(passing->deep_value(), whole->deep_value());
      // Both merges above follow the document's kept copies; the document read
      // afresh (paths aside) is what they must give.
      auto fresh = project::loro_serde::project_from_snapshot_bytes(in_place->whole()->bytes);
      ASSERT_TRUE(fresh);
      EXPECT_EQ(mine.sequences, fresh->sequences);
      EXPECT_EQ(mine.name, fresh->name);
      EXPECT_EQ(mine.active_sequence_index, fresh->active_sequence_index);
    }
    // What each ships next holds the same.
    ASSERT_TRUE(in_place->apply(mine));
    ASSERT_TRUE(whole->apply(theirs));
    ASSERT_TRUE(passing->apply(kept));
    EXPECT_EQ(in_place->deep_value(), whole->deep_value());
    EXPECT_EQ(passing->deep_value(), whole->deep_value());
  }
}

// A push that does not read back as a project changes neither the editor's
// project nor the document, and the next good one still merges.
TEST(SessionDocument, AMergeInPlaceThatFailsLeavesTheProjectAsItWas) {
  auto host_project = two_media_project();
  auto host = *SessionDocument::from_project(host_project);
  auto joiner = std::make_shared<SessionDocument>();
  core::Project mine;
  ASSERT_TRUE(joiner->merge_into(*host->ship(host_project), mine));
  const core::Project before = mine;
  const std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5};
  EXPECT_FALSE(joiner->merge_into(garbage, mine));
  EXPECT_EQ(mine, before);

  const auto known = host->version();
  host_project.sequences[0].video_clips[5].timeline_start = 77.0;
  ASSERT_TRUE(host->apply(host_project));
  ASSERT_TRUE(joiner->merge_into(host->changes_since(known).bytes, mine));
  EXPECT_EQ(mine.sequences[0].video_clips[5].timeline_start, 77.0);
}

// The editor brings the document up to date from its saver's thread, where it
// must not wait for a merge, and with a project that may be from before one:
// such a project would undo what the merge brought, so it is not taken in.
TEST(SessionDocument, AnUpdateFromBeforeAMergeIsNotTakenIn) {
  using Try = SessionDocument::TryApply;
  auto host_project = two_media_project();
  auto host = *SessionDocument::from_project(host_project);
  auto joiner = std::make_shared<SessionDocument>();
  core::Project mine;
  EXPECT_FALSE(joiner->try_apply(mine, joiner->merges())) << "nothing received yet";
  ASSERT_TRUE(joiner->merge_into(*host->ship(host_project), mine));

  const auto seen = joiner->merges();
  const auto known = joiner->version();
  mine.sequences[0].audio_clips[1].timeline_start = 21.0;
  EXPECT_EQ(joiner->try_apply(mine, seen), Try::Applied);
  EXPECT_NE(joiner->version(), known);

  const core::Project from_before = mine;
  const auto host_known = host->version();
  host_project.sequences[0].video_clips[4].timeline_start = 44.0;
  ASSERT_TRUE(host->apply(host_project));
  ASSERT_TRUE(joiner->merge_into(host->changes_since(host_known).bytes, mine));
  EXPECT_EQ(joiner->merges(), seen + 1);
  const auto merged = joiner->deep_value();
  EXPECT_EQ(joiner->try_apply(from_before, seen), Try::Stale);
  EXPECT_EQ(joiner->deep_value(), merged);
  // The project after the merge, looked at after it, is taken in.
  mine.sequences[0].audio_clips[2].timeline_start = 23.0;
  EXPECT_EQ(joiner->try_apply(mine, joiner->merges()), Try::Applied);
  auto back = project::loro_serde::project_from_snapshot_bytes(joiner->whole()->bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sequences[0].video_clips[4].timeline_start, 44.0);
  EXPECT_EQ(back->sequences[0].audio_clips[2].timeline_start, 23.0);
}

}  // namespace
}  // namespace ve::collab
