// Branch management and merge commits.

#include <algorithm>

#include "fs_util.hpp"
#include "ve/base/utf8.hpp"
#include "ve/project/version.hpp"
#include "version_internal.hpp"

namespace ve::project::version {

// The new branch starts at the current branch's head and shares its commits; only a ref file is
// written. The name is checked before it becomes a path, and the lock is held from the existence
// test to the write, so another process that takes the lock cannot create the same branch in
// between.
Result<void> VersionControl::create_branch(std::string_view name) {
  if (auto ok = check_branch_name(name); !ok) return ok;
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  if (detail::exists(head_ref_path(name)))
    return std::unexpected(ProjectError::version_control(fmt::format("Branch '{}' already exists", name)));
  auto head = head_commit_id_for_branch(current_branch_);
  if (!head)
    return std::unexpected(ProjectError::version_control("Cannot create branch: no commits yet. Commit first."));
  // "feature/colour" needs a folder "feature", which a branch of that name would hold.
  for (auto slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    // For "a/b/c" this tests "a" and then "a/b"; the full name was tested above.
    const std::string_view prefix = name.substr(0, slash);
    std::error_code ec;
    if (std::filesystem::is_regular_file(head_ref_path(prefix), ec))
      return std::unexpected(
          ProjectError::version_control(fmt::format("Cannot create branch '{}': a branch '{}' exists", name, prefix)));
  }
  if (auto ok = write_ref(refs_, name, *head); !ok) return ok;
  detail::vcs_log()->info("Created branch '{}'", name);
  return {};
}

// Removes the ref file and any folders this leaves empty; the commits stay in the object store.
Result<void> VersionControl::delete_branch(std::string_view name) {
  if (auto ok = check_branch_name(name); !ok) return ok;
  if (name == current_branch_)
    return std::unexpected(ProjectError::version_control("Cannot delete the current branch"));
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  auto path = head_ref_path(name);
  std::error_code ec;
  // A folder such as "feature" is not a branch, even when "feature/colour" exists.
  if (!std::filesystem::is_regular_file(path, ec))
    return std::unexpected(ProjectError::branch_not_found(std::string(name)));
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(ProjectError::read_error(ec));
  // Folders that only held this branch go with it, so that their names can
  // become branches again; "heads" itself stays.
  const auto heads = refs_ / "heads";
  // Climbs from the ref's folder and stops at the first one that still holds something: deleting
  // "a/b/c" removes "a/b" and then "a" if both are empty. The length test ends the climb even if
  // no parent compares equal to "heads". Errors only end the tidying, since the branch itself is
  // already gone.
  for (auto folder = path.parent_path(); folder != heads && folder.native().size() > heads.native().size();
       folder = folder.parent_path()) {
    if (!std::filesystem::is_empty(folder, ec) || ec) break;
    std::filesystem::remove(folder, ec);
    if (ec) break;
  }
  detail::vcs_log()->info("Deleted branch '{}'", name);
  return {};
}

Result<std::vector<std::string>> VersionControl::list_branches() const {
  std::vector<std::string> names;
  auto heads = refs_ / "heads";
  if (detail::exists(heads)) {
    std::error_code ec;
    // Nested names live in folders: a folder is no branch, the files below it are.
    std::filesystem::recursive_directory_iterator it(heads, ec);
    if (ec) return std::unexpected(ProjectError::read_error(ec));
    for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(ProjectError::read_error(ec));
      std::error_code kind;
      if (it->is_directory(kind)) continue;
      std::string name = it->path().lexically_relative(heads).native();
      if (base::utf8::is_valid(name)) names.push_back(std::move(name));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished and the error has to be looked at here.
    if (ec) return std::unexpected(ProjectError::read_error(ec));
  }
  // A current branch without commits has no ref file yet but is still listed.
  if (std::find(names.begin(), names.end(), current_branch_) == names.end()) names.push_back(current_branch_);
  std::stable_sort(names.begin(), names.end());
  return names;
}

// Everything that can be checked is read before anything is written: the source ref, the current
// head and both parent commits. The current branch must therefore already have a commit.
Result<ObjectId> VersionControl::merge(std::string_view source, base::ByteView state) {
  if (auto ok = check_branch_name(source); !ok) return std::unexpected(ok.error());
  auto held = lock();
  if (!held) return std::unexpected(held.error());
  if (!detail::exists(head_ref_path(source)))
    return std::unexpected(ProjectError::branch_not_found(std::string(source)));
  // The existence test above separates an unknown branch from a ref that exists but cannot be
  // read.
  auto source_head = read_ref_file(source);
  if (!source_head) return source_head;
  auto current_head = head_commit_id_for_branch(current_branch_);
  if (!current_head) return current_head;
  for (const ObjectId& parent : {*current_head, *source_head})
    if (auto record = read_commit(objects_, parent); !record)
      return std::unexpected(detail::naming_file(record.error(), storage::object_path(objects_, parent)));
  auto state_id = storage::write_object(objects_, state, storage::Durability::Flushed);
  if (!state_id) return state_id;

  Commit record;
  // The current head goes in as first parent, which is the line log() follows; the source head is
  // only the merge parent.
  record.parent = *current_head;
  record.state = *state_id;
  record.message = fmt::format("Merge branch '{}'", source);
  record.timestamp = env_.now();
  record.author = env_.author_name();
  record.merge_parent = *source_head;
  auto id = store_commit(record);
  if (!id) return id;
  // The ref moves last, after the state and the commit are stored. A failure before this leaves
  // the branch at its old head, with at most some unreferenced objects.
  if (auto ok = write_ref(refs_, current_branch_, *id); !ok) return std::unexpected(ok.error());
  detail::vcs_log()->info("Merged branch '{}' into '{}'", source, current_branch_);
  return id;
}

}  // namespace ve::project::version
