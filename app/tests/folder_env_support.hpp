#pragma once
// Points the user-folder lookups at a test's own environment variables.
#include <map>
#include <optional>
#include <string>

#include "ve/platform/folders.hpp"

namespace ve::app::testing {

// Only the variables in `env` are set, and the user database knows no home.
inline void use_folder_environment(std::map<std::string, std::string> env) {
  platform::set_folder_environment(
      platform::FolderEnvironment{[env = std::move(env)](const std::string& k) -> std::optional<std::string> {
                                    auto it = env.find(k);
                                    if (it == env.end()) return std::nullopt;
                                    return it->second;
                                  },
                                  []() -> std::optional<std::string> { return std::nullopt; }});
}

}  // namespace ve::app::testing
