// Document files and snapshot bytes on real folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <set>

#include "loro_fixture.hpp"
#include "test_support.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/project/loro_serde.hpp"
#include "ve/project/loro_vcs.hpp"

namespace ve::project {
namespace {

using namespace testing_support;
using loro_serde::load_from_loro_file;
using loro_serde::save_to_loro_file;

// The length is passed along explicitly, so zero bytes in a snapshot don't cut it short.
void write_bytes(const fs::path& path, const base::Bytes& bytes) {
  write_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A failed read marks the test as failed and yields no bytes, so the caller can go on comparing.
base::Bytes file_bytes(const fs::path& path) {
  auto b = base::read_file(path);
  EXPECT_TRUE(b);
  return b ? *b : base::Bytes{};
}

TEST(LoroFile, SaveCreatesMissingFoldersAndReadsBack) {
  TempDir dir;
  const core::Project p = rich_project();
  const fs::path target = dir / "a" / "b" / "project.loro";
  // The save inside the message runs only if the first one failed, as gtest evaluates the streamed
  // part on failure alone.
  ASSERT_TRUE(save_to_loro_file(p, target)) << error_text(save_to_loro_file(p, target));
  auto back = load_from_loro_file(target);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, as_stored(p));
  // Exactly one snapshot's bytes, and no temporary left behind.
  auto direct = loro_serde::project_from_snapshot_bytes(file_bytes(target));
  ASSERT_TRUE(direct);
  EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"a/b/project.loro"}));
}

// File bytes are no measure of equality: two saves of one project differ, so projects have to be
// compared after loading.
TEST(LoroFile, SavingTwiceGivesOtherBytesOfTheSameProject) {
  TempDir dir;
  const core::Project p = rich_project();
  ASSERT_TRUE(save_to_loro_file(p, dir / "one.loro"));
  ASSERT_TRUE(save_to_loro_file(p, dir / "two.loro"));
  EXPECT_NE(file_bytes(dir / "one.loro"), file_bytes(dir / "two.loro"));
  EXPECT_EQ(*load_from_loro_file(dir / "one.loro"), *load_from_loro_file(dir / "two.loro"));
}

TEST(LoroFile, BareFileNameGoesToTheWorkingFolder) {
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto saved = save_to_loro_file(rich_project(), "committed.loro");
  // The working folder belongs to the whole process. It is put back before the assertions, since a
  // failing ASSERT returns at once and would leave later tests in a deleted folder.
  fs::current_path(old);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"committed.loro"}));
}

// Both are refused with the path in the message. An empty parent alone is not the reason, because
// the bare file name in the test above has one too and is saved.
TEST(LoroFile, RootHasNoParent) {
  for (const char* path : {"/", ""}) {
    auto saved = save_to_loro_file(rich_project(), path);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, fmt::format("loro path has no parent: {}", path));
  }
}

TEST(LoroFile, FailedSaveLeavesTheOldFileIntact) {
  TempDir dir;
  const fs::path target = dir / "project.loro";
  core::Project p = rich_project();
  ASSERT_TRUE(save_to_loro_file(p, target));
  const base::Bytes old = file_bytes(target);

  // A non-finite number is refused before anything is written.
  p.sequences[0].video_clips[0].transform.opacity = std::numeric_limits<float>::infinity();
  auto saved = save_to_loro_file(p, target);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "project holds a non-finite number at sequences[0].video_clips[0].transform.opacity (inf); not saved");
  EXPECT_EQ(file_bytes(target), old);
  EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"project.loro"}));
}

// Covers the two late failures, the write and the rename. After either, the old file must be
// unchanged and the temporary gone.
TEST(LoroFile, SaveThatFailsHalfWayRemovesItsTemporary) {
  TempDir dir;
  const fs::path target = dir / "project.loro";
  const core::Project p = rich_project();
  ASSERT_TRUE(save_to_loro_file(p, target));
  const base::Bytes old = file_bytes(target);
  core::Project changed = p;
  changed.name = "Changed";

  // The file system refuses the rest of the bytes after the first few.
  {
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with EFBIG instead, the "File too large" expected below.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again. At 64 bytes the snapshot's start still fits and the rest is refused.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = save_to_loro_file(changed, target);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and signal handler are restored before any assertion on the result, so a failure here
    // can't spoil the tests that follow.
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "write tmp file: File too large");
  }
  EXPECT_EQ(file_bytes(target), old);
  EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"project.loro"}));

  // The rename refused: a folder that holds something stands where the file goes.
  const fs::path blocked = dir / "blocked.loro";
  write_text(blocked / "inside", "x");
  auto saved = save_to_loro_file(changed, blocked);
  ASSERT_FALSE(saved);
  // Only the prefix is compared; what follows is the reason the rename failed.
  EXPECT_TRUE(saved.error().message.starts_with("rename tmp → final: ")) << saved.error().message;
  EXPECT_EQ(files_below(dir.path()), (std::vector<std::string>{"blocked.loro/inside", "project.loro"}));
}

TEST(LoroFile, FileOverTheImportCapIsRefusedUnread) {
  TempDir dir;
  const fs::path big = dir / "project.loro";
  {
    // Sparse: the size is there, the blocks are not.
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    // One byte over the cap: 268435456 is 256 MiB, so the file claims 268435457 bytes while taking
    // up almost no disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(loro_serde::import_limits().max_bytes) + 1), 0);
    ::close(fd);
  }
  auto loaded = load_from_loro_file(big);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message,
            fmt::format("read loro file: {} is larger than the 268435456 bytes an import takes", big.string()));
  // Loading a branch obeys the same cap and differs only in the prefix of its message.
  auto branch = LoroBranch::load("main", big);
  ASSERT_FALSE(branch);
  EXPECT_EQ(branch.error().message,
            fmt::format("read branch file: {} is larger than the 268435456 bytes an import takes", big.string()));
}

TEST(LoroFile, FolderThatCannotBeMade) {
  TempDir dir;
  write_text(dir / "file", "x");
  // A regular file stands where a folder is needed, so making "sub" below it fails with ENOTDIR.
  auto saved = save_to_loro_file(rich_project(), dir / "file" / "sub" / "project.loro");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "create parent dir: Not a directory");
}

// Three stages can fail, each with its own message: reading the file, decoding the bytes, and
// finding a project in a document that decoded well.
TEST(LoroFile, ReadFailures) {
  TempDir dir;
  auto missing = load_from_loro_file(dir / "none.loro");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "read loro file: No such file or directory");

  const std::string junk = "not a snapshot at all";
  auto bad = loro_serde::project_from_snapshot_bytes(base::as_bytes(junk));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("loro snapshot import: ")) << bad.error().message;

  // A valid document without a project.
  crdt::Document other;
  ASSERT_TRUE(other.get_map("notes").insert("a", 1.0));
  auto empty = loro_serde::project_from_snapshot_bytes(other.export_snapshot());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "missing key id");
}

// The file holds the history first and the state after it, each with a checksum. The state can be
// rebuilt from the history, so damage there costs only a warning; damage to the history can't be
// made good and refuses the file.
TEST(LoroFile, DamagedStateIsRebuiltFromTheHistoryAndADamagedHistoryIsRefused) {
  TempDir dir;
  const fs::path target = dir / "project.loro";
  const core::Project p = rich_project();
  ASSERT_TRUE(save_to_loro_file(p, target));
  const base::Bytes good = file_bytes(target);
  std::size_t history_len = 0;
  // The history's length is stored in the eight bytes from offset 6, lowest byte first: 0x10 then
  // 0x02 and zeros would mean 0x210, or 528. The history itself starts at offset 14, right behind
  // them.
  for (int i = 0; i < 8; ++i) history_len |= std::size_t{good[6 + i]} << (8 * i);

  // Bit rot in the state, which comes last, and a state cut short.
  for (bool truncate : {false, true}) {
    SCOPED_TRACE(truncate ? "truncated" : "flipped");
    // Each round damages a fresh copy of the good bytes, so the cut and the flipped bit are tested
    // apart. Cutting 100 bytes relies on the state being at least that long; otherwise the cut
    // would reach the history.
    base::Bytes bad = good;
    if (truncate)
      bad.resize(bad.size() - 100);
    else
      bad.back() ^= 0x20;
    write_bytes(target, bad);
    // A new capture per round, so the single line expected below comes from this load.
    LogCapture logs("ve_project::loro_serde");
    auto loaded = load_from_loro_file(target);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, as_stored(p));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0], fmt::format("warning {}: the saved state was not used (the state does not match "
                                           "its checksum); rebuilt it from the file's history",
                                           target.string()));
    // The same bytes from another machine: refused as damaged.
    EXPECT_FALSE(loro_serde::project_from_snapshot_bytes(bad));
  }

  // Bit rot in the history: nothing can be trusted, the file is refused naming itself.
  base::Bytes bad = good;
  // Flips one bit in the middle of the history, well away from the length field and the state.
  bad[14 + history_len / 2] ^= 0x01;
  write_bytes(target, bad);
  auto loaded = load_from_loro_file(target);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message,
            fmt::format("loro snapshot import: {}: malformed document encoding: the history does not match its "
                        "checksum",
                        target.string()));
  auto branch = LoroBranch::load("main", target);
  ASSERT_FALSE(branch);
  EXPECT_TRUE(branch.error().message.starts_with(fmt::format("import branch snapshot: {}: ", target.string())));

  // Intact, it loads without a word.
  write_bytes(target, good);
  // Started only now, so the messages of the failed loads above don't count against the intact
  // file.
  LogCapture logs("ve_project::loro_serde");
  EXPECT_TRUE(load_from_loro_file(target));
  EXPECT_TRUE(logs.lines().empty());
}

TEST(LoroFile, UpdatesImportLikeSnapshots) {
  const core::Project p = rich_project();
  auto doc = loro_serde::project_to_doc(p);
  ASSERT_TRUE(doc);
  // Updates exported from the empty version carry the full history, so they rebuild the project
  // without a saved state.
  auto back = loro_serde::project_from_snapshot_bytes(doc->export_updates({}));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, as_stored(p));
}

TEST(LoroFile, TemporaryNamesAreNeverShared) {
  // Targets that once shared "main.loro.tmp", and two writes of one target.
  std::set<fs::path> seen;
  for (const char* target : {"/p/main", "/p/main.loro", "/p/project.loro", "/p/project.loro"}) {
    const fs::path tmp = loro_serde::temporary_path(target);
    SCOPED_TRACE(tmp.string());
    // The temporary sits beside its target, which keeps the final rename within one file system
    // and therefore atomic.
    EXPECT_EQ(tmp.parent_path(), "/p");
    EXPECT_TRUE(tmp.filename().string().starts_with(fs::path(target).filename().string() + ".tmp-"));
    // Five characters for ".tmp-" and sixteen for the unique part: "main" becomes a name of 4 + 5
    // + 16 = 25 characters.
    EXPECT_EQ(tmp.filename().string().size(), fs::path(target).filename().string().size() + 5 + 16);
    // insert reports false for a path seen before, so the repeated project.loro proves that two
    // writes of one target get different names.
    EXPECT_TRUE(seen.insert(tmp).second);
  }
}

}  // namespace
}  // namespace ve::project
