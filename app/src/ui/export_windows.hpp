#pragma once
// The export window, the export progress window, the export's message box,
// the notice and the close prompt, each drawn from the areas it shows. What
// the user chose that only the shell can carry out (a file panel, the close's
// answers) is handed back through the functions given.
#include <SDL.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "export/export_area.hpp"
#include "project/project_session.hpp"

namespace ve::app {

// The export settings; closing it with "Export" is the shell's to carry out.
ExportWindowControls draw_export_window(ExportArea& exports, bool escape);
// The running export's progress, or its failure until closed; true when "Cancel" was pressed.
bool draw_export_progress_window(ExportArea& exports);
void draw_export_message_box(ExportArea& exports);

// A message for the user, shown until dismissed. A second message while one
// shows is added below it.
void show_notice(std::optional<std::string>& notice, std::string text);
// What the notice says about a failed save: the file, the reason, and that the work is not on disk.
std::string save_failure_text(const ProjectSession::SaveFailure& failure);

// The notice window: a failed save of the session (Retry queues the save
// again; "Save Elsewhere…", with the editor open, calls `save_elsewhere`) and
// the message, which "OK" dismisses.
void draw_notice_window(std::optional<std::string>& notice, ProjectSession& session, bool editor_open,
                        const std::function<void()>& save_elsewhere);

// The close prompt's answers, carried out by the shell as they are clicked.
struct ClosePromptAnswers {
  std::function<void()> retry;
  std::function<void()> save_elsewhere;
  std::function<void()> quit_without_saving;
};
// Drawn while `close_prompt_open` is set; Escape and "Cancel" clear it. While
// the "Save Elsewhere…" panel is open (`panel_open`) only Cancel answers.
void draw_close_prompt(bool& close_prompt_open, const ProjectSession& session, std::span<const SDL_Event> frame_events,
                       bool panel_open, const ClosePromptAnswers& answers);

}  // namespace ve::app
