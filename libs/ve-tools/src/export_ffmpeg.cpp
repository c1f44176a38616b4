// Finding the ffmpeg program and checking that it runs.

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "export_process.hpp"
#include "ve/base/utf8.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {

namespace fs = std::filesystem;

namespace {

// The error_code overload reports a missing or unreadable path as false instead of throwing, so a
// failed candidate just moves the search on.
bool existing_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Reads the link Linux keeps to the running program; where it cannot be read, the result is
// nullopt and the search skips the folders near the executable.
std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace

// Takes the first candidate that is a regular file and otherwise returns the bare name. For
// /opt/app/bin/tool it tries /opt/app/bin/ffmpeg, then /opt/app/Libraries/ffmpeg.
std::string ffmpeg_program_from(std::optional<std::string_view> env_value, const std::optional<fs::path>& executable) {
  // The value is tested as a file path, so a bare command name counts only if such a file exists
  // in the current directory.
  if (env_value && !env_value->empty() && base::utf8::is_valid(*env_value) &&
      existing_regular_file(fs::path(*env_value)))
    return std::string(*env_value);
  if (!executable) return "ffmpeg";

  const fs::path folder = executable->parent_path();
  if (!executable->has_parent_path()) return "ffmpeg";
  const fs::path beside = folder / "ffmpeg";
  if (existing_regular_file(beside)) return base::utf8::from_lossy(beside.native());
  if (folder.has_parent_path()) {
    const fs::path bundled = folder.parent_path() / "Libraries" / "ffmpeg";
    if (existing_regular_file(bundled)) return base::utf8::from_lossy(bundled.native());
  }
  return "ffmpeg";
}

std::expected<std::string, std::string> ffmpeg_program() {
  const char* env = std::getenv("QUILLARO_FFMPEG");
  std::optional<std::string_view> value;
  // A string_view must not be built from a null pointer, so an unset variable stays nullopt.
  if (env) value = std::string_view(env);
  return ffmpeg_program_from(value, running_executable());
}

ExportResult check_ffmpeg_available() {
  auto program = ffmpeg_program();
  if (!program) return std::unexpected(program.error());
  auto run = process::run_captured(*program, {"-version"});
  // This covers a program that could not be run; one that ran but did not exit cleanly gets the
  // message below.
  if (!run) return std::unexpected(fmt::format("FFmpeg not found ({}): {}", *program, run.error()));
  if (!process::exited_cleanly(run->wait_status))
    return std::unexpected(
        std::string("FFmpeg is required for export. Install ffmpeg or place it next to the Quillaro app."));
  return {};
}

}  // namespace ve::tools::export_ops
