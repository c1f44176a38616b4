// The playhead tools and the history tools.

#include "ve/tools/playback_ops.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "edit_fixture.hpp"
#include "ve/tools/history.hpp"

namespace ve::tools {
namespace {

using testing::EditTest;

double value_of(const ToolOutcome& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return std::get<results::Value>(r->as_variant()).value;
}

class EditPlayback : public EditTest {};

TEST_F(EditPlayback, SeekStaysWithinTheSequence) {
    video(0.0, 8.0);
    struct Case {
        double time;
        double lands;
    };
    for (const Case& c : {Case{3.5, 3.5}, Case{20.0, 8.0}, Case{-2.0, 0.0}, Case{NAN, 0.0}, Case{INFINITY, 8.0}}) {
        EXPECT_EQ(value_of(playback_ops::seek(ctx, {.time = c.time})), c.lands) << c.time;
        EXPECT_EQ(playback.current_time, c.lands);
    }
    playback.current_time = 6.0;
    EXPECT_EQ(value_of(playback_ops::seek_relative(ctx, {.delta = 5.0})), 8.0);
    EXPECT_EQ(value_of(playback_ops::seek_relative(ctx, {.delta = -10.0})), 0.0);
    EXPECT_EQ(value_of(playback_ops::go_to_end(ctx)), 8.0);
    EXPECT_EQ(playback.current_time, 8.0);
}

TEST_F(EditPlayback, AnEmptySequenceKeepsThePlayheadAtZero) {
    playback.current_time = 4.0;
    EXPECT_EQ(value_of(playback_ops::seek(ctx, {.time = 3.0})), 0.0);
    EXPECT_EQ(value_of(playback_ops::go_to_end(ctx)), 0.0);
    EXPECT_EQ(playback.current_time, 0.0);
}

TEST_F(EditPlayback, StepFrameMovesWholeFramesAndStopsAtTheEnds) {
    video(0.0, 2.0);
    seq().frame_rate = 25.0;
    EXPECT_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Backward, .frames = 1})), 0.0);
    EXPECT_DOUBLE_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Forward, .frames = 5})), 0.2);
    EXPECT_DOUBLE_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Forward, .frames = 0})), 0.2);
    EXPECT_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Forward, .frames = 1000})), 2.0);
    EXPECT_DOUBLE_EQ(value_of(playback_ops::step_frame(ctx, {.direction = StepDirection::Backward})), 1.96);
}

TEST_F(EditPlayback, PlayheadToolsNeedTheSequence) {
    drop_active_sequence();
    EXPECT_EQ(playback_ops::seek(ctx, {.time = 1.0}).error(), "No active sequence");
    EXPECT_EQ(playback_ops::step_frame(ctx, {}).error(), "No active sequence");
    EXPECT_EQ(playback_ops::go_to_end(ctx).error(), "No active sequence");
}

// ---------------------------------------------------------------- history

class EditHistory : public EditTest {
protected:
    // Records whose snapshots differ by name: "s0", "s1", …
    void records(std::size_t n, std::uint64_t position) {
        for (std::size_t i = 0; i < n; ++i) {
            core::Sequence snapshot = seq();
            snapshot.name = "s" + std::to_string(i);
            state.history.push_back({"step " + std::to_string(i), snapshot});
        }
        state.history_position = position;
    }
    std::uint64_t count_of(const ToolOutcome& r) { return std::get<results::Count>(r->as_variant()).count; }
};

TEST_F(EditHistory, UndoStopsAtTheFirstRecordAndRedoRestoresFromThere) {
    records(2, 2);
    EXPECT_EQ(count_of(history::undo(ctx, {.steps = 5})), 2u);
    EXPECT_EQ(state.history_position, 0u);
    EXPECT_EQ(seq().name, "s0");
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
    records(60, 55);
    const auto all = std::get<results::History>(history::get_history(ctx, {})->as_variant()).actions;
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all.front().action, "step 59");
    EXPECT_EQ(all.back().action, "step 10");
    EXPECT_FALSE(all[0].can_undo);  // index 59, at or above the position
    EXPECT_FALSE(all[4].can_undo);  // index 55
    EXPECT_TRUE(all[5].can_undo);   // index 54
    EXPECT_EQ(all[5].timestamp, "");
    EXPECT_TRUE(std::get<results::History>(history::get_history(ctx, {.limit = 0})->as_variant()).actions.empty());
    EXPECT_EQ(std::get<results::History>(history::get_history(ctx, {.limit = 3})->as_variant()).actions.size(), 3u);
}

}  // namespace
}  // namespace ve::tools
