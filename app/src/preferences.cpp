/*
 * Builds the path where the generation choices are kept, or nothing when the home or configuration
 * folder is unknown.
 */
#include "preferences.hpp"

#include "ve/platform/folders.hpp"

namespace ve::app {

std::optional<std::filesystem::path> preferences_path() {
  if (!ve::platform::home_dir()) return std::nullopt;
  auto config = ve::platform::config_dir();
  if (!config) return std::nullopt;
  return *config / "quillaro" / "preferences.json";
}

}  // namespace ve::app
