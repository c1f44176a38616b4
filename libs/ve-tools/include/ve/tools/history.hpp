#pragma once
// Undo and redo over the tool state's history of sequence snapshots. The
// tools never add records; these only move the position and restore the
// snapshot at it into the active sequence.

#include <cstdint>

#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"

namespace ve::tools::history {

// Steps back up to `steps` records. Without an active sequence the position
// still moves but nothing is restored. Returns the number restored.
std::uint64_t undo(ToolContext& ctx, std::uint64_t steps);
// Steps forward up to `steps` records, restoring each before passing it.
std::uint64_t redo(ToolContext& ctx, std::uint64_t steps);

// The tools over their parameter records: Count for Undo and Redo.
ToolOutcome undo(ToolContext& ctx, const UndoParams& p);
ToolOutcome redo(ToolContext& ctx, const RedoParams& p);
// The newest `limit` records (50 when none is given), newest first. History
// records carry no time, so every timestamp is empty.
ToolOutcome get_history(ToolContext& ctx, const GetHistoryParams& p);

}  // namespace ve::tools::history
