#pragma once
// The playhead tools. Each needs the active sequence and keeps the playhead
// within 0 and the sequence's duration (GoToMarker aside).

#include <cstdint>

#include "ve/tools/context.hpp"
#include "ve/tools/tool_params.hpp"
#include "ve/tools/tool_enums.hpp"

namespace ve::tools::playback_ops {

// Each returns the time it moved to.
Outcome<double> seek(ToolContext& ctx, double time);
Outcome<double> seek_relative(ToolContext& ctx, double delta);
// `frames` frames of the sequence's frame rate forward or backward.
Outcome<double> step_frame(ToolContext& ctx, StepDirection direction, std::uint64_t frames);

// The tools over their parameter records; each returns Value with the time.
ToolOutcome seek(ToolContext& ctx, const SeekParams& p);
ToolOutcome seek_relative(ToolContext& ctx, const SeekRelativeParams& p);
ToolOutcome step_frame(ToolContext& ctx, const StepFrameParams& p);
ToolOutcome go_to_end(ToolContext& ctx);

}  // namespace ve::tools::playback_ops
