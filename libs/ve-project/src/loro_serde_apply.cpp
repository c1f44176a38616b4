// The incremental update: every key is read before it is written and only
// what differs is written, so the history records just the edits since the
// last update and an unchanged project issues no operation. Records in lists
// are matched by position, map entries by key.

#include <fmt/format.h>

#include <algorithm>

#include "loro_serde_internal.hpp"
#include "loro_serde_layout.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::project::loro_serde {

using detail::fail;
using detail::holds_same;

// Exact equality in the document's kinds; numbers as doubles, so NaN never
// equals and 0.0 equals -0.0.
bool detail::same_stored(const crdt::Value& stored, const crdt::Value& wanted) {
  // Kinds must match as well as values: a stored integer 1 differs from a wanted double 1.0 and is
  // written again.
  if (stored.index() != wanted.index()) return false;
  if (const auto* d = std::get_if<double>(&stored)) return *d == std::get<double>(wanted);
  return stored == wanted;
}

// An absent key counts as different, and so does a key that holds a container rather than a plain
// value.
bool detail::holds_same(const crdt::Map& map, std::string_view key, const crdt::Value& wanted) {
  auto entry = map.get(key);
  if (!entry) return false;
  const auto* value = std::get_if<crdt::Value>(&*entry);
  return value && same_stored(*value, wanted);
}

namespace {

// Returns the container under `key` when it already has type C, which keeps its contents and
// issues no operation. `make` is the Map method that creates a C, and `what` opens the error text,
// as in "insert sub-map <key>: ...".
template <class C>
DocResult<C> container_or_create(crdt::Map& map, std::string_view key, std::string_view what,
                                 crdt::Result<C> (crdt::Map::*make)(std::string_view)) {
  if (auto entry = map.get(key)) {
    if (auto* container = std::get_if<crdt::Container>(&*entry))
      if (auto* typed = std::get_if<C>(container)) return *typed;
  }
  // Reached when the key is absent, holds a plain value or holds a container of another type.
  auto made = (map.*make)(key);
  if (!made) return fail("{} {}: {}", what, key, made.error().message);
  return std::move(*made);
}

}  // namespace

// ---------------------------------------------------------------- primitives

DocResult<void> write_string_if_changed(crdt::Map& map, std::string_view key, std::string_view value) {
  // Compares against the stored string directly, so an unchanged value needs no crdt::Value built
  // from it.
  if (auto entry = map.get(key)) {
    if (const auto* stored = std::get_if<crdt::Value>(&*entry))
      if (const auto* text = std::get_if<std::string>(stored); text && *text == value) return {};
  }
  return insert_string(map, key, value);
}

DocResult<void> write_i64_if_changed(crdt::Map& map, std::string_view key, std::int64_t value) {
  if (holds_same(map, key, crdt::Value(value))) return {};
  return insert_i64(map, key, value);
}

DocResult<void> write_f64_if_changed(crdt::Map& map, std::string_view key, double value) {
  // A stored 0.0 is kept when -0.0 is wanted, as the two compare equal, while a NaN is inserted on
  // each call because it never does.
  if (holds_same(map, key, crdt::Value(value))) return {};
  return insert_f64(map, key, value);
}

DocResult<void> write_bool_if_changed(crdt::Map& map, std::string_view key, bool value) {
  if (holds_same(map, key, crdt::Value(value))) return {};
  return insert_bool(map, key, value);
}

DocResult<void> write_opt_string(crdt::Map& map, std::string_view key, const std::optional<std::string_view>& value) {
  if (value) return write_string_if_changed(map, key, *value);
  return detail::delete_stored<std::string>(map, key);
}

// The result has three outcomes: an error, the map to fill in, or an empty optional when the
// record is absent and its key has been removed.
DocResult<std::optional<crdt::Map>> write_opt_sub_map(crdt::Map& map, std::string_view key, bool present) {
  if (present) {
    auto m = sub_map_or_create(map, key);
    if (!m) return std::unexpected(m.error());
    return std::optional<crdt::Map>(std::move(*m));
  }
  // Checking first means that a key already absent issues no remove operation.
  if (map.contains(key))
    if (auto r = map.remove(key); !r) return fail("delete sub-map {}: {}", key, r.error().message);
  return std::optional<crdt::Map>();
}

DocResult<crdt::Map> sub_map_or_create(crdt::Map& map, std::string_view key) {
  return container_or_create<crdt::Map>(map, key, "insert sub-map", &crdt::Map::insert_map);
}

DocResult<crdt::List> sub_list_or_create(crdt::Map& map, std::string_view key) {
  return container_or_create<crdt::List>(map, key, "insert sub-list", &crdt::Map::insert_list);
}

DocResult<crdt::MovableList> sub_movable_list_or_create(crdt::Map& map, std::string_view key) {
  return container_or_create<crdt::MovableList>(map, key, "insert sub-movable-list", &crdt::Map::insert_movable_list);
}

// Makes the stored list equal to `ids`, position by position. Stored [a, b, c] with wanted [a, x]
// is trimmed to two entries, keeps a, and has b replaced by x. Matching by position means that an
// id added at the front rewrites those after it: [a, b] to [x, a, b] replaces both entries and
// then appends b.
DocResult<void> sync_id_list(crdt::Map& map, std::string_view key, std::span<const core::Id> ids) {
  auto list = sub_list_or_create(map, key);
  if (!list) return std::unexpected(list.error());
  VE_LORO_TRY(detail::trim_to(*list, ids.size(), "trim id list"));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& text = ids[i].value;
    const std::string* stored = nullptr;
    // `stored` points into this entry, so the entry must live until the comparison below is done.
    std::optional<crdt::Entry> entry;
    if (i < list->len()) entry = list->get(i);
    if (entry)
      if (const auto* v = std::get_if<crdt::Value>(&*entry)) stored = std::get_if<std::string>(v);
    if (stored && *stored == text) continue;
    // A replacement is a remove and an insert at the same index, so later entries return to their
    // positions before the next turn.
    if (stored) {
      if (auto r = list->remove(i, 1); !r) return fail("id list del: {}", r.error().message);
      if (auto r = list->insert(i, text); !r) return fail("id list ins: {}", r.error().message);
      continue;
    }
    // Once the list has run out, `i` equals its length, because each earlier turn left an entry at
    // its own position. With 2 stored and 4 wanted, the last two turns insert at 2 and 3.
    if (auto r = list->insert(std::min(i, list->len()), text); !r) return fail("id list append: {}", r.error().message);
  }
  return {};
}

DocResult<void> write_list_f64(crdt::List& list, std::size_t index, double value) {
  std::size_t len = list.len();
  return detail::write_number(list, index, value, detail::kNumberList, len);
}

// ---------------------------------------------------------------- the update

DocResult<void> apply_project_to_doc(crdt::Document& doc, const core::Project& project) {
  // Null means that no earlier project is known to match the document.
  return apply_project_to_doc(doc, project, nullptr);
}

// A non-null `applied` must describe what the document holds now. After anything else has changed
// the document, pass null, as the history replay does following a merge import.
DocResult<void> apply_project_to_doc(crdt::Document& doc, const core::Project& project, const core::Project* applied) {
  crdt::Map root = doc.get_map(kRootMap);
  return detail::apply_record(root, project, applied);
}

// Takes the media items from `media_from` and the other fields from `project`, with `applied` as
// the baseline for both. Passing the same project twice gives the same result as the overload
// above.
DocResult<void> apply_project_to_doc(crdt::Document& doc, const core::Project& project, const core::Project* applied,
                                     const core::Project& media_from) {
  crdt::Map root = doc.get_map(kRootMap);
  return detail::each_field<core::Project, detail::kApplyOrder<core::Project>>([&](const auto& f) {
    using Kind = std::decay_t<decltype(f)>;
    // The media field is recognised by its descriptor type at compile time, so a change to how the
    // layout describes it must be repeated here and in the function below.
    if constexpr (std::is_same_v<Kind, detail::RecordMap<core::Project, core::MediaItem>>)
      return f.apply(root, media_from, applied);
    else
      return f.apply(root, project, applied);
  });
}

// Updates the document for each field except the media items. `applied` is taken by mutable
// reference and handed to follow_field together with the document, so the caller's baseline takes
// part in the update.
DocResult<void> apply_project_but_media_to_doc(crdt::Document& doc, const core::Project& project,
                                               core::Project& applied) {
  crdt::Map root = doc.get_map(kRootMap);
  // The return type is spelled out because the media branch returns `{}`, from which none can be
  // deduced.
  return detail::each_field<core::Project, detail::kApplyOrder<core::Project>>([&](const auto& f) -> DocResult<void> {
    using Kind = std::decay_t<decltype(f)>;
    // Reports success without touching the document or `applied`, so a difference in media items
    // stays there for a later update that includes them.
    if constexpr (std::is_same_v<Kind, detail::RecordMap<core::Project, core::MediaItem>>)
      return {};
    else
      return detail::follow_field(root, project, applied, f);
  });
}

}  // namespace ve::project::loro_serde
