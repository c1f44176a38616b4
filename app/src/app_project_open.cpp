// Putting a project into the App and taking the previous one out: the switch,
// a loaded snapshot put in place, and opening a project folder (or an old
// single-file project). Every area is reset or reloaded here, so it is the
// shell's.
#include <fmt/format.h>

#include <future>
#include <utility>

#include "app.hpp"
#include "app_log.hpp"
#include "editor_state.hpp"
#include "file_writer.hpp"
#include "project/project_open.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/log.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/core/diff.hpp"
#include "ve/json/debug.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/recent_projects.hpp"
#include "ve/project/storage.hpp"
#include "ve/project/version.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

// An old single-file project is one JSON object; nothing near this size.
constexpr std::size_t kMaxLegacyBytes = 256u * 1024u * 1024u;

bool same_folder(const std::optional<fs::path>& a, const fs::path& b) { return a && project::recent::same_path(*a, b); }

}  // namespace

void App::reset_for_project_switch() {
  preview.reset_for_project_switch();
  media.release_media_pictures(textures_.get());

  selected_clip_id.reset();
  timeline_scroll = 0.0;
  timeline_zoom = 100.0;
  timeline_scroll_y = 0.0;
  track_height_scale = 1.0f;
  show_waveforms = true;
  show_thumbnails = true;

  timeline_drag_active = false;

  assistant.pending_chat_prompt.reset();
  orphan_running_turn();
  assistant.chat_history = {};
  assistant.chat_turns.clear();
  assistant.chat_history_unreadable = false;
  media.media_pool_request.reset();
}

void App::apply_loaded_snapshot(LoadedSnapshot loaded, ProjectSession::Replacement why) {
  const bool same = same_folder(session.project().path, loaded.folder);
  // The view, the playhead and the player's media start over before the
  // preview is asked to show the project.
  session.replace(std::move(loaded.project), why, [&] {
    session.set_committed_baseline(std::move(loaded.baseline));

    selected_clip_id.reset();
    timeline_zoom = loaded.view.zoom;
    timeline_scroll = loaded.view.scroll_offset;
    timeline_scroll_y = loaded.view.scroll_y_offset;
    track_height_scale = 1.0f;
    show_waveforms = true;
    show_thumbnails = true;
    preview.playhead = 0.0;
    preview.is_playing = false;

    if (!same) {
      media.release_media_pictures(textures_.get());
    }
    preview.player->drop_media();
    preview.release_preview_texture();
    // The previous project's conversations never show in this one. A turn still
    // running keeps its receiver: the assistant comes back through it.
    orphan_running_turn();
    assistant.chat_history = {};
    assistant.chat_turns.clear();
    assistant.chat_history_unreadable = false;
  });
  log()->info("Loaded project '{}' with {} media items and {} sequences", session.project().name,
              session.project().media_pool.size(), session.project().sequences.size());
}

std::expected<void, std::string> App::open_project_file(const fs::path& loro_path) {
  // A save still being written may be of this very file.
  session.wait_for_saves();
  auto loaded = load_project_snapshot(loro_path);
  if (!loaded) return std::unexpected(loaded.error());
  apply_loaded_snapshot(std::move(*loaded), ProjectSession::Replacement::Reload);
  return {};
}

bool App::open_project_folder(const fs::path& chosen) {
  log()->info("Opening project: {}", json::debug_string(chosen.string()));
  last_open_error.clear();
  // Home leaves the project's last save to the saver: opening that project
  // again must read what it writes, not the file before it.
  session.wait_for_saves();
  const fs::path folder = project_folder_of(chosen);

  auto handle = project::ProjectHandle::open(folder);
  if (!handle) {
    log()->error("Failed to open project: {}", handle.error().to_string());
    if (open_legacy_project(chosen)) return true;
    last_open_error = handle.error().to_string();
    return false;
  }
  const std::string name = handle->manifest.name;
  const auto [width, height] = handle->manifest.resolution;
  const double frame_rate = handle->manifest.frame_rate;

  // Everything is read before the editor is cleared: an open that fails
  // leaves the project that was open as it was.
  const fs::path loro = folder / "project.loro";
  std::optional<LoadedSnapshot> loaded;
  std::optional<IntactState> intact;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(loro, ec))) {
    log()->warn("No project.loro found, starting with empty project");
  } else if (auto snapshot = load_project_snapshot(loro)) {
    log()->info("Loaded project data from {}", json::debug_string(loro.string()));
    loaded = std::move(*snapshot);
  } else {
    log()->error("Failed to load project data: {}", snapshot.error());
    // The damaged file is kept, under a name nothing writes, before the
    // project that replaces it can be saved over it.
    auto moved = move_aside_damaged(loro);
    if (!moved) {
      log()->error("Could not move the unreadable project.loro aside: {}; the project is not opened", moved.error());
      show_notice(fmt::format("The project file of \"{}\" could not be read: {}", name, snapshot.error()));
      last_open_error = snapshot.error();
      return false;
    }
    log()->warn("Moved the unreadable project.loro aside to {}", moved->string());
    intact = intact_project_state(folder, handle->vcs);
    const std::string kept = moved->filename().string();
    if (intact->project) {
      log()->warn("Opened {} in place of the unreadable project.loro", intact->source);
      show_notice(
          fmt::format("The project file of \"{}\" could not be read. It was kept as \"{}\", and the project "
                      "opened at {}. Changes made after that are not in it.",
                      name, kept, intact->source));
    } else if (intact->any_commit) {
      show_notice(
          fmt::format("The project file of \"{}\" could not be read. It was kept as \"{}\". Its committed "
                      "state could not be read either ({}), so the project opened empty and is not marked "
                      "as committed.",
                      name, kept, intact->source));
    } else {
      show_notice(
          fmt::format("The project file of \"{}\" could not be read. It was kept as \"{}\" and the project "
                      "opened empty: it has no commit to open instead.",
                      name, kept));
    }
  }

  if (loaded) {
    apply_loaded_snapshot(std::move(*loaded), ProjectSession::Replacement::Switch);
  } else if (intact && intact->project) {
    // The last committed state stands in for the damaged file: it is the
    // project and, being committed, its baseline too.
    core::Project recovered = std::move(*intact->project);
    recovered.path.reset();
    session.replace(std::move(recovered), ProjectSession::Replacement::Switch,
                    [&] { session.set_committed_baseline(session.project()); });
  } else {
    core::Project empty = core::Project::create(name);
    empty.path.reset();
    session.replace(std::move(empty), ProjectSession::Replacement::Switch, [&] {
      // With commits that did not read, what was committed is not known: the
      // empty project is not claimed to be it.
      if (intact && intact->any_commit) {
        session.set_committed_baseline(std::nullopt);
      } else {
        session.set_committed_baseline(session.project());
      }
    });
  }

  // The manifest's name, folder and format are the project's, and its baseline's.
  const auto take_manifest = [&](core::Project& p) {
    p.name = name;
    p.path = folder;
    if (core::Sequence* seq = p.active_sequence()) {
      seq->frame_rate = frame_rate;
      seq->resolution = {width, height};
    }
  };
  take_manifest(session.mutable_project());
  if (core::Project* baseline = session.mutable_committed_baseline()) take_manifest(*baseline);

  if (const auto& torn = handle->vcs.head_notice()) {
    show_notice(
        fmt::format("The version history of \"{}\" did not say which branch was checked out, so it opened "
                    "on \"{}\". The project itself is as it was saved. ({})",
                    name, handle->vcs.current_branch(), *torn));
  }
  session.project_handle = std::move(*handle);
  session.current_branch = session.project_handle->vcs.current_branch();
  // The auto-save timer runs on: a save in the frame after the open would
  // only write back what was just read.

  load_media_thumbnails();
  load_chat_history();

  recent_projects.add_with_metadata(folder, name, width, height, frame_rate);
  save_recent_list(recent_projects, false);

  editor_open = true;
  resume_saved_session(folder);
  return true;
}

bool App::open_legacy_project(const fs::path& chosen) {
  auto bytes = base::read_file(chosen, kMaxLegacyBytes);
  if (!bytes) return false;
  auto legacy = core::Project::from_json_slice(*bytes);
  if (!legacy) return false;
  // An old single file is no folder to save into: the next save asks for one.
  legacy->path.reset();
  session.replace(std::move(*legacy), ProjectSession::Replacement::Switch, [&] {
    session.project_handle.reset();
    session.current_branch = "main";
  });
  editor_open = true;
  log()->info("Opened legacy project format");
  return true;
}

void App::resume_saved_session(const fs::path& folder) {
  auto meta = collab::CollabSessionMeta::load(folder);
  if (!meta) return;
  log()->info("Resuming {} collab session for {}", meta->role, folder.string());
  if (meta->role == "host") {
    collab.collab_status = CollabStatus::Starting;
    collab.start_collab_host(session.project(), repaint(), folder, true);
  } else if (meta->role == "joiner") {
    collab.collab_status = CollabStatus::Connecting;
    collab.spawn_collab_join(meta->session_code, collab_repaint(repaint()), "collab-joiner/resume");
  } else {
    log()->warn("Unknown role in collab_session.json: {}", meta->role);
  }
}

}  // namespace ve::app
