#pragma once
// The git-like history in a project's ".quillaro" folder:
//
//   HEAD            "ref: refs/heads/<branch>", no line end
//   objects/        the object store (states and commit records)
//   refs/heads/     one file per branch: the newest commit id in hex, no line end
//   refs/tags/      created empty
//   pull_requests/  one JSON file per pull request
//   lock            held (advisory, flock) while an operation changes the history
//
// Nothing is cached in memory beyond the current branch: every operation reads
// what it needs from disk. Branch names and pull-request ids become file names,
// so every operation checks them before it touches a file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ve/base/time.hpp"
#include "ve/project/commit_record.hpp"
#include "ve/project/error.hpp"
#include "ve/project/pull_request.hpp"
#include "ve/project/storage.hpp"

namespace ve::project::version {

// One entry of the log.
struct CommitInfo {
  ObjectId id{};
  std::string message;
  std::string author;
  base::UtcTime timestamp{};
  std::optional<ObjectId> parent;
  bool is_merge = false;

  friend bool operator==(const CommitInfo&, const CommitInfo&) = default;
};

// Where the history takes the time and the user's name from. Empty members
// fall back to the system's.
struct Environment {
  std::function<std::int64_t()> now;         // whole seconds since the Unix epoch, UTC
  std::function<std::string()> author_name;  // the user who commits, approves, merges
  // How long an operation waits for another process's hold on the history.
  std::chrono::milliseconds lock_wait{2000};
};

struct HistoryLockState;

// Holds the history's lock until it is destroyed. Taking it again through the
// same VersionControl while it is held nests instead of waiting.
class HistoryLock {
 public:
  HistoryLock(HistoryLock&&) noexcept = default;
  HistoryLock& operator=(HistoryLock&&) noexcept;
  ~HistoryLock();

 private:
  friend class VersionControl;
  explicit HistoryLock(std::shared_ptr<HistoryLockState> state) : state_(std::move(state)) {}
  void release() noexcept;
  std::shared_ptr<HistoryLockState> state_;
};
Environment system_environment();

// The login name of the effective user when it is non-empty UTF-8, else "unknown".
std::string author_name();

// Seconds since the epoch as a date-time; values the date-time cannot hold give the epoch.
base::UtcTime utc_from_seconds(std::int64_t seconds) noexcept;

// Refuses names that could leave their folder or confuse a path: empty, NUL or
// other control characters, "\", a leading "/", and any "/"-separated component
// that is "." or "..". VersionControlError "Invalid branch name: {}".
Result<void> check_branch_name(std::string_view name);
// The same rule, VersionControlError "Invalid pull request id: {}".
Result<void> check_pull_request_id(std::string_view id);

// Reads and validates a commit record. SerializationError with the validator's
// message when the object is not one.
Result<Commit> read_commit(const std::filesystem::path& objects, const ObjectId& id);

// Points refs/heads/<branch> at `id` (through a temporary file and a rename,
// flushed). The folders of a nested name ("feature/colour") are made inside
// "heads"; "heads" itself must exist.
Result<void> write_ref(const std::filesystem::path& refs, std::string_view branch, const ObjectId& id);

// Writes ".quillaro/pull_requests/<id>.json" (through a temporary file and a rename).
Result<void> write_pull_request(const std::filesystem::path& root, const PullRequest& pr);

class VersionControl {
 public:
  // Creates ".quillaro" with "objects", "refs/heads" and "refs/tags" (keeping
  // what exists) and points "HEAD" at "main".
  static Result<VersionControl> init(const std::filesystem::path& project_dir, Environment env = {});
  // Opens an existing history on the branch "HEAD" names. When "HEAD" holds
  // anything else (a torn write, a bare id, an unusable name) it opens on
  // "main", logs a warning and says so in head_notice().
  static Result<VersionControl> open(const std::filesystem::path& project_dir, Environment env = {});

  // Why the history opened on "main" rather than on what "HEAD" named; none
  // when "HEAD" was read as it stands.
  const std::optional<std::string>& head_notice() const noexcept { return head_notice_; }

  // Takes the lock on the history folder, waiting up to the environment's
  // lock_wait for another process to let go. VersionControlError when it
  // does not. Commits, merges, checkouts and branch changes take it
  // themselves; a caller that groups several of them holds it around all.
  Result<HistoryLock> lock() const;

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::filesystem::path& objects() const noexcept { return objects_; }
  const std::filesystem::path& refs() const noexcept { return refs_; }
  const std::string& current_branch() const noexcept { return current_branch_; }

  // Stores `state` and a commit on the current branch whose parent is the
  // branch's head; a branch without ref file gets a root commit. A ref that
  // exists but cannot be read or decoded, or a head commit that does not
  // read, fails the commit (the error's text starts with the file).
  Result<ObjectId> commit(std::string_view message, base::ByteView state);
  Result<ObjectId> commit(std::string_view message, std::string_view state) {
    return commit(message, base::as_bytes(state));
  }

  // CommitNotFound "No commits on branch '{}'" when the branch has no ref file.
  Result<ObjectId> head_commit_id_for_branch(std::string_view branch) const;
  // The current branch's commits along first parents, newest first; empty
  // when the branch has no ref file. A ref or commit that does not read
  // fails it, the error's text (or, for NotFound, its path) naming the file.
  Result<std::vector<CommitInfo>> log() const;
  Result<base::Bytes> state_at_commit(const ObjectId& id) const;
  // Reads the branch's newest state and only then makes it current.
  Result<base::Bytes> checkout(std::string_view branch);
  // Every commit reachable through either parent, plus ids whose commits
  // could not be read. Empty when the branch has no head.
  std::set<ObjectId> reachable_commits(std::string_view branch) const;

  // Branches. None of these changes the current branch.
  Result<void> create_branch(std::string_view name);
  Result<void> delete_branch(std::string_view name);
  // Every file below "refs/heads" by its path there ("feature/colour")
  // when that is UTF-8, plus the current branch, in byte order.
  Result<std::vector<std::string>> list_branches() const;
  // Records `state` (computed by the caller) as a merge commit of `source`
  // into the current branch. Never compares states or fast-forwards.
  Result<ObjectId> merge(std::string_view source, base::ByteView state);
  Result<ObjectId> merge(std::string_view source, std::string_view state) {
    return merge(source, base::as_bytes(state));
  }

  // Pull requests.
  Result<PullRequest> create_pull_request(std::string_view source, std::string_view target, std::string_view title);
  Result<PullRequest> get_pull_request(std::string_view id) const;
  Result<PullRequest> approve_pull_request(std::string_view id);
  Result<PullRequest> close_pull_request(std::string_view id);
  // Checks the target out when needed, merges the source into it with the
  // given state and marks the pull request merged.
  Result<ObjectId> merge_pull_request(std::string_view id, base::ByteView state);
  Result<ObjectId> merge_pull_request(std::string_view id, std::string_view state) {
    return merge_pull_request(id, base::as_bytes(state));
  }
  // Newest first by creation time; files that do not parse are skipped.
  Result<std::vector<PullRequestSummary>> list_pull_requests() const;
  // Only the Open and Approved ones.
  Result<std::vector<PullRequestSummary>> list_open_pull_requests() const;

 private:
  VersionControl(std::filesystem::path root, std::string branch, Environment env);

  std::filesystem::path head_ref_path(std::string_view branch) const;
  Result<void> write_head(std::string_view branch) const;
  Result<ObjectId> store_commit(const Commit& commit) const;
  Result<ObjectId> read_ref_file(std::string_view branch) const;
  std::filesystem::path pull_request_path(std::string_view id) const;

  std::filesystem::path root_;
  std::filesystem::path objects_;
  std::filesystem::path refs_;
  std::string current_branch_;
  Environment env_;
  std::optional<std::string> head_notice_;
  std::shared_ptr<HistoryLockState> lock_;
};

}  // namespace ve::project::version

namespace ve::project {
using version::Commit;
using version::CommitInfo;
using version::VersionControl;
}  // namespace ve::project
