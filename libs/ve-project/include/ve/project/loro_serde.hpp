#pragma once
// A project as a CRDT document: the root map "project" holds the project, one
// map per model record below it, keyed by field names.
//
// Three ways across the boundary:
//   - the full writer builds a fresh document (`project_to_doc`, `write_to_loro`);
//   - the strict reader takes a project back out (`project_from_doc`,
//     `read_from_loro`), stopping at the first key that is missing or of the
//     wrong kind;
//   - the incremental update (`apply_project_to_doc`) brings an existing
//     document up to date, writing only what differs, so that a document's
//     history holds just the edits and branches merge field by field.
//
// Document encodings that differ from the JSON form: optional values are left
// out (never null), 32-bit floats are stored widened to doubles, track kinds
// are lower case, keep ranges and polygon points are flattened into lists of
// doubles, a sequence's resolution is "resolution_w" and "resolution_h", a
// text clip's text is a text container and "cached_file_mtime_ns" is decimal
// text. A project's path is not stored.

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve/base/encoding.hpp"
#include "ve/core/project.hpp"
#include "ve/core/timeline.hpp"
#include "ve/crdt/document.hpp"

namespace ve::project::loro_serde {

// A failed document operation: one line of text built from a fixed template
// and, after its last colon, the CRDT library's or the I/O error's own text.
struct DocError {
  std::string message;
  const std::string& to_string() const noexcept { return message; }
  friend bool operator==(const DocError&, const DocError&) = default;
};

template <class T>
using DocResult = std::expected<T, DocError>;

// The name of the root map.
inline constexpr std::string_view kRootMap = "project";

// The caps of every import of bytes that come from outside (files, peers).
crdt::ImportLimits import_limits();

// ---------------------------------------------------------------- records

// The eighteen records that live in a document.
template <class T>
inline constexpr bool is_loro_record = false;
template <>
inline constexpr bool is_loro_record<core::Project> = true;
template <>
inline constexpr bool is_loro_record<core::Sequence> = true;
template <>
inline constexpr bool is_loro_record<core::Track> = true;
template <>
inline constexpr bool is_loro_record<core::VideoClip> = true;
template <>
inline constexpr bool is_loro_record<core::AudioClip> = true;
template <>
inline constexpr bool is_loro_record<core::TextClip> = true;
template <>
inline constexpr bool is_loro_record<core::TextMask> = true;
template <>
inline constexpr bool is_loro_record<core::ClipGroup> = true;
template <>
inline constexpr bool is_loro_record<core::Effect> = true;
template <>
inline constexpr bool is_loro_record<core::Marker> = true;
template <>
inline constexpr bool is_loro_record<core::Keyframe> = true;
template <>
inline constexpr bool is_loro_record<core::KeyframeTrack> = true;
template <>
inline constexpr bool is_loro_record<core::Transition> = true;
template <>
inline constexpr bool is_loro_record<core::Transform> = true;
template <>
inline constexpr bool is_loro_record<core::ClipFilters> = true;
template <>
inline constexpr bool is_loro_record<core::MediaItem> = true;
template <>
inline constexpr bool is_loro_record<core::VideoStreamInfo> = true;
template <>
inline constexpr bool is_loro_record<core::AudioStreamInfo> = true;

// Writes the record's keys into `map` in their fixed order; stops at the first
// failure.
DocResult<void> write_to_loro(const core::Project& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::Sequence& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::Track& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::VideoClip& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::AudioClip& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::TextClip& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::TextMask& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::ClipGroup& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::Effect& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::Marker& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::Keyframe& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::KeyframeTrack& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::Transition& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::Transform& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::ClipFilters& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::MediaItem& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::VideoStreamInfo& v, crdt::Map& map);
DocResult<void> write_to_loro(const core::AudioStreamInfo& v, crdt::Map& map);

// Reads a record from its map. Errors of nested records come up unchanged,
// without the place where they occurred.
template <class T>
requires is_loro_record<T> DocResult<T> read_from_loro(const crdt::Map& map);

template <class T>
concept LoroSerde = is_loro_record<T> && requires(const T& value, crdt::Map& map) {
  { write_to_loro(value, map) } -> std::same_as<DocResult<void>>;
  { read_from_loro<T>(map) } -> std::same_as<DocResult<T>>;
};

// ---------------------------------------------------------------- documents and files

// A new document (fresh peer) holding the project as one committed change.
DocResult<crdt::Document> project_to_doc(const core::Project& project);
// The project of the document's root map "project".
DocResult<core::Project> project_from_doc(crdt::Document& doc);
// The same, read again after changes: `before` is what the document read as when
// it began tracking `changes` (Document::track_changes); what they did not reach
// is taken from it. Gives exactly what a whole read gives, errors included.
DocResult<core::Project> project_from_doc(crdt::Document& doc, core::Project before, const crdt::ChangeSet& changes);

// Writes the project's full snapshot to `path` through a temporary beside it
// (see temporary_path), flushed to the device before the rename and the
// folder after it; the old file stays intact until the rename succeeds and a
// failed save removes its temporary. A project holding a non-finite number is
// refused.
DocResult<void> save_to_loro_file(const core::Project& project, const std::filesystem::path& path);
DocResult<base::Bytes> project_to_snapshot_bytes(const core::Project& project);
// Takes a snapshot or a batch of updates, through the capped import, as bytes
// from another machine: the project comes from the history they carry, never
// from a state section as it stands.
DocResult<core::Project> project_from_snapshot_bytes(std::span<const std::uint8_t> bytes);
// Reads a document file whole: "read loro file: {}" when it cannot be read or
// is larger than the import cap (checked before it is read). As the program's
// own file its saved state is used while its checksum holds; a damaged state
// is rebuilt from the file's history with a warning naming the file, and a
// damaged history fails "loro snapshot import: <file>: {}".
DocResult<core::Project> load_from_loro_file(const std::filesystem::path& path);

// A fresh temporary beside a document or branch file: its whole name, then
// ".tmp-" and 16 random hexadecimal characters ("a/project.loro" →
// "a/project.loro.tmp-3f…"), so that neither two targets nor two writers of
// one target share it.
std::filesystem::path temporary_path(const std::filesystem::path& path);

// The incremental update: writes into the document's root map only what
// differs from the project. Never commits; operations issued before a failure
// stay pending.
DocResult<void> apply_project_to_doc(crdt::Document& doc, const core::Project& project);
// The same, given the project the document was last brought to by a
// successful update with nothing changed in it since (no import, no other
// edit): records equal to their applied counterparts would write nothing and
// are passed over without reading them back. A wrong `applied` leaves the
// document out of step with the project; pass none when in doubt.
DocResult<void> apply_project_to_doc(crdt::Document& doc, const core::Project& project, const core::Project* applied);
// The same with the media pool taken from `media_from` in place of the project's
// own (the items as the document is to hold them, under other paths); the rest
// of `media_from` is not looked at, and `applied` is compared in the same way.
DocResult<void> apply_project_to_doc(crdt::Document& doc, const core::Project& project, const core::Project* applied,
                                     const core::Project& media_from);
// The same for a project whose media pool is known to be what the document
// holds: the pool is not looked at, so an edit elsewhere costs nothing per media
// item. `applied` is brought to the project as the document is (but for its pool
// and path), so that each record is compared once; on failure it is partly
// brought and must not be passed again.
DocResult<void> apply_project_but_media_to_doc(crdt::Document& doc, const core::Project& project,
                                               core::Project& applied);

// ---------------------------------------------------------------- writing primitives

DocResult<void> insert_string(crdt::Map& map, std::string_view key, std::string_view value);
DocResult<void> insert_f64(crdt::Map& map, std::string_view key, double value);
DocResult<void> insert_i64(crdt::Map& map, std::string_view key, std::int64_t value);
DocResult<void> insert_bool(crdt::Map& map, std::string_view key, bool value);
DocResult<crdt::Map> insert_sub_map(crdt::Map& map, std::string_view key);
DocResult<crdt::List> insert_sub_list(crdt::Map& map, std::string_view key);
DocResult<crdt::MovableList> insert_sub_movable_list(crdt::Map& map, std::string_view key);
// A new list under `key`, also for no ids, with id i at index i.
DocResult<void> insert_id_list(crdt::Map& map, std::string_view key, std::span<const core::Id> ids);
// Nothing for no ranges; else "keep_ranges" = start0, end0, start1, end1, …
DocResult<void> insert_keep_ranges(crdt::Map& map, std::span<const core::KeepRange> ranges);

// ---------------------------------------------------------------- reading primitives

DocResult<double> read_double(const crdt::Map& map, std::string_view key);
DocResult<std::int64_t> read_integer(const crdt::Map& map, std::string_view key);
DocResult<std::string> read_string(const crdt::Map& map, std::string_view key);
DocResult<bool> read_bool(const crdt::Map& map, std::string_view key);
// The text under `key` when it holds a string value; none for anything else.
std::optional<std::string> read_opt_string(const crdt::Map& map, std::string_view key);
DocResult<crdt::Map> read_sub_map(const crdt::Map& map, std::string_view key);
DocResult<crdt::List> read_sub_list(const crdt::Map& map, std::string_view key);
DocResult<crdt::MovableList> read_sub_movable_list(const crdt::Map& map, std::string_view key);
std::optional<crdt::Map> read_opt_sub_map(const crdt::Map& map, std::string_view key);
DocResult<std::vector<core::Id>> read_id_list(const crdt::Map& map, std::string_view key);
// Never fails: anything but a list is no ranges, non-double items are skipped
// and an odd last double is dropped.
std::vector<core::KeepRange> read_keep_ranges(const crdt::Map& map);
std::vector<std::string> map_keys(const crdt::Map& map);
DocResult<core::TextAlign> parse_text_align(std::string_view text);
DocResult<core::VerticalAlign> parse_vertical_align(std::string_view text);

// ---------------------------------------------------------------- update primitives

// Each reads the entry first and writes only when it differs. Numbers compare
// as doubles (a stored NaN is always rewritten, 0.0 equals -0.0); a stored
// value of another kind never equals.
DocResult<void> write_string_if_changed(crdt::Map& map, std::string_view key, std::string_view value);
DocResult<void> write_i64_if_changed(crdt::Map& map, std::string_view key, std::int64_t value);
DocResult<void> write_f64_if_changed(crdt::Map& map, std::string_view key, double value);
DocResult<void> write_bool_if_changed(crdt::Map& map, std::string_view key, bool value);
// None deletes the key only when it holds a text.
DocResult<void> write_opt_string(crdt::Map& map, std::string_view key, const std::optional<std::string_view>& value);
// Present: the map under `key` (made when missing or of another kind).
// Absent: the key is deleted when it holds anything; none is returned.
DocResult<std::optional<crdt::Map>> write_opt_sub_map(crdt::Map& map, std::string_view key, bool present);
DocResult<crdt::Map> sub_map_or_create(crdt::Map& map, std::string_view key);
DocResult<crdt::List> sub_list_or_create(crdt::Map& map, std::string_view key);
DocResult<crdt::MovableList> sub_movable_list_or_create(crdt::Map& map, std::string_view key);
DocResult<void> sync_id_list(crdt::Map& map, std::string_view key, std::span<const core::Id> ids);
DocResult<void> write_list_f64(crdt::List& list, std::size_t index, double value);
std::optional<std::int64_t> read_opt_i64(const crdt::Map& map, std::string_view key);

// ---------------------------------------------------------------- text forms

// Decimal digits with a leading "-" when negative.
std::string i128_to_string(__int128 value);
// An optional "+" or "-" and at least one digit, nothing else, within range.
std::optional<__int128> parse_i128(std::string_view text);

}  // namespace ve::project::loro_serde
