#include "ve/collab/session_document.hpp"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <type_traits>
#include <utility>

namespace ve::collab {

namespace ls = project::loro_serde;

ls::DocResult<std::shared_ptr<SessionDocument>> SessionDocument::from_project(const core::Project& project) {
  auto doc = ls::project_to_doc(project);
  if (!doc) return std::unexpected(doc.error());
  auto s = std::make_shared<SessionDocument>();
  s->doc_ = std::move(*doc);
  s->awaiting_first_merge_ = false;
  for (const auto& [id, item] : project.media_pool) {
    s->shared_paths_[id] = item.path;
    s->local_paths_[id] = item.path;
  }
  return s;
}

namespace {

using Pool = std::map<std::string, core::MediaItem>;
using Paths = std::map<std::string, std::filesystem::path>;

// Each brings `to` to equal `from`, copying only the parts that differ, so
// that a project of thousands of clips kept beside the editor's follows one
// edit for the price of comparing it.
void take_changes(core::Sequence& to, const core::Sequence& from);

template <class T>
void take_changes(T& to, const T& from) {
  if (!(to == from)) to = from;
}

template <class T>
void take_changes(std::vector<T>& to, const std::vector<T>& from) {
  if (to.size() > from.size()) to.erase(to.begin() + static_cast<std::ptrdiff_t>(from.size()), to.end());
  for (std::size_t i = 0; i < to.size(); ++i) take_changes(to[i], from[i]);
  to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(to.size()), from.end());
}

// A sequence's fields are all it holds.
void take_changes(core::Sequence& to, const core::Sequence& from) {
  core::for_each_field(to, [&](const auto& f, auto& value) { take_changes(value, f.get(from)); });
}

// The project but its pool and its path, which each side holds in its own way.
void take_changes_but_media(core::Project& to, const core::Project& from) {
  take_changes(to.id, from.id);
  take_changes(to.name, from.name);
  take_changes(to.sequences, from.sequences);
  to.active_sequence_index = from.active_sequence_index;
}

// The same for two that are known to be equal (but for their pools and
// paths): both follow one comparison.
void take_changes_into_both(core::Sequence& a, core::Sequence& b, const core::Sequence& from);

template <class T>
void take_changes_into_both(T& a, T& b, const T& from) {
  if (a == from) return;
  a = from;
  b = from;
}

template <class T>
void take_changes_into_both(std::vector<T>& a, std::vector<T>& b, const std::vector<T>& from) {
  const auto keep = static_cast<std::ptrdiff_t>(std::min(a.size(), from.size()));
  a.erase(a.begin() + keep, a.end());
  b.erase(b.begin() + keep, b.end());
  for (std::size_t i = 0; i < a.size(); ++i) take_changes_into_both(a[i], b[i], from[i]);
  a.insert(a.end(), from.begin() + keep, from.end());
  b.insert(b.end(), from.begin() + keep, from.end());
}

void take_changes_into_both(core::Sequence& a, core::Sequence& b, const core::Sequence& from) {
  core::for_each_field(a, [&](const auto& f, auto& value) { take_changes_into_both(value, f.get(b), f.get(from)); });
}

void take_changes_but_media_into_both(core::Project& a, core::Project& b, const core::Project& from) {
  take_changes_into_both(a.id, b.id, from.id);
  take_changes_into_both(a.name, b.name, from.name);
  take_changes_into_both(a.sequences, b.sequences, from.sequences);
  a.active_sequence_index = b.active_sequence_index = from.active_sequence_index;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() == b.native(); }

// The path is the item's one field of its type: told apart by type, not by
// name, the walk over thousands of items compares no field names.
bool same_but_path(const core::MediaItem& a, const core::MediaItem& b) {
  bool same = true;
  core::for_each_field(a, [&](const auto& f, const auto& value) {
    if constexpr (!std::is_same_v<std::decay_t<decltype(value)>, std::filesystem::path>)
      if (same) same = value == f.get(b);
  });
  return same;
}

// The path `paths` holds for the item, else its own.
const std::filesystem::path& path_in(const Paths& paths, Paths::const_iterator& hint, const std::string& id,
                                     const core::MediaItem& item) {
  // Pools and path maps are sorted alike: the next entry is the likely one.
  if (hint == paths.end() || hint->first != id) hint = paths.find(id);
  if (hint == paths.end()) return item.path;
  return (hint++)->second;
}

// The pool brought to `from` with each item under its path in `paths`.
void take_pool(Pool& to, const Pool& from, const Paths& paths) {
  std::erase_if(to, [&](const auto& entry) { return !from.contains(entry.first); });
  auto hint = paths.begin();
  auto at = to.begin();
  for (const auto& [id, item] : from) {
    if (at == to.end() || at->first != id) at = to.try_emplace(at, id, item);
    auto& mine = at->second;
    if (!same_but_path(mine, item)) mine = item;
    const auto& path = path_in(paths, hint, id, item);
    if (!same_path(mine.path, path)) mine.path = path;
    ++at;
  }
}

// Records each item's path under its id, where `keep` leaves an entry as it is.
void note_paths(Paths& paths, const Pool& pool, bool keep) {
  auto at = paths.begin();
  for (const auto& [id, item] : pool) {
    if (at == paths.end() || at->first != id) at = paths.try_emplace(at, id, item.path);
    if (!keep && !same_path(at->second, item.path)) at->second = item.path;
    ++at;
  }
}

// Records each item's path in `local`, as note_paths does, and in the same
// walk what `shared` says of them: whether one differs from the item's path,
// and whether an item is missing from it; and whether the pool is `applied`'s
// (the pool the document was last brought to, under the shared paths), so
// that an edit elsewhere costs the pool this one walk.
struct SharedPaths {
  bool differ = false;
  bool missing = false;
  bool as_applied = false;
};
SharedPaths note_local_paths(Paths& local, const Paths& shared, const Pool& pool, const Pool* applied) {
  SharedPaths out;
  out.as_applied = applied && applied->size() == pool.size();
  auto was = out.as_applied ? applied->begin() : Pool::const_iterator{};
  auto at = local.begin();
  auto hint = shared.begin();
  for (const auto& [id, item] : pool) {
    if (at == local.end() || at->first != id) at = local.try_emplace(at, id, item.path);
    if (!same_path(at->second, item.path)) at->second = item.path;
    ++at;
    if (hint == shared.end() || hint->first != id) hint = shared.find(id);
    const std::filesystem::path* shared_path = &item.path;
    if (hint == shared.end()) {
      out.missing = true;
    } else {
      shared_path = &hint->second;
      if (!same_path(*shared_path, item.path)) out.differ = true;
      ++hint;
    }
    if (out.as_applied) {
      out.as_applied =
          was->first == id && same_but_path(was->second, item) && same_path(was->second.path, *shared_path);
      ++was;
    }
  }
  return out;
}

// A project in the form the document reads as, path and all.
void take_whole(core::Project& to, const core::Project& from) {
  take_changes_but_media(to, from);
  take_changes(to.path, from.path);
  take_pool(to.media_pool, from.media_pool, {});
}

// Following the document's changes: `to` is known to equal `from` wherever
// the changes did not reach the document (both began where it read as when it
// began tracking them, and whatever either took in since was written to it),
// so only the records they reached are compared. A list whose elements were
// inserted, removed or moved since is compared whole.

std::optional<crdt::Container> container_under(const crdt::Map& map, std::string_view key) {
  auto entry = map.get(key);
  if (!entry) return std::nullopt;
  auto* c = std::get_if<crdt::Container>(&*entry);
  if (!c) return std::nullopt;
  return std::move(*c);
}

// `each(list, i)` brings element i, which the changes reached.
template <class T, class Each>
void follow_records(std::vector<T>& to, const std::vector<T>& from, const std::optional<crdt::Container>& at,
                    const crdt::ChangeSet& changes, Each&& each) {
  const auto follow = [&](const auto& list) {
    using L = std::decay_t<decltype(list)>;
    if constexpr (std::is_same_v<L, crdt::List> || std::is_same_v<L, crdt::MovableList>) {
      if (to.size() != from.size()) return false;
      if (!changes.reaches(list)) return true;
      if (changes.wrote(list) || list.len() != from.size()) return false;
      for (const std::size_t i : changes.reached_positions(list)) {
        if (i >= to.size()) return false;
        each(list, i);
      }
      return true;
    } else {
      return false;
    }
  };
  if (!at || !std::visit(follow, *at)) take_changes(to, from);
}

template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;

void follow_sequence(core::Sequence& to, const core::Sequence& from, const crdt::Map& map,
                     const crdt::ChangeSet& changes) {
  if (!changes.reaches(map)) return;
  // The document keeps each of a sequence's lists under its field's name.
  core::for_each_field(to, [&](const auto& f, auto& value) {
    using V = std::decay_t<decltype(value)>;
    const V& source = f.get(from);
    if constexpr (is_vector<V>) {
      follow_records(value, source, container_under(map, f.name), changes,
                     [&](const auto&, std::size_t i) { take_changes(value[i], source[i]); });
    } else {
      take_changes(value, source);
    }
  });
}

// The project but its pool and its path, as take_changes_but_media does.
void follow_but_media(core::Project& to, const core::Project& from, crdt::Document& doc,
                      const crdt::ChangeSet& changes) {
  const crdt::Map root = doc.get_map(ls::kRootMap);
  if (!changes.reaches(root)) return;
  take_changes(to.id, from.id);
  take_changes(to.name, from.name);
  to.active_sequence_index = from.active_sequence_index;
  follow_records(to.sequences, from.sequences, container_under(root, "sequences"), changes,
                 [&](const auto& list, std::size_t i) {
                   std::optional<crdt::Map> seq;
                   if (auto entry = list.get(i))
                     if (auto* c = std::get_if<crdt::Container>(&*entry))
                       if (auto* m = std::get_if<crdt::Map>(c)) seq = *m;
                   if (seq)
                     follow_sequence(to.sequences[i], from.sequences[i], *seq, changes);
                   else
                     take_changes(to.sequences[i], from.sequences[i]);
                 });
}

// Whether the changes reached the document's media pool (or there is none to look at).
bool pool_reached(crdt::Document& doc, const crdt::ChangeSet& changes) {
  auto pool = ls::read_sub_map(doc.get_map(ls::kRootMap), "media_pool");
  return !pool || changes.reaches(*pool);
}

}  // namespace

void SessionDocument::remember_shared_paths(const Pool& pool) { note_paths(shared_paths_, pool, true); }

ls::DocResult<void> SessionDocument::apply_locked(const core::Project& project) {
  const SharedPaths paths =
      note_local_paths(local_paths_, shared_paths_, project.media_pool, applied_ ? &applied_->media_pool : nullptr);
  if (paths.as_applied) {
    // The usual case of an edit, and of a merge with nothing changed here since
    // the last one: the pool is as the document holds it, and the rest is
    // compared once, as the kept copy follows the document.
    if (auto st = ls::apply_project_but_media_to_doc(doc_, project, *applied_); !st) {
      applied_is_merged_ = false;
      applied_.reset();
      return std::unexpected(st.error());
    }
    if (!doc_.has_pending_changes()) return {};
    applied_is_merged_ = false;
    doc_.commit();
    if (paths.missing) remember_shared_paths(applied_->media_pool);
    return {};
  }
  // The document holds the paths it was first shipped with; only where this
  // editor's differ is the pool written out again under those.
  applied_is_merged_ = false;
  std::optional<core::Project> media;
  if (paths.differ) {
    media.emplace();
    take_pool(media->media_pool, project.media_pool, shared_paths_);
  }
  const core::Project* applied = applied_ ? &*applied_ : nullptr;
  auto st = media ? ls::apply_project_to_doc(doc_, project, applied, *media)
                  : ls::apply_project_to_doc(doc_, project, applied);
  if (!st) {
    applied_.reset();
    return std::unexpected(st.error());
  }
  doc_.commit();
  const Pool& shared = media ? media->media_pool : project.media_pool;
  if (paths.missing) remember_shared_paths(shared);
  if (!applied_) {
    applied_.emplace();
    applied_->id = project.id;
  }
  take_changes_but_media(*applied_, project);
  if (media)
    applied_->media_pool = std::move(media->media_pool);
  else
    take_pool(applied_->media_pool, shared, {});
  return {};
}

ls::DocResult<std::vector<std::uint8_t>> SessionDocument::ship(const core::Project& project) {
  std::lock_guard lock(mu_);
  if (awaiting_first_merge_) return std::unexpected(ls::DocError{"no project received from the session's host yet"});
  if (auto st = apply_locked(project); !st) return std::unexpected(st.error());
  return doc_.export_snapshot();
}

ls::DocResult<void> SessionDocument::apply(const core::Project& project) {
  std::lock_guard lock(mu_);
  if (awaiting_first_merge_) return std::unexpected(ls::DocError{"no project received from the session's host yet"});
  return apply_locked(project);
}

ls::DocResult<SessionDocument::TryApply> SessionDocument::try_apply(const core::Project& project,
                                                                    std::uint64_t merges_seen) {
  // Others hold the document only for as long as an export takes; a merge
  // takes tens of milliseconds at thousands of clips.
  std::unique_lock lock(mu_, std::defer_lock);
  while (!lock.try_lock()) {
    if (merging_.load() > 0) return TryApply::Busy;
    std::this_thread::yield();
  }
  if (merges_.load() != merges_seen) return TryApply::Stale;
  if (awaiting_first_merge_) return std::unexpected(ls::DocError{"no project received from the session's host yet"});
  if (auto st = apply_locked(project); !st) return std::unexpected(st.error());
  return TryApply::Applied;
}

std::optional<ChangeSource::Export> SessionDocument::whole() {
  std::lock_guard lock(mu_);
  if (awaiting_first_merge_) return std::nullopt;
  auto bytes = doc_.export_snapshot();
  return Export{std::move(bytes), doc_.version_vector()};
}

ChangeSource::Export SessionDocument::changes_since(const crdt::VersionVector& since) {
  std::lock_guard lock(mu_);
  auto bytes = doc_.export_updates(since);
  return Export{std::move(bytes), doc_.version_vector()};
}

crdt::VersionVector SessionDocument::version() const {
  std::lock_guard lock(mu_);
  return doc_.version_vector();
}

bool SessionDocument::missing_changes() const {
  std::lock_guard lock(mu_);
  return missing_changes_;
}

namespace {

// Counts a merge from before it waits for the document until it lets go.
struct Merging {
  std::atomic<int>& count;
  explicit Merging(std::atomic<int>& c) : count(c) { ++count; }
  ~Merging() { --count; }
  Merging(const Merging&) = delete;
  Merging& operator=(const Merging&) = delete;
};

}  // namespace

ls::DocResult<core::Project> SessionDocument::merge(std::span<const std::uint8_t> snapshot) {
  Merging merging(merging_);
  std::lock_guard lock(mu_);
  core::Project out;
  if (auto st = merge_locked(snapshot, out, false); !st) return std::unexpected(st.error());
  return out;
}

ls::DocResult<core::Project> SessionDocument::merge(std::span<const std::uint8_t> snapshot,
                                                    const core::Project& local, Local since) {
  core::Project out = local;
  if (auto st = merge_into(snapshot, out, since); !st) return std::unexpected(st.error());
  return out;
}

ls::DocResult<void> SessionDocument::merge_into(std::span<const std::uint8_t> snapshot, core::Project& local,
                                                Local since) {
  Merging merging(merging_);
  std::lock_guard lock(mu_);
  const bool applied = !awaiting_first_merge_;
  // A project as the last merge left it is what the document was brought to.
  if (applied && !(since == Local::as_merged && applied_is_merged_))
    if (auto st = apply_locked(local); !st) return std::unexpected(st.error());
  // Once applied, what the document was brought to is `local` (paths aside).
  return merge_locked(snapshot, local, applied);
}

ls::DocResult<void> SessionDocument::merge_locked(std::span<const std::uint8_t> snapshot, core::Project& out,
                                                  bool out_is_applied) {
  // The project is read with the changes in place and before they are final: bytes
  // that import but do not read back as a project must not reach the document the
  // next shipment exports. After the first read only what changed is read again,
  // into the last read itself; a read that fails takes it, and the next one is whole.
  std::optional<core::Project> merged;
  std::optional<ls::DocError> read_error;
  bool pool_changed = true;
  // Set when the read began from the last one: what the changes reached is then
  // all that the kept copies and `out` can differ from it in.
  std::optional<crdt::ChangeSet> reached;
  auto st = doc_.import(snapshot, ls::import_limits(), crdt::Trust::untrusted, [&] {
    std::optional<core::Project> before = std::exchange(read_, std::nullopt);
    crdt::ChangeSet changes = doc_.changes();
    // The pool is the same as at the last merge unless the changes reached it
    // (an edit of it applied here since is one of them).
    pool_changed = !before || !applied_ || pool_reached(doc_, changes);
    auto r = before ? ls::project_from_doc(doc_, std::move(*before), changes) : ls::project_from_doc(doc_);
    if (r && before) reached = std::move(changes);
    if (!r) {
      read_error = std::move(r.error());
      return false;
    }
    merged = std::move(*r);
    return true;
  });
  if (!st) {
    if (read_error) return std::unexpected(std::move(*read_error));
    if (st.error().kind == crdt::ErrorKind::missing_dependency) missing_changes_ = true;
    return std::unexpected(ls::DocError{"loro snapshot import: " + st.error().message});
  }
  doc_.track_changes();
  // The document now reads as `merged` (with the shared paths), so the next
  // update from the editor's project writes only what the editor changed.
  read_ = std::move(merged);
  if (applied_ && out_is_applied) {
    if (reached) {
      follow_but_media(*applied_, *read_, doc_, *reached);
      follow_but_media(out, *read_, doc_, *reached);
    } else {
      // One comparison serves both.
      take_changes_but_media_into_both(*applied_, out, *read_);
    }
    if (pool_changed) {
      take_changes(applied_->path, read_->path);
      take_pool(applied_->media_pool, read_->media_pool, {});
    }
  } else {
    if (!applied_)
      applied_ = *read_;
    else if (pool_changed)
      take_whole(*applied_, *read_);
    else if (reached)
      follow_but_media(*applied_, *read_, doc_, *reached);
    else
      take_changes_but_media(*applied_, *read_);
    take_changes_but_media(out, *read_);
  }
  awaiting_first_merge_ = false;
  missing_changes_ = false;
  applied_is_merged_ = true;
  ++merges_;
  out.path.reset();
  // `out` held this editor's paths when its own changes were applied, and the
  // pool has not changed since unless the changes reached it.
  if (pool_changed || out.media_pool.size() != read_->media_pool.size()) {
    note_paths(shared_paths_, read_->media_pool, false);
    take_pool(out.media_pool, read_->media_pool, local_paths_);
  }
  return {};
}

void SessionDocument::set_local_path(const std::string& media_id, std::filesystem::path path) {
  std::lock_guard lock(mu_);
  local_paths_[media_id] = std::move(path);
  // A merge that passes over the editor's project must still end as one that takes it in.
  applied_is_merged_ = false;
}

crdt::DeepValue SessionDocument::deep_value() const {
  std::lock_guard lock(mu_);
  return doc_.deep_value();
}

}  // namespace ve::collab
