#pragma once
// The recently opened project folders, newest first, with what the welcome
// screen shows of each: "recent_projects.json" in the configuration folder,
// pretty JSON like "settings.json".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve/base/time.hpp"
#include "ve/json/codec.hpp"
#include "ve/json/describe.hpp"
#include "ve/project/error.hpp"
#include "ve/project/settings.hpp"

namespace ve::project {

namespace detail {
// A UTC time as RFC 3339 text: any offset when read, UTC with the fewest
// fraction digits (none, 3, 6 or 9) that keep it exact when written.
struct UtcTimeCodec {
  using value_type = base::UtcTime;
  static json::Status read(json::Reader& r, base::UtcTime& out);
  static json::Status read(const json::Value& v, base::UtcTime& out, json::ValueFlavor f);
  static void write(json::Writer& w, const base::UtcTime& t);
  static void debug(std::string& out, const base::UtcTime& t);
};
}  // namespace detail

namespace recent {
// Path equality of the list: the same components, so "/p/", "/p" and "//p"
// are one folder, as are "a/./b" and "a/b" (a leading "." counts); nothing
// else is folded: no case, no "..", no links.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
}  // namespace recent

struct RecentProject {
  std::filesystem::path path;
  std::string name;
  base::UtcTime last_opened{};
  std::optional<std::filesystem::path> thumbnail_path;
  std::optional<Resolution> resolution;
  std::optional<double> frame_rate;  // written as null when not finite
  // Whether the folder is there; never in the file. False when read, true for
  // a new entry, refreshed by verify_exists().
  bool exists = false;

  // Sets `exists` to whether the path's metadata can be read now (links are
  // followed, so a dangling one counts as missing).
  void verify_exists();

  static constexpr auto json_describe() {
    using json::field;
    using R = RecentProject;
    return json::record<R>("RecentProject", field("path", &R::path), field("name", &R::name),
                           field("last_opened", &R::last_opened).with<detail::UtcTimeCodec>(),
                           field("thumbnail_path", &R::thumbnail_path).defaulted(),
                           field("resolution", &R::resolution).defaulted(),
                           field("frame_rate", &R::frame_rate).defaulted());
  }
  friend bool operator==(const RecentProject&, const RecentProject&) = default;
};

struct RecentProjects {
  static constexpr std::uint64_t default_limit = 20;

  std::vector<RecentProject> projects;  // newest first
  std::uint64_t limit = default_limit;  // the most entries add_with_metadata() leaves

  // config_dir()/"recent_projects.json": an empty list when there is no such
  // file (nothing is written); ReadError / InvalidFormat like the settings.
  // A limit of 0 is repaired to 20 and saved (a failure of that save is
  // ignored). Every entry's `exists` is refreshed. The list is not cut.
  static Result<RecentProjects> load();
  // config_dir()/"recent_projects.json".
  static std::filesystem::path file_path();
  // Through a fresh "<file>.tmp-<16 hex>", flushed, a rename and a flush of
  // the folder, creating the folder first.
  Result<void> save() const;

  // Moves the folder to the front as a new entry opened now (dropping every
  // entry of the same folder, its thumbnail too) and cuts the list to `limit`.
  void add_with_metadata(std::filesystem::path path, std::string_view name, std::uint32_t width, std::uint32_t height,
                         double frame_rate);
  // Drops every entry of the folder.
  void remove(const std::filesystem::path& path);

  std::expected<std::string, json::Error> to_json_pretty() const;
  static std::expected<RecentProjects, json::Error> from_json_str(std::string_view text);

  static constexpr auto json_describe() {
    using json::field;
    using R = RecentProjects;
    return json::record<R>("RecentProjects", field("projects", &R::projects), field("limit", &R::limit).defaulted());
  }
  friend bool operator==(const RecentProjects&, const RecentProjects&) = default;
};

}  // namespace ve::project
