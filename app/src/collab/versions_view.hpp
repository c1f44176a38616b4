#pragma once
// What the Versions tab and the "Diff View" window keep and show: the rows a
// frame of the tab is built from, the tab's own state, the one request it
// leaves, the history it read last, and two versions compared.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ve/core/diff.hpp"
#include "ve/core/project.hpp"
#include "ve/project/version.hpp"

namespace ve::app {

// What one frame of the tab asks the side panel to do.
struct VersionsAction {
  struct CommitChanges {
    std::string message;
    bool operator==(const CommitChanges&) const = default;
  };
  struct CreateBranch {
    std::string name;
    bool operator==(const CreateBranch&) const = default;
  };
  struct Checkout {
    std::string branch;
    bool operator==(const Checkout&) const = default;
  };
  // Hexadecimal commit ids: old side, new side.
  struct DiffCommits {
    std::string old_id;
    std::string new_id;
    bool operator==(const DiffCommits&) const = default;
  };
  struct SubmitPullRequest {
    std::string target;
    std::string title;
    bool operator==(const SubmitPullRequest&) const = default;
  };
  struct MergePullRequest {
    std::string id;
    bool operator==(const MergePullRequest&) const = default;
  };
  struct ClosePullRequest {
    std::string id;
    bool operator==(const ClosePullRequest&) const = default;
  };
  struct OpenPullRequestDiff {
    std::string id;
    bool operator==(const OpenPullRequestDiff&) const = default;
  };
  std::variant<CommitChanges, CreateBranch, Checkout, DiffCommits, SubmitPullRequest, MergePullRequest,
               ClosePullRequest, OpenPullRequestDiff>
      value;
  bool operator==(const VersionsAction&) const = default;
};

struct CommitRow {
  std::string id;        // 64 lower-case hexadecimal digits
  std::string short_id;  // its first 7
  std::string message;
  std::string author;
  std::string age;
  bool operator==(const CommitRow&) const = default;
};

struct PullRequestRow {
  std::string id;
  std::string title;
  std::string source_branch;
  std::string target_branch;
  std::string author;
  std::string status;  // "open" or "approved"
  std::string age;
  std::uint64_t commits_ahead = 0;
  bool is_remote = false;
  bool operator==(const PullRequestRow&) const = default;
};

// Built by the side panel every frame the tab is shown; never stored.
struct VersionsTabView {
  std::string current_branch = "main";
  std::vector<std::string> branches{"main"};
  std::vector<CommitRow> commits;
  // Why the history of the current branch could not be read (naming the
  // file); the list then shows this in place of its commits.
  std::optional<std::string> history_error;
  std::vector<CommitRow> unpushed;
  std::vector<PullRequestRow> pull_requests;
  std::vector<core::diff::Change> changes;
  bool joiner = false;
};

// The tab's own state in the App; never saved.
struct VersionsPanelState {
  std::optional<std::size_t> selected_commit;
  std::string commit_message;
  std::string new_branch_name;
  bool show_create_branch = false;
  std::optional<std::string> pending_commit_message;
};

// What the Versions tab reads from the history, kept while the history's
// files are as they were: the ref files' names, contents and times and the
// pull-request files' names, sizes and times.
struct VersionsViewCache {
  std::string fingerprint;
  bool valid = false;
  std::vector<std::int64_t> commit_times;  // per commit row
  std::vector<project::PullRequestSummary> pull_requests;
  std::set<std::string> main_reachable;           // hexadecimal ids
  std::int64_t ages_at = INT64_MIN;               // the second the ages were written for
  std::optional<std::uint64_t> changes_revision;  // the session revision view.changes were worked out at
  VersionsTabView view;
};

enum class ValueChangeKind : std::uint8_t { Added, Removed, Changed };

struct ValueChange {
  std::string path;  // "sequences[0].video_clips[2].timeline_start"; the root is ""
  std::string old_text;
  std::string new_text;
  ValueChangeKind kind = ValueChangeKind::Changed;
  bool operator==(const ValueChange&) const = default;
};

struct VersionComparison {
  std::string old_label;
  std::string new_label;
  std::vector<ValueChange> value_changes;
  std::vector<core::diff::Change> clip_changes;
  std::optional<core::Project> old_project;
  std::optional<core::Project> new_project;
};

// What the "Diff View" window shows.
using DiffViewState = VersionComparison;

}  // namespace ve::app
