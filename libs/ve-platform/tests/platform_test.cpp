/*
 * Checks the folder lookups against made-up environments, then the temporary folder, login name
 * and random source of the real system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "ve/platform/entropy.hpp"
#include "ve/platform/folders.hpp"

using namespace ve::platform;

namespace {
// The lambdas hold copies of the variables and home folder, so the environment stays valid after
// this function returns.
FolderEnvironment fake(std::map<std::string, std::string> vars, std::optional<std::string> pw_home) {
  FolderEnvironment env;
  env.getenv = [vars](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  env.passwd_home = [pw_home] { return pw_home; };
  return env;
}
// Puts the real environment back when the test's scope ends, even when an assertion leaves it
// early.
struct Restore {
  ~Restore() { set_folder_environment(std::nullopt); }
};
}  // namespace

TEST(Folders, XdgPlacesAndFallbacks) {
  Restore restore;
  set_folder_environment(
      fake({{"HOME", "/home/ada"}, {"XDG_CACHE_HOME", "/var/cache/ada"}, {"XDG_CONFIG_HOME", "relative"}}, "/ignored"));
  EXPECT_EQ(home_dir(), std::filesystem::path("/home/ada"));
  EXPECT_EQ(cache_dir(), std::filesystem::path("/var/cache/ada"));
  EXPECT_EQ(config_dir(), std::filesystem::path("/home/ada/.config")) << "relative XDG paths are ignored";
  EXPECT_EQ(videos_dir(), std::filesystem::path("/home/ada/Videos"));
  EXPECT_EQ(documents_dir(), std::filesystem::path("/home/ada/Documents"));

  // With no HOME, the home folder comes from the user database entry.
  set_folder_environment(fake({}, "/home/from-passwd"));
  EXPECT_EQ(config_dir(), std::filesystem::path("/home/from-passwd/.config"));

  // An empty HOME counts as unset, and with no database entry either, each lookup has to give
  // nullopt.
  set_folder_environment(fake({{"HOME", ""}}, std::nullopt));
  EXPECT_FALSE(home_dir());
  EXPECT_FALSE(config_dir());
  EXPECT_FALSE(cache_dir());
}

TEST(Folders, PrivateTempFolder) {
  auto dir = temp_dir();
  ASSERT_TRUE(dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(login_name().empty());
}

TEST(Entropy, FillsAndDiffers) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(random_u64());
  // Among 1000 random 64-bit values a repeat has a chance of about 3 in 10^14, so a duplicate
  // points to a broken source.
  EXPECT_EQ(seen.size(), 1000u);
  std::vector<std::uint8_t> big(1 << 20);
  fill_random(big);
  // Fails only if all 1048576 bytes are zero, as they were before the fill.
  EXPECT_NE(std::count(big.begin(), big.end(), 0), static_cast<long>(big.size()));
}
