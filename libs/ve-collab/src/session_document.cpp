#include "ve/collab/session_document.hpp"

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

void SessionDocument::to_shared_paths(core::Project& project) const {
  project.path.reset();
  for (auto& [id, item] : project.media_pool)
    if (auto it = shared_paths_.find(id); it != shared_paths_.end()) item.path = it->second;
}

void SessionDocument::remember_shared_paths(const core::Project& shared) {
  for (const auto& [id, item] : shared.media_pool) shared_paths_.try_emplace(id, item.path);
}

ls::DocResult<void> SessionDocument::apply_locked(const core::Project& project) {
  for (const auto& [id, item] : project.media_pool) local_paths_[id] = item.path;
  core::Project shared = project;
  to_shared_paths(shared);
  auto applied = ls::apply_project_to_doc(doc_, shared, applied_.get());
  if (!applied) {
    applied_.reset();
    return std::unexpected(applied.error());
  }
  doc_.commit();
  remember_shared_paths(shared);
  applied_ = std::make_shared<const core::Project>(std::move(shared));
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

ls::DocResult<core::Project> SessionDocument::merge(std::span<const std::uint8_t> snapshot) {
  std::lock_guard lock(mu_);
  return merge_locked(snapshot);
}

ls::DocResult<core::Project> SessionDocument::merge(std::span<const std::uint8_t> snapshot,
                                                    const core::Project& local) {
  std::lock_guard lock(mu_);
  if (!awaiting_first_merge_)
    if (auto st = apply_locked(local); !st) return std::unexpected(st.error());
  return merge_locked(snapshot);
}

ls::DocResult<core::Project> SessionDocument::merge_locked(std::span<const std::uint8_t> snapshot) {
  // The project is read with the changes in place and before they are final: bytes
  // that import but do not read back as a project must not reach the document the
  // next shipment exports. After the first read only what changed is read again.
  std::optional<core::Project> merged;
  std::optional<ls::DocError> read_error;
  auto st = doc_.import(snapshot, ls::import_limits(), crdt::Trust::untrusted, [&] {
    auto r = read_ ? ls::project_from_doc(doc_, *read_, doc_.changes()) : ls::project_from_doc(doc_);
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
  auto shared = std::make_shared<const core::Project>(std::move(*merged));
  read_ = shared;
  applied_ = shared;
  awaiting_first_merge_ = false;
  missing_changes_ = false;
  for (const auto& [id, item] : shared->media_pool) shared_paths_[id] = item.path;
  core::Project out = *shared;
  for (auto& [id, item] : out.media_pool)
    if (auto it = local_paths_.find(id); it != local_paths_.end()) item.path = it->second;
  return out;
}

void SessionDocument::set_local_path(const std::string& media_id, std::filesystem::path path) {
  std::lock_guard lock(mu_);
  local_paths_[media_id] = std::move(path);
}

crdt::DeepValue SessionDocument::deep_value() const {
  std::lock_guard lock(mu_);
  return doc_.deep_value();
}

}  // namespace ve::collab
