#pragma once
// The CRDT branch store in ".quillaro/loro": named branches of a project, each
// one document saved as a full snapshot in "branches/<name>.loro", with the
// current branch named in "HEAD" (no line end). A commit writes a project into
// the current branch with the incremental update, so that a merge, which
// imports the operations the current branch lacks, combines edits of
// different fields on the two branches.
//
// Every commit and merge rewrites the current branch's whole file, flushed to
// the device before the rename that publishes it, through a temporary that no
// other writer shares. The project handle holds the history's lock while it
// changes the store.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/core/project.hpp"
#include "ve/crdt/document.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project {

using loro_serde::DocError;
using loro_serde::DocResult;

struct LoroBranch {
  std::string name;
  crdt::Document doc;

  // Reads a branch file whole and imports it into a new document, through
  // the capped import and on trust in its checksummed state (see
  // load_from_loro_file): "read branch file: {}" (also for a file over the
  // cap, refused before it is read), "import branch snapshot: <file>: {}".
  static DocResult<LoroBranch> load(std::string_view name, const std::filesystem::path& path);
  // Writes the full snapshot through a fresh temporary, flushed, and a rename.
  DocResult<void> save(const std::filesystem::path& path);
  // Imports what `other` has and this branch lacks; `other` keeps its state.
  DocResult<void> merge(LoroBranch& other);
};

class LoroVcs {
 public:
  // A store whose only branch is "main", holding the project. An existing
  // store there that cannot be opened is first moved aside to
  // "<folder>.broken-<unix seconds>", so that its history is not overwritten.
  static DocResult<LoroVcs> init(const std::filesystem::path& root, const core::Project& project);
  static DocResult<LoroVcs> open(const std::filesystem::path& root);
  // A store holding these branches with `head` current, written into a fresh
  // folder beside `root` and then moved into its place; whatever was at
  // `root` is first moved aside as init does. `head` must be among them.
  static DocResult<LoroVcs> replace(const std::filesystem::path& root, std::vector<LoroBranch> branches,
                                    std::string_view head);

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::string& head_name() const noexcept { return head_.name; }
  LoroBranch& head() noexcept { return head_; }

  // Names of the entries "<name>.loro" in "branches", in byte order; empty
  // when the folder does not exist.
  DocResult<std::vector<std::string>> list_branches() const;
  // Forks the current branch under `name`, saves it and makes it current.
  DocResult<void> create_branch(std::string_view name);
  // Updates the current branch to the project, commits and saves it.
  DocResult<void> commit(const core::Project& project);
  // Makes the branch current and returns its project.
  DocResult<core::Project> checkout(std::string_view name);
  // Merges `source` into the current branch, saves it and returns the merged
  // project. Makes no commit of its own. A merged document that does not
  // read as a project is refused before anything is saved.
  DocResult<core::Project> merge(std::string_view source);

  // The same in two steps, for a caller that records the merge elsewhere
  // first: prepare_merge merges into a copy of the current branch and reads
  // its project, touching no file and leaving the current branch as it is;
  // finish_merge saves the copy as the current branch.
  struct PreparedMerge {
    LoroBranch merged;
    core::Project project;
  };
  DocResult<PreparedMerge> prepare_merge(std::string_view source);
  DocResult<void> finish_merge(PreparedMerge&& prepared);

 private:
  LoroVcs(std::filesystem::path root, LoroBranch head) : root_(std::move(root)), head_(std::move(head)) {}

  // The project the head's document was last brought to, and the document's
  // version then: while the version is unchanged, the next commit needs to
  // look only at records that differ from it.
  struct Applied {
    crdt::VersionVector version;
    core::Project project;
  };

  std::filesystem::path root_;
  LoroBranch head_;
  std::optional<Applied> applied_;
};

namespace loro_vcs {

// <root>/branches/<name>.loro
std::filesystem::path branch_path(const std::filesystem::path& root, std::string_view name);
// Writes `name` to a fresh "HEAD.tmp-…" and renames it to "HEAD".
DocResult<void> write_head(const std::filesystem::path& root, std::string_view name);
// A branch name is used as a file name: refuses the empty name, "." and "..",
// and names holding "/", "\" or NUL, which would reach outside "branches".
DocResult<void> check_branch_name(std::string_view name);

}  // namespace loro_vcs

}  // namespace ve::project
