/*
 * Chooses the config and cache folders: the platform's base folder with the product folder
 * appended, or a path relative to the working directory when the platform offers none. A
 * process-wide cell can hold a custom cache folder, which cache_dir checks first.
 */
#include "ve/project/folders.hpp"

#include "ve/platform/folders.hpp"

namespace ve::project {

namespace {
constexpr const char* kProductFolder = "quillaro";

SetOnce<std::filesystem::path>& custom_cell() {
  // Never destroyed: threads detached at shutdown may still read it.
  static auto* cell = new SetOnce<std::filesystem::path>();
  return *cell;
}
}  // namespace

std::filesystem::path config_dir() {
  if (auto base = platform::config_dir()) return *base / kProductFolder;
  return std::filesystem::path(".") / kProductFolder;
}

std::filesystem::path cache_dir() {
  // The custom path is returned as it was given, without the product folder appended.
  if (const auto* custom = custom_cell().get()) return *custom;
  if (auto base = platform::cache_dir()) return *base / kProductFolder;
  return std::filesystem::path(".cache") / kProductFolder;
}

void set_custom_cache_dir(std::filesystem::path path) { custom_cell().set(std::move(path)); }

std::optional<std::filesystem::path> custom_cache_dir() {
  if (const auto* custom = custom_cell().get()) return *custom;
  return std::nullopt;
}

}  // namespace ve::project
