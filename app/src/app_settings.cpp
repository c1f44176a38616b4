// What the settings page asks for.
#include "app.hpp"
#include "ui/editor_view.hpp"
#include "file_writer.hpp"
#include "ve/base/log.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::app {

// The page reports through a local value, and `action` is written only when something was chosen.
// An action already set earlier in the frame therefore survives a page that reports None.
void App::settings_page_ui(std::uint8_t& action) {
  SettingsAction page_action = SettingsAction::None;
  const SettingsPageInput input{frame_events, project::thumbnail_cache::shared_thumbnail_store(),
                                services_.file_dialogs.get(), &confirm_clear_cache};
  settings_window_ui(view().settings_page, page_action, settings, input);
  if (page_action != SettingsAction::None) action = static_cast<std::uint8_t>(page_action);
}

void App::clear_cache_dialog_ui(std::uint8_t& action) {
  SettingsAction page_action = SettingsAction::None;
  clear_cache_dialog(view().settings_page, page_action, confirm_clear_cache);
  if (page_action != SettingsAction::None) action = static_cast<std::uint8_t>(page_action);
}

// The case numbers are the values of SettingsAction, cast to a byte by the two methods above, so
// reordering that enum means changing this switch as well.
void App::apply_settings_action(std::uint8_t action) {
  auto log = base::logger("ve_app");
  switch (action) {
    case 1: settings_open = false; break;
    case 2: {
      if (auto saved = settings.save(); !saved) log->error("Failed to save settings: {}", saved.error().to_string());
      // Kept in memory even when the file could not be written.
      if (recent_projects.limit != settings.recent_project_limit) {
        recent_projects.limit = settings.recent_project_limit;
        // Checked first because resize would also lengthen a shorter list with blank entries. With
        // a limit of 5, a list of 8 keeps its first 5 and a list of 3 is left alone.
        if (recent_projects.projects.size() > settings.recent_project_limit) {
          recent_projects.projects.resize(settings.recent_project_limit);
        }
        save_recent_list(recent_projects, true);
      }
      // Runs on every save of the settings, whether or not the cache limits changed or the file
      // was written. The hook is optional.
      if (services_.start_settings_prune) {
        services_.start_settings_prune(settings.cache_settings.max_size_gb, settings.cache_settings.max_age_days);
      }
      break;
    }
    case 3:
      if (auth_command_tx) (void)auth_command_tx->send(auth_command::StartLogin{});
      break;
    case 4:
      // Logging out needs the stored refresh token, so without a signed-in account nothing is
      // sent.
      if (settings.auth && auth_command_tx) {
        (void)auth_command_tx->send(auth_command::Logout{settings.auth->refresh_token});
      }
      break;
    case 5: {
      const auto* store = project::thumbnail_cache::shared_thumbnail_store();
      if (!store) {
        log->error("Failed to clear cache: {}", "Failed to initialize thumbnail store");
      } else if (auto cleared = store->clear()) {
        log->info("Cache cleared successfully");
      } else {
        log->error("Failed to clear cache: {}", cleared.error().to_string());
      }
      break;
    }
    default: break;
  }
}

}  // namespace ve::app
