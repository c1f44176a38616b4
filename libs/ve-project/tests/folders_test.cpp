/*
 * Checks where the configuration and cache folders land for a given environment, and that a
 * set-once value keeps its first setting. FakeUserFolders replaces the process-wide lookups, so
 * the results don't depend on the machine running the tests. The custom cache folder is also
 * process-wide but can't be unset, which is why the test order matters here.
 */
#include "ve/project/folders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "ve/platform/folders.hpp"

namespace {
namespace fs = std::filesystem;
using namespace ve::project;

// Swaps the folder lookups' environment for the length of a test.
class FakeUserFolders {
 public:
  // The lambdas keep their own copies of both arguments, because they are called after the
  // constructor has returned.
  FakeUserFolders(std::map<std::string, std::string> vars, std::optional<std::string> passwd_home) {
    ve::platform::FolderEnvironment env;
    env.getenv = [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    env.passwd_home = [passwd_home] { return passwd_home; };
    ve::platform::set_folder_environment(env);
  }
  // Clears the replacement instead of restoring an earlier one, so two overlapping instances would
  // not nest.
  ~FakeUserFolders() { ve::platform::set_folder_environment(std::nullopt); }
};

TEST(UserFolders, FollowTheUsersConfigurationAndCacheFolders) {
  // A custom folder overrides the cache rows below and can't be taken back, for instance on the
  // second round of a run with --gtest_repeat.
  if (custom_cache_dir()) GTEST_SKIP() << "custom cache folder already fixed in this process";
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> passwd_home;
    fs::path config;
    fs::path cache;
  };
  // The rows go down the order of preference: XDG variables beat HOME, and the passwd entry serves
  // when HOME is unset. With neither, the two differ: configuration falls to "./quillaro", the
  // cache to ".cache/quillaro".
  const Case cases[] = {
      {{{"HOME", "/home/ann"}}, std::nullopt, "/home/ann/.config/quillaro", "/home/ann/.cache/quillaro"},
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_CACHE_HOME", "/var/cache/ann"}},
       std::nullopt,
       "/cfg/quillaro",
       "/var/cache/ann/quillaro"},
      {{}, "/home/from-passwd", "/home/from-passwd/.config/quillaro", "/home/from-passwd/.cache/quillaro"},
      // No home folder at all: relative to the working folder.
      {{}, std::nullopt, fs::path(".") / "quillaro", fs::path(".cache") / "quillaro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.string());
    // Built anew for each row and gone at the end of it, so no variable carries over to the next.
    FakeUserFolders env(c.vars, c.passwd_home);
    EXPECT_EQ(config_dir(), c.config);
    EXPECT_EQ(cache_dir(), c.cache);
  }
  FakeUserFolders none({}, std::nullopt);
  EXPECT_TRUE(config_dir().is_relative());
  EXPECT_TRUE(cache_dir().is_relative());
}

TEST(SetOnceCell, FirstValueWinsEvenUnderARace) {
  SetOnce<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> winners{0};
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // The index is captured by value because the loop goes on changing i while the threads run.
      // set returns true just for the call that stored its value.
      if (cell.set("value " + std::to_string(i))) ++winners;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  // A copy, not a reference, so that the last check would notice the stored value being changed in
  // place.
  const std::string first = *cell.get();
  EXPECT_FALSE(cell.set("later"));
  EXPECT_EQ(*cell.get(), first);
}

// Fixes the process-wide folder, so it must stay the last test of this file.
TEST(UserFolders, CustomCacheFolderIsSetOnceAndUsedAsIs) {
  FakeUserFolders env({{"HOME", "/home/ann"}}, std::nullopt);
  set_custom_cache_dir("/mnt/big disk/cache");
  // The second call is ignored without an error; the first folder stays.
  set_custom_cache_dir("/elsewhere");
  EXPECT_EQ(custom_cache_dir(), fs::path("/mnt/big disk/cache"));
  // Exactly the folder that was set: no "quillaro" appended.
  EXPECT_EQ(cache_dir(), fs::path("/mnt/big disk/cache"));
  EXPECT_EQ(config_dir(), fs::path("/home/ann/.config/quillaro"));
}

}  // namespace
