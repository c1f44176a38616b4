#pragma once
// The editor's file panels: what each kind shows, the thread that waits for
// it and the message that thread sends back to the frame.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "ve/base/channel.hpp"
#include "ve/platform/file_dialogs.hpp"

namespace ve::app {

struct FileDialogResult {
  struct Import {
    std::optional<std::filesystem::path> path;
    bool operator==(const Import&) const = default;
  };
  struct Export {
    std::optional<std::filesystem::path> path;
    bool operator==(const Export&) const = default;
  };
  struct ProjectSave {
    std::optional<std::filesystem::path> path;
    bool operator==(const ProjectSave&) const = default;
  };
  struct ProjectLoad {
    std::optional<std::filesystem::path> path;
    bool operator==(const ProjectLoad&) const = default;
  };
  std::variant<Import, Export, ProjectSave, ProjectLoad> value;
  bool operator==(const FileDialogResult&) const = default;

  const std::optional<std::filesystem::path>& path() const;
};

// The panels, filters in the order shown.
platform::FilePanel import_media_panel();
platform::FilePanel export_save_panel(const std::string& default_name, const std::string& format_label,
                                      const std::string& extension);
platform::FilePanel project_save_panel(const std::string& default_name);
platform::FilePanel project_open_panel();

// Each shows its panel and waits for the user: the chosen path or none.
std::optional<std::filesystem::path> show_import_media_dialog(platform::FileDialogs& dialogs);
std::optional<std::filesystem::path> show_export_save_dialog(platform::FileDialogs& dialogs,
                                                             const std::string& default_name,
                                                             const std::string& format_label,
                                                             const std::string& extension);
std::optional<std::filesystem::path> show_project_save_dialog(platform::FileDialogs& dialogs,
                                                              const std::string& default_name);
std::optional<std::filesystem::path> show_project_open_dialog(platform::FileDialogs& dialogs);

// Thread bodies: each sends exactly one result; a send to a frame that has
// gone is ignored.
using FileDialogSender = base::Sender<FileDialogResult>;
void import_dialog_thread(FileDialogSender tx, std::shared_ptr<platform::FileDialogs> dialogs);
void video_file_dialog_thread(FileDialogSender tx, std::shared_ptr<platform::FileDialogs> dialogs,
                              std::string default_name, std::string format_label, std::string extension);
void project_file_dialog_thread(FileDialogSender tx, std::shared_ptr<platform::FileDialogs> dialogs,
                                std::string default_name);
void project_dialog_thread(FileDialogSender tx, std::shared_ptr<platform::FileDialogs> dialogs);

}  // namespace ve::app
