// Project documents from outside: damaged snapshot bytes and documents of any
// shape. Reading either yields a project or one message; updating either
// succeeds or stops with one message; nothing crashes.

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <random>

#include "loro_fixture.hpp"
#include "test_support.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/loro_vcs.hpp"

namespace ve::project {
namespace {

using namespace testing_support;

// Damages a copy of the bytes with one to four random edits, since `rng() % 4` gives 0 to 3. The
// offset is drawn anew for each edit from the current size, because an earlier edit may have
// changed it. The parameter is taken by value, so the caller's bytes stay whole and can be damaged
// again in the next round.
base::Bytes mutate(base::Bytes bytes, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  // The empty check must come before the offset is drawn: a truncation at 0 or the erasure of the
  // last byte leaves nothing, and `rng() % 0` is undefined.
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const std::size_t at = rng() % bytes.size();
    switch (rng() % 5) {
      case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: bytes[at] = static_cast<std::uint8_t>(rng()); break;
      // Truncation. The offset lies below the size, so at least one byte goes; with 10 bytes and
      // offset 4, the first four remain.
      case 2: bytes.resize(at); break;
      case 3: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
      case 4: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
    }
  }
  return bytes;
}

TEST(LoroFuzz, DamagedSnapshotsNeverCrashTheReader) {
  const core::Project project = rich_project();
  // The snapshot is made once and copied by `mutate`, so damage does not pile up from round to
  // round.
  const base::Bytes good = *loro_serde::project_to_snapshot_bytes(project);
  SCOPED_TRACE(ve::testing::fuzz::describe(8));
  // The number here and the one given to `describe` must stay the same, or the trace of a failure
  // would speak of another seed than the one in use.
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(8)));
  int read = 0;
  for (ve::testing::fuzz::Rounds i_rounds(1200); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    const base::Bytes bad = mutate(good, rng);
    auto doc = crdt::Document::from_bytes(bad, loro_serde::import_limits());
    auto p = loro_serde::project_from_snapshot_bytes(bad);
    // Both calls must agree on whether the import itself worked. If the document loads, the
    // project may still be refused, but not with the import prefix. If it does not load, the
    // project error must carry that prefix. `p.error()` is reached just when `p` holds no value.
    EXPECT_EQ(doc.has_value(), p.has_value() || !p.error().message.starts_with("loro snapshot import: "));
    // Read as the program's own file, a damaged state is rebuilt from the history.
    if (!doc) doc = crdt::Document::from_bytes(bad, loro_serde::import_limits(), crdt::Trust::own_file);
    if (!doc) continue;
    // Counted before the update below, which overwrites what the damaged snapshot held.
    if (loro_serde::project_from_doc(*doc)) ++read;
    // Whatever the document holds, the update brings it to the project or stops.
    if (loro_serde::apply_project_to_doc(*doc, project)) {
      auto back = loro_serde::project_from_doc(*doc);
      if (back) {
        EXPECT_EQ(*back, as_stored(project));
      }
    }
  }
  // Guards against a run in which no damaged snapshot reads as a project any more, so that the
  // reader would have been tried on failures alone.
  EXPECT_GT(read, 0);
}

// Random writes of every kind under the keys the document uses.
void scramble(crdt::Map map, std::mt19937& rng, int depth) {
  // Names from different levels are mixed on purpose of shape: a clip can receive "sequences" and
  // the root can receive "polygons". A key may be drawn twice within the twelve writes, and the
  // later write then works on what the earlier one left.
  static const char* keys[] = {
      "id",           "name",          "sequences",      "media_pool",  "video_clips", "audio_clips", "text_clips",
      "video_tracks", "waveform",      "keep_ranges",    "transform",   "filters",     "text",        "mask",
      "polygons",     "effects",       "params",         "effect_type", "kind",        "keyframes",   "frame_rate",
      "track_index",  "transition_in", "video_clip_ids", "groups",      "markers"};
  for (int i = 0; i < 12; ++i) {
    const std::string key = keys[rng() % std::size(keys)];
    switch (rng() % 9) {
      case 0: (void)map.insert(key, static_cast<std::int64_t>(rng() % 5)); break;
      case 1: (void)map.insert(key, static_cast<double>(rng() % 5) / 2); break;
      case 2: (void)map.insert(key, std::string("video")); break;
      case 3: (void)map.insert(key, crdt::Null{}); break;
      case 4:
        // The root call has depth 0, so maps down to depth 4 are filled and a map created inside
        // one of those stays empty. Without the bound the recursion would have no fixed end.
        if (auto m = map.insert_map(key); m && depth < 4) scramble(*m, rng, depth + 1);
        break;
      case 5:
        if (auto l = map.insert_list(key)) {
          // Zero to three elements, each a plain number or a map, so one list can mix records with
          // values.
          for (unsigned k = rng() % 4; k > 0; --k) {
            if (rng() % 2)
              (void)l->push(1.5);
            else if (auto m = l->insert_map(l->len()); m && depth < 4)
              scramble(*m, rng, depth + 1);
          }
        }
        break;
      case 6:
        if (auto l = map.insert_movable_list(key)) {
          for (unsigned k = rng() % 3; k > 0; --k)
            if (auto m = l->insert_map(l->len()); m && depth < 4) scramble(*m, rng, depth + 1);
        }
        break;
      case 7:
        if (auto t = map.insert_text(key)) (void)t->insert(0, "hé");
        break;
      case 8: (void)map.remove(key); break;
    }
  }
}

TEST(LoroFuzz, DocumentsOfAnyShapeReadAndUpdateSafely) {
  const core::Project project = rich_project();
  SCOPED_TRACE(ve::testing::fuzz::describe(42));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(42)));
  for (ve::testing::fuzz::Rounds i_rounds(150); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    // A fresh document for each round keeps the scrambles of earlier rounds out.
    auto doc = loro_serde::project_to_doc(project);
    ASSERT_TRUE(doc);
    crdt::Map root = doc->get_map("project");
    // Scramble the root or one record deep inside.
    if (rng() % 2) {
      scramble(root, rng, 0);
    } else {
      // The draw of 0 or 1 picks one of the first sequence's two video clips, so the rich project
      // must keep at least two of them.
      auto seq = child_at<crdt::Map>(child<crdt::List>(root, "sequences"), 0);
      scramble(child_at<crdt::Map>(child<crdt::MovableList>(seq, "video_clips"), rng() % 2), rng, 0);
    }
    (void)loro_serde::project_from_doc(*doc);
    // The target differs from the project the document was written from, so the update has a list
    // to shorten and a text to replace besides the scrambled parts.
    core::Project other = project;
    other.sequences[0].video_clips.pop_back();
    other.sequences[0].text_clips[0].text = "changed";
    if (loro_serde::apply_project_to_doc(*doc, other)) {
      auto back = loro_serde::project_from_doc(*doc);
      if (back) {
        EXPECT_EQ(*back, as_stored(other));
      }
    }
  }
}

TEST(LoroFuzz, DamagedBranchFilesFailToLoad) {
  TempDir dir;
  auto vcs = LoroVcs::init(dir / "loro", rich_project());
  ASSERT_TRUE(vcs);
  const fs::path file = loro_vcs::branch_path(dir / "loro", "main");
  const base::Bytes good = *base::read_file(file);
  SCOPED_TRACE(ve::testing::fuzz::describe(3));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(3)));
  for (ve::testing::fuzz::Rounds i_rounds(300); i_rounds.next();) {
    [[maybe_unused]] const int i = static_cast<int>(i_rounds.done() - 1);
    // Each round damages the original bytes and replaces the file, so a round does not depend on
    // the one before.
    ASSERT_TRUE(base::atomic_write(file, mutate(good, rng)));
    auto branch = LoroBranch::load("main", file);
    // Loading may succeed: an edit can write the value a byte already had. What is fixed is that a
    // refusal is reported as an import failure.
    if (!branch) {
      EXPECT_TRUE(branch.error().message.starts_with("import branch snapshot: ")) << branch.error().message;
    }
  }
}

}  // namespace
}  // namespace ve::project
