// The frame: look and scale, the timers that keep the project saved and a
// hosted session up to date, then the welcome or the editor screen.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app.hpp"
#include "editor_state.hpp"
#include "ui/texture_cache.hpp"
#include "ui/widgets.hpp"
#include "timeline_display.hpp"
#include "visuals.hpp"
#include "ve/base/log.hpp"
#include "ve/json/debug.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr auto kSnapshotCheckEvery = 250ms;
constexpr auto kSnapshotAtLeastEvery = 5000ms;

float track_height_factor(project::TrackHeight h) {
  switch (h) {
    case project::TrackHeight::Compact: return 0.7f;
    case project::TrackHeight::Tall: return 1.4f;
    case project::TrackHeight::Normal: break;
  }
  return 1.0f;
}
}  // namespace

bool escape_pressed(const FrameContext& frame) {
  return std::any_of(frame.events.begin(), frame.events.end(),
                     [](const SDL_Event& e) { return e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE; });
}

void App::update(FrameContext& frame) {
  frame_events = frame.events;
  apply_theme();
  apply_ui_scale(frame);
  apply_timeline_display_settings();
  skip_welcome_once();
  handle_collab_event();
  refresh_branch();
  load_provider_logos();
  ship_snapshot_if_due();
  report_ended_saves();
  if (editor_open) session.periodic_autosave(services_.clock);
  // Playback also stops without a pause (the end, a project switch, the
  // welcome screen), and the welcome screen never plays.
  preview.quiet_sound_output();

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::GetBackgroundDrawList()->AddRectFilled(
      viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y),
      palette().editor.screen_background);

  if (editor_open) {
    pump_events(frame.repaint);
    take_sign_in_events(frame.repaint);
    dispatch_pending_prompt();
    poll_brain_events();
    poll_brain_result();
    run_pending_editor_action();
    poll_video_generation();
    poll_media_job();
    preview.write_preview_report_if_asked();
    if (preview.is_playing) frame.repaint.request_repaint();
    poll_file_dialog(frame);
    handle_editor_shortcuts(frame);
    serve_export_and_project_requests(frame);
    draw_editor_screen(frame);
    // A switch still moving asks for the next frame; a settled one asks for none.
    if (take_animation_request()) frame.repaint.request_repaint();
  } else {
    take_sign_in_events(frame.repaint);
    // A save panel the close prompt opened reports here too.
    if (close_after_save_as) poll_file_dialog(frame);
    draw_welcome_screen();
    carry_out_welcome_action();
  }
  draw_notice_window();
  draw_close_prompt();
  frame_events = {};
  // The frame is drawn: what it let go of is freed while the window waits.
  session.reclaimer_.release();
}

void App::apply_theme() {
  if (applied_theme == settings.theme) return;
  switch (settings.theme) {
    case project::Theme::Light: install_visuals(app_light_visuals()); break;
    // SDL cannot tell the desktop's appearance, so "system" takes the
    // toolkit's fallback, which is dark.
    case project::Theme::Dark:
    case project::Theme::System: install_visuals(app_dark_visuals()); break;
  }
  applied_theme = settings.theme;
}

void App::apply_ui_scale(const FrameContext& frame) {
  const float scale = std::clamp(settings.ui_scale, 0.5f, 2.5f);
  if (!(std::fabs(scale - applied_ui_scale) > 0.001f)) return;
  const float native = frame.native_pixels_per_point.value_or(0.0f);
  const float ppp = native > 0.0f ? scale * native : scale;
  if (services_.set_pixels_per_point) services_.set_pixels_per_point(ppp, native);
  applied_ui_scale = scale;
}

void App::apply_timeline_display_settings() {
  track_height_scale = track_height_factor(settings.timeline_settings.track_height);
  show_waveforms = settings.timeline_settings.show_waveforms;
  show_thumbnails = settings.timeline_settings.show_thumbnails;
  timeline_display() = TimelineDisplay{track_height_scale, show_waveforms, show_thumbnails};
}

std::optional<project::RecentProject> welcome_skip_candidate(const project::RecentProjects& recent) {
  const project::RecentProject* best = nullptr;
  for (const auto& entry : recent.projects) {
    if (!entry.exists) continue;
    if (!best || !(entry.last_opened < best->last_opened)) best = &entry;
  }
  if (!best) return std::nullopt;
  return *best;
}

void App::skip_welcome_once() {
  if (startup_checked) return;
  startup_checked = true;
  if (settings.show_welcome_screen || editor_open) return;
  auto candidate = welcome_skip_candidate(recent_projects);
  if (!candidate) return;
  const fs::path loro = candidate->path / "project.loro";
  std::error_code ec;
  if (!fs::exists(loro, ec)) return;
  if (open_project_folder(candidate->path)) {
    base::logger("ve_app")->info("Welcome skipped per user setting; auto-opened {}", candidate->path.string());
  } else {
    // The welcome screen shows instead: it says why.
    show_notice(fmt::format("The last project, \"{}\", could not be opened: {}", candidate->path.string(),
                            last_open_error.empty() ? std::string("it is not a project folder") : last_open_error));
  }
}

void App::refresh_branch() {
  const std::string& name = session.project_handle ? session.project_handle->vcs.current_branch() : std::string("main");
  if (name != session.current_branch) session.current_branch = name;
}

const std::vector<std::pair<std::string, std::string>>& provider_logo_files() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"google", "google.png"},
      {"openai", "openai.png"},
      {"blackforestlabs", "blackforestlabs.png"},
      {"pixverse", "pixverse.png"},
      {"runway", "runway.png"},
      {"minimax", "minimax.png"},
      {"vidu", "vidu.png"},
      {"inworld", "inworld.png"},
      {"recraft", "recraft.png"},
      {"bytedance", "bytedance.png"},
      {"alibaba", "alibaba.png"},
      {"cloudflare", "cloudflare.png"},
      {"elevenlabs", "elevenlabs.png"},
  };
  return files;
}

std::vector<fs::path> logo_folders(const std::optional<fs::path>& executable) {
  std::vector<fs::path> folders;
  if (executable) {
    folders.push_back(executable->parent_path().parent_path() / "Resources/assets/logos");
    folders.push_back(executable->parent_path() / "assets/logos");
  }
#ifndef NDEBUG
  // A development checkout run from its own folder.
  folders.emplace_back("app/assets/logos");
  folders.emplace_back("assets/logos");
#endif
  return folders;
}

void App::load_provider_logos() {
  if (assistant.logos_loaded) return;
  assistant.logos_loaded = true;
  const auto folders = logo_folders(services_.executable);
  for (const auto& [key, file] : provider_logo_files()) {
    for (const auto& folder : folders) {
      const fs::path path = folder / file;
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) continue;
      std::ifstream in(path, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto image = decode_png_rgba(bytes);
      if (image) {
        std::string name = logo_texture(key);
        if (textures_->upload(name, *image)) assistant.model_logos[key] = std::move(name);
      }
      break;  // the first folder holding the file decides
    }
  }
  base::logger("ve_app")->info("Loaded {} model logos", assistant.model_logos.size());
}

void App::ship_snapshot_if_due() {
  if (!collab.collab_cmd_tx || collab.pushed_merge_rx || timeline_drag_active || media.pending_imports != 0 ||
      session.current_branch != "main")
    return;
  // The session thread was gone or behind when the last copy reached it.
  if (collab.ship_refused->exchange(false)) {
    session.mark_changed_for_peers();
    collab.last_snapshot_sent.reset();
  }
  const auto now = services_.clock();
  if (collab.last_snapshot_check && now - *collab.last_snapshot_check < kSnapshotCheckEvery) return;
  collab.last_snapshot_check = now;
  if (!session.collab_dirty && collab.last_snapshot_sent && now - *collab.last_snapshot_sent < kSnapshotAtLeastEvery)
    return;
  const auto& document = collab.collab_document;
  if (!document) {
    // Shipped whole: the saver's copy thread takes the copy (one copy with
    // any save waiting for it) and hands it to the session thread.
    session.share_project(
        [tx = *collab.collab_cmd_tx, refused = collab.ship_refused](std::shared_ptr<const core::Project> copy) {
          if (tx.try_send(collab::command::ShipProject{std::move(copy)})) refused->store(true);
        });
  } else {
    // A project of thousands of clips takes milliseconds to copy, and the
    // session document needs only what changed: it follows the project where
    // it is, on the saver's copy thread, and the session thread sends the
    // peers the document's changes. A merge that holds the document, or has
    // ended since this frame looked, sends it again at the next check.
    session.read_project([document, merges = document->merges(), tx = *collab.collab_cmd_tx,
                          refused = collab.ship_refused](const core::Project& project) {
      using Try = collab::SessionDocument::TryApply;
      collab::command::ShipDocument shipped;
      if (auto st = document->try_apply(project, merges); !st)
        shipped.failure = st.error().message;
      else if (*st != Try::Applied)
        return refused->store(true);
      if (tx.try_send(std::move(shipped))) refused->store(true);
    });
  }
  session.collab_dirty = false;
  collab.last_snapshot_sent = now;
  base::logger("ve_app")->debug("[snapshot-host] project dirty; handed to collab task");
}

bool App::save_on_exit() {
  if (!session.project().path) return true;
  const fs::path file = *session.project().path / "project.loro";
  auto log = base::logger("ve_app");
  if (auto saved = session.save_project_to(file)) {
    std::printf("Project saved on exit: %s\n", file.c_str());
    std::fflush(stdout);
    log->info("Project saved on exit: {}", file.string());
    return true;
  } else {
    const std::string& message = saved.error();
    std::printf("Failed to save project on exit: %s\n", message.c_str());
    std::fflush(stdout);
    log->error("Failed to save project on exit: {}", message);
    return false;
  }
}

void App::on_exit() {
  constexpr const char* kLine = "=== ON_EXIT CALLED ===";
  std::printf("%s\n", kLine);
  std::fflush(stdout);
  auto log = base::logger("ve_app");
  log->info("{}", kLine);
  if (!session.project().path) return;
  // The window's close saved it a moment ago, or the user chose to quit without it.
  if (!exit_save_settled) (void)save_on_exit();
  // Closing the window leaves the editor as Home does: the next open finds
  // the timeline where the user left it.
  if (editor_open) {
    const SavedEditorState view{static_cast<float>(timeline_zoom), timeline_scroll,
                                static_cast<float>(timeline_scroll_y)};
    if (auto written = write_saved_editor_state(*session.project().path, view); !written)
      log->warn("Failed to write {}: {}", kEditorStateFile, written.error());
  }
  std::fflush(stdout);
  // The process ends next: this write may not be left to a background thread.
  save_chat_history_now();
}

}  // namespace ve::app
