#pragma once
// The export: its settings, the running job and its event channel, and what
// the user is told about it. The App owns one; the export windows draw it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "repaint.hpp"
#include "ve/base/channel.hpp"
#include "ve/core/project.hpp"
#include "ve/tools/export_window.hpp"

namespace ve::app {

// What the export window's controls did in one frame.
struct ExportWindowControls {
  bool close = false;           // "✕", the backdrop or Escape
  bool cancel = false;          // "Cancel"
  bool export_clicked = false;  // "Export"
};

struct ExportArea {
  // A modal box of the editor's own: a title and a message, dismissed with "OK".
  struct ExportMessageBox {
    std::string title;
    std::string text;
  };
  // The last export's failure, shown in the progress window until closed: the
  // output's display name and "Export failed: {}".
  struct ExportFailureView {
    std::string display_name;
    std::string text;
  };

  bool show_export_window = false;
  std::optional<tools::ExportJob> export_job;
  std::optional<base::Receiver<tools::export_ops::ExportMessage>> export_event_rx;
  std::optional<ExportMessageBox> export_message_box;
  std::optional<ExportFailureView> export_failure;
  tools::ExportSettings export_settings;
  std::uint32_t export_custom_width = 1920;
  std::uint32_t export_custom_height = 1080;

  // Starts exporting `project` into `path` unless an export runs; each event of
  // the job asks `repaint` for a frame. A refusal goes to the message box.
  void start_export(const core::Project& project, const std::filesystem::path& path,
                    std::shared_ptr<RepaintScheduler> repaint);
  // Takes the job's waiting events; a failure the user did not ask for with
  // "Cancel" is kept for the progress window.
  void drain_export();
};

}  // namespace ve::app
