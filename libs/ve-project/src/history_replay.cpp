/*
 * Rebuilds one CRDT document per branch from the stored commits. It collects the branch heads,
 * walks back to their ancestors with an explicit stack, and lists the commits so that parents
 * precede children. Each commit then forks its parent's document, imports the merge parent's
 * operations if there is one, and applies its own project state. User counts decide when a
 * document can be dropped, so a long history does not keep them all in memory.
 */
#include "history_replay.hpp"

#include <map>
#include <optional>
#include <utility>

#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::detail {

namespace {

// One commit during the replay. `doc` is empty until the commit's turn comes and again once its
// last user has released it.
struct Node {
  version::Commit commit;
  // Commits and branch heads still to take this node's document.
  int users = 0;
  std::optional<crdt::Document> doc;
  // The project that `doc` is known to hold, used as the baseline for a child's update, or empty
  // when there is none to rely on.
  std::optional<core::Project> project;
};

}  // namespace

Result<std::vector<LoroBranch>> branches_from_history(const VersionControl& vcs) {
  auto names = vcs.list_branches();
  if (!names) return std::unexpected(names.error());
  std::vector<std::pair<std::string, ObjectId>> heads;
  for (const std::string& name : *names) {
    if (auto ok = loro_vcs::check_branch_name(name); !ok) continue;
    auto head = vcs.head_commit_id_for_branch(name);
    if (!head) {
      // A branch without commits has no document to rebuild and is left out, while other errors
      // end the replay.
      if (head.error().kind() == ProjectError::Kind::CommitNotFound) continue;
      return std::unexpected(head.error());
    }
    heads.emplace_back(name, *head);
  }

  // Parents before children, without recursion: histories can be long.
  std::map<ObjectId, Node> nodes;
  std::vector<ObjectId> order;
  // The flag is false on the way down and true once the parents have been handled. For B with
  // parent A, popping B pushes (B, true) and then (A, false), so A enters `order` first.
  std::vector<std::pair<ObjectId, bool>> stack;
  for (const auto& [name, id] : heads) stack.emplace_back(id, false);
  while (!stack.empty()) {
    auto [id, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      order.push_back(id);
      continue;
    }
    // A commit shared by several children can be on the stack more than once, and only its first
    // visit counts.
    if (nodes.contains(id)) continue;
    auto commit = version::read_commit(vcs.objects(), id);
    if (!commit) return std::unexpected(commit.error());
    stack.emplace_back(id, true);
    for (const auto& parent : {commit->parent, commit->merge_parent})
      if (parent && !nodes.contains(*parent)) stack.emplace_back(*parent, false);
    nodes.emplace(id, Node{std::move(*commit), 0, std::nullopt, std::nullopt});
  }
  // Counts one use per child link and, below, one per branch head. A commit with two children that
  // is also a head gets 3.
  for (const auto& [id, node] : nodes)
    for (const auto& parent : {node.commit.parent, node.commit.merge_parent})
      if (parent) ++nodes.at(*parent).users;
  for (const auto& [name, id] : heads) ++nodes.at(id).users;

  auto release = [&](Node& node) {
    if (--node.users == 0) {
      node.doc.reset();
      node.project.reset();
    }
  };
  for (const ObjectId& id : order) {
    Node& node = nodes.at(id);
    Node* parent = node.commit.parent ? &nodes.at(*node.commit.parent) : nullptr;
    // Forking keeps the parent's operations while leaving its document untouched for other
    // children. The parent's document is present because `order` puts it earlier and this commit
    // still counts as a user.
    crdt::Document doc = parent ? parent->doc->fork() : crdt::Document();
    std::optional<core::Project> before = parent ? parent->project : std::nullopt;
    if (node.commit.merge_parent) {
      Node& other = nodes.at(*node.commit.merge_parent);
      // Passing this document's version vector limits the export to operations it lacks.
      const base::Bytes updates = other.doc->export_updates(doc.version_vector());
      if (auto r = doc.import(updates, loro_serde::import_limits()); !r)
        return std::unexpected(ProjectError::version_control("replay merge import: " + r.error().message));
      // The import changed the document: the parent's project no longer describes it.
      before.reset();
    }
    auto state = storage::read_object(vcs.objects(), node.commit.state);
    if (!state) return std::unexpected(state.error());
    if (auto project = core::Project::from_json_slice(*state)) {
      const core::Project* applied = before ? &*before : nullptr;
      if (auto r = loro_serde::apply_project_to_doc(doc, *project, applied); !r)
        return std::unexpected(ProjectError::version_control("replay commit: " + r.error().message));
      doc.commit();
      node.project = std::move(*project);
    } else {
      // Nothing was applied, so the parent's project still describes the document, unless a merge
      // import has already cleared it.
      node.project = std::move(before);
    }
    node.doc = std::move(doc);
    // Releasing comes last because the fork, the export and the baseline all needed the parents.
    // Each link was counted separately, so each is released separately.
    if (parent) release(*parent);
    if (node.commit.merge_parent) release(nodes.at(*node.commit.merge_parent));
  }

  std::vector<LoroBranch> branches;
  for (const auto& [name, id] : heads) {
    Node& node = nodes.at(id);
    // Forking gives branches with the same head a document each, and the release below frees the
    // node's own after the last of them.
    if (loro_serde::project_from_doc(*node.doc)) branches.push_back(LoroBranch{name, node.doc->fork()});
    release(node);
  }
  return branches;
}

}  // namespace ve::project::detail
