// The editor frame's command steps: dropped files, the user's shortcut table,
// the fixed timeline keys, the clean-up key, the media tab's request and the
// files of a new project. Runs on the UI thread inside the frame.
#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "app.hpp"
#include "app_log.hpp"
#include "ui/editor_view.hpp"
#include "editor_keys.hpp"
#include "ve/base/log.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/tools/executor.hpp"

namespace ve::app {

namespace fs = std::filesystem;
using project::settings::Key;
using project::settings::KeyPress;

namespace {

constexpr double kMinZoom = 5.0;
constexpr double kMaxZoom = 500.0;
constexpr double kZoomInFactor = 1.25;
constexpr double kZoomOutFactor = 0.8;
// What the track headers take of the timeline's width, and the margin a fit
// leaves after the last clip.
constexpr float kFitHeaderWidth = 100.0f;
constexpr double kFitFill = 0.9;
constexpr double kShortestFit = 0.1;

double clamp_zoom(double zoom) { return std::clamp(zoom, kMinZoom, kMaxZoom); }

std::optional<tools::ClipType> selected_clip_kind(const core::Sequence& seq, const std::string& id) {
  const auto is = [&](const auto& c) { return c.id.value == id; };
  if (std::any_of(seq.video_clips.begin(), seq.video_clips.end(), is)) return tools::ClipType::Video;
  if (std::any_of(seq.audio_clips.begin(), seq.audio_clips.end(), is)) return tools::ClipType::Audio;
  return std::nullopt;
}

// Runs one editor tool on `project`, the playhead and the tool state; the
// tool's answer is only whether it changed anything.
bool run_tool(App& app, core::Project& project, tools::Tool tool) {
  tools::PlaybackState playback{app.preview.playhead, app.preview.is_playing};
  tools::ToolContext ctx{project, playback, app.tool_state};
  const auto response = tools::executor::execute_tool(ctx, tools::ToolCall{"", std::move(tool)});
  if (!response.success) log()->debug("Shortcut tool call failed: {}", response.error.value_or(""));
  return response.success;
}

}  // namespace

std::vector<KeyPress> key_presses(std::span<const SDL_Event> events) {
  std::vector<KeyPress> presses;
  for (const SDL_Event& e : events) {
    if (e.type != SDL_KEYDOWN) continue;
    // One key table for matching and for recording, so every recorded binding matches.
    const auto name = recorded_key_name(e.key.keysym.sym);
    const auto key = name ? project::settings::key_from_name(*name) : std::nullopt;
    if (!key) continue;
    const auto mod = static_cast<SDL_Keymod>(e.key.keysym.mod);
    presses.push_back({*key, project::settings::pressed_modifiers((mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0,
                                                                  (mod & KMOD_ALT) != 0)});
  }
  return presses;
}

FixedTimelineKeys fixed_timeline_keys(std::span<const KeyPress> presses) {
  FixedTimelineKeys keys;
  bool right = false, left = false, v = false, b = false, t = false;
  for (const KeyPress& p : presses) {
    if (p.consumed) continue;
    if (p.modifiers.alt) {
      right |= p.key == Key::ArrowRight;
      left |= p.key == Key::ArrowLeft;
    } else if (!p.modifiers.command) {
      v |= p.key == Key::V;
      b |= p.key == Key::B;
      t |= p.key == Key::T;
    }
  }
  keys.nudge = right ? 1 : left ? -1 : 0;
  if (t)
    keys.tool = Key::T;
  else if (b)
    keys.tool = Key::B;
  else if (v)
    keys.tool = Key::V;
  return keys;
}

std::span<const project::settings::Shortcut> fixed_modifier_keys() {
  static const std::array<project::settings::Shortcut, 2> keys = {
      project::settings::Shortcut{{.alt = true}, Key::ArrowRight},
      project::settings::Shortcut{{.alt = true}, Key::ArrowLeft},
  };
  return keys;
}

EditorKeyCommands editor_key_commands(const project::settings::ShortcutMap& user, std::vector<KeyPress> presses) {
  EditorKeyCommands commands;
  commands.actions = project::settings::match_shortcuts(user, presses, fixed_modifier_keys());
  commands.fixed = fixed_timeline_keys(presses);
  return commands;
}

bool cleanup_key_pressed(std::span<const KeyPress> presses) {
  return std::any_of(presses.begin(), presses.end(),
                     [](const KeyPress& p) { return p.key == Key::K && p.modifiers.command && p.modifiers.shift; });
}

double frame_step(const std::optional<double>& sequence_frame_rate) {
  const double fps = sequence_frame_rate ? std::max(*sequence_frame_rate, 1.0) : 24.0;
  return 1.0 / fps;
}

void App::handle_editor_shortcuts(const FrameContext& frame) {
  const core::Sequence* active = session.project().active_sequence();
  const double step = frame_step(active ? std::optional<double>(active->frame_rate) : std::nullopt);

  // Files dropped on the window.
  bool dropped = false;
  for (const SDL_Event& e : frame.events) {
    if (e.type != SDL_DROPFILE || !e.drop.file) continue;
    queue_media_import(fs::path(e.drop.file));
    dropped = true;
  }
  if (dropped) frame.repaint.request_repaint();

  auto presses = key_presses(frame.events);
  // The key that records a shortcut is the page's, not a command.
  if (settings_open && view().settings_page.capturing_action) presses.clear();
  // A text field being edited keeps its keys.
  const bool keyboard_free = !ImGui::GetIO().WantTextInput;
  if (keyboard_free && !presses.empty()) {
    const EditorKeyCommands commands = editor_key_commands(settings.keyboard_shortcuts, presses);
    for (const auto& action : commands.actions) run_shortcut_action(action, step);
    const FixedTimelineKeys& keys = commands.fixed;
    if (keys.tool == Key::V)
      timeline_tool = TimelineTool::Select;
    else if (keys.tool == Key::B)
      timeline_tool = TimelineTool::Blade;
    else if (keys.tool == Key::T)
      timeline_tool = TimelineTool::Trim;
    if (keys.nudge != 0 && selected_clip_id) nudge_selected_clip(keys.nudge, step);
  }

  // The clean-up key reaches the editor even from a text field; its plan is
  // applied as soon as the job ends.
  if (cleanup_key_pressed(presses)) (void)start_cleanup_job(true);

  serve_media_pool_request();

  if (!new_project_imports.empty()) {
    const auto paths = std::exchange(new_project_imports, {});
    log()->info("Importing {} files from new project", paths.size());
    for (const auto& path : paths) queue_media_import(path);
  }
}

void App::run_shortcut_action(const std::string& action, double step) {
  const core::Sequence* seq = session.project().active_sequence();
  if (action == "play_pause") {
    if (preview.is_playing)
      preview.pause_playback();
    else
      preview.start_playback();
  } else if (action == "stop") {
    if (preview.is_playing) preview.pause_playback();
  } else if (action == "frame_forward") {
    preview.seek_to(preview.playhead + step);
  } else if (action == "frame_backward") {
    preview.seek_to(std::max(preview.playhead - step, 0.0));
  } else if (action == "jump_start") {
    preview.seek_to(0.0);
  } else if (action == "jump_end") {
    preview.seek_to(seq ? seq->duration() : 0.0);
  } else if (action == "undo") {
    session.undo();
  } else if (action == "redo") {
    session.redo();
  } else if (action == "cut" || action == "copy") {
    if (!selected_clip_id || !seq) return;
    const auto kind = selected_clip_kind(*seq, *selected_clip_id);
    if (!kind) return;
    std::vector<core::Id> ids{core::Id(*selected_clip_id)};
    if (action == "copy") {
      // Copying fills the clipboard and leaves the project as it is.
      run_tool(*this, session.mutable_project(), tools::CopyClipsParams{std::move(ids), {*kind}});
      return;
    }
    // The preview, the peers and the saved file follow a clipboard edit as
    // they follow every other edit.
    session.edit("Cut clips", [&](core::Project& p) {
      return run_tool(*this, p, tools::CutClipsParams{std::move(ids), {*kind}});
    });
  } else if (action == "paste") {
    const auto& video = tool_state.clipboard_video_clips;
    const auto& audio = tool_state.clipboard_audio_clips;
    tools::PasteClipsParams paste;
    paste.timeline_start = preview.playhead;
    paste.track_kind = video.empty() && !audio.empty() ? tools::ToolTrackKind::Audio : tools::ToolTrackKind::Video;
    if (seq)
      paste.track_index = !video.empty() ? video.front().track_index : !audio.empty() ? audio.front().track_index : 0;
    session.edit("Paste clips", [&](core::Project& p) { return run_tool(*this, p, paste); });
  } else if (action == "delete") {
    delete_selection();
  } else if (action == "split") {
    split_clip_at_playhead(preview.playhead);
  } else if (action == "select_all") {
    log()->info("select_all: editor is single-select only — not supported yet");
  } else if (action == "zoom_in") {
    timeline_zoom = clamp_zoom(timeline_zoom * kZoomInFactor);
  } else if (action == "zoom_out") {
    timeline_zoom = clamp_zoom(timeline_zoom * kZoomOutFactor);
  } else if (action == "fit_timeline") {
    if (!seq) return;
    const double d = seq->duration();
    if (d < kShortestFit) return;
    timeline_zoom = clamp_zoom((static_cast<double>(timeline_width - kFitHeaderWidth) * kFitFill) / d);
    timeline_scroll = 0.0;
  } else if (action == "save") {
    save_project_command();
  } else if (action == "export") {
    exports.show_export_window = true;
  } else if (action == "import") {
    media.media_pool_request = MediaPoolRequest{MediaPoolRequest::OpenDialog{}};
  } else if (action == "new_project") {
    // Written off the UI thread, as Home's save is.
    (void)session.queue_project_save(ProjectSaver::Kind::NewProject);
    view().welcome.forget_missing_thumbnails();
    editor_open = false;
  } else if (action == "open_project") {
    session.pending_load_project = true;
  } else if (action == "settings") {
    settings_open = true;
  }
}

void App::nudge_selected_clip(int direction, double step) {
  // Only a video clip is nudged, with its linked audio; the snapshot is taken whatever is selected.
  session.edit("Move clip",
               [&](core::Project& p) {
                 core::Sequence* seq = p.active_sequence();
                 core::VideoClip* clip = seq ? seq->find_video_clip(*selected_clip_id) : nullptr;
                 if (!clip) return false;
                 const double old_start = clip->timeline_start;
                 const double new_start = std::max(old_start + direction * step, 0.0);
                 if (std::fabs(new_start - old_start) < DBL_EPSILON) return false;
                 clip->timeline_start = new_start;
                 if (clip->linked_audio_id)
                   if (core::AudioClip* audio = seq->find_audio_clip(clip->linked_audio_id->value))
                     audio->timeline_start = std::max(audio->timeline_start + (new_start - old_start), 0.0);
                 return true;
               },
               {.mark_dirty = false});
}

}  // namespace ve::app
