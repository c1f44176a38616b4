#pragma once
// The informational log lines that show tool outcomes in their debug text.
// A line's debug text is built only when the logger lets informational lines
// through, so frame and video payloads cost nothing otherwise.

#include <optional>
#include <string>

#include "ve/tools/tool_result.hpp"

namespace spdlog {
class logger;
}

namespace ve::tools {

// "📤 Tool response: success={}, result={:?}"
void log_tool_response(spdlog::logger& log, bool success, const std::optional<ToolResult>& result);
// "Brain action result: success={}, result={:?}, error={:?}"
void log_brain_action_result(spdlog::logger& log, bool success, const std::optional<ToolResult>& result,
                             const std::optional<std::string>& error);
// "Clip info: {:?}", "List clips: {:?}", "Timeline info: {:?}" with the whole response.
void log_clip_info(spdlog::logger& log, const ToolResponse& response);
void log_list_clips(spdlog::logger& log, const ToolResponse& response);
void log_timeline_info(spdlog::logger& log, const ToolResponse& response);

}  // namespace ve::tools
