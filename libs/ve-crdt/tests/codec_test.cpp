// The binary encoding: exact round trips, and refusal of anything malformed or oversized.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "snapshot_layout.hpp"
#include "test_util.hpp"
#include "ve/crdt/document.hpp"

namespace ve::crdt {
namespace {

using test::get_container;
using test::get_value;

// Builds the document that several tests share, from values an encoding easily loses: the integer
// extremes, NaN, negative zero, a removed key, nested containers, and deleted elements in both
// kinds of list. Two commits split the history, which ImportCapsAreEnforced relies on for its cap
// of one change.
Document sample_document() {
  Document doc;
  Map m = doc.get_map("project");
  EXPECT_TRUE(m.insert("name", std::string("Film")));
  EXPECT_TRUE(m.insert("min", std::numeric_limits<std::int64_t>::min()));
  EXPECT_TRUE(m.insert("max", std::numeric_limits<std::int64_t>::max()));
  EXPECT_TRUE(m.insert("nan", std::nan("")));
  EXPECT_TRUE(m.insert("negzero", -0.0));
  EXPECT_TRUE(m.insert("bytes", Bytes{0, 1, 255}));
  EXPECT_TRUE(m.insert("null", Null{}));
  EXPECT_TRUE(m.insert("gone", true));
  // The removed key stays in the state as a tombstone entry, so the snapshot covers map entries
  // that are no longer live.
  EXPECT_TRUE(m.remove("gone"));
  auto clips = m.insert_movable_list("clips");
  for (int i = 0; i < 3; ++i) {
    auto clip = clips->insert_map(static_cast<std::size_t>(i));
    EXPECT_TRUE(clip->insert("id", std::string("clip") + std::to_string(i)));
    auto text = clip->insert_text("text");
    EXPECT_TRUE(text->insert(0, "tïtle 😀"));
  }
  doc.commit();
  EXPECT_TRUE(clips->move(0, 2));
  EXPECT_TRUE(clips->remove(1, 1));
  auto wave = m.insert_list("waveform");
  // Multiples of 0.5 up to 49.5 are exact in float32, so the state section writes them as packed
  // arrays instead of value by value.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(wave->insert(static_cast<std::size_t>(i), i * 0.5));
  // Removed elements keep their place in the sequence, so the state needs at least one hidden run
  // between visible ones.
  EXPECT_TRUE(wave->remove(10, 20));
  doc.commit();
  return doc;
}

// Loads with the default trust, which replays the history, and compares the result with the source
// both as values and as bytes.
TEST(CodecTest, SnapshotsRoundTripExactly) {
  Document doc = sample_document();
  const Bytes snap = doc.export_snapshot();
  auto copy = Document::from_bytes(snap);
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(copy->deep_value(), doc.deep_value());
  EXPECT_EQ(copy->version_vector(), doc.version_vector());
  EXPECT_EQ(copy->frontiers(), doc.frontiers());
  EXPECT_EQ(copy->change_count(), doc.change_count());
  // Byte equality asks more than equal values: the state section written from the replayed
  // document must also repeat the same key, container, entry and peer order.
  EXPECT_EQ(copy->export_snapshot(), snap);  // the history is carried unchanged

  Map m = copy->get_map("project");
  EXPECT_EQ(get_value<std::int64_t>(m.get("min")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(get_value<std::int64_t>(m.get("max")), std::numeric_limits<std::int64_t>::max());
  // NaN differs from itself and -0.0 equals 0.0, so these two need isnan and signbit; a plain
  // comparison would fail on the first and prove nothing about the second.
  EXPECT_TRUE(std::isnan(get_value<double>(m.get("nan"))));
  EXPECT_TRUE(std::signbit(get_value<double>(m.get("negzero"))));
  EXPECT_FALSE(m.contains("gone"));
  MovableList clips = get_container<MovableList>(m.get("clips"));
  ASSERT_EQ(clips.len(), 2u);
  EXPECT_EQ(get_container<Text>(get_container<Map>(clips.get(0)).get("text")).to_string(), "tïtle 😀");
}

// An update holds the changes past a given version vector, so it imports only where the changes it
// builds on are already present. The fork has them and applies one change; the empty document does
// not.
TEST(CodecTest, UpdatesCarryOnlyWhatTheVersionLacks) {
  Document a;
  ASSERT_TRUE(a.get_map("m").insert("x", std::int64_t{1}));
  a.commit();
  Document b = a.fork();
  const VersionVector shared = a.version_vector();
  ASSERT_TRUE(a.get_map("m").insert("y", std::int64_t{2}));
  a.commit();
  const Bytes delta = a.export_updates(shared);
  EXPECT_LT(delta.size(), a.export_snapshot().size());
  auto r = b.import(delta);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->applied, 1u);
  EXPECT_EQ(b.deep_value(), a.deep_value());
  // With empty tables the layout Blob writes takes 10 bytes: four of magic, version, kind, and
  // zero counts for peers, strings, containers and changes.
  EXPECT_TRUE(a.export_updates(a.version_vector()).size() < 16u);  // nothing to send

  Document unrelated;
  auto refused = unrelated.import(delta);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::missing_dependency);
}

// Tries each proper prefix of a snapshot and then one byte too many, under both kinds of load. By
// default any damage refuses the bytes; an own-file load needs only an intact history, and reports
// why it set the state aside.
TEST(CodecTest, EveryTruncationAndTrailingByteIsRefused) {
  Document doc = sample_document();
  const Bytes snap = doc.export_snapshot();
  const test::SnapshotLayout layout = test::layout_of(snap);
  for (std::size_t n = 0; n < snap.size(); ++n) {
    auto r = Document::from_bytes(std::span(snap.data(), n));
    ASSERT_FALSE(r) << "prefix of " << n << " bytes was accepted";
    EXPECT_EQ(r.error().kind, ErrorKind::malformed) << n;
    // The program's own file, cut inside its state, still opens: from its history.
    Document own;
    auto loaded = own.import(std::span(snap.data(), n), {}, Trust::own_file);
    // The history ends before state_at, so a prefix of exactly that length, with no state at all,
    // is the shortest that opens.
    EXPECT_EQ(loaded.has_value(), n >= layout.state_at) << n;
    if (!loaded) continue;
    EXPECT_EQ(loaded->state_rebuilt, "the state does not match its checksum") << n;
    EXPECT_EQ(own.deep_value(), doc.deep_value()) << n;
  }
  Bytes longer = snap;
  // The state section comes last, so a byte added to the file counts as part of it and breaks its
  // checksum before anything is decoded.
  longer.push_back(0);
  auto r = Document::from_bytes(longer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "malformed document encoding: the state does not match its checksum");
  // With fresh checksums the extra byte reaches the state decoder, which reads the peer table to
  // the end of the section and finds a byte left after the last id.
  test::reseal(longer);
  r = Document::from_bytes(longer, {}, Trust::own_file);
  ASSERT_TRUE(r);  // from the history: the state section, sealed or not, failed to decode
  EXPECT_EQ(r->deep_value(), doc.deep_value());
  Document own;
  // from_bytes returns just the document; the reason for the rebuild is in the status that import
  // returns.
  auto status = own.import(longer, {}, Trust::own_file);
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->state_rebuilt);
  EXPECT_NE(status->state_rebuilt->find("trailing"), std::string::npos) << *status->state_rebuilt;
}

// Byte 4 holds the format version and bytes 0 to 3 the magic. An unknown version has an error kind
// of its own, so a caller can tell a different format from damaged bytes.
TEST(CodecTest, TheFormatVersionIsChecked) {
  Bytes snap = sample_document().export_snapshot();
  snap[4] = 2;
  auto r = Document::from_bytes(snap);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::unsupported_version);
  // The version goes back to 1 first, so that the magic alone is wrong and decides the error.
  snap[4] = 1;
  snap[0] = 'X';
  r = Document::from_bytes(snap);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::malformed);
}

// Each cap is set just low enough for the sample document to exceed it while the others keep their
// defaults, so the limit_exceeded error can only come from the cap under test.
TEST(CodecTest, ImportCapsAreEnforced) {
  Document doc = sample_document();
  const Bytes snap = doc.export_snapshot();
  struct Case {
    const char* what;
    ImportLimits limits;
  };
  ImportLimits bytes, ops, changes, steps;
  bytes.max_bytes = snap.size() - 1;
  // The waveform alone takes 100 inserts, well past 50 operations.
  ops.max_ops = 50;
  changes.max_changes = 1;
  Case cases[] = {{"bytes", bytes}, {"operations", ops}, {"changes", changes}};
  for (const auto& c : cases) {
    auto r = Document::from_bytes(snap, c.limits);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, ErrorKind::limit_exceeded) << c.what;
  }
  // The same bytes pass under default limits, which shows that the refusals above came from the
  // lowered caps.
  EXPECT_TRUE(Document::from_bytes(snap, ImportLimits{}));

  // Placing concurrent inserts: many peers inserting at the front concurrently makes each
  // later arrival pass over the earlier ones.
  Document base;
  ASSERT_TRUE(base.get_list("l").push(std::int64_t{0}));
  base.commit();
  Document merged = base.fork();
  for (int i = 0; i < 20; ++i) {
    // Each peer forks from the base and not from the merged document, so no peer has seen
    // another's inserts and all twenty are concurrent at the front.
    Document peer = base.fork();
    for (int j = 0; j < 5; ++j) ASSERT_TRUE(peer.get_list("l").insert(0, std::int64_t{j}));
    ASSERT_TRUE(merged.import(peer.export_snapshot()));
  }
  // The program's own snapshot loaded into an empty document places nothing: its state
  // comes as it stands. Replaying the same history, as every snapshot from elsewhere is,
  // does the placing.
  steps.max_placement_steps = 10;
  EXPECT_TRUE(Document::from_bytes(merged.export_snapshot(), steps, Trust::own_file));
  // Updates since an empty version vector hold the whole history, so both encodings replay the
  // same operations and meet the same cap on placement steps.
  for (const Bytes& bytes : {merged.export_updates(VersionVector{}), merged.export_snapshot()}) {
    auto r = Document::from_bytes(bytes, steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::limit_exceeded);
  }
}

// ---- hand-made encodings ----------------------------------------------------------------

class Blob {
 public:
  // Builds an encoding of changes byte by byte without using Writer, so a change to the wire
  // format shows up as a failing test. The methods return the blob for chaining and check nothing,
  // which lets a case write wrong bytes on purpose. The kind is the byte at index 5, which
  // state_snapshot later overwrites.
  explicit Blob(std::uint8_t version = 1) {
    for (char c : std::string_view("VCRD")) out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(version);
    out.push_back(2);  // updates
  }
  Blob& u8(std::uint8_t b) {
    out.push_back(b);
    return *this;
  }
  // LEB128, low seven bits first, with the top bit set on all bytes but the last: 300 becomes AC
  // 02.
  Blob& v(std::uint64_t x) {
    while (x >= 0x80) {
      out.push_back(static_cast<std::uint8_t>(x | 0x80));
      x >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(x));
    return *this;
  }
  // A count, then each id as 8 bytes little-endian. Later fields name a peer by its index here,
  // not by its id.
  Blob& peers(std::initializer_list<std::uint64_t> ids) {
    v(ids.size());
    for (std::uint64_t id : ids) {
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    }
    return *this;
  }
  Blob& str(std::string_view s) {
    v(s.size());
    for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  // Root names and map keys share this one table and are referred to by index.
  Blob& strings(std::initializer_list<std::string_view> ss) {
    v(ss.size());
    for (auto s : ss) str(s);
    return *this;
  }
  // The kind byte carries the 0x10 root flag, followed by the index of the root's name. A root
  // needs no creating operation.
  Blob& root(ContainerKind kind, std::uint64_t name) { return u8(0x10 | static_cast<std::uint8_t>(kind)).v(name); }
  // A container that is not a root is named by the operation that made it, as peer index and
  // counter. The state section adds a nesting depth here; this table of the history has none.
  Blob& normal(ContainerKind kind, std::uint64_t peer, std::uint64_t counter) {
    return u8(static_cast<std::uint8_t>(kind)).v(peer).v(counter);
  }
  // Change header up to its operation count.
  Blob& change(std::uint64_t peer, std::uint64_t start, std::uint64_t lamport,
               std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> deps, std::uint64_t ops) {
    // Peer index, first counter, Lamport time, then each dependency as peer index and counter. The
    // caller must append as many operations as it announces, or the reader takes whatever follows
    // for operations.
    v(peer).v(start).v(lamport).v(deps.size());
    for (auto [p, c] : deps) v(p).v(c);
    return v(ops);
  }
  Blob& set_i64(std::uint64_t container, std::uint64_t key, std::int64_t value) {
    // Tag 1 is a map set and tag 4 an integer, zigzag coded so that small negative numbers stay
    // short: 5 is written as 10, -1 as 1 and -7 as 13.
    return v(container).u8(1).v(key).u8(4).v((static_cast<std::uint64_t>(value) << 1) ^
                                             static_cast<std::uint64_t>(value >> 63));
  }
  Bytes out;
};

constexpr std::uint64_t kP = 0x1111, kQ = 0x2222;

// peers [kP, kQ], strings ["r", "k"], one root container of `kind`.
Blob header(ContainerKind kind = ContainerKind::map) {
  // Stops before the change count, which the caller writes next. kQ has index 1 and makes no
  // change unless a case adds one, so kQ can also serve as a peer whose operations are absent.
  Blob b;
  b.peers({kP, kQ}).strings({"r", "k"}).v(1).root(kind, 0);
  return b;
}

TEST(CodecTest, AHandMadeEncodingImports) {
  Blob b = header();
  // One change by kP with first counter 0, time 0, no dependencies and one operation: set key 1,
  // "k", to 5 in container 0.
  b.v(1).change(0, 0, 0, {}, 1).set_i64(0, 1, 5);
  Document doc;
  auto r = doc.import(b.out);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(get_value<std::int64_t>(doc.get_map("r").get("k")), 5);
  EXPECT_EQ(doc.version_vector().get(kP), 1u);
}

// Each case spoils one thing in an otherwise plausible encoding and imports it into a document
// with a committed change of its own. Besides the error kind, the test checks that the refused
// import left no trace and that the document can still be edited, exported and loaded.
TEST(CodecTest, MalformedOrInconsistentEncodingsAreRefusedAndLeaveTheDocumentAlone) {
  struct Case {
    const char* what;
    std::function<Blob()> make;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"unknown container",
       [] {
         Blob b;
         // The container claims to be made by kP's operation 99, but the change holds only
         // operation 0.
         b.peers({kP}).strings({"k"}).v(1).normal(ContainerKind::map, 0, 99);
         b.v(1).change(0, 0, 0, {}, 1).set_i64(0, 0, 1);
         return b;
       },
       ErrorKind::unknown_reference},
      {"map write on a list",
       [] {
         Blob b = header(ContainerKind::list);
         // Container 0 is a list here, so a map set does not apply to it.
         b.v(1).change(0, 0, 0, {}, 1).set_i64(0, 1, 1);
         return b;
       },
       ErrorKind::malformed},
      {"insert after an unknown element",
       [] {
         Blob b = header(ContainerKind::list);
         // Tag 3 inserts into a list. Where small_history writes 0 for the front, this names an
         // element with counter 50, which the single operation of this history cannot have made.
         b.v(1).change(0, 0, 0, {}, 1).v(0).u8(3).v(1).v(50).v(1).u8(0);
         return b;
       },
       ErrorKind::unknown_reference},
      {"delete of an unknown element",
       [] {
         Blob b = header(ContainerKind::text);
         // Tag 5 deletes the element with counter 7 of peer index 0 from a text that nothing was
         // ever inserted into.
         b.v(1).change(0, 0, 0, {}, 1).v(0).u8(5).v(1).v(0).v(7).v(1);
         return b;
       },
       ErrorKind::unknown_reference},
      {"text that is not UTF-8",
       [] {
         Blob b = header(ContainerKind::text);
         // The byte FF cannot occur anywhere in UTF-8.
         b.v(1).change(0, 0, 0, {}, 1).v(0).u8(4).v(0).str("\xff");
         return b;
       },
       ErrorKind::malformed},
      {"a time not after a dependency",
       [] {
         Blob b = header();
         b.v(2).change(0, 0, 5, {}, 1).set_i64(0, 1, 1);
         // kQ's change depends on kP's operation at time 5 but claims time 3. A change must be
         // later than what it depends on, or the order of Lamport times would contradict cause and
         // effect.
         b.change(1, 0, 3, {{0, 0}}, 1).set_i64(0, 1, 2);
         return b;
       },
       ErrorKind::malformed},
      {"a change depending on itself",
       [] {
         Blob b = header();
         // The dependency names peer index 0 and counter 0, which is the operation this change
         // itself makes.
         b.v(1).change(0, 0, 0, {{0, 0}}, 1).set_i64(0, 1, 1);
         return b;
       },
       ErrorKind::malformed},
      {"a missing dependency",
       [] {
         Blob b = header();
         // Operation 4 of kQ is neither in this encoding nor in the document.
         b.v(1).change(0, 0, 9, {{1, 4}}, 1).set_i64(0, 1, 1);
         return b;
       },
       ErrorKind::missing_dependency},
      {"a gap in a peer's changes",
       [] {
         Blob b = header();
         // The change starts at counter 3 while operations 0 to 2 of kP are unknown, so a peer's
         // own earlier changes count as a dependency without being listed.
         b.v(1).change(0, 3, 0, {}, 1).set_i64(0, 1, 1);
         return b;
       },
       ErrorKind::missing_dependency},
      {"overlapping changes of one peer",
       [] {
         Blob b = header();
         // Two operations take counters 0 and 1; the next change of the same peer starts at 1
         // again, which would give two operations one id.
         b.v(2).change(0, 0, 0, {}, 2).set_i64(0, 1, 1).set_i64(0, 1, 2);
         b.change(0, 1, 1, {}, 1).set_i64(0, 1, 3);
         return b;
       },
       ErrorKind::malformed},
      {"a count larger than the input",
       [] {
         Blob b;
         // The first number after the header is the peer count. 2^60 peers of 8 bytes each cannot
         // fit in the input, so the count has to be refused before memory is reserved for it.
         b.v(std::uint64_t{1} << 60);
         return b;
       },
       ErrorKind::malformed},
      {"an unknown value tag",
       [] {
         Blob b = header();
         // Value tag 9 is the tombstone, which only the state section may use; as the value of a
         // map set it is unknown.
         b.v(1).change(0, 0, 0, {}, 1).v(0).u8(1).v(1).u8(9);
         return b;
       },
       ErrorKind::malformed},
      {"an unknown operation tag",
       [] {
         Blob b = header();
         b.v(1).change(0, 0, 0, {}, 1).v(0).u8(42);
         return b;
       },
       ErrorKind::malformed},
      {"a peer index out of range",
       [] {
         Blob b = header();
         // The table has two peers, so index 5 points past its end.
         b.v(1).change(5, 0, 0, {}, 1).set_i64(0, 1, 1);
         return b;
       },
       ErrorKind::malformed},
      {"counters past 32 bits",
       [] {
         Blob b = header();
         // The operation takes the highest 32-bit counter, which leaves no 32-bit number for the
         // one after it.
         b.v(1).change(0, 0xFFFFFFFFull, 0, {}, 1).set_i64(0, 1, 1);
         return b;
       },
       ErrorKind::malformed},
      {"a change without operations",
       [] {
         Blob b = header();
         b.v(1).change(0, 0, 0, {}, 0);
         return b;
       },
       ErrorKind::malformed},
      {"a varint longer than 64 bits",
       [] {
         Blob b;
         // A 64-bit number takes at most ten bytes, and the tenth has room for one bit. FF there
         // overflows, so the reader stops before the eleventh byte.
         for (int i = 0; i < 10; ++i) b.u8(0xFF);
         b.u8(0x01);
         return b;
       },
       ErrorKind::malformed},
      {"containers nested past the cap",
       [] {
         // One change creating a chain of maps, each inside the previous.
         constexpr std::uint64_t kDepth = kMaxNestingDepth + 1;
         Blob b;
         b.peers({kP}).strings({"r", "c"}).v(kDepth).root(ContainerKind::map, 0);
         // Container i + 1 is made by operation i, which puts container i at depth i + 1. The last
         // one listed is therefore one level past kMaxNestingDepth.
         for (std::uint64_t i = 0; i + 1 < kDepth; ++i) b.normal(ContainerKind::map, 0, i);
         b.v(1).change(0, 0, 0, {}, kDepth);
         // Operation i sets "c" in container i to a new map: tag 1 for the set, key index 1, value
         // tag 7 for a container and kind 0 for a map.
         for (std::uint64_t i = 0; i < kDepth; ++i) b.v(i).u8(1).v(1).u8(7).u8(0);
         return b;
       },
       ErrorKind::limit_exceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Document doc;
    ASSERT_TRUE(doc.get_map("r").insert("k", std::int64_t{-1}));
    doc.commit();
    const DeepValue before = doc.deep_value();
    const VersionVector vv = doc.version_vector();
    const Bytes snapshot = doc.export_snapshot();
    auto r = doc.import(c.make().out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    EXPECT_EQ(doc.deep_value(), before);
    // Equal values could still hide changed stamps or leftover history; equal snapshot bytes rule
    // those out as well.
    EXPECT_EQ(doc.export_snapshot(), snapshot);
    EXPECT_EQ(doc.version_vector(), vv);
    EXPECT_EQ(doc.change_count(), 1u);
    // The document still works afterwards.
    ASSERT_TRUE(doc.get_map("r").insert("after", true));
    doc.commit();
    EXPECT_TRUE(Document::from_bytes(doc.export_snapshot()));
  }
}

// The first change is valid and can be applied before the second turns out to be bad, so refusing
// the import means taking the first one back.
TEST(CodecTest, ARefusedChangeUndoesTheValidOnesBeforeIt) {
  Blob b;
  b.peers({kP, kQ}).strings({"r", "k"}).v(2).root(ContainerKind::map, 0).normal(ContainerKind::list, 1, 77);
  b.v(2).change(0, 0, 0, {}, 1).set_i64(0, 1, 1);
  b.change(1, 0, 1, {{0, 0}}, 1).v(1).u8(3).v(0).v(1).u8(0);  // into a list nobody made
  Document doc;
  auto r = doc.import(b.out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::unknown_reference);
  // An empty version vector and no changes show that the history was undone along with the value.
  EXPECT_TRUE(doc.version_vector().empty());
  EXPECT_EQ(doc.change_count(), 0u);
  EXPECT_FALSE(doc.get_map("r").contains("k"));

  // The same into a document whose map the valid change overwrites: the map comes back.
  Document held;
  ASSERT_TRUE(held.get_map("r").insert("k", std::int64_t{-1}));
  held.commit();
  const Bytes snapshot = held.export_snapshot();
  Blob late;
  late.peers({kP, kQ}).strings({"r", "k"}).v(2).root(ContainerKind::map, 0).normal(ContainerKind::list, 1, 77);
  // Undoing this write cannot simply drop the entry: it replaced an older value, which has to
  // return together with its stamp for the snapshot bytes below to match.
  late.v(2).change(0, 0, 100, {}, 1).set_i64(0, 1, 1);  // a later time: it wins the key
  late.change(1, 0, 101, {{0, 0}}, 1).v(1).u8(3).v(0).v(1).u8(0);
  ASSERT_FALSE(held.import(late.out));
  EXPECT_EQ(get_value<std::int64_t>(held.get_map("r").get("k")), -1);
  EXPECT_EQ(held.export_snapshot(), snapshot);
}

// Imports 50000 changes that know nothing of each other, then one that depends on them all. Cost
// per change that grew with the number of heads would make the work quadratic here.
TEST(CodecTest, ManyConcurrentPeersAndAChangeJoiningThemAllImport) {
  // Bookkeeping per change must not grow with the number of concurrent heads.
  constexpr std::uint64_t kPeers = 50000;
  Blob b;
  b.v(kPeers);
  // Ids are the index plus one, so peer index 0 has id 1, the id expected in the frontiers below.
  for (std::uint64_t p = 0; p < kPeers; ++p) {
    for (int i = 0; i < 8; ++i) b.u8(static_cast<std::uint8_t>((p + 1) >> (8 * i)));
  }
  b.strings({"r", "k"}).v(1).root(ContainerKind::map, 0);
  b.v(kPeers + 1);
  for (std::uint64_t p = 0; p < kPeers; ++p) b.change(p, 0, 0, {}, 1).set_i64(0, 1, static_cast<std::int64_t>(p));
  // The joining change's header, spelled out because change() takes its dependencies as a fixed
  // initializer list: peer index 0, counter 1, time 1 and kPeers dependencies.
  b.v(0).v(1).v(1).v(kPeers);
  for (std::uint64_t p = 0; p < kPeers; ++p) b.v(p).v(0);
  // Time 1 is later than the time 0 of the other writes, so -7 wins the key whatever the peer ids
  // are.
  b.v(1).set_i64(0, 1, -7);
  Document doc;
  auto r = doc.import(b.out);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->applied, kPeers + 1);
  EXPECT_EQ(doc.version_vector().size(), kPeers);
  // All the concurrent heads are dependencies of the joining change, so its single operation,
  // counter 1 of peer id 1, is the one head left.
  EXPECT_EQ(doc.frontiers(), (std::vector<OpId>{{1, 1}}));
  EXPECT_EQ(get_value<std::int64_t>(doc.get_map("r").get("k")), -7);
}

// ---- hand-made snapshots with state --------------------------------------------------

// One change of kP: root map "r" gets a map under "k" (op 0) holding "k" = 5 (op 1); root
// list "l" gets 1, 2, 3 (ops 2-4); three removals of an absent key "l" (ops 5-7) leave room
// for containers that the state may hold beyond what the history names.
Blob small_history() {
  Blob b;
  b.peers({kP}).strings({"r", "k", "l"});
  // Container indices used below: 0 is the root map "r", 1 the map made by kP's operation 0, and 2
  // the root list "l".
  b.v(3).root(ContainerKind::map, 0).normal(ContainerKind::map, 0, 0).root(ContainerKind::list, 2);
  // Six operations are announced although eight counters are used, because the insert of three
  // values is one entry that takes counters 2 to 4.
  b.v(1).change(0, 0, 0, {}, 6);
  b.v(0).u8(1).v(1).u8(7).u8(0);  // map set, key "k", a new map
  b.set_i64(1, 1, 5);
  b.v(2).u8(3).v(0).v(3).u8(4).v(2).u8(4).v(4).u8(4).v(6);  // insert 1, 2, 3 at the front
  // Tag 2 removes key index 2, "l", from the inner map, which never held it. Each removal still
  // uses up a counter, and that raises the number of elements the state may claim.
  for (int i = 0; i < 3; ++i) b.v(1).u8(2).v(2);
  return b;
}

// The parts of a state section; each case spoils one.
struct StateParts {
  // The defaults describe the state that small_history leads to. They use five of the eight
  // elements allowed: one entry in each map and three in the list, which leaves three for `extra`.
  std::vector<std::uint8_t> root_map{0x10, 0x00};  // root map "r"
  // One entry under key index 1, stamped with kP's operation 0, whose value is container index 1.
  // The child must therefore stay the second container written.
  std::function<void(Blob&)> root_entries = [](Blob& b) { b.v(1).v(1).v(0).v(0).v(0).u8(7).v(1); };
  std::function<void(Blob&)> child = [](Blob& b) {
    b.u8(0).v(0).v(0).v(2);                  // map made by kP@0, depth 2
    b.v(1).v(1).v(0).v(1).v(0).u8(4).v(10);  // "k" = 5, stamped kP@1
  };
  std::function<void(Blob&)> list = [](Blob& b) {
    b.u8(0x11).v(2);                        // root list "l"
    b.v(3).v(1).v(0).v(2).v(0).v(3).u8(1);  // 3 elements: one visible run from kP@2
    b.u8(4).v(2).u8(4).v(4).u8(4).v(6);
  };
  std::vector<std::function<void(Blob&)>> extra;  // containers after the three
  std::function<void(Blob&)> peers = [](Blob& b) { b.peers({kP}); };
  std::vector<std::string_view> keys{"r", "k", "l"};
};

// Assembles the parts into a state section, pairs it with small_history and seals both with
// matching checksums, so a spoiled part gets past the checksum and is met by the decoder.
Bytes state_snapshot(const StateParts& p) {
  Blob state;
  // Blob's constructor writes the header of a changes encoding; the state section has none and
  // starts with the peer table's offset.
  state.out.clear();
  for (int i = 0; i < 8; ++i) state.u8(0);  // the peer table's place, filled in below
  state.v(p.keys.size());
  for (auto k : p.keys) state.str(k);
  state.v(3 + p.extra.size());
  for (std::uint8_t c : p.root_map) state.u8(c);
  p.root_entries(state);
  p.child(state);
  p.list(state);
  for (const auto& e : p.extra) e(state);
  // The blob holds nothing but this section, so its size is already the offset from the section's
  // start that the decoder expects.
  const std::uint64_t at = state.out.size();
  for (int i = 0; i < 8; ++i) state.out[i] = static_cast<std::uint8_t>(at >> (8 * i));
  p.peers(state);

  Blob history = small_history();
  history.out[5] = 1;  // a snapshot's history
  return test::sealed_snapshot(history.out, state.out);
}

// Shows that the unspoiled parts are accepted as they stand, without which the refusals in
// InconsistentStatesAreNotUsed would prove little. The loaded document must also equal one that
// replays the same history.
TEST(CodecTest, AHandMadeSnapshotWithStateLoadsAsItsHistoryReplays) {
  const Bytes snap = state_snapshot(StateParts{});
  Document own;
  auto status = own.import(snap, {}, Trust::own_file);
  ASSERT_TRUE(status) << status.error().message;
  // The message dereferences the optional only when the check fails, and that is when it holds a
  // reason.
  EXPECT_FALSE(status->state_rebuilt) << *status->state_rebuilt;
  auto loaded = Document::from_bytes(snap, {}, Trust::own_file);
  ASSERT_TRUE(loaded) << loaded.error().message;
  Document replayed;
  ASSERT_TRUE(replayed.import(small_history().out));
  EXPECT_EQ(loaded->deep_value(), replayed.deep_value());
  EXPECT_EQ(loaded->version_vector(), replayed.version_vector());
  EXPECT_EQ(loaded->frontiers(), replayed.frontiers());
  EXPECT_EQ(get_value<std::int64_t>(get_container<Map>(loaded->get_map("r").get("k")).get("k")), 5);
  EXPECT_EQ(get_value<std::int64_t>(loaded->get_list("l").get(2)), 3);

  // The history comes along: a document that had nothing learns everything from it.
  Document other;
  ASSERT_TRUE(other.get_map("x").insert("y", true));
  ASSERT_TRUE(other.import(loaded->export_updates(other.version_vector())));
  EXPECT_EQ(get_value<std::int64_t>(other.get_list("l").get(0)), 1);
}

// A state section that does not hold together is never used, even where its checksum
// holds: the document comes from the history, and the trusted load says why.
TEST(CodecTest, InconsistentStatesAreNotUsed) {
  using B = Blob&;
  struct Case {
    const char* what;
    std::function<void(StateParts&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"a container holding an earlier one",
       [](StateParts& p) { p.root_entries = [](B b) { b.v(1).v(1).v(0).v(0).v(0).u8(7).v(0); }; },
       "holds an earlier one"},
      {"a container held twice",
       [](StateParts& p) {
         // Keys "k" and "l" both hold container 1. The second finds its expected depth already
         // set, which would give one container two parents.
         p.root_entries = [](B b) { b.v(2).v(1).v(0).v(0).v(0).u8(7).v(1).v(2).v(0).v(0).v(0).u8(7).v(1); };
       },
       "held twice"},
      {"a depth that does not follow the holder's",
       [](StateParts& p) { p.child = [](B b) { b.u8(0).v(0).v(0).v(3).v(0); }; }, "depth does not match"},
      {"a depth past the cap",
       [](StateParts& p) { p.child = [](B b) { b.u8(0).v(0).v(0).v(kMaxNestingDepth + 1).v(0); }; },
       "bad nesting depth"},
      {"a key index out of range",
       [](StateParts& p) { p.root_entries = [](B b) { b.v(1).v(9).v(0).v(0).v(0).u8(7).v(1); }; },
       "key index out of range"},
      {"a key listed twice in a map",
       [](StateParts& p) {
         // Both entries use key index 1 with the same stamp and a null value, so the second finds
         // the key already in the map.
         p.child = [](B b) { b.u8(0).v(0).v(0).v(2).v(2).v(1).v(0).v(1).v(0).u8(0).v(1).v(0).v(1).v(0).u8(0); };
       },
       "map key listed twice"},
      {"a key listed twice in the key table",
       [](StateParts& p) {
         // Keys are looked up by name as well as by index, so one name at two indices would make
         // the lookup ambiguous.
         p.keys = {"r", "k", "k"};
       },
       "key listed twice"},
      {"a root listed twice", [](StateParts& p) { p.extra.push_back([](B b) { b.u8(0x11).v(2).v(0).v(0); }); },
       "root listed twice"},
      {"element ids that overlap",
       [](StateParts& p) {
         p.list = [](B b) {
           // The first run covers counters 2 and 3 and the second claims 3 again. The lengths
           // still add up to three, so the sum check passes and the clash shows only when the
           // sequence is built.
           b.u8(0x11).v(2).v(3).v(2).v(0).v(2).v(0).v(2).u8(1).v(0).v(3).v(0).v(1).u8(1);
           b.u8(4).v(2).u8(4).v(4).u8(4).v(6);
         };
       },
       "appears twice"},
      {"runs that do not add up",
       [](StateParts& p) {
         // Three elements are announced, but the single run has length 2.
         p.list = [](B b) { b.u8(0x11).v(2).v(3).v(1).v(0).v(2).v(0).v(2).u8(1).u8(4).v(2).u8(4).v(4).u8(4).v(6); };
       },
       "do not add up"},
      {"more elements than the history made",
       [](StateParts& p) {
         p.list = [](B b) {
           // The two map entries leave six of the eight elements, and the list asks for seven. The
           // null values below are there in full, so the element budget refuses the list and not
           // the check of the count against the input.
           b.u8(0x11).v(2).v(7).v(1).v(0).v(2).v(0).v(7).u8(1);
           for (int i = 0; i < 7; ++i) b.u8(0);
         };
       },
       "more elements than its history made"},
      {"map entries the history did not make",
       [](StateParts& p) {
         p.extra.push_back([](B b) {
           // Root names are unique per kind, so a map "l" may stand beside the list "l". The
           // fourth entry would repeat key 0, but the budget refuses the whole map before an entry
           // is read.
           b.u8(0x10).v(2).v(4);  // root map "l" with four entries: nine in all, for eight operations
           for (int k = 0; k < 4; ++k) b.v(k % 3).v(0).v(9).v(0).u8(0);
         });
       },
       "more elements than its history made"},
      {"a bad visibility byte",
       [](StateParts& p) {
         // The visible byte is 2, where only 0 and 1 are allowed.
         p.list = [](B b) { b.u8(0x11).v(2).v(3).v(1).v(0).v(2).v(0).v(3).u8(2).u8(4).v(2).u8(4).v(4).u8(4).v(6); };
       },
       "bad visibility"},
      {"a container of the history missing",
       [](StateParts& p) {
         // "k" becomes the integer 1, so nothing holds a child map any more. This state decodes
         // without an error of its own; it fails because the history makes a container that the
         // state does not have.
         p.root_entries = [](B b) { b.v(1).v(1).v(0).v(0).v(0).u8(4).v(2); };
         p.child = [](B b) { b.u8(0x10).v(1).v(0); };  // a root in the child's place
       },
       "of the history is missing"},
      {"text that does not match its elements",
       [](StateParts& p) {
         // A root text with one visible run of two elements but a single character. Each element
         // stands for one code point, so the two counts have to agree.
         p.extra.push_back([](B b) { b.u8(0x13).v(0).v(2).v(1).v(0).v(2).v(0).v(2).u8(1).str("a"); });
       },
       "text does not match"},
      {"a movable element at a position out of range",
       [](StateParts& p) {
         p.extra.push_back([](B b) {
           // A single element whose position is 0 but whose home position is 5, in a sequence that
           // has one position.
           b.u8(0x12).v(0).v(1).v(1).v(0).v(2).v(0).v(1).v(0).v(1).u8(0).v(0).v(2).v(0).v(5).v(0).v(0).v(2).v(0).u8(0);
         });
       },
       "position out of range"},
      {"movable positions that disagree",
       [](StateParts& p) {
         p.extra.push_back([](B b) {
           b.u8(0x12).v(0).v(2).v(1).v(0).v(2).v(0).v(2).v(1).v(1);  // both positions name element 1
           // Element 0 claims position 0 and element 1 position 1. Position 0 names element 1, so
           // the first claim fails although all the indices are in range.
           b.v(2).u8(0).v(0).v(2).v(0).v(0).v(0).v(0).v(2).v(0).u8(0).u8(0).v(0).v(3).v(0).v(1).v(1).v(0).v(3).v(0).u8(
               0);
         });
       },
       "positions do not match"},
      {"a peer table out of place", [](StateParts& p) { p.peers = [](B b) { b.peers({kP}).u8(0); }; },
       "trailing bytes"},
  };
  Document replayed;
  ASSERT_TRUE(replayed.import(small_history().out));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateParts parts;
    c.spoil(parts);
    const Bytes snap = state_snapshot(parts);
    // The result must be the same either way. The loads differ in whether the state is examined,
    // which the reported reason reveals.
    for (Trust trust : {Trust::own_file, Trust::untrusted}) {
      Document doc;
      auto r = doc.import(snap, {}, trust);
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(doc.deep_value(), replayed.deep_value());
      EXPECT_EQ(doc.version_vector(), replayed.version_vector());
      if (trust == Trust::untrusted) {
        EXPECT_FALSE(r->state_rebuilt);  // never looked at
        continue;
      }
      ASSERT_TRUE(r->state_rebuilt);
      // The reason is compared by a fragment, since the full message also gives a byte offset. A
      // match shows that the intended check refused the state and not an earlier one.
      EXPECT_NE(r->state_rebuilt->find(c.message), std::string::npos) << *r->state_rebuilt;
    }
  }
}

// What an attacker or a failing disk can do to a snapshot's state, and what each kind of
// load makes of it. A peer's bytes are replayed whatever their state says; the program's
// own file uses its state only while the checksum binds it to the history.
TEST(CodecTest, CraftedStatesAreNeverTakenAsTheyStand) {
  Document source;
  Map r = source.get_map("r");
  ASSERT_TRUE(r.insert("k", std::string("VALUE-ORIGINAL")));
  ASSERT_TRUE(r.insert("n", std::int64_t{7}));
  const Bytes snap = source.export_snapshot();
  // The string is in the history too; the cases need the copy inside the state section, because
  // damage to the history would refuse the whole file.
  const std::size_t value_at = test::in_state(snap, "VALUE-ORIGINAL");
  ASSERT_GT(value_at, 0u);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    bool resealed;  // the attacker put in fresh checksums
  };
  // The replacement has the same 14 characters' length, so the section still decodes and only the
  // value differs.
  const auto change_value = [&](Bytes& b) { std::copy_n("VALUE-FORGERY!", 14, b.begin() + value_at); };
  // Before a string value: key index, stamp (peer, counter, Lamport time), tag, length.
  const auto raise_stamp = [&](Bytes& b) { b[value_at - 3] = 0x7e; };
  // The peer table closes the section with 8 bytes per id, so losing five bytes cuts its last id
  // short.
  const auto truncate_state = [&](Bytes& b) { b.resize(b.size() - 5); };
  // Each kind of damage appears twice, with fresh checksums and without. In the raised stamp, 0x7e
  // is zigzag for 63, a time 63 above the counter that would beat later edits if the state were
  // used.
  const Case cases[] = {
      {"a state value changed", change_value, true},         {"a stamp raised", raise_stamp, true},
      {"the state section truncated", truncate_state, true}, {"a state value changed by bit rot", change_value, false},
      {"a stamp raised by bit rot", raise_stamp, false},     {"the state section cut off", truncate_state, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes crafted = snap;
    c.spoil(crafted);
    if (c.resealed) test::reseal(crafted);

    // From another machine: the history decides, or the damage refuses the bytes.
    Document peer;
    auto imported = peer.import(crafted);
    if (!c.resealed) {
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error().message, "malformed document encoding: the state does not match its checksum");
    } else {
      ASSERT_TRUE(imported) << imported.error().message;
      // Equality with the source shows that the altered value or stamp had no effect, since replay
      // never consults the state.
      EXPECT_EQ(peer.deep_value(), source.deep_value());
      // Its own later edit shows on its own machine, and both sides agree after trading.
      ASSERT_TRUE(peer.get_map("r").insert("k", std::string("mine")));
      peer.commit();
      EXPECT_EQ(test::get_value<std::string>(peer.get_map("r").get("k")), "mine");
      test::sync_both(source, peer);
      EXPECT_EQ(source.version_vector(), peer.version_vector());
      EXPECT_EQ(source.deep_value(), peer.deep_value());
      Document again = source.fork();  // back to the source's state for the next case
      source = std::move(again);
      // The sync brought "mine" into the source, while `snap` still carries the first value.
      // Writing that value back keeps the comparison with the source valid for the next case.
      ASSERT_TRUE(source.get_map("r").insert("k", std::string("VALUE-ORIGINAL")));
      source.commit();
    }

    // The program's own file: bit rot is caught and the state rebuilt from the history.
    if (!c.resealed) {
      Document own;
      auto loaded = own.import(crafted, {}, Trust::own_file);
      ASSERT_TRUE(loaded) << loaded.error().message;
      EXPECT_EQ(loaded->state_rebuilt, "the state does not match its checksum");
      EXPECT_EQ(test::get_value<std::string>(own.get_map("r").get("k")), "VALUE-ORIGINAL");
    }
  }

  // A damaged history is refused whole, by every load. (Sealed again, it is merely
  // another history, which the state then follows.)
  Bytes rotten = snap;
  const test::SnapshotLayout layout = test::layout_of(rotten);
  // Flips one bit in the last byte of the history. The state cannot stand in for the history, so
  // the own-file load refuses the bytes as well.
  rotten[layout.history_at + layout.history_len - 1] ^= 0x01;
  for (Trust trust : {Trust::own_file, Trust::untrusted}) {
    auto loaded = Document::from_bytes(rotten, {}, trust);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "malformed document encoding: the history does not match its checksum");
  }
}

// Covers the partial order of version vectors, their encoding, and the rule that one vector has
// one encoding.
TEST(VersionVectorTest, EncodesAndComparesAndRefusesBadBytes) {
  VersionVector a;
  a.set(1, 5);
  // The highest 64-bit id checks that an id keeps its full eight bytes through the encoding.
  a.set(0xFFFFFFFFFFFFFFFFull, 1);
  VersionVector b = a;
  b.set(2, 3);
  EXPECT_EQ(a.compare(b), std::partial_ordering::less);
  EXPECT_EQ(b.compare(a), std::partial_ordering::greater);
  EXPECT_EQ(a.compare(a), std::partial_ordering::equivalent);
  VersionVector c = a;
  // c is ahead of b at peer 1, 6 against 5, and behind at peer 2, which it lacks, so neither
  // contains the other.
  c.set(1, 6);
  EXPECT_EQ(c.compare(b), std::partial_ordering::unordered);
  // Setting a peer to zero must remove its entry, because nothing seen from a peer means the same
  // as no entry at all.
  b.set(2, 0);
  EXPECT_EQ(b, a);

  auto round = VersionVector::decode(c.encode());
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, c);
  // An entry is a peer id of 8 bytes and then a counter. Zero entries and unsorted peers are
  // refused although they could be understood, since they would be second spellings of a vector
  // that already has one.
  const Bytes bad_cases[] = {
      {},                                                         // no count
      {5},                                                        // count beyond the input
      {1, 1, 0, 0, 0, 0, 0, 0, 0, 0},                             // a zero entry
      {2, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1},  // peers out of order
      {0, 0},                                                     // trailing byte
  };
  for (const Bytes& bad : bad_cases) EXPECT_FALSE(VersionVector::decode(bad)) << bad.size();
}

}  // namespace
}  // namespace ve::crdt
