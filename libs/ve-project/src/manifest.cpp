/*
 * Keeps a project's metadata as one JSON file inside the project folder. Saving serialises the
 * manifest, derives the file name from the project name and writes the text atomically. Loading
 * takes either a manifest path or a folder to search, limits the size, checks the encoding and
 * then parses. Both directions go through one field table, which hands dates and settings to their
 * own codecs. The manifest is a plain value: a change to it reaches the disk only through a later
 * save.
 */
#include "ve/project/manifest.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "fs_util.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/utf8.hpp"
#include "ve/json/describe.hpp"

namespace ve::project {

namespace manifest {

namespace {
// Decides per code point, not per byte, so letters of any script pass, as do number characters
// such as "½" or a Roman numeral sign. Dots, slashes, colons and control characters fail, which
// keeps a project name from adding path components.
bool kept(UChar32 c) {
  if (c == ' ' || c == '-' || c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
}  // namespace

std::string default_branch() { return "main"; }

// Copies the kept characters byte for byte and drops the rest, so "My/Film: v2.0" becomes "MyFilm
// v20". The result can't be turned back into the name; the exact name is stored in the JSON.
std::string safe_file_name(std::string_view name) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence and sets c negative when the bytes are ill-formed. Such
    // bytes are skipped, and start to i spans exactly one character.
    U8_NEXT(s, i, length, c);
    if (c >= 0 && kept(c))
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  std::string trimmed(detail::trim(out));
  // Nothing left would name the file ".quillaro", the history folder itself.
  if (trimmed.empty()) return "project";
  return trimmed;
}

// The stem has lost its dots, so the only dot in the file name is the suffix's own, and the
// extension test used on loading recognises every name built here.
std::filesystem::path file_path(const std::filesystem::path& project_dir, std::string_view name) {
  return project_dir / (safe_file_name(name) + ".quillaro");
}

}  // namespace manifest

// Builds the value in memory only; writing it is a separate call to save. Both dates get the same
// instant, and members not set here keep their own defaults.
ProjectManifest ProjectManifest::create(std::string name, base::UtcTime now) {
  ProjectManifest m;
  m.quillaro_version = "1.0.0";
  m.name = std::move(name);
  m.created = now;
  m.modified = now;
  m.resolution = {1920, 1080};
  m.frame_rate = 24.0;
  m.current_branch = manifest::default_branch();
  return m;
}

// Serialises before touching the disk, so a failure there leaves an existing file as it was. The
// method is const and writes the modified date as it stands; a caller that changes the manifest
// must set that date first.
Result<void> ProjectManifest::save(const std::filesystem::path& project_dir) const {
  auto text = to_json_pretty();
  if (!text) return std::unexpected(ProjectError::serialization(text.error().to_string()));
  auto target = manifest::file_path(project_dir, name);
  return detail::write_atomic(target, base::as_bytes(*text));
}

namespace {
// The extension as the manifest test sees it: the text after the last dot of
// the last component; a name whose only dot leads it (".quillaro") has none.
bool has_manifest_extension(const std::filesystem::path& path) {
  auto name = path.filename();
  // A path with a trailing slash has an empty filename, so the component before the slash is
  // tested instead.
  if (name.empty()) name = path.parent_path().filename();
  return name.extension() == ".quillaro";
}

// A path with the manifest extension is returned without looking at the disk, so a missing file is
// reported by the read that follows. Otherwise the path must be a folder, and the first match
// wins; listing order is unspecified, so a folder should hold one manifest.
Result<std::filesystem::path> choose_file(const std::filesystem::path& path) {
  if (has_manifest_extension(path)) return path;
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return std::unexpected(ProjectError::not_found(path));
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return std::unexpected(ProjectError::read_error(ec));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ProjectError::read_error(ec));
    if (has_manifest_extension(it->path())) return it->path();
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete. This check keeps that failure from being reported as not found.
  if (ec) return std::unexpected(ProjectError::read_error(ec));
  return std::unexpected(ProjectError::not_found(path));
}
}  // namespace

Result<ProjectManifest> ProjectManifest::load(const std::filesystem::path& path) {
  auto file = choose_file(path);
  if (!file) return std::unexpected(file.error());
  auto bytes = base::read_file(*file, manifest::kMaxBytes);
  if (!bytes) {
    // The size error is rebuilt so that its message names the file and the limit; other read
    // errors pass through unchanged.
    if (bytes.error() == std::errc::file_too_large)
      return std::unexpected(ProjectError::read_error(IoError::custom(
          std::errc::file_too_large,
          fmt::format("{} is larger than the {} bytes a manifest takes", file->string(), manifest::kMaxBytes))));
    return std::unexpected(ProjectError::read_error(bytes.error()));
  }
  std::string text(bytes->begin(), bytes->end());
  // Checked before parsing, so badly encoded bytes count as a read error and not as an invalid
  // format.
  if (!base::utf8::is_valid(text))
    return std::unexpected(ProjectError::read_error(
        IoError::custom(std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8")));
  auto manifest = from_json_str(text);
  if (!manifest) return std::unexpected(ProjectError::invalid_format(manifest.error().to_string()));
  return std::move(*manifest);
}

// --- JSON text ------------------------------------------------------------------

namespace {

// Dates as RFC 3339 text: any offset on reading, UTC with the fewest fraction
// digits (0, 3, 6 or 9) that keep the instant exact on writing.
struct Rfc3339Codec {
  using value_type = base::UtcTime;
  static constexpr std::string_view expecting = "a formatted date and time string or a unix timestamp";

  // Shared by both read overloads; out is assigned only when the text parses.
  static json::Status parse(std::string_view text, base::UtcTime& out) {
    auto t = base::parse_rfc3339(text);
    if (!t)
      return json::fail(json::Error::custom(
          fmt::format("input is not a valid RFC 3339 date and time: {}", json::found::string(text))));
    out = *t;
    return {};
  }
  static json::Status read(json::Reader& r, base::UtcTime& out) {
    auto text = r.read_str(expecting);
    if (!text) return json::fail(std::move(text).error());
    // The parse step sees only the string, so the reader, which knows where it stands in the
    // input, completes the error.
    if (auto st = parse(*text, out); !st) return json::fail(r.fix_position(std::move(st).error()));
    return {};
  }
  static json::Status read(const json::Value& v, base::UtcTime& out, json::ValueFlavor) {
    if (!v.is_string()) return json::fail(json::Error::invalid_type(json::describe(v), expecting));
    return parse(v.as_string(), out);
  }
  static void write(json::Writer& w, const base::UtcTime& t) { w.string(base::format_rfc3339_auto(t)); }
  static void debug(std::string& out, const base::UtcTime& t) { out += base::format_rfc3339_auto(t); }
};

// The settings as the file holds them: every key may be missing, and a missing
// sample rate means 48000 (unlike a new manifest's 0).
struct StoredSettings {
  std::uint32_t audio_sample_rate = 48000;
  std::optional<bool> auto_save;
  bool generate_proxies = false;
  std::optional<Resolution> proxy_resolution;

  static constexpr auto json_describe() {
    return json::record<StoredSettings>(
        "ProjectSettings", json::field("audio_sample_rate", &StoredSettings::audio_sample_rate).defaulted(),
        json::field("auto_save", &StoredSettings::auto_save).defaulted(),
        json::field("generate_proxies", &StoredSettings::generate_proxies).defaulted(),
        json::field("proxy_resolution", &StoredSettings::proxy_resolution).defaulted());
  }
};

struct SettingsCodec {
  using value_type = ProjectSettings;
  // Both conversions fill members by position, so a member added or moved in either struct must be
  // matched here.
  static ProjectSettings from(const StoredSettings& s) {
    return {s.audio_sample_rate, s.auto_save, s.generate_proxies, s.proxy_resolution};
  }
  static StoredSettings to(const ProjectSettings& s) {
    return {s.audio_sample_rate, s.auto_save, s.generate_proxies, s.proxy_resolution};
  }
  // Reads into a fresh StoredSettings, so an absent key takes the file default and not whatever
  // out held: "{}" gives a sample rate of 48000, while an explicit 0 stays 0. On failure out is
  // untouched.
  static json::Status read(json::Reader& r, ProjectSettings& out) {
    StoredSettings stored;
    if (auto st = json::Codec<StoredSettings>::read(r, stored); !st) return st;
    out = from(stored);
    return {};
  }
  static json::Status read(const json::Value& v, ProjectSettings& out, json::ValueFlavor f) {
    StoredSettings stored;
    if (auto st = json::Codec<StoredSettings>::read(v, stored, f); !st) return st;
    out = from(stored);
    return {};
  }
  static void write(json::Writer& w, const ProjectSettings& s) { json::Codec<StoredSettings>::write(w, to(s)); }
  static void debug(std::string& out, const ProjectSettings& s) { json::Codec<StoredSettings>::debug(out, to(s)); }
};

}  // namespace

}  // namespace ve::project

// Keys without defaulted(), such as name, created and frame_rate, must be present or loading
// fails. The specialisation has to come before the first use of the JSON functions on this type,
// which is why the namespace is closed and reopened around it.
template <>
struct ve::json::Describe<ve::project::ProjectManifest> {
  using M = ve::project::ProjectManifest;
  static constexpr auto value =
      json::record<M>("ProjectManifest", json::field("quillaro_version", &M::quillaro_version),
                      json::field("name", &M::name), json::field("description", &M::description).defaulted(),
                      json::field("created", &M::created).with<ve::project::Rfc3339Codec>(),
                      json::field("modified", &M::modified).with<ve::project::Rfc3339Codec>(),
                      json::field("resolution", &M::resolution), json::field("frame_rate", &M::frame_rate),
                      json::field("current_branch", &M::current_branch).defaulted(),
                      json::field("media_paths", &M::media_paths).defaulted(),
                      json::field("settings", &M::settings).with<ve::project::SettingsCodec>().defaulted(),
                      json::field("tags", &M::tags).defaulted(), json::field("custom", &M::custom).defaulted());
};

namespace ve::project {

// Reads one value and leaves the reader behind it, so settings can sit inside a larger document.
json::Status ProjectSettings::deserialize(json::Reader& reader, ProjectSettings& out) {
  return SettingsCodec::read(reader, out);
}

std::expected<ProjectSettings, json::Error> ProjectSettings::from_json_str(std::string_view text) {
  json::Reader r(text);
  ProjectSettings out;
  if (auto st = deserialize(r, out); !st) return json::fail(std::move(st).error());
  // Refuses input that goes on after the settings object, such as "{} x", which deserialize alone
  // would accept.
  if (auto st = r.end(); !st) return json::fail(std::move(st).error());
  return out;
}

void ProjectSettings::write(json::Writer& writer) const { SettingsCodec::write(writer, *this); }

// Sorts a copy, so the caller's manifest keeps its own key order.
std::expected<std::string, json::Error> ProjectManifest::to_json_pretty() const {
  // Objects inside the free-form value are written in key order.
  ProjectManifest sorted = *this;
  sorted.custom.sort_keys();
  return json::to_string_pretty(sorted);
}

std::expected<ProjectManifest, json::Error> ProjectManifest::from_json_str(std::string_view text) {
  auto manifest = json::from_str<ProjectManifest>(text);
  if (!manifest) return manifest;
  // One entry per key, in key order, whatever the file held.
  manifest->custom.sort_keys();
  return manifest;
}

}  // namespace ve::project
