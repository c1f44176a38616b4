/*
 * Each of the four panels takes the same three steps: one function describes the panel as plain
 * data, a second hands that to the platform's dialogs and waits for the answer, and a thread body
 * sends the answer over the channel. All four results carry just an optional path, so the
 * variant's alternative is what tells the receiver which panel ended, even when no path was
 * chosen.
 */
#include "file_dialogs.hpp"

namespace ve::app {

namespace fs = std::filesystem;
using platform::FileFilter;
using platform::FilePanel;
using platform::PanelKind;

// One generic lambda serves all the alternatives because each has a `path` member. Its spelled-out
// reference return type matters: a deduced one would yield a copy, and this function would return
// a dangling reference.
const std::optional<fs::path>& FileDialogResult::path() const {
  return std::visit([](const auto& r) -> const std::optional<fs::path>& { return r.path; }, value);
}

// "Media" is the union of the "Video" and "Audio" lists, so an extension added to either belongs
// there too.
FilePanel import_media_panel() {
  return {PanelKind::Open,
          {{"Media", {"mp4", "mov", "mkv", "avi", "webm", "m4v", "mp3", "wav", "aac", "flac", "ogg", "m4a"}},
           {"Video", {"mp4", "mov", "mkv", "avi", "webm", "m4v"}},
           {"Audio", {"mp3", "wav", "aac", "flac", "ogg", "m4a"}},
           {"All files", {"*"}}},
          std::nullopt,
          std::nullopt};
}

FilePanel export_save_panel(const std::string& default_name, const std::string& format_label,
                            const std::string& extension) {
  return {PanelKind::Save,
          {{format_label, {extension}}, {"All Video", {"mp4", "mov", "webm"}}},
          default_name,
          std::nullopt};
}

FilePanel project_save_panel(const std::string& default_name) {
  return {PanelKind::Save, {{"Quillaro Project", {"quillaro", "json"}}}, default_name, std::nullopt};
}

FilePanel project_open_panel() {
  return {
      PanelKind::Open, {{"Quillaro Project", {"quillaro", "json"}}, {"All Files", {"*"}}}, std::nullopt, std::nullopt};
}

std::optional<fs::path> show_import_media_dialog(platform::FileDialogs& dialogs) {
  return dialogs.run(import_media_panel());
}

std::optional<fs::path> show_export_save_dialog(platform::FileDialogs& dialogs, const std::string& default_name,
                                                const std::string& format_label, const std::string& extension) {
  return dialogs.run(export_save_panel(default_name, format_label, extension));
}

std::optional<fs::path> show_project_save_dialog(platform::FileDialogs& dialogs, const std::string& default_name) {
  return dialogs.run(project_save_panel(default_name));
}

std::optional<fs::path> show_project_open_dialog(platform::FileDialogs& dialogs) {
  return dialogs.run(project_open_panel());
}

void import_dialog_thread(FileDialogSender tx, std::shared_ptr<platform::FileDialogs> dialogs) {
  (void)tx.send(FileDialogResult{FileDialogResult::Import{show_import_media_dialog(*dialogs)}});
}

// The strings are taken by value since the thread can outlive the caller's own; the shared pointer
// likewise keeps the dialogs alive until the panel is answered.
void video_file_dialog_thread(FileDialogSender tx, std::shared_ptr<platform::FileDialogs> dialogs,
                              std::string default_name, std::string format_label, std::string extension) {
  (void)tx.send(FileDialogResult{
      FileDialogResult::Export{show_export_save_dialog(*dialogs, default_name, format_label, extension)}});
}

void project_file_dialog_thread(FileDialogSender tx, std::shared_ptr<platform::FileDialogs> dialogs,
                                std::string default_name) {
  (void)tx.send(FileDialogResult{FileDialogResult::ProjectSave{show_project_save_dialog(*dialogs, default_name)}});
}

void project_dialog_thread(FileDialogSender tx, std::shared_ptr<platform::FileDialogs> dialogs) {
  (void)tx.send(FileDialogResult{FileDialogResult::ProjectLoad{show_project_open_dialog(*dialogs)}});
}

}  // namespace ve::app
