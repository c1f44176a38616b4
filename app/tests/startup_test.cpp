// Start-up before the window. In a binary of its own: the custom cache folder
// can be set only once per process.
#include "startup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "ve/project/folders.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;
using Vars = std::vector<std::pair<std::string, std::string>>;

// Each row gives an executable path, a home folder and the answer of the scanner check; a `want`
// of nullopt means no environment at all. Only an executable in a folder spelled exactly
// Contents/MacOS counts as bundled: "/x/Contents/quillaro" lacks the MacOS step, and
// "/a/contents/MacOS/q" differs in case.
TEST(BundleEnvironment, Table) {
  const fs::path exe = "/Apps/Quillaro.app/Contents/MacOS/quillaro";
  const std::string plugins = "/Apps/Quillaro.app/Contents/Libraries/gstreamer-1.0";
  // The registry lies under the home folder, not in the bundle, so the row without a home expects
  // no GST_REGISTRY_1_0.
  const std::string registry = "/home/u/Library/Caches/com.quillaro.app/gstreamer-registry.bin";
  const struct {
    const char* name;
    std::optional<fs::path> exe;
    std::optional<fs::path> home;
    bool scanner;
    std::optional<Vars> want;
  } cases[] = {
      {"outside a bundle", fs::path("/usr/bin/quillaro"), fs::path("/home/u"), true, std::nullopt},
      {"a folder merely containing Contents", fs::path("/x/Contents/quillaro"), fs::path("/home/u"), true,
       std::nullopt},
      {"contents in other case", fs::path("/a/contents/MacOS/q"), fs::path("/home/u"), true, std::nullopt},
      {"no executable path", std::nullopt, fs::path("/home/u"), true, std::nullopt},
      {"in a bundle", exe, fs::path("/home/u"), true,
       Vars{{"GST_PLUGIN_SYSTEM_PATH_1_0", plugins},
            {"GST_PLUGIN_PATH_1_0", ""},
            {"GST_PLUGIN_SCANNER_1_0", plugins + "/gst-plugin-scanner"},
            {"GST_REGISTRY_1_0", registry}}},
      {"without a scanner", exe, fs::path("/home/u"), false,
       Vars{{"GST_PLUGIN_SYSTEM_PATH_1_0", plugins}, {"GST_PLUGIN_PATH_1_0", ""}, {"GST_REGISTRY_1_0", registry}}},
      {"without a home folder", exe, std::nullopt, true,
       Vars{{"GST_PLUGIN_SYSTEM_PATH_1_0", plugins},
            {"GST_PLUGIN_PATH_1_0", ""},
            {"GST_PLUGIN_SCANNER_1_0", plugins + "/gst-plugin-scanner"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path asked;
    // The callback takes the place of a look at the disk, so no real bundle is needed. It keeps
    // the path it was asked about for the check below.
    auto env = bundle_gstreamer_environment(c.exe, c.home, [&](const fs::path& p) {
      asked = p;
      return c.scanner;
    });
    // An assertion, because the lines below dereference both optionals and must not run when only
    // one of them holds a value.
    ASSERT_EQ(env.has_value(), c.want.has_value());
    if (!env) continue;
    // The lists are compared element by element, so the order of the variables counts as well as
    // their values.
    EXPECT_EQ(env->variables, *c.want);
    // This holds for the row without a scanner too: the path is still asked about, and the answer
    // alone decides whether GST_PLUGIN_SCANNER_1_0 is set.
    EXPECT_EQ(asked, fs::path(plugins) / "gst-plugin-scanner");
    EXPECT_EQ(env->message, "Bundled GStreamer environment configured: plugins=" + plugins + "\n");
    EXPECT_EQ(env->registry_folder.has_value(), c.home.has_value());
  }
}

// Applies a hand-built environment to this very process, which is why the two variables are unset
// again at the end.
TEST(BundleEnvironment, AppliedVariablesAndRegistryFolder) {
  const fs::path root = fs::temp_directory_path() / ("ve_bundle_" + std::to_string(getpid()));
  // Clears what an earlier run with the same process id may have left, so the folder found later
  // was made by the call under test.
  fs::remove_all(root);
  ::setenv("GST_PLUGIN_PATH_1_0", "/somewhere", 1);
  BundleEnvironment env;
  env.variables = {{"GST_PLUGIN_PATH_1_0", ""}, {"GST_REGISTRY_1_0", (root / "c/r.bin").string()}};
  env.registry_folder = root / "c";
  env.message = "configured\n";
  std::ostringstream err;
  apply_bundle_environment(env, err);
  ASSERT_NE(std::getenv("GST_PLUGIN_PATH_1_0"), nullptr) << "set to the empty text, not removed";
  // The variable held "/somewhere" before the call, so this also shows that an existing value is
  // overwritten.
  EXPECT_STREQ(std::getenv("GST_PLUGIN_PATH_1_0"), "");
  EXPECT_EQ(std::getenv("GST_REGISTRY_1_0"), (root / "c/r.bin").string());
  EXPECT_TRUE(fs::is_directory(root / "c"));
  EXPECT_EQ(err.str(), "configured\n");
  ::unsetenv("GST_PLUGIN_PATH_1_0");
  ::unsetenv("GST_REGISTRY_1_0");
  fs::remove_all(root);
}

TEST(RunStartup, CustomCacheFolderReachesThePruneAndGStreamerFailureIsOnlyAWarning) {
  const fs::path custom = fs::temp_directory_path() / ("ve_custom_cache_" + std::to_string(getpid()));
  StartupHooks hooks;
  // A path outside any bundle, so no bundle message joins the warning expected in `err`.
  hooks.executable_path = [] { return fs::path("/usr/bin/quillaro"); };
  hooks.home = [] { return fs::path("/home/u"); };
  hooks.load_settings = [&]() -> project::Result<project::UserSettings> {
    project::UserSettings s;
    s.cache_settings.custom_path = custom;
    s.cache_settings.max_age_days = 7;
    s.cache_settings.max_size_gb = 3;
    s.hardware_acceleration = false;
    return s;
  };
  // Optional, so that a hook that was never called differs from one called with false.
  std::optional<bool> gst_asked;
  hooks.start_gstreamer = [&](bool hw, StartupHooks::GstEnded on_end) {
    gst_asked = hw;
    // The failure is reported from inside the hook, so the warning is already in `err` when
    // run_startup returns.
    on_end(std::unexpected(std::string("no plugins")));
  };
  std::optional<fs::path> pruned_in;
  std::pair<std::uint64_t, std::uint32_t> limits{};
  hooks.start_cache_prune = [&](std::uint64_t gb, std::uint32_t days) {
    // The folder is read at the moment the prune starts. Setting the custom folder any later would
    // leave another path here and fail the test.
    pruned_in = project::cache_dir();
    limits = {gb, days};
  };
  std::ostringstream err;
  const auto settings = run_startup(hooks, err);
  EXPECT_EQ(gst_asked, false) << "the hardware_acceleration switch reaches GStreamer";
  EXPECT_EQ(err.str(), "WARN: GStreamer init failed, falling back to defaults: no plugins\n");
  EXPECT_EQ(pruned_in, custom);
  EXPECT_EQ(limits, (std::pair<std::uint64_t, std::uint32_t>{3, 7}));
  EXPECT_EQ(settings.cache_settings.custom_path, custom);

  // A settings file that cannot be read gives the defaults, silently.
  hooks.load_settings = []() -> project::Result<project::UserSettings> {
    return std::unexpected(project::ProjectError::json(std::string("bad")));
  };
  // An empty result means GStreamer started well, so any text in `quiet` could only come from the
  // unreadable settings.
  hooks.start_gstreamer = [](bool, StartupHooks::GstEnded on_end) { on_end({}); };
  std::ostringstream quiet;
  EXPECT_EQ(run_startup(hooks, quiet), project::UserSettings{});
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace ve::app
