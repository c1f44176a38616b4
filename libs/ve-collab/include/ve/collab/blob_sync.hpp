#pragma once
// Media files, the manifest and project snapshots between peers, each exchange on
// a bi-stream of its own whose first byte names it. This is the state and the
// answering side; blobs are named by the BLAKE3 digest of their content.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ve/base/channel.hpp"
#include "ve/collab/compact.hpp"
#include "ve/collab/error.hpp"
#include "ve/crdt/version_vector.hpp"
#include "ve/p2p/endpoint.hpp"

namespace ve::collab {

using Digest = std::array<std::uint8_t, 32>;

enum class BlobStreamKind : std::uint8_t {
  BlobByHash = 1,
  ManifestRequest = 2,
  SnapshotFetch = 3,
  SnapshotPush = 4,
  UpdatePush = 5,
};

inline constexpr std::uint64_t kMaxBlobBytes = 524'288'000;
inline constexpr std::size_t kMaxManifestBytes = 10'485'760;
inline constexpr std::size_t kMaxSnapshotBytes = 52'428'800;
// An update push's body opens with the form of the changes that follow; a
// receiver refuses a form it does not know. Changes are never larger than the
// whole document they belong to, so they share the snapshot's bound.
inline constexpr std::uint8_t kUpdateFormat = 1;
inline constexpr std::size_t kMaxUpdateBytes = kMaxSnapshotBytes;
// Blob answers one peer may have in flight at once.
inline constexpr int kBlobAnswersPerPeer = 4;
// How long a peer has to answer a push, besides the time its bytes take on a
// slow link; past it the push counts as failed.
inline constexpr std::chrono::seconds kPushAnswerWait{10};

struct SyncedFile {
  std::string path;
  std::string name;
  Digest hash{};
  std::uint64_t size = 0;
  bool operator==(const SyncedFile&) const = default;
};

struct ManifestEntry {
  Digest hash{};
  std::uint64_t size = 0;
  std::string name;
  bool operator==(const ManifestEntry&) const = default;
};

std::vector<std::uint8_t> encode_manifest(const std::vector<ManifestEntry>& entries);
compact::Decoded<std::vector<ManifestEntry>> decode_manifest(std::span<const std::uint8_t> bytes);

// A document a push can carry whole or by its changes since a version the peer
// has. Called from the broadcasting thread and the pushers' threads.
class ChangeSource {
 public:
  struct Export {
    std::vector<std::uint8_t> bytes;
    crdt::VersionVector version;  // what the bytes bring a peer up to
  };
  virtual ~ChangeSource() = default;
  // Nothing while there is nothing to offer.
  virtual std::optional<Export> whole() = 0;
  virtual Export changes_since(const crdt::VersionVector& since) = 0;
};

// A project pushed by a peer: a whole snapshot, or changes to what it pushed before.
struct PushedProject {
  p2p::EndpointId from{};
  bool update = false;
  std::vector<std::uint8_t> bytes;
};

namespace sync_blobs {
std::string hex_encode(std::span<const std::uint8_t> bytes);
}

// The user's private blob folder: "ve-collab-blobs" under $XDG_RUNTIME_DIR, else
// "ve-collab-blobs-<uid>" under the temporary folder; created 0700, refused when
// it is a link or belongs to someone else.
std::expected<std::filesystem::path, CollabError> private_folder(std::string_view name);

class BlobSync {
 public:
  static std::expected<std::shared_ptr<BlobSync>, CollabError> create();
  // With a blob folder of the caller's choosing, which must exist and be private.
  static std::shared_ptr<BlobSync> create_at(std::filesystem::path folder);
  // Closes the peer connections and waits for every loop and answer to end.
  ~BlobSync();

  // Hashes the file and copies it into the blob folder; returns its digest.
  std::expected<Digest, CollabError> add_file(const std::string& path);
  void set_project_snapshot(std::vector<std::uint8_t> snapshot);
  void add_peer(const p2p::EndpointId& id, p2p::Connection connection);

  // Stores the snapshot, then pushes it to every peer without waiting for an
  // answer. Pushes to one peer go out one after the other, each once the
  // previous was answered or failed (a peer silent past the answer wait
  // counts as failed); a small push to a peer with none in flight is written
  // on the caller's thread, the rest on a thread of the peer's.
  void broadcast_snapshot(std::vector<std::uint8_t> snapshot);
  // Pushes the source's document to every peer: the changes since the version
  // the peer last acknowledged, or the whole document to a peer that has
  // acknowledged none (it has just joined, or a push to it failed). A fetch of
  // the snapshot is answered from the source from now on.
  void broadcast_changes(std::shared_ptr<ChangeSource> source);
  // Fetches the peer's snapshot beside the caller and queues it as if pushed,
  // for a document that lacks changes the peer's updates build on.
  void refetch(const p2p::EndpointId& peer);
  // In place of kPushAnswerWait, for pushes sent from now on.
  void set_push_answer_wait(std::chrono::milliseconds wait);
  // Called whenever something is queued for draining, or a peer's connection ends.
  void set_wake(std::function<void()> wake);
  std::expected<std::vector<std::uint8_t>, CollabError> fetch_snapshot(const p2p::EndpointId& peer);
  // Copies every file of the peer's manifest that is not here intact. A failed
  // entry is logged and the rest still copied; the first failure is returned.
  std::expected<void, CollabError> sync_from_peer(const p2p::EndpointId& peer);
  // File name to local path, for every named file.
  std::map<std::string, std::string> available_files() const;
  void close();

  const std::filesystem::path& blob_folder() const { return folder_; }
  std::vector<SyncedFile> registry() const;
  // Pushed snapshots queued right now, oldest first, with their senders.
  std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> drain_pushed();
  std::vector<PushedProject> drain_pushed_projects();

  struct State;

 private:
  explicit BlobSync(std::filesystem::path folder);
  std::expected<std::uint64_t, CollabError> download(p2p::Connection& conn, const ManifestEntry& entry,
                                                     const std::filesystem::path& target);
  std::filesystem::path folder_;
  std::shared_ptr<State> state_;
};

}  // namespace ve::collab
