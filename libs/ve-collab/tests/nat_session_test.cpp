// Sessions across two home networks behind their routers' NAT, with a TURN
// relay on the public side (network namespaces made by the test; needs root).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "nat_topology.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/blake3.hpp"
#include "ve/collab/session.hpp"
#include "ve/collab/session_threads.hpp"
#include "ve/core/project.hpp"
#include "ve/project/loro_serde.hpp"

namespace ve::collab {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using p2p::testing::Nat;
using p2p::testing::NatTopology;

template <class F>
bool within(std::chrono::seconds limit, F&& f) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

struct Scratch {
  fs::path root = fs::temp_directory_path() / fmt::format("ve-nat-session-{}", ::getpid());
  Scratch() { fs::create_directories(root); }
  ~Scratch() { fs::remove_all(root); }
};

// About 50 MB of uncompressed video that GStreamer and ffmpeg both read.
fs::path fifty_megabyte_clip(const fs::path& dir) {
  auto out = dir / "clip.nut";
  const auto cmd = fmt::format(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=25 -frames:v 55 -pix_fmt rgb24 "
      "-c:v rawvideo '{}'",
      out.string());
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return out;
}

std::vector<std::uint8_t> snapshot_of(const core::Project& p) {
  return *project::loro_serde::project_to_snapshot_bytes(p);
}
core::Project project_of(const std::vector<std::uint8_t>& b) {
  return *project::loro_serde::project_from_snapshot_bytes(b);
}

// Each session's blobs go to a folder of its own, as on two machines.
void own_blob_folder(const fs::path& dir) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

// Every interface, not the loopback that the other suites of this binary ask for.
struct NoLoopback {
  std::string saved;
  NoLoopback() {
    const char* v = std::getenv("VE_COLLAB_LOOPBACK");
    saved = v ? v : "";
    ::unsetenv("VE_COLLAB_LOOPBACK");
  }
  ~NoLoopback() {
    if (!saved.empty()) ::setenv("VE_COLLAB_LOOPBACK", saved.c_str(), 1);
  }
};

struct Case {
  const char* name;
  Nat a, b;
  bool relay_up;
  bool joiner_on_hosts_lan;           // the joiner sits on the host's own network (its router)
  std::optional<p2p::PathKind> path;  // none: the join fails
  // The direct path stops carrying packets while the media is being copied.
  bool cut_midway = false;
};

// How far the copy into `dir` has come: the size of the file being received.
std::uintmax_t incoming_bytes(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().starts_with(".incoming-")) return fs::file_size(it->path(), ec);
  return 0;
}

class NatSessions : public ::testing::TestWithParam<Case> {};

TEST_P(NatSessions, SyncAProjectAndFiftyMegabytesAndConvergeOnEditsFromBothSides) {
  const auto& c = GetParam();
  NatTopology net;
  if (!net.available()) GTEST_SKIP() << "NAT topology unavailable: " << net.why_not();
  ASSERT_TRUE(net.make(c.a, c.b)) << net.why_not();
  if (c.relay_up) {
    ASSERT_TRUE(net.start_relay()) << net.why_not();
  }
  Scratch scratch;
  NoLoopback every_interface;
  const char* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtime = saved_runtime ? saved_runtime : "";

  const auto clip = fifty_megabyte_clip(scratch.root);
  ASSERT_GT(fs::file_size(clip), 45u << 20);
  auto project = core::Project::create("Across the internet");
  auto media = project.add_media(core::MediaItem::create(clip));
  project.sequences[0].video_clips.push_back(core::VideoClip::create(media, 0, 0.0, 2.0));

  std::unique_ptr<CollabSession> host, joiner;
  NatTopology::in_netns(net.host_a(), [&] {
    own_blob_folder(scratch.root / "host-blobs");
    auto h = CollabSession::host(NodeIdentity::generate(), "nat-proj", std::nullopt, NatTopology::relay_config());
    ASSERT_TRUE(h) << h.error().to_string();
    host = std::move(*h);
  });
  ASSERT_TRUE(host);
  host->set_project_snapshot(snapshot_of(project));
  ASSERT_TRUE(host->blobs().add_file(clip.string()));
  EXPECT_EQ(host->ticket()->relay_url.has_value(), c.relay_up);
  const auto code = *host->ticket()->to_code();
  const auto host_id = host->endpoint().identity().public_key;

  std::expected<std::unique_ptr<CollabSession>, CollabError> joined = std::unexpected(CollabError::sync("not run"));
  NatTopology::in_netns(c.joiner_on_hosts_lan ? net.router_a() : net.host_b(), [&] {
    own_blob_folder(scratch.root / "joiner-blobs");
    joined = CollabSession::join(code, c.path ? 30s : 8s, NatTopology::relay_config());
  });
  if (runtime.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  if (!c.path) {
    ASSERT_FALSE(joined);
    // The joiner's relay did not answer: the message says so rather than
    // blaming the host.
    EXPECT_EQ(joined.error().to_string(),
              "Connection failed: Connection timed out after 8s. The relay turn:198.51.100.1:3478 could not be reached "
              "(no answer yet); without it the host's network must accept direct connections.");
    host->close();
    return;
  }
  ASSERT_TRUE(joined) << joined.error().to_string();
  joiner = std::move(*joined);
  ASSERT_TRUE(within(10s, [&] { return host->peers().size() == 1; }));
  const auto joiner_id = joiner->endpoint().identity().public_key;
  // A session that starts on the relay moves to the direct path once the NATs are open.
  EXPECT_TRUE(within(20s, [&] { return joiner->peer_path(host_id) == c.path; })) << c.name;
  EXPECT_TRUE(within(20s, [&] { return host->peer_path(joiner_id) == c.path; })) << c.name;

  // The project, then its media, copied over the path the session took.
  auto fetched = joiner->fetch_project_snapshot();
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(project_of(*fetched), project_of(snapshot_of(project)));
  const auto started = std::chrono::steady_clock::now();
  std::expected<void, CollabError> synced = std::unexpected(CollabError::sync("not run"));
  std::thread sync([&] { synced = joiner->blobs().sync_from_peer(host_id); });
  const auto final_path = c.cut_midway ? p2p::PathKind::Relayed : *c.path;
  if (c.cut_midway) {
    EXPECT_TRUE(within(20s, [&] { return incoming_bytes(scratch.root / "joiner-blobs") > (4u << 20); }));
    ASSERT_TRUE(net.cut_direct()) << net.why_not();
    // Both sides go back to the relay and the copy carries on over it.
    EXPECT_TRUE(within(20s, [&] { return joiner->peer_path(host_id) == final_path; }));
    EXPECT_TRUE(within(20s, [&] { return host->peer_path(joiner_id) == final_path; }));
  }
  sync.join();
  ASSERT_TRUE(synced) << synced.error().to_string();
  const auto copy = joiner->blobs().available_files().at(clip.filename().string());
  EXPECT_TRUE(copy.starts_with((scratch.root / "joiner-blobs").string())) << copy;
  EXPECT_EQ(base::blake3(*base::read_file(copy)), base::blake3(*base::read_file(clip)));
  std::printf("%s: 50 MB copied in %.1f s\n", c.name,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  // An edit on each side reaches the other, and both end on the same project.
  auto at_joiner = project_of(*fetched);
  at_joiner.name = "Renamed by the joiner";
  joiner->broadcast_snapshot(snapshot_of(at_joiner));
  std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> got;
  ASSERT_TRUE(within(20s, [&] { return !(got = host->drain_pushed_snapshots()).empty(); }));
  ASSERT_EQ(got.size(), 1u);
  auto at_host = project_of(got[0].second);
  EXPECT_EQ(at_host.name, "Renamed by the joiner");
  at_host.sequences[0].video_clips.push_back(core::VideoClip::create(media, 0, 2.0, 2.0));
  host->broadcast_snapshot(snapshot_of(at_host));
  ASSERT_TRUE(within(20s, [&] { return !(got = joiner->drain_pushed_snapshots()).empty(); }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(project_of(got[0].second), at_host);
  EXPECT_EQ(project_of(got[0].second).sequences[0].video_clips.size(), 2u);
  // The punching is long over: a path that could not open stays on the relay.
  EXPECT_EQ(joiner->peer_path(host_id), final_path);
  EXPECT_EQ(host->peer_path(joiner_id), final_path);
  ASSERT_TRUE(joiner->broadcast_vcs(VcsMessage{CreatePullRequest{"b", "main", "t", "joiner"}}));
  ASSERT_TRUE(within(20s, [&] { return !host->drain_vcs_messages().empty(); }));

  joiner->close();
  host->close();
}

INSTANTIATE_TEST_SUITE_P(Cases, NatSessions,
                         ::testing::Values(
                             // (a) Both NATs keep a host's port for every destination: after punching, direct.
                             Case{"endpoint_independent_nats_direct_after_punching", Nat::EndpointIndependent,
                                  Nat::EndpointIndependent, true, false, p2p::PathKind::Direct},
                             // (b) The joiner's NAT gives each destination a new port: the relay carries the session.
                             Case{"symmetric_nat_through_relay", Nat::EndpointIndependent, Nat::Symmetric, true, false,
                                  p2p::PathKind::Relayed},
                             // ... and when that direct path later goes silent, back to the relay.
                             Case{"direct_path_lost_back_to_relay", Nat::EndpointIndependent, Nat::EndpointIndependent,
                                  true, false, p2p::PathKind::Direct, true},
                             // (c) The relay is down: a joiner on the host's network still reaches it directly...
                             Case{"relay_down_same_network_direct", Nat::EndpointIndependent, Nat::EndpointIndependent,
                                  false, true, p2p::PathKind::Direct},
                             // ... and one behind another NAT gets the message that names the relay.
                             Case{"relay_down_behind_nat_times_out", Nat::EndpointIndependent, Nat::Symmetric, false,
                                  false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The editor hears of each path its session takes: the session threads tell
// both editors when the direct path opens and again when it is lost and the
// session goes back to the relay, and edits keep arriving.
TEST(NatSessionThreads, BothEditorsAreToldWhenTheDirectPathIsLostAndTheRelayTakesOver) {
  NatTopology net;
  if (!net.available()) GTEST_SKIP() << "NAT topology unavailable: " << net.why_not();
  ASSERT_TRUE(net.make(Nat::EndpointIndependent, Nat::EndpointIndependent)) << net.why_not();
  ASSERT_TRUE(net.start_relay()) << net.why_not();
  NoLoopback every_interface;

  auto project = core::Project::create("Told of its paths");
  auto [host_cmd, host_cmd_rx] = base::Channel<CollabCommand>::bounded(kCommandCapacity);
  auto [host_ev, host_events] = base::Channel<CollabEvent>::unbounded();
  HostInputs hin;
  hin.identity = NodeIdentity::generate();
  hin.project_id = project.id.str();
  hin.initial_snapshot = snapshot_of(project);
  hin.commands = std::move(host_cmd_rx);
  hin.events = host_ev;
  hin.relay = NatTopology::relay_config();
  auto host_in = std::make_shared<HostInputs>(std::move(hin));
  auto host = NatTopology::thread_in(net.host_a(), [host_in] { collab_session_thread(std::move(*host_in)); });

  // The next event of type E that `match` accepts, skipping the others.
  auto next = []<class E>(EventReceiver& rx, std::type_identity<E>, auto match) -> std::optional<E> {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      auto got = rx.recv_timeout(100ms);
      if (auto* e = std::get_if<CollabEvent>(&got))
        if (auto* hit = std::get_if<E>(e); hit && match(*hit)) return *hit;
    }
    return std::nullopt;
  };
  auto any = [](const auto&) { return true; };
  auto started = next(host_events, std::type_identity<event::SessionStarted>{}, any);
  ASSERT_TRUE(started);

  auto [join_cmd, join_cmd_rx] = base::Channel<CollabCommand>::bounded(kCommandCapacity);
  auto [join_ev, join_events] = base::Channel<CollabEvent>::unbounded();
  JoinInputs jin;
  jin.code = started->code;
  jin.log_tag = "collab-joiner";
  jin.commands = std::move(join_cmd_rx);
  jin.events = join_ev;
  jin.relay = NatTopology::relay_config();
  auto join_in = std::make_shared<JoinInputs>(std::move(jin));
  auto joiner = NatTopology::thread_in(net.host_b(), [join_in] { collab_join_thread(std::move(*join_in)); });
  struct Stop {
    CommandSender& a;
    CommandSender& b;
    std::thread& ta;
    std::thread& tb;
    ~Stop() {
      (void)b.send(command::Stop{});
      (void)a.send(command::Stop{});
      tb.join();
      ta.join();
    }
  } stop{host_cmd, join_cmd, host, joiner};

  auto path_is = [](bool relayed) { return [relayed](const event::PeerPath& p) { return p.relayed == relayed; }; };
  EXPECT_TRUE(next(join_events, std::type_identity<event::PeerPath>{}, path_is(false))) << "joiner: direct";
  EXPECT_TRUE(next(host_events, std::type_identity<event::PeerPath>{}, path_is(false))) << "host: direct";
  ASSERT_TRUE(net.cut_direct()) << net.why_not();
  EXPECT_TRUE(next(join_events, std::type_identity<event::PeerPath>{}, path_is(true))) << "joiner: relay";
  EXPECT_TRUE(next(host_events, std::type_identity<event::PeerPath>{}, path_is(true))) << "host: relay";

  project.name = "Renamed over the relay";
  ASSERT_FALSE(host_cmd.send(command::ShipProject{project}).has_value()) << "the host thread is gone";
  auto renamed = next(join_events, std::type_identity<event::SnapshotPushed>{}, [](const event::SnapshotPushed& s) {
    return project_of(s.bytes).name == "Renamed over the relay";
  });
  EXPECT_TRUE(renamed);
}

}  // namespace
}  // namespace ve::collab
