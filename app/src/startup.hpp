#pragma once
// What the process does before the window opens: GStreamer inside an
// application bundle, the settings that start-up needs, the custom cache
// folder, GStreamer itself and the start-up cache prune.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <memory>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ve/project/settings.hpp"

namespace ve::app {

// The environment for GStreamer when the executable lies in "<bundle>/Contents/<dir>/".
struct BundleEnvironment {
  std::vector<std::pair<std::string, std::string>> variables;  // in the order they are set
  std::optional<std::filesystem::path> registry_folder;        // created before the variable is set
  std::string message;                                         // for standard error, with its line end
};

// Pure: none outside a bundle (or without an executable path). The scanner
// variable is set only when `scanner_exists` says the file is there, the
// registry only with a home folder.
std::optional<BundleEnvironment> bundle_gstreamer_environment(
    const std::optional<std::filesystem::path>& executable, const std::optional<std::filesystem::path>& home,
    const std::function<bool(const std::filesystem::path&)>& scanner_exists);

// Creates the registry folder (a failure is ignored), sets the variables and
// writes the message. A variable that cannot be set stops the process.
void apply_bundle_environment(const BundleEnvironment& env, std::ostream& err);

// The seams of the start-up sequence; `standard()` is the real process.
struct StartupHooks {
  std::function<std::optional<std::filesystem::path>()> executable_path;
  std::function<std::optional<std::filesystem::path>()> home;
  std::function<ve::project::Result<ve::project::UserSettings>()> load_settings;
  // Starts GStreamer's set-up, which tells `on_end` its outcome when it ends.
  // The real one returns at once: the set-up runs on a thread of its own
  // while the window opens, and the media code waits for it.
  using GstEnded = std::function<void(const std::expected<void, std::string>&)>;
  std::function<void(bool hardware_acceleration, GstEnded on_end)> start_gstreamer;
  // Starts the detached prune of the thumbnail cache with its size and age limits.
  std::function<void(std::uint64_t max_size_gb, std::uint32_t max_age_days)> start_cache_prune;

  static StartupHooks standard();
};

// Steps 2 to 6 of start-up, in order; returns the settings it loaded (the
// defaults when they could not be read). A failure of GStreamer's set-up is
// written to `err` when the set-up ends, so `err` outlives it.
ve::project::UserSettings run_startup(const StartupHooks& hooks, std::ostream& err);

// The prune thread bodies: prune the process-wide thumbnail store and log a failure.
void startup_cache_prune_thread(std::uint64_t max_size_gb, std::uint32_t max_age_days);
void settings_cache_prune_thread(std::uint64_t max_size_gb, std::uint32_t max_age_days);
// Starts `body` with the two limits on one unnamed detached thread.
void start_detached_prune(void (*body)(std::uint64_t, std::uint32_t), std::uint64_t max_size_gb,
                          std::uint32_t max_age_days);

// Runs a prune body on at most one detached thread at a time. A request while
// one runs is kept (the latest replaces an earlier one) and run next, so quick
// successive saves cost one prune each way, not one per save.
class LatestPruneRunner {
 public:
  using Body = std::function<void(std::uint64_t, std::uint32_t)>;
  static std::shared_ptr<LatestPruneRunner> create(Body body);
  void start(std::uint64_t max_size_gb, std::uint32_t max_age_days);

 private:
  explicit LatestPruneRunner(Body body) : body_(std::move(body)) {}
  void run();

  Body body_;
  std::mutex mutex_;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> pending_;
  bool running_ = false;
  std::weak_ptr<LatestPruneRunner> self_;
};

// When each step of start-up ended, counted from the start of main, so the
// log can say where the time to the first frame went. Thread-safe: the
// GStreamer set-up marks its end from its own thread.
class StartupTrace {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StartupTrace(Clock::time_point start = Clock::now()) : start_(start) {}
  void mark(std::string step, Clock::time_point at = Clock::now());
  // "settings 2, window 41, ..." in milliseconds from the start, in the order marked.
  std::string summary() const;
  // The process's own, started by its first use (main's first line).
  static StartupTrace& process();

 private:
  Clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> marks_;
};

}  // namespace ve::app
