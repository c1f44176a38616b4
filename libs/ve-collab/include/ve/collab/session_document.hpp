#pragma once
// The project as one CRDT document per session, so that peers who edit between
// shipments merge their work instead of swapping whole projects. Shipping brings
// the document up to date with the local project; a peer is sent the changes it
// lacks, or the full snapshot (the "project.loro" form) when it has none yet. A
// received snapshot or update is merged into the document before the project is
// read back.
//
// Media paths are local: the document keeps the path a media item was first
// shipped with, and each editor overlays its own path per media id, so that
// relinking a file on one peer is not an edit to the others.
//
// Safe to use from the session thread and the UI thread at once.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ve/collab/blob_sync.hpp"
#include "ve/core/project.hpp"
#include "ve/crdt/document.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::collab {

class SessionDocument : public ChangeSource {
 public:
  // An empty document, for a joiner that has not received the host's project.
  // It ships nothing until a first merge, so that a joiner's placeholder
  // project never competes with the host's.
  SessionDocument() = default;
  // A document holding the project.
  static project::loro_serde::DocResult<std::shared_ptr<SessionDocument>> from_project(const core::Project& project);

  // Brings the document up to date with the project and exports its full
  // snapshot. On failure the document may hold part of the update; the next
  // shipment writes the rest.
  project::loro_serde::DocResult<std::vector<std::uint8_t>> ship(const core::Project& project);
  // The same without the export, for shipping by changes.
  project::loro_serde::DocResult<void> apply(const core::Project& project);
  // The same for a caller that must not wait and whose project may be from
  // before a merge: gives up while a merge holds the document (Busy), and
  // when a merge has ended since `merges()` read `merges_seen` (Stale: the
  // project would undo what the merge brought).
  enum class TryApply { Applied, Busy, Stale };
  project::loro_serde::DocResult<TryApply> try_apply(const core::Project& project, std::uint64_t merges_seen);
  // How many merges have ended well; never waits.
  std::uint64_t merges() const { return merges_.load(); }

  // Nothing before the first merge of a joiner's document.
  std::optional<Export> whole() override;
  Export changes_since(const crdt::VersionVector& since) override;
  crdt::VersionVector version() const;

  // Merges a snapshot from a peer and reads the project back, with this
  // editor's own media paths in place. The project's own path is not carried by
  // the document and comes back empty. Bytes that do not import or do not read
  // back as a project leave the document as it was.
  project::loro_serde::DocResult<core::Project> merge(std::span<const std::uint8_t> snapshot);
  // The same, after first bringing the document up to date with the editor's
  // current project, so that edits not shipped yet are merged and not replaced.
  // An editor that has not changed its project since the last merge gave it
  // (`Local::as_merged`) spares the comparison of it with what the document
  // holds, a walk over every clip and media item; the document takes it in
  // anyway when something else was applied to it since.
  enum class Local { edited, as_merged };
  project::loro_serde::DocResult<core::Project> merge(std::span<const std::uint8_t> snapshot,
                                                      const core::Project& local, Local since = Local::edited);
  // The same in place: `local` becomes what that merge gives, and only the
  // parts of it that changed are written (left as it was on failure).
  project::loro_serde::DocResult<void> merge_into(std::span<const std::uint8_t> snapshot, core::Project& local,
                                                  Local since = Local::edited);

  // This editor's path for a media item, for example after relinking it to a
  // received copy.
  void set_local_path(const std::string& media_id, std::filesystem::path path);

  crdt::DeepValue deep_value() const;

  // True once bytes failed to merge because the document lacks changes they
  // build on (updates pushed while this editor was not taking them in); only a
  // whole snapshot brings it back, and the next merge that succeeds clears it.
  bool missing_changes() const;

 private:
  void remember_shared_paths(const std::map<std::string, core::MediaItem>& pool);
  project::loro_serde::DocResult<void> apply_locked(const core::Project& project);
  // Merges and brings `out` to the project read back, with this editor's paths.
  // `out_is_applied`: `out` is what the document was last brought to, but
  // for its pool and path (just applied).
  project::loro_serde::DocResult<void> merge_locked(std::span<const std::uint8_t> snapshot, core::Project& out,
                                                    bool out_is_applied);

  mutable std::mutex mu_;
  crdt::Document doc_;
  std::map<std::string, std::filesystem::path> shared_paths_;  // media id -> path in the document
  std::map<std::string, std::filesystem::path> local_paths_;   // media id -> this editor's path
  // What the document was last brought to, while nothing else changed it, with
  // the document's paths. Kept up to date part by part: a copy of a whole
  // project per edit is what a move at thousands of clips cannot afford.
  std::optional<core::Project> applied_;
  // Set by a merge that ended well and brought `applied_` to what it gave the
  // editor; cleared by an update that changed the document since.
  bool applied_is_merged_ = false;
  // What the document read as when it last began tracking its changes (after each
  // merge), so that the next merge reads again only what changed since.
  std::optional<core::Project> read_;
  std::atomic<std::uint64_t> merges_ = 0;
  std::atomic<int> merging_ = 0;  // merges waiting for the document or holding it
  bool awaiting_first_merge_ = true;
  bool missing_changes_ = false;
};

}  // namespace ve::collab
