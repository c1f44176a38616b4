#pragma once
// What opening a project reads before the editor is touched.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "editor_state.hpp"
#include "ve/core/project.hpp"
#include "ve/project/version.hpp"

namespace ve::app {

// A snapshot file read with what lies beside it, ready to be put into the App.
struct LoadedSnapshot {
  std::filesystem::path folder;  // the file's folder, the project's `path`
  core::Project project;
  std::optional<core::Project> baseline;  // "committed.loro", or a copy of the project
  SavedEditorState view;                  // "editor_state.json", or the defaults
};

// Reads and decodes "project.loro" (or any snapshot file), its folder's
// "committed.loro" and "editor_state.json". The error is "Failed to load
// project from {path}: {reason}".
std::expected<LoadedSnapshot, std::string> load_project_snapshot(const std::filesystem::path& loro_path);

// The folder a chosen path means: the folder of a manifest ("….quillaro",
// the extension compared exactly) or of a "project.loro"; else the path itself.
std::filesystem::path project_folder_of(const std::filesystem::path& chosen);

// Renames a file that could not be read to "<name>.corrupt-<UTC time>" beside
// it (never over another file) and returns the new path.
std::expected<std::filesystem::path, std::string> move_aside_damaged(const std::filesystem::path& file);

// What a project folder still holds when its "project.loro" does not read:
// "committed.loro", else the head commit of the history's current branch.
struct IntactState {
  std::optional<core::Project> project;
  // Which state `project` is, for the user; without one, why none read.
  std::string source;
  // Something was committed (a baseline file or a branch head), read or not.
  bool any_commit = false;
};
IntactState intact_project_state(const std::filesystem::path& folder, const project::VersionControl& vcs);

// The folder a new project may take: `folder` itself unless it already holds
// a project (a manifest, ".quillaro" or "project.loro"), else the first of
// "{folder}-2", "{folder}-3", … that does not.
std::filesystem::path unused_project_folder(const std::filesystem::path& folder);

}  // namespace ve::app
