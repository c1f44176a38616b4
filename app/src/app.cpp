#include "app.hpp"
#include "ui/editor_view.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "file_writer.hpp"
#include "ui/chat_panel.hpp"
#include "fonts.hpp"
#include "startup.hpp"
#include "ui/diff_view.hpp"
#include "ui/preview_panel.hpp"
#include "ui/side_panel.hpp"
#include "ui/texture_cache.hpp"
#include "ui/top_bar.hpp"
#include "ve/base/log.hpp"
#include "ve/platform/folders.hpp"

namespace ve::app {

namespace {

// The toolkit's scale: Dear ImGui has no pixels-per-point of its own, so the
// fonts and the style are scaled by what the interface scale adds on top of
// the display's own density (which the backend already applies).
void set_imgui_pixels_per_point(float pixels_per_point, float native) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  const float factor = native > 0.0f ? pixels_per_point / native : pixels_per_point;
  static float applied = 1.0f;
  ImGui::GetIO().FontGlobalScale = factor;
  ImGui::GetStyle().ScaleAllSizes(factor / applied);
  applied = factor;
}

}  // namespace

AppServices AppServices::standard(std::shared_ptr<RepaintScheduler> repaint, std::shared_ptr<TextureFactory> textures) {
  AppServices s;
  s.repaint = std::move(repaint);
  s.textures = std::move(textures);
  s.clock = [] { return Clock::now(); };
  s.set_pixels_per_point = set_imgui_pixels_per_point;
  s.start_settings_prune = [runner = LatestPruneRunner::create(&settings_cache_prune_thread)](
                               std::uint64_t size_gb, std::uint32_t age_days) { runner->start(size_gb, age_days); };
  s.executable = executable_path();
  if (const char* report = std::getenv("QUILLARO_PREVIEW_REPORT"); report && *report) s.preview_report = report;
  s.file_dialogs = std::make_shared<platform::ZenityFileDialogs>();
  s.sign_in = [repaint = s.repaint] { return standard_sign_in_services(repaint); };
  // Deployment data, as Google's own tools name it.
  if (const char* project = std::getenv("GOOGLE_CLOUD_PROJECT"); project && *project)
    s.video_service.cloud_project = project;
  return s;
}

App::App(AppServices services)
    : services_(std::move(services)),
      textures_(std::make_shared<TextureCache>(services_.textures)),
      view_(std::make_unique<EditorView>()) {
  preview.link({[this]() -> const core::Project& { return session.project(); }, services_.clock, textures_,
                services_.preview_report, [this](std::string text) { show_notice(std::move(text)); }});
  session.settings = &settings;
  session.rebuild_preview = [this] { preview.request_preview_rebuild(); };
  session.clear_for_switch = [this] { reset_for_project_switch(); };
  session.save_failed_at_switch = [this](const ProjectSession::SaveFailure& failure) {
    show_notice(
        fmt::format("Quillaro could not save \"{}\" before closing it: {}. The changes since its last save "
                    "are not on disk.",
                    failure.file.string(), failure.reason));
  };
  session.set_save_ended([repaint = services_.repaint] {
    if (repaint) repaint->request_repaint();
  });
}

App::~App() {
  // A session thread still running would log and touch shared state while the
  // process ends; a join still connecting is the one that may outlast this.
  collab.end_session_threads(std::chrono::seconds(3));
  stop_assistant_jobs();
  wait_for_file_writes();
  stop_media_services();
  // The sign-in task ends with its command channel (a request under way first
  // runs to its own time limit).
  auth_command_tx.reset();
  auth_thread.join_all();
  // The window's GL context ends right after the App: its textures go now, all at once.
  textures_->release_all();
}

std::unique_ptr<App> App::create(AppServices services) {
  auto log = base::logger("ve_app");
  std::unique_ptr<App> app(new App(std::move(services)));

  // The assistant's stored choices.
  const GenerationChoices choices = assistant::load_preferences(preferences_path());

  app->start_media_services();
  StartupTrace::process().mark("media services");

  if (auto loaded = project::UserSettings::load()) {
    app->settings = std::move(*loaded);
  } else {
    log->warn("Failed to load user settings: {}, using defaults", loaded.error().to_string());
    app->settings = project::UserSettings{};
  }

  app->start_sign_in();
  StartupTrace::process().mark("sign-in");

  app->preview.start_player(app->services_.repaint);
  StartupTrace::process().mark("preview engine");

  app->session.replace(core::Project::create("Untitled Project"), ProjectSession::Replacement::NewState);

  app->assistant.use_sign_in(app->settings.auth ? std::optional<std::string>(app->settings.auth->access_token)
                                                : std::nullopt);
  StartupTrace::process().mark("assistant");

  app->assistant.selected_video_model = choices.video_model;
  app->assistant.selected_image_model = choices.image_model;
  app->assistant.selected_tts_model = choices.tts_model;
  app->assistant.selected_music_model = choices.music_model;
  app->assistant.gen_duration = choices.duration;
  app->assistant.gen_audio_on = choices.audio_on;
  app->assistant.gen_aspect_ratio = choices.aspect_ratio;

  if (auto recent = project::RecentProjects::load()) {
    app->recent_projects = std::move(*recent);
  } else {
    app->recent_projects = project::RecentProjects{};
  }

  // A second, independent read: the recent-project limit and the default
  // folder come from the file as it is now.
  auto second_load = project::UserSettings::load();
  const project::UserSettings second = second_load ? std::move(*second_load) : project::UserSettings{};

  if (app->recent_projects.limit != second.recent_project_limit) {
    app->recent_projects.limit = second.recent_project_limit;
    if (app->recent_projects.projects.size() > second.recent_project_limit) {
      app->recent_projects.projects.resize(second.recent_project_limit);
    }
    save_recent_list(app->recent_projects, true);
  }

  if (second.default_project_path) {
    app->projects_dir = *second.default_project_path;
  } else if (auto videos = platform::videos_dir()) {
    app->projects_dir = *videos / "Projects";
  } else if (auto documents = platform::documents_dir()) {
    app->projects_dir = *documents / "Projects";
  }

  if (second.default_project_path) {
    app->default_folder = *second.default_project_path;
  } else if (auto videos = platform::videos_dir()) {
    app->default_folder = *videos;
  } else if (auto home = platform::home_dir()) {
    app->default_folder = *home;
  } else {
    app->default_folder = "/";
  }

  app->session.current_branch = "main";
  app->exports.export_custom_width = 1920;
  app->exports.export_custom_height = 1080;
  app->exports.export_settings.video_bitrate_kbps = 10000;
  app->exports.export_settings.audio_bitrate_kbps = 192;
  app->timeline_zoom = 100.0;
  app->applied_theme.reset();
  app->applied_ui_scale = 0.0f;
  app->views.timeline = [](App& a) { a.timeline_panel_ui(); };
  app->views.welcome_screen = [](App& a) { a.show_welcome(); };
  app->views.top_bar = [](App& a) {
    // The bar is drawn over the whole framed strip; the frame then sizes the strip to 28.
    const float start = ImGui::GetCursorPosY();
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    const TopBarClicks clicked =
        show_top_bar(Rect{pos.x, pos.y, size.x, size.y}, a.session.project().name, a.session.save_failure.has_value());
    if (clicked.settings) a.settings_open = true;
    if (clicked.export_window) a.exports.show_export_window = true;
    if (clicked.home) a.go_home();
    ImGui::SetCursorPosY(start);
    ImGui::Dummy(ImVec2(1.0f, 20.0f));
    // The strip takes the measured height from the next frame on.
    if (std::fabs(size.y - 28.0f) > 0.5f && a.repaint()) a.repaint()->request_repaint();
  };
  if (auto location = default_new_project_location(second.default_project_path)) {
    app->view().welcome.new_project_location = location->string();
  }
  app->views.side_panel = [](App& a) { a.side_panel_ui(); };
  app->views.diff_view = [](App& a, DiffViewState& cmp, bool& open) {
    bool close = false;
    draw_diff_view(cmp, a.media.media_thumbnails, a.textures(), close);
    if (close) open = false;
  };
  app->views.preview = [](App& a) {
    preview_panel_ui(a.session, a.preview, a.assistant.mask_overlay, a.side_panel_tab, a.selected_clip_id);
  };
  app->views.chat = [](App& a) { chat_panel_ui({a.assistant, a.assistant_editor(), a.textures()}); };
  app->views.settings_page = [](App& a, SettingsPageState&, std::uint8_t& action) { a.settings_page_ui(action); };
  app->views.clear_cache_confirm = [](App& a, std::uint8_t& action) { a.clear_cache_dialog_ui(action); };
  return app;
}

}  // namespace ve::app
