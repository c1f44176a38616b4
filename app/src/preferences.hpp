#pragma once
// Where the assistant's generation choices ("preferences.json") live.
#include <filesystem>
#include <optional>

#include "ve/assistant/preferences.hpp"

namespace ve::app {

using assistant::GenerationChoices;

// The configuration folder + "quillaro/preferences.json"; none without a home folder.
std::optional<std::filesystem::path> preferences_path();

}  // namespace ve::app
