#pragma once
// What the window shows while no project is open in the editor: the ways into
// a project, the recent projects as a grid of cards, and the screen's dialogs.
// Everything slow (project files, cached pictures) happens on the card
// thumbnail workers; the layout maths are plain functions so they can be
// checked without a window.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repaint.hpp"
#include "ui/texture_cache.hpp"
#include "ui/panel_layout.hpp"
#include "welcome_actions.hpp"
#include "ve/base/channel.hpp"
#include "ve/base/thread.hpp"
#include "ve/platform/file_dialogs.hpp"
#include "ve/project/recent_projects.hpp"

namespace ve::app {

enum class WelcomeDialog { None, NewProject, JoinSession };
enum class RecentSort { Recent, Oldest, NameAscending, NameDescending };

// The Edit Project dialog's subject: the card's path, its name when the
// dialog opened, and the path again (the entry Save renames).
struct ProjectInfoEdit {
  std::filesystem::path path;
  std::string name;
  std::filesystem::path original_path;
};

// One card picture as a worker found it: RGBA, straight alpha, rows top first.
struct CardPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A thumbnail worker's one answer.
struct WelcomeThumbnail {
  std::string path;
  std::optional<CardPicture> picture;
};

// ---- the card list and grid ------------------------------------------------

// The cards of one frame: the entries whose folder exists, in stored order,
// those whose lower-cased name holds the lower-cased search text, sorted
// stably.
std::vector<project::RecentProject> welcome_card_list(const std::vector<project::RecentProject>& recent,
                                                      std::string_view search, RecentSort sort);

inline constexpr float kWelcomeSidebarWidth = 280.0f;
inline constexpr float kCardWidth = 220.0f;
inline constexpr float kCardThumbHeight = 123.75f;
inline constexpr float kCardStepX = 240.0f;
inline constexpr float kCardStepY = 180.0f;

// Where the cards go in `area`: the top-left corner of every card that is
// drawn, in list order; a card whose row would start below bottom − 160 and
// all after it are left out.
struct CardGrid {
  int columns = 1;
  std::vector<std::pair<float, float>> corners;
};
CardGrid welcome_card_grid(const Rect& area, std::size_t cards);

// Character cuts (characters, not bytes; the text is read as UTF-8 with
// invalid bytes replaced). `head_cut`: a text of more than `whole` characters
// becomes its first `keep` and `suffix`. `tail_cut`: one of more than `whole`
// characters becomes "..." and its last `keep`.
std::string head_cut(std::string_view text, std::size_t whole, std::size_t keep, std::string_view suffix);
std::string tail_cut(std::string_view text, std::size_t whole, std::size_t keep);

// The texts the screen shows shortened.
std::string card_name_text(std::string_view name);                 // 27 whole, else 26 + "…"
std::string new_project_location_text(std::string_view location);  // 36 whole, else "..." + 33
std::string edit_location_text(std::string_view location);         // 35 whole, else "..." + 32
std::string delete_name_text(std::string_view name);               // 30 whole, else 27 + "..."

// The New Project dialog's starting location: the settings' default folder,
// else "Projects" in the user's Movies folder; none when no home folder is
// known (Create then waits for Browse).
std::optional<std::filesystem::path> default_new_project_location(
    const std::optional<std::filesystem::path>& default_project_path);

// Whether "Create" may make a project of this name: the trimmed name is one
// path component.
bool new_project_name_ok(std::string_view name);

std::string trimmed(std::string_view text);

// ---- deleting a project folder ---------------------------------------------

// Removes a project folder with everything in it. Refused (with the reason)
// unless the folder holds ".quillaro/" with a "*.quillaro" manifest or
// "project.loro", or when it is the home folder, a user folder, a filesystem
// root or a symbolic link.
std::expected<void, std::string> delete_project_folder(const std::filesystem::path& folder);

// ---- the screen -------------------------------------------------------------

// What the screen works with that the App owns.
struct WelcomeContext {
  project::RecentProjects& recent;
  TextureCache* textures = nullptr;
  platform::FileDialogs* dialogs = nullptr;
  std::shared_ptr<RepaintScheduler> repaint;
};

class WelcomeScreen {
 public:
  explicit WelcomeScreen(std::optional<std::filesystem::path> location = std::nullopt);

  // Draws the screen for one frame in `area` (UI thread) and returns what the
  // user asked for, if anything.
  std::optional<WelcomeAction> show(const Rect& area, WelcomeContext& ctx);

  // welcome_thumbnails.cpp
  // Starts a worker for every existing entry without a texture, pending
  // worker or earlier miss; once per showing of the screen.
  void request_thumbnails(WelcomeContext& ctx);
  // Takes every waiting answer and uploads the pictures.
  void receive_thumbnails(WelcomeContext& ctx);
  // The next showing asks again for every card without a picture.
  void forget_missing_thumbnails();
  void drop_thumbnail(const std::string& path, TextureCache* textures);

  WelcomeDialog dialog = WelcomeDialog::None;
  std::string new_project_name = "Untitled";
  std::string new_project_location;  // empty when no home folder is known and nothing was chosen
  std::string join_code;
  std::string search;
  RecentSort sort = RecentSort::Recent;
  bool sort_menu_open = false;
  std::optional<std::string> card_menu_for;
  std::optional<ProjectInfoEdit> info_edit;
  std::string info_edit_name;
  std::string info_edit_location;
  std::optional<std::pair<std::string, std::string>> pending_delete;  // path, name

  // Card pictures' texture names, by project path.
  std::map<std::string, std::string> card_textures;
  std::set<std::string> pending_thumbnails;
  std::set<std::string> no_thumbnail;
  bool thumbnails_requested = false;

 private:
  // The browser by region, in drawing order (welcome_screen.cpp).
  struct BrowserFrame;
  std::optional<WelcomeAction> show_browser(const Rect& area, WelcomeContext& ctx);
  void show_sidebar(BrowserFrame& f);
  void show_header(BrowserFrame& f);
  void show_cards(BrowserFrame& f);
  void show_card_context_menu(BrowserFrame& f, bool open_context);
  void show_sort_menu(BrowserFrame& f);
  // project_dialogs.cpp, in drawing order.
  void show_info_edit(const Rect& area, WelcomeContext& ctx);
  std::optional<WelcomeAction> show_new_project(const Rect& area, WelcomeContext& ctx);
  std::optional<WelcomeAction> show_join_session(const Rect& area);
  void show_delete_confirmation(const Rect& area, WelcomeContext& ctx);
  void open_info_edit(const project::RecentProject& entry);

  std::optional<base::Receiver<WelcomeThumbnail>> thumb_rx_;
  std::optional<base::Sender<WelcomeThumbnail>> thumb_tx_;
  // One short reader per card; the screen waits for them when it goes.
  base::ThreadGroup thumb_workers_;
  std::optional<project::RecentProject> context_for_;  // the card whose context menu is open
};

// The worker's body: finds the project's picture and sends exactly one answer,
// then asks for a frame.
void welcome_thumbnail_thread(std::string path, base::Sender<WelcomeThumbnail> tx,
                              std::shared_ptr<RepaintScheduler> repaint);

}  // namespace ve::app
