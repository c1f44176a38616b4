/*
 * Moves the playhead of the open sequence. The param-struct overloads unpack their fields and call
 * the plain ones, which look up the sequence first, so a failed lookup returns its error with the
 * playhead untouched. They then work out a time in seconds and hand it to land(), the one place
 * that writes current_time.
 */
#include "ve/tools/playback_ops.hpp"

#include "edit_support.hpp"

namespace ve::tools::playback_ops {

using namespace editing;

namespace {

// The playhead never goes below 0, whatever the sequence says.
double land(ToolContext& ctx, double t) {
  ctx.playback.current_time = max_num(t, 0.0);
  return t;
}

}  // namespace

Outcome<double> seek(ToolContext& ctx, double time) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  return land(ctx, min_num(max_num(time, 0.0), (*seq)->duration()));
}

// The offset counts from the stored playhead and the sum is held between 0 and the duration: at 3
// s, a delta of -5 gives 0.
Outcome<double> seek_relative(ToolContext& ctx, double delta) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  return land(ctx, min_num(max_num(ctx.playback.current_time + delta, 0.0), (*seq)->duration()));
}

Outcome<double> step_frame(ToolContext& ctx, StepDirection direction, std::uint64_t frames) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  // Frames become seconds through the sequence's own rate: 5 frames at 25 fps are 0.2 s. Each
  // direction is limited only at the edge it moves toward.
  const double step = (1.0 / (*seq)->frame_rate) * static_cast<double>(frames);
  const double now = ctx.playback.current_time;
  if (direction == StepDirection::Forward) return land(ctx, min_num(now + step, (*seq)->duration()));
  return land(ctx, max_num(now - step, 0.0));
}

ToolOutcome go_to_end(ToolContext& ctx) {
  auto seq = require_sequence(ctx.project);
  if (!seq) return std::unexpected(seq.error());
  return ToolResult{results::Value{land(ctx, (*seq)->duration())}};
}

namespace {
ToolOutcome value_result(Outcome<double>&& r) {
  return to_result(std::move(r), [](double v) { return results::Value{v}; });
}
}  // namespace

ToolOutcome seek(ToolContext& ctx, const SeekParams& p) { return value_result(seek(ctx, p.time)); }
ToolOutcome seek_relative(ToolContext& ctx, const SeekRelativeParams& p) {
  return value_result(seek_relative(ctx, p.delta));
}
ToolOutcome step_frame(ToolContext& ctx, const StepFrameParams& p) {
  return value_result(step_frame(ctx, p.direction, p.frames));
}

}  // namespace ve::tools::playback_ops
