// The App's side of the assistant area: its rules are handed the open project,
// the preview, the sign-in and the shell's own media steps; the frame and the
// shell call them through these entries.
#include "app.hpp"

namespace ve::app {

// Bundles what the assistant's rules may touch, built anew for each call below. The callbacks
// capture this App, so a bundle must not outlive it. The designated initializers have to stay in
// the order in which AssistantEditor declares its fields.
AssistantEditor App::assistant_editor() {
  return AssistantEditor{
      .session = session,
      .preview = preview,
      .tool_state = tool_state,
      .selected_clip_id = selected_clip_id,
      .settings = settings,
      .auth_command_tx = auth_command_tx,
      .refresh_in_flight = refresh_in_flight,
      .repaint = services_.repaint,
      .clock = services_.clock,
      .video_service = services_.video_service,
      .show_notice = [this](std::string text) { show_notice(std::move(text)); },
      .register_imported_media =
          [this](const std::filesystem::path& path, core::MediaItem item, std::optional<std::vector<float>> waveform) {
            // The App's own method adds the project, the preview's player sender and the textures,
            // so the assistant hands over just the path, the item and the waveform.
            return register_imported_media(path, std::move(item), std::move(waveform));
          },
      .add_media_to_timeline_at = [this](const std::string& media_id,
                                         double t) { return add_media_to_timeline_at(media_id, t); },
  };
}

// update() runs the six entries from here to poll_media_job in this order on each frame with the
// editor open; its welcome branch runs none of them.
void App::dispatch_pending_prompt() { assistant.dispatch_pending_prompt(assistant_editor()); }
void App::poll_brain_events() { assistant.poll_brain_events(assistant_editor()); }
void App::poll_brain_result() { assistant.poll_brain_result(assistant_editor()); }
void App::run_pending_editor_action() { assistant.run_pending_editor_action(assistant_editor()); }
void App::poll_video_generation() { assistant.poll_video_generation(assistant_editor()); }
void App::poll_media_job() { assistant.poll_media_job(assistant_editor()); }
void App::load_chat_history() { assistant.load_chat_history(assistant_editor()); }
void App::save_chat_history() { assistant.save_chat_history(assistant_editor()); }
void App::save_chat_history_now() { assistant.save_chat_history_now(assistant_editor()); }
bool App::start_cleanup_job(bool auto_apply) { return assistant.start_cleanup_job(assistant_editor(), auto_apply); }
// This entry and the next take no bundle, so neither is handed the project or the preview.
void App::stop_assistant_jobs() { assistant.stop_assistant_jobs(); }
void App::orphan_running_turn() { assistant.orphan_running_turn(); }

}  // namespace ve::app
