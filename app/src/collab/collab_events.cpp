// What the editor does with the collaboration threads' events: the session
// bookkeeping behind the Collab tab, the saved record's touch points, pushed
// project snapshots and the relinking of media copied from the host.
#include <fmt/format.h>
#include <unistd.h>
#include <fmt/std.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "collab/collab_area.hpp"
#include "app_log.hpp"
#include "media/media_area.hpp"
#include "preview/preview_area.hpp"
#include "project/project_session.hpp"
#include "ve/base/log.hpp"
#include "ve/base/time.hpp"
#include "ve/base/utf8.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/collab/ticket.hpp"
#include "ve/platform/folders.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

std::string file_name_text(const fs::path& p) { return base::utf8::from_lossy(p.filename().native()); }

void take_sync_mode(const collab::CollabSessionMeta& meta, bool& branch_mode) {
  if (meta.sync_mode) branch_mode = *meta.sync_mode == collab::SyncMode::Branch;
}

// With a session document the pushed bytes are merged, so that work done
// here since the last shipment is kept; the project read back and its copy
// for the baseline are made here too, off the UI thread.
bool names_no_file(const fs::path& path) {
  std::error_code ec;
  return !fs::is_regular_file(path, ec);
}

// `local` is the editor's project as the push came, with what was edited here
// since the last shipment: the document takes that in before the push, so
// that the merge keeps it instead of putting the shipped state back.
CollabArea::PushedProject merge_pushed(collab::SessionDocument* document, std::span<const std::uint8_t> bytes,
                                       const core::Project* local, collab::SessionDocument::Local since) {
  CollabArea::PushedProject out{document ? (local ? document->merge(bytes, *local, since) : document->merge(bytes))
                                         : project::loro_serde::project_from_snapshot_bytes(bytes),
                                std::nullopt, false, bytes.size()};
  if (out.project) {
    out.baseline = *out.project;
    for (const auto& [id, item] : out.project->media_pool)
      if (names_no_file(item.path)) out.missing_media.insert(out.missing_media.end(), id);
  } else {
    out.missing_changes = document && document->missing_changes();
  }
  return out;
}

// Whether the two pools hold the same media ids.
bool same_media_ids(const core::Project& a, const core::Project& b) {
  return std::equal(a.media_pool.begin(), a.media_pool.end(), b.media_pool.begin(), b.media_pool.end(),
                    [](const auto& x, const auto& y) { return x.first == y.first; });
}

fs::path collab_named_folder() {
  auto base = platform::temp_dir();
  return (base ? *base : fs::temp_directory_path()) / "ve-collab-named";
}

}  // namespace

void CollabArea::handle_collab_event(CollabEditor& editor) {
  if (!collab_event_rx) return;
  while (true) {
    if (pushed_merge_rx && !land_pushed_merge(editor)) return;  // the later events wait for it
    auto next = collab_event_rx->try_recv();
    auto* event = std::get_if<collab::CollabEvent>(&next);
    if (!event) return;
    apply_collab_event(editor, std::move(*event));
  }
}

void CollabArea::apply_collab_event(CollabEditor& editor, collab::CollabEvent event) {
  namespace ev = collab::event;
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::SessionStarted>) {
          on_session_started(editor.session.project(), e.code, e.short_id);
        } else if constexpr (std::is_same_v<T, ev::JoinedSession>) {
          on_joined_session(editor.session.project(), e.short_id);
        } else if constexpr (std::is_same_v<T, ev::PeerConnected>) {
          on_peer_connected(e.peer_id, e.is_host);
        } else if constexpr (std::is_same_v<T, ev::PeerDisconnected>) {
          on_peer_disconnected(e.peer_id);
        } else if constexpr (std::is_same_v<T, ev::SessionEnded>) {
          on_session_ended(editor.session.project());
        } else if constexpr (std::is_same_v<T, ev::VcsReceived>) {
          auto message = collab::VcsMessage::decode(e.bytes);
          // A joiner's only connection is the one to its host, so whatever it
          // receives comes from the host; the host hears only joiners.
          if (message) handle_vcs_message(editor.session, *message, !collab_is_host);
        } else if constexpr (std::is_same_v<T, ev::SnapshotPushed>) {
          on_snapshot_pushed(editor, std::move(e.bytes));
        } else if constexpr (std::is_same_v<T, ev::BlobsAvailable>) {
          on_blobs_available(editor, e.files);
        } else if constexpr (std::is_same_v<T, ev::Error>) {
          on_collab_error(e.message);
        } else if constexpr (std::is_same_v<T, ev::PeerPath>) {
          for (auto& p : collab_peers)
            if (p.id == e.peer_id) p.status_text = e.relayed ? "relay" : "direct";
        }
      },
      event);
}

// Media whose path names no file here; the rest of the pool is cleared of the mark.
void CollabArea::mark_missing_media(const core::Project& project) {
  collab_missing_media.clear();
  for (const auto& [id, item] : project.media_pool)
    if (names_no_file(item.path)) collab_missing_media.insert(id);
}

void CollabArea::on_session_started(const core::Project& project, const std::string& code,
                                    const std::string& short_id) {
  log()->info("Session started: {}", collab::ticket::code_for_log(code));
  collab_status = CollabStatus::Hosting;
  collab_session_code = code;
  collab_local_id = short_id;
  collab_is_host = true;
  if (project.path) {
    if (auto meta = collab::CollabSessionMeta::load(*project.path)) take_sync_mode(*meta, collab_branch_mode);
  }
}

void CollabArea::on_joined_session(const core::Project& project, const std::string& short_id) {
  log()->info("Joined session as {}", short_id);
  collab_status = CollabStatus::Connected;
  collab_local_id = short_id;
  collab_is_host = false;
  if (project.path) {
    if (auto meta = collab::CollabSessionMeta::load(*project.path)) {
      take_sync_mode(*meta, collab_branch_mode);
      meta->last_active_at = base::utc_now();
      (void)meta->save(*project.path);
    }
  }
}

void CollabArea::on_peer_connected(const std::string& id, bool is_host) {
  log()->info("Peer connected: {}", id);
  collab_peers.push_back(CollabPeerEntry{id, "now", std::nullopt, is_host, true});
  if (collab_status == CollabStatus::Hosting) collab_status = CollabStatus::Connected;
}

void CollabArea::on_peer_disconnected(const std::string& id) {
  log()->info("Peer disconnected: {}", id);
  // A joiner's one connection is the one to its host: with it gone there is
  // no session left, and the tab says so rather than "Connected".
  const bool host_gone = !collab_is_host && std::any_of(collab_peers.begin(), collab_peers.end(),
                                                        [&](const auto& p) { return p.id == id && p.is_host; });
  std::erase_if(collab_peers, [&](const CollabPeerEntry& p) { return p.id == id; });
  if (host_gone) on_collab_error("The connection to the host was lost.");
}

void CollabArea::on_session_ended(const core::Project& project) {
  log()->info("Session ended");
  collab_status = CollabStatus::Offline;
  collab_session_code.reset();
  collab_peers.clear();
  // The session thread has ended: its command channel leads nowhere.
  collab_cmd_tx.reset();
  if (project.path) {
    std::error_code ec;
    if (fs::exists(*project.path / collab::kSessionFileName, ec)) collab::CollabSessionMeta::remove(*project.path);
  }
}

void CollabArea::on_collab_error(const std::string& text) {
  log()->error("Collab error: {}", text);
  collab_error = text;
  collab_status = CollabStatus::Offline;
  collab_cmd_tx.reset();
}

void CollabArea::on_snapshot_pushed(CollabEditor& editor, std::vector<std::uint8_t> bytes) {
  if (editor.session.current_branch != "main") {
    log()->info("[branch] ignoring pushed snapshot ({} bytes); on branch '{}'", bytes.size(),
                editor.session.current_branch);
    return;
  }
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // Nothing changed here since the last merge landed: the document need not
  // compare the project with what it gave.
  using Local = collab::SessionDocument::Local;
  const Local since = collab_document && landed_in.lock() == collab_document &&
                              landed_revision == editor.session.revision()
                          ? Local::as_merged
                          : Local::edited;
  auto [tx, rx] = base::Channel<CollabArea::PushedProject>::unbounded();
  // The project as it stands goes with the push, copied by the saver off the
  // UI thread (a copy of thousands of clips takes milliseconds).
  using Copy = std::shared_ptr<const core::Project>;
  std::shared_future<Copy> local;
  if (collab_document) {
    auto promise = std::make_shared<std::promise<Copy>>();
    local = promise->get_future().share();
    editor.session.share_project([promise](Copy copy) { promise->set_value(std::move(copy)); });
  }
  try {
    merge_threads.spawn("collab-merge", [document = collab_document, shared, local, since, tx = std::move(tx),
                                         repaint = collab_repaint(editor.repaint)] {
      Copy copy;
      if (local.valid()) {
        try {
          copy = local.get();
        } catch (const std::future_error& e) {
          log()->warn("Merging a pushed project without the editor's own: {}", e.what());
        }
      }
      (void)tx.send(merge_pushed(document.get(), *shared, copy.get(), since));
      if (repaint) repaint();
    });
  } catch (const std::exception& e) {
    // No thread to be had: merged here, as it was before there was one.
    log()->warn("Merging a pushed project on the UI thread: {}", e.what());
    apply_pushed_project(editor, merge_pushed(collab_document.get(), *shared, &editor.session.project(), since));
    return;
  }
  pushed_merge_rx = std::move(rx);
}

bool CollabArea::land_pushed_merge(CollabEditor& editor) {
  auto got = pushed_merge_rx->try_recv();
  if (std::holds_alternative<base::RecvError>(got) && std::get<base::RecvError>(got) == base::RecvError::Empty)
    return false;
  pushed_merge_rx.reset();
  if (auto* pushed = std::get_if<CollabArea::PushedProject>(&got))
    apply_pushed_project(editor, std::move(*pushed));
  else
    log()->error("Failed to apply host's project snapshot: its merge ended without a result");
  return true;
}

void CollabArea::apply_pushed_project(CollabEditor& editor, PushedProject pushed) {
  ProjectSession& session = editor.session;
  auto& decoded = pushed.project;
  if (!decoded) {
    log()->error("Failed to apply host's project snapshot: {}", decoded.error().to_string());
    // Updates pushed while this editor was not taking them in are lost to it:
    // the peers' whole projects bring it back.
    if (pushed.missing_changes && collab_cmd_tx) (void)collab_cmd_tx->try_send(collab::command::FetchProject{});
    return;
  }
  log()->info("Applying host's project snapshot ({} bytes, {} media items)", pushed.bytes, decoded->media_pool.size());
  const std::optional<fs::path> folder = session.project().path;
  std::map<std::string, std::string> names;
  if (collab_is_host) {
    for (const auto& [id, item] : session.project().media_pool) names[file_name_text(item.path)] = item.path.string();
  }
  decoded->path = folder;
  pushed.baseline->path = folder;

  // The media the merge found missing, looked at again where their paths change below.
  collab_missing_media = std::move(pushed.missing_media);
  auto remap = [this, &session](const std::map<std::string, std::string>& map, std::size_t& remapped,
                                std::size_t& missing) {
    for (auto& [id, item] : session.mutable_project().media_pool) {
      auto it = map.find(file_name_text(item.path));
      if (it == map.end()) {
        ++missing;
        continue;
      }
      if (fs::path(it->second) != item.path) {
        item.path = it->second;
        ++remapped;
        if (collab_document) collab_document->set_local_path(id, item.path);
        if (names_no_file(item.path))
          collab_missing_media.insert(id);
        else
          collab_missing_media.erase(id);
      }
    }
  };
  // The media paths are made this editor's own: the host's files found by
  // name, or the blobs a joiner has; a joiner with none yet keeps the peer's.
  enum class Paths { Kept, HostFiles, Blobs };
  const Paths paths = collab_is_host && !names.empty() ? Paths::HostFiles
                      : !collab_blob_paths.empty()     ? Paths::Blobs
                                                       : Paths::Kept;
  // Thumbnails are looked for again only when media came or went.
  const bool new_media = !same_media_ids(session.project(), *decoded);
  // The preview follows once the paths are settled; kept ones wait for the blobs.
  session.replace(std::move(*decoded), ProjectSession::Replacement::NewState, [&] {
    session.set_committed_baseline(std::move(pushed.baseline));
    std::size_t remapped = 0, missing = 0;
    if (paths == Paths::HostFiles) {
      remap(names, remapped, missing);
      log()->info("[snapshot-push/host] remapped {} path(s); {} missing", remapped, missing);
    } else if (paths == Paths::Blobs) {
      remap(collab_blob_paths, remapped, missing);
      log()->info("[snapshot-push] remapped {} path(s); {} missing local blob", remapped, missing);
    }
    return paths != Paths::Kept;
  });
  // A path made this editor's own above is told to the document, which then
  // takes the project in again at the next merge.
  landed_in = collab_document;
  landed_revision = session.revision();
  if (paths == Paths::Blobs) {
    if (new_media) editor.media.load_media_thumbnails(session.project(), editor.textures, editor.repaint);
    // Off the UI thread: the host's project can be thousands of clips. A
    // failure is kept on screen like any other save's.
    (void)session.queue_project_save(ProjectSaver::Kind::Autosave);
  }
}

void CollabArea::on_blobs_available(CollabEditor& editor, const std::map<std::string, std::string>& blobs) {
  ProjectSession& session = editor.session;
  const fs::path named = collab_named_folder();
  std::error_code ec;
  fs::create_directories(named, ec);
  fs::permissions(named, fs::perms::owner_all, fs::perm_options::replace, ec);

  std::map<std::string, std::string> linked;
  std::size_t remapped = 0, missing = 0;
  // The files are this editor's own from here and the preview follows; the
  // change is no edit to undo or to tell the peers, and the save below writes it.
  const auto link = [&](core::Project& project) {
    for (auto& [id, item] : project.media_pool) {
      const std::string name = file_name_text(item.path);
      auto it = blobs.find(name);
      // A name that is no plain file name would put the link outside the folder.
      if (it == blobs.end() || !is_plain_peer_name(name)) {
        ++missing;
        log()->warn("BlobsAvailable: no local blob for media '{}' (id={})", name, id);
        continue;
      }
      const fs::path blob = it->second;
      const fs::path target = named / name;
      std::error_code exists_ec;
      const bool present = fs::exists(fs::symlink_status(target, exists_ec));
      bool same = false;
      if (present) {
        std::error_code eq_ec;
        same = fs::equivalent(target, blob, eq_ec);
      }
      if (!same) {
        // Made beside the target and renamed over it, so no reader sees a
        // missing or half-made link and a stale one never survives.
        const fs::path tmp = named / fmt::format(".{}.link-{}", name, ::getpid());
        std::error_code rm_ec;
        fs::remove(tmp, rm_ec);
        std::error_code hard_ec, soft_ec;
        fs::create_hard_link(blob, tmp, hard_ec);
        if (hard_ec) fs::create_symlink(blob, tmp, soft_ec);
        std::error_code mv_ec;
        if (!hard_ec || !soft_ec) fs::rename(tmp, target, mv_ec);
        if ((hard_ec && soft_ec) || mv_ec) {
          fs::remove(tmp, rm_ec);
          log()->warn("BlobsAvailable: failed to link {} -> {}: hardlink={}, symlink={}", blob.string(),
                      target.string(), hard_ec.message(), mv_ec ? mv_ec.message() : soft_ec.message());
          item.path = blob;
          ++remapped;
          if (collab_document) collab_document->set_local_path(id, item.path);
          linked[name] = blob.string();
          continue;
        }
      }
      if (item.path != target) {
        item.path = target;
        ++remapped;
      }
      if (collab_document) collab_document->set_local_path(id, item.path);
      linked[name] = target.string();
    }
    collab_blob_paths = std::move(linked);
    mark_missing_media(project);
    log()->info("BlobsAvailable: remapped {} media path(s); {} missing; {} blob(s) total", remapped, missing,
                blobs.size());
    for (const auto& [id, item] : project.media_pool) {
      std::error_code s_ec;
      const bool exists = fs::exists(item.path, s_ec);
      std::uint64_t size = 0;
      if (exists) {
        auto sz = fs::file_size(item.path, s_ec);
        if (!s_ec) size = sz;
      }
      log()->info("[collab-joiner] media {} -> {} (exists={}, size={})", id, item.path.string(), exists, size);
    }
  };
  session.edit("", link, {.snapshot = false, .mark_dirty = false, .save = ProjectSession::EditOptions::Save::None});
  editor.media.load_media_thumbnails(session.project(), editor.textures, editor.repaint);
  (void)session.queue_project_save(ProjectSaver::Kind::Autosave);
}

}  // namespace ve::app
