#include "ve/collab/blob_sync.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ve/base/atomic_file.hpp"
#include "ve/base/blake3.hpp"
#include "ve/base/log.hpp"
#include "ve/collab/endpoint.hpp"

namespace ve::collab {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const bool kLoopback = [] { return ::setenv("VE_COLLAB_LOOPBACK", "1", 1) == 0; }();

struct BlobLogs {
  std::ostringstream out;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  std::shared_ptr<spdlog::logger> log = base::logger("ve_collab::sync_blobs");
  BlobLogs() { log->sinks().push_back(sink); }
  ~BlobLogs() { log->sinks().pop_back(); }
  bool has(std::string_view needle) {
    log->flush();
    return out.str().find(needle) != std::string::npos;
  }
  std::string text() {
    log->flush();
    return out.str();
  }
};

TEST(BlobManifest, EncodesTheDocumentedBytesAndRefusesDamage) {
  EXPECT_EQ(encode_manifest({}), std::vector<std::uint8_t>{0});
  Digest d;
  for (int i = 0; i < 32; ++i) d[i] = static_cast<std::uint8_t>(i);
  auto bytes = encode_manifest({{d, 1000, "a.mp4"}});
  std::vector<std::uint8_t> want{1};
  want.insert(want.end(), d.begin(), d.end());
  want.insert(want.end(), {0xE8, 0x07, 0x05, 'a', '.', 'm', 'p', '4'});
  EXPECT_EQ(bytes, want);
  auto back = decode_manifest(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<ManifestEntry>{{d, 1000, "a.mp4"}}));

  auto cut = bytes;
  cut.pop_back();
  EXPECT_EQ(decode_manifest(cut).error(), compact::DecodeError::UnexpectedEnd);
  EXPECT_STREQ(compact::message(decode_manifest(cut).error()), "Hit the end of buffer, expected more data");
  // 2^60 entries declared with none behind them.
  std::vector<std::uint8_t> huge{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10};
  EXPECT_EQ(decode_manifest(huge).error(), compact::DecodeError::UnexpectedEnd);
}

// A blob sync serving one raw peer connection.
struct Served {
  std::shared_ptr<CollabEndpoint> host = *CollabEndpoint::bind(NodeIdentity::generate());
  std::shared_ptr<CollabEndpoint> peer = *CollabEndpoint::bind(NodeIdentity::generate());
  std::shared_ptr<BlobSync> blobs = *BlobSync::create();
  p2p::Connection to_host;

  Served() {
    to_host = *const_cast<p2p::Endpoint&>(peer->endpoint()).connect(host->endpoint().addr(), kCollabAlpn, p2p::after(5s));
    auto in = host->accept();
    blobs->add_peer(peer->identity().public_key, in->connection);
  }
  // One exchange: the request bytes, then the answer read to its end.
  p2p::Result<std::vector<std::uint8_t>> ask(std::vector<std::uint8_t> request, std::size_t limit = kMaxBlobBytes) {
    auto s = to_host.open_bi(p2p::after(5s));
    if (!s) return std::unexpected(s.error());
    if (auto st = s->send.write_all(request, p2p::after(30s)); !st) return std::unexpected(st.error());
    (void)s->send.finish();
    return s->recv.read_to_end(limit, p2p::after(30s));
  }
};

fs::path media_file(const std::string& name, std::size_t size, std::uint8_t seed) {
  auto p = fs::temp_directory_path() / fmt::format("ve-blob-test-{}-{}", ::getpid(), name);
  std::vector<char> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xff);
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
  return p;
}

TEST(BlobSync, FolderIsPrivate) {
  auto blobs = BlobSync::create();
  ASSERT_TRUE(blobs) << blobs.error().to_string();
  struct stat st{};
  ASSERT_EQ(::lstat((*blobs)->blob_folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(BlobSync, ServesRegisteredBlobsManifestAndSnapshots) {
  BlobLogs logs;
  Served s;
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
  ASSERT_EQ(*s.blobs->add_file(twin.string()), *digest);
  auto reg = s.blobs->registry();
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].name, fmt::format("ve-blob-test-{}-twin.mov", ::getpid()));

  auto manifest = decode_manifest(*s.ask({2}));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->size(), 1u);
  EXPECT_EQ((*manifest)[0].size, 3'000'000u);

  std::vector<std::uint8_t> req{1};
  req.insert(req.end(), digest->begin(), digest->end());
  auto blob = s.ask(req);
  ASSERT_TRUE(blob) << blob.error().message;
  EXPECT_EQ(base::blake3(*blob), *digest);

  // A digest this session does not offer gets no bytes, even when the folder has it.
  auto other = media_file("other.mov", 1000, 9);
  auto other_digest = base::blake3(*base::read_file(other));
  fs::copy_file(other, s.blobs->blob_folder() / sync_blobs::hex_encode(other_digest),
                fs::copy_options::overwrite_existing);
  std::vector<std::uint8_t> probe{1};
  probe.insert(probe.end(), other_digest.begin(), other_digest.end());
  auto refused = s.ask(probe);
  EXPECT_TRUE(!refused || refused->empty());
  EXPECT_TRUE(logs.has("blob_sync: requested blob not found: " + sync_blobs::hex_encode(other_digest)));

  // A registered blob damaged on disk is abandoned, not served.
  {
    std::fstream f(s.blobs->blob_folder() / sync_blobs::hex_encode(*digest), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('X');
  }
  auto damaged = s.ask(req);
  EXPECT_FALSE(damaged.has_value());
  EXPECT_TRUE(logs.has("does not match its digest")) << logs.text();

  s.blobs->set_project_snapshot({5, 6, 7});
  EXPECT_EQ(*s.ask({3}), (std::vector<std::uint8_t>{5, 6, 7}));

  auto unknown = s.ask({5});
  EXPECT_TRUE(!unknown || unknown->empty());
  EXPECT_TRUE(logs.has("blob_sync: unknown stream type 0x05"));
  for (auto* p : {&clip, &twin, &other}) fs::remove(*p);
}

TEST(BlobSync, PushedSnapshotsUpToTheLimitAreQueued) {
  BlobLogs logs;
  Served s;
  std::vector<std::uint8_t> exact(kMaxSnapshotBytes, 1);
  exact[0] = 4;
  exact.push_back(2);  // kind byte + exactly the limit
  (void)s.ask(exact, 0);
  std::vector<std::uint8_t> over(kMaxSnapshotBytes + 2, 3);
  over[0] = 4;
  (void)s.ask(over, 0);
  (void)s.ask({4}, 0);
  std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> got;
  for (int i = 0; i < 300 && got.size() < 2; ++i) {
    auto more = s.blobs->drain_pushed();
    for (auto& m : more) got.push_back(std::move(m));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(got.size(), 2u) << logs.text();
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.second.size() > b.second.size(); });
  EXPECT_EQ(got[0].second.size(), kMaxSnapshotBytes);
  EXPECT_EQ(got[0].first, s.peer->identity().public_key);
  EXPECT_TRUE(got[1].second.empty());
  EXPECT_TRUE(logs.has("blob_sync: failed to read pushed snapshot: "));
}

}  // namespace
}  // namespace ve::collab
