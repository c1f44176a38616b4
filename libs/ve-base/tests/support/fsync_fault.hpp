#pragma once
// Folder flushes that fail, for the binaries linked with -Wl,--wrap=fsync: the
// system call is cut at the program's own calls, so the code under test
// meets the failure exactly where a failing disk would give it.

namespace ve::testing {

// While one lives, every fsync of a folder fails with `error` (files still
// flush). Not for use from several threads.
class FolderSyncFailure {
 public:
  explicit FolderSyncFailure(int error);
  ~FolderSyncFailure();
  FolderSyncFailure(const FolderSyncFailure&) = delete;
  FolderSyncFailure& operator=(const FolderSyncFailure&) = delete;

  // Folder flushes refused so far.
  int refused() const;
};

}  // namespace ve::testing
