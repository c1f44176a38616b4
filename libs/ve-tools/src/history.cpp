/*
 * Steps through stored copies of the active sequence and lists them. History_position in the tool
 * state is the shared cursor: undo lowers it and then restores the record it points to, while redo
 * restores that record and then raises it. Records are not added or removed here.
 */
#include "ve/tools/history.hpp"

#include "edit_support.hpp"

namespace ve::tools::history {

namespace {

// Replaces the whole active sequence with the stored copy. The index must be below the history
// size, which both callers ensure.
bool restore(ToolContext& ctx, std::uint64_t index) {
  core::Sequence* seq = active_sequence(ctx.project);
  if (seq == nullptr) return false;
  *seq = ctx.state.history[static_cast<std::size_t>(index)].sequence;
  return true;
}

}  // namespace

std::uint64_t undo(ToolContext& ctx, std::uint64_t steps) {
  ToolState& st = ctx.state;
  // A position past the end (a state built by hand) starts from the end.
  st.history_position = std::min<std::uint64_t>(st.history_position, st.history.size());
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < steps && st.history_position > 0; ++i) {
    --st.history_position;
    // The cursor moves even when there is no active sequence; the count covers just the steps that
    // restored something.
    if (restore(ctx, st.history_position)) ++count;
  }
  return count;
}

std::uint64_t redo(ToolContext& ctx, std::uint64_t steps) {
  ToolState& st = ctx.state;
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < steps && st.history_position < st.history.size(); ++i) {
    if (restore(ctx, st.history_position)) ++count;
    ++st.history_position;
  }
  return count;
}

ToolOutcome undo(ToolContext& ctx, const UndoParams& p) { return editing::count_result(undo(ctx, p.steps)); }
ToolOutcome redo(ToolContext& ctx, const RedoParams& p) { return editing::count_result(redo(ctx, p.steps)); }

ToolOutcome get_history(ToolContext& ctx, const GetHistoryParams& p) {
  const ToolState& st = ctx.state;
  const std::size_t total = st.history.size();
  // Defaults to 50 and never exceeds the total, so total - n below cannot wrap.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.limit.value_or(50), total));
  results::History out;
  out.actions.reserve(n);
  // Newest first: with 5 records and a limit of 2, records 4 and 3 are listed.
  for (std::size_t k = total; k > total - n; --k) {
    const HistoryRecord& record = st.history[k - 1];
    // The flag is true for records below the cursor.
    out.actions.push_back(HistoryEntry{record.description, std::string(), k - 1 < st.history_position});
  }
  return ToolResult{std::move(out)};
}

}  // namespace ve::tools::history
