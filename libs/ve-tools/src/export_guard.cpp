// What the assistant's export tools may write and read. Their paths come
// from a language model, so they are held to plain local files that cannot
// reach ffmpeg as an option, a URL or a device, and cannot overwrite the
// open project's own files.

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "export_internal.hpp"
#include "ve/base/utf8.hpp"
#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops {

namespace fs = std::filesystem;

namespace {

// "scheme:" at the start, as in "http:", "file:", "concat:", "pipe:".
bool has_url_scheme(std::string_view path) {
  // Only an ASCII letter can begin a scheme, so "/tmp/a.mp4" is settled at its first character.
  // The ranges are spelled out to keep the answer independent of the locale.
  if (path.empty() || !((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) return false;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const char c = path[i];
    if (c == ':') return true;
    const bool scheme_char =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return false;
  }
  return false;
}

// The path with symbolic links of its existing part resolved.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  // An export target usually does not exist yet. weakly_canonical resolves the part that does and
  // appends the rest in normal form, so such a path can still be compared.
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) return p.lexically_normal();
  return r;
}

// Compares whole path components, not characters: "/p/.quillaro/x" lies inside "/p/.quillaro", but
// "/p/.quillaro2" does not. Both paths must already be in the same resolved form, since nothing is
// normalized here.
bool inside_or_equal(const fs::path& p, const fs::path& folder) {
  auto pi = p.begin();
  for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// Asks the file system whether two names reach one file, which also catches hard links. An error,
// such as a file that does not exist, counts as "not the same".
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace

// Tests the text of the path first and touches the file system only for a project that has a path
// of its own. An empty result means the path is accepted; nothing is created or reserved.
ExportResult check_tool_output_path(const core::Project& project, std::string_view output_path) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("Refusing to export to \"{}\": {}", output_path, why));
  };
  if (output_path.empty()) return std::unexpected(std::string("Refusing to export: the output path is empty"));
  // A C string ends at its first NUL, so the name handed to a child process would be shorter than
  // the one checked here.
  if (output_path.find('\0') != std::string_view::npos) return refuse("the path contains a NUL character");
  if (output_path.front() == '-') return refuse("the path starts with \"-\"");
  if (has_url_scheme(output_path)) return refuse("only local file paths are allowed, not URLs");
  const fs::path path{std::string(output_path)};
  if (!path.is_absolute()) return refuse("the path must be absolute");

  if (project.path && !project.path->empty()) {
    // Both sides are resolved, so a symbolic link that leads into the project folder is compared
    // by where it ends.
    const fs::path folder = resolved(*project.path);
    const fs::path target = resolved(path);
    if (inside_or_equal(target, folder / ".quillaro"))
      return refuse("the project's \".quillaro\" folder is not an export destination");
    for (const char* name : {"project.loro", "committed.loro"}) {
      const fs::path protected_file = folder / name;
      // The path comparison also works while the protected file does not exist yet; same_file
      // covers an existing one reached under another name.
      if (target == protected_file || same_file(path, protected_file))
        return refuse(fmt::format("it would overwrite the project's \"{}\"", name));
    }
  }
  return {};
}

// Stops at the first bad path and names it. A failed lookup leaves is_regular_file false, so the
// error code needs no check of its own. An empty list passes.
ExportResult check_tool_input_paths(std::span<const std::string> inputs) {
  for (const auto& input : inputs) {
    std::error_code ec;
    if (input.empty() || input.find('\0') != std::string::npos || !fs::is_regular_file(fs::path(input), ec))
      return std::unexpected(fmt::format("Media file is missing or not a regular file: \"{}\"", input));
  }
  return {};
}

namespace detail {

// Edits `args` in place, so it has to run after the arguments are built and before the process
// starts. On failure, inputs ahead of the bad one have already been rewritten.
ExportResult secure_tool_inputs(std::vector<std::string>& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-i") continue;
    // Stepping `i` onto the value means a file that is itself named "-i" is not read as another
    // flag. The loop bound guarantees that this element exists.
    std::string& input = args[++i];
    if (auto ok = check_tool_input_paths(std::span<const std::string>(&input, 1)); !ok) return ok;
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(input), ec);
    if (ec) return std::unexpected(fmt::format("Media file is missing or not a regular file: \"{}\"", input));
    // With a working directory of "/work", "./a/../b.mp4" becomes "/work/b.mp4". The leading "/"
    // rules out both a scheme and an option.
    input = base::utf8::from_lossy(absolute.lexically_normal().native());
  }
  return {};
}

}  // namespace detail

}  // namespace ve::tools::export_ops
