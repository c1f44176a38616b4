/*
 * Exercises atomic_write against a real folder: success, failure in the create, write, rename and
 * folder sync stages, and the naming of temporaries. The fixture gives each test an empty folder
 * and removes it afterwards. Failure cases check the reported stage, and several also check that
 * the old content survives and no temporary is left. The folder sync test depends on the fsync
 * wrapper being linked in.
 */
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
    // The process id keeps test processes running at the same time out of each other's folders;
    // remove_all clears what an earlier process with the same id left.
    dir_ = fs::temp_directory_path() / ("ve-atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A failed assertion can leave a test while the folder is still read-only, and its entries
    // could not be deleted then.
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
  // The third argument names the temporary explicitly; without it the checks here look for the
  // target name plus ".tmp".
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
    // Without write permission on the folder no temporary can be created in it, so the failure
    // comes in the first stage and the target is untouched.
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
  // The default action of SIGXFSZ ends the process; when it is ignored, the oversized write
  // returns an error that can be reported.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so an unprivileged process can raise it again afterwards.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Bytes big(8192, 'x');
  auto cut = atomic_write(target, big);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the handler are restored before the assertions, so a failing one cannot leave
  // them in force for later code.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().stage, AtomicWriteError::Stage::Write);
  EXPECT_FALSE(fs::exists(dir_ / "project.loro.tmp"));
  EXPECT_EQ(*read_text_file(target), "precious");
}

#include "fsync_fault.hpp"

TEST_F(AtomicFile, AFolderThatDoesNotFlushFailsTheWrite) {
  auto target = dir_ / "settings.json";
  ASSERT_TRUE(atomic_write(target, std::string_view("old")));
  {
    // The block bounds the lifetime of the fault, so folder syncs work again before the second one
    // is set up.
    ve::testing::FolderSyncFailure failing(EIO);
    auto r = atomic_write(target, as_bytes("new"), unique_temporary_path(target));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, AtomicWriteError::Stage::SyncFolder);
    EXPECT_EQ(r.error().message,
              "sync folder " + dir_.string() + ": " + std::error_code(EIO, std::generic_category()).message());
    EXPECT_EQ(failing.refused(), 1);
  }
  // The rename happened: the file holds the new text, only its survival of a power cut is in doubt.
  EXPECT_EQ(*read_text_file(target), "new");
  // A file system that has no way to flush a folder is no failure.
  ve::testing::FolderSyncFailure unsupported(EINVAL);
  EXPECT_TRUE(atomic_write(target, std::string_view("newer")));
  // One refusal proves that the folder sync was attempted and its EINVAL tolerated, not that the
  // step was skipped.
  EXPECT_EQ(unsupported.refused(), 1);
}

TEST_F(AtomicFile, UniqueTemporariesSitBesideTheTargetAndDiffer) {
  auto target = dir_ / "a.quillaro";
  auto one = unique_temporary_path(target);
  auto two = unique_temporary_path(target);
  EXPECT_NE(one, two);
  for (const auto& tmp : {one, two}) {
    const std::string name = tmp.filename().string();
    // The suffix is 16 lowercase hex digits. The prefix "a.quillaro.tmp-" is 15 characters long,
    // which is why the digit search below starts at index 15.
    ASSERT_EQ(name.size(), std::string("a.quillaro.tmp-").size() + 16) << name;
    EXPECT_TRUE(name.starts_with("a.quillaro.tmp-")) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 15), std::string::npos) << name;
    EXPECT_EQ(tmp.parent_path(), dir_);
  }
}
