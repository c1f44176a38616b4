// The export window's Export: the file panel for the destination. It asks
// the App's file panels, so it stays an App method.
#include "app.hpp"

namespace ve::app {

void App::request_export_destination() {
  if (exports.export_job) return;  // one export at a time
  const tools::ExportSaveRequest request = tools::export_save_request(exports.export_settings, session.project().name);
  open_export_dialog(request.file_name, request.filters.front().name, request.filters.front().extensions.front());
}

}  // namespace ve::app
