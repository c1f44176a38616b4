#pragma once
// The tool dispatcher: runs the operation a `Tool` names against the open
// project, the playhead and the tool state, and answers with a ToolResponse.
// Callers run it on the UI thread; it takes no lock and starts no thread
// (the export tools block until ffmpeg has ended).

#include "ve/tools/context.hpp"
#include "ve/tools/tool.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::tools::executor {

// The response to one call: `request_id` is the call's id; on success the
// result and no error, on failure the operation's error text unchanged and
// no result.
ToolResponse execute_tool(ToolContext& ctx, ToolCall call);

// The operation alone, without the response around it.
ToolOutcome run_tool(ToolContext& ctx, const Tool& tool);

}  // namespace ve::tools::executor
