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

#include "collab/versions_view.hpp"
#include "ve/core/diff.hpp"

namespace ve::app {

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
