#include "ve/collab/session_threads.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "ve/base/log.hpp"
#include "ve/base/thread.hpp"
#include "ve/collab/fingerprint.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/collab/vcs_message.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::collab {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_app"); }

void repaint(const Repaint& r) {
  if (r) r();
}

// An editor that is gone cannot be told; the thread goes on regardless.
void emit(const EventSender& tx, CollabEvent e) { (void)tx.send(std::move(e)); }

enum class Variant { Started, Resumed };

// Tells the editor each peer's path when it is first known and when it changes.
class PathWatch {
 public:
  bool poll(const CollabSession& session, const EventSender& tx) {
    bool told = false;
    for (const auto& p : session.peers()) {
      auto path = session.peer_path(p.endpoint_id);
      if (!path) continue;
      auto [it, fresh] = known_.try_emplace(p.endpoint_id, *path);
      if (!fresh && it->second == *path) continue;
      it->second = *path;
      emit(tx, event::PeerPath{p2p::full_id(p.endpoint_id), *path == p2p::PathKind::Relayed});
      told = true;
    }
    return told;
  }

 private:
  std::map<p2p::EndpointId, p2p::PathKind> known_;
};

std::string hex2(const Digest& d) { return fmt::format("{:02x}{:02x}..", d[0], d[1]); }

// What wakes a session loop: the editor's commands and the session's news (a
// pushed project, a message, a closed connection), both through one wake-up
// that the sending thread gives itself. The loop sleeps until one of them comes
// or the next look at the peers' paths is due, so an edit is passed on as soon
// as it arrives instead of at the next poll, and with no thread between the
// sender and the loop to be scheduled first.
//
// Pushed projects skip the loop: the session thread that queued one hands it
// to the editor at once (`Forwarder`), one thread at a time so that they keep
// their order; the loop forwards too, for what came while no hook was set.
class Inbox {
 public:
  class Forwarder {
   public:
    Forwarder(CollabSession& session, EventSender events, Repaint repaint, std::string tag, bool host)
        : session_(&session),
          events_(std::move(events)),
          repaint_(std::move(repaint)),
          tag_(std::move(tag)),
          host_(host) {}
    void forward() {
      std::lock_guard lock(mu_);
      if (!session_) return;
      auto pushed = session_->drain_pushed_snapshots();
      for (auto& [from, bytes] : pushed) {
        if (host_)
          log()->info("[{}] received pushed snapshot from peer ({} bytes)", tag_, bytes.size());
        else
          log()->info("[{}] forwarding pushed snapshot ({} bytes) to UI", tag_, bytes.size());
        emit(events_, event::SnapshotPushed{std::move(bytes)});
      }
      if (!pushed.empty()) repaint(repaint_);
    }
    // A call under way ends first; later ones do nothing.
    void stop() {
      std::lock_guard lock(mu_);
      session_ = nullptr;
    }

   private:
    std::mutex mu_;
    CollabSession* session_;
    EventSender events_;
    Repaint repaint_;
    std::string tag_;
    bool host_;
  };

  Inbox(CommandReceiver& rx, CollabSession& session, std::shared_ptr<Forwarder> forwarder)
      : core_(std::make_shared<Core>()), rx_(rx), session_(session), forwarder_(std::move(forwarder)) {
    session_.set_wake([core = core_, fw = forwarder_] {
      fw->forward();
      core->poke();
    });
    rx_.set_notify([core = core_] { core->poke(); });
  }
  ~Inbox() {
    rx_.set_notify(nullptr);
    session_.set_wake(nullptr);
    forwarder_->stop();
  }
  void forward_pushes() { forwarder_->forward(); }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  std::variant<CollabCommand, base::RecvError> next() { return rx_.try_recv(); }
  // True when the look at the paths is due now.
  bool watch_due() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_watch_) return false;
    next_watch_ = now + kSessionPollInterval;
    return true;
  }
  // Returns at once when something came since the last wait, as a command may
  // have arrived after the loop last looked.
  void wait() {
    std::unique_lock lock(core_->mu);
    core_->cv.wait_until(lock, next_watch_, [&] { return core_->poked; });
    core_->poked = false;
  }

 private:
  struct Core {
    std::mutex mu;
    std::condition_variable cv;
    bool poked = false;
    // The loop is woken after the lock is let go, so that it does not wake
    // only to wait for the lock.
    void poke() {
      {
        std::lock_guard lock(mu);
        poked = true;
      }
      cv.notify_one();
    }
  };
  std::shared_ptr<Core> core_;
  CommandReceiver& rx_;
  CollabSession& session_;
  std::shared_ptr<Forwarder> forwarder_;
  std::chrono::steady_clock::time_point next_watch_{};
};

void host_command_pump(HostInputs& in, CollabSession& session, Variant v) {
  Shipped shipped;
  std::set<p2p::EndpointId> known_peers;
  PathWatch paths;
  const bool started = v == Variant::Started;
  Inbox inbox(in.commands, session,
              std::make_shared<Inbox::Forwarder>(session, in.events, in.repaint,
                                                 started ? "snapshot-host" : "snapshot-host/resume", true));
  for (;;) {
    auto got = inbox.next();
    if (auto* cmd = std::get_if<CollabCommand>(&got)) {
      if (auto* b = std::get_if<command::BroadcastVcs>(cmd)) {
        auto msg = VcsMessage::decode(b->bytes);
        if (!msg) continue;
        if (auto st = session.broadcast_vcs(*msg); !st && started)
          log()->error("Failed to broadcast VCS: {}", st.error());
      } else if (auto* m = std::get_if<command::AddMedia>(cmd)) {
        auto digest = session.blobs().add_file(m->path);
        if (!started) continue;
        if (digest)
          log()->info("Collab: added media file {} ({})", m->path, hex2(*digest));
        else
          log()->warn("Collab: failed to add media file {}: {}", m->path, digest.error());
      } else if (auto* s = std::get_if<command::ShipProject>(cmd)) {
        snapshot_worker(session, *s->project, shipped, in.document);
      } else if (auto* d = std::get_if<command::ShipDocument>(cmd)) {
        ship_document(session, *d, shipped, in.document);
      } else if (std::holds_alternative<command::FetchProject>(*cmd)) {
        session.refetch_projects();
      } else {
        session.close();
        emit(in.events, event::SessionEnded{});
        repaint(in.repaint);
        return;
      }
      continue;
    }
    if (std::get<base::RecvError>(got) == base::RecvError::Disconnected) {
      if (started) log()->info("Collab command channel closed");
      return;
    }

    for (auto& r : session.drain_vcs_messages()) {
      emit(in.events, event::VcsReceived{r.message.encode()});
      if (!started) repaint(in.repaint);
    }

    std::set<p2p::EndpointId> now;
    for (const auto& p : session.peers()) now.insert(p.endpoint_id);
    bool told = false;
    for (const auto& id : now)
      if (!known_peers.contains(id)) {
        emit(in.events, event::PeerConnected{p2p::full_id(id), false});
        told = true;
      }
    for (const auto& id : known_peers)
      if (!now.contains(id)) {
        emit(in.events, event::PeerDisconnected{p2p::full_id(id)});
        told = true;
      }
    known_peers = std::move(now);
    if (inbox.watch_due() && paths.poll(session, in.events)) told = true;
    if (told) repaint(in.repaint);

    inbox.forward_pushes();
    inbox.wait();
  }
}

void run_host(HostInputs& in, Variant v) {
  const bool started = v == Variant::Started;
  auto hosted = CollabSession::host(in.identity, in.project_id, in.session_secret, in.relay);
  if (!hosted) {
    emit(in.events, event::Error{hosted.error().to_string()});
    if (!started) repaint(in.repaint);
    return;
  }
  auto& session = **hosted;
  std::string code;
  if (session.ticket())
    if (auto c = session.ticket()->to_code()) code = *c;
  const auto short_id = short_endpoint_id(session.endpoint().identity().public_key);

  CollabSessionMeta meta;
  meta.version = 1;
  meta.role = "host";
  meta.session_code = code;
  meta.host_secret_key_hex = in.host_key_hex;
  meta.created_at = in.created_at;
  meta.last_active_at = base::utc_now();
  meta.sync_mode = SyncMode::Live;
  // Without a project folder (a session started with no project open) the
  // record goes to the system's temporary folder.
  std::error_code ec;
  const auto folder = in.project_folder.empty() ? std::filesystem::temp_directory_path(ec) : in.project_folder;
  if (auto st = meta.save(folder); !st) log()->warn("Failed to write collab_session.json: {}", st.error());

  emit(in.events, event::SessionStarted{code, short_id});
  if (!started) repaint(in.repaint);

  if (in.initial_snapshot) session.set_project_snapshot(std::move(*in.initial_snapshot));
  for (const auto& path : in.media_paths) {
    auto digest = session.blobs().add_file(path);
    if (digest) {
      if (started) log()->info("Collab: registered media {} ({})", path, hex2(*digest));
    } else if (started) {
      log()->warn("Collab: failed to register media {}: {}", path, digest.error());
    } else {
      log()->warn("Collab: failed to add media {}: {}", path, digest.error());
    }
  }
  host_command_pump(in, session, v);
}

// A media copy outlives no runner: once the runner has ended it reports nothing.
struct MediaCopy {
  std::atomic<bool> runner_ended{false};
};

void sync_media_from_host(p2p::EndpointId host, EventSender events, std::string tag, std::shared_ptr<BlobSync> blobs,
                          Repaint rp, std::shared_ptr<MediaCopy> copy) {
  log()->info("[{}] starting sync_from_peer", tag);
  if (auto st = blobs->sync_from_peer(host); !st) {
    log()->warn("Blob manifest sync failed: {}", st.error());
    return;
  }
  auto files = blobs->available_files();
  log()->info("[{}] sync_from_peer ok; {} files available", tag, files.size());
  if (copy->runner_ended) return;
  emit(events, event::BlobsAvailable{std::move(files)});
  repaint(rp);
}

using FetchResult = std::expected<std::vector<std::uint8_t>, CollabError>;

}  // namespace

std::vector<std::string> collect_media_paths(const core::Project& project) {
  std::vector<std::string> out;
  out.reserve(project.media_pool.size());
  for (const auto& [id, item] : project.media_pool) out.push_back(item.path.string());
  return out;
}

std::string short_endpoint_id(const p2p::EndpointId& id) { return p2p::short_id(id); }

std::optional<SessionSecret> saved_session_secret(const std::string& saved_code, const NodeIdentity& identity) {
  auto t = SessionTicket::from_code(saved_code);
  if (!t || t->endpoint_id != identity.public_key) return std::nullopt;
  return t->secret;
}

void snapshot_worker(CollabSession& session, const core::Project& project, Shipped& last,
                     const std::shared_ptr<SessionDocument>& document) {
  if (document) {
    // The document's own diff against what it last took in finds whether
    // anything changed, so the project is not also walked for a fingerprint.
    command::ShipDocument applied;
    if (auto st = document->apply(project); !st) applied.failure = st.error().message;
    ship_document(session, applied, last, document);
    return;
  }
  auto fp = fingerprint_project(project);
  if (!fp) {
    log()->warn("[snapshot-worker] compact encoding failed: {}", fp.error());
    return;
  }
  if (*fp == last.fingerprint) return;
  const auto old = last.fingerprint;
  last.fingerprint = *fp;
  auto bytes = project::loro_serde::project_to_snapshot_bytes(project);
  if (!bytes) {
    log()->warn("[snapshot-worker] loro encode failed: {}", bytes.error().message);
    return;
  }
  const auto n = bytes->size();
  session.broadcast_snapshot(std::move(*bytes));
  log()->info("[snapshot-worker] broadcast {} loro bytes (hash {:x} -> {:x})", n, old, *fp);
}

void ship_document(CollabSession& session, const command::ShipDocument& shipped, Shipped& last,
                   const std::shared_ptr<SessionDocument>& document) {
  if (shipped.failure) {
    if (*shipped.failure != last.failure) log()->warn("[snapshot-worker] loro encode failed: {}", *shipped.failure);
    last.failure = *shipped.failure;
    return;
  }
  if (!document) return;
  last.failure.clear();
  auto version = document->version();
  if (version == last.version) return;
  last.version = std::move(version);
  session.broadcast_changes(document);
  log()->info("[snapshot-worker] broadcast changes");
}

void run_snapshot_host(HostInputs& inputs) { run_host(inputs, Variant::Started); }
void run_snapshot_host_resume(HostInputs& inputs) { run_host(inputs, Variant::Resumed); }
void collab_session_thread(HostInputs inputs) { run_snapshot_host(inputs); }
void collab_host_thread(HostInputs inputs) { run_snapshot_host_resume(inputs); }
void collab_join_thread(JoinInputs inputs) { run_collab_join(inputs); }

void run_collab_join(JoinInputs& in) {
  const auto& tag = in.log_tag;
  auto joined = CollabSession::join(in.code, in.join_deadline, in.relay);
  if (!joined) {
    emit(in.events, event::Error{joined.error().to_string()});
    repaint(in.repaint);
    return;
  }
  std::unique_ptr<CollabSession> session = std::move(*joined);
  log()->info("[{}] join() returned, sending JoinedSession event", tag);
  emit(in.events, event::JoinedSession{short_endpoint_id(session->endpoint().identity().public_key)});
  repaint(in.repaint);

  auto peers = session->peers();
  log()->info("[{}] peers.len() = {}", tag, peers.size());
  if (!peers.empty()) {
    emit(in.events, event::PeerConnected{p2p::full_id(peers.front().endpoint_id), true});
    log()->info("[{}] PeerConnected sent", tag);
    repaint(in.repaint);
  }

  // Work started beside the runner ends with it: every way out of the loop
  // below closes the session's file sync first, which ends what still runs.
  base::ThreadGroup beside;

  log()->info("[{}] calling fetch_project_snapshot", tag);
  // The fetch runs beside the runner so that a host that never answers costs
  // at most the limit; an abandoned fetch ends when the session's connections close.
  std::optional<FetchResult> fetched;
  if (!peers.empty()) {
    auto done = std::make_shared<std::promise<FetchResult>>();
    auto fut = done->get_future();
    beside.spawn("collab-fetch", [done, blobs = session->shared_blobs(), host = peers.front().endpoint_id] {
      done->set_value(blobs->fetch_snapshot(host));
    });
    if (fut.wait_for(in.snapshot_fetch_limit) == std::future_status::ready) fetched = fut.get();
  } else {
    fetched = session->fetch_project_snapshot();
  }
  const bool timeout = !fetched;
  const bool err = fetched && !*fetched;
  log()->info("[{}] fetch_project_snapshot returned (timeout={}, err={})", tag, timeout, err);
  if (timeout) {
    log()->warn("[{}] fetch_project_snapshot timed out after 30 s", tag);
  } else if (err) {
    log()->warn("[{}] fetch error: {}", tag, fetched->error());
  } else if ((*fetched)->empty()) {
    log()->info("[{}] host has no project snapshot yet", tag);
  } else {
    log()->info("[{}] received snapshot, {} bytes", tag, (*fetched)->size());
    emit(in.events, event::SnapshotPushed{std::move(**fetched)});
    repaint(in.repaint);
  }

  auto copy = std::make_shared<MediaCopy>();
  if (auto now = session->peers(); !now.empty())
    beside.spawn("collab-media",
                 [host = now.front().endpoint_id, events = in.events, tag, blobs = session->shared_blobs(),
                  repaint = in.repaint, copy] { sync_media_from_host(host, events, tag, blobs, repaint, copy); });

  Shipped shipped;
  PathWatch paths;
  // The host as the editor was told of it, until its connection ends.
  std::optional<p2p::EndpointId> listed_host;
  if (!peers.empty()) listed_host = peers.front().endpoint_id;
  Inbox inbox(in.commands, *session, std::make_shared<Inbox::Forwarder>(*session, in.events, in.repaint, tag, false));
  for (;;) {
    auto got = inbox.next();
    if (auto* cmd = std::get_if<CollabCommand>(&got)) {
      if (auto* b = std::get_if<command::BroadcastVcs>(cmd)) {
        if (auto msg = VcsMessage::decode(b->bytes))
          if (auto st = session->broadcast_vcs(*msg); !st) log()->error("Failed to broadcast VCS: {}", st.error());
      } else if (std::holds_alternative<command::AddMedia>(*cmd)) {
        // A joiner offers no media of its own.
      } else if (auto* s = std::get_if<command::ShipProject>(cmd)) {
        snapshot_worker(*session, *s->project, shipped, in.document);
      } else if (auto* d = std::get_if<command::ShipDocument>(cmd)) {
        ship_document(*session, *d, shipped, in.document);
      } else if (std::holds_alternative<command::FetchProject>(*cmd)) {
        session->refetch_projects();
      } else {
        copy->runner_ended = true;
        session->close();
        emit(in.events, event::SessionEnded{});
        repaint(in.repaint);
        return;
      }
      continue;
    }
    if (std::get<base::RecvError>(got) == base::RecvError::Disconnected) {
      // Orphaned: the session is dropped unclosed; a media copy still running
      // is cut off with it.
      copy->runner_ended = true;
      session->shared_blobs()->close();
      return;
    }
    for (auto& r : session->drain_vcs_messages()) {
      emit(in.events, event::VcsReceived{r.message.encode()});
      repaint(in.repaint);
    }
    if (listed_host && session->peers().empty()) {
      log()->info("[{}] host connection ended", tag);
      emit(in.events, event::PeerDisconnected{p2p::full_id(*listed_host)});
      listed_host.reset();
      repaint(in.repaint);
    }
    if (inbox.watch_due() && paths.poll(*session, in.events)) repaint(in.repaint);
    inbox.forward_pushes();
    inbox.wait();
  }
}

}  // namespace ve::collab
