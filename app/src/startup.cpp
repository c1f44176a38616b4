/*
 * Brings the process from launch to a running media layer. run_startup works out the bundle's
 * variables and sets them, loads the settings, points the cache at its folder, then starts
 * GStreamer's set-up and the prune; the later steps depend on process-wide state the earlier ones
 * leave behind. The hooks stand in for the outside calls, but setenv and the custom cache folder
 * are reached directly, so they change the process even with substituted hooks. Separately, a
 * runner folds repeated prune requests into one waiting pair, and a mutex-guarded trace collects
 * step times from several threads.
 */
#include "startup.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "fonts.hpp"
#include "ve/base/log.hpp"
#include "ve/codec/gst_setup.hpp"
#include "ve/platform/folders.hpp"
#include "ve/project/folders.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::app {

namespace fs = std::filesystem;

std::optional<BundleEnvironment> bundle_gstreamer_environment(
    const std::optional<fs::path>& executable, const std::optional<fs::path>& home,
    const std::function<bool(const fs::path&)>& scanner_exists) {
  if (!executable) return std::nullopt;
  // Works on the path's text alone: "/A/X.app/Contents/MacOS/x" gives "/A/X.app/Contents", while
  // "/usr/bin/x" gives "/usr" and ends with none.
  const fs::path contents = executable->parent_path().parent_path();
  if (contents.filename() != "Contents") return std::nullopt;

  const fs::path plugins = contents / "Libraries" / "gstreamer-1.0";
  const fs::path scanner = plugins / "gst-plugin-scanner";
  BundleEnvironment env;
  env.variables.emplace_back("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.string());
  env.variables.emplace_back("GST_PLUGIN_PATH_1_0", "");
  if (scanner_exists(scanner)) env.variables.emplace_back("GST_PLUGIN_SCANNER_1_0", scanner.string());
  if (home) {
    const fs::path registry = *home / "Library/Caches" / "com.quillaro.app" / "gstreamer-registry.bin";
    env.registry_folder = registry.parent_path();
    env.variables.emplace_back("GST_REGISTRY_1_0", registry.string());
  }
  env.message = fmt::format("Bundled GStreamer environment configured: plugins={}\n", plugins.string());
  return env;
}

void apply_bundle_environment(const BundleEnvironment& env, std::ostream& err) {
  for (const auto& [name, value] : env.variables) {
    if (name == "GST_REGISTRY_1_0" && env.registry_folder) {
      std::error_code ec;
      fs::create_directories(*env.registry_folder, ec);
    }
    // The 1 overwrites an inherited value. Changing the environment while another thread reads it
    // is a data race, so this has to come before GStreamer's set-up thread starts.
    if (setenv(name.c_str(), value.c_str(), 1) != 0) {
      throw std::runtime_error(fmt::format("could not set {}={}", name, value));
    }
  }
  err << env.message << std::flush;
}

StartupHooks StartupHooks::standard() {
  StartupHooks h;
  h.executable_path = [] { return ve::app::executable_path(); };
  h.home = [] { return ve::platform::home_dir(); };
  h.load_settings = [] { return ve::project::UserSettings::load(); };
  h.start_gstreamer = [](bool hw, GstEnded on_end) {
    ve::codec::start_gstreamer_setup(hw, [on_end = std::move(on_end)](const std::expected<void, std::string>& r) {
      // Marked before the summary is built, so the logged line already includes this step.
      StartupTrace::process().mark("GStreamer");
      ve::base::logger("ve_app")->info("GStreamer set up, ms from main: {}", StartupTrace::process().summary());
      on_end(r);
    });
  };
  h.start_cache_prune = [](std::uint64_t size_gb, std::uint32_t age_days) {
    start_detached_prune(&startup_cache_prune_thread, size_gb, age_days);
  };
  return h;
}

ve::project::UserSettings run_startup(const StartupHooks& hooks, std::ostream& err) {
  if (auto env = bundle_gstreamer_environment(hooks.executable_path(), hooks.home(), [](const fs::path& p) {
        // With an error code, a path that cannot be examined counts as absent instead of throwing.
        std::error_code ec;
        return fs::exists(p, ec);
      })) {
    apply_bundle_environment(*env, err);
  }

  // The App reports a bad settings file when it loads them itself.
  auto loaded = hooks.load_settings();
  ve::project::UserSettings settings = loaded ? std::move(*loaded) : ve::project::UserSettings{};

  // Before the prune starts, so that it works on the folder the settings chose.
  if (settings.cache_settings.custom_path) ve::project::set_custom_cache_dir(*settings.cache_settings.custom_path);

  // Captures only `err`: the callback may run after this function has returned, when the local
  // `settings` is gone.
  hooks.start_gstreamer(settings.hardware_acceleration, [&err](const std::expected<void, std::string>& gst) {
    if (!gst) err << "WARN: GStreamer init failed, falling back to defaults: " << gst.error() << "\n" << std::flush;
  });

  hooks.start_cache_prune(settings.cache_settings.max_size_gb, settings.cache_settings.max_age_days);
  return settings;
}

namespace {
void prune_shared_store(std::uint64_t max_size_gb, std::uint32_t max_age_days, std::string_view failure) {
  const auto* store = ve::project::thumbnail_cache::shared_thumbnail_store();
  if (!store) return;  // the store already logged why
  if (auto r = store->prune(max_size_gb, max_age_days); !r) {
    ve::base::logger("ve_app")->warn("{}: {}", failure, r.error().to_string());
  }
}
}  // namespace

void startup_cache_prune_thread(std::uint64_t max_size_gb, std::uint32_t max_age_days) {
  prune_shared_store(max_size_gb, max_age_days, "Cache prune at startup failed");
}

void settings_cache_prune_thread(std::uint64_t max_size_gb, std::uint32_t max_age_days) {
  prune_shared_store(max_size_gb, max_age_days, "Cache prune on settings save failed");
}

// The constructor is private, so make_shared cannot reach it. `self_` is weak, otherwise the
// runner would keep itself alive for good; start() turns it into the strong reference its thread
// holds.
std::shared_ptr<LatestPruneRunner> LatestPruneRunner::create(Body body) {
  std::shared_ptr<LatestPruneRunner> r(new LatestPruneRunner(std::move(body)));
  r->self_ = r;
  return r;
}

// With (10, 30) being pruned, calls with (5, 30) and then (2, 7) leave only (2, 7) waiting, and
// the running thread takes it next.
void LatestPruneRunner::start(std::uint64_t max_size_gb, std::uint32_t max_age_days) {
  std::lock_guard lock(mutex_);
  pending_.emplace(max_size_gb, max_age_days);
  if (running_) return;
  running_ = true;
  try {
    std::thread([self = self_.lock()] { self->run(); }).detach();
  } catch (const std::system_error&) {
    // Without this reset, later calls would wait on a thread that never started.
    running_ = false;
    throw std::runtime_error("failed to spawn thread");
  }
}

void LatestPruneRunner::run() {
  for (;;) {
    std::pair<std::uint64_t, std::uint32_t> limits;
    {
      std::lock_guard lock(mutex_);
      // Finding nothing pending and clearing `running_` share one lock, so a request arriving now
      // is either picked up by this loop or starts a new thread; none is lost between the two.
      if (!pending_) {
        running_ = false;
        return;
      }
      limits = *pending_;
      pending_.reset();
    }
    // Runs unlocked, so start() need not wait for a prune. An exception leaving the body would end
    // the process.
    body_(limits.first, limits.second);
  }
}

void start_detached_prune(void (*body)(std::uint64_t, std::uint32_t), std::uint64_t max_size_gb,
                          std::uint32_t max_age_days) {
  try {
    std::thread(body, max_size_gb, max_age_days).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

// The default `at` is taken at the call, so waiting for the mutex does not shift the time.
void StartupTrace::mark(std::string step, Clock::time_point at) {
  std::lock_guard lock(mutex_);
  marks_.emplace_back(std::move(step), at);
}

std::string StartupTrace::summary() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [step, at] : marks_) {
    if (!out.empty()) out += ", ";
    // Counted from `start_`, not from the previous mark, and cut to whole milliseconds: 41.9
    // becomes 41.
    out += fmt::format("{} {}", step, std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count());
  }
  return out;
}

StartupTrace& StartupTrace::process() {
  static StartupTrace trace;
  return trace;
}

}  // namespace ve::app
