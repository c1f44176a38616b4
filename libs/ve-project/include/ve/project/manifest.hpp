#pragma once
// The project manifest: a pretty JSON file in the project folder, named after
// the project with the extension ".quillaro", that marks the folder as a
// project and records its name, times, format and current branch.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve/base/time.hpp"
#include "ve/json/error.hpp"
#include "ve/json/reader.hpp"
#include "ve/json/value.hpp"
#include "ve/json/writer.hpp"
#include "ve/project/error.hpp"

namespace ve::project {

using Resolution = std::pair<std::uint32_t, std::uint32_t>;  // width, height

struct ProjectSettings {
  // A new manifest has 0; a "settings" object without the key reads 48000.
  std::uint32_t audio_sample_rate = 0;
  std::optional<bool> auto_save;
  bool generate_proxies = false;
  std::optional<Resolution> proxy_resolution;

  // The value of the manifest's "settings" key: an object whose keys may be
  // missing (48000, none, false, none) or an array of up to four values.
  static json::Status deserialize(json::Reader& reader, ProjectSettings& out);
  static std::expected<ProjectSettings, json::Error> from_json_str(std::string_view text);
  void write(json::Writer& writer) const;

  friend bool operator==(const ProjectSettings&, const ProjectSettings&) = default;
};

struct ProjectManifest {
  std::string quillaro_version;
  std::string name;
  std::string description;
  base::UtcTime created{};
  base::UtcTime modified{};
  Resolution resolution{};
  double frame_rate = 0.0;
  std::string current_branch = "main";
  std::vector<std::string> media_paths;
  ProjectSettings settings;
  std::vector<std::string> tags;
  json::Value custom;  // any JSON value; object keys in byte order

  // Version "1.0.0", 1920×1080 at 24.0, branch "main", both times `now`.
  static ProjectManifest create(std::string name, base::UtcTime now);
  static ProjectManifest create(std::string name) { return create(std::move(name), base::utc_now()); }

  // Writes "<safe name>.quillaro" into the folder through a fresh
  // "<file>.tmp-<16 hex>", flushed, a rename and a flush of the folder.
  // Does not create the folder.
  Result<void> save(const std::filesystem::path& project_dir) const;
  // Takes a manifest file, or a project folder holding one. A file over
  // manifest::kMaxBytes is a ReadError "<file> is larger than the {} bytes
  // a manifest takes", refused before it is read.
  static Result<ProjectManifest> load(const std::filesystem::path& path);

  // The file's text: two-space indentation, no final line end.
  std::expected<std::string, json::Error> to_json_pretty() const;
  // The object form (keys in any order) or the array form (ending anywhere
  // after "frame_rate").
  static std::expected<ProjectManifest, json::Error> from_json_str(std::string_view text);

  friend bool operator==(const ProjectManifest&, const ProjectManifest&) = default;
};

namespace manifest {

// The largest manifest load() reads: far above any real one (names, dates,
// media paths, tags). A larger file is refused before it is read.
inline constexpr std::size_t kMaxBytes = std::size_t{16} << 20;

// "main".
std::string default_branch();

// The letters and digits of any script (Unicode Alphabetic and Numeric),
// spaces, "-" and "_" of the name, in order, with white space trimmed from
// both ends. A name that keeps nothing gives "project", so that the file
// never becomes the history folder ".quillaro".
std::string safe_file_name(std::string_view name);

// <folder>/<safe name>.quillaro
std::filesystem::path file_path(const std::filesystem::path& project_dir, std::string_view name);

}  // namespace manifest

}  // namespace ve::project
