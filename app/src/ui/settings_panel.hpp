#pragma once
// The settings page: a sidebar of seven categories and the chosen category's
// rows. It edits the App's settings record in place and reports what the
// shell must do about it (save, sign in or out, clear the cache, close).
#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ve/project/settings.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::platform {
class FileDialogs;
}

namespace ve::app {

enum class SettingsCategory : std::uint8_t { General, Project, Editor, Timeline, AI, Shortcuts, Cache };
inline constexpr std::uint8_t kSettingsCategoryCount = 7;
// The sidebar text and content title; a value above the last is Cache.
std::string_view settings_category_name(SettingsCategory c);
SettingsCategory settings_category_shown(SettingsCategory c);

enum class SettingsAction : std::uint8_t { None, Close, Save, SignIn, SignOut, ClearCache };

// The collaboration relay's fields as typed, stored by "Save Relay". The
// password or shared secret is never read back from the store: the field holds
// only what was typed since, and is drawn masked.
struct RelayFields {
  bool loaded = false;
  std::string url, username, credential;
  bool shared_secret = false;
  bool credential_stored = false;
  std::optional<std::string> message;  // the last save's outcome, shown under the fields
  bool failed = false;
};

// Kept for the whole run: reopening the page shows the same category.
struct SettingsPageState {
  RelayFields relay;
  std::optional<std::uint64_t> cache_size_bytes;
  std::optional<std::string> capturing_action;  // the shortcut being recorded
  SettingsCategory category = SettingsCategory::General;
  std::uint8_t measured_category = kSettingsCategoryCount;  // none yet
};

// What the page reads of the frame besides the settings.
struct SettingsPageInput {
  std::span<const SDL_Event> events;                                // this frame's, for recording shortcuts
  const project::thumbnail_cache::ThumbnailStore* cache = nullptr;  // the process-wide store, when it opened
  platform::FileDialogs* dialogs = nullptr;                         // the folder picker
  bool* confirm_clear_cache = nullptr;                              // the App's dialog flag
};

// The page inside the shell's 720 x 520 window, for one frame.
void settings_window_ui(SettingsPageState& state, SettingsAction& action, project::UserSettings& settings,
                        const SettingsPageInput& input);
void settings_category_body(SettingsPageState& state, SettingsAction& action, project::UserSettings& settings,
                            const SettingsPageInput& input);
void shortcuts_body(SettingsPageState& state, SettingsAction& action, project::UserSettings& settings,
                    const SettingsPageInput& input);
void cache_body(SettingsPageState& state, SettingsAction& action, project::UserSettings& settings,
                const SettingsPageInput& input);
// The contents of the "clear_cache_modal" window.
void clear_cache_dialog(SettingsPageState& state, SettingsAction& action, bool& confirm_clear_cache);

// ---- the page's arithmetic and texts

struct StepperView {
  std::string text;
  bool minus_disabled = false;
  bool plus_disabled = false;
  bool operator==(const StepperView&) const = default;
};
// A whole-number stepper: "−" stops at `min`, "+" at `max`.
struct IntStepper {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  std::uint64_t step = 1;
  std::string_view suffix;
  StepperView view(std::uint64_t v) const;
  // click 1 "−", 2 "+"; the value otherwise.
  std::uint64_t after(std::uint64_t v, int click) const;
};
inline constexpr IntStepper kSaveIntervalStepper{30, 300, 5, "s"};
inline constexpr IntStepper kRecentLimitStepper{5, 50, 1, ""};
inline constexpr IntStepper kMusicSecondsStepper{5, 60, 5, "s"};
inline constexpr IntStepper kCacheSizeStepper{10, 200, 5, " GB"};
inline constexpr IntStepper kCacheAgeStepper{7, 90, 1, " days"};

StepperView ui_scale_view(float v);
float ui_scale_after(float v, int click);

// "1.5 MB"; the usage line "3.00 GB of 50 GB (6%)".
std::string cache_size_text(std::uint64_t bytes);
double cache_percent(std::uint64_t bytes, std::uint64_t max_size_gb);
std::string cache_usage_text(std::uint64_t bytes, std::uint64_t max_size_gb);

// "Not set", the path, or "..." and its last 32 bytes from 36 bytes on.
std::string project_path_text(const std::optional<std::filesystem::path>& path);
// The account card's avatar character: "?" signed out.
std::string avatar_text(const std::optional<project::AuthState>& auth);

// The binding a key press records ("Cmd+Shift+I"), none for keys that have no
// name (a modifier pressed alone among them).
std::optional<std::string> recorded_binding(const SDL_KeyboardEvent& key);
// The key name written for an SDL key, none when the key has no name.
std::optional<std::string_view> recorded_key_name(SDL_Keycode sym);
// The scan of one frame's events while capturing: the later press wins; an
// Escape press ends the scan.
std::optional<std::string> scan_binding(std::span<const SDL_Event> events);

}  // namespace ve::app
