/*
 * Makes folder flushes fail on demand: the guard object sets a process-wide error code and clears
 * it on destruction, and the fsync wrapper counts and refuses folders while it is set.
 */
#include "fsync_fault.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace {
int g_error = 0;
int g_refused = 0;
}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  struct stat st {};
  // Files, and descriptors that fstat rejects, go on to the real call.
  if (g_error != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ++g_refused;
    errno = g_error;
    return -1;
  }
  return __real_fsync(fd);
}

namespace ve::testing {

FolderSyncFailure::FolderSyncFailure(int error) {
  g_error = error;
  g_refused = 0;
}
FolderSyncFailure::~FolderSyncFailure() { g_error = 0; }
int FolderSyncFailure::refused() const { return g_refused; }

}  // namespace ve::testing
