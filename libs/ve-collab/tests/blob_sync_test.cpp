/*
 * Exercises BlobSync over connections between endpoints in one process. Served sends hand-made
 * request bytes to a single BlobSync, Pair links two of them, and the last test plays the serving
 * side itself. The first byte of a stream picks the exchange: 1 asks for a blob by digest, 2 for
 * the manifest, 3 for the current snapshot, while 4 pushes a whole document and 5 an update.
 * Refusals can look alike to the requester, so BlobLogs captures the log to tell which one
 * happened.
 */
#include "ve/collab/blob_sync.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "captured_log.hpp"
#include "ve/base/atomic_file.hpp"
#include "ve/base/blake3.hpp"
#include "ve/base/log.hpp"
#include "media_fixtures.hpp"
#include "ve/collab/endpoint.hpp"
#include "ve/collab/session_document.hpp"

namespace ve::collab {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The initialiser runs before the test bodies, so the variable is in the environment by the time
// an endpoint is bound.
const bool kLoopback = [] { return ::setenv("VE_COLLAB_LOOPBACK", "1", 1) == 0; }();

// Adds its sink to the named logger and takes the last sink off again, so two of these must be
// destroyed in reverse order of creation. spdlog does not lock the sink list, so tests declare
// this before the sessions: it is then added before their threads log and removed after they are
// gone.
struct BlobLogs {
  std::shared_ptr<ve::collab::test_support::CapturedLog> sink =
      std::make_shared<ve::collab::test_support::CapturedLog>();
  std::shared_ptr<spdlog::logger> log = base::logger("ve_collab::sync_blobs");
  BlobLogs() { log->sinks().push_back(sink); }
  ~BlobLogs() { log->sinks().pop_back(); }
  bool has(std::string_view needle) {
    log->flush();
    return sink->text().find(needle) != std::string::npos;
  }
  std::string text() {
    log->flush();
    return sink->text();
  }
};

TEST(BlobManifest, EncodesTheDocumentedBytesAndRefusesDamage) {
  EXPECT_EQ(encode_manifest({}), std::vector<std::uint8_t>{0});
  Digest d;
  for (int i = 0; i < 32; ++i) d[i] = static_cast<std::uint8_t>(i);
  auto bytes = encode_manifest({{d, 1000, "a.mp4"}});
  std::vector<std::uint8_t> want{1};
  want.insert(want.end(), d.begin(), d.end());
  // 1000 is 0x3E8: its low seven bits 0x68 with the continuation bit give 0xE8, and 1000 >> 7
  // leaves 0x07. The 0x05 is the length of the name.
  want.insert(want.end(), {0xE8, 0x07, 0x05, 'a', '.', 'm', 'p', '4'});
  EXPECT_EQ(bytes, want);
  auto back = decode_manifest(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<ManifestEntry>{{d, 1000, "a.mp4"}}));

  auto cut = bytes;
  // The name still declares five bytes, but only four are left.
  cut.pop_back();
  EXPECT_EQ(decode_manifest(cut).error(), compact::DecodeError::UnexpectedEnd);
  EXPECT_STREQ(compact::message(decode_manifest(cut).error()), "Hit the end of buffer, expected more data");
  // 2^60 entries declared with none behind them.
  std::vector<std::uint8_t> huge{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10};
  // Eight 0x80 bytes carry 56 zero bits and the final 0x10 adds 16 above them: 16 * 2^56 = 2^60.
  // The decoder has to report the missing data, not try to hold that many entries.
  EXPECT_EQ(decode_manifest(huge).error(), compact::DecodeError::UnexpectedEnd);
}

// A blob sync serving one raw peer connection.
struct Served {
  std::shared_ptr<CollabEndpoint> host = *CollabEndpoint::bind(NodeIdentity::generate());
  std::shared_ptr<CollabEndpoint> peer = *CollabEndpoint::bind(NodeIdentity::generate());
  std::shared_ptr<BlobSync> blobs = *BlobSync::create();
  p2p::Connection to_host;

  // Only the host side gets a BlobSync; the peer keeps the bare connection, so tests see the exact
  // bytes of each answer.
  Served() {
    to_host =
        *const_cast<p2p::Endpoint&>(peer->endpoint()).connect(host->endpoint().addr(), kCollabAlpn, p2p::after(5s));
    auto in = host->accept();
    blobs->add_peer(peer->identity().public_key, in->connection);
  }
  // One exchange: the request bytes, then the answer read to its end.
  p2p::Result<std::vector<std::uint8_t>> ask(std::vector<std::uint8_t> request, std::size_t limit = kMaxBlobBytes) {
    auto s = to_host.open_bi(p2p::after(5s));
    if (!s) return std::unexpected(s.error());
    if (auto st = s->send.write_all(request, p2p::after(30s)); !st) return std::unexpected(st.error());
    (void)s->send.finish();
    // With a limit of 0 success means that the host ended its side without sending anything, which
    // is how it acknowledges a push. A refused push comes back as an error.
    return s->recv.read_to_end(limit, p2p::after(30s));
  }
};

// Content depends only on size and seed, so two files with equal arguments share a digest whatever
// their names. Seed 7 starts 7, 38, 69. The process id in the name keeps parallel runs apart.
fs::path media_file(const std::string& name, std::size_t size, std::uint8_t seed) {
  auto p = fs::temp_directory_path() / fmt::format("ve-blob-test-{}-{}", ::getpid(), name);
  std::vector<char> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xff);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a caller reads it.
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
  return p;
}

TEST(BlobSync, FolderIsPrivate) {
  auto blobs = BlobSync::create();
  ASSERT_TRUE(blobs) << blobs.error().to_string();
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link to a directory would fail the S_ISDIR
  // check below.
  ASSERT_EQ(::lstat((*blobs)->blob_folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(BlobSync, ServesRegisteredBlobsManifestAndSnapshots) {
  BlobLogs logs;
  Served s;
  // With nothing registered the manifest is a lone zero count, while a snapshot never set is an
  // empty answer and not an error.
  auto empty = s.ask({2});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, std::vector<std::uint8_t>{0});
  auto no_snapshot = s.ask({3});
  ASSERT_TRUE(no_snapshot);
  EXPECT_TRUE(no_snapshot->empty());

  auto clip = media_file("clip.mov", 3'000'000, 7);
  auto twin = media_file("twin.mov", 3'000'000, 7);
  auto digest = s.blobs->add_file(clip.string());
  ASSERT_TRUE(digest) << digest.error().to_string();
  // Equal bytes under another path give the same digest, so the registry keeps one entry, and it
  // carries the name of the file added last.
  ASSERT_EQ(*s.blobs->add_file(twin.string()), *digest);
  auto reg = s.blobs->registry();
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].name, fmt::format("ve-blob-test-{}-twin.mov", ::getpid()));

  auto manifest = decode_manifest(*s.ask({2}));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->size(), 1u);
  EXPECT_EQ((*manifest)[0].size, 3'000'000u);

  // A blob request is the kind byte 1 followed by the 32 digest bytes, 33 in all.
  std::vector<std::uint8_t> req{1};
  req.insert(req.end(), digest->begin(), digest->end());
  auto blob = s.ask(req);
  ASSERT_TRUE(blob) << blob.error().message;
  EXPECT_EQ(base::blake3(*blob), *digest);

  // A digest this session does not offer gets no bytes, even when the folder has it.
  auto other = media_file("other.mov", 1000, 9);
  auto other_digest = base::blake3(*base::read_file(other));
  // The copy has the right content and the name the folder uses for its blobs, so only the missing
  // registration can cause the refusal.
  fs::copy_file(other, s.blobs->blob_folder() / sync_blobs::hex_encode(other_digest),
                fs::copy_options::overwrite_existing);
  std::vector<std::uint8_t> probe{1};
  probe.insert(probe.end(), other_digest.begin(), other_digest.end());
  auto refused = s.ask(probe);
  // The requester may see a broken stream or an empty one; the log line below settles that this
  // was the refusal meant.
  EXPECT_TRUE(!refused || refused->empty());
  EXPECT_TRUE(logs.has("blob_sync: requested blob not found: " + sync_blobs::hex_encode(other_digest)));

  // A registered blob damaged on disk is abandoned, not served.
  {
    std::fstream f(s.blobs->blob_folder() / sync_blobs::hex_encode(*digest),
                   std::ios::in | std::ios::out | std::ios::binary);
    // Byte 100 of the clip is (100 * 31 + 7) & 0xff = 35, so writing 'X', 88, changes the content
    // but not the size, and only the digest can reveal it.
    f.seekp(100);
    f.put('X');
  }
  auto damaged = s.ask(req);
  // Here an empty or short answer is not enough: the stream must fail, or the requester could take
  // what it got for a complete blob.
  EXPECT_FALSE(damaged.has_value());
  EXPECT_TRUE(logs.has("does not match its digest")) << logs.text();

  s.blobs->set_project_snapshot({5, 6, 7});
  EXPECT_EQ(*s.ask({3}), (std::vector<std::uint8_t>{5, 6, 7}));

  auto unknown = s.ask({6});
  EXPECT_TRUE(!unknown || unknown->empty());
  EXPECT_TRUE(logs.has("blob_sync: unknown stream type 0x06"));
  for (auto* p : {&clip, &twin, &other}) fs::remove(*p);
}

TEST(BlobSync, PushedSnapshotsAndUpdatesUpToTheLimitAreQueued) {
  struct Case {
    std::vector<std::uint8_t> head;  // stream kind, and an update's form
    std::size_t limit;
    bool update;
    std::string_view refusal;
  };
  // The limit covers the body alone. A snapshot at its limit is therefore one byte longer on the
  // wire, and an update two, for the kind and the format.
  for (const auto& c : {Case{{4}, kMaxSnapshotBytes, false, "blob_sync: failed to read pushed snapshot: "},
                        Case{{5, kUpdateFormat}, kMaxUpdateBytes, true, "blob_sync: failed to read pushed update: "}}) {
    SCOPED_TRACE(c.head.front());
    BlobLogs logs;
    Served s;
    auto frame = [&](std::size_t body, std::uint8_t fill) {
      std::vector<std::uint8_t> f(c.head.size() + body, fill);
      std::copy(c.head.begin(), c.head.end(), f.begin());
      return f;
    };
    auto exact = frame(c.limit, 1);
    // The last byte differs from the fill, so the check on it later shows that the body arrived
    // uncut and is not the refused one, which is filled with 3.
    exact.back() = 2;
    EXPECT_TRUE(s.ask(exact, 0));
    EXPECT_FALSE(s.ask(frame(c.limit + 1, 3), 0));
    // An empty snapshot is one; an update without changes is none.
    EXPECT_EQ(s.ask(frame(0, 0), 0).has_value(), !c.update);
    std::vector<PushedProject> got;
    // Draining empties the queue, so the results are gathered across rounds, for up to 300 * 20 ms
    // = 6 s. Two snapshots are expected, the full and the empty one, but just one update.
    for (int i = 0; i < 300 && got.size() < (c.update ? 1u : 2u); ++i) {
      auto more = s.blobs->drain_pushed_projects();
      for (auto& m : more) got.push_back(std::move(m));
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(got.size(), c.update ? 1u : 2u) << logs.text();
    // Largest first, so the checks do not depend on the order in which the two pushes were queued.
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.bytes.size() > b.bytes.size(); });
    EXPECT_EQ(got[0].bytes.size(), c.limit);
    EXPECT_EQ(got[0].bytes.back(), 2);
    EXPECT_EQ(got[0].update, c.update);
    EXPECT_EQ(got[0].from, s.peer->identity().public_key);
    if (!c.update) EXPECT_TRUE(got[1].bytes.empty());
    EXPECT_TRUE(logs.has(c.refusal)) << logs.text();
  }
}

// A peer is pushed a document whole until it acknowledges a version, then only
// the changes since; a push it does not take makes the next one whole again.
TEST(BlobSync, DocumentPushesAreWholeUntilAcknowledged) {
  Served s;
  auto project = core::Project::create("Pushed");
  project.sequences[0].markers.push_back({core::Id::create(), 1.0, "m", core::MarkerColor::Green, std::nullopt});
  auto doc = *SessionDocument::from_project(project);
  // Starts empty and learns the document only from the pushes it takes, so it stands for what a
  // real peer would hold.
  SessionDocument mirror;
  struct Step {
    std::uint8_t kind;  // what the peer must see
    bool take;          // whether it answers
  };
  // The first push is whole because nothing is acknowledged yet, and taking it allows an update.
  // The third push is declined, so the fourth is whole again, and taking that one brings updates
  // back.
  const Step steps[] = {{4, true}, {5, true}, {5, false}, {4, true}, {5, true}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    // Each round needs a real change to push; the marker runs from 2.0 to 6.0. The declined
    // round's 4.0 never reaches the mirror, which goes from 3.0 to 5.0 through the whole document.
    project.sequences[0].markers[0].time = 2.0 + static_cast<double>(i);
    ASSERT_TRUE(doc->apply(project));
    s.blobs->broadcast_changes(doc);
    auto in = s.to_host.accept_bi(p2p::after(10s));
    ASSERT_TRUE(in);
    // The two extra bytes leave room for the kind and format in front of a body of the largest
    // size.
    auto frame = in->recv.read_to_end(kMaxSnapshotBytes + 2, p2p::after(10s));
    ASSERT_TRUE(frame && !frame->empty());
    ASSERT_EQ(frame->front(), steps[i].kind);
    if (!steps[i].take) {
      // A reset ends the answer without a clean finish, which the sender has to count as a push
      // not taken.
      in->send.reset();
      continue;
    }
    const std::size_t head = steps[i].kind == 5 ? 2 : 1;
    if (head == 2) EXPECT_EQ((*frame)[1], kUpdateFormat);
    auto merged = mirror.merge(std::span(*frame).subspan(head));
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(merged->sequences[0].markers[0].time, 2.0 + static_cast<double>(i));
    // Finishing the answer without writing any bytes is the acknowledgement.
    ASSERT_TRUE(in->send.finish());
  }
  EXPECT_EQ(mirror.deep_value(), doc->deep_value());
  // A fetch is answered with the document as it is now.
  auto fetched = s.ask({3});
  ASSERT_TRUE(fetched);
  // The answer to a fetch has no kind or format byte in front, so it is merged from its first byte
  // into a document that starts empty.
  SessionDocument fresh;
  ASSERT_TRUE(fresh.merge(*fetched));
  EXPECT_EQ(fresh.deep_value(), doc->deep_value());
}

// A peer that takes a push and never answers holds the pushes behind it only
// for the answer wait; its silence counts as a failed push, so the next push
// is the whole document.
TEST(BlobSync, APushLeftUnansweredCountsAsFailedOnceTheWaitIsOver) {
  Served s;
  // Shortens the wait so that the third push comes soon after the silent one, well within the 10 s
  // that accept_bi allows.
  s.blobs->set_push_answer_wait(300ms);
  auto project = core::Project::create("Pushed");
  auto doc = *SessionDocument::from_project(project);
  // Holds the unanswered stream past its round. If it were destroyed there, the sender could see
  // the stream end and the test would cover a declined push, not a silent one.
  std::vector<p2p::BiStream> silent;
  // The whole document is acknowledged, the update after it gets no answer, and so the third push
  // must be whole.
  for (const std::uint8_t kind : {4, 5, 4}) {
    SCOPED_TRACE(static_cast<int>(kind));
    project.name += "+";
    ASSERT_TRUE(doc->apply(project));
    s.blobs->broadcast_changes(doc);
    auto in = s.to_host.accept_bi(p2p::after(10s));
    ASSERT_TRUE(in);
    auto frame = in->recv.read_to_end(kMaxSnapshotBytes + 2, p2p::after(10s));
    ASSERT_TRUE(frame && !frame->empty());
    EXPECT_EQ(frame->front(), kind);
    if (kind == 5) {
      silent.push_back(std::move(*in));  // kept open, never answered
    } else {
      ASSERT_TRUE(in->send.finish());
    }
  }
}

}  // namespace
}  // namespace ve::collab

namespace ve::collab {
namespace {

// Two editors' blob synchronisations, each with its own folder, linked both ways.
struct Pair {
  // The process id separates test runs and the counter separates the pairs within one run.
  fs::path dir = fs::temp_directory_path() / fmt::format("ve-blob-pair-{}-{}", ::getpid(), counter++);
  std::shared_ptr<CollabEndpoint> host_ep = *CollabEndpoint::bind(NodeIdentity::generate());
  std::shared_ptr<CollabEndpoint> joiner_ep = *CollabEndpoint::bind(NodeIdentity::generate());
  std::shared_ptr<BlobSync> host;
  std::shared_ptr<BlobSync> joiner;
  p2p::EndpointId host_id = host_ep->identity().public_key;
  static inline int counter = 0;

  Pair() {
    fs::create_directories(dir / "host");
    fs::create_directories(dir / "joiner");
    fs::permissions(dir, fs::perms::owner_all);
    host = BlobSync::create_at(dir / "host");
    joiner = BlobSync::create_at(dir / "joiner");
    auto c = *const_cast<p2p::Endpoint&>(joiner_ep->endpoint())
                  .connect(host_ep->endpoint().addr(), kCollabAlpn, p2p::after(5s));
    auto in = host_ep->accept();
    // Both sides register the same connection, each under the other's key, so either can ask and
    // either can serve.
    host->add_peer(joiner_ep->identity().public_key, in->connection);
    joiner->add_peer(host_id, c);
  }
  // The syncs are dropped first, so that they are not still using the folders when these are
  // deleted.
  ~Pair() {
    host.reset();
    joiner.reset();
    fs::remove_all(dir);
  }
};

// Real media: a 40 MB raw-video clip, an H.264/AAC clip and a sound file.
std::vector<fs::path> ffmpeg_media() {
  using codec::test::generated;
  // A yuv420p frame takes 640 * 480 * 3 / 2 = 460800 bytes, so 87 frames hold 40089600, just over
  // the 40 MB the test requires; 86 would fall short.
  return {
      generated("blob-raw-40mb.mkv", {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25", "-frames:v", "87", "-c:v",
                                      "rawvideo", "-pix_fmt", "yuv420p"}),
      codec::test::hd_4s_mp4(),
      generated("blob-tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "pcm_s16le"}),
  };
}

TEST(BlobSyncRequests, JoinerCopiesTheHostsFilesIntact) {
  BlobLogs logs;
  Pair p;
  const auto media = ffmpeg_media();
  ASSERT_GT(fs::file_size(media[0]), 40'000'000u);
  std::vector<Digest> digests;
  for (const auto& m : media) {
    auto d = p.host->add_file(m.string());
    ASSERT_TRUE(d) << d.error().to_string();
    digests.push_back(*d);
  }
  ASSERT_TRUE(p.joiner->sync_from_peer(p.host_id).has_value()) << logs.text();
  auto files = p.joiner->available_files();
  ASSERT_EQ(files.size(), media.size());
  for (std::size_t i = 0; i < media.size(); ++i) {
    auto copy = p.dir / "joiner" / sync_blobs::hex_encode(digests[i]);
    // available_files maps the file's original name to the local copy, which is stored under its
    // hex digest.
    EXPECT_EQ(files[media[i].filename().string()], copy.string());
    EXPECT_EQ(base::blake3(*base::read_file(copy)), base::blake3(*base::read_file(media[i])));
  }
  const Digest da = digests[0], db = digests[2];

  // A damaged copy is fetched again, an intact one is not.
  {
    std::fstream f(p.dir / "joiner" / sync_blobs::hex_encode(db), std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites the first byte, the 'R' of the WAV file's RIFF header. The size stays right, so
    // the second sync can notice the damage only by content.
    f.put('Z');
  }
  ASSERT_TRUE(p.joiner->sync_from_peer(p.host_id).has_value());
  EXPECT_EQ(base::blake3(*base::read_file(p.dir / "joiner" / sync_blobs::hex_encode(db))), db);
  EXPECT_TRUE(logs.has("[blob-sync] already have blob " + sync_blobs::hex_encode(da).substr(0, 4)));

  // An id never given to add_peer fails before there is a transfer.
  EXPECT_EQ(p.joiner->sync_from_peer(p2p::EndpointId{}).error().to_string(), "Connection failed: Peer not connected");
}

TEST(BlobSyncRequests, WrongBytesFromTheServingSideLeaveNoBlob) {
  BlobLogs logs;
  Pair p;
  auto good = media_file("good.mov", 5000, 3);
  // Two files are offered so that the test can show one failing without the loss of the other: the
  // sync as a whole reports an error, yet the good blob is kept.
  auto bad = media_file("bad.mov", 5000, 4);
  auto dg = *p.host->add_file(good.string());
  auto dbad = *p.host->add_file(bad.string());
  // The serving side's copy changes under it: it now answers wrong bytes.
  {
    std::fstream f(p.dir / "host" / sync_blobs::hex_encode(dbad), std::ios::in | std::ios::out | std::ios::binary);
    // With seed 4 the first byte was 4, so this changes the content while dbad remains the digest
    // of the original.
    f.put('Q');
  }
  auto r = p.joiner->sync_from_peer(p.host_id);
  ASSERT_FALSE(r.has_value());
  // Our own serving side refuses to finish a damaged blob; the requester sees the
  // broken stream, and never a blob under that digest.
  EXPECT_FALSE(fs::exists(p.dir / "joiner" / sync_blobs::hex_encode(dbad)));
  EXPECT_TRUE(fs::exists(p.dir / "joiner" / sync_blobs::hex_encode(dg)));
  EXPECT_EQ(p.joiner->available_files().count(good.filename().string()), 1u);
  // rfind with position 0 matches only at the start of the name, so this checks that no file
  // beginning with .incoming is left from the failed transfer.
  for (auto& e : fs::directory_iterator(p.dir / "joiner"))
    EXPECT_EQ(e.path().filename().string().rfind(".incoming", 0), std::string::npos);
  fs::remove(good);
  fs::remove(bad);
}

TEST(BlobSyncRequests, SnapshotsAreFetchedAndPushedInOrder) {
  Pair p;
  EXPECT_TRUE(p.joiner->fetch_snapshot(p.host_id)->empty());
  p.host->broadcast_snapshot({1});
  p.host->broadcast_snapshot({2});
  p.host->broadcast_snapshot({3});
  std::vector<std::vector<std::uint8_t>> got;
  for (int i = 0; i < 300 && got.size() < 3; ++i) {
    // Draining removes what it returns, so the pushes are collected over several rounds in the
    // order they arrive.
    for (auto& [from, bytes] : p.joiner->drain_pushed()) got.push_back(bytes);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(got, (std::vector<std::vector<std::uint8_t>>{{1}, {2}, {3}}));
  // A broadcast also becomes the snapshot that a fetch is answered with, so the last one sent is
  // returned.
  EXPECT_EQ(*p.joiner->fetch_snapshot(p.host_id), std::vector<std::uint8_t>{3});
}

}  // namespace
}  // namespace ve::collab

namespace ve::collab {
namespace {

// A serving side that lists one blob and answers its request with other bytes.
TEST(BlobSyncRequests, HashMismatchFromAHostilePeer) {
  auto dir = fs::temp_directory_path() / fmt::format("ve-blob-hostile-{}", ::getpid());
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  auto liar = *CollabEndpoint::bind(NodeIdentity::generate());
  auto joiner_ep = *CollabEndpoint::bind(NodeIdentity::generate());
  auto joiner = BlobSync::create_at(dir);
  const auto digest = base::blake3(std::string_view("the real content"));
  std::thread serve([&] {
    auto in = liar->accept();
    ASSERT_TRUE(in);
    // Two exchanges are served, one stream each: the manifest, then the blob it lists.
    for (int i = 0; i < 2; ++i) {
      auto s = in->connection.accept_bi(p2p::after(10s));
      if (!s) return;
      auto req = s->recv.read_to_end(64, p2p::after(5s));
      if (!req || req->empty()) return;
      // The wrong answer has 16 bytes, the same as the size in the manifest and the length of the
      // real content, so a size check would pass and only the hash can reject it.
      auto answer = (*req)[0] == 2 ? encode_manifest({{digest, 16, "x.mov"}}) : std::vector<std::uint8_t>(16, 'w');
      (void)s->send.write_all(answer, p2p::after(5s));
      (void)s->send.finish();
      (void)s->send.wait_received(p2p::after(5s));
    }
  });
  auto c =
      *const_cast<p2p::Endpoint&>(joiner_ep->endpoint()).connect(liar->endpoint().addr(), kCollabAlpn, p2p::after(5s));
  joiner->add_peer(liar->identity().public_key, c);
  auto r = joiner->sync_from_peer(liar->identity().public_key);
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would terminate the program.
  serve.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Blob transfer failed: Hash mismatch — corrupted transfer");
  EXPECT_FALSE(fs::exists(dir / sync_blobs::hex_encode(digest)));
  EXPECT_TRUE(joiner->available_files().empty());
  joiner.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ve::collab
