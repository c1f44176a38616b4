#pragma once
// The editor's side of a collaboration session and of the project's version
// history: what the Collab tab, the Versions tab and the "Diff View" window
// show, and the channel ends the session threads talk through. The App owns
// one and hands its methods the open project, the preview and the media
// pictures they change.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collab/collab_view.hpp"
#include "collab/versions_view.hpp"
#include "repaint.hpp"
#include "ve/base/channel.hpp"
#include "ve/base/thread.hpp"
#include "ve/collab/commands.hpp"
#include "ve/collab/session_document.hpp"
#include "ve/collab/vcs_message.hpp"

namespace ve::app {

class ProjectSession;
class PreviewArea;
struct MediaArea;
class TextureCache;

// What the session's rules change beside the area: the open project, the
// preview that shows it and the pool's pictures. The shell hands them in.
struct CollabEditor {
  ProjectSession& session;
  PreviewArea& preview;
  MediaArea& media;
  TextureCache* textures;
  std::shared_ptr<RepaintScheduler> repaint;
};

// Asks the window for a frame through `repaint`, from any thread; nothing once it is gone.
collab::Repaint collab_repaint(const std::shared_ptr<RepaintScheduler>& repaint);

struct CollabArea {
  using Clock = std::chrono::steady_clock;

  // The session threads. Each ends once its command channel closes; the
  // editor's exit closes it and waits (end_session_threads). Declared first,
  // so that it goes last, after the channel.
  base::ThreadGroup session_threads;
  // Closes the running session's command channel and waits at most `limit`
  // for every session thread to end; a join still connecting ends only at its
  // own deadline and is not waited for past the limit.
  void end_session_threads(std::chrono::milliseconds limit);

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
  // Set off the UI thread when the project copy handed over for shipping did
  // not fit in the command channel; the next check ships it again.
  std::shared_ptr<std::atomic<bool>> ship_refused = std::make_shared<std::atomic<bool>>(false);

  // A peer's pushed project, merged into the session document and read back.
  struct PushedProject {
    project::loro_serde::DocResult<core::Project> project;
    std::optional<core::Project> baseline;  // its copy for the committed baseline
    bool missing_changes = false;           // the failure is changes this editor let pass
    std::size_t bytes = 0;
    // The media whose path, as merged, names no file here: looked up with the
    // merge, since a pool of a thousand files takes milliseconds to look at.
    std::set<std::string> missing_media;
  };
  // The merge of a pushed project runs on a thread of its own: at 2,000 clips
  // it takes tens of milliseconds. Until it lands, the session's later events
  // wait in their channel, so they keep their order, and nothing is shipped,
  // so the document never takes the project from before the merge.
  std::optional<base::Receiver<PushedProject>> pushed_merge_rx;
  // The document and the session's revision once the last merged project
  // landed: while both stand, the editor's project is as that merge left it.
  std::weak_ptr<collab::SessionDocument> landed_in;
  std::uint64_t landed_revision = 0;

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

  // ---- the session's rules (collab_events.cpp, collab_vcs.cpp, collab_actions.cpp)
  void mark_missing_media(const core::Project& project);
  // Applies every waiting event, in arrival order; used by the frame and by
  // the side panel before it draws the Collab tab, so both follow one set of rules.
  void handle_collab_event(CollabEditor& editor);
  void apply_collab_event(CollabEditor& editor, collab::CollabEvent event);
  // The open project's folder, or the private temporary folder without one.
  static std::filesystem::path collab_session_folder(const ProjectSession& session);
  // Starts the host thread for the open project; `resumed` for a saved host record.
  void start_collab_host(const core::Project& project, const std::shared_ptr<RepaintScheduler>& repaint,
                         const std::filesystem::path& folder, bool resumed);
  // Starts a joiner thread; the caller has prepared the folder and the record.
  void spawn_collab_join(const std::string& code, collab::Repaint repaint_handle, const std::string& log_tag);
  static void write_joiner_record(const std::filesystem::path& folder, const std::string& code);
  // Carries out the Collab tab's request after it was drawn.
  void apply_collab_action(CollabEditor& editor, CollabAction action);
  // A received version-control message (already decoded). `from_host` says
  // whether its sender is the session's host; on the host it is false.
  void handle_vcs_message(ProjectSession& session, const collab::VcsMessage& message, bool from_host);
  // The host's turn of a joiner's submitted edit into a branch, a commit and a
  // pull request into "main".
  void accept_peer_edit(ProjectSession& session, const collab::SubmitPeerEdit& edit);
  // The session events' effects, one method per event.
  void on_session_started(const core::Project& project, const std::string& code, const std::string& short_id);
  void on_joined_session(const core::Project& project, const std::string& short_id);
  void on_peer_connected(const std::string& id, bool is_host);
  void on_peer_disconnected(const std::string& id);
  void on_session_ended(const core::Project& project);
  void on_collab_error(const std::string& text);
  // Starts the merge of a pushed project off the UI thread.
  void on_snapshot_pushed(CollabEditor& editor, std::vector<std::uint8_t> bytes);
  // Takes the merge's result in when it has ended; false while it runs.
  bool land_pushed_merge(CollabEditor& editor);
  void apply_pushed_project(CollabEditor& editor, PushedProject pushed);
  void on_blobs_available(CollabEditor& editor, const std::map<std::string, std::string>& blobs);

  // ---- version control (versions_actions.cpp)
  // Carries out the Versions tab's request; outcomes are log lines only.
  void apply_versions_action(CollabEditor& editor, VersionsAction action);
  // Tells the session's peers; logged and dropped when no session runs.
  void broadcast_vcs(collab::VcsMessage message);

  // The merges' threads; joined when the area goes (declared last, so first).
  base::ThreadGroup merge_threads;
};

}  // namespace ve::app
