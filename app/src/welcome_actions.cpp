// Carrying out the welcome screen's request: create a project folder, open a
// project or a recent one, or make the folder of a collaboration session;
// and Home, the way back to the welcome screen.
// Each either opens the editor on the new project or leaves everything as it
// was, with the reason shown on the welcome screen.
#include "welcome_actions.hpp"
#include "app_log.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app.hpp"
#include "editor_state.hpp"
#include "file_writer.hpp"
#include "ui/editor_view.hpp"
#include "ve/collab/ticket.hpp"
#include "project/project_open.hpp"
#include "ve/base/log.hpp"
#include "ve/base/time.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/json/debug.hpp"
#include "ve/platform/folders.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A project just made in a folder of its own takes the folder's handle and
// branch, is its own committed baseline, and has its first save queued (off
// the UI thread like every save; a failure is reported when it ends).
void adopt_new_folder(ProjectSession& session, project::ProjectHandle handle) {
  session.project_handle = std::move(handle);
  session.current_branch = session.project_handle->vcs.current_branch();
  session.set_committed_baseline(session.project());
  session.save_committed_baseline();
  (void)session.queue_project_save(ProjectSaver::Kind::Created);
}
}  // namespace

bool valid_project_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::optional<std::string> join_code_letters(std::string_view code) {
  std::string kept;
  for (char c : code) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '.' || u < 0x20 || u == 0x7F) return std::nullopt;
    if (ascii_alnum(c)) kept.push_back(c);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string join_code_for_log(std::string_view code) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < code.size() && chars < 4; ++chars) {
    std::size_t len = 1;
    const auto u = static_cast<unsigned char>(code[i]);
    if (u >= 0xF0)
      len = 4;
    else if (u >= 0xE0)
      len = 3;
    else if (u >= 0xC0)
      len = 2;
    out.append(code.substr(i, len));
    i += len;
  }
  if (out.size() < code.size()) out += "\xE2\x80\xA6";
  return out;
}

void App::remember_recent_project(const fs::path& folder, const std::string& name, std::uint32_t width,
                                  std::uint32_t height, double frame_rate) {
  recent_projects.add_with_metadata(folder, name, width, height, frame_rate);
  save_recent_list(recent_projects, true);
}

void App::carry_out_welcome_action() {
  if (!welcome_action) return;
  const WelcomeAction action = std::move(*welcome_action);
  welcome_action.reset();
  std::visit(
      [this](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, WelcomeAction::CreateProject>) {
          create_project(a.name, a.folder, a.files);
        } else if constexpr (std::is_same_v<A, WelcomeAction::JoinSession>) {
          join_session_from_welcome(a.code);
        } else {
          if (open_project_folder(a.path)) {
            welcome_error.reset();
          } else if (last_open_error.empty()) {
            welcome_error = fmt::format("Could not open {}", a.path.string());
          } else {
            welcome_error = fmt::format("Could not open {}: {}", a.path.string(), last_open_error);
          }
        }
      },
      action.value);
  // The welcome screen is where the user is looking: the reason shows there.
  if (welcome_error) show_notice(*welcome_error);
}

bool App::create_project(const std::string& name, const fs::path& requested, const std::vector<fs::path>& files) {
  log()->info("Creating new project: {} at {}", name, json::debug_string(requested.string()));
  if (!valid_project_name(name)) {
    log()->error("Failed to create project directory: the name {} is not a folder name", json::debug_string(name));
    welcome_error = "A project name cannot be empty, \".\" or \"..\", or hold a \"/\".";
    return false;
  }
  // Never into a folder that already holds a project.
  const fs::path folder = unused_project_folder(requested);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log()->error("Failed to create project directory: {}", ec.message());
    welcome_error = fmt::format("Failed to create project directory: {}", ec.message());
    return false;
  }
  // Made before the editor is cleared, so a failure leaves everything as it was.
  auto handle = project::ProjectHandle::create(folder, name);
  if (!handle) {
    log()->error("Failed to create project handle: {}", handle.error().to_string());
    welcome_error = fmt::format("Failed to create project handle: {}", handle.error().to_string());
    return false;
  }

  // The manifest carries the format every later open applies to the sequence.
  const auto [width, height] = settings.default_resolution;
  handle->manifest.resolution = {width, height};
  handle->manifest.frame_rate = settings.default_frame_rate;
  if (auto saved = handle->manifest.save(folder); !saved) {
    log()->warn("Failed to record the project's format in its manifest: {}", saved.error().to_string());
  }

  core::Project created = core::Project::create(name);
  created.path = folder;
  if (!created.sequences.empty()) {
    created.sequences[0].resolution = {width, height};
    created.sequences[0].frame_rate = settings.default_frame_rate;
  }
  session.replace(std::move(created), ProjectSession::Replacement::Switch, [&] {
    adopt_new_folder(session, std::move(*handle));
    remember_recent_project(folder, name, width, height, settings.default_frame_rate);
    if (!files.empty()) {
      log()->info("Queuing {} files for import", files.size());
      new_project_imports = files;
    }
    session.last_autosave.reset();
  });
  welcome_error.reset();
  editor_open = true;
  return true;
}

bool App::join_session_from_welcome(const std::string& code) {
  log()->info("Joining session from welcome screen with code: {}", join_code_for_log(code));
  if (auto ticket = collab::SessionTicket::from_code(code); !ticket) {
    log()->error("Refused the join code: {}", ticket.error().to_string());
    // An outdated code is a real code: its message says what to do.
    welcome_error = ticket.error().kind() == collab::CollabError::Kind::OutdatedSessionCode
                        ? ticket.error().to_string()
                        : fmt::format("That is not a session code: {}", ticket.error().to_string());
    return false;
  }
  const auto letters = join_code_letters(code);
  if (!letters) {
    log()->error("Refused the join code: it must be letters and digits");
    welcome_error = "A session code is made of letters and digits.";
    return false;
  }
  std::optional<fs::path> base = platform::videos_dir();
  if (!base) base = platform::documents_dir();
  if (!base) {
    log()->error("Failed to create collab project directory: no videos or documents folder is known");
    welcome_error = "No folder for the session's project: the user has no videos or documents folder.";
    return false;
  }
  // Any existing folder of that name (a project or not) gets a suffix: a join
  // never writes into what is there.
  const fs::path wanted = *base / "Projects" / ("Collab-" + letters->substr(0, 8));
  fs::path folder = wanted;
  std::error_code probe;
  for (int n = 2; fs::exists(folder, probe); ++n)
    folder = wanted.parent_path() / fmt::format("{}-{}", wanted.filename().string(), n);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log()->error("Failed to create collab project directory: {}", ec.message());
    welcome_error = fmt::format("Failed to create collab project directory: {}", ec.message());
    return false;
  }
  auto handle = project::ProjectHandle::create(folder, "Collab Session");
  if (!handle) {
    log()->error("Failed to create collab project handle: {}", handle.error().to_string());
    welcome_error = fmt::format("Failed to create collab project handle: {}", handle.error().to_string());
    return false;
  }

  core::Project joined = core::Project::create("Collab Session");
  joined.path = folder;
  session.replace(std::move(joined), ProjectSession::Replacement::Switch, [&] {
    adopt_new_folder(session, std::move(*handle));
    session.last_autosave.reset();
  });
  welcome_error.reset();
  editor_open = true;

  collab.write_joiner_record(folder, code);
  remember_recent_project(folder, "Collab Session", 1920, 1080, 30.0);
  collab.collab_status = CollabStatus::Connecting;
  collab.spawn_collab_join(code, collab_repaint(repaint()), "collab-joiner/welcome");
  return true;
}

void App::go_home() {
  if (session.project().path) {
    const fs::path folder = *session.project().path;
    // Written off the UI thread; opening any project waits for it, and a
    // failure is shown on the welcome screen once it ends.
    (void)session.queue_project_save(ProjectSaver::Kind::Leave);
    const SavedEditorState view{static_cast<float>(timeline_zoom), timeline_scroll,
                                static_cast<float>(timeline_scroll_y)};
    if (auto written = write_saved_editor_state(folder, view); !written) {
      log()->warn("Failed to write {}: {}", kEditorStateFile, written.error());
    }
  }
  preview.leave_editor();
  view().welcome.forget_missing_thumbnails();
  editor_open = false;
}

void App::show_welcome() {
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  WelcomeContext ctx{recent_projects, textures_.get(), services_.file_dialogs.get(), services_.repaint};
  if (auto action = view().welcome.show(Rect{pos.x, pos.y, size.x, size.y}, ctx)) welcome_action = std::move(*action);
}

}  // namespace ve::app
