#pragma once
// What the editor and a session thread say to each other: commands in on a
// bounded channel, events out on one channel the editor drains once a frame.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ve/base/channel.hpp"
#include "ve/core/project.hpp"

namespace ve::collab {

// Room in the command channel; the per-frame shipping and VCS broadcasts give
// up when it is full, the other senders wait.
inline constexpr std::size_t kCommandCapacity = 64;

namespace command {
// The bytes of one encoded `VcsMessage`, for every peer.
struct BroadcastVcs {
  std::vector<std::uint8_t> bytes;
};
// A media file to offer to peers (ignored by a joiner).
struct AddMedia {
  std::string path;
};
// A copy of the whole project; shipped only when it changed. Shared: the
// editor takes one copy of its project for its saves and its peers.
struct ShipProject {
  ShipProject(core::Project p) : project(std::make_shared<const core::Project>(std::move(p))) {}
  explicit ShipProject(std::shared_ptr<const core::Project> p) : project(std::move(p)) {}
  std::shared_ptr<const core::Project> project;
};
// The session document shared with the session thread was brought up to date
// with the editor's project where the project is (no copy of it is made);
// the peers are sent what changed. `failure` is that update's error: nothing
// is sent, and the session thread reports it once.
struct ShipDocument {
  std::optional<std::string> failure;
};
// The session document lacks changes a peer's updates build on: every peer is
// asked for its whole project, which comes as a `SnapshotPushed`.
struct FetchProject {};
// Close the session and report `SessionEnded`.
struct Stop {};
}  // namespace command

using CollabCommand = std::variant<command::BroadcastVcs, command::AddMedia, command::ShipProject,
                                   command::ShipDocument, command::FetchProject, command::Stop>;

namespace event {
struct SessionStarted {
  std::string code;
  std::string short_id;  // own endpoint, "ab12..ef34"
};
struct JoinedSession {
  std::string short_id;
};
struct PeerConnected {
  std::string peer_id;  // 64 lower-case hexadecimal characters
  bool is_host = false;
};
struct PeerDisconnected {
  std::string peer_id;
};
struct SessionEnded {};
// One received `VcsMessage` in its compact encoding.
struct VcsReceived {
  std::vector<std::uint8_t> bytes;
};
// A full project snapshot in the "project.loro" form.
struct SnapshotPushed {
  std::vector<std::uint8_t> bytes;
};
// Media file name to the path of its local copy.
struct BlobsAvailable {
  std::map<std::string, std::string> files;
};
struct Error {
  std::string message;
};
// How a listed peer is reached now: through the relay or directly. Sent when
// it is first known and whenever it changes.
struct PeerPath {
  std::string peer_id;
  bool relayed = false;
};
}  // namespace event

// The alternative's index is the event's tag.
using CollabEvent = std::variant<event::SessionStarted, event::JoinedSession, event::PeerConnected,
                                 event::PeerDisconnected, event::SessionEnded, event::VcsReceived,
                                 event::SnapshotPushed, event::BlobsAvailable, event::Error, event::PeerPath>;

using CommandSender = base::Sender<CollabCommand>;
using CommandReceiver = base::Receiver<CollabCommand>;
using EventSender = base::Sender<CollabEvent>;
using EventReceiver = base::Receiver<CollabEvent>;
// Asks the editor's window to draw a frame soon; may be empty.
using Repaint = std::function<void()>;

}  // namespace ve::collab
