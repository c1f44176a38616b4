/*
 * Shows each file panel from a worker thread and brings its answer back to the frame through a
 * channel. The open functions all pass through start_file_dialog, which keeps the receiver in
 * file_dialog_rx; while that is set, further requests are dropped. poll_file_dialog checks it
 * without blocking, then handle_file_dialog_result starts the import, the export or the project
 * step.
 */
#include <spdlog/spdlog.h>

#include "app.hpp"
#include "app_log.hpp"
#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"

namespace ve::app {

namespace {

// The frame asks for itself again this often while a panel is open, so the
// answer is seen although the user gives the editor no input meanwhile.
constexpr std::chrono::milliseconds kDialogPoll{50};

}  // namespace

void App::start_file_dialog(const std::string& kind, std::function<void(FileDialogSender)> body) {
  if (file_dialog_rx) {
    log()->debug("File dialog already in flight; ignoring new {} request", kind);
    return;
  }
  if (!services_.file_dialogs) {
    log()->error("No file panel service; the {} panel cannot open", kind);
    return;
  }
  auto [tx, rx] = base::Channel<FileDialogResult>::unbounded();
  file_dialog_rx = std::move(rx);
  try {
    // The worker owns the only sender, so a body that ends without sending closes the channel,
    // which poll_file_dialog sees as Disconnected.
    base::spawn_named("file-dialog-" + kind,
                      [body = std::move(body), tx = std::move(tx)]() mutable { body(std::move(tx)); });
  } catch (const std::exception& e) {
    log()->error("Failed to spawn file-dialog worker: {}", e.what());
    // The receiver was stored before the spawn, so it is dropped here; otherwise the next request
    // would be turned away as already in flight.
    file_dialog_rx.reset();
  }
}

void App::open_import_dialog() {
  // The panel service is captured by value, not through the App; a null one is refused before the
  // body can run.
  start_file_dialog("import",
                    [d = services_.file_dialogs](FileDialogSender tx) { import_dialog_thread(std::move(tx), d); });
}

void App::open_export_dialog(const std::string& default_name, const std::string& format_label,
                             const std::string& extension) {
  start_file_dialog("export", [d = services_.file_dialogs, default_name, format_label, extension](FileDialogSender tx) {
    video_file_dialog_thread(std::move(tx), d, default_name, format_label, extension);
  });
}

// The export window's Export: the panel for the destination, unless an export runs.
void App::request_export_destination() {
  if (exports.export_job) return;  // one export at a time
  const tools::ExportSaveRequest request = tools::export_save_request(exports.export_settings, session.project().name);
  // Needs at least one filter with at least one extension, as front() on an empty container is
  // undefined.
  open_export_dialog(request.file_name, request.filters.front().name, request.filters.front().extensions.front());
}

void App::open_project_save_dialog(const std::string& default_name) {
  start_file_dialog("project-save", [d = services_.file_dialogs, default_name](FileDialogSender tx) {
    project_file_dialog_thread(std::move(tx), d, default_name);
  });
}

void App::open_project_load_dialog() {
  start_file_dialog("project-load",
                    [d = services_.file_dialogs](FileDialogSender tx) { project_dialog_thread(std::move(tx), d); });
}

void App::serve_media_pool_request() {
  if (!media.media_pool_request) return;
  const MediaPoolRequest request = std::move(*media.media_pool_request);
  // A moved-from optional still holds a value, so without the reset the same request would be
  // served again on the next call.
  media.media_pool_request.reset();
  // A Place request puts the item at time 0.0; any other kind opens the import panel.
  if (const auto* place = std::get_if<MediaPoolRequest::Place>(&request.value))
    add_media_to_timeline_at(place->media_id, 0.0);
  else
    open_import_dialog();
}

void App::poll_file_dialog(const FrameContext& frame) {
  if (!file_dialog_rx) return;
  auto got = file_dialog_rx->try_recv();
  if (auto* error = std::get_if<base::RecvError>(&got)) {
    if (*error == base::RecvError::Disconnected) {
      log()->warn("File-dialog worker disconnected without sending a result");
      file_dialog_rx.reset();
    } else {
      frame.repaint.request_repaint_after(kDialogPoll);
    }
    return;
  }
  // Freed before the result is handled, so a step that opens another panel is not refused, and its
  // new receiver is not reset here.
  file_dialog_rx.reset();
  handle_file_dialog_result(std::get<FileDialogResult>(got));
  frame.repaint.request_repaint();
}

void App::handle_file_dialog_result(const FileDialogResult& result) {
  if (!result.path()) {
    // Indexed by the variant's position, so the texts must follow the order of FileDialogResult's
    // alternatives, with Import at 0, and a new alternative needs its own entry.
    static constexpr const char* kCancelled[] = {"Import dialog cancelled", "Export dialog cancelled",
                                                 "Project-save dialog cancelled", "Project-load dialog cancelled"};
    log()->debug("{}", kCancelled[result.value.index()]);
    // The close prompt's "Save Elsewhere…" was cancelled: the prompt stays.
    if (std::holds_alternative<FileDialogResult::ProjectSave>(result.value)) close_after_save_as = false;
    return;
  }
  if (const auto* import = std::get_if<FileDialogResult::Import>(&result.value)) {
    queue_media_import(*import->path);
  } else if (const auto* exported = std::get_if<FileDialogResult::Export>(&result.value)) {
    exports.start_export(session.project(), *exported->path, services_.repaint);
  } else {
    // Project saves and project loads both end up here, told apart by the callee.
    apply_project_dialog_result(result);
  }
}

}  // namespace ve::app
