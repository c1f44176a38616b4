#pragma once
// The editor's side of a collaboration session and of the project's version
// history: what the Collab tab, the Versions tab and the "Diff View" window
// show, and the channel ends the session threads talk through. The App owns
// one; the session's rules that need the open project stay on the App.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collab/collab_view.hpp"
#include "collab/versions_view.hpp"
#include "ve/base/channel.hpp"
#include "ve/base/thread.hpp"
#include "ve/collab/commands.hpp"
#include "ve/collab/session_document.hpp"

namespace ve::app {

struct CollabArea {
  using Clock = std::chrono::steady_clock;

  // ---- the session as the Collab tab shows it (ui/collab_tab.cpp, collab_events.cpp)
  CollabStatus collab_status = CollabStatus::Offline;
  std::string collab_join_code;
  std::vector<CollabPeerEntry> collab_peers;
  std::optional<std::string> collab_session_code;
  double collab_sync_progress = 1.0;
  std::uint64_t collab_pending_prs = 0;
  float collab_copied_timer = 0.0f;
  bool collab_show_join_input = false;
  bool collab_branch_mode = false;
  // Why the last start or join failed, shown in the Collab tab until the next one.
  std::optional<std::string> collab_error;
  // Media file name -> the local file it was last linked to.
  std::map<std::string, std::string> collab_blob_paths;
  // Media whose peer-supplied path matched no local file or received blob:
  // never read, offered or uploaded.
  std::set<std::string> collab_missing_media;
  // The events of the session threads: each thread gets a sending end.
  std::optional<collab::EventSender> collab_event_tx;
  std::optional<collab::EventReceiver> collab_event_rx;
  // A new sending end of the event channel (made on first use).
  collab::EventSender collab_event_sender();
  // The session's project document, shared with the session thread; made when
  // a session starts or is joined.
  std::shared_ptr<collab::SessionDocument> collab_document;
  // The running session's command channel; absent while no session runs.
  std::optional<base::Sender<collab::CollabCommand>> collab_cmd_tx;
  bool collab_is_host = false;
  std::optional<std::string> collab_local_id;
  // When the frame last looked for a project change to ship, and last shipped one.
  std::optional<Clock::time_point> last_snapshot_check;
  std::optional<Clock::time_point> last_snapshot_sent;

  // A peer's pushed project, merged into the session document and read back.
  struct PushedProject {
    project::loro_serde::DocResult<core::Project> project;
    std::optional<core::Project> baseline;  // its copy for the committed baseline
    bool missing_changes = false;           // the failure is changes this editor let pass
    std::size_t bytes = 0;
  };
  // The merge of a pushed project runs on a thread of its own: at 2,000 clips
  // it takes tens of milliseconds. Until it lands, the session's later events
  // wait in their channel, so they keep their order, and nothing is shipped,
  // so the document never takes the project from before the merge.
  std::optional<base::Receiver<PushedProject>> pushed_merge_rx;

  // ---- version control (ui/side_panel.cpp, versions_actions.cpp)
  VersionsPanelState versions_panel;
  VersionsViewCache versions_cache;
  // How often the pending changes were worked out: once per change of the
  // project or its baseline, not once per frame.
  std::uint64_t pending_diffs_run = 0;
  // Branch → head (hexadecimal) a joiner pushed to the host, until the head moves.
  std::map<std::string, std::string> pending_pushed_heads;
  // The "Diff View" window's comparison; absent while the window is closed.
  std::optional<DiffViewState> diff_view;

  // The merges' threads; joined when the area goes (declared last, so first).
  base::ThreadGroup merge_threads;
};

}  // namespace ve::app
