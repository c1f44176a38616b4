// Version-control messages from peers: mirrored pull requests and, on the
// host, a joiner's submitted edit turned into a branch, a commit and a pull
// request into "main". Repository work only: the open project is not touched.
#include <fmt/format.h>

#include "collab/collab_area.hpp"
#include "app_log.hpp"
#include "project/project_session.hpp"
#include "ve/base/log.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

// Handles one decoded peer message by the type its variant holds. A branch push is only logged, a
// pull request is mirrored into the local repository, a status update is applied only on a joiner
// and only when from_host is set, and a submitted edit goes to accept_peer_edit. Failures end in
// the log; nothing is returned to the caller.
void CollabArea::handle_vcs_message(ProjectSession& session, const collab::VcsMessage& message, bool from_host) {
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, collab::PushBranch>) {
          log()->info("Peer {} pushed branch: {}", m.peer, m.branch);
        } else if constexpr (std::is_same_v<T, collab::CreatePullRequest>) {
          log()->info("Peer created PR: {} ({} \xE2\x86\x92 {}) by {}", m.title, m.source_branch, m.target_branch,
                      m.author);
          // The names come from the peer and may name files in the repository, so they are checked
          // before any repository call. The rule also refuses a name such as "feature/x", because
          // of its slash.
          if (!is_plain_peer_name(m.source_branch) || !is_plain_peer_name(m.target_branch)) {
            log()->warn("Ignored a peer's pull request: its branch names are not plain names");
            return;
          }
          // With no project open there is no repository to mirror into, so the message is dropped.
          if (!session.project_handle) return;
          if (auto pr = session.project_handle->vcs.create_pull_request(m.source_branch, m.target_branch, m.title); !pr)
            log()->warn("Failed to create remote PR locally: {}", pr.error().to_string());
        } else if constexpr (std::is_same_v<T, collab::PullRequestUpdate>) {
          log()->info("Peer updated PR {}: {}", m.id, m.status);
          if (!is_plain_peer_name(m.id)) {
            log()->warn("Ignored a peer's pull-request update: its id is not a plain name");
            return;
          }
          // Only the host decides what is merged, approved or closed: its own
          // user does so in its own editor, and joiners follow the host alone.
          if (collab_is_host || !from_host) {
            log()->warn("Ignored a pull-request update from a peer that is not the session's host");
            return;
          }
          if (!session.project_handle) return;
          // The status must match one of three exact strings; any other text falls through and
          // changes nothing.
          if (m.status == "closed") {
            (void)session.project_handle->vcs.close_pull_request(m.id);
          } else if (m.status == "merged") {
            if (auto merged = session.project_handle->merge_pull_request_smart(m.id); !merged)
              log()->warn("remote-driven PR merge {} failed: {}", m.id, merged.error().to_string());
          } else if (m.status == "approved") {
            (void)session.project_handle->vcs.approve_pull_request(m.id);
          }
        } else if constexpr (std::is_same_v<T, collab::SubmitPeerEdit>) {
          accept_peer_edit(session, m);
        }
      },
      message.value);
}

// Stores a peer's whole project as a commit on that peer's own branch, then opens a pull request
// for it. The handle has to switch branches to do so, so the branch it was on is remembered and
// checked out again before the pull request is made.
void CollabArea::accept_peer_edit(ProjectSession& session, const collab::SubmitPeerEdit& edit) {
  log()->info("[branch-mode/host] received SubmitPeerEdit from {} ({} loro bytes)", edit.from, edit.snapshot.size());
  // Decoded before any repository call, so a snapshot that cannot be read leaves branches and
  // commits as they were.
  auto peer_project = project::loro_serde::project_from_snapshot_bytes(edit.snapshot);
  if (!peer_project) {
    log()->error("[branch-mode/host] could not decode peer snapshot from {}: {}", edit.from,
                 peer_project.error().to_string());
    return;
  }
  if (!session.project_handle) return;
  project::ProjectHandle& handle = *session.project_handle;
  // Derived from the sender's text, so "Ann Lee" gives "peer-AnnLee", and a later edit from the
  // same sender lands on the same branch.
  const std::string branch = peer_branch_name(edit.from);
  const std::string previous = handle.vcs.current_branch();

  // A branch without a head commit gives the peer branch nothing to fork from, so a first commit
  // is made here.
  if (!handle.vcs.head_commit_id_for_branch(previous)) {
    std::string state = session.project().to_json().value_or(std::string{});
    if (auto done = handle.commit("Initial commit (auto, before accepting peer PR)", state); !done) {
      log()->warn("[branch-mode/host] auto-commit on '{}' failed: {} \xE2\x80\x94 cannot accept peer PR", previous,
                  done.error().to_string());
      return;
    }
    log()->info("[branch-mode/host] auto-committed host state on '{}' so peer branch can fork", previous);
  }
  // A failed listing leaves this false; create_branch is then tried, and its own result decides
  // whether to go on.
  bool exists = false;
  if (auto branches = handle.vcs.list_branches())
    exists = std::find(branches->begin(), branches->end(), branch) != branches->end();
  if (!exists) {
    if (auto made = handle.create_branch(branch); !made) {
      log()->warn("[branch-mode/host] create_branch({}) failed: {}", branch, made.error().to_string());
      return;
    }
  }
  if (auto out = handle.checkout(branch); !out) {
    log()->warn("[branch-mode/host] checkout({}) failed: {}", branch, out.error().to_string());
    return;
  }
  // Must follow the checkout, so that the commit lands on the peer branch. There is no early
  // return on failure, because the handle still has to go back to `previous`.
  if (auto done = handle.commit_project(edit.message, *peer_project); !done)
    log()->warn("[branch-mode/host] commit on peer branch failed: {}", done.error().to_string());
  if (auto back = handle.checkout(previous); !back)
    log()->warn("[branch-mode/host] checkout({}) failed: {}", previous, back.error().to_string());
  auto pr = handle.vcs.create_pull_request(branch, "main", edit.message);
  if (!pr) {
    log()->warn("[branch-mode/host] create_pull_request failed: {}", pr.error().to_string());
    return;
  }
  log()->info("[branch-mode/host] created PR {} from {} -> main", pr->id, branch);
  // Counted only once the pull request exists; a failed creation has returned above.
  ++collab_pending_prs;
}

}  // namespace ve::app
