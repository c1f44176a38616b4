#pragma once
// The branch store's documents made again from the version history.

#include <vector>

#include "ve/project/error.hpp"
#include "ve/project/loro_vcs.hpp"
#include "ve/project/version.hpp"

namespace ve::project::detail {

// One document per branch whose history holds a project, in the order of
// list_branches. Every commit is replayed onto its parent's document (a
// merge commit also takes in its second parent's), so that branches share
// the operations of their common commits and a later CRDT merge combines
// only what each side changed since. States that are not projects leave
// the document as their parent had it. An unreadable commit or object fails
// the whole replay.
Result<std::vector<LoroBranch>> branches_from_history(const VersionControl& vcs);

}  // namespace ve::project::detail
