#include "ve/collab/session_threads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "captured_log.hpp"
#include "media_fixtures.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/blake3.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/log.hpp"
#include "ve/collab/session_meta.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::collab {
namespace {

namespace fs = std::filesystem;
namespace ls = project::loro_serde;
using namespace std::chrono_literals;

const bool kLoopback = [] { return ::setenv("VE_COLLAB_LOOPBACK", "1", 1) == 0; }();

// The editor's own log lines, which the session threads write.
struct AppLog {
  std::shared_ptr<ve::collab::test_support::CapturedLog> sink =
      std::make_shared<ve::collab::test_support::CapturedLog>();
  std::shared_ptr<spdlog::logger> log = base::logger("ve_app");
  AppLog() { log->sinks().push_back(sink); }
  ~AppLog() { log->sinks().pop_back(); }
  std::string text() { return sink->text(); }
  std::size_t count(const std::string& needle) {
    auto t = text();
    std::size_t n = 0;
    for (auto p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }
};

bool eventually_logged(AppLog& log, const std::string& needle) {
  for (int i = 0; i < 500; ++i) {
    if (log.count(needle) > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct TempDir {
  static inline int counter = 0;
  fs::path path = fs::temp_directory_path() / fmt::format("ve-collab-threads-{}-{}", ::getpid(), counter++);
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// One editor's side of a session thread: the channels and the thread itself.
struct Editor {
  std::atomic<int> repaints{0};
  EventSender events_tx;
  EventReceiver events;
  CommandSender commands;
  CommandReceiver commands_rx;
  std::thread thread;
  std::deque<CollabEvent> unmatched;

  Editor() {
    std::tie(events_tx, events) = base::Channel<CollabEvent>::unbounded();
    std::tie(commands, commands_rx) = base::Channel<CollabCommand>::bounded(kCommandCapacity);
  }
  ~Editor() {
    commands = {};
    if (thread.joinable()) thread.join();
  }
  Repaint repaint() {
    return [this] { ++repaints; };
  }

  HostInputs host_inputs(const fs::path& folder, const core::Project& project,
                         NodeIdentity identity = NodeIdentity::generate()) {
    HostInputs in;
    in.identity = identity;
    in.host_key_hex = base::hex_encode(base::ByteView(identity.secret.data(), identity.secret.size()));
    in.created_at = base::utc_now();
    in.project_id = project.id.str();
    in.project_folder = folder;
    auto snap = ls::project_to_snapshot_bytes(project);
    if (snap) in.initial_snapshot = std::move(*snap);
    in.media_paths = collect_media_paths(project);
    in.commands = std::move(commands_rx);
    in.events = events_tx;
    in.repaint = repaint();
    return in;
  }
  void host(HostInputs in, bool resumed = false) {
    thread = std::thread(resumed ? collab_host_thread : collab_session_thread, std::move(in));
  }
  void join(const std::string& code, std::string tag = "collab-joiner", std::shared_ptr<SessionDocument> doc = {}) {
    JoinInputs in;
    in.code = code;
    in.log_tag = std::move(tag);
    in.repaint = repaint();
    in.commands = std::move(commands_rx);
    in.events = events_tx;
    in.document = std::move(doc);
    in.join_deadline = 10s;
    thread = std::thread(collab_join_thread, std::move(in));
  }
  void send(CollabCommand c) { ASSERT_FALSE(commands.send(std::move(c))); }

  // The next event of kind T, keeping the others for later questions.
  template <class T>
  std::optional<T> next(std::chrono::milliseconds limit = 20s) {
    for (auto it = unmatched.begin(); it != unmatched.end(); ++it)
      if (auto* e = std::get_if<T>(&*it)) {
        T out = std::move(*e);
        unmatched.erase(it);
        return out;
      }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto got = events.recv_timeout(20ms);
      if (auto* e = std::get_if<CollabEvent>(&got)) {
        if (auto* t = std::get_if<T>(e)) return std::move(*t);
        unmatched.push_back(std::move(*e));
      }
    }
    return std::nullopt;
  }
  template <class T>
  bool none_within(std::chrono::milliseconds quiet) {
    return !next<T>(quiet).has_value();
  }
};

// A project with two real media files on its timeline.
core::Project media_project() {
  auto p = core::Project::create("Shared");
  for (auto path : {codec::test::silence_5s_wav(), codec::test::still_png()}) {
    auto id = p.add_media(core::MediaItem::create(path));
    p.sequences[0].video_clips.push_back(core::VideoClip::create(id, 0, p.sequences[0].video_clips.size() * 2.0, 2.0));
  }
  return p;
}

core::Project without_path(core::Project p) {
  p.path.reset();
  return p;
}

core::Project read_snapshot(const std::vector<std::uint8_t>& bytes) {
  auto p = ls::project_from_snapshot_bytes(bytes);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : core::Project{};
}

TEST(SessionThreads, HostAndJoinerShareProjectMediaAndMessages) {
  AppLog log;
  TempDir dir;
  auto project = media_project();
  Editor a, b;
  auto in = a.host_inputs(dir.path, project);
  const auto host_id = in.identity.public_key;
  a.host(std::move(in));
  auto started = a.next<event::SessionStarted>();
  ASSERT_TRUE(started) << log.text();
  EXPECT_EQ(started->short_id, p2p::short_id(host_id));
  EXPECT_FALSE(started->code.empty());
  auto record = CollabSessionMeta::load(dir.path);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->role, "host");
  EXPECT_EQ(record->session_code, started->code);
  EXPECT_EQ(record->sync_mode, SyncMode::Live);
  // Media are registered after the start is reported.
  for (const auto& path : collect_media_paths(project))
    EXPECT_TRUE(eventually_logged(log, "Collab: registered media " + path + " (")) << log.text();

  b.join(started->code);
  auto joined = b.next<event::JoinedSession>();
  ASSERT_TRUE(joined) << log.text();
  EXPECT_EQ(joined->short_id.size(), 10u);
  auto host_peer = b.next<event::PeerConnected>();
  ASSERT_TRUE(host_peer);
  EXPECT_TRUE(host_peer->is_host);
  EXPECT_EQ(host_peer->peer_id, p2p::full_id(host_id));
  auto snap = b.next<event::SnapshotPushed>();
  ASSERT_TRUE(snap) << log.text();
  EXPECT_EQ(read_snapshot(snap->bytes), without_path(project));
  // Each side is told how it reaches the other: on one machine, directly.
  auto to_host = b.next<event::PeerPath>();
  ASSERT_TRUE(to_host);
  EXPECT_EQ(to_host->peer_id, p2p::full_id(host_id));
  EXPECT_FALSE(to_host->relayed);
  auto to_joiner = a.next<event::PeerPath>();
  ASSERT_TRUE(to_joiner);
  EXPECT_FALSE(to_joiner->relayed);
  EXPECT_TRUE(b.none_within<event::PeerPath>(300ms));

  // The media arrive as copies whose content is the host's.
  auto blobs = b.next<event::BlobsAvailable>();
  ASSERT_TRUE(blobs) << log.text();
  ASSERT_EQ(blobs->files.size(), 2u);
  for (const auto& [id, item] : project.media_pool) {
    auto it = blobs->files.find(item.name);
    ASSERT_NE(it, blobs->files.end()) << item.name;
    EXPECT_EQ(base::blake3(*base::read_file(it->second)), base::blake3(*base::read_file(item.path)));
  }

  auto joiner_peer = a.next<event::PeerConnected>();
  ASSERT_TRUE(joiner_peer);
  EXPECT_FALSE(joiner_peer->is_host);
  EXPECT_EQ(joiner_peer->peer_id.size(), 64u);

  // Messages both ways; the bytes arrive as sent.
  auto msg = VcsMessage{CreatePullRequest{"peer-x", "main", "Title", "b"}}.encode();
  b.send(command::BroadcastVcs{msg});
  auto got = a.next<event::VcsReceived>();
  ASSERT_TRUE(got) << log.text();
  EXPECT_EQ(got->bytes, msg);
  auto back = VcsMessage{PullRequestUpdate{"pr-1", "merged"}}.encode();
  a.send(command::BroadcastVcs{back});
  auto got_back = b.next<event::VcsReceived>();
  ASSERT_TRUE(got_back);
  EXPECT_EQ(got_back->bytes, back);

  // A moved clip reaches the joiner; the same project again ships nothing.
  auto moved = project;
  moved.sequences[0].video_clips[0].timeline_start = 7.5;
  a.send(command::ShipProject{moved});
  auto pushed = b.next<event::SnapshotPushed>();
  ASSERT_TRUE(pushed) << log.text();
  EXPECT_EQ(read_snapshot(pushed->bytes).sequences[0].video_clips[0].timeline_start, 7.5);
  a.send(command::ShipProject{moved});
  EXPECT_TRUE(b.none_within<event::SnapshotPushed>(500ms));
  EXPECT_EQ(log.count("[snapshot-worker] broadcast "), 1u) << log.text();

  // The joiner's shipment is pushed to the host, which hands it on.
  auto from_b = moved;
  from_b.name = "Renamed by B";
  b.send(command::ShipProject{from_b});
  auto at_host = a.next<event::SnapshotPushed>();
  ASSERT_TRUE(at_host) << log.text();
  EXPECT_EQ(read_snapshot(at_host->bytes).name, "Renamed by B");
  EXPECT_EQ(log.count("[snapshot-host] received pushed snapshot from peer ("), 1u);

  // A joiner offers nothing of its own; Stop closes both sides.
  b.send(command::AddMedia{project.media_pool.begin()->second.path.string()});
  b.send(command::Stop{});
  EXPECT_TRUE(b.next<event::SessionEnded>());
  a.send(command::Stop{});
  EXPECT_TRUE(a.next<event::SessionEnded>());
  b.thread.join();
  a.thread.join();
  EXPECT_GT(b.repaints.load(), 4);
  EXPECT_GT(a.repaints.load(), 1);
}

// The editors are told of a peer that left: the host of each joiner that
// stops, the joiner of a host that stops.
TEST(SessionThreads, APeerThatLeavesIsReportedGone) {
  AppLog log;
  TempDir dir;
  Editor a, b, c;
  a.host(a.host_inputs(dir.path, core::Project::create("Leave")));
  auto started = a.next<event::SessionStarted>();
  ASSERT_TRUE(started) << log.text();
  b.join(started->code, "joiner-b");
  c.join(started->code, "joiner-c");
  auto first = a.next<event::PeerConnected>();
  auto second = a.next<event::PeerConnected>();
  ASSERT_TRUE(first && second) << log.text();
  auto host_of_c = c.next<event::PeerConnected>();
  ASSERT_TRUE(host_of_c);
  ASSERT_TRUE(b.next<event::JoinedSession>());

  b.send(command::Stop{});
  ASSERT_TRUE(b.next<event::SessionEnded>());
  auto gone = a.next<event::PeerDisconnected>();
  ASSERT_TRUE(gone) << log.text();
  EXPECT_TRUE(gone->peer_id == first->peer_id || gone->peer_id == second->peer_id);
  EXPECT_TRUE(a.none_within<event::PeerDisconnected>(300ms)) << "the other joiner stays";

  a.send(command::Stop{});
  ASSERT_TRUE(a.next<event::SessionEnded>());
  auto host_gone = c.next<event::PeerDisconnected>();
  ASSERT_TRUE(host_gone) << log.text();
  EXPECT_EQ(host_gone->peer_id, host_of_c->peer_id);
  EXPECT_TRUE(c.none_within<event::SessionEnded>(100ms)) << "the joiner's session is the user's to end";
  c.send(command::Stop{});
  EXPECT_TRUE(c.next<event::SessionEnded>());
}

TEST(SessionThreads, JoinFailuresAndAnEmptyHost) {
  AppLog log;
  {
    Editor b;
    b.join("not base32 !!");
    auto err = b.next<event::Error>();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message.rfind("Invalid session code: ", 0), 0u) << err->message;
    EXPECT_NE(err->message.find("Invalid base32 encoding"), std::string::npos) << err->message;
    b.thread.join();
    EXPECT_TRUE(b.none_within<event::JoinedSession>(10ms));
    EXPECT_EQ(b.repaints.load(), 1);
  }
  // A host with no snapshot and no media: joined, no snapshot, an empty media list.
  TempDir dir;
  Editor a, b;
  auto in = a.host_inputs(dir.path, core::Project::create("Empty"));
  in.initial_snapshot.reset();
  a.host(std::move(in));
  auto started = a.next<event::SessionStarted>();
  ASSERT_TRUE(started);
  b.join(started->code, "collab-joiner/welcome", std::make_shared<SessionDocument>());
  ASSERT_TRUE(b.next<event::JoinedSession>());
  auto blobs = b.next<event::BlobsAvailable>();
  ASSERT_TRUE(blobs) << log.text();
  EXPECT_TRUE(blobs->files.empty());
  EXPECT_TRUE(b.none_within<event::SnapshotPushed>(200ms));
  EXPECT_EQ(log.count("[collab-joiner/welcome] host has no project snapshot yet"), 1u) << log.text();
  EXPECT_EQ(log.count("[collab-joiner/welcome] fetch_project_snapshot returned (timeout=false, err=false)"), 1u);
  EXPECT_EQ(log.count("Collab: registered media"), 0u);
  // With nothing from the host its document cannot export: one warning, and
  // the same project shipped again is silent.
  auto placeholder = core::Project::create("Placeholder");
  b.send(command::ShipProject{placeholder});
  b.send(command::ShipProject{placeholder});
  b.send(command::Stop{});
  ASSERT_TRUE(b.next<event::SessionEnded>());
  EXPECT_EQ(log.count("[snapshot-worker] loro encode failed: no project received from the session's host yet"), 1u)
      << log.text();
  EXPECT_EQ(log.count("[snapshot-worker] broadcast"), 0u);
}

// Dropping the command sender orphans a runner: it ends without closing its
// session and without an event; the started host says so in its log.
TEST(SessionThreads, OrphanedRunnersEndQuietly) {
  for (bool resumed : {false, true}) {
    AppLog log;
    TempDir dir;
    Editor a;
    a.host(a.host_inputs(dir.path, core::Project::create("P")), resumed);
    ASSERT_TRUE(a.next<event::SessionStarted>());
    // The resumed runner asks for its repaint just after sending the event.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         resumed && a.repaints.load() == 0 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(1ms);
    const int repaints_after_start = a.repaints.load();
    EXPECT_EQ(repaints_after_start, resumed ? 1 : 0);
    a.commands = {};
    a.thread.join();
    EXPECT_TRUE(a.none_within<event::SessionEnded>(50ms));
    EXPECT_EQ(log.count("Collab command channel closed"), resumed ? 0u : 1u) << resumed;
  }
}

TEST(SessionThreads, CommandsAreServedInOrderBeforeStop) {
  AppLog log;
  TempDir dir;
  Editor a;
  auto project = core::Project::create("P");
  a.host(a.host_inputs(dir.path, project));
  ASSERT_TRUE(a.next<event::SessionStarted>());
  // Undecodable VCS bytes, an unreadable media path, three distinct projects
  // and a project that cannot be encoded, all queued ahead of Stop.
  a.send(command::BroadcastVcs{{0xff, 0xff}});
  a.send(command::AddMedia{"/nonexistent/clip.mp4"});
  for (int i = 0; i < 3; ++i) {
    auto p = project;
    p.name = "v" + std::to_string(i);
    a.send(command::ShipProject{p});
  }
  auto bad = project;
  bad.add_media(core::MediaItem::create(std::string("/media/\xfe.mp4")));
  a.send(command::ShipProject{bad});
  a.send(command::ShipProject{bad});
  a.send(command::Stop{});
  a.send(command::ShipProject{project});  // after Stop: never read
  ASSERT_TRUE(a.next<event::SessionEnded>());
  a.thread.join();
  EXPECT_EQ(log.count("[snapshot-worker] broadcast "), 3u) << log.text();
  EXPECT_EQ(log.count("(hash 0 -> "), 1u);
  // The encoding failure leaves the fingerprint as it was, so each copy is tried.
  EXPECT_EQ(log.count("[snapshot-worker] compact encoding failed: Serialization error: path contains invalid UTF-8"),
            2u);
  EXPECT_EQ(log.count("Collab: failed to add media file /nonexistent/clip.mp4: "), 1u) << log.text();
  EXPECT_EQ(log.count("Failed to broadcast VCS"), 0u);
}

// A killed joiner rejoins from its saved record and catches up with what the
// host shipped meanwhile; a resumed host keeps its identity.
TEST(SessionThreads, RejoinFromTheSavedRecordAndResumeHosting) {
  AppLog log;
  TempDir host_dir, joiner_dir;
  auto project = core::Project::create("P");
  auto identity = NodeIdentity::generate();
  std::string code;
  {
    Editor a;
    a.host(a.host_inputs(host_dir.path, project, identity));
    auto started = a.next<event::SessionStarted>();
    ASSERT_TRUE(started);
    code = started->code;
    CollabSessionMeta joiner{1, "joiner", code, std::nullopt, base::utc_now(), base::utc_now(), SyncMode::Live};
    ASSERT_TRUE(joiner.save(joiner_dir.path));
    {
      Editor b;
      b.join(CollabSessionMeta::load(joiner_dir.path)->session_code, "collab-joiner/resume");
      ASSERT_TRUE(b.next<event::SnapshotPushed>());
      b.commands = {};  // killed: nothing is closed
      b.thread.join();
      EXPECT_TRUE(b.none_within<event::SessionEnded>(50ms));
    }
    auto later = project;
    later.name = "Meanwhile";
    a.send(command::ShipProject{later});
    ASSERT_TRUE(eventually_logged(log, "[snapshot-worker] broadcast "));
    Editor b2;
    b2.join(CollabSessionMeta::load(joiner_dir.path)->session_code, "collab-joiner/resume");
    auto snap = b2.next<event::SnapshotPushed>();
    ASSERT_TRUE(snap) << log.text();
    EXPECT_EQ(read_snapshot(snap->bytes).name, "Meanwhile");
    a.send(command::Stop{});
    ASSERT_TRUE(a.next<event::SessionEnded>());
  }
  // Resuming with the saved key: the same endpoint, the record rewritten with
  // the new code and the original creation time.
  auto saved = CollabSessionMeta::load(host_dir.path);
  ASSERT_TRUE(saved);
  Editor a;
  auto in = a.host_inputs(host_dir.path, project, identity);
  in.created_at = saved->created_at;
  a.host(std::move(in), true);
  auto resumed = a.next<event::SessionStarted>();
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->short_id, identity.short_id());
  auto again = CollabSessionMeta::load(host_dir.path);
  EXPECT_EQ(again->session_code, resumed->code);
  EXPECT_EQ(again->created_at, saved->created_at);
  Editor b;
  b.join(resumed->code);
  EXPECT_TRUE(b.next<event::JoinedSession>()) << log.text();
}

// An editor as far as shipping goes: its project, its session document, and
// the rule that a received snapshot is merged, never taken whole.
struct Peer {
  Editor editor;
  std::shared_ptr<SessionDocument> doc;
  core::Project project;
  std::string name;

  void drain() {
    for (;;) {
      auto got = editor.events.try_recv();
      auto* e = std::get_if<CollabEvent>(&got);
      if (!e) return;
      if (auto* s = std::get_if<event::SnapshotPushed>(e)) {
        auto path = project.path;
        auto merged = doc->merge_into(s->bytes, project);
        ASSERT_TRUE(merged) << name << ": " << merged.error().message;
        project.path = path;
      }
    }
  }
  // As the editor ships: its document follows the project where it is, and
  // the session thread is told; otherwise a copy goes to the session thread.
  bool by_document = false;
  void ship() {
    if (!by_document) return editor.send(command::ShipProject{project});
    command::ShipDocument shipped;
    auto st = doc->try_apply(project, doc->merges());
    if (!st)
      shipped.failure = st.error().message;
    else
      EXPECT_EQ(*st, SessionDocument::TryApply::Applied) << name;
    editor.send(std::move(shipped));
  }
};

void random_edit(core::Project& p, std::mt19937& rng, const std::string& who) {
  auto& seq = p.sequences[0];
  std::uniform_real_distribution<double> t(0, 60);
  switch (rng() % 4) {
    case 0:
      if (!seq.video_clips.empty()) seq.video_clips[rng() % seq.video_clips.size()].timeline_start = t(rng);
      break;
    case 1:
      if (!seq.video_clips.empty())
        seq.video_clips[rng() % seq.video_clips.size()].transform.opacity = static_cast<float>(rng() % 100) / 100;
      break;
    case 2: seq.markers.push_back({core::Id::create(), t(rng), who, core::MarkerColor::Green, std::nullopt}); break;
    default: seq.video_clips.push_back(core::VideoClip::create(p.media_pool.begin()->second.id, 0, t(rng), 1.0)); break;
  }
}

core::Project media_free(core::Project p) {
  p.path.reset();
  for (auto& [id, item] : p.media_pool) item.path.clear();
  return p;
}

// Three editors edit at once, one joining half-way; once shipping settles all
// projects agree apart from local media paths, and so do their documents. The
// host and the late joiner ship as the editor does, the other joiner copies.
TEST(SessionThreads, ConcurrentEditsConverge) {
  AppLog log;
  TempDir dir;
  auto project = media_project();
  project.path = dir.path;
  std::vector<std::unique_ptr<Peer>> peers;
  auto add = [&](std::string name) { return peers.emplace_back(std::make_unique<Peer>()).get(); };
  Peer* a = add("A");
  a->name = "A";
  a->by_document = true;
  a->project = project;
  a->doc = *SessionDocument::from_project(project);
  auto in = a->editor.host_inputs(dir.path, project);
  in.initial_snapshot = *a->doc->ship(project);
  in.document = a->doc;
  a->editor.host(std::move(in));
  auto started = a->editor.next<event::SessionStarted>();
  ASSERT_TRUE(started);
  auto join = [&](const std::string& name) {
    Peer* p = add(name);
    p->name = name;
    p->doc = std::make_shared<SessionDocument>();
    p->project = core::Project::create("Placeholder of " + name);
    p->editor.join(started->code, "collab-joiner", p->doc);
    auto first = p->editor.next<event::SnapshotPushed>();
    EXPECT_TRUE(first) << log.text();
    if (first) {
      // The first snapshot replaces the placeholder; the joiner keeps its own media paths.
      p->project = *p->doc->merge(first->bytes, p->project);
      for (auto& [id, item] : p->project.media_pool) {
        item.path = "/" + name + "/" + item.name;
        p->doc->set_local_path(id, item.path);
      }
    }
    return p;
  };
  Peer* b = join("B");
  std::mt19937 rng(45);
  Peer* c = nullptr;
  for (int round = 0; round < 60; ++round) {
    if (round == 30) (c = join("C"))->by_document = true;
    for (auto& p : peers) {
      p->drain();
      random_edit(p->project, rng, p->name);
      p->ship();
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(c, nullptr);
  // Settling: ship and merge until every project reads the same.
  bool agreed = false;
  for (int i = 0; i < 200 && !agreed; ++i) {
    std::this_thread::sleep_for(60ms);
    for (auto& p : peers) {
      p->drain();
      p->ship();
    }
    agreed = media_free(a->project) == media_free(b->project) && media_free(a->project) == media_free(c->project) &&
             a->doc->deep_value() == b->doc->deep_value() && a->doc->deep_value() == c->doc->deep_value();
  }
  ASSERT_TRUE(agreed) << log.text();
  std::set<std::string> authors;
  for (const auto& m : a->project.sequences[0].markers) authors.insert(m.name);
  EXPECT_EQ(authors, (std::set<std::string>{"A", "B", "C"}));
  for (const auto& [id, item] : b->project.media_pool) EXPECT_EQ(item.path, "/B/" + item.name);
  for (const auto& [id, item] : a->project.media_pool) EXPECT_EQ(item.path, project.media_pool.at(id).path);
  for (auto& p : peers) p->editor.send(command::Stop{});
}

// A peer that speaks the protocol badly: malformed message streams and pushed
// snapshots that are not projects. The host hands the snapshots on; its
// document refuses the ones that do not read back as a project and stays as it
// was, a foreign root leaves the project as it was, and honest peers still join.
TEST(SessionThreads, HostilePeerFramesChangeNothing) {
  AppLog log;
  TempDir dir;
  auto project = media_project();
  auto doc = *SessionDocument::from_project(project);
  Editor a;
  auto in = a.host_inputs(dir.path, project);
  in.document = doc;
  a.host(std::move(in));
  auto started = a.next<event::SessionStarted>();
  ASSERT_TRUE(started);
  a.send(command::ShipProject{project});
  ASSERT_TRUE(eventually_logged(log, "[snapshot-worker] broadcast "));
  const auto before = doc->deep_value();

  auto ticket = SessionTicket::from_code(started->code);
  ASSERT_TRUE(ticket);
  auto ep = *CollabEndpoint::bind(NodeIdentity::generate());
  auto conn = const_cast<p2p::Endpoint&>(ep->endpoint()).connect(*ticket->endpoint_addr(), kCollabAlpn, p2p::after(5s));
  ASSERT_TRUE(conn);
  // It holds the code, so it gets in; what it sends afterwards is the test.
  {
    auto proof = ticket::join_proof(ticket->secret, ticket->endpoint_id, ep->identity().public_key);
    std::vector<std::uint8_t> first{kJoinProofKind};
    first.insert(first.end(), proof.begin(), proof.end());
    auto s = conn->open_bi(p2p::after(5s));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->send.write_all(first, p2p::after(5s)));
    (void)s->send.finish();
    EXPECT_EQ(s->recv.read_to_end(16, p2p::after(5s)).value_or(std::vector<std::uint8_t>{}),
              std::vector<std::uint8_t>{kJoinAccepted});
  }
  ASSERT_TRUE(a.next<event::PeerConnected>());
  for (std::vector<std::uint8_t> frame :
       {std::vector<std::uint8_t>{0x20, 0xff, 0xff, 0xff}, {0x20}, {0x10, 1, 2}, {0x55, 0}}) {
    auto s = conn->open_uni(p2p::after(5s));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->write_all(frame, p2p::after(5s)));
    (void)s->finish();
  }

  crdt::Document other;
  (void)other.get_map("elsewhere").insert("x", std::int64_t{1});
  // A project name that is a number, written often enough to win over the
  // host's text when merged.
  crdt::Document wrong;
  for (int i = 0; i < 200; ++i) {
    (void)wrong.get_map(ls::kRootMap).insert("name", std::int64_t{i});
    wrong.commit();
  }
  // Update pushes whose body is no update the host can read are refused
  // before they reach the editor.
  for (std::vector<std::uint8_t> frame : {std::vector<std::uint8_t>{5}, {5, kUpdateFormat}, {5, 0x09, 1, 2}}) {
    auto s = conn->open_bi(p2p::after(5s));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->send.write_all(frame, p2p::after(5s)));
    (void)s->send.finish();
    EXPECT_FALSE(s->recv.read_to_end(16, p2p::after(5s))) << "frame of " << frame.size() << " bytes was taken";
  }
  EXPECT_EQ(doc->deep_value(), before);
  // The same bytes as whole snapshots and as updates: pushed on, and the ones
  // that are no project leave the document as it was.
  struct Push {
    std::uint8_t kind;
    std::vector<std::uint8_t> bytes;
    bool merges;
  };
  const std::vector<Push> pushes = {
      {4, {1, 2, 3, 4, 5, 6, 7, 8}, false}, {4, wrong.export_snapshot(), false},  {4, other.export_snapshot(), true},
      {5, {1, 2, 3, 4, 5, 6, 7, 8}, false}, {5, wrong.export_updates({}), false}, {5, other.export_updates({}), true},
  };
  for (const auto& push : pushes) {
    auto s = conn->open_bi(p2p::after(5s));
    ASSERT_TRUE(s);
    std::vector<std::uint8_t> frame{push.kind};
    if (push.kind == 5) frame.push_back(kUpdateFormat);
    frame.insert(frame.end(), push.bytes.begin(), push.bytes.end());
    ASSERT_TRUE(s->send.write_all(frame, p2p::after(5s)));
    (void)s->send.finish();
    auto got = a.next<event::SnapshotPushed>();
    ASSERT_TRUE(got) << log.text();
    EXPECT_EQ(got->bytes, push.bytes);
    const auto was = doc->deep_value();
    auto merged = doc->merge(got->bytes, project);
    if (push.merges) {
      ASSERT_TRUE(merged);
      EXPECT_EQ(*merged, without_path(project));
    } else {
      EXPECT_FALSE(merged);
      EXPECT_EQ(doc->deep_value(), was);
    }
  }
  EXPECT_TRUE(a.none_within<event::VcsReceived>(300ms));

  Editor b;
  b.join(started->code);
  auto snap = b.next<event::SnapshotPushed>();
  ASSERT_TRUE(snap) << log.text();
  EXPECT_EQ(read_snapshot(snap->bytes), without_path(project));
}

// With session documents on both sides a move travels as the changes since
// what the peer acknowledged, far smaller than the project; an editor that let
// an update pass (it was on a branch) cannot merge the next one, asks for the
// whole project and catches up, and the documents end equal.
TEST(SessionThreads, MovesTravelAsChangesAndALaggingEditorCatchesUp) {
  AppLog log;
  TempDir dir;
  auto project = media_project();
  for (int i = 0; i < 40; ++i)
    project.sequences[0].video_clips.push_back(
        core::VideoClip::create(project.media_pool.begin()->second.id, 0, 10.0 + i * 2.0, 2.0));
  auto host_doc = *SessionDocument::from_project(project);
  Editor a, b;
  auto in = a.host_inputs(dir.path, project);
  in.initial_snapshot = *host_doc->ship(project);
  in.document = host_doc;
  a.host(std::move(in));
  auto started = a.next<event::SessionStarted>();
  ASSERT_TRUE(started);
  auto joiner_doc = std::make_shared<SessionDocument>();
  b.join(started->code, "collab-joiner", joiner_doc);
  auto first = b.next<event::SnapshotPushed>();
  ASSERT_TRUE(first) << log.text();
  auto seen = joiner_doc->merge(first->bytes);
  ASSERT_TRUE(seen);
  const auto whole = first->bytes.size();
  ASSERT_TRUE(a.next<event::PeerConnected>());

  auto move = [&](double to) {
    project.sequences[0].video_clips[3].timeline_start = to;
    a.send(command::ShipProject{project});
    return b.next<event::SnapshotPushed>();
  };
  // The first push to a peer that has acknowledged nothing is whole.
  auto pushed = move(100.0);
  ASSERT_TRUE(pushed) << log.text();
  EXPECT_GE(pushed->bytes.size(), whole);
  ASSERT_TRUE((seen = joiner_doc->merge(pushed->bytes)));
  for (double to : {101.0, 102.0}) {
    pushed = move(to);
    ASSERT_TRUE(pushed) << log.text();
    EXPECT_LT(pushed->bytes.size() * 8, whole) << to;
    auto merged = joiner_doc->merge(pushed->bytes);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(merged->sequences[0].video_clips[3].timeline_start, to);
  }
  EXPECT_EQ(joiner_doc->deep_value(), host_doc->deep_value());

  // An update let pass: the next one builds on it and is refused whole.
  ASSERT_TRUE(move(103.0));
  pushed = move(104.0);
  ASSERT_TRUE(pushed);
  const auto before = joiner_doc->deep_value();
  EXPECT_FALSE(joiner_doc->merge(pushed->bytes));
  EXPECT_TRUE(joiner_doc->missing_changes());
  EXPECT_EQ(joiner_doc->deep_value(), before);
  b.send(command::FetchProject{});
  auto caught_up = b.next<event::SnapshotPushed>();
  ASSERT_TRUE(caught_up) << log.text();
  auto merged = joiner_doc->merge(caught_up->bytes);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_FALSE(joiner_doc->missing_changes());
  EXPECT_EQ(merged->sequences[0].video_clips[3].timeline_start, 104.0);

  // And back: the joiner's edit reaches the host as changes too.
  auto local = *merged;
  local.name = "Renamed by B";
  b.send(command::ShipProject{local});
  auto at_host = a.next<event::SnapshotPushed>();
  ASSERT_TRUE(at_host) << log.text();
  auto host_view = host_doc->merge(at_host->bytes, project);
  ASSERT_TRUE(host_view) << host_view.error().message;
  EXPECT_EQ(host_view->name, "Renamed by B");
  EXPECT_EQ(joiner_doc->deep_value(), host_doc->deep_value());
  b.send(command::Stop{});
  a.send(command::Stop{});
  EXPECT_TRUE(b.next<event::SessionEnded>());
  EXPECT_TRUE(a.next<event::SessionEnded>());
}

TEST(SessionDocument, JoinerShipsNothingBeforeTheHostsProject) {
  SessionDocument empty;
  auto shipped = empty.ship(core::Project::create("Placeholder"));
  ASSERT_FALSE(shipped);
  EXPECT_EQ(shipped.error().message, "no project received from the session's host yet");
  auto host = media_project();
  auto host_doc = *SessionDocument::from_project(host);
  auto merged = empty.merge(*host_doc->ship(host), core::Project::create("Placeholder"));
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, without_path(host));
  EXPECT_TRUE(empty.ship(*merged));
  EXPECT_EQ(empty.deep_value(), host_doc->deep_value());
}

// The merge reads again only what each update changed, and what it gives is
// what a whole read of the merged document gives: updates of two editors and
// the joiner's own edits in any order, and after an update that imports but
// does not read as a project, which leaves the document as it was.
TEST(SessionDocument, AMergedProjectIsWhatTheWholeDocumentReadsAs) {
  auto host_project = media_project();
  host_project.path.reset();
  auto host = *SessionDocument::from_project(host_project);
  auto other = std::make_shared<SessionDocument>();
  auto joiner = std::make_shared<SessionDocument>();
  core::Project other_project = *other->merge(host->whole()->bytes);
  core::Project seen = *joiner->merge(host->whole()->bytes);
  auto whole_read = [&] { return *project::loro_serde::project_from_snapshot_bytes(joiner->whole()->bytes); };
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    random_edit(host_project, rng, "host");
    ASSERT_TRUE(host->apply(host_project));
    random_edit(other_project, rng, "other");
    ASSERT_TRUE(other->apply(other_project));
    if (round % 3 == 0) random_edit(seen, rng, "joiner");
    for (SessionDocument* from : {host.get(), other.get()}) {
      auto merged = joiner->merge(from->changes_since(joiner->version()).bytes, seen);
      ASSERT_TRUE(merged) << merged.error().message;
      seen = std::move(*merged);
      EXPECT_EQ(seen, whole_read());
    }
    // Each writer takes the others' work in, as the session would ship it.
    host_project = *host->merge(joiner->changes_since(host->version()).bytes, host_project);
    other_project = *other->merge(joiner->changes_since(other->version()).bytes, other_project);
    if (round == 20) {
      auto hostile = *crdt::Document::from_bytes(joiner->whole()->bytes);
      ASSERT_TRUE(hostile.get_map("project").insert_map("name"));
      const auto before = joiner->deep_value();
      auto refused = joiner->merge(hostile.export_updates(joiner->version()));
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, project::loro_serde::project_from_doc(hostile).error().message);
      EXPECT_EQ(joiner->deep_value(), before);
    }
  }
  EXPECT_EQ(joiner->deep_value(), host->deep_value());
}

// A "host" that accepts the join but never answers a request: the joiner gives
// up on the snapshot at its limit, goes on, and a Stop while its media copy
// still waits ends the session without a media list.
TEST(SessionThreads, SilentHostHitsTheSnapshotLimit) {
  AppLog log;
  auto ep = *CollabEndpoint::bind(NodeIdentity::generate());
  SessionTicket t;
  t.endpoint_id = ep->identity().public_key;
  auto addr = ep->endpoint().addr();
  t.direct_addrs.assign(addr.direct_addrs.begin(), addr.direct_addrs.end());
  t.project_id = "silent";
  t.secret = ticket::new_secret();
  std::optional<AcceptedConnection> held;
  std::thread accept([&] {
    auto in = ep->accept();
    if (!in) return;
    held = std::move(*in);
    // It takes the joiner in, and then answers nothing.
    auto bi = held->connection.accept_bi(p2p::after(10s));
    if (!bi) return;
    std::array<std::uint8_t, 33> proof{};
    if (!bi->recv.read_exact(proof, p2p::after(10s))) return;
    const std::uint8_t yes = kJoinAccepted;
    (void)bi->send.write_all(std::span(&yes, 1));
    (void)bi->send.finish();
  });
  Editor b;
  JoinInputs in;
  in.code = *t.to_code();
  in.log_tag = "collab-joiner";
  in.repaint = b.repaint();
  in.commands = std::move(b.commands_rx);
  in.events = b.events_tx;
  in.join_deadline = 10s;
  in.snapshot_fetch_limit = 300ms;
  b.thread = std::thread(collab_join_thread, std::move(in));
  ASSERT_TRUE(b.next<event::JoinedSession>());
  ASSERT_TRUE(eventually_logged(log, "[collab-joiner] starting sync_from_peer")) << log.text();
  EXPECT_EQ(log.count("[collab-joiner] fetch_project_snapshot returned (timeout=true, err=false)"), 1u);
  EXPECT_EQ(log.count("[collab-joiner] fetch_project_snapshot timed out after 30 s"), 1u);
  b.send(command::Stop{});
  ASSERT_TRUE(b.next<event::SessionEnded>());
  b.thread.join();
  EXPECT_TRUE(b.none_within<event::BlobsAvailable>(300ms));
  EXPECT_TRUE(b.none_within<event::SnapshotPushed>(10ms));
  ep->shutdown_router();
  accept.join();
}
}  // namespace
}  // namespace ve::collab
