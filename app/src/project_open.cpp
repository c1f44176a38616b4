// Opening a project folder from its "project.loro".
#include "app.hpp"
#include "ve/base/log.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

bool App::open_project_file(const std::filesystem::path& loro_path) {
  auto log = base::logger("ve_app");
  const std::filesystem::path folder = loro_path.parent_path();
  auto loaded = project::loro_serde::load_from_loro_file(loro_path);
  if (!loaded) {
    log->warn("Failed to open project {}: {}", loro_path.string(), loaded.error().to_string());
    return false;
  }
  auto handle = project::ProjectHandle::open(folder);
  if (!handle) {
    log->warn("Failed to open project {}: {}", folder.string(), handle.error().to_string());
    return false;
  }
  project = std::move(*loaded);
  project.path = folder;
  project_handle = std::move(*handle);
  current_branch = project_handle->vcs.current_branch();
  last_autosave.reset();
  // The preview shows the opened timeline, not the one before it.
  playhead = 0.0;
  sync_ges_timeline();
  return true;
}

}  // namespace ve::app
