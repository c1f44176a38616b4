// The shell's side of the export windows, the notice and the close prompt
// (ui/export_windows.hpp): the views draw the export area and the session, and
// what only the shell can do (a file panel, the close's answers) comes back here.
#include "app.hpp"
#include "ui/export_windows.hpp"

namespace ve::app {

void App::show_notice(std::string text) { ve::app::show_notice(notice, std::move(text)); }

void App::draw_notice_window() {
  ve::app::draw_notice_window(notice, session, editor_open,
                              [this] { open_project_save_dialog(session.project().name + ".quillaro"); });
}

void App::draw_close_prompt() {
  ve::app::draw_close_prompt(close_prompt_open, session, frame_events, close_after_save_as,
                             {.retry = [this] { retry_save_for_close(); },
                              .save_elsewhere = [this] { save_elsewhere_for_close(); },
                              .quit_without_saving = [this] { quit_without_saving(); }});
}

void App::serve_export_and_project_requests(const FrameContext& frame) {
  const ExportWindowControls used = draw_export_window(exports, escape_pressed(frame));
  const bool cancel = draw_export_progress_window(exports);
  if (cancel && exports.export_job) exports.export_job->cancel_flag->store(true);
  if (used.export_clicked) request_export_destination();
  exports.drain_export();
  draw_export_message_box(exports);
  serve_pending_save();
  serve_pending_load();
}

}  // namespace ve::app
