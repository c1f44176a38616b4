#pragma once
// The session threads: one per running session, hosted, resumed or joined. Each
// owns its `CollabSession` and talks to the editor only through its command
// receiver and event sender; it never touches the editor's state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ve/base/time.hpp"
#include "ve/collab/commands.hpp"
#include "ve/collab/endpoint.hpp"
#include "ve/collab/session.hpp"
#include "ve/collab/session_document.hpp"

namespace ve::collab {

// What a host thread is handed when it starts.
struct HostInputs {
  NodeIdentity identity;
  std::string host_key_hex;  // the same key as 64 hexadecimal characters, for the record
  base::UtcTime created_at{};
  std::string project_id;
  std::filesystem::path project_folder;  // the session record is written here (empty: the temporary folder)
  std::optional<std::vector<std::uint8_t>> initial_snapshot;
  std::vector<std::string> media_paths;
  CommandReceiver commands;
  EventSender events;
  Repaint repaint;
  // The session's project document; shipments export it. Without one each
  // shipment exports a document built afresh from the project.
  std::shared_ptr<SessionDocument> document;
  // A resumed session's secret, from its saved code; none for a new session,
  // which gets a new secret.
  std::optional<SessionSecret> session_secret;
  // The relay of the user's settings, when one is set.
  std::optional<p2p::RelayConfig> relay;
};

// The secret of a saved code when it is a code of this identity's session;
// resuming with it keeps that code good.
std::optional<SessionSecret> saved_session_secret(const std::string& saved_code, const NodeIdentity& identity);

// What a joiner thread is handed when it starts.
struct JoinInputs {
  std::string code;
  std::string log_tag;  // "collab-joiner", "collab-joiner/welcome", "collab-joiner/resume"
  Repaint repaint;
  CommandReceiver commands;
  EventSender events;
  std::shared_ptr<SessionDocument> document;
  std::chrono::milliseconds join_deadline = std::chrono::seconds(60);
  std::chrono::milliseconds snapshot_fetch_limit = std::chrono::seconds(30);
  std::optional<p2p::RelayConfig> relay;
};

// The command loops sleep until a command, a pushed project, a message or a
// closed connection wakes them; besides, they look at the peers' paths this often.
inline constexpr auto kSessionPollInterval = std::chrono::milliseconds(50);

// The path of every media item, in the pool's order.
std::vector<std::string> collect_media_paths(const core::Project& project);

// "ab12..ef34" and the 64-character form of an endpoint id.
std::string short_endpoint_id(const p2p::EndpointId& id);

// Thread bodies: a started session and a resumed one. Both run until `Stop` or
// until the editor drops its command sender.
void collab_session_thread(HostInputs inputs);
void collab_host_thread(HostInputs inputs);
void run_snapshot_host(HostInputs& inputs);
void run_snapshot_host_resume(HostInputs& inputs);

void collab_join_thread(JoinInputs inputs);
void run_collab_join(JoinInputs& inputs);

// What a session thread last shipped, so that a project copy that changes
// nothing is not shipped again.
struct Shipped {
  std::uint64_t fingerprint = 0;  // of the project, without a session document
  // With one: the document's version when it was last pushed. It moves with the
  // editor's edits and with what the editor merged from peers, which a host
  // passes on to its other peers.
  std::optional<crdt::VersionVector> version;
  // Why the last copy could not be taken in, so that every copy after it that
  // fails the same way does not say so again.
  std::string failure;
};

// Ships one project copy: with a session document by the changes each peer
// lacks, once the document has moved since it was last pushed; without one as
// a snapshot of a document built afresh, when the fingerprint differs from the
// last one tried.
void snapshot_worker(CollabSession& session, const core::Project& project, Shipped& last,
                     const std::shared_ptr<SessionDocument>& document = nullptr);
// Ships what the session document holds, brought up to date with the project
// by the sender (`command::ShipDocument`): the same as a copy shipped with a
// document, without the copy.
void ship_document(CollabSession& session, const command::ShipDocument& shipped, Shipped& last,
                   const std::shared_ptr<SessionDocument>& document);

}  // namespace ve::collab
