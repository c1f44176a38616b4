#pragma once
// What an editor action hands back to the assistant.
#include <optional>
#include <string>

#include "ve/assistant/orchestrator/records.hpp"
#include "ve/tools/tool_result.hpp"

namespace ve::app {

// The response as the assistant reads it: the result as a JSON value (none
// without one; {"status": "ok"} when it cannot be written), the error and the
// action's call id.
assistant::orchestrator::EditorActionOutcome editor_action_outcome(
    const assistant::orchestrator::PendingEditorAction& action, const tools::ToolResponse& response);

}  // namespace ve::app
