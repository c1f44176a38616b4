// The export job: its start, the draining of its events and its end.
#include "export/export_area.hpp"
#include "app_log.hpp"

#include "ve/base/log.hpp"

namespace ve::app {

namespace fs = std::filesystem;

void ExportArea::start_export(const core::Project& project, const fs::path& path,
                              std::shared_ptr<RepaintScheduler> repaint) {
  if (export_job) {
    log()->warn("Export already running; ignoring duplicate start request");
    return;
  }
  if (auto ok = tools::export_ops::check_ffmpeg_available(); !ok) {
    log()->error("Export blocked: {}", ok.error());
    export_message_box = ExportMessageBox{"Export unavailable", ok.error()};
    return;
  }
  // Each event of the job wakes the frame loop, which sleeps otherwise.
  auto started = tools::start_export_job(export_settings, project, path.string(),
                                         [repaint = std::move(repaint)] { repaint->request_repaint(); });
  if (!started) {
    export_message_box = ExportMessageBox{"Export failed", started.error()};
    return;
  }
  export_failure.reset();
  export_job = std::move(started->job);
  export_event_rx = std::move(started->events);
}

void ExportArea::drain_export() {
  // A failure that the user asked for with "Cancel" needs no telling.
  const bool cancelled = export_job && export_job->cancel_flag && export_job->cancel_flag->load();
  const std::string display_name = export_job ? export_job->display_name : std::string("export");
  const tools::DrainOutcome outcome = tools::drain_export_events(export_job, export_event_rx);
  if (outcome.end == tools::ExportEnd::Failed && !cancelled) {
    export_failure = ExportFailureView{display_name, "Export failed: " + outcome.error};
  }
}

}  // namespace ve::app
