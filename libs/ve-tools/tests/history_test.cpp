// Undo, redo and the history listing over the tool state's snapshots.

#include "ve/tools/history.hpp"

#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;

// Fills the history by hand instead of running edits, so the record count and the position can be
// set apart from each other.
class EditHistory : public EditTest {
 protected:
  // Records whose snapshots differ by name: "s0", "s1", …
  void records(std::size_t n, std::uint64_t position) {
    for (std::size_t i = 0; i < n; ++i) {
      // A copy of the active sequence with only the name changed, so the name alone tells which
      // record an undo or redo restored.
      core::Sequence snapshot = seq();
      snapshot.name = "s" + std::to_string(i);
      state.history.push_back({"step " + std::to_string(i), snapshot});
    }
    state.history_position = position;
  }
  // Expects a successful outcome that holds a Count; std::get throws for another result type.
  std::uint64_t count_of(const ToolOutcome& r) { return std::get<results::Count>(r->as_variant()).count; }
};

TEST_F(EditHistory, UndoStopsAtTheFirstRecordAndRedoRestoresFromThere) {
  records(2, 2);
  // Five steps are asked for, but position 2 leaves room for two: 2 to 1 to 0. The count is the
  // steps taken, not the steps requested.
  EXPECT_EQ(count_of(history::undo(ctx, {.steps = 5})), 2u);
  EXPECT_EQ(state.history_position, 0u);
  EXPECT_EQ(seq().name, "s0");
  // Redo loads the record at the position and then advances. From 0 it loads "s0" again and ends
  // at 1; the next call loads "s1" and ends at 2, where the remaining six steps find no record.
  EXPECT_EQ(count_of(history::redo(ctx, {.steps = 1})), 1u);
  EXPECT_EQ(seq().name, "s0");
  EXPECT_EQ(state.history_position, 1u);
  EXPECT_EQ(count_of(history::redo(ctx, {.steps = 7})), 1u);
  EXPECT_EQ(seq().name, "s1");
  EXPECT_EQ(state.history_position, 2u);
}

TEST_F(EditHistory, WithoutASequenceThePositionStillMoves) {
  records(3, 3);
  drop_active_sequence();
  // The count covers restored snapshots only: with no sequence to restore into it is 0, though the
  // position goes from 3 to 1.
  EXPECT_EQ(count_of(history::undo(ctx, {.steps = 2})), 0u);
  EXPECT_EQ(state.history_position, 1u);
  EXPECT_EQ(count_of(history::redo(ctx, RedoParams{})), 0u);
  EXPECT_EQ(state.history_position, 2u);
}

TEST_F(EditHistory, AFreshEditorHasNothingToUndo) {
  EXPECT_EQ(count_of(history::undo(ctx, UndoParams{})), 0u);
  EXPECT_EQ(count_of(history::redo(ctx, RedoParams{})), 0u);
  EXPECT_TRUE(std::get<results::History>(history::get_history(ctx, {})->as_variant()).actions.empty());
}

TEST_F(EditHistory, GetHistoryListsTheNewestFirst) {
  // Sixty records exceed the default limit of 50, so the ten oldest drop out and "step 10" is the
  // last entry listed.
  records(60, 55);
  const auto all = std::get<results::History>(history::get_history(ctx, {})->as_variant()).actions;
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front().action, "step 59");
  EXPECT_EQ(all.back().action, "step 10");
  EXPECT_FALSE(all[0].can_undo);  // index 59, at or above the position
  EXPECT_FALSE(all[4].can_undo);  // index 55
  EXPECT_TRUE(all[5].can_undo);   // index 54
  EXPECT_EQ(all[5].timestamp, "");
  // A limit of 0 means an empty list; it does not fall back to the default.
  EXPECT_TRUE(std::get<results::History>(history::get_history(ctx, {.limit = 0})->as_variant()).actions.empty());
  EXPECT_EQ(std::get<results::History>(history::get_history(ctx, {.limit = 3})->as_variant()).actions.size(), 3u);
}

}  // namespace
}  // namespace ve::tools
