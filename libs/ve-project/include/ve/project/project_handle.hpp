#pragma once
// The application's handle on an open project folder: its manifest, the
// version history under ".quillaro" and, once a commit has made it, the CRDT
// branch store under ".quillaro/loro".
//
// Two histories, one authoritative: every operation runs its step on the
// version history first and returns that step's result; the branch store
// follows as a mirror whose failures are logged as warnings and never fail the
// operation. Merges try the store's per-field CRDT merge first and fall back
// to taking the source branch's committed state. A store that did not open is
// rebuilt from the version history before the next commit or merge uses it.
//
// Used from one thread. Each operation that changes the history holds the
// history's advisory lock (see VersionControl::lock) for all of its steps, so
// that a second process waits for it or is told the project is busy.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "ve/base/encoding.hpp"
#include "ve/core/project.hpp"
#include "ve/project/error.hpp"
#include "ve/project/loro_vcs.hpp"
#include "ve/project/manifest.hpp"
#include "ve/project/storage.hpp"
#include "ve/project/version.hpp"

namespace ve::project {

// A merge commit and the project it records.
struct MergeResult {
  ObjectId commit{};
  core::Project project;
};

struct ProjectHandle {
  std::filesystem::path dir;
  ProjectManifest manifest;
  VersionControl vcs;
  std::optional<LoroVcs> branch_store;

  // NotFound when nothing is at `dir`; the manifest and the history must
  // open. A branch store that does not open is left out with a warning.
  static Result<ProjectHandle> open(const std::filesystem::path& dir, version::Environment env = {});
  // Makes the folders, saves a new manifest and initialises the history.
  // The branch store is made by the first commit of a project.
  static Result<ProjectHandle> create(const std::filesystem::path& dir, std::string_view name,
                                      version::Environment env = {});

  // Commits the state bytes as they are; when they read as a project, the
  // project is mirrored into the branch store.
  Result<ObjectId> commit(std::string_view message, base::ByteView state);
  Result<ObjectId> commit(std::string_view message, std::string_view state) {
    return commit(message, base::as_bytes(state));
  }
  // Stores the domain records, commits the project's JSON state and mirrors
  // it. A project holding a non-finite number is refused before anything is
  // written: its JSON state could not be read back.
  Result<ObjectId> commit_project(std::string_view message, const core::Project& project);
  // The state bytes of the branch's head commit.
  Result<base::Bytes> checkout(std::string_view branch);
  Result<void> create_branch(std::string_view name);

  // The branch store's merge of `source` into its head, saved there.
  Result<core::Project> merge_loro(std::string_view source);
  Result<MergeResult> merge_branch(std::string_view source);
  // Refuses a merged or closed pull request before anything is merged.
  Result<MergeResult> merge_pull_request_smart(std::string_view pull_request_id);

 private:
  ProjectHandle(std::filesystem::path dir, ProjectManifest manifest, VersionControl vcs, std::optional<LoroVcs> store)
      : dir(std::move(dir)), manifest(std::move(manifest)), vcs(std::move(vcs)), branch_store(std::move(store)) {}

  // What a merge records: the merged project, its state, and the store's
  // merge when that made it, to be saved once the history has the commit.
  struct PreparedMerge {
    core::Project project;
    base::Bytes state;
    std::optional<LoroVcs::PreparedMerge> store;
  };

  void mirror_commit(const core::Project& project);
  // Brings back a store that holds something but did not open: opened again
  // when it now reads, else rebuilt from the version history of every
  // branch. False, with a warning, when neither works.
  bool recover_store();
  Result<PreparedMerge> prepare_merge(std::string_view source, std::string_view target);
  Result<PreparedMerge> legacy_merge_state(std::string_view source, std::string_view target);
  // Records the prepared merge through `record`, then keeps the store's merge.
  template <class Record>
  Result<MergeResult> finish_merge(PreparedMerge prepared, Record&& record);
};

}  // namespace ve::project
