// Saving the project: to a file, through the project-save panel (which makes
// a project folder), the save shortcut, and the save and open requests that
// edits and shortcuts leave for the frame.
#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "app.hpp"
#include "app_log.hpp"
#include "file_writer.hpp"
#include "project/project_open.hpp"
#include "ve/base/log.hpp"
#include "ve/json/debug.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

// The "[AUTO-SAVE]" diagnostics go to standard output, one line each.
void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

bool App::may_close() {
  if (close_confirmed) return true;
  // Asked already (a window close and the quit it brings come together).
  if (close_prompt_open) return false;
  if (!session.project().path) return true;
  if (save_on_exit()) {
    exit_save_settled = true;
    return true;
  }
  close_prompt_open = true;
  if (services_.repaint) services_.repaint->request_repaint();
  return false;
}

void App::retry_save_for_close() {
  if (!session.project().path) {
    quit_without_saving();
    return;
  }
  if (auto saved = session.save_project_to(*session.project().path / "project.loro"); !saved) {
    log()->error("Retried save before closing failed: {}", saved.error());
    return;
  }
  log()->info("Retried save before closing: saved {}", session.project().path->string());
  exit_save_settled = true;
  close_prompt_open = false;
  close_confirmed = true;
}

void App::save_elsewhere_for_close() {
  const bool busy = file_dialog_rx.has_value();
  open_project_save_dialog(session.project().name + ".quillaro");
  close_after_save_as = !busy && file_dialog_rx.has_value();
}

void App::quit_without_saving() {
  log()->warn("Quitting without saving {}",
              session.project().path ? session.project().path->string() : session.project().name);
  exit_save_settled = true;
  close_prompt_open = false;
  close_confirmed = true;
}

std::expected<fs::path, std::string> App::save_project_as(const fs::path& chosen) {
  // "Trip.quillaro" names the folder "Trip" beside it; a project is a folder,
  // never a single file that later saves could not write into.
  const std::string file_name = chosen.filename().string();
  const std::string stem = chosen.extension() == ".quillaro" ? chosen.stem().string() : file_name;
  if (stem.empty() || stem == "." || stem == "..") {
    return std::unexpected(fmt::format("Failed to save project: {} names no project folder", chosen.string()));
  }
  const fs::path folder = unused_project_folder(chosen.parent_path() / stem);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Failed to save project: {}: {}", folder.string(), ec.message()));
  auto handle = project::ProjectHandle::create(folder, stem);
  if (!handle) return std::unexpected("Failed to save project: " + handle.error().to_string());

  SaveAsUnderWay way{folder, stem, session.project().path, session.project().name, std::move(*handle), {}, false};
  session.mutable_project().name = stem;
  session.mutable_project().path = folder;
  // Written on the saver's threads (a large project takes hundreds of
  // milliseconds); the baseline is the same copy, beside it.
  (void)session.queue_project_save(ProjectSaver::Kind::SaveAs);
  session.saver_.queue(session.project(), folder / "committed.loro", ProjectSaver::Kind::Baseline);
  auto [copy_tx, copy_rx] = base::Channel<std::shared_ptr<const core::Project>>::unbounded();
  session.share_project(
      [tx = std::move(copy_tx)](std::shared_ptr<const core::Project> copy) { (void)tx.send(std::move(copy)); });
  way.saved_copy = std::move(copy_rx);
  if (save_as_under_way)
    log()->info("Save As into {} replaced by one into {}", save_as_under_way->folder.string(), folder.string());
  save_as_under_way = std::move(way);
  return folder;
}

void App::finish_save_as(const ProjectSaver::Outcome& outcome) {
  if (!save_as_under_way || outcome.file != save_as_under_way->folder / "project.loro") return;
  SaveAsUnderWay way = std::move(*save_as_under_way);
  save_as_under_way.reset();
  const bool still_there = session.project().path == way.folder;
  if (!outcome.result) {
    const std::string message = "Failed to save project: " + outcome.result.error();
    log()->error("Save As: {}", message);
    // Another project may be open by now: only this one takes its old folder back.
    if (still_there) {
      session.mutable_project().name = way.old_name;
      session.mutable_project().path = way.old_path;
    }
    show_notice(message);
    return;
  }
  log()->info("Project saved to: {}", way.folder.string());
  if (!still_there) return;
  std::shared_ptr<const core::Project> saved;
  if (way.saved_copy)
    if (auto got = way.saved_copy->try_recv(); std::holds_alternative<std::shared_ptr<const core::Project>>(got))
      saved = std::move(std::get<std::shared_ptr<const core::Project>>(got));
  session.set_committed_baseline(saved ? core::Project(*saved) : session.project());

  auto& handle = *way.handle;
  auto [width, height] = handle.manifest.resolution;
  double frame_rate = handle.manifest.frame_rate;
  if (session.project().active_sequence_index < session.project().sequences.size()) {
    // The manifest's format is applied to the sequence on every open: it
    // must be the sequence's own.
    const auto& seq = session.project().sequences[static_cast<std::size_t>(session.project().active_sequence_index)];
    std::tie(width, height) = seq.resolution;
    frame_rate = seq.frame_rate;
    handle.manifest.resolution = {width, height};
    handle.manifest.frame_rate = frame_rate;
    if (auto st = handle.manifest.save(way.folder); !st) {
      log()->warn("Failed to record the project's format in its manifest: {}", st.error().to_string());
    }
  }
  session.project_handle = std::move(handle);
  session.current_branch = session.project_handle->vcs.current_branch();
  recent_projects.add_with_metadata(way.folder, way.name, width, height, frame_rate);
  save_recent_list(recent_projects, true);
  // The conversations follow the project into its new folder.
  save_chat_history();
  if (way.closing) {
    // Saved where the user chose: the close the prompt held back goes on.
    exit_save_settled = true;
    close_prompt_open = false;
    close_confirmed = true;
  }
}

void App::save_project_command() {
  if (!session.project().path) {
    // Asked for in so many words: the panel opens whatever auto-save says.
    open_project_save_dialog(session.project().name + ".quillaro");
    return;
  }
  // Written off the UI thread (a large project takes hundreds of
  // milliseconds); `report_ended_saves` says how it went, and a failure is
  // kept on screen until a save succeeds.
  (void)session.queue_project_save(ProjectSaver::Kind::Command);
  save_chat_history();
}

void App::serve_pending_save() {
  if (!session.pending_save_project) return;
  print_line("[AUTO-SAVE] pending_save_project triggered");
  session.pending_save_project = false;
  if (!settings.auto_save) {
    log()->debug("Auto-save off; skipping pending_save_project");
    return;
  }
  if (!session.project().path) {
    print_line("[AUTO-SAVE] No project path - showing save dialog");
    open_project_save_dialog(session.project().name + ".quillaro");
    return;
  }
  print_line(fmt::format("[AUTO-SAVE] project path: {}", json::debug_string(session.project().path->string())));
  // Written off the UI thread; `report_ended_saves` prints how it went.
  (void)session.queue_project_save(ProjectSaver::Kind::Pending);
  save_chat_history();
}

void App::report_ended_saves() {
  for (const auto& outcome : session.take_save_outcomes()) {
    if (outcome.kind == ProjectSaver::Kind::SaveAs) {
      finish_save_as(outcome);
      continue;
    }
    if (outcome.kind == ProjectSaver::Kind::Command) {
      if (outcome.result)
        log()->info("Cmd+S saved to {}", outcome.file.string());
      else
        log()->error("Cmd+S save failed: Failed to save project: {}", outcome.result.error());
      continue;
    }
    if (outcome.kind == ProjectSaver::Kind::Retry) {
      if (!outcome.result) log()->error("Retry: Failed to save project: {}", outcome.result.error());
      continue;
    }
    if (outcome.kind == ProjectSaver::Kind::Leave || outcome.kind == ProjectSaver::Kind::NewProject ||
        outcome.kind == ProjectSaver::Kind::Created || outcome.kind == ProjectSaver::Kind::Assistant) {
      if (outcome.result) {
        if (outcome.kind == ProjectSaver::Kind::Assistant)
          log()->info("Project auto-saved after brain action to {}", outcome.file.string());
        continue;
      }
      const char* what = outcome.kind == ProjectSaver::Kind::Leave        ? "Failed to save project"
                         : outcome.kind == ProjectSaver::Kind::NewProject ? "Cmd+N save failed: Failed to save project"
                         : outcome.kind == ProjectSaver::Kind::Created
                             ? "Failed to save the new project: Failed to save project"
                             : "Failed to auto-save after brain action: Failed to save project";
      log()->error("{}: {}", what, outcome.result.error());
      continue;
    }
    if (outcome.kind != ProjectSaver::Kind::Pending) continue;
    if (!outcome.result) {
      const std::string message = "Failed to save project: " + outcome.result.error();
      print_line(fmt::format("[AUTO-SAVE] Failed: {}", message));
      log()->error("Failed to save project: {}", message);
      continue;
    }
    print_line("[AUTO-SAVE] Project saved successfully");
    log()->info("Project saved to: {}", outcome.file.string());
  }
}

void App::serve_pending_load() {
  if (!session.pending_load_project) return;
  session.pending_load_project = false;
  open_project_load_dialog();
}

void App::apply_project_dialog_result(const FileDialogResult& result) {
  if (const auto* save = std::get_if<FileDialogResult::ProjectSave>(&result.value)) {
    const bool closing = std::exchange(close_after_save_as, false);
    auto folder = save_project_as(*save->path);
    if (!folder) {
      log()->error("Failed to save project: {}", folder.error());
      show_notice(folder.error());
      return;
    }
    // The rest follows when the save has ended (finish_save_as).
    save_as_under_way->closing = closing;
  } else if (const auto* load = std::get_if<FileDialogResult::ProjectLoad>(&result.value)) {
    if (open_project_folder(*load->path)) {
      log()->info("Project loaded from: {}", load->path->string());
    } else {
      log()->error("Failed to load project: {}", load->path->string());
      show_notice(last_open_error.empty()
                      ? fmt::format("Could not open {}", load->path->string())
                      : fmt::format("Could not open {}: {}", load->path->string(), last_open_error));
    }
  }
}

}  // namespace ve::app
