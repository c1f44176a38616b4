#include "ve/collab/blob_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "ve/base/blake3.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/log.hpp"
#include "ve/base/utf8.hpp"
#include "ve/platform/entropy.hpp"

namespace ve::collab {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> log() { return base::logger("ve_collab::sync_blobs"); }

std::string two(std::span<const std::uint8_t> b) { return fmt::format("{:02x}{:02x}..", b[0], b[1]); }
std::string four(std::span<const std::uint8_t> b) {
  return fmt::format("{:02x}{:02x}..{:02x}{:02x}", b[0], b[1], b[30], b[31]);
}

CollabError io_error(int err) { return CollabError::io(std::error_code(err, std::generic_category())); }

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kSmallPush = 64 << 10;

// Owns a file descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string sync_blobs::hex_encode(std::span<const std::uint8_t> bytes) { return base::hex_encode(bytes); }

std::vector<std::uint8_t> encode_manifest(const std::vector<ManifestEntry>& entries) {
  compact::Writer w;
  w.varint(entries.size());
  for (const auto& e : entries) {
    w.raw(e.hash);
    w.varint(e.size);
    w.text(e.name);
  }
  return w.take();
}

compact::Decoded<std::vector<ManifestEntry>> decode_manifest(std::span<const std::uint8_t> bytes) {
  compact::Reader r(bytes);
  auto n = r.count();
  if (!n) return std::unexpected(n.error());
  std::vector<ManifestEntry> out;
  // Every entry takes at least 34 bytes; never reserve past the data or 1 MiB.
  out.reserve(std::min<std::uint64_t>({*n, r.remaining() / 34, (1u << 20) / sizeof(ManifestEntry)}));
  for (std::uint64_t i = 0; i < *n; ++i) {
    ManifestEntry e;
    auto h = r.raw(32);
    if (!h) return std::unexpected(h.error());
    std::copy(h->begin(), h->end(), e.hash.begin());
    auto size = r.varint();
    if (!size) return std::unexpected(size.error());
    e.size = *size;
    auto name = r.text();
    if (!name) return std::unexpected(name.error());
    e.name = std::move(*name);
    out.push_back(std::move(e));
  }
  return out;
}

std::expected<fs::path, CollabError> private_folder(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path dir;
  if (runtime && *runtime && fs::path(runtime).is_absolute()) {
    dir = fs::path(runtime) / std::string(name);
  } else {
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(CollabError::io(ec));
    dir = tmp / fmt::format("{}-{}", name, ::getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(io_error(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(io_error(errno));
  // Another user's folder, or a link planted where ours should be, is never used.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return std::unexpected(io_error(EACCES));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(io_error(errno));
  return dir;
}

struct BlobSync::State {
  fs::path folder;
  mutable std::shared_mutex files_mu;
  std::map<Digest, SyncedFile> files;
  std::shared_mutex peers_mu;
  std::map<p2p::EndpointId, p2p::Connection> peers;
  std::shared_mutex snapshot_mu;
  std::vector<std::uint8_t> snapshot;
  std::shared_ptr<ChangeSource> source;  // answers snapshot fetches once set; under snapshot_mu
  std::mutex pushed_mu;
  std::vector<PushedProject> pushed;
  std::mutex wake_mu;
  std::function<void()> wake_fn;
  void wake() {
    std::function<void()> fn;
    {
      std::lock_guard lock(wake_mu);
      fn = wake_fn;
    }
    if (fn) fn();
  }

  // Running loops and answers, so that destruction can wait for them.
  std::mutex tasks_mu;
  std::condition_variable tasks_cv;
  int tasks = 0;
  std::map<p2p::EndpointId, int> serving;  // blob answers in flight per peer
  std::vector<p2p::Connection> connections;
  // What waits to be pushed, per peer; a peer with a queue has a pusher running.
  // An entry is a snapshot's bytes or a document to push by its changes.
  struct Outgoing {
    std::vector<std::uint8_t> snapshot;
    std::shared_ptr<ChangeSource> source;
  };
  std::map<p2p::EndpointId, std::deque<Outgoing>> outgoing;
  // Per peer, the version of the document it last acknowledged receiving.
  std::map<p2p::EndpointId, crdt::VersionVector> acked;
  std::atomic<std::int64_t> answer_wait_ms{std::chrono::milliseconds(kPushAnswerWait).count()};
  std::set<p2p::EndpointId> refetching;
  // Per peer, the streams in the order they were opened whose kind is unknown yet
  // or that carry a push not yet queued: a push is queued only once it is the
  // oldest of them, so snapshots are queued in the order they were sent.
  std::map<p2p::EndpointId, std::set<std::uint64_t>> unsettled;
  std::map<p2p::EndpointId, std::uint64_t> next_seq;
  void settle(const p2p::EndpointId& peer, std::uint64_t seq) {
    std::lock_guard lock(tasks_mu);
    unsettled[peer].erase(seq);
    tasks_cv.notify_all();
  }

  void spawn(std::function<void()> fn) {
    {
      std::lock_guard lock(tasks_mu);
      ++tasks;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(tasks_mu);
      --tasks;
      tasks_cv.notify_all();
    }).detach();
  }

  void receive_loop(p2p::EndpointId peer, p2p::Connection conn);
  // One push made ready for a peer; a document's carries the version its
  // bytes bring the peer up to.
  struct Push {
    BlobStreamKind kind = BlobStreamKind::SnapshotPush;
    std::vector<std::uint8_t> bytes;
    std::optional<crdt::VersionVector> version;
  };
  // The peer's next push, made ready; nothing once none waits, which ends the
  // peer's pusher.
  std::optional<Push> next_push(const p2p::EndpointId& peer);
  void answered_push(const p2p::EndpointId& peer, const Push& push, bool taken);
  // Sends the peer's pushes one at a time, each once the one before is
  // answered: `push` first (already written when `sent` holds its stream),
  // then whatever waits.
  void pusher(p2p::EndpointId peer, p2p::Connection conn, std::optional<Push> push, std::optional<p2p::BiStream> sent);
  // Queues an entry for every peer, sending it at once to a peer with nothing in flight.
  void offer(const Outgoing& entry);
  std::optional<p2p::Connection> connection(const p2p::EndpointId& peer) {
    std::shared_lock lock(peers_mu);
    auto it = peers.find(peer);
    if (it == peers.end()) return std::nullopt;
    return it->second;
  }
  // `taken`: the whole stream when it had already arrived before it was
  // accepted; nothing when it is still to be read.
  void accept_stream(p2p::EndpointId peer, std::uint64_t seq, p2p::BiStream stream,
                     std::optional<std::vector<std::uint8_t>> taken);
  // Queues a push once every stream of the peer opened before it has settled.
  void enqueue(std::uint64_t seq, PushedProject project);
  void serve_blob(const p2p::EndpointId& peer, p2p::BiStream& stream,
                  const std::optional<std::vector<std::uint8_t>>& taken);
  bool oldest_unsettled(const p2p::EndpointId& peer, std::uint64_t seq) {
    std::lock_guard lock(tasks_mu);
    auto& mine = unsettled[peer];
    return !mine.empty() && *mine.begin() == seq;
  }
};

void BlobSync::State::receive_loop(p2p::EndpointId peer, p2p::Connection conn) {
  log()->info("blob_sync receive loop started for peer {}", two(peer));
  while (true) {
    auto stream = conn.accept_bi();
    if (!stream) {
      log()->info("blob_sync: peer {} disconnected ({})", two(peer), stream.error().message);
      wake();
      return;
    }
    std::uint64_t seq;
    {
      std::lock_guard lock(tasks_mu);
      seq = next_seq[peer]++;
      unsettled[peer].insert(seq);
    }
    // A push that has arrived whole (an edit's changes leave in one packet) is
    // queued here, without a thread of its own to start and be scheduled: on a
    // busy machine each such hand-off costs milliseconds. Only when it is next
    // in order, so that this loop never waits on another stream's push.
    auto taken = stream->recv.take_whole(kMaxSnapshotBytes + 2);
    const bool push = taken && !taken->empty() &&
                      (taken->front() == static_cast<std::uint8_t>(BlobStreamKind::SnapshotPush) ||
                       taken->front() == static_cast<std::uint8_t>(BlobStreamKind::UpdatePush));
    if (push && oldest_unsettled(peer, seq)) {
      accept_stream(peer, seq, std::move(*stream), std::move(taken));
      settle(peer, seq);
      continue;
    }
    auto shared = std::make_shared<p2p::BiStream>(std::move(*stream));
    spawn([this, peer, seq, shared, taken = std::move(taken)]() mutable {
      accept_stream(peer, seq, std::move(*shared), std::move(taken));
      settle(peer, seq);
    });
  }
}

void BlobSync::State::serve_blob(const p2p::EndpointId& peer, p2p::BiStream& stream,
                                 const std::optional<std::vector<std::uint8_t>>& taken) {
  Digest digest{};
  if (taken) {
    if (taken->size() < 1 + digest.size()) {
      log()->warn("blob_sync: failed to read blob hash: stream ended after {} of {} bytes", taken->size() - 1,
                  digest.size());
      return;
    }
    std::copy_n(taken->begin() + 1, digest.size(), digest.begin());
  } else if (auto st = stream.recv.read_exact(digest); !st) {
    log()->warn("blob_sync: failed to read blob hash: {}", st.error().message);
    return;
  }
  const auto hex = sync_blobs::hex_encode(digest);
  std::optional<std::uint64_t> size;
  {
    std::shared_lock lock(files_mu);
    if (auto it = files.find(digest); it != files.end()) size = it->second.size;
  }
  // Only this session's media is served; a peer cannot probe the shared folder.
  if (!size) {
    log()->warn("blob_sync: requested blob not found: {} ({})", hex, "not offered in this session");
    stream.send.reset();
    return;
  }
  {
    std::unique_lock lock(tasks_mu);
    tasks_cv.wait(lock, [&] { return serving[peer] < kBlobAnswersPerPeer; });
    ++serving[peer];
  }
  struct Release {
    State* s;
    const p2p::EndpointId& peer;
    ~Release() {
      std::lock_guard lock(s->tasks_mu);
      --s->serving[peer];
      s->tasks_cv.notify_all();
    }
  } release{this, peer};

  Fd file(::open((folder / hex).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0) {
    log()->warn("blob_sync: requested blob not found: {} ({})", hex, std::strerror(errno));
    stream.send.reset();
    return;
  }
  base::Blake3Hasher hasher;
  std::vector<std::uint8_t> buf(kChunk);
  std::uint64_t sent = 0;
  while (true) {
    auto n = ::read(file.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log()->warn("blob_sync: failed to write blob: {}", std::strerror(errno));
      stream.send.reset();
      return;
    }
    if (n == 0) break;
    std::span<const std::uint8_t> part(buf.data(), static_cast<std::size_t>(n));
    hasher.update(part);
    if (auto st = stream.send.write_all(part); !st) {
      log()->warn("blob_sync: failed to write blob: {}", st.error().message);
      return;
    }
    sent += static_cast<std::uint64_t>(n);
  }
  // A blob damaged on disk is never handed on as if it were the real one.
  if (hasher.finalize() != digest) {
    log()->warn("blob_sync: blob {} on disk does not match its digest; answer abandoned", two(digest));
    stream.send.reset();
    return;
  }
  if (auto st = stream.send.finish(); !st) {
    log()->warn("blob_sync: failed to finish blob stream: {}", st.error().message);
    return;
  }
  log()->info("blob_sync: sent blob {} ({} bytes) to peer {}", two(digest), sent, two(peer));
}

void BlobSync::State::accept_stream(p2p::EndpointId peer, std::uint64_t seq, p2p::BiStream stream,
                                    std::optional<std::vector<std::uint8_t>> taken) {
  std::uint8_t kind = 0;
  if (taken) {
    if (taken->empty()) {
      log()->warn("blob_sync: failed to read type byte: stream ended after 0 of 1 bytes");
      return;
    }
    kind = taken->front();
  } else if (auto st = stream.recv.read_exact(std::span(&kind, 1)); !st) {
    log()->warn("blob_sync: failed to read type byte: {}", st.error().message);
    return;
  }
  // The rest of a push up to its end, within `limit`, however it arrived.
  auto body = [&](std::size_t limit) -> p2p::Result<std::vector<std::uint8_t>> {
    if (!taken) return stream.recv.read_to_end(limit);
    if (taken->size() - 1 > limit)
      return std::unexpected(
          p2p::Error{p2p::Error::Kind::Limit, fmt::format("stream is longer than the limit of {} bytes", limit)});
    taken->erase(taken->begin());
    return std::move(*taken);
  };
  if (kind != static_cast<std::uint8_t>(BlobStreamKind::SnapshotPush) &&
      kind != static_cast<std::uint8_t>(BlobStreamKind::UpdatePush))
    settle(peer, seq);
  log()->debug("[blob_sync.accept] got bi-stream from peer {}; type=0x{:02x}", two(peer), kind);
  switch (kind) {
    case static_cast<std::uint8_t>(BlobStreamKind::BlobByHash): serve_blob(peer, stream, taken); return;
    case static_cast<std::uint8_t>(BlobStreamKind::ManifestRequest): {
      std::shared_lock lock(files_mu);
      std::vector<ManifestEntry> entries;
      entries.reserve(files.size());
      for (const auto& [d, f] : files) entries.push_back({f.hash, f.size, f.name});
      auto bytes = encode_manifest(entries);
      if (auto st = stream.send.write_all(bytes); !st) {
        log()->warn("blob_sync: failed to write manifest: {}", st.error().message);
        return;
      }
      if (auto st = stream.send.finish(); !st) {
        log()->warn("blob_sync: failed to finish manifest stream: {}", st.error().message);
        return;
      }
      log()->info("blob_sync: sent manifest ({} entries) to peer {}", entries.size(), two(peer));
      return;
    }
    case static_cast<std::uint8_t>(BlobStreamKind::SnapshotFetch): {
      std::vector<std::uint8_t> copy;
      std::shared_ptr<ChangeSource> from;
      {
        std::shared_lock lock(snapshot_mu);
        if (source)
          from = source;
        else
          copy = snapshot;
      }
      if (from)
        if (auto whole = from->whole()) copy = std::move(whole->bytes);
      if (auto st = stream.send.write_all(copy); !st) {
        log()->warn("blob_sync: failed to write project snapshot: {}", st.error().message);
        return;
      }
      if (auto st = stream.send.finish(); !st) {
        log()->warn("blob_sync: failed to finish snapshot stream: {}", st.error().message);
        return;
      }
      log()->info("blob_sync: sent project snapshot ({} bytes) to peer {}", copy.size(), two(peer));
      return;
    }
    case static_cast<std::uint8_t>(BlobStreamKind::SnapshotPush): {
      auto bytes = body(kMaxSnapshotBytes);
      if (!bytes) {
        log()->warn("blob_sync: failed to read pushed snapshot: {}", bytes.error().message);
        stream.send.reset();
        return;
      }
      const std::size_t size = bytes->size();
      enqueue(seq, PushedProject{peer, false, std::move(*bytes)});
      // The editor is woken first: the log line and the answer would keep it waiting.
      wake();
      // Told once the snapshot is queued: whoever reads this line finds it in the next drain.
      log()->info("blob_sync: received pushed snapshot ({} bytes) from peer {}", size, two(peer));
      (void)stream.send.finish();
      return;
    }
    case static_cast<std::uint8_t>(BlobStreamKind::UpdatePush): {
      auto bytes = body(kMaxUpdateBytes + 1);
      if (!bytes) {
        log()->warn("blob_sync: failed to read pushed update: {}", bytes.error().message);
        stream.send.reset();
        return;
      }
      // Refused unanswered: the sender takes the missing answer as a push lost
      // and sends the whole project next.
      if (bytes->size() < 2 || bytes->front() != kUpdateFormat) {
        log()->warn("blob_sync: refused pushed update from peer {}: {}", two(peer),
                    bytes->empty()      ? std::string("no body")
                    : bytes->size() < 2 ? std::string("no changes")
                                        : fmt::format("unknown form 0x{:02x}", bytes->front()));
        stream.send.reset();
        return;
      }
      bytes->erase(bytes->begin());
      const std::size_t size = bytes->size();
      enqueue(seq, PushedProject{peer, true, std::move(*bytes)});
      wake();
      log()->info("blob_sync: received pushed update ({} bytes) from peer {}", size, two(peer));
      (void)stream.send.finish();
      return;
    }
    default:
      log()->warn("blob_sync: unknown stream type 0x{:02x}", kind);
      stream.recv.stop();
      stream.send.reset();
      return;
  }
}

void BlobSync::State::enqueue(std::uint64_t seq, PushedProject project) {
  std::unique_lock lock(tasks_mu);
  auto& mine = unsettled[project.from];
  tasks_cv.wait(lock, [&] { return *mine.begin() == seq; });
  {
    std::lock_guard queue_lock(pushed_mu);
    pushed.push_back(std::move(project));
  }
  mine.erase(seq);
  tasks_cv.notify_all();
}

BlobSync::BlobSync(fs::path folder) : folder_(std::move(folder)), state_(std::make_shared<State>()) {
  state_->folder = folder_;
}

std::expected<std::shared_ptr<BlobSync>, CollabError> BlobSync::create() {
  auto folder = private_folder("ve-collab-blobs");
  if (!folder) return std::unexpected(folder.error());
  return std::shared_ptr<BlobSync>(new BlobSync(std::move(*folder)));
}

std::shared_ptr<BlobSync> BlobSync::create_at(fs::path folder) {
  return std::shared_ptr<BlobSync>(new BlobSync(std::move(folder)));
}

BlobSync::~BlobSync() {
  std::vector<p2p::Connection> conns;
  {
    std::lock_guard lock(state_->tasks_mu);
    conns = state_->connections;
  }
  for (auto& c : conns) c.close(0, "session closed");
  std::unique_lock lock(state_->tasks_mu);
  state_->tasks_cv.wait(lock, [&] { return state_->tasks == 0; });
}

std::expected<Digest, CollabError> BlobSync::add_file(const std::string& path) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(io_error(errno));
  // The copy goes to a fresh name and takes the digest's name only once complete.
  std::array<std::uint8_t, 8> nonce{};
  platform::fill_random(nonce);
  const auto tmp = folder_ / (".incoming-" + sync_blobs::hex_encode(nonce));
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return std::unexpected(io_error(errno));
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(io_error(err));
  };
  base::Blake3Hasher hasher;
  std::vector<std::uint8_t> buf(kChunk);
  std::uint64_t size = 0;
  while (true) {
    auto n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
    for (ssize_t off = 0; off < n;) {
      auto w = ::write(out.fd, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno);
      off += w;
    }
    size += static_cast<std::uint64_t>(n);
  }
  const Digest digest = hasher.finalize();
  const auto hex = sync_blobs::hex_encode(digest);
  if (::rename(tmp.c_str(), (folder_ / hex).c_str()) != 0) return fail(errno);

  fs::path p(path);
  std::string name;
  if (p.has_filename() && p.filename() != "." && p.filename() != "..") name = p.filename().string();
  if (!base::utf8::is_valid(name)) name = base::utf8::from_lossy(name);
  {
    std::unique_lock lock(state_->files_mu);
    state_->files[digest] = SyncedFile{path, name, digest, size};
  }
  log()->info("Added file for sync: {} ({})", path, four(digest));
  return digest;
}

void BlobSync::set_project_snapshot(std::vector<std::uint8_t> snapshot) {
  std::unique_lock lock(state_->snapshot_mu);
  state_->snapshot = std::move(snapshot);
}

void BlobSync::add_peer(const p2p::EndpointId& id, p2p::Connection connection) {
  {
    std::unique_lock lock(state_->peers_mu);
    state_->peers[id] = connection;
  }
  {
    std::lock_guard lock(state_->tasks_mu);
    state_->connections.push_back(connection);
  }
  log()->info("Added peer for blob sync: {}", four(id));
  auto* s = state_.get();
  state_->spawn([s, id, connection] { s->receive_loop(id, connection); });
  state_->wake();
}

namespace {

const char* push_name(BlobStreamKind kind) {
  return kind == BlobStreamKind::UpdatePush ? "push_update" : "push_snapshot";
}

// Opens a push's stream and writes it whole; only the opening waits, up to
// `deadline`, for the peer to allow another stream.
p2p::Result<p2p::BiStream> send_push(const p2p::EndpointId& peer, p2p::Connection& conn, BlobStreamKind kind,
                                     std::span<const std::uint8_t> body, p2p::Deadline deadline) {
  const auto what = push_name(kind);
  const std::uint8_t head[2] = {static_cast<std::uint8_t>(kind), kUpdateFormat};
  const std::size_t head_size = kind == BlobStreamKind::UpdatePush ? 2 : 1;
  auto s = conn.open_bi(deadline);
  if (!s) {
    log()->warn("{}: open_bi to {} failed: {}", what, two(peer), s.error().message);
    return std::unexpected(s.error());
  }
  // A small push goes out as one write ending the stream, so that it can leave in one packet.
  std::vector<std::uint8_t> small;
  if (body.size() <= kSmallPush) {
    small.reserve(head_size + body.size());
    small.insert(small.end(), head, head + head_size);
    small.insert(small.end(), body.begin(), body.end());
  } else if (auto st = s->send.write_all(std::span(head, head_size)); !st) {
    log()->warn("{}: write type to {} failed: {}", what, two(peer), st.error().message);
    return std::unexpected(st.error());
  }
  if (auto st = s->send.finish_with(small.empty() ? body : std::span<const std::uint8_t>(small)); !st) {
    log()->warn("{}: write body to {} failed: {}", what, two(peer), st.error().message);
    return std::unexpected(st.error());
  }
  log()->info("[{}] sent {} bytes to {}", what, body.size(), two(peer));
  return std::move(*s);
}

// The slowest transfer a push is given time for beyond the answer's own wait.
constexpr std::size_t kSlowestPushBytesPerSecond = 64 << 10;

// Waits for the peer's answer, which comes once the push is queued on its
// side; true when it came. A peer silent past `wait` (and the time the
// push's bytes take at the slowest rate allowed) is taken not to have it, so
// that it cannot hold back the pushes behind this one.
bool answered(const p2p::EndpointId& peer, BlobStreamKind kind, p2p::BiStream& s, std::size_t bytes,
              std::chrono::milliseconds wait) {
  const auto deadline = p2p::after(wait + std::chrono::milliseconds(bytes * 1000 / kSlowestPushBytesPerSecond));
  if (auto answer = s.recv.read_to_end(16, deadline); !answer) {
    log()->warn("{}: {} did not take it: {}", push_name(kind), two(peer), answer.error().message);
    s.send.reset();
    s.recv.stop();
    return false;
  }
  return true;
}

}  // namespace

std::optional<BlobSync::State::Push> BlobSync::State::next_push(const p2p::EndpointId& peer) {
  for (;;) {
    Outgoing next;
    std::optional<crdt::VersionVector> known;
    {
      std::lock_guard lock(tasks_mu);
      auto& q = outgoing[peer];
      if (q.empty()) {
        outgoing.erase(peer);
        return std::nullopt;
      }
      next = std::move(q.front());
      q.pop_front();
      // A document is pushed as it is when its turn comes, so later shipments
      // of it queued behind this one are already carried.
      while (next.source && !q.empty() && q.front().source == next.source) q.pop_front();
      if (auto it = acked.find(peer); it != acked.end()) known = it->second;
    }
    if (!next.source) return Push{BlobStreamKind::SnapshotPush, std::move(next.snapshot), std::nullopt};
    if (known) {
      auto out = next.source->changes_since(*known);
      if (out.version == *known) continue;  // nothing the peer lacks
      return Push{BlobStreamKind::UpdatePush, std::move(out.bytes), std::move(out.version)};
    }
    if (auto out = next.source->whole())
      return Push{BlobStreamKind::SnapshotPush, std::move(out->bytes), std::move(out->version)};
  }
}

void BlobSync::State::answered_push(const p2p::EndpointId& peer, const Push& push, bool taken) {
  if (!push.version) return;
  std::lock_guard lock(tasks_mu);
  if (taken)
    acked[peer] = *push.version;
  else
    acked.erase(peer);
}

void BlobSync::State::pusher(p2p::EndpointId peer, p2p::Connection conn, std::optional<Push> push,
                             std::optional<p2p::BiStream> sent) {
  if (!push) push = next_push(peer);
  while (push) {
    if (!sent)
      if (auto s = send_push(peer, conn, push->kind, push->bytes, p2p::kNoDeadline)) sent = std::move(*s);
    // The next push to this peer waits, so that it cannot be queued before this one.
    answered_push(peer, *push,
                  sent && answered(peer, push->kind, *sent, push->bytes.size(),
                                   std::chrono::milliseconds(answer_wait_ms.load())));
    sent.reset();
    push = next_push(peer);
  }
}

void BlobSync::State::offer(const Outgoing& entry) {
  std::vector<std::pair<p2p::EndpointId, p2p::Connection>> to;
  {
    std::shared_lock lock(peers_mu);
    to.assign(peers.begin(), peers.end());
  }
  for (auto& [id, conn] : to) {
    {
      std::lock_guard lock(tasks_mu);
      auto [it, fresh] = outgoing.try_emplace(id);
      it->second.push_back(entry);
      if (!fresh) continue;  // the peer's pusher takes it once the push before is answered
    }
    // A small push is written by the caller itself, so that an edit leaves at
    // once rather than when a new thread first runs; the peer's pusher waits
    // for the answer and sends whatever was queued meanwhile.
    auto push = next_push(id);
    if (!push) continue;
    std::optional<p2p::BiStream> sent;
    if (push->bytes.size() <= kSmallPush) {
      auto s = send_push(id, conn, push->kind, push->bytes, p2p::Clock::now());
      if (s) {
        sent = std::move(*s);
      } else if (s.error().kind != p2p::Error::Kind::Timeout) {
        answered_push(id, *push, false);
        push.reset();
      }  // else the peer allows no other stream right now: the pusher waits for one
    }
    auto first = std::make_shared<std::pair<std::optional<Push>, std::optional<p2p::BiStream>>>(std::move(push),
                                                                                                std::move(sent));
    spawn([this, id = id, conn = conn, first] { pusher(id, conn, std::move(first->first), std::move(first->second)); });
  }
}

void BlobSync::broadcast_snapshot(std::vector<std::uint8_t> snapshot) {
  set_project_snapshot(snapshot);
  state_->offer({std::move(snapshot), nullptr});
}

void BlobSync::broadcast_changes(std::shared_ptr<ChangeSource> source) {
  {
    std::unique_lock lock(state_->snapshot_mu);
    state_->source = source;
  }
  state_->offer({{}, std::move(source)});
}

void BlobSync::set_push_answer_wait(std::chrono::milliseconds wait) { state_->answer_wait_ms = wait.count(); }

void BlobSync::refetch(const p2p::EndpointId& peer) {
  auto* s = state_.get();
  {
    // One fetch at a time per peer: whatever asks meanwhile is answered by it.
    std::lock_guard lock(s->tasks_mu);
    if (!s->refetching.insert(peer).second) return;
  }
  s->spawn([this, s, peer] {
    auto got = fetch_snapshot(peer);
    {
      std::lock_guard lock(s->tasks_mu);
      s->refetching.erase(peer);
    }
    if (!got) {
      log()->warn("blob_sync: refetch from peer {} failed: {}", two(peer), got.error().to_string());
      return;
    }
    if (got->empty()) return;
    {
      std::lock_guard lock(s->pushed_mu);
      s->pushed.push_back(PushedProject{peer, false, std::move(*got)});
    }
    s->wake();
  });
}

void BlobSync::set_wake(std::function<void()> wake) {
  std::lock_guard lock(state_->wake_mu);
  state_->wake_fn = std::move(wake);
}

namespace {

CollabError sync_error(const p2p::Error& e) { return CollabError::sync(e.message); }

// Opens a stream, sends the request and finishes it.
std::expected<p2p::BiStream, CollabError> request(p2p::Connection& conn, std::span<const std::uint8_t> bytes) {
  auto s = conn.open_bi();
  if (!s) return std::unexpected(CollabError::connection_failed(s.error().message));
  if (auto st = s->send.write_all(bytes); !st) return std::unexpected(sync_error(st.error()));
  if (auto st = s->send.finish(); !st) return std::unexpected(sync_error(st.error()));
  return std::move(*s);
}

// BLAKE3 of a file in the blob folder, read without following links.
std::optional<Digest> hash_file(const fs::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) return std::nullopt;
  base::Blake3Hasher hasher;
  std::vector<std::uint8_t> buf(kChunk);
  while (true) {
    auto n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finalize();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CollabError> BlobSync::fetch_snapshot(const p2p::EndpointId& peer) {
  log()->info("[blob_sync.fetch_snapshot] start, peer={}", two(peer));
  auto conn = state_->connection(peer);
  if (!conn) return std::unexpected(CollabError::connection_failed("Peer not connected"));
  log()->info("[blob_sync.fetch_snapshot] have conn, opening bi-stream");
  const std::uint8_t kind = static_cast<std::uint8_t>(BlobStreamKind::SnapshotFetch);
  auto s = conn->open_bi();
  if (!s) return std::unexpected(CollabError::connection_failed(s.error().message));
  log()->info("[blob_sync.fetch_snapshot] bi-stream open, writing request byte");
  if (auto st = s->send.write_all(std::span(&kind, 1)); !st) return std::unexpected(sync_error(st.error()));
  if (auto st = s->send.finish(); !st) return std::unexpected(sync_error(st.error()));
  log()->info("[blob_sync.fetch_snapshot] request sent, waiting for response");
  auto bytes = s->recv.read_to_end(kMaxSnapshotBytes);
  if (!bytes) return std::unexpected(sync_error(bytes.error()));
  log()->debug("[blob_sync.fetch_snapshot] response received: {} bytes", bytes->size());
  log()->info("blob_sync: fetched project snapshot ({} bytes) from peer {}", bytes->size(), two(peer));
  return std::move(*bytes);
}

std::expected<void, CollabError> BlobSync::sync_from_peer(const p2p::EndpointId& peer) {
  auto conn = state_->connection(peer);
  if (!conn) return std::unexpected(CollabError::connection_failed("Peer not connected"));
  log()->info("[blob-sync] requesting manifest from peer {}", two(peer));
  const std::uint8_t manifest_kind = static_cast<std::uint8_t>(BlobStreamKind::ManifestRequest);
  auto ms = request(*conn, std::span(&manifest_kind, 1));
  if (!ms) return std::unexpected(ms.error());
  auto answer = ms->recv.read_to_end(kMaxManifestBytes);
  if (!answer) return std::unexpected(sync_error(answer.error()));
  if (answer->empty()) {
    log()->info("[blob-sync] peer has no files to sync");
    return {};
  }
  auto manifest = decode_manifest(*answer);
  if (!manifest) return std::unexpected(CollabError::serialization(compact::message(manifest.error())));
  log()->info("[blob-sync] received manifest with {} files from peer {}", manifest->size(), two(peer));

  std::optional<CollabError> first_failure;
  auto register_file = [&](const ManifestEntry& e, const fs::path& target, std::uint64_t size) {
    std::unique_lock lock(state_->files_mu);
    state_->files[e.hash] = SyncedFile{target.string(), e.name, e.hash, size};
  };
  for (const auto& e : *manifest) {
    const auto target = folder_ / sync_blobs::hex_encode(e.hash);
    // A blob already here counts only when its content still has its name's digest.
    if (auto have = hash_file(target); have && *have == e.hash) {
      log()->info("[blob-sync] already have blob {} for {}", two(e.hash), e.name);
      std::unique_lock lock(state_->files_mu);
      state_->files.try_emplace(e.hash, SyncedFile{target.string(), e.name, e.hash, e.size});
      continue;
    }
    log()->info("[blob-sync] downloading blob {} ({} bytes) for {}", two(e.hash), e.size, e.name);
    auto got = download(*conn, e, target);
    if (!got) {
      log()->warn("[blob-sync] blob {} for {} failed: {}", two(e.hash), e.name, got.error().to_string());
      if (!first_failure) first_failure = got.error();
      continue;
    }
    register_file(e, target, *got);
    log()->info("Received blob {} ({} bytes)", two(e.hash), *got);
  }
  {
    std::shared_lock lock(state_->files_mu);
    log()->info("[blob-sync] sync_from_peer complete; {} file(s) available locally", state_->files.size());
  }
  if (first_failure) return std::unexpected(*first_failure);
  return {};
}

std::expected<std::uint64_t, CollabError> BlobSync::download(p2p::Connection& conn, const ManifestEntry& e,
                                                             const fs::path& target) {
  std::vector<std::uint8_t> req{static_cast<std::uint8_t>(BlobStreamKind::BlobByHash)};
  auto s = conn.open_bi();
  if (!s) return std::unexpected(CollabError::connection_failed(s.error().message));
  if (auto st = s->send.write_all(req); !st) return std::unexpected(sync_error(st.error()));
  if (auto st = s->send.write_all(e.hash); !st) return std::unexpected(sync_error(st.error()));
  if (auto st = s->send.finish(); !st) return std::unexpected(sync_error(st.error()));

  std::array<std::uint8_t, 8> nonce{};
  platform::fill_random(nonce);
  const auto tmp = folder_ / (".incoming-" + sync_blobs::hex_encode(nonce));
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return std::unexpected(io_error(errno));
  auto abandon = [&](CollabError err) {
    ::unlink(tmp.c_str());
    s->recv.stop();
    return std::unexpected(std::move(err));
  };
  const std::uint64_t cap = std::max(kMaxBlobBytes, e.size);
  base::Blake3Hasher hasher;
  std::uint64_t total = 0;
  while (true) {
    auto part = s->recv.read_some(kChunk);
    if (!part) return abandon(sync_error(part.error()));
    if (part->empty()) break;
    total += part->size();
    if (total > cap) return abandon(CollabError::sync("blob longer than its limit"));
    hasher.update(*part);
    for (std::size_t off = 0; off < part->size();) {
      auto w = ::write(out.fd, part->data() + off, part->size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return abandon(io_error(errno));
      off += static_cast<std::size_t>(w);
    }
  }
  if (hasher.finalize() != e.hash) return abandon(CollabError::blob_transfer("Hash mismatch — corrupted transfer"));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(io_error(errno));
  return total;
}

std::map<std::string, std::string> BlobSync::available_files() const {
  std::shared_lock lock(state_->files_mu);
  std::map<std::string, std::string> out;
  for (const auto& [d, f] : state_->files)
    if (!f.name.empty()) out[f.name] = f.path;
  return out;
}

void BlobSync::close() { log()->info("Closing blob sync"); }

std::vector<SyncedFile> BlobSync::registry() const {
  std::shared_lock lock(state_->files_mu);
  std::vector<SyncedFile> out;
  for (const auto& [d, f] : state_->files) out.push_back(f);
  return out;
}

std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> BlobSync::drain_pushed() {
  std::vector<std::pair<p2p::EndpointId, std::vector<std::uint8_t>>> out;
  for (auto& p : drain_pushed_projects()) out.emplace_back(p.from, std::move(p.bytes));
  return out;
}

std::vector<PushedProject> BlobSync::drain_pushed_projects() {
  std::lock_guard lock(state_->pushed_mu);
  return std::exchange(state_->pushed, {});
}

}  // namespace ve::collab
