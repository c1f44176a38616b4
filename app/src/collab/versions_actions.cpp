// The Versions tab's requests, carried out after the tab was drawn. Every
// outcome is a log line; nothing here shows a dialog.
#include <fmt/format.h>

#include "collab/collab_area.hpp"
#include "app_log.hpp"
#include "preview/preview_area.hpp"
#include "project/project_session.hpp"
#include "collab/version_compare.hpp"
#include "ve/base/log.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/storage.hpp"

namespace ve::app {

namespace {

// First eight hexadecimal digits of the id, used for log text only.
std::string short_hex(const project::ObjectId& id) { return project::storage::hash_to_hex(id).substr(0, 8); }

// A branch's head state: its head commit's record, then the state it names.
std::optional<base::Bytes> head_state(const project::VersionControl& vcs, const std::string& branch) {
  // Each lookup can fail, beginning with a branch that has no head commit; every failure becomes
  // nullopt, so the caller sees only that the state could not be had.
  auto head = vcs.head_commit_id_for_branch(branch);
  if (!head) return std::nullopt;
  auto commit = project::version::read_commit(vcs.objects(), *head);
  if (!commit) return std::nullopt;
  auto state = project::storage::read_object(vcs.objects(), commit->state);
  if (!state) return std::nullopt;
  return std::move(*state);
}

// Takes the id as hexadecimal text, as the tab's diff request carries it. Text that does not
// convert gives nullopt, just like a commit whose state cannot be loaded.
std::optional<base::Bytes> commit_state(const project::VersionControl& vcs, const std::string& hex) {
  auto id = project::storage::hex_to_hash(hex);
  if (!id) return std::nullopt;
  auto state = vcs.state_at_commit(*id);
  if (!state) return std::nullopt;
  return std::move(*state);
}

}  // namespace

// Encodes a message and queues it for the session. Without a session it only logs a warning, so
// callers may use it after purely local work, as the pull-request actions do.
void CollabArea::broadcast_vcs(collab::VcsMessage message) {
  if (!collab_cmd_tx) {
    log()->warn("[broadcast_vcs] no active collab session \xE2\x80\x94 message not sent");
    return;
  }
  collab::Bytes bytes = message.encode();
  log()->info("[broadcast_vcs] queueing {} ({} bytes)", message.name(), bytes.size());
  // A result that tests true is the failure case here. The message is then not retried;
  // is_connected only chooses whether the log speaks of a full or a closed channel.
  if (collab_cmd_tx->try_send(collab::command::BroadcastVcs{std::move(bytes)}))
    log()->warn("Failed to queue VCS broadcast: {}",
                collab_cmd_tx->is_connected() ? "sending on a full channel" : "sending on a closed channel");
}

// Carries out one action from the Versions tab; without an open project nothing runs. The lambdas
// hold the steps that several actions share. Creating a branch, checking one out and merging first
// commit pending edits and stop if that fails, because what follows may replace the open project.
// Actions that other peers should hear of end in broadcast_vcs, after the local repository work.
void CollabArea::apply_versions_action(CollabEditor& editor, VersionsAction action) {
  ProjectSession& session = editor.session;
  if (!session.project_handle) {
    log()->warn("Versions action ignored: no project open");
    return;
  }
  project::ProjectHandle& handle = *session.project_handle;

  // Makes the project that is open at the time of the call the committed baseline, in the session
  // and in its saved form. It therefore has to run after a commit or after the new project is in
  // place, not before.
  auto rebaseline = [&session] {
    session.set_committed_baseline(session.project());
    session.save_committed_baseline();
  };
  // The open project as the JSON a commit stores; refused rather than
  // committing an empty state in its place.
  auto project_json = [&session]() -> std::expected<std::string, std::string> {
    auto json = session.project().to_json();
    if (!json) return std::unexpected(json.error().to_string());
    return std::move(*json);
  };
  // Commits pending edits before the open project is replaced. False when
  // there were edits and they could not be committed: the caller stops, so
  // the edits are not lost.
  auto auto_commit = [&](const char* message, const char* failure) -> std::optional<bool> {
    // The optional has three outcomes: false means there was nothing to commit, true means a
    // commit was made, and nullopt means the commit failed. Callers must test the optional itself
    // and not the bool in it, or a project without edits would count as a failure.
    if (!session.has_uncommitted_changes()) return false;  // nothing was needed
    auto json = project_json();
    if (!json) {
      // The format text is a parameter and not a constant, so fmt needs it wrapped in runtime.
      // Each caller's text has one {} for the error.
      log()->warn(fmt::runtime(failure), json.error());
      log()->error("Commit failed: {}", json.error());
      return std::nullopt;
    }
    if (auto done = handle.commit(message, *json); !done) {
      log()->warn(fmt::runtime(failure), done.error().to_string());
      return std::nullopt;
    }
    return true;
  };
  // The open project replaced by a branch's state; the preview follows.
  auto replace_project = [&](core::Project next) {
    // The follow-up callback is empty because the branch and checkout actions call rebaseline
    // themselves afterwards; the merge passes rebaseline as the callback instead.
    session.replace(std::move(next), ProjectSession::Replacement::NewState, [] {});
  };

  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, VersionsAction::CommitChanges>) {
          auto json = project_json();
          if (!json) {
            log()->error("Commit failed: {}", json.error());
            return;
          }
          auto id = handle.commit(a.message, *json);
          if (!id) {
            log()->error("Commit failed: {}", id.error().to_string());
            return;
          }
          log()->info("Committed: {} ({})", a.message, short_hex(*id));
          // Only reached once the commit is stored; both failures above return with the baseline
          // unchanged.
          rebaseline();
        } else if constexpr (std::is_same_v<T, VersionsAction::CreateBranch>) {
          log()->info("[vcs] CreateBranch action: name='{}'", a.name);
          // Pending edits are committed on the current branch before the new one is made from it.
          const auto committed = auto_commit("Auto-save before branch", "Auto-commit before branch failed: {}");
          if (!committed) {
            log()->error("[vcs] branch '{}' not created: the pending changes could not be committed", a.name);
            return;
          }
          if (auto made = handle.create_branch(a.name); !made) {
            log()->error("[vcs] branch creation failed: {}", made.error().to_string());
            // The auto-commit may already have stored the pending edits, so the baseline is
            // renewed even though no branch was made.
            rebaseline();
            return;
          }
          log()->info("[vcs] created branch '{}'", a.name);
          // Creating a branch does not by itself load it here; this checkout makes the switch and
          // yields the state bytes decoded below.
          auto state = handle.checkout(a.name);
          if (!state) {
            log()->error("[vcs] checkout after branch creation failed: {}", state.error().to_string());
            rebaseline();
            return;
          }
          if (auto next = core::Project::from_json_slice(*state)) replace_project(std::move(*next));
          log()->info("[vcs] switched to new branch '{}' (current_branch is now '{}')", a.name,
                      handle.vcs.current_branch());
          rebaseline();
        } else if constexpr (std::is_same_v<T, VersionsAction::Checkout>) {
          log()->info("[vcs] Checkout action: branch='{}'", a.branch);
          // Has to be read before the checkout, which changes the current branch; the log line
          // further down names it.
          const std::string previous = handle.vcs.current_branch();
          const auto committed = auto_commit("Auto-save before checkout", "Auto-commit before checkout failed: {}");
          if (!committed) {
            log()->error("[vcs] checkout({}) not done: the pending changes could not be committed", a.branch);
            return;
          }
          auto state = handle.checkout(a.branch);
          if (!state) {
            log()->error("[vcs] checkout({}) failed: {}", a.branch, state.error().to_string());
            // The open project is still the one from before, and its edits may just have been
            // committed, so it becomes the baseline.
            rebaseline();
            return;
          }
          if (auto next = core::Project::from_json_slice(*state)) {
            replace_project(std::move(*next));
            log()->info("[vcs] checked out branch '{}' (was on '{}')", a.branch, previous);
          } else {
            log()->warn("[vcs] checkout({}): VCS returned state but it didn't deserialize as Project", a.branch);
          }
          rebaseline();
        } else if constexpr (std::is_same_v<T, VersionsAction::DiffCommits>) {
          auto old_state = commit_state(handle.vcs, a.old_id);
          auto new_state = commit_state(handle.vcs, a.new_id);
          // Both states are needed; if either is missing, the diff view that was set before stays
          // as it is.
          if (!old_state || !new_state) {
            log()->error("Failed to load commit states for diff");
            return;
          }
          const std::string old_short = a.old_id.substr(0, 8);
          const std::string new_short = a.new_id.substr(0, 8);
          diff_view = compare_versions(*old_state, *new_state, fmt::format("Commit {}", old_short),
                                       fmt::format("Commit {}", new_short));
          log()->info("Opened diff view: {} \xE2\x86\x92 {}", old_short, new_short);
        } else if constexpr (std::is_same_v<T, VersionsAction::SubmitPullRequest>) {
          const std::string source = handle.vcs.current_branch();
          // Without a session, or as host, the pull request is made in the local repository. A
          // joiner instead sends its whole project to the host, where accept_peer_edit makes the
          // branch, the commit and the pull request.
          if (!collab_cmd_tx || collab_is_host) {
            if (session.has_uncommitted_changes()) {
              if (auto done = handle.commit_project("Auto-save before pull request", session.project()); !done)
                log()->warn("Auto-commit before PR failed: {}", done.error().to_string());
            }
            auto pr = handle.vcs.create_pull_request(source, a.target, a.title);
            if (!pr) {
              log()->error("Failed to create pull request: {}", pr.error().to_string());
              return;
            }
            log()->info("Created PR: {} ({} \xE2\x86\x92 {})", a.title, source, a.target);
            // Built from the stored pull request and not from the request's fields, so peers get
            // the names, title and author as the repository recorded them.
            broadcast_vcs(collab::VcsMessage{
                collab::CreatePullRequest{pr->source_branch, pr->target_branch, pr->title, pr->author}});
            return;
          }
          // Encoded before the local commit, so a project that cannot be encoded leaves the
          // joiner's repository untouched.
          auto snapshot = project::loro_serde::project_to_snapshot_bytes(session.project());
          if (!snapshot) {
            log()->error("[pr-submit/joiner] the project could not be encoded for the host: {}",
                         snapshot.error().to_string());
            return;
          }
          if (session.has_uncommitted_changes()) {
            if (auto done = handle.commit_project(fmt::format("Submitted PR: {}", a.title), session.project()); !done)
              log()->warn("Auto-commit before PR submit failed: {}", done.error().to_string());
          }
          // Becomes the host's branch name through peer_branch_name: the fallback "peer" would
          // give "peer-peer".
          const std::string from = collab_local_id.value_or("peer");
          log()->info("[pr-submit/joiner] sending SubmitPeerEdit to host: '{}' ({} loro bytes)", a.title,
                      snapshot->size());
          // The title travels as the edit's message, which the host uses both as commit message
          // and as pull-request title.
          broadcast_vcs(collab::VcsMessage{collab::SubmitPeerEdit{from, a.title, std::move(*snapshot)}});
          // Read after the commit above, so that the recorded head includes it when it succeeded.
          // The entry is kept per source branch.
          if (auto head = handle.vcs.head_commit_id_for_branch(source))
            pending_pushed_heads[source] = project::storage::hash_to_hex(*head);
        } else if constexpr (std::is_same_v<T, VersionsAction::MergePullRequest>) {
          // Looked up before anything is committed: an unknown id changes nothing, and the target
          // branch is needed to tell whether the merge affects the open project.
          auto pr = handle.vcs.get_pull_request(a.id);
          if (!pr) {
            log()->error("Failed to merge PR {}: {}", a.id, pr.error().to_string());
            return;
          }
          // Must be read before the merge, which can leave the handle on another branch.
          const std::string previous = handle.vcs.current_branch();
          const bool into_current = pr->target_branch == previous;
          // Tests the optional, so a project without pending edits goes on to the merge.
          if (!auto_commit("Auto-save before merge", "Auto-commit before merge failed: {}")) {
            log()->error("Failed to merge PR {}: the pending changes could not be committed", a.id);
            return;
          }
          auto merged = handle.merge_pull_request_smart(a.id);
          if (!merged) {
            log()->error("Failed to merge PR {}: {}", a.id, merged.error().to_string());
            return;
          }
          log()->info("Merged PR {}", a.id);
          if (into_current) {
            // The merge changed the branch that is open, so its result becomes the open project. A
            // merged project without a path takes the handle's directory.
            core::Project next = std::move(merged->project);
            if (!next.path) next.path = handle.dir;
            session.replace(std::move(next), ProjectSession::Replacement::NewState, rebaseline);
          } else if (handle.vcs.current_branch() != previous) {
            // The merge went to another branch's head; the open project still
            // belongs to the branch it came from, so the handle goes back there.
            if (auto back = handle.checkout(previous); !back)
              log()->error("[vcs] checkout({}) after merge failed: {}", previous, back.error().to_string());
          }
          // handle_vcs_message compares this text exactly, and a receiving joiner acts on it only
          // if the sender is the host.
          broadcast_vcs(collab::VcsMessage{collab::PullRequestUpdate{a.id, "merged"}});
        } else if constexpr (std::is_same_v<T, VersionsAction::ClosePullRequest>) {
          auto pr = handle.vcs.close_pull_request(a.id);
          if (!pr) {
            log()->error("Failed to close PR: {}", pr.error().to_string());
            return;
          }
          log()->info("Closed PR: {}", pr->title);
          broadcast_vcs(collab::VcsMessage{collab::PullRequestUpdate{a.id, "closed"}});
        } else if constexpr (std::is_same_v<T, VersionsAction::OpenPullRequestDiff>) {
          auto pr = handle.vcs.get_pull_request(a.id);
          // These stay empty when the lookup fails or a branch has no readable head state, so one
          // test below covers all these cases.
          std::optional<base::Bytes> source, target;
          if (pr) {
            source = head_state(handle.vcs, pr->source_branch);
            target = head_state(handle.vcs, pr->target_branch);
          }
          if (!pr || !source || !target) {
            log()->error("Failed to resolve PR {} for diff view", a.id);
            return;
          }
          // The target is the old side and the source the new one, so "added" means added by the
          // pull request. The two heads are compared directly, so changes made only on the target
          // show up too, in reverse.
          diff_view = compare_versions(*target, *source, fmt::format("{} (target)", pr->target_branch),
                                       fmt::format("{} (PR)", pr->source_branch));
          log()->info("Opened PR diff: {} \xE2\x86\x92 {}", pr->source_branch, pr->target_branch);
        }
      },
      action.value);
}

}  // namespace ve::app
