#pragma once
// The editor's state object, one per window. It owns everything that lives as
// long as the window; worker threads never see it and report by channel.
//
// The class is laid out by area. Each area's methods live in their own source
// file (named beside the declarations), so a new area adds its fields here and
// its methods in a file of its own.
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
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "auth/auth_task.hpp"
#include "file_dialogs.hpp"
#include "links.hpp"
#include "native_window.hpp"
#include "preferences.hpp"
#include "repaint.hpp"
#include "texture.hpp"
#include "ui/panel_layout.hpp"
#include "ui/timeline_layout.hpp"
#include "ui/timeline_panel.hpp"
#include "ve/audio/engine.hpp"
#include "ve/base/channel.hpp"
#include "ve/codec/ges_engine.hpp"
#include "ve/codec/gst_engine.hpp"
#include "ve/codec/media_workers.hpp"
#include "ve/core/project.hpp"
#include "ve/core/undo.hpp"
#include "ve/project/project_handle.hpp"
#include "ve/project/recent_projects.hpp"
#include "ve/project/settings.hpp"
#include "ve/tools/context.hpp"
#include "ve/tools/export_window.hpp"

namespace ve::app {

class App;

// What the media tab or the import shortcut asks of the next frame.
struct MediaPoolRequest {
  struct OpenDialog {
    bool operator==(const OpenDialog&) const = default;
  };
  struct Place {
    std::string media_id;
    bool operator==(const Place&) const = default;
  };
  std::variant<OpenDialog, Place> value;
  bool operator==(const MediaPoolRequest&) const = default;
};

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
  // Where the provider logos are looked for (the executable's resource folders).
  std::optional<std::filesystem::path> executable;
  // What the sign-in task works with, asked for once at start-up; an error (an
  // account address that is refused) leaves the editor without sign-in, and so
  // does an empty function.
  std::function<std::expected<auth::AuthTaskServices, std::string>()> sign_in;

  // The real clock, the toolkit's scale, the real prune thread and this executable.
  static AppServices standard(std::shared_ptr<RepaintScheduler> repaint, std::shared_ptr<TextureFactory> textures);
};

// The settings page's own state; an edit in progress is cancelled by Escape.
struct SettingsPageState {
  std::optional<std::string> editing;  // the setting being edited, e.g. a shortcut being recorded
};

// What the "Diff View" window shows; the versions tab defines its contents.
struct DiffViewState {};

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
  std::function<void(App&, SettingsPageState&, bool& open, std::uint8_t& action)> settings_page;
  std::function<void(App&, bool& keep_open, std::uint8_t& action)> clear_cache_confirm;
  std::function<void(App&)> welcome_screen;
};


class App : public WindowApp {
 public:
  using Clock = AppServices::Clock;

  // app.cpp
  static std::unique_ptr<App> create(AppServices services);

  // app_frame.cpp
  void update(FrameContext& frame) override;
  void on_exit() override;
  void autosave_project();

  // preview_sync.cpp: the preview timeline and playback control.
  void sync_ges_timeline();
  void start_playback();
  void pause_playback();
  void seek_to(double t);
  void start_audio_clip_decoder(core::AudioClip clip, const std::string& kind, double t);

  // project_open.cpp: opens the folder of a "project.loro" and shows the editor.
  bool open_project_file(const std::filesystem::path& loro_path);

  // app_history.cpp: the editor's own undo history of the active sequence.
  // Both rebuild the preview and save nothing.
  void undo();
  void redo();

  // app_file_dialogs.cpp: one file panel at a time, each on its own thread.
  // A request while a panel is open is dropped (logged at debug level).
  void open_import_dialog();
  void open_export_dialog(const std::string& default_name, const std::string& format_label,
                          const std::string& extension);
  void open_project_save_dialog(const std::string& default_name);
  void open_project_load_dialog();
  // Starts `body` on the thread "file-dialog-{kind}" unless a panel is open.
  void start_file_dialog(const std::string& kind, std::function<void(FileDialogSender)> body);
  // Served by the frame after the shortcuts.
  std::optional<MediaPoolRequest> media_pool_request;
  // The receiving end of the open panel's channel; present while one is open.
  std::optional<base::Receiver<FileDialogResult>> file_dialog_rx;

  // preview_hook.cpp: asks the preview engine to rebuild its timeline from the
  // active sequence after an edit. This build has no preview engine, so there
  // is nothing to rebuild; the engine's owner fills this in.
  void request_preview_rebuild();
  std::uint64_t preview_rebuilds = 0;  // how many rebuilds were asked for

  // edit_commands.cpp: the editor's own timeline edits. Each takes one undo
  // snapshot before it changes the active sequence.
  // Splits the selected video clip (and its linked audio) at timeline time t
  // and selects the right part.
  void split_clip_at_playhead(double t);
  // Deletes the selected effect or transition, else the selected clip with
  // its linked partner. Prints a trace of what it does.
  void delete_selection();
  // Places a media item on free tracks at time t, video linked to audio.
  void add_media_to_timeline_at(const std::string& media_id, double t);
  std::optional<ClipItemSelection> selected_clip_item;
  // Asks the next frame to save the project.
  bool pending_save_project = false;

  // editor_shortcuts.cpp: what the keyboard and the requests of other views
  // ask of the editor each frame. The editor tools' session state: the
  // clipboard that cut, copy and paste go through.
  tools::ToolState tool_state;
  bool show_export_window = false;       // the export window opens
  bool pending_load_project = false;     // the next frame asks for a project to open
  // Media files chosen with a new project, imported by the next editor frame.
  std::vector<std::filesystem::path> new_project_imports;

  // app_settings.cpp: what the settings page reported this frame (0 to 5).
  void apply_settings_action(std::uint8_t action);

  const std::shared_ptr<RepaintScheduler>& repaint() const { return services_.repaint; }
  const AppServices& services() const { return services_; }

  // ---- project and history
  core::Project project = core::Project::create("Untitled Project");
  std::optional<project::ProjectHandle> project_handle;
  std::string current_branch = "main";
  std::optional<core::Project> committed_baseline;
  bool collab_dirty = false;
  core::UndoSystem undo_system;
  std::uint64_t pending_imports = 0;

  // ---- settings and preferences
  project::UserSettings settings;
  project::RecentProjects recent_projects;
  std::string selected_video_model;
  std::string selected_image_model;
  std::string selected_tts_model;
  std::string selected_music_model;
  std::uint32_t gen_duration = 5;
  bool gen_audio_on = true;
  std::uint64_t gen_aspect_ratio = 0;
  std::optional<project::Theme> applied_theme;
  float applied_ui_scale = 0.0f;
  float track_height_scale = 1.0f;
  bool show_waveforms = true;
  bool show_thumbnails = true;
  // Where new projects are created; none without a home folder (creating one then asks for a folder).
  std::optional<std::filesystem::path> projects_dir;
  std::filesystem::path default_folder;

  // ---- playback and preview
  double playhead = 0.0;
  bool is_playing = false;
  std::optional<double> paused_at;
  std::optional<Clock::time_point> last_tick;  // the playback clock's last tick; absent while not playing
  // Absent when the preview engine could not start: the editor then plays
  // through one single-file player per media item and one clip audio decoder
  // per sounding clip.
  std::optional<codec::GesTimelineEngine> ges_engine;
  std::map<std::string, codec::GstPlaybackEngine> playback_engines;  // by media id
  std::map<std::string, audio::AudioDecoder> audio_decoders;         // by audio clip id
  std::optional<audio::AudioEngine> audio_engine;
  std::optional<TextureHandle> preview_texture;
  std::optional<std::string> preview_clip_id;
  std::map<std::string, std::vector<std::pair<double, TextureHandle>>> timeline_thumbnails;
  std::set<std::pair<std::string, std::int64_t>> requested_thumbnails;  // media id, source tenths of a second
  std::map<std::string, TextureHandle> media_thumbnails;
  std::map<std::string, std::vector<float>> waveform_cache;

  // ---- sound and media workers (media_import.cpp)
  base::Sender<codec::FilmstripMessage> thumb_result_tx;
  base::Receiver<codec::FilmstripMessage> thumb_result_rx;
  base::Sender<codec::MediaThumbnailMessage> media_thumb_tx;
  base::Receiver<codec::MediaThumbnailMessage> media_thumb_rx;
  base::Sender<codec::ThumbnailRequest> thumb_job_tx;
  base::Sender<codec::ContentHashMessage> fingerprint_tx;
  base::Receiver<codec::ContentHashMessage> fingerprint_rx;
  base::Sender<codec::WaveformMessage> waveform_tx;
  base::Receiver<codec::WaveformMessage> waveform_rx;
  base::Sender<codec::ProbeOutcome> probe_result_tx;
  base::Receiver<codec::ProbeOutcome> probe_result_rx;
  base::Sender<codec::EngineReady> engine_ready_tx;
  base::Receiver<codec::EngineReady> engine_ready_rx;

  // media_import.cpp
  core::Id register_imported_media(const std::filesystem::path& path, core::MediaItem media,
                                   std::optional<std::vector<float>> waveform);
  void queue_media_import(const std::filesystem::path& path);
  void load_media_thumbnails();
  // The result senders every media worker reports through, with the repaint request.
  codec::MediaResultSenders media_result_senders() const;

  // ---- sign-in link: absent until the sign-in task runs (app_auth.cpp)
  std::optional<base::Sender<AuthCommand>> auth_command_tx;
  std::optional<base::Receiver<auth::AuthEvent>> auth_event_rx;
  // Starts the sign-in task ("auth-task") and keeps its two channel ends.
  void start_auth_task(auth::AuthTaskServices services);
  // Start-up: the task with the services' sign-in parts, then a refresh when the
  // stored sign-in expires within five minutes.
  void start_sign_in();

  // ---- assistant
  std::optional<std::string> pending_chat_prompt;
  std::map<std::string, TextureHandle> model_logos;
  bool logos_loaded = false;

  // ---- collaboration and timers
  std::optional<base::Sender<CollabCommand>> collab_command_tx;
  bool timeline_drag_active = false;
  std::optional<Clock::time_point> last_snapshot_check;
  std::optional<Clock::time_point> last_snapshot_sent;
  std::optional<Clock::time_point> last_autosave;

  // ---- screens and windows
  bool editor_open = false;
  bool startup_checked = false;
  bool settings_open = false;
  bool confirm_clear_cache = false;
  std::optional<DiffViewState> diff_view;
  SettingsPageState settings_page;
  tools::ExportSettings export_settings;
  std::uint32_t export_custom_width = 1920;
  std::uint32_t export_custom_height = 1080;

  // ---- timeline view
  double timeline_zoom = 100.0;  // pixels per second
  double timeline_scroll = 0.0;
  double timeline_scroll_y = 0.0;
  std::optional<std::string> selected_clip_id;
  float timeline_width = 1280.0f;
  // ui/timeline_panel.cpp: the bottom panel, drawn and its requests applied.
  void timeline_panel_ui();
  TimelineTool timeline_tool = TimelineTool::Select;
  std::uint64_t side_panel_tab = 0;  // 0 Media, 1 Versions, 2 Collab, 3 Properties, 4 Canvas
  // The timeline's short-lived drag records, by toolkit id; never saved.
  TimelineMemory timeline_memory;

  // ---- layout (ui/editor_layout.cpp)
  EditorViews views;
  PanelSizes panel_sizes;

 private:
  explicit App(AppServices services);

  // media_import.cpp: sound output, result channels and the on-demand workers.
  void start_media_services();
  void release_texture_list(const std::string& key);

  // app_frame.cpp: the frame's own steps, in frame order.
  void apply_theme();
  void apply_ui_scale(const FrameContext& frame);
  void apply_timeline_display_settings();
  void skip_welcome_once();
  void refresh_branch();
  void load_provider_logos();
  void ship_snapshot_if_due();
  void periodic_autosave();
  void handle_editor_shortcuts(const FrameContext& frame);
  // editor_shortcuts.cpp
  void run_shortcut_action(const std::string& action, double step);
  void nudge_selected_clip(int direction, double step);
  void poll_file_dialog(const FrameContext& frame);
  void serve_media_pool_request();
  void handle_file_dialog_result(const FileDialogResult& result);

  // ui/editor_layout.cpp
  void draw_editor_screen(const FrameContext& frame);
  void draw_welcome_screen();
  void draw_diff_view_window(bool escape);
  void draw_settings_window(bool escape);

  AppServices services_;
  float edge_grab_offset_[3] = {0.0f, 0.0f, 0.0f};  // pointer to edge while an edge is dragged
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
