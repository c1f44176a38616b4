#pragma once
// The user's folders, looked up the XDG way. Tests swap the environment through
// `FolderEnvironment` so that "no home folder" and custom places can be shown.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ve::platform {

struct FolderEnvironment {
  // Returns the value of an environment variable, nullopt when unset.
  std::function<std::optional<std::string>(const std::string&)> getenv;
  // The home folder from the user database, used when HOME is unset.
  std::function<std::optional<std::string>()> passwd_home;
};

// The process's real environment.
FolderEnvironment system_folder_environment();
// Replaces the environment the lookups below use (nullptr restores the real one).
void set_folder_environment(std::optional<FolderEnvironment> env);

std::optional<std::filesystem::path> home_dir();
// Application Support → $XDG_CONFIG_HOME or ~/.config
std::optional<std::filesystem::path> config_dir();
// Caches → $XDG_CACHE_HOME or ~/.cache
std::optional<std::filesystem::path> cache_dir();
// Movies → $XDG_VIDEOS_DIR or ~/Videos
std::optional<std::filesystem::path> videos_dir();
// Documents → $XDG_DOCUMENTS_DIR or ~/Documents
std::optional<std::filesystem::path> documents_dir();
// A private per-user temporary folder (mode 0700), created on first use.
std::optional<std::filesystem::path> temp_dir();

// The effective user's login name, "unknown" when there is none.
std::string login_name();

}  // namespace ve::platform
