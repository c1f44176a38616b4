// A version-control message from one collaboration session to another on
// loopback (broadcast until the other side drains it), against a raw UDP echo of
// the same size as the floor of what the kernel path costs; and a 256 MB media
// file copied by the blob synchronisation, against a plain loopback TCP copy of
// the same file into the same folder. Then the session threads: one clip move
// shipped from a host to a joiner against a raw UDP echo of the bytes a move
// pushes, and a shipment's fingerprint and export of a 2,000-clip project
// against writing its JSON form.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "ve/collab/blob_sync.hpp"
#include "ve/collab/endpoint.hpp"
#include "ve/collab/fingerprint.hpp"
#include "ve/collab/session.hpp"
#include "ve/collab/session_threads.hpp"
#include "ve/project/loro_serde.hpp"
#include "bench_projects.hpp"
#include "clip_move_support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ve::collab;

using ve::bench::report_latency;
using ve::bench::shared_project;

void BM_VcsMessageSessionToSession(benchmark::State& state) {
  ::setenv("VE_COLLAB_LOOPBACK", "1", 1);
  auto host = CollabSession::host(NodeIdentity::generate(), "bench");
  if (!host) return state.SkipWithError(host.error().to_string().c_str());
  auto joiner = CollabSession::join(*(*host)->ticket()->to_code(), 10s);
  if (!joiner) return state.SkipWithError(joiner.error().to_string().c_str());
  const auto size = static_cast<std::size_t>(state.range(0));
  // A submitted edit whose snapshot makes the message `size` bytes in all.
  VcsMessage msg{SubmitPeerEdit{"bench", "edit", std::vector<std::uint8_t>(size - 16, 0x5a)}};
  // The host lists the joiner a moment before its edit synchronisation knows
  // it: broadcast until one message arrives.
  for (bool through = false; !through;) {
    (void)(*host)->broadcast_vcs(msg);
    for (int i = 0; i < 100 && !through; ++i) {
      through = !(*joiner)->drain_vcs_messages().empty();
      if (!through) std::this_thread::sleep_for(1ms);
    }
  }
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    (void)(*host)->broadcast_vcs(msg);
    while ((*joiner)->drain_vcs_messages().empty()) std::this_thread::yield();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["bytes"] = static_cast<double>(msg.encode().size());
  (*joiner)->close();
  (*host)->close();
  report_latency(state, us);
}
BENCHMARK(BM_VcsMessageSessionToSession)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// UDP carries at most 65,507 bytes in one datagram; larger sizes echo that.
void udp_echo(benchmark::State& state, std::size_t wanted) {
  auto open = [] {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int big = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    return fd;
  };
  int server = open(), client = open();
  sockaddr_in to{};
  socklen_t len = sizeof to;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&to), &len);
  timeval tv{0, 200'000};
  ::setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<char> buf(70'000);
    while (!stop) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      auto n = ::recvfrom(server, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) ::sendto(server, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  });
  const auto size = std::min<std::size_t>(wanted, 65'507);
  state.counters["bytes"] = static_cast<double>(size);
  std::vector<char> msg(size, 0x5a), buf(70'000);
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ::sendto(client, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (::recv(client, buf.data(), buf.size(), 0) != static_cast<ssize_t>(size)) state.SkipWithError("echo failed");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  stop = true;
  echo.join();
  ::close(server);
  ::close(client);
  report_latency(state, us);
}
void BM_RawUdpEcho(benchmark::State& state) { udp_echo(state, static_cast<std::size_t>(state.range(0))); }
BENCHMARK(BM_RawUdpEcho)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

constexpr std::size_t kBigFile = 256u << 20;

// A private folder with the 256 MB source file and two blob folders, made once.
struct BigCopy {
  std::filesystem::path root;
  std::filesystem::path source;
  static const BigCopy& get() {
    static const BigCopy c = [] {
      BigCopy b;
      b.root = *private_folder("ve-collab-bench");
      for (auto sub : {"host", "joiner"}) {
        std::filesystem::create_directories(b.root / sub);
        std::filesystem::permissions(b.root / sub, std::filesystem::perms::owner_all);
      }
      b.source = b.root / "source.mkv";
      if (!std::filesystem::exists(b.source) || std::filesystem::file_size(b.source) != kBigFile) {
        std::ofstream out(b.source, std::ios::binary | std::ios::trunc);
        std::mt19937_64 rng(42);
        std::vector<std::uint64_t> block((1u << 20) / 8);
        for (std::size_t done = 0; done < kBigFile; done += 1u << 20) {
          for (auto& w : block) w = rng();
          out.write(reinterpret_cast<const char*>(block.data()), 1u << 20);
        }
      }
      return b;
    }();
    return c;
  }
};

void BM_SyncFromPeer256MB(benchmark::State& state) {
  ::setenv("VE_COLLAB_LOOPBACK", "1", 1);
  const auto& big = BigCopy::get();
  auto host_ep = *CollabEndpoint::bind(NodeIdentity::generate());
  auto joiner_ep = *CollabEndpoint::bind(NodeIdentity::generate());
  auto host = BlobSync::create_at(big.root / "host");
  auto joiner = BlobSync::create_at(big.root / "joiner");
  auto c = const_cast<ve::p2p::Endpoint&>(joiner_ep->endpoint())
               .connect(host_ep->endpoint().addr(), kCollabAlpn, ve::p2p::after(5s));
  if (!c) return state.SkipWithError(c.error().message.c_str());
  auto in = host_ep->accept();
  host->add_peer(joiner_ep->identity().public_key, in->connection);
  const auto host_id = host_ep->identity().public_key;
  joiner->add_peer(host_id, *c);
  auto digest = host->add_file(big.source.string());
  if (!digest) return state.SkipWithError(digest.error().to_string().c_str());
  const auto copy = big.root / "joiner" / sync_blobs::hex_encode(*digest);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(copy);
    state.ResumeTiming();
    if (auto r = joiner->sync_from_peer(host_id); !r) return state.SkipWithError(r.error().to_string().c_str());
  }
  if (std::filesystem::file_size(copy) != kBigFile) state.SkipWithError("incomplete copy");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
  joiner.reset();
  host.reset();
}
BENCHMARK(BM_SyncFromPeer256MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same file read, sent over one loopback TCP connection and written out.
void BM_PlainTcpCopy256MB(benchmark::State& state) {
  const auto& big = BigCopy::get();
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 4);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread server([&] {
    std::vector<char> buf(1 << 20);
    for (;;) {
      int s = ::accept(listener, nullptr, nullptr);
      if (s < 0) return;
      int f = ::open(big.source.c_str(), O_RDONLY | O_CLOEXEC);
      for (ssize_t n; (n = ::read(f, buf.data(), buf.size())) > 0;)
        for (ssize_t off = 0; off < n;) {
          auto w = ::send(s, buf.data() + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) break;
          off += w;
        }
      ::close(f);
      ::close(s);
    }
  });
  const auto copy = big.root / "joiner" / "tcp-copy";
  std::vector<char> buf(1 << 20);
  std::size_t total = 0;
  for (auto _ : state) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) state.SkipWithError("connect failed");
    int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    total = 0;
    for (ssize_t n; (n = ::recv(s, buf.data(), buf.size(), 0)) > 0; total += static_cast<std::size_t>(n))
      for (ssize_t off = 0; off < n;) {
        auto w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
        if (w <= 0) {
          state.SkipWithError("write failed");
          break;
        }
        off += w;
      }
    ::close(out);
    ::close(s);
  }
  ::shutdown(listener, SHUT_RDWR);
  ::close(listener);
  server.join();
  std::filesystem::remove(copy);
  if (total != kBigFile) state.SkipWithError("incomplete copy");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}
BENCHMARK(BM_PlainTcpCopy256MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- session threads: shipping a change and the cost of a shipment

// One clip moved on the host until the joiner's merged project shows it, in
// projects of 200 and 2,000 clips.
void BM_ClipMoveHostToJoiner(benchmark::State& state) {
  ::setenv("VE_COLLAB_LOOPBACK", "1", 1);
  ve::bench::ClipMoveSides sides;
  sides.clips = static_cast<std::size_t>(state.range(0));
  ve::bench::clip_move_host_to_joiner(state, sides);
}
BENCHMARK(BM_ClipMoveHostToJoiner)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

// What a connection pays once, before it is served: the joiner makes its
// proof and the host checks it.
void BM_JoinProofMadeAndChecked(benchmark::State& state) {
  const SessionSecret secret = ticket::new_secret();
  const auto host = NodeIdentity::generate().public_key, joiner = NodeIdentity::generate().public_key;
  for (auto _ : state) {
    auto proof = ticket::join_proof(secret, host, joiner);
    benchmark::DoNotOptimize(ticket::verify_join_proof(secret, host, joiner, proof));
  }
}
BENCHMARK(BM_JoinProofMadeAndChecked)->Unit(benchmark::kMicrosecond);

// The kernel's floor for the same bytes: one datagram of the shipped
// snapshot's size (capped at what one datagram holds) there and back.
void BM_RawUdpEchoOfSnapshot(benchmark::State& state) {
  auto doc = *SessionDocument::from_project(shared_project());
  udp_echo(state, doc->ship(shared_project())->size());
}
BENCHMARK(BM_RawUdpEchoOfSnapshot)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The same for what a move now pushes: the changes one clip move makes to the
// 200-clip project's document.
void BM_RawUdpEchoOfMove(benchmark::State& state) {
  auto project = shared_project();
  auto doc = *SessionDocument::from_project(project);
  const auto before = doc->version();
  project.sequences[0].video_clips[7].timeline_start += 1.0;
  (void)doc->apply(project);
  udp_echo(state, doc->changes_since(before).bytes.size());
}
BENCHMARK(BM_RawUdpEchoOfMove)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// What a shipment of a changed 2,000-clip project costs the session thread:
// the fingerprint and the session document's update and export.
void BM_FingerprintAndExport2000Clips(benchmark::State& state) {
  auto project = ve::bench::project_with_clips(2000);
  auto doc = *SessionDocument::from_project(project);
  std::uint64_t fp = 0;
  std::size_t bytes = 0;
  double t = 0;
  for (auto _ : state) {
    project.sequences[0].video_clips[500].timeline_start = (t += 1.0);
    fp ^= *fingerprint_project(project);
    bytes = doc->ship(project)->size();
  }
  benchmark::DoNotOptimize(fp);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FingerprintAndExport2000Clips)->Unit(benchmark::kMillisecond);

// What a shipment cost the session thread while a fingerprint of the project
// decided whether to ship: the fingerprint, the update of the session
// document and the changes a peer that had the version before lacks.
void BM_FingerprintAndChanges2000Clips(benchmark::State& state) {
  auto project = ve::bench::project_with_clips(2000);
  auto doc = *SessionDocument::from_project(project);
  std::uint64_t fp = 0;
  std::size_t bytes = 0;
  double t = 0;
  for (auto _ : state) {
    project.sequences[0].video_clips[500].timeline_start = (t += 1.0);
    fp ^= *fingerprint_project(project);
    const auto known = doc->version();
    (void)doc->apply(project);
    bytes = doc->changes_since(known).bytes.size();
  }
  benchmark::DoNotOptimize(fp);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FingerprintAndChanges2000Clips)->Unit(benchmark::kMillisecond);

// What it costs now that the document's version decides: the update and the
// changes alone.
void BM_DocumentChanges2000Clips(benchmark::State& state) {
  auto project = ve::bench::project_with_clips(2000);
  auto doc = *SessionDocument::from_project(project);
  std::size_t bytes = 0;
  double t = 0;
  for (auto _ : state) {
    project.sequences[0].video_clips[500].timeline_start = (t += 1.0);
    const auto known = doc->version();
    (void)doc->apply(project);
    if (doc->version() == known) state.SkipWithError("the move changed nothing");
    bytes = doc->changes_since(known).bytes.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DocumentChanges2000Clips)->Unit(benchmark::kMillisecond);

// The fingerprint alone, and a document built afresh and exported (the form
// a shipment takes without a session document).
void BM_Fingerprint2000Clips(benchmark::State& state) {
  auto project = ve::bench::project_with_clips(2000);
  for (auto _ : state) benchmark::DoNotOptimize(*fingerprint_project(project));
}
BENCHMARK(BM_Fingerprint2000Clips)->Unit(benchmark::kMillisecond);

void BM_FreshDocumentExport2000Clips(benchmark::State& state) {
  auto project = ve::bench::project_with_clips(2000);
  for (auto _ : state) benchmark::DoNotOptimize(ve::project::loro_serde::project_to_snapshot_bytes(project)->size());
}
BENCHMARK(BM_FreshDocumentExport2000Clips)->Unit(benchmark::kMillisecond);

// The receiving side of a shipment, on the editor's thread: a peer's snapshot
// of the 2,000-clip project, one clip moved, merged and read back.
void BM_MergeSnapshot2000Clips(benchmark::State& state) {
  auto project = ve::bench::project_with_clips(2000);
  auto sender = *SessionDocument::from_project(project);
  auto receiver_bytes = *sender->ship(project);
  auto receiver = std::make_shared<SessionDocument>();
  auto local = *receiver->merge(receiver_bytes);
  double t = 0;
  for (auto _ : state) {
    state.PauseTiming();
    project.sequences[0].video_clips[500].timeline_start = (t += 1.0);
    auto bytes = *sender->ship(project);
    state.ResumeTiming();
    if (!receiver->merge_into(bytes, local)) return state.SkipWithError("the snapshot did not merge");
  }
  if (local.sequences[0].video_clips[500].timeline_start != t) state.SkipWithError("merge lost the move");
}
BENCHMARK(BM_MergeSnapshot2000Clips)->Unit(benchmark::kMillisecond);

// The same with the move pushed as the changes since the receiver's version,
// as a session pushes it to a peer that has acknowledged the one before.
void BM_MergeUpdate2000Clips(benchmark::State& state) {
  auto project = ve::bench::project_with_clips(2000);
  auto sender = *SessionDocument::from_project(project);
  auto receiver = std::make_shared<SessionDocument>();
  auto local = *receiver->merge(*sender->ship(project));
  double t = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    project.sequences[0].video_clips[500].timeline_start = (t += 1.0);
    const auto known = sender->version();
    (void)sender->apply(project);
    auto update = sender->changes_since(known).bytes;
    bytes = update.size();
    state.ResumeTiming();
    if (!receiver->merge_into(update, local)) return state.SkipWithError("the update did not merge");
  }
  if (local.sequences[0].video_clips[500].timeline_start != t) state.SkipWithError("merge lost the move");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MergeUpdate2000Clips)->Unit(benchmark::kMillisecond);

// The reference: the same project's JSON form written to a file.
void BM_WriteJson2000Clips(benchmark::State& state) {
  auto project = ve::bench::project_with_clips(2000);
  const auto path =
      std::filesystem::temp_directory_path() / ("ve-collab-bench-" + std::to_string(::getpid()) + ".json");
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = *project.to_json();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    bytes = text.size();
  }
  std::filesystem::remove(path);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteJson2000Clips)->Unit(benchmark::kMillisecond);

}  // namespace
