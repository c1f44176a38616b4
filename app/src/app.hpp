#pragma once
// The editor's state object, one per window. It owns everything that lives as
// long as the window; worker threads never see it and report by channel.
//
// The class is laid out by area. Each area's methods live in their own source
// file (named beside the declarations), so a new area adds its fields here and
// its methods in a file of its own.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "auth/auth_task.hpp"
#include "collab/collab_area.hpp"
#include "export/export_area.hpp"
#include "file_dialogs.hpp"
#include "assistant/generated_media.hpp"
#include "assistant/media_job.hpp"
#include "links.hpp"
#include "media/media_area.hpp"
#include "mask_overlay.hpp"
#include "native_window.hpp"
#include "preferences.hpp"
#include "preview/preview_area.hpp"
#include "project/project_open.hpp"
#include "project/project_session.hpp"
#include "repaint.hpp"
#include "texture.hpp"
#include "assistant/assistant_area.hpp"
#include "welcome_actions.hpp"
#include "ve/assistant/chat_history.hpp"
#include "ve/assistant/orchestrator/brain.hpp"
#include "ve/assistant/turn.hpp"
#include "ve/audio/engine.hpp"
#include "ve/base/channel.hpp"
#include "ve/base/thread.hpp"
#include "ve/codec/ges_engine.hpp"
#include "ve/collab/session_document.hpp"
#include "ve/codec/gst_engine.hpp"
#include "ve/codec/media_workers.hpp"
#include "ve/core/project.hpp"
#include "ve/core/undo.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/recent_projects.hpp"
#include "ve/project/settings.hpp"
#include "ve/json/value.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/tool_result.hpp"
#include "ve/tools/export_window.hpp"

namespace ve::app {

class App;
// The views' own state lives in ui/ and reaches the App only as these names.
struct EditorView;
struct Rect;
struct SettingsPageState;
class TextureCache;
enum class TimelineTool;

// The part of the selected clip that is selected inside it: one of its
// effects (by index into `effects`) or one of its two transitions.
struct ClipItemSelection {
  struct Effect {
    std::size_t index = 0;
    bool operator==(const Effect&) const = default;
  };
  struct TransitionIn {
    bool operator==(const TransitionIn&) const = default;
  };
  struct TransitionOut {
    bool operator==(const TransitionOut&) const = default;
  };
  std::variant<Effect, TransitionIn, TransitionOut> value;
  bool operator==(const ClipItemSelection&) const = default;
};
// Debug forms for diagnostics: "Effect(2)", "TransitionIn"; "None", "Some(Effect(2))".
std::string debug_text(const ClipItemSelection& item);
std::string debug_text(const std::optional<ClipItemSelection>& item);

// What the App needs from outside itself; tests swap each part.
struct AppServices {
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<RepaintScheduler> repaint;
  std::shared_ptr<TextureFactory> textures;
  // Monotonic time for the frame's timers.
  std::function<Clock::time_point()> clock;
  // Hands the interface scale (pixels per point) to the toolkit.
  std::function<void(float pixels_per_point, float native_pixels_per_point)> set_pixels_per_point;
  // Starts the detached cache prune after the settings were saved (size, age limits).
  std::function<void(std::uint64_t max_size_gb, std::uint32_t max_age_days)> start_settings_prune;
  // The native file panels (zenity in the real editor).
  std::shared_ptr<platform::FileDialogs> file_dialogs;
  // Where the preview report goes when one is asked for (QUILLARO_PREVIEW_REPORT).
  std::optional<std::filesystem::path> preview_report;
  // Where the provider logos are looked for (the executable's resource folders).
  std::optional<std::filesystem::path> executable;
  // What the sign-in task works with, asked for once at start-up; an error (an
  // account address that is refused) leaves the editor without sign-in, and so
  // does an empty function.
  std::function<std::expected<auth::AuthTaskServices, std::string>()> sign_in;
  // Wall-clock Unix seconds, for the token's expiry; the system clock when empty.
  std::function<std::int64_t()> utc_now;
  // Asks the window to show, take the focus and ask for the user's attention.
  std::function<void()> raise_window;
  // The video service the assistant's generated videos come from.
  VideoService video_service;

  // The real clock, the toolkit's scale, the real prune thread and this executable.
  static AppServices standard(std::shared_ptr<RepaintScheduler> repaint, std::shared_ptr<TextureFactory> textures);
};

// The contents of the editor's panels and windows. The frame lays out and
// frames each area; an empty slot leaves the area empty.
struct EditorViews {
  std::function<void(App&)> top_bar;
  std::function<void(App&)> timeline;
  std::function<void(App&)> side_panel;
  std::function<void(App&)> chat;
  std::function<void(App&)> preview;
  std::function<void(App&, DiffViewState&, bool& open)> diff_view;
  // The page sets `action`: 0 none, 1 close, 2 save, 3 sign in, 4 sign out, 5 clear the cache.
  std::function<void(App&, SettingsPageState&, std::uint8_t& action)> settings_page;
  // Drawn while `confirm_clear_cache` is set; clears it to close.
  std::function<void(App&, std::uint8_t& action)> clear_cache_confirm;
  std::function<void(App&)> welcome_screen;
};

class App : public WindowApp {
 public:
  using Clock = AppServices::Clock;

  // app.cpp
  static std::unique_ptr<App> create(AppServices services);
  // Waits for the state files still being written.
  ~App() override;

  // app_frame.cpp
  void update(FrameContext& frame) override;
  void on_exit() override;

  // app_project_open.cpp: putting a project into the App and taking the previous one out.
  // Clears what the editor keeps for the open project beside the session
  // (the session's own switch runs it); the project, its handle and the screen stay.
  void reset_for_project_switch();
  // Loads a snapshot file; its folder becomes the project's. On failure
  // ("Failed to load project from {}: {}") nothing changes.
  std::expected<void, std::string> open_project_file(const std::filesystem::path& loro_path);
  // Opens a project folder, a manifest's or snapshot's folder, or an old
  // single-file project, and shows the editor. False when nothing could be
  // opened; the previous project is then untouched.
  bool open_project_folder(const std::filesystem::path& chosen);

  // app_project_save.cpp: saving, the save shortcut and the frame's save and open requests.
  // The project-save panel's choice "{name}.quillaro" makes the project folder
  // "{name}" beside it (a new one when that folder holds a project), names the
  // project after it and asks the saver for its save there; returns the
  // folder. The project takes the folder's history and baseline when the save
  // has ended well (`finish_save_as`, from the frame's report of ended saves);
  // a failed save gives the project back its old name and folder and is shown.
  std::expected<std::filesystem::path, std::string> save_project_as(const std::filesystem::path& chosen);
  struct SaveAsUnderWay {
    std::filesystem::path folder;
    std::string name;
    std::optional<std::filesystem::path> old_path;
    std::string old_name;
    std::optional<project::ProjectHandle> handle;
    // The copy the save writes, for the baseline: the project may change
    // before the save ends.
    std::optional<base::Receiver<std::shared_ptr<const core::Project>>> saved_copy;
    bool closing = false;  // the close prompt's "Save Elsewhere…": the close goes on after it
  };
  std::optional<SaveAsUnderWay> save_as_under_way;
  void finish_save_as(const ProjectSaver::Outcome& outcome);
  // Cmd+S: saves into the folder, or asks for one.
  void save_project_command();

  // welcome_actions.cpp: the welcome screen leaves its request here; the frame carries it out.
  std::optional<WelcomeAction> welcome_action;
  std::optional<std::string> welcome_error;  // why the last request did not open a project
  std::vector<std::filesystem::path> new_project_imports;
  void carry_out_welcome_action();
  void remember_recent_project(const std::filesystem::path& folder, const std::string& name, std::uint32_t width,
                               std::uint32_t height, double frame_rate);

  // ---- the export (export/export_area.hpp; its windows in ui/export_windows.cpp)
  ExportArea exports;
  // app_file_dialogs.cpp: the export window's Export asks for the
  // destination unless an export runs.
  void request_export_destination();
  // A message for the user (a damaged project file), shown until dismissed.
  // A second message while one shows is added below it (app_windows.cpp).
  void show_notice(std::string text);
  std::optional<std::string> notice;
  // A failed save of the project (the session keeps the last one).
  using SaveFailure = ProjectSession::SaveFailure;

  // The window's close (native_window.hpp): the project is saved first; when
  // that fails the close prompt asks what to do and the window stays open.
  bool may_close() override;
  // The save of the window's close, with its lines on standard output; false when it failed.
  bool save_on_exit();
  bool wants_to_close() const override { return close_confirmed; }
  bool close_prompt_open = false;
  bool close_confirmed = false;      // the window may close now
  bool exit_save_settled = false;    // saved at the close, or the user chose to quit without saving
  bool close_after_save_as = false;  // the close prompt's "Save Elsewhere…" panel is open
  // The close prompt's answers.
  void retry_save_for_close();
  void save_elsewhere_for_close();
  void quit_without_saving();
  // Why the last open_project_folder failed, for the user.
  std::string last_open_error;

  // app_file_dialogs.cpp: one file panel at a time, each on its own thread.
  // A request while a panel is open is dropped (logged at debug level).
  void open_import_dialog();
  void open_export_dialog(const std::string& default_name, const std::string& format_label,
                          const std::string& extension);
  void open_project_save_dialog(const std::string& default_name);
  void open_project_load_dialog();
  // Starts `body` on the thread "file-dialog-{kind}" unless a panel is open.
  void start_file_dialog(const std::string& kind, std::function<void(FileDialogSender)> body);
  // The receiving end of the open panel's channel; present while one is open.
  std::optional<base::Receiver<FileDialogResult>> file_dialog_rx;

  // edit_commands.cpp: the editor's own timeline edits. Each takes one undo
  // snapshot before it changes the active sequence.
  // Splits the selected video clip (and its linked audio) at timeline time t
  // and selects the right part.
  void split_clip_at_playhead(double t);
  // Deletes the selected effect or transition, else the selected clip with
  // its linked partner. Prints a trace of what it does.
  void delete_selection();
  // Places a media item on free tracks at time t, video linked to audio.
  // False when nothing was placed: an unknown item or a duplicate drop.
  bool add_media_to_timeline_at(const std::string& media_id, double t);
  std::optional<ClipItemSelection> selected_clip_item;

  // editor_shortcuts.cpp: what the keyboard and the requests of other views
  // ask of the editor each frame. The editor tools' session state: the
  // clipboard that cut, copy and paste go through.
  tools::ToolState tool_state;

  // ---- settings page (app_settings.cpp, ui/settings_panel.cpp)
  // What the settings page reported this frame (0 to 5).
  void apply_settings_action(std::uint8_t action);
  // The frame's input events while the frame runs, for recording shortcuts.
  std::span<const SDL_Event> frame_events;
  // The page and the clear-cache dialog as the App draws them.
  void settings_page_ui(std::uint8_t& action);
  void clear_cache_dialog_ui(std::uint8_t& action);

  const std::shared_ptr<RepaintScheduler>& repaint() const { return services_.repaint; }
  const AppServices& services() const { return services_; }
  // Every texture the window draws, by name (ui/texture_cache.hpp).
  TextureCache& textures() { return *textures_; }

  // ---- the open project (project/project_session.hpp): the project, its
  // handle and branch, baseline, undo history, dirty flag and saves.
  ProjectSession session;

  // ---- settings and preferences
  project::UserSettings settings;
  project::RecentProjects recent_projects;
  std::optional<project::Theme> applied_theme;
  float applied_ui_scale = 0.0f;
  float track_height_scale = 1.0f;
  bool show_waveforms = true;
  bool show_thumbnails = true;
  // Where new projects are created; none without a home folder (creating one then asks for a folder).
  std::optional<std::filesystem::path> projects_dir;
  std::filesystem::path default_folder;

  // ---- playback and preview (preview/)
  PreviewArea preview;

  // ---- the media workers' channels, pictures and waveforms (media/media_area.hpp)
  MediaArea media;

  // app_media.cpp: the media area's work (media/media_import.cpp) on the open project
  core::Id register_imported_media(const std::filesystem::path& path, core::MediaItem item,
                                   std::optional<std::vector<float>> waveform);
  void queue_media_import(const std::filesystem::path& path);
  void load_media_thumbnails();

  // ---- event pump (event_pump.cpp, playback_clock.cpp, preview_frames.cpp)
  // Once per frame while the editor is shown: every worker result waiting on
  // the channels reaches the App here, the playback clock advances and the
  // preview frame for the playhead goes to the "video_frame" texture.
  void pump_events(RepaintScheduler& repaint);

  // ---- sign-in link: absent until the sign-in task runs (app_auth.cpp)
  std::optional<base::Sender<AuthCommand>> auth_command_tx;
  base::ThreadGroup auth_thread;  // ends once auth_command_tx is gone
  std::optional<base::Receiver<auth::AuthEvent>> auth_event_rx;
  // Starts the sign-in task ("auth-task") and keeps its two channel ends.
  void start_auth_task(auth::AuthTaskServices services);
  // Start-up: the task with the services' sign-in parts, then a refresh when the
  // stored sign-in expires within five minutes.
  void start_sign_in();

  // ---- the assistant and its chat (assistant/assistant_area.hpp): the area's
  // rules, handed the open project, the preview and the sign-in.
  AssistantArea assistant;
  // app_assistant.cpp: what the assistant's rules work on.
  AssistantEditor assistant_editor();
  // The frame's steps of a running turn, in frame order.
  void dispatch_pending_prompt();
  void poll_brain_events();
  void poll_brain_result();
  void run_pending_editor_action();
  void poll_video_generation();
  void poll_media_job();
  // The project's conversations: read when a project opens, written after its saves
  // (on the calling thread for the window's close).
  void load_chat_history();
  void save_chat_history();
  void save_chat_history_now();
  // The clean-up shortcut.
  bool start_cleanup_job(bool auto_apply);
  // The window's close and a project switch.
  void stop_assistant_jobs();
  void orphan_running_turn();
  // ---- the assistant and the sign-in's events (sign_in_events.cpp)
  bool refresh_in_flight = false;        // a token refresh was asked for and is not answered yet
  std::uint8_t raise_window_frames = 0;  // frames that repeat the window-raise requests
  // Every frame, on either screen: a sign-in finished from the welcome
  // screen's settings is stored when it ends, not when a project opens.
  void take_sign_in_events(RepaintScheduler& repaint);
  void drain_auth_events(RepaintScheduler& repaint);
  void count_down_window_raise();
  void refresh_token_when_expiring();
  void send_window_raise_requests();
  void save_settings_after_sign_in_change();
  // Wall-clock Unix seconds: the services' clock when they have one.
  std::int64_t utc_now_seconds() const;
  // ---- timers
  bool timeline_drag_active = false;

  // ---- screens and windows
  bool editor_open = false;
  bool startup_checked = false;
  bool settings_open = false;
  bool confirm_clear_cache = false;

  // ---- timeline view
  double timeline_zoom = 100.0;  // pixels per second
  double timeline_scroll = 0.0;
  double timeline_scroll_y = 0.0;
  std::optional<std::string> selected_clip_id;
  float timeline_width = 1280.0f;
  // ui/timeline_panel.cpp: the bottom panel, drawn and its requests applied.
  void timeline_panel_ui();
  TimelineTool timeline_tool{};      // Select
  std::uint64_t side_panel_tab = 0;  // 0 Media, 1 Versions, 2 Collab, 3 Properties, 4 Canvas

  // ---- welcome screen and Home (welcome_actions.cpp; the views in ui/welcome_screen.cpp,
  // ui/project_dialogs.cpp, ui/welcome_thumbnails.cpp, ui/top_bar.cpp)
  // The welcome view: draws the screen in the current window and keeps its request.
  void show_welcome();
  // Saves the project and the timeline view into the project folder, lets go
  // of the preview and shows the welcome screen; failed writes do not keep the
  // user in the editor.
  void go_home();
  // ---- side panel (app_collab.cpp; the view in ui/side_panel.cpp)
  // Draws the tab bar and the active tab's body into the current window and
  // carries out the tabs' requests.
  void side_panel_ui();

  // The preview panel and the Media, Properties and Canvas tabs are views of
  // the areas they draw (ui/preview_panel.hpp, ui/media_tab.hpp,
  // ui/clip_properties.hpp, ui/canvas_tab.hpp): the App hands them those.

  // ---- layout (editor_layout.cpp)
  EditorViews views;
  // What the views keep between frames (ui/editor_view.hpp): the welcome
  // screen, the settings page, the timeline's drag records and the panel sizes.
  EditorView& view() { return *view_; }
  const EditorView& view() const { return *view_; }

 private:
  explicit App(AppServices services);

  // app_media.cpp: sound output, result channels and the on-demand workers.
  void start_media_services();
  // Ends the preview engine and the media workers and waits for them.
  void stop_media_services();

  // The event pump's own step; the other areas' drains (media/media_pump.cpp,
  // the assistant's mask and clean-up results) run around it.
  void drain_probe_results(RepaintScheduler& repaint);

  // app_frame.cpp: the frame's own steps, in frame order.
  void apply_theme();
  void apply_ui_scale(const FrameContext& frame);
  void apply_timeline_display_settings();
  void skip_welcome_once();
  void refresh_branch();
  void load_provider_logos();
  void ship_snapshot_if_due();
  void handle_editor_shortcuts(const FrameContext& frame);
  // editor_shortcuts.cpp
  void run_shortcut_action(const std::string& action, double step);
  void nudge_selected_clip(int direction, double step);
  void poll_file_dialog(const FrameContext& frame);
  void serve_media_pool_request();
  void handle_file_dialog_result(const FileDialogResult& result);

  // app_project_open.cpp
  void apply_loaded_snapshot(LoadedSnapshot loaded, ProjectSession::Replacement why);
  bool open_legacy_project(const std::filesystem::path& chosen);
  void resume_saved_session(const std::filesystem::path& folder);
  // app_project_save.cpp
  void serve_pending_save();
  // Reports the saves the saver finished since the last frame (the pending save's lines).
  void report_ended_saves();
  void serve_pending_load();
  void apply_project_dialog_result(const FileDialogResult& result);
  // welcome_actions.cpp
  bool create_project(const std::string& name, const std::filesystem::path& folder,
                      const std::vector<std::filesystem::path>& files);
  bool join_session_from_welcome(const std::string& code);
  // app_windows.cpp, in frame order after the shortcuts: the export windows
  // (ui/export_windows.hpp) with the export's requests, then the project's;
  // the export job in export/export_job.cpp
  void serve_export_and_project_requests(const FrameContext& frame);
  void draw_notice_window();
  void draw_close_prompt();

  // editor_layout.cpp
  void draw_editor_screen(const FrameContext& frame);
  void draw_welcome_screen();
  void draw_diff_view_window(bool escape);
  void draw_settings_window(bool escape);

  AppServices services_;
  std::shared_ptr<TextureCache> textures_;
  std::unique_ptr<EditorView> view_;
  float edge_grab_offset_[3] = {0.0f, 0.0f, 0.0f};  // pointer to edge while an edge is dragged

 public:
  // ---- collaboration in the editor (collab/collab_area.hpp, ui/collab_tab.cpp):
  // the area's rules, handed the open project, the preview and the media area.
  CollabArea collab;
  // app_collab.cpp: what the collaboration rules work on.
  CollabEditor collab_editor();
  // The frame's drain of the session's events, and the tabs' requests.
  void handle_collab_event();
  void apply_collab_action(CollabAction action);
  void apply_versions_action(VersionsAction action);
};

// app_auth.cpp: the account service the environment names, the user's
// browser, repaints through `repaint` and the window raise.
std::expected<auth::AuthTaskServices, std::string> standard_sign_in_services(std::shared_ptr<RepaintScheduler> repaint);
// Brings the editor's windows in front of the browser after a sign-in; the
// outcome is ignored (a window manager may refuse).
void raise_window_thread(std::uint32_t pid);

// The recent project the welcome skip opens: among entries whose folder
// existed at load, the latest `last_opened` (on equal times the later entry).
std::optional<project::RecentProject> welcome_skip_candidate(const project::RecentProjects& recent);

// The provider logos, in the order they are loaded: (provider key, file name).
const std::vector<std::pair<std::string, std::string>>& provider_logo_files();
// The folders the logos are looked for in, in order.
std::vector<std::filesystem::path> logo_folders(const std::optional<std::filesystem::path>& executable);

// Escape pressed in this frame's events.
bool escape_pressed(const FrameContext& frame);

}  // namespace ve::app
