#include "ve/base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

namespace fs = std::filesystem;
using namespace ve::base;

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ve-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(AtomicFile, ReplacesContentAndLeavesNoTemporary) {
  auto target = dir_ / "settings.json";
  ASSERT_TRUE(atomic_write(target, std::string_view("old")));
  ASSERT_TRUE(atomic_write(target, std::string_view("new content")));
  EXPECT_EQ(*read_text_file(target), "new content");
  EXPECT_FALSE(fs::exists(dir_ / "settings.json.tmp"));

  Bytes big(3 << 20, 0xAB);
  ASSERT_TRUE(atomic_write(target, big, dir_ / ".settings.tmp"));
  EXPECT_EQ(*read_file(target), big);
}

TEST_F(AtomicFile, FailedWriteKeepsTheOldFile) {
  auto target = dir_ / "project.loro";
  ASSERT_TRUE(atomic_write(target, std::string_view("precious")));

  // The rename fails when the target is a non-empty folder; the old content must survive.
  auto blocked = dir_ / "blocked";
  fs::create_directories(blocked / "child");
  auto r = atomic_write(blocked, std::string_view("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, AtomicWriteError::Stage::Rename);
  EXPECT_NE(r.error().message.find("rename "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "blocked.tmp"));

  if (::geteuid() != 0) {  // root ignores folder permissions
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = atomic_write(target, std::string_view("clobber"));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().stage, AtomicWriteError::Stage::Create);
    fs::permissions(dir_, fs::perms::owner_all);
  }
  auto same = atomic_write(target, as_bytes("x"), target);
  ASSERT_FALSE(same) << "a temporary named like the target would delete it on failure";

  // A write cut short by the file-size limit fails in the write stage.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Bytes big(8192, 'x');
  auto cut = atomic_write(target, big);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().stage, AtomicWriteError::Stage::Write);
  EXPECT_FALSE(fs::exists(dir_ / "project.loro.tmp"));
  EXPECT_EQ(*read_text_file(target), "precious");
}
