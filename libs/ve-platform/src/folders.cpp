/*
 * Finds the user's folders from environment variables, with the user database as the last source
 * for the home folder. The lookups take their environment from current(), which returns the
 * override set for tests or the real one. The XDG lookups share xdg(), which falls back to a name
 * under home_dir(). Apart from temp_dir(), which creates and checks its folder, the lookups return
 * paths without testing that they exist.
 */
#include "ve/platform/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace ve::platform {

namespace {
std::mutex g_mutex;
std::optional<FolderEnvironment> g_override;

// Returns a copy, so the callbacks run after the lock is released and a concurrent
// set_folder_environment() can't pull them away mid-call.
FolderEnvironment current() {
  std::lock_guard lock(g_mutex);
  return g_override ? *g_override : system_folder_environment();
}

std::optional<std::string> nonempty(std::optional<std::string> v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

// A relative or empty value is ignored. With HOME=/home/ada and XDG_CONFIG_HOME=relative, the
// result is /home/ada/.config; without a home folder it is nullopt.
std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
  auto env = current();
  if (auto v = nonempty(env.getenv(var)); v && std::filesystem::path(*v).is_absolute())
    return std::filesystem::path(*v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}
}  // namespace

FolderEnvironment system_folder_environment() {
  FolderEnvironment env;
  env.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  env.passwd_home = []() -> std::optional<std::string> {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size, and 16384 bytes are used instead. The
    // strings in pw point into buf, so the path is copied out before buf goes.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !pw.pw_dir) return std::nullopt;
    return std::string(pw.pw_dir);
  };
  return env;
}

void set_folder_environment(std::optional<FolderEnvironment> env) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(env);
}

std::optional<std::filesystem::path> home_dir() {
  auto env = current();
  if (auto h = nonempty(env.getenv("HOME"))) return std::filesystem::path(*h);
  if (auto h = nonempty(env.passwd_home())) return std::filesystem::path(*h);
  return std::nullopt;
}

std::optional<std::filesystem::path> config_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::optional<std::filesystem::path> videos_dir() { return xdg("XDG_VIDEOS_DIR", "Videos"); }
std::optional<std::filesystem::path> documents_dir() { return xdg("XDG_DOCUMENTS_DIR", "Documents"); }

std::optional<std::filesystem::path> temp_dir() {
  auto env = current();
  std::filesystem::path base = "/tmp";
  if (auto t = nonempty(env.getenv("TMPDIR")); t && std::filesystem::path(*t).is_absolute()) base = *t;
  // The user id keeps users apart in a shared base: user 1000 gets /tmp/quillaro-1000 when TMPDIR
  // is unset.
  auto dir = base / ("quillaro-" + std::to_string(geteuid()));
  // An existing folder is fine at this point, since the checks below decide whether it can be
  // used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // Someone else's folder, a link or loose permissions would let other users read or plant files.
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder fails S_ISDIR; stat would follow it.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return std::nullopt;
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
  return dir;
}

std::string login_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !pw.pw_name || !*pw.pw_name)
    return "unknown";
  return pw.pw_name;
}

}  // namespace ve::platform
