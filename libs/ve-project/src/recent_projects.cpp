/*
 * Keeps the list of recently opened projects, newest first, as a JSON file in the configuration
 * folder, and reads and writes its times as RFC 3339 text. Loading gives a list in memory with
 * each entry's existence checked afresh. Adding and removing change only that list, so a caller
 * has to save it for the change to last. Two spellings of one path count as the same project when
 * their components match, which keeps a project from being listed twice.
 */
#include "ve/project/recent_projects.hpp"

#include <algorithm>
#include <vector>

#include "fs_util.hpp"
#include "ve/project/folders.hpp"

namespace ve::project {

namespace detail {

namespace {
constexpr std::string_view kExpecting = "a formatted date and time string or a unix timestamp";

// Whole years that every offset keeps inside the nanosecond clock's range
// (1677-09-21 to 2262-04-11); the text parser itself does not check it.
bool year_in_range(std::string_view text) {
  int year = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return true;  // malformed: the parser refuses it
    year = year * 10 + (text[i] - '0');
  }
  return year >= 1678 && year <= 2261;
}

// The range test runs first so that a well-formed but unusable year gets its own message. The
// output is assigned only on success.
json::Status parse_time(std::string_view text, base::UtcTime& out) {
  if (!year_in_range(text)) return json::fail(json::Error::custom("input is out of range"));
  auto t = base::parse_rfc3339(text);
  if (!t)
    return json::fail(
        json::Error::custom(fmt::format("input is not a valid RFC 3339 date and time: {}", json::found::string(text))));
  out = *t;
  return {};
}
}  // namespace

json::Status UtcTimeCodec::read(json::Reader& r, base::UtcTime& out) {
  auto text = r.read_str(kExpecting);
  if (!text) return json::fail(std::move(text).error());
  // parse_time sees only the text and not the reader, so its error passes through fix_position
  // before it is returned.
  if (auto st = parse_time(*text, out); !st) return json::fail(r.fix_position(std::move(st).error()));
  return {};
}

json::Status UtcTimeCodec::read(const json::Value& v, base::UtcTime& out, json::ValueFlavor) {
  if (!v.is_string()) return json::fail(json::Error::invalid_type(json::describe(v), kExpecting));
  return parse_time(v.as_string(), out);
}

void UtcTimeCodec::write(json::Writer& w, const base::UtcTime& t) { w.string(base::format_rfc3339_auto(t)); }

void UtcTimeCodec::debug(std::string& out, const base::UtcTime& t) { out += base::format_rfc3339_auto(t); }

}  // namespace detail

namespace recent {

namespace {
// The components of a path: whether it starts at the root, then its parts
// without empty ones and without "." except as the very first part.
std::pair<bool, std::vector<std::string_view>> components(const std::filesystem::path& p) {
  const std::string_view s = p.native();
  const bool absolute = !s.empty() && s.front() == '/';
  // The parts are views into the path passed in, so the result must not outlive it.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running up to and including the size covers the text after the last slash; the start then
  // moves past the size and the loop ends. "/a//b/./c/" gives an absolute path with a, b and c,
  // while "./a" keeps its leading dot and so differs from "a".
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view part = s.substr(start, end - start);
    if (!part.empty() && (part != "." || start == 0)) parts.push_back(part);
    start = end + 1;
  }
  return {absolute, std::move(parts)};
}
}  // namespace

// Compares text only and never asks the disk: symbolic links are not followed, ".." is not
// resolved and letter case counts.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

}  // namespace recent

// The flag is a snapshot from the moment of the call and does not follow later changes on disk.
void RecentProject::verify_exists() { exists = detail::exists(path); }

namespace {
constexpr const char* kFileName = "recent_projects.json";
}  // namespace

std::filesystem::path RecentProjects::file_path() { return config_dir() / kFileName; }

// A missing file is the normal first start and gives an empty list; an unreadable or malformed one
// is an error.
Result<RecentProjects> RecentProjects::load() {
  const auto path = file_path();
  if (!detail::exists(path)) return RecentProjects{};
  auto text = detail::read_utf8(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = from_json_str(*text);
  if (!parsed) return std::unexpected(ProjectError::invalid_format(parsed.error().to_string()));
  RecentProjects list = std::move(*parsed);
  // With a limit of zero, add_with_metadata would cut away the very entry it had just inserted.
  if (list.limit == 0) {
    list.limit = default_limit;
    // The repaired limit is kept in memory even when the file cannot take it.
    (void)list.save();
  }
  // A project may have been moved or deleted since the file was written, so the flag is worked out
  // again here. Missing projects are marked, not dropped.
  for (auto& entry : list.projects) entry.verify_exists();
  return list;
}

Result<void> RecentProjects::save() const {
  const auto dir = config_dir();
  if (auto st = detail::create_directories(dir); !st) return st;
  auto text = to_json_pretty();
  if (!text) return std::unexpected(ProjectError::serialization(text.error().message()));
  const auto target = file_path();
  return detail::write_atomic(target, base::as_bytes(*text));
}

void RecentProjects::add_with_metadata(std::filesystem::path path, std::string_view name, std::uint32_t width,
                                       std::uint32_t height, double frame_rate) {
  // Drops an older entry for the same project so that it moves to the front instead of appearing
  // twice. It must run before the path is moved into the new entry.
  remove(path);
  RecentProject entry;
  entry.path = std::move(path);
  entry.name = std::string(name);
  entry.last_opened = base::utc_now();
  entry.resolution = Resolution{width, height};
  entry.frame_rate = frame_rate;
  entry.exists = true;
  projects.insert(projects.begin(), std::move(entry));
  // Cuts from the back, where the longest unopened projects are: with a limit of 10 and 11
  // entries, the last one goes.
  if (projects.size() > limit) projects.resize(static_cast<std::size_t>(limit));
}

void RecentProjects::remove(const std::filesystem::path& path) {
  std::erase_if(projects, [&](const RecentProject& p) { return recent::same_path(p.path, path); });
}

std::expected<std::string, json::Error> RecentProjects::to_json_pretty() const { return json::to_string_pretty(*this); }

std::expected<RecentProjects, json::Error> RecentProjects::from_json_str(std::string_view text) {
  return json::from_str<RecentProjects>(text);
}

}  // namespace ve::project
