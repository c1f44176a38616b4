// Random mutations of valid snapshots and updates: every import either fails with an error
// or yields a document that works, and no import asks for an oversized allocation.
#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "snapshot_layout.hpp"
#include "ve/crdt/document.hpp"

namespace {
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};

void* tracked_alloc(std::size_t n) {
  if (g_tracking.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
    }
  }
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = tracked_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return tracked_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return tracked_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ve::crdt {
namespace {

void edit(Document& doc, std::mt19937& rng) {
  Map m = doc.get_map("project");
  List l = doc.get_list("waveform");
  MovableList ml = doc.get_movable_list("clips");
  Text t = doc.get_text("title");
  for (int i = 0; i < 40; ++i) {
    switch (rng() % 9) {
      case 0:
        (void)m.insert(std::string(1, static_cast<char>('a' + rng() % 6)), static_cast<std::int64_t>(rng()));
        break;
      case 1: (void)m.insert("s", std::string(rng() % 5, 'x')); break;
      case 2:
        if (auto sub = m.insert_map("sub")) (void)sub->insert("k", 1.5);
        break;
      case 3: (void)l.insert(rng() % (l.len() + 1), static_cast<double>(rng() % 100)); break;
      case 4:
        if (l.len()) (void)l.remove(rng() % l.len(), 1);
        break;
      case 5: (void)ml.insert(rng() % (ml.len() + 1), static_cast<std::int64_t>(i)); break;
      case 6:
        if (ml.len() > 1) (void)ml.move(rng() % ml.len(), rng() % ml.len());
        break;
      case 7: (void)t.insert(rng() % (t.len() + 1), "é😀a"); break;
      case 8:
        if (t.len()) (void)t.remove(rng() % t.len(), 1);
        break;
    }
    if (rng() % 8 == 0) doc.commit();
  }
  doc.commit();
}

struct Corpus {
  std::vector<Bytes> blobs;
  Bytes base;  // snapshot some update blobs build on
};

Corpus make_corpus() {
  std::mt19937 rng(11);
  Corpus c;
  Document a;
  edit(a, rng);
  c.base = a.export_snapshot();
  c.blobs.push_back(c.base);
  Document b = a.fork();
  const VersionVector shared = a.version_vector();
  edit(a, rng);
  edit(b, rng);
  c.blobs.push_back(a.export_updates(shared));
  c.blobs.push_back(b.export_updates(shared));
  (void)a.import(b.export_snapshot());
  c.blobs.push_back(a.export_snapshot());
  return c;
}

Bytes mutate(const Bytes& seed, const std::vector<Bytes>& all, std::mt19937& rng) {
  Bytes b = seed;
  static const std::uint8_t kInteresting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x10, 0x07, 0x05};
  for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
    if (b.empty()) b.push_back(0);
    const std::size_t at = rng() % b.size();
    switch (rng() % 7) {
      case 0: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: b[at] = kInteresting[rng() % sizeof kInteresting]; break;
      case 2: b[at] = static_cast<std::uint8_t>(rng()); break;
      case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
      case 4:
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + rng() % 8)));
        break;
      case 5: b.resize(at); break;
      case 6: {  // splice in a piece of another blob
        const Bytes& other = all[rng() % all.size()];
        const std::size_t from = rng() % other.size();
        const std::size_t len = std::min<std::size_t>(other.size() - from, 1 + rng() % 32);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                 other.begin() + static_cast<std::ptrdiff_t>(from + len));
        break;
      }
    }
  }
  return b;
}

// Whether the bytes are laid out as a checked snapshot, whatever their parts hold.
bool looks_checked(const Bytes& b) {
  if (b.size() < 14 || b[5] != 4) return false;
  const test::SnapshotLayout layout = test::layout_of(b);
  return layout.history_len <= b.size() && layout.state_at <= b.size();
}

// A document that imported something must hold together: its state reads, survives a
// round trip and takes new edits. (A state taken on trust round-trips on trust: sealed
// bytes are believed to be the history they claim.)
void check_usable(Document& doc, Trust trust = Trust::untrusted) {
  const DeepValue state = doc.deep_value();
  auto copy = Document::from_bytes(doc.export_snapshot(), {}, trust);
  ASSERT_TRUE(copy) << copy.error().message;
  ASSERT_EQ(copy->deep_value(), state);
  ASSERT_TRUE(doc.get_map("project").insert("after", true));
  ASSERT_TRUE(doc.get_text("title").insert(0, "x"));
  doc.commit();
}

TEST(CrdtFuzzTest, MutatedSnapshotsAndUpdatesNeverBreakAnImport) {
  const Corpus corpus = make_corpus();
  ImportLimits limits;
  limits.max_ops = 1 << 20;
  limits.max_placement_steps = 1 << 22;
  SCOPED_TRACE(ve::testing::fuzz::describe(20240601));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(20240601)));
  std::size_t accepted = 0, refused = 0, largest_input = 0;
  for (ve::testing::fuzz::Rounds iter_rounds(12000); iter_rounds.next();) {
    [[maybe_unused]] const int iter = static_cast<int>(iter_rounds.done() - 1);
    Bytes input = mutate(corpus.blobs[rng() % corpus.blobs.size()], corpus.blobs, rng);
    // Most mutated snapshots stop at their checksums; sealed again, as an attacker would,
    // they reach the history and state decoders.
    const bool sealed = rng() % 2 == 0 && looks_checked(input);
    if (sealed) test::reseal(input);
    largest_input = std::max(largest_input, input.size());
    const bool onto_base = rng() % 2 == 0;
    const Trust trust = rng() % 2 == 0 ? Trust::untrusted : Trust::own_file;
    Document doc;
    if (onto_base) {
      ASSERT_TRUE(doc.import(corpus.base));
    }
    const DeepValue before = doc.deep_value();
    const Bytes before_bytes = doc.export_snapshot();
    g_tracking = true;
    auto r = doc.import(input, limits, trust);
    g_tracking = false;
    if (r) {
      ++accepted;
      // From elsewhere, a snapshot's document is its history's, whatever its state says.
      if (trust == Trust::untrusted && !onto_base && looks_checked(input)) {
        const test::SnapshotLayout layout = test::layout_of(input);
        Document replay;
        ASSERT_TRUE(replay.import(std::span(input).subspan(layout.history_at, layout.history_len), limits));
        ASSERT_EQ(doc.deep_value(), replay.deep_value());
        ASSERT_EQ(doc.version_vector(), replay.version_vector());
      }
      check_usable(doc, trust);
      if (HasFatalFailure()) return;
    } else {
      ++refused;
      ASSERT_FALSE(r.error().message.empty());
      ASSERT_EQ(doc.deep_value(), before) << "a refused import changed the document";
      // Not even where it does not show: keys, empty containers, times and history.
      ASSERT_EQ(doc.export_snapshot(), before_bytes) << "a refused import left traces";
    }
  }
  // Both outcomes occur, so the mutations reach past the header checks.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 1000u);
  // Nothing allocates on the strength of a claimed count: the largest single request
  // stays within a small multiple of the input size.
  EXPECT_LT(g_largest.load(), std::max<std::size_t>(1 << 20, 64 * largest_input));
}

TEST(CrdtFuzzTest, RandomBytesAreRefused) {
  SCOPED_TRACE(ve::testing::fuzz::describe(5));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(5)));
  for (ve::testing::fuzz::Rounds iter_rounds(2000); iter_rounds.next();) {
    [[maybe_unused]] const int iter = static_cast<int>(iter_rounds.done() - 1);
    Bytes input(rng() % 64);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    if (rng() % 2 && input.size() >= 6) {  // a valid header, random body
      input[0] = 'V', input[1] = 'C', input[2] = 'R', input[3] = 'D', input[4] = 1, input[5] = 1 + rng() % 2;
    }
    Document doc;
    auto r = doc.import(input);
    if (r) check_usable(doc);
  }
}

}  // namespace
}  // namespace ve::crdt
