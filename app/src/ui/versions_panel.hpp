#pragma once
// The Versions tab: its per-frame view data, its own state, the one request a
// frame of it leaves, and the pure pieces its drawing is made of.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ve/core/diff.hpp"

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

// The id prefix of the entry a joiner's own push shows until the host answers.
inline constexpr std::string_view kLocalPushedPrefix = "__local_pushed::";

// Draws the tab into the current window; writes at most one request (the last wins).
void versions_tab_ui(VersionsPanelState& state, const VersionsTabView& view, std::optional<VersionsAction>& action);

// ---- pure pieces

// `text` on one line: whole when it fits `max_width`, else the longest prefix of
// whole characters that fits together with "…", else "…" alone.
std::string truncate_to_width(std::string_view text, const std::function<float(std::string_view)>& measure,
                              float max_width);
std::string truncate_to_width(std::string_view text, ImFont* font, float size, float max_width);

// Elapsed whole seconds from `timestamp` to `now` (both Unix seconds, UTC).
std::string format_commit_age(std::int64_t now, std::int64_t timestamp);
std::string format_pull_request_age(std::int64_t elapsed_seconds);

// The commits of the branch that "main" cannot reach (all when "main" has no head).
std::vector<CommitRow> unpushed_commits(const std::vector<CommitRow>& commits, std::string_view current_branch,
                                        const std::set<std::string>& main_reachable);

// Stable order by display text: additions, removals, then modifications.
std::vector<core::diff::Change> sort_pending_changes(std::vector<core::diff::Change> changes);

// A pending row: its sign ('+', '-' or '~') and its text without the leading signs.
struct PendingRowText {
  char sign = '~';
  std::string text;
};
PendingRowText pending_row_text(std::string_view display_text);

// Keeps the entries whose branch still ends at the recorded head; `head_of`
// gives a branch's head as hexadecimal text, or none.
void prune_pending_pushed_heads(std::map<std::string, std::string>& heads,
                                const std::function<std::optional<std::string>(const std::string&)>& head_of);

// The entry a joiner's own push shows on its branch.
PullRequestRow local_pushed_row(const std::string& branch, const std::vector<CommitRow>& commits,
                                const std::optional<std::string>& peer_name);

// Which section heads the tab's body.
struct BranchSection {
  enum class Kind : std::uint8_t { None, StatusCard, ReadyToPush, PullRequestList } kind = Kind::None;
  std::size_t row = 0;  // the status card's pull request row
};
BranchSection branch_section(const VersionsTabView& view);

// The pull request title a push proposes.
std::string push_title(const VersionsTabView& view);
std::string status_card_text(const PullRequestRow& row);
// "Ready to push (1 commit)" / "Push 3 commits to main".
std::string ready_to_push_label(std::size_t n);
std::string push_button_label(std::size_t n);

}  // namespace ve::app
