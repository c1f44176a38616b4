// The welcome screen's dialogs: New Project, Join Session, Edit Project and
// the delete confirmation, each a box centred on the screen over a darkened
// layer.
#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <string>

#include "fonts.hpp"
#include "app_log.hpp"
#include "file_writer.hpp"
#include "ui/welcome_screen.hpp"
#include "ui/widgets.hpp"
#include "ve/base/log.hpp"
#include "ve/platform/folders.hpp"

namespace ve::app {

namespace fs = std::filesystem;

namespace {

const WelcomeColours& colours() { return palette().welcome; }

// No background, because every layer paints its own fill; no saved settings, so ImGui doesn't
// write these windows' positions to its ini file.
constexpr ImGuiWindowFlags kLayerFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                         ImGuiWindowFlags_NoBackground;

// A borderless window over a screen rectangle; ended by the caller, who then
// brings it to the front with `raise`.
void begin_layer(const char* id, ImVec2 min, ImVec2 size, bool takes_pointer) {
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // ImGui's default minimum window size would enlarge a very small layer; this lets it keep the
  // size asked for.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::Begin(id, nullptr, kLayerFlags | (takes_pointer ? 0 : ImGuiWindowFlags_NoInputs));
  // Begin has already read the three values, so they are taken off at once and don't affect what
  // the caller draws inside.
  ImGui::PopStyleVar(3);
}

void end_layer() {
  // Fetched before End, since afterwards the current window is a different one.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  ImGui::End();
  // The layer ended last lies on top. That is why open_dialog finishes the backdrop before it
  // begins the box.
  ImGui::BringWindowToDisplayFront(w);
}

// A complete window of its own, begun and ended here. With takes_pointer false it lets the pointer
// through to the windows below; otherwise it keeps presses beside the box from reaching them.
void backdrop(const char* id, const Rect& area, bool takes_pointer) {
  begin_layer(id, ImVec2(area.x, area.y), ImVec2(area.w, area.h), takes_pointer);
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(area.x, area.y), ImVec2(area.x + area.w, area.y + area.h),
                                            colours().backdrop);
  end_layer();
}

ImVec2 centred_box(const Rect& area, float w, float h) {
  // Rounded down to whole pixels so that edges and text stay sharp: a box 400 wide in an area 1281
  // wide starts at 440, not 440.5.
  return ImVec2(std::floor(area.x + (area.w - w) * 0.5f), std::floor(area.y + (area.h - h) * 0.5f));
}

struct ButtonLook {
  Color32 fill, hovered, text;
  float radius;
  // Transparent by default, so a button that can be disabled needs both colours set, as primary()
  // does; otherwise it would vanish while disabled.
  Color32 disabled_fill = Color32::transparent(), disabled_text = Color32::transparent();
};
ButtonLook secondary(float radius) { return {colours().button, colours().button_hovered, colours().text, radius}; }
ButtonLook primary(float radius) {
  return {colours().primary_button,          colours().primary_button_hovered,
          colours().primary_button_text,     radius,
          colours().primary_button_disabled, colours().faint_text};
}

// Draws a button at a fixed place and tells whether it was clicked in this frame. The full label
// serves as the id, but just the part before the first '#' is shown: "Cancel##new" reads "Cancel".
// This keeps equal captions in different dialogs apart.
bool button(const char* label, ImVec2 min, ImVec2 size, const ButtonLook& look, float label_pt, bool enabled = true) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Hit hit = hit_area(label, min, size, enabled);
  const Color32 fill = !enabled ? look.disabled_fill : hit.hovered ? look.hovered : look.fill;
  dl->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), fill, look.radius);
  const std::string_view shown(label, std::strcspn(label, "#"));
  // The shown part alone is measured, so the id suffix doesn't push the caption off centre.
  const ImVec2 ts = text_size(shown, label_pt);
  text_at(dl, ImVec2(min.x + (size.x - ts.x) * 0.5f, min.y + (size.y - ts.y) * 0.5f), label_pt,
          enabled ? look.text : look.disabled_text, shown);
  return enabled && hit.clicked;
}

void field_box(ImVec2 min, ImVec2 size, Color32 fill, Color32 border, float radius) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), fill, radius);
  dl->AddRect(min, ImVec2(min.x + size.x, min.y + size.y), border, radius, 0, 1.0f);
}

// A position given relative to the box's corner, so a dialog's layout doesn't depend on where the
// box lies on the screen.
ImVec2 at(ImVec2 box, float x, float y) { return ImVec2(box.x + x, box.y + y); }

struct BoxLook {
  Color32 fill;
  Color32 border;  // transparent: none
  float radius;
  // When false, the backdrop only darkens and the screen below still gets the pointer.
  bool backdrop_takes_pointer;
};

// The darkened layer and the box centred over it; returns the box's corner.
// The caller draws into the box's window and ends it with end_layer().
ImVec2 open_dialog(const std::string& id, const Rect& area, ImVec2 size, const BoxLook& look) {
  // The id gets two suffixes because the backdrop and the box are separate windows. The id must
  // therefore differ between dialogs.
  backdrop((id + "_backdrop").c_str(), area, look.backdrop_takes_pointer);
  const ImVec2 box = centred_box(area, size.x, size.y);
  begin_layer((id + "_box").c_str(), box, size, true);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(box, at(box, size.x, size.y), look.fill, look.radius);
  if (look.border) dl->AddRect(box, at(box, size.x, size.y), look.border, look.radius, 0, 1.0f);
  return box;
}

// The native folder panel, starting in `start` when that is an existing folder.
std::optional<fs::path> choose_folder(platform::FileDialogs* dialogs, const std::string& start) {
  // Without a dialog provider the result is the same as no choice, and the callers keep the
  // location they had.
  if (!dialogs) return std::nullopt;
  platform::FilePanel panel{platform::PanelKind::Folder, {}, std::nullopt, std::nullopt};
  std::error_code ec;
  // The error_code overload doesn't throw; a path that can't be read just isn't used as the start.
  if (!start.empty() && fs::is_directory(start, ec)) panel.start_folder = start;
  return dialogs->run(panel);
}

bool clicked_outside(ImVec2 box, ImVec2 size) {
  // Reacts to the left button going down, not to its release, so a press begun inside the box and
  // let go outside doesn't close the dialog.
  return ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !contains(box, size, ImGui::GetIO().MousePos);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  // Resolves symbolic links and ".." so that two spellings of one folder compare equal; parts that
  // don't exist are allowed.
  const fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
  // If either path can't be resolved, the comparison falls back to the normalised text of both.
  if (ec1 || ec2) return a.lexically_normal() == b.lexically_normal();
  return ca == cb;
}

}  // namespace

// Deletes a project's folder with all it holds, after a chain of checks that each return an error
// text. Nothing on disk is touched before the last check has passed, so a new check belongs above
// the remove_all call.
std::expected<void, std::string> delete_project_folder(const fs::path& folder) {
  std::error_code ec;
  // symlink_status looks at the path itself and doesn't follow a link. With plain status the link
  // test below could never succeed.
  const fs::file_status link = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(link)) return std::unexpected(fmt::format("{} does not exist", folder.string()));
  if (fs::is_symlink(link)) return std::unexpected(fmt::format("{} is a symbolic link", folder.string()));
  if (!fs::is_directory(link)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  // Normalised first, so that a path such as "/tmp/.." is recognised as the root "/", which has no
  // relative part.
  const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
  if (!absolute.has_relative_path() || absolute.relative_path() == ".") {
    return std::unexpected(fmt::format("{} is a filesystem root", folder.string()));
  }
  // Only these exact folders are refused, not what lies in them: the home's "Videos" can't be
  // deleted, but a project at "Videos/Trip" can.
  std::vector<fs::path> guarded;
  // When the home folder is unknown, the folders the platform reports below are still guarded.
  if (auto home = platform::home_dir()) {
    guarded.push_back(*home);
    for (const char* user_folder :
         {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates", "Videos"}) {
      guarded.push_back(*home / user_folder);
    }
  }
  // These come from the platform and may lie elsewhere than the fixed names under home. Those not
  // available are left out.
  for (auto dir : {platform::videos_dir(), platform::documents_dir(), platform::config_dir(), platform::cache_dir()})
    if (dir) guarded.push_back(*dir);
  for (const auto& g : guarded)
    if (same_folder(folder, g)) return std::unexpected(fmt::format("{} is a user folder", folder.string()));

  // Two layouts count as a project: a folder with this regular file, or one that has both the
  // hidden folder tested next and a regular file with the matching extension.
  bool project = fs::is_regular_file(folder / "project.loro", ec);
  if (!project && fs::is_directory(folder / ".quillaro", ec)) {
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      // The hidden folder doesn't match itself: a name that merely begins with a dot has no
      // extension in std::filesystem, and it isn't a regular file either.
      if (entry.path().extension() == ".quillaro" && entry.is_regular_file(ec)) {
        project = true;
        break;
      }
    }
  }
  if (!project) return std::unexpected(fmt::format("{} does not hold a project", folder.string()));
  // Links inside the folder are removed as links; what they point to stays. An error can come
  // after some of the contents are already gone.
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Draws the dialog for one frame and returns an action in the frame Create is pressed. The project
// isn't made here: the name and folder go back to the caller in the action.
std::optional<WelcomeAction> WelcomeScreen::show_new_project(const Rect& area, WelcomeContext& ctx) {
  const ImVec2 size(400.0f, 280.0f);
  const ImVec2 box =
      open_dialog("##new_project", area, size, {colours().dialog_fill, colours().dialog_border, 10.0f, true});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  text_at(dl, at(box, 24, 24), 17.0f, colours().text, "New Project");
  text_at(dl, at(box, 24, 60), 12.0f, colours().faint_text, "Name");
  field_box(at(box, 24, 80), ImVec2(352, 32), colours().dialog_field_fill, colours().dialog_field_border, 6.0f);
  // The name field takes the keyboard in the dialog's first frame only: taken
  // in every frame it would steal each press on the dialog's buttons.
  text_field("##new_project_name", new_project_name, at(box, 34, 86), ImVec2(332, 20), 14.0f, colours().text, nullptr,
             Color32::transparent(), ImGui::IsWindowAppearing());
  text_at(dl, at(box, 24, 132), 12.0f, colours().faint_text, "Location");
  field_box(at(box, 24, 152), ImVec2(274, 32), colours().dialog_field_fill, colours().dialog_field_border, 6.0f);
  {
    const std::string shown = new_project_location_text(new_project_location);
    // Centres the text in the field 32 high: a text 14 high starts 9 below the field's top.
    const ImVec2 ts = text_size(shown, 13.0f);
    text_at(dl, at(box, 34, 152 + (32 - ts.y) * 0.5f), 13.0f, colours().dim_text, shown);
  }
  const ButtonLook browse_look{colours().browse_button, colours().browse_button_hovered, colours().text, 6.0f};
  if (button("Browse##new", at(box, 306, 152), ImVec2(70, 32), browse_look, 12.0f)) {
    // Cancelling the folder panel gives no value, and the earlier location stays.
    if (auto chosen = choose_folder(ctx.dialogs, new_project_location)) new_project_location = chosen->string();
  }
  bool close = button("Cancel##new", at(box, 216, 224), ImVec2(70, 32), secondary(6.0f), 13.0f);
  // The trimmed name is the one checked, stored and used as the folder's name, so blanks around it
  // never reach the disk.
  const std::string name = trimmed(new_project_name);
  // Both are needed, because the project's folder is the location joined with the name:
  // "/home/u/Videos" and "Trip" give "/home/u/Videos/Trip".
  const bool can_create = valid_project_name(name) && !new_project_location.empty();
  std::optional<WelcomeAction> action;
  if (button("Create##new", at(box, 296, 224), ImVec2(80, 32), primary(6.0f), 13.0f, can_create)) {
    action = WelcomeAction{WelcomeAction::CreateProject{name, fs::path(new_project_location) / name, {}}};
    close = true;
  }
  // Evaluated while the frame's box is known; the buttons lie inside it, so a press on Create
  // never counts as outside.
  close = close || clicked_outside(box, size);
  end_layer();
  if (close) dialog = WelcomeDialog::None;
  return action;
}

// Asks for a session code and returns it as an action. Joining itself is left to the caller.
std::optional<WelcomeAction> WelcomeScreen::show_join_session(const Rect& area) {
  const ImVec2 size(400.0f, 220.0f);
  const ImVec2 box = open_dialog("##join", area, size, {colours().dialog_fill, colours().dialog_border, 10.0f, true});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  draw_glyph(dl, 0xE582, 17.0f, at(box, 24 + 8.5f, 24 + 8.5f), colours().text);
  text_at(dl, at(box, 50, 24), 17.0f, colours().text, "Join Session");
  text_at(dl, at(box, 24, 54), 12.0f, colours().faint_text, "Enter the session code shared by the host");
  text_at(dl, at(box, 24, 84), 12.0f, colours().faint_text, "Session Code");
  field_box(at(box, 24, 104), ImVec2(352, 36), colours().dialog_field_fill, colours().dialog_field_border, 6.0f);
  const bool entered =
      text_field("##join_code", join_code, at(box, 34, 110), ImVec2(332, 24), 14.0f, colours().text,
                 "XXXX-XXXX-XXXX-XXXX", colours().faint_text, join_code.empty(), installed_fonts().monospace);
  const bool cancel = button("Cancel##join", at(box, 226, 164), ImVec2(65, 32), secondary(6.0f), 13.0f);
  // The trimmed copy decides whether Join is enabled and is what gets sent; the field keeps the
  // text as typed.
  const std::string code = trimmed(join_code);
  const bool join = button("Join##join", at(box, 301, 164), ImVec2(75, 32), primary(6.0f), 13.0f, !code.empty());
  const bool outside = clicked_outside(box, size);
  const bool escape = escape_pressed();
  end_layer();

  std::optional<WelcomeAction> action;
  // Cancel, Escape and a press outside win over joining when they fall in the same frame.
  bool close = cancel || outside || escape;
  // The field's own result counts like the Join button. Because it isn't disabled with the button,
  // an empty code is ruled out here again.
  if (!close && (join || entered) && !code.empty()) {
    action = WelcomeAction{WelcomeAction::JoinSession{code}};
    close = true;
  }
  if (close) {
    dialog = WelcomeDialog::None;
    // The code is dropped on joining as well as on cancelling, so the dialog opens empty next
    // time. The action already holds its own copy.
    join_code.clear();
  }
  return action;
}

// Edits an entry of the recent list. It may only be called while info_edit holds a value, since
// saving reads the path from it; clearing it closes the dialog.
void WelcomeScreen::show_info_edit(const Rect& area, WelcomeContext& ctx) {
  const ImVec2 size(400.0f, 280.0f);
  // Its backdrop is painted only: the screen below keeps the pointer.
  const ImVec2 box = open_dialog("##info_edit", area, size, {colours().menu_fill, colours().divider, 8.0f, false});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  text_at(dl, at(box, 24, 24), 16.0f, colours().text, "Edit Project");
  text_at(dl, at(box, 24, 60), 12.0f, colours().dim_text, "Name");
  field_box(at(box, 24, 80), ImVec2(352, 32), colours().field_fill, colours().divider, 4.0f);
  text_field("##info_edit_name", info_edit_name, at(box, 34, 86), ImVec2(332, 20), 13.0f, colours().text);
  text_at(dl, at(box, 24, 124), 12.0f, colours().dim_text, "Location");
  field_box(at(box, 24, 144), ImVec2(274, 32), colours().field_fill, colours().divider, 4.0f);
  {
    const std::string shown = edit_location_text(info_edit_location);
    const ImVec2 ts = text_size(shown, 12.0f);
    text_at(dl, at(box, 34, 144 + (32 - ts.y) * 0.5f), 12.0f, colours().dim_text, shown);
  }
  if (button("Browse##edit", at(box, 306, 144), ImVec2(70, 32), secondary(4.0f), 11.0f)) {
    if (auto chosen = choose_folder(ctx.dialogs, info_edit_location)) info_edit_location = chosen->string();
  }
  bool close = button("Cancel##edit", at(box, 204, 224), ImVec2(80, 32), secondary(4.0f), 13.0f);
  const std::string name = trimmed(info_edit_name);
  if (button("Save##edit", at(box, 296, 224), ImVec2(80, 32), primary(4.0f), 13.0f, !name.empty())) {
    // The entry is found by its path, because two projects may have the same name. Only the first
    // match is renamed.
    const std::string edited = info_edit->path.string();
    for (auto& entry : ctx.recent.projects) {
      if (entry.path.string() == edited) {
        entry.name = name;
        break;
      }
    }
    // Written even if no entry matched, and the dialog closes in either case.
    save_recent_list(ctx.recent, true);
    close = true;
  }
  // A press outside doesn't close this dialog, as its backdrop leaves the pointer to the screen
  // below.
  close = close || escape_pressed();
  end_layer();
  if (close) info_edit.reset();
}

// Asks before a project is deleted and carries the deletion out itself, without an action for the
// caller. pending_delete must hold the path and name while this runs; clearing it closes the
// dialog.
void WelcomeScreen::show_delete_confirmation(const Rect& area, WelcomeContext& ctx) {
  const ImVec2 size(340.0f, 160.0f);
  const ImVec2 box = open_dialog("##delete", area, size, {colours().menu_fill, Color32::transparent(), 10.0f, true});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  text_at(dl, at(box, 20, 28), 16.0f, colours().text, "Delete Project?");
  text_at(dl, at(box, 20, 58), 13.0f, colours().dim_text,
          fmt::format("\"{}\" will be permanently deleted.", delete_name_text(pending_delete->second)));
  text_at(dl, at(box, 20, 78), 12.0f, colours().faint_text, "This action cannot be undone.");
  // The buttons are placed from the box's lower right corner: y = 160 - 20 - 32 = 108, Cancel from
  // x = 150 to 230 and Delete from 240 to 320.
  const float y = size.y - 20 - 32;
  // Cancel has the look of the primary button, so the harmless choice stands out beside the delete
  // colours.
  const ButtonLook cancel_look{colours().primary_button, colours().primary_button_hovered,
                               colours().primary_button_text, 6.0f};
  const ButtonLook delete_look{colours().delete_button, colours().delete_button_hovered, colours().delete_button_text,
                               6.0f};
  const bool cancel =
      button("Cancel##delete", at(box, size.x - 20 - 80 - 10 - 80, y), ImVec2(80, 32), cancel_look, 13.0f);
  const bool confirm = button("Delete##delete", at(box, size.x - 20 - 80, y), ImVec2(80, 32), delete_look, 13.0f);
  const bool outside = clicked_outside(box, size);
  const bool escape = escape_pressed();
  end_layer();

  if (confirm) {
    // A copy, not a reference, so path stays valid whatever happens to pending_delete.
    const auto [path, name] = *pending_delete;
    // A refusal or failure is only logged and the steps below run either way, so a project whose
    // folder has already gone can still be taken off the list.
    if (auto removed = delete_project_folder(path); !removed) {
      log()->warn("Failed to delete project folder: {}", removed.error());
    }
    ctx.recent.remove(path);
    save_recent_list(ctx.recent, true);
    drop_thumbnail(path, ctx.textures);
    pending_delete.reset();
  } else if (cancel || outside || escape) {
    pending_delete.reset();
  }
}

}  // namespace ve::app
