/*
 * Formats tool results and responses as debug text and logs them at info level, one line per call.
 */
#include "ve/tools/tool_log.hpp"

#include <spdlog/spdlog.h>

#include "ve/json/debug.hpp"

namespace ve::tools {

// The debug text is built before the logger is called, so its cost is paid even when the info
// level is switched off. That holds for the other functions here too.
void log_tool_response(spdlog::logger& log, bool success, const std::optional<ToolResult>& result) {
  log.info("📤 Tool response: success={}, result={}", success, json::debug(result));
}

void log_brain_action_result(spdlog::logger& log, bool success, const std::optional<ToolResult>& result,
                             const std::optional<std::string>& error) {
  log.info("Brain action result: success={}, result={}, error={}", success, json::debug(result), json::debug(error));
}

void log_clip_info(spdlog::logger& log, const ToolResponse& response) {
  log.info("Clip info: {}", json::debug(response));
}

void log_list_clips(spdlog::logger& log, const ToolResponse& response) {
  log.info("List clips: {}", json::debug(response));
}

void log_timeline_info(spdlog::logger& log, const ToolResponse& response) {
  log.info("Timeline info: {}", json::debug(response));
}

}  // namespace ve::tools
