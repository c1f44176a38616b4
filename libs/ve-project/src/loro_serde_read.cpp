// The strict reader: every key that is not optional must be there with exactly
// the kind the writer stores; the first fault ends the read.

#include <fmt/format.h>

#include "loro_serde_internal.hpp"
#include "loro_serde_layout.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::loro_serde {

using detail::fail;

namespace {

// Fills `out` from the entry under `key`, or reports the field's fault.
template <class T>
DocResult<T> read_value(const crdt::Map& map, std::string_view key, std::string_view kind_text) {
  // Three checks narrow the entry in turn: it must be there, be a plain value and not a container,
  // and hold exactly a T. Nothing is converted: an integer stored under "x" and read as a double
  // ends in "x: not a double".
  auto entry = map.get(key);
  if (!entry) return fail("missing key {}", key);
  const auto* value = std::get_if<crdt::Value>(&*entry);
  if (!value) return fail("{}: not a value", key);
  auto* typed = std::get_if<T>(value);
  if (!typed) return fail("{}: {}", key, kind_text);
  return std::move(*typed);
}

// The same narrowing for nested containers. `missing` goes in front of the key and `wrong_kind`
// behind it, so for the key "items" a caller's texts give "missing sub-map items" or "items: not a
// map".
template <class C>
DocResult<C> read_container(const crdt::Map& map, std::string_view key, std::string_view missing,
                            std::string_view wrong_kind) {
  auto entry = map.get(key);
  if (!entry) return fail("{} {}", missing, key);
  const auto* container = std::get_if<crdt::Container>(&*entry);
  if (!container) return fail("{}: not a container", key);
  const auto* typed = std::get_if<C>(container);
  if (!typed) return fail("{}: {}", key, wrong_kind);
  return *typed;
}

}  // namespace

// ---------------------------------------------------------------- primitives

DocResult<double> read_double(const crdt::Map& map, std::string_view key) {
  return read_value<double>(map, key, "not a double");
}
// A number stored as a double is refused even when it is whole, since the check is on the stored
// kind and not on the number.
DocResult<std::int64_t> read_integer(const crdt::Map& map, std::string_view key) {
  return read_value<std::int64_t>(map, key, "not an i64");
}
DocResult<std::string> read_string(const crdt::Map& map, std::string_view key) {
  return read_value<std::string>(map, key, "not a string");
}
DocResult<bool> read_bool(const crdt::Map& map, std::string_view key) {
  return read_value<bool>(map, key, "not a bool");
}

// The lenient counterpart of read_string: an absent key, a container and a value of another kind
// all give nullopt. A caller can't tell these cases apart, so a key whose wrong kind must be
// reported has to go through read_string.
std::optional<std::string> read_opt_string(const crdt::Map& map, std::string_view key) {
  auto entry = map.get(key);
  if (!entry) return std::nullopt;
  auto* value = std::get_if<crdt::Value>(&*entry);
  if (!value) return std::nullopt;
  auto* text = std::get_if<std::string>(value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// As lenient as read_opt_string; a stored double is not rounded to an integer but gives nullopt.
std::optional<std::int64_t> read_opt_i64(const crdt::Map& map, std::string_view key) {
  auto entry = map.get(key);
  if (!entry) return std::nullopt;
  const auto* value = std::get_if<crdt::Value>(&*entry);
  if (!value) return std::nullopt;
  const auto* i = std::get_if<std::int64_t>(value);
  if (!i) return std::nullopt;
  return *i;
}

// The texts passed here and in the two readers below become part of the error message, so they
// have to name the container kind that the template argument asks for.
DocResult<crdt::Map> read_sub_map(const crdt::Map& map, std::string_view key) {
  return read_container<crdt::Map>(map, key, "missing sub-map", "not a map");
}
// A plain list and a movable list are separate kinds: a movable list under this key is a fault,
// "not a list", and read_sub_movable_list refuses a plain one in the same way.
DocResult<crdt::List> read_sub_list(const crdt::Map& map, std::string_view key) {
  return read_container<crdt::List>(map, key, "missing sub-list", "not a list");
}
DocResult<crdt::MovableList> read_sub_movable_list(const crdt::Map& map, std::string_view key) {
  return read_container<crdt::MovableList>(map, key, "missing sub-movable-list", "not a movable list");
}

// Absence and a wrong kind both give nullopt here, whereas read_sub_map reports each with its own
// message.
std::optional<crdt::Map> read_opt_sub_map(const crdt::Map& map, std::string_view key) {
  auto entry = map.get(key);
  if (!entry) return std::nullopt;
  const auto* container = std::get_if<crdt::Container>(&*entry);
  if (!container) return std::nullopt;
  const auto* m = std::get_if<crdt::Map>(container);
  if (!m) return std::nullopt;
  return *m;
}

// The key must be there even when there are no ids; insert_id_list writes an empty list in that
// case. Order and duplicates are kept. The first bad element ends the read and is named by its
// index: an integer in third place under "ids" gives "ids[2] not string".
DocResult<std::vector<core::Id>> read_id_list(const crdt::Map& map, std::string_view key) {
  auto list = read_sub_list(map, key);
  if (!list) return std::unexpected(list.error());
  std::vector<core::Id> out;
  const std::size_t n = list->len();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = list->get(i);
    if (!entry) return fail("{}[{}] missing", key, i);
    auto* value = std::get_if<crdt::Value>(&*entry);
    if (!value) return fail("{}[{}] not value", key, i);
    auto* text = std::get_if<std::string>(value);
    if (!text) return fail("{}[{}] not string", key, i);
    out.emplace_back(std::move(*text));
  }
  return out;
}

// The ranges are stored as one flat list of doubles, start and end in turn: [0.0, 1.5, 3.0, 4.0]
// gives (0.0, 1.5) and (3.0, 4.0). This reader reports no fault. A missing list means no ranges,
// which matches insert_keep_ranges leaving the key out when there are none.
std::vector<core::KeepRange> read_keep_ranges(const crdt::Map& map) {
  std::vector<core::KeepRange> out;
  auto list = read_sub_list(map, "keep_ranges");
  if (!list) return out;
  std::vector<double> numbers;
  const std::size_t n = list->len();
  numbers.reserve(n);
  // Entries that are not doubles are passed over before any pairing, so the pairs are made from
  // neighbours in `numbers`, not from neighbours in the stored list.
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = list->get(i);
    if (!entry) continue;
    const auto* value = std::get_if<crdt::Value>(&*entry);
    if (!value) continue;
    if (const auto* d = std::get_if<double>(value)) numbers.push_back(*d);
  }
  out.reserve(numbers.size() / 2);
  // Testing i + 1 keeps the second index in range and drops an unpaired last number: with five
  // numbers the loop runs for i = 0 and 2 and stops at 4. Writing it as a sum also avoids size() -
  // 1, which would wrap round on an empty vector.
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) out.emplace_back(numbers[i], numbers[i + 1]);
  return out;
}

std::vector<std::string> map_keys(const crdt::Map& map) { return map.keys(); }

DocResult<core::TextAlign> parse_text_align(std::string_view text) {
  return detail::EnumCodec<core::TextAlign>{"unknown text align: "}.from_doc(std::string(text));
}
DocResult<core::VerticalAlign> parse_vertical_align(std::string_view text) {
  return detail::EnumCodec<core::VerticalAlign>{"unknown vertical align: "}.from_doc(std::string(text));
}

// ---------------------------------------------------------------- dispatch

template <class T>
requires is_loro_record<T> DocResult<T> read_from_loro(const crdt::Map& map) { return detail::read_record<T>(map); }

// The template body lives in this source file, so other source files can link only against the
// record types instantiated here. A new record type needs its own line in this list as well as
// satisfying is_loro_record.
template DocResult<core::Project> read_from_loro<core::Project>(const crdt::Map&);
template DocResult<core::Sequence> read_from_loro<core::Sequence>(const crdt::Map&);
template DocResult<core::Track> read_from_loro<core::Track>(const crdt::Map&);
template DocResult<core::VideoClip> read_from_loro<core::VideoClip>(const crdt::Map&);
template DocResult<core::AudioClip> read_from_loro<core::AudioClip>(const crdt::Map&);
template DocResult<core::TextClip> read_from_loro<core::TextClip>(const crdt::Map&);
template DocResult<core::TextMask> read_from_loro<core::TextMask>(const crdt::Map&);
template DocResult<core::ClipGroup> read_from_loro<core::ClipGroup>(const crdt::Map&);
template DocResult<core::Effect> read_from_loro<core::Effect>(const crdt::Map&);
template DocResult<core::Marker> read_from_loro<core::Marker>(const crdt::Map&);
template DocResult<core::Keyframe> read_from_loro<core::Keyframe>(const crdt::Map&);
template DocResult<core::KeyframeTrack> read_from_loro<core::KeyframeTrack>(const crdt::Map&);
template DocResult<core::Transition> read_from_loro<core::Transition>(const crdt::Map&);
template DocResult<core::Transform> read_from_loro<core::Transform>(const crdt::Map&);
template DocResult<core::ClipFilters> read_from_loro<core::ClipFilters>(const crdt::Map&);
template DocResult<core::MediaItem> read_from_loro<core::MediaItem>(const crdt::Map&);
template DocResult<core::VideoStreamInfo> read_from_loro<core::VideoStreamInfo>(const crdt::Map&);
template DocResult<core::AudioStreamInfo> read_from_loro<core::AudioStreamInfo>(const crdt::Map&);

// The whole read: it builds the project anew from the root map and needs no earlier state. The
// incremental overload below falls back to it.
DocResult<core::Project> project_from_doc(crdt::Document& doc) {
  return read_from_loro<core::Project>(doc.get_map(kRootMap));
}

// Brings an earlier project up to date instead of reading everything. `before` must be the project
// the document held before `changes`, because whatever the changes don't reach is taken from it.
// It is passed by value, so the update works on this call's own copy.
DocResult<core::Project> project_from_doc(crdt::Document& doc, core::Project before, const crdt::ChangeSet& changes) {
  crdt::Map root = doc.get_map(kRootMap);
  // Changes that don't touch the root map can't alter the project, so the earlier one is returned
  // as it is.
  if (!changes.reaches(root)) return before;
  // reread_record updates `before` in place. When it returns false, `before` is dropped, so a
  // half-done update never gets out.
  if (detail::reread_record(root, before, changes)) return before;
  // Where the document no longer reads as a project the whole read says why, in its words.
  return project_from_doc(doc);
}

}  // namespace ve::project::loro_serde
