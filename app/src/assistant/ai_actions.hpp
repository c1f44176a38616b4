#pragma once
// What the assistant's editor actions need beyond the App itself.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ve/tools/tool_result.hpp"

namespace ve::app {

// What an action that failed tells the model: no result, the text as its error.
inline tools::ToolResponse action_failed(std::string text) {
  return {false, std::nullopt, std::move(text), std::nullopt};
}

// Where a model-chosen export may go: a path without "..", relative ones
// taken inside the project folder (else the export folder), resolved, inside
// one of the two folders and not over an existing file. Gives the resolved
// absolute path, or the refusal.
std::expected<std::filesystem::path, std::string> model_export_path(
    std::string_view text, const std::optional<std::filesystem::path>& project_folder,
    const std::optional<std::filesystem::path>& export_folder);

}  // namespace ve::app
