// The Collab tab's requests and the starts of the session threads: hosting
// from the tab, resuming a saved session when a project opens, and joining by
// code from the tab, the welcome screen or a saved joiner record.
#include <imgui.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "collab/collab_area.hpp"
#include "app_log.hpp"
#include "project/project_session.hpp"
#include "shell_utils.hpp"
#include "ve/base/log.hpp"
#include "ve/base/time.hpp"
#include "ve/collab/relay_settings.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/collab/session_threads.hpp"
#include "ve/collab/ticket.hpp"
#include "ve/platform/folders.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace fs = std::filesystem;

fs::path CollabArea::collab_session_folder(const ProjectSession& session) {
  if (session.project_handle) return session.project_handle->dir;
  if (auto tmp = platform::temp_dir()) return *tmp;
  // Last resort when the platform names no temporary folder; this standard call throws when it
  // finds none either.
  return fs::temp_directory_path();
}

collab::Repaint collab_repaint(const std::shared_ptr<RepaintScheduler>& repaint) {
  // The callback keeps only a weak reference, so a session thread that outlives the window does
  // not keep the scheduler alive.
  std::weak_ptr<RepaintScheduler> weak = repaint;
  return [weak] {
    if (auto r = weak.lock()) r->request_repaint();
  };
}

void CollabArea::start_collab_host(const core::Project& project, const std::shared_ptr<RepaintScheduler>& repaint,
                                   const fs::path& folder, bool resumed) {
  collab_error.reset();
  // The saved record is read whether or not the session is resumed: a new session in the same
  // folder still reuses the host key and creation time found there. Only the session secret below
  // depends on `resumed`.
  std::optional<collab::CollabSessionMeta> saved = collab::CollabSessionMeta::load(folder);
  collab::NodeIdentity identity;
  // Without a record, or with one that yields no key, a new identity is generated.
  if (auto key = saved ? saved->host_key() : std::nullopt) {
    log()->info("Collab: reusing saved host identity");
    identity = collab::NodeIdentity::from_secret_bytes(*key);
  } else {
    identity = collab::NodeIdentity::generate();
  }
  const std::string key_hex = hex_encode_32(identity.secret);
  const base::UtcTime created_at = saved ? saved->created_at : base::utc_now();

  // Neither failure below stops the start: without a snapshot the host gets an empty optional, and
  // without a built document it gets an empty one.
  std::optional<std::vector<std::uint8_t>> snapshot;
  if (auto bytes = project::loro_serde::project_to_snapshot_bytes(project)) {
    snapshot = std::move(*bytes);
  } else {
    log()->warn("Failed to serialize project for collab: {}", bytes.error().to_string());
  }
  auto document = collab::SessionDocument::from_project(project);
  if (!document) log()->warn("Failed to build the session's project document: {}", document.error().to_string());
  collab_document = document ? *document : std::make_shared<collab::SessionDocument>();

  auto [tx, rx] = base::Channel<collab::CollabCommand>::bounded(collab::kCommandCapacity);
  // Assigning over an earlier session's sender drops it, and a session thread ends once its
  // command channel closes.
  collab_cmd_tx = std::move(tx);
  // Filled by position, so the order must match the struct. The identity is copied, not moved,
  // because the resumed secret is still worked out from it below.
  collab::HostInputs inputs{identity,
                            key_hex,
                            created_at,
                            project.id.value,
                            folder,
                            std::move(snapshot),
                            collab::collect_media_paths(project),
                            std::move(rx),
                            collab_event_sender(),
                            collab_repaint(repaint),
                            collab_document,
                            std::nullopt};
  // Only a resumed session keeps its code good; a new one gets a new secret,
  // so that the code of an ended session admits nobody.
  if (resumed && saved) inputs.session_secret = collab::saved_session_secret(saved->session_code, identity);
  inputs.relay = collab::load_relay_settings();
  try {
    // The lambda copies only the pointer, so the inputs live until the thread moves them out. That
    // move empties them, so the body can run just once.
    auto held = std::make_shared<collab::HostInputs>(std::move(inputs));
    session_threads.spawn("collab-host", [held, resumed] {
      (resumed ? collab::collab_host_thread : collab::collab_session_thread)(std::move(*held));
    });
  } catch (const std::runtime_error& e) {
    log()->error("Could not start the collaboration thread: {}", e.what());
    // No thread will read the channel, so the sender goes too, and the status the caller set to
    // Starting falls back to Offline.
    collab_cmd_tx.reset();
    collab_status = CollabStatus::Offline;
  }
}

void CollabArea::end_session_threads(std::chrono::milliseconds limit) {
  // Closing the channel has to come first: it is what tells a running thread to end, and joining
  // before it would use up the whole limit.
  collab_cmd_tx.reset();
  if (!session_threads.join_all_within(limit))
    log()->warn("A collaboration session thread was still ending after {} ms; not waited for", limit.count());
}

void CollabArea::spawn_collab_join(const std::string& code, collab::Repaint repaint_handle,
                                   const std::string& log_tag) {
  collab_error.reset();
  collab::EventSender events = collab_event_sender();
  auto [tx, rx] = base::Channel<collab::CollabCommand>::bounded(collab::kCommandCapacity);
  collab_cmd_tx = std::move(tx);
  // A joiner starts from an empty document, not from the open project as the host does;
  // on_snapshot_pushed later merges the pushed project into it.
  collab_document = std::make_shared<collab::SessionDocument>();
  collab::JoinInputs inputs{code,          log_tag,           std::move(repaint_handle),
                            std::move(rx), std::move(events), collab_document};
  inputs.relay = collab::load_relay_settings();
  try {
    auto held = std::make_shared<collab::JoinInputs>(std::move(inputs));
    session_threads.spawn("collab-join", [held] { collab::collab_join_thread(std::move(*held)); });
  } catch (const std::runtime_error& e) {
    log()->error("Could not start the collaboration thread: {}", e.what());
  }
}

// Both times start out equal; on_joined_session moves last_active_at on once the host has let the
// joiner in. It also reads the sync mode back: Live is not Branch, so collab_branch_mode becomes
// false. A failed save is only logged and the join goes on.
void CollabArea::write_joiner_record(const fs::path& folder, const std::string& code) {
  collab::CollabSessionMeta meta;
  meta.version = 1;
  meta.role = "joiner";
  meta.session_code = code;
  meta.created_at = base::utc_now();
  meta.last_active_at = meta.created_at;
  meta.sync_mode = collab::SyncMode::Live;
  if (auto saved = meta.save(folder); !saved) log()->warn("Failed to write collab_session.json: {}", saved.error());
}

void CollabArea::apply_collab_action(CollabEditor& editor, CollabAction action) {
  // The chain has no final else, so a request type without a branch here compiles and does
  // nothing.
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, CollabRequest::StartSession>) {
          log()->info("Starting collaboration session...");
          // Set before the start, because start_collab_host puts the status back to Offline when
          // no thread can be had; the other way round the tab would stay at Starting.
          collab_status = CollabStatus::Starting;
          start_collab_host(editor.session.project(), editor.repaint, collab_session_folder(editor.session), false);
        } else if constexpr (std::is_same_v<T, CollabRequest::EndSession>) {
          log()->info("Ending collaboration session");
          // Stop has to go out while the sender still exists. Its result can be ignored, since
          // dropping the sender closes the channel and that ends the thread as well.
          if (collab_cmd_tx) (void)collab_cmd_tx->send(collab::command::Stop{});
          collab_cmd_tx.reset();
          // The tab is cleared at once instead of waiting for the thread's SessionEnded event;
          // on_session_ended then clears the same fields again and removes the saved record.
          collab_status = CollabStatus::Offline;
          collab_session_code.reset();
          collab_peers.clear();
        } else if constexpr (std::is_same_v<T, CollabRequest::Join>) {
          log()->info("Joining session with code: {}", collab::ticket::code_for_log(a.code));
          collab_status = CollabStatus::Connecting;
          const fs::path folder = collab_session_folder(editor.session);
          // Written before the thread starts, as spawn_collab_join leaves the folder and the
          // record to its caller.
          write_joiner_record(folder, a.code);
          spawn_collab_join(a.code, collab_repaint(editor.repaint), "collab-joiner");
        } else if constexpr (std::is_same_v<T, CollabRequest::CopyCode>) {
          if (!collab_session_code) return;
          ImGui::SetClipboardText(collab_session_code->c_str());
          log()->info("Copied session code to clipboard");
        }
      },
      action.value);
}

}  // namespace ve::app
