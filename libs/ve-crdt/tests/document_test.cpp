// Single-replica behaviour: every container checked against a plain model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_util.hpp"
#include "ve/crdt/document.hpp"

namespace ve::crdt {
namespace {

using test::get_container;
using test::get_value;

// Each key gets a different kind of value, so a mix-up between kinds shows up when the typed
// getters read it back.
TEST(MapTest, HoldsEveryValueKindAndNestedContainers) {
  Document doc;
  Map m = doc.get_map("root");
  ASSERT_TRUE(m.insert("null", Null{}));
  ASSERT_TRUE(m.insert("bool", true));
  ASSERT_TRUE(m.insert("f64", 0.10000000149011612));
  ASSERT_TRUE(m.insert("i64", std::int64_t{-1} << 62));
  ASSERT_TRUE(m.insert("string", std::string("héllo")));
  ASSERT_TRUE(m.insert("bytes", Bytes{0, 255, 7}));
  // The returned handles are kept so that the lookups below can be compared with them. Equality
  // then shows that the map yields the same child container, not just one of the same kind.
  auto sub = m.insert_map("map");
  auto list = m.insert_list("list");
  auto mlist = m.insert_movable_list("mlist");
  auto text = m.insert_text("text");
  // The four results are dereferenced below, so a failed creation has to end the test here.
  ASSERT_TRUE(sub && list && mlist && text);

  EXPECT_TRUE(std::holds_alternative<Null>(std::get<Value>(*m.get("null"))));
  EXPECT_EQ(get_value<bool>(m.get("bool")), true);
  EXPECT_EQ(get_value<double>(m.get("f64")), 0.10000000149011612);
  EXPECT_EQ(get_value<std::int64_t>(m.get("i64")), std::int64_t{-1} << 62);
  EXPECT_EQ(get_value<std::string>(m.get("string")), "héllo");
  EXPECT_EQ(get_value<Bytes>(m.get("bytes")), (Bytes{0, 255, 7}));
  EXPECT_EQ(get_container<Map>(m.get("map")), *sub);
  EXPECT_EQ(get_container<List>(m.get("list")), *list);
  EXPECT_EQ(get_container<MovableList>(m.get("mlist")), *mlist);
  EXPECT_EQ(get_container<Text>(m.get("text")), *text);
  EXPECT_FALSE(m.get("absent").has_value());

  // Keys are expected in sorted order, not insertion order: "bool" comes first although "null" was
  // inserted first.
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"bool", "bytes", "f64", "i64", "list", "map", "mlist", "null", "string",
                                                "text"}));
  EXPECT_EQ(m.size(), 10u);
  // A nested container has a non-root id, while a root is identified by its kind and name with an
  // empty operation id.
  EXPECT_EQ(sub->id().kind, ContainerKind::map);
  EXPECT_FALSE(sub->id().is_root);
  EXPECT_EQ(m.id(), (ContainerId{ContainerKind::map, true, "root", {}}));
}

// Follows one key through a change of value kind, a container, a value again and removal. The last
// write wins whatever was there before.
TEST(MapTest, OverwriteAndRemove) {
  Document doc;
  Map m = doc.get_map("m");
  ASSERT_TRUE(m.insert("k", std::int64_t{1}));
  ASSERT_TRUE(m.insert("k", 1.0));  // another kind under the same key
  EXPECT_EQ(get_value<double>(m.get("k")), 1.0);
  auto child = m.insert_map("k");  // a container replaces the value
  ASSERT_TRUE(child);
  EXPECT_NO_THROW(get_container<Map>(m.get("k")));
  ASSERT_TRUE(m.insert("k", std::string("v")));  // and a value replaces the container
  EXPECT_EQ(get_value<std::string>(m.get("k")), "v");
  ASSERT_TRUE(m.remove("k"));
  EXPECT_FALSE(m.contains("k"));
  EXPECT_TRUE(m.keys().empty());
  EXPECT_EQ(m.size(), 0u);
  // Seals the edits above, so that the pending check further down can only be tripped by the two
  // removals that follow.
  doc.commit();

  // Removing what is not there records nothing.
  const VersionVector before = doc.version_vector();
  // Removing an absent key still reports success, both for a key that was deleted earlier and for
  // one that never existed.
  ASSERT_TRUE(m.remove("k"));
  ASSERT_TRUE(m.remove("never"));
  EXPECT_FALSE(doc.has_pending_changes());
  doc.commit();
  EXPECT_EQ(doc.version_vector(), before);
}

// Separates pending edits from committed history: the version vector, change count and frontiers
// move only on a commit that has something to seal.
TEST(DocumentTest, CommitSealsPendingChangesAndAnEmptyCommitChangesNothing) {
  Document doc;
  EXPECT_TRUE(doc.version_vector().empty());
  doc.commit();
  EXPECT_TRUE(doc.version_vector().empty());
  EXPECT_EQ(doc.change_count(), 0u);

  Map m = doc.get_map("m");  // a root appears without any change
  EXPECT_FALSE(doc.has_pending_changes());
  ASSERT_TRUE(m.insert("a", std::int64_t{1}));
  ASSERT_TRUE(m.insert("b", std::int64_t{2}));
  EXPECT_TRUE(doc.has_pending_changes());
  EXPECT_TRUE(doc.version_vector().empty());  // pending changes are not in it yet
  doc.commit();
  EXPECT_EQ(doc.change_count(), 1u);
  // The version vector holds a count of operations while the frontier names the last one. Two
  // inserts take counters 0 and 1, so the vector says 2 and the frontier says 1.
  EXPECT_EQ(doc.version_vector().get(doc.peer_id()), 2u);
  EXPECT_EQ(doc.frontiers(), (std::vector<OpId>{{doc.peer_id(), 1}}));

  const VersionVector vv = doc.version_vector();
  doc.commit();
  EXPECT_EQ(doc.version_vector(), vv);
  EXPECT_EQ(doc.change_count(), 1u);
}

TEST(DocumentTest, EveryInstanceHasItsOwnPeer) {
  Document a;
  // This write is deliberately not followed by a commit, yet both copies are expected to contain
  // it, so fork and export have to carry pending edits along.
  ASSERT_TRUE(a.get_map("m").insert("k", true));
  Document b = a.fork();
  auto c = Document::from_bytes(a.export_snapshot());
  ASSERT_TRUE(c);
  Document d;
  EXPECT_NE(a.peer_id(), b.peer_id());
  EXPECT_NE(a.peer_id(), c->peer_id());
  EXPECT_NE(b.peer_id(), c->peer_id());
  EXPECT_NE(a.peer_id(), d.peer_id());
  EXPECT_EQ(b.deep_value(), a.deep_value());
  EXPECT_EQ(c->deep_value(), a.deep_value());
}

// A handle must not depend on the address of the Document object it came from: the write through m
// after the move has to land in the new owner.
TEST(DocumentTest, HandlesOutliveMovesOfTheDocument) {
  Document doc;
  Map m = doc.get_map("m");
  Document moved = std::move(doc);
  ASSERT_TRUE(m.insert("k", std::int64_t{5}));
  EXPECT_EQ(get_value<std::int64_t>(moved.get_map("m").get("k")), 5);
}

TEST(DocumentTest, NestingIsCappedAndTheRefusedWriteLeavesNoTrace) {
  Document doc;
  Map m = doc.get_map("m");
  // The root map counts as depth 1, so the loop adds kMaxNestingDepth - 1 children and leaves m as
  // the deepest container allowed.
  for (std::uint32_t depth = 1; depth < kMaxNestingDepth; ++depth) {
    auto next = m.insert_map("child");
    ASSERT_TRUE(next) << depth;
    // Rebinds the handle to the new child, so the next round nests one level deeper instead of
    // overwriting the same key.
    m = *next;
  }
  doc.commit();
  // Taken after a commit, so the refused insert can be shown to leave neither a pending change nor
  // a new version.
  const VersionVector vv = doc.version_vector();
  auto refused = m.insert_list("child");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::limit_exceeded);
  EXPECT_FALSE(doc.has_pending_changes());
  EXPECT_FALSE(m.contains("child"));
  EXPECT_EQ(doc.version_vector(), vv);
  ASSERT_TRUE(m.insert("leaf", true));  // values still go in
  // The deepest document still round-trips.
  auto copy = Document::from_bytes(doc.export_snapshot());
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(copy->deep_value(), doc.deep_value());
}

// ---- sequences against a vector model ---------------------------------------------------

std::int64_t entry_int(const std::optional<Entry>& e) { return get_value<std::int64_t>(e); }

// Compares length first, then each element, then checks that reading one past the end gives an
// empty optional. A failed ASSERT only returns from this helper; the calling function carries on.
template <class L>
void expect_matches(const L& list, const std::vector<std::int64_t>& model) {
  ASSERT_EQ(list.len(), model.size());
  for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(entry_int(list.get(i)), model[i]) << "at " << i;
  EXPECT_FALSE(list.get(model.size()).has_value());
}

// Applies each random edit to the list and to a plain vector, and compares the two at intervals.
// Inserted and set values come from a rising counter, so no value repeats and a misplaced element
// can't pass for another. Pass movable as true only with a MovableList; with another type, choices
// 5 and 6 would do nothing.
template <class L>
void random_list_edits(Document& doc, L list, bool movable, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::int64_t> model;
  std::int64_t next = 0;
  for (int step = 0; step < 3000; ++step) {
    const std::size_t len = model.size();
    // 0 and 1 insert one value, 2 inserts a run, 3 and 4 remove. Only movable lists draw 5 for a
    // move and 6 for a set.
    const int what = static_cast<int>(rng() % (movable ? 7 : 5));
    // An empty list is forced into an insert, because the later branches take a remainder by len,
    // which would divide by zero.
    if (what <= 1 || len == 0) {
      // The remainder is by len + 1 so that appending at the end is drawn too.
      const std::size_t at = rng() % (len + 1);
      ASSERT_TRUE(list.insert(at, next));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next++);
    } else if (what == 2) {
      const std::size_t at = rng() % (len + 1);
      std::vector<Value> vals;
      const std::size_t n = 1 + rng() % 5;
      // Reads next without advancing it; the model loop below does that. With next 10, n 3 and at
      // 2, both sides get 10, 11, 12 at indices 2, 3, 4.
      for (std::size_t i = 0; i < n; ++i) vals.emplace_back(next + static_cast<std::int64_t>(i));
      ASSERT_TRUE(list.insert_many(at, vals));
      for (std::size_t i = 0; i < n; ++i) model.insert(model.begin() + static_cast<std::ptrdiff_t>(at + i), next++);
    } else if (what <= 4) {
      const std::size_t at = rng() % len;
      // Keeps the range inside the list. With len 5 and at 3 the limit is min(4, 2), so n is 1 or
      // 2; since at is below len, the limit is never zero.
      const std::size_t n = 1 + rng() % std::min<std::size_t>(4, len - at);
      ASSERT_TRUE(list.remove(at, n));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at), model.begin() + static_cast<std::ptrdiff_t>(at + n));
    } else if (what == 5) {
      // Compiled only for MovableList, so the plain List need not offer a move.
      if constexpr (std::is_same_v<L, MovableList>) {
        const std::size_t from = rng() % len, to = rng() % len;
        ASSERT_TRUE(list.move(from, to));
        // The target index refers to the list after the element has been taken out, so the model
        // erases first and inserts second. Moving 0 to 2 in a, b, c gives b, c, a.
        const std::int64_t v = model[from];
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), v);
      }
    } else {
      if constexpr (std::is_same_v<L, MovableList>) {
        const std::size_t at = rng() % len;
        ASSERT_TRUE(list.set(at, next));
        model[at] = next++;
      }
    }
    // A full comparison walks the whole list, so it runs only now and then. Committing on about
    // half of these steps spreads the edits over changes of varying size.
    if (step % 97 == 0) {
      expect_matches(list, model);
      if (rng() % 2) doc.commit();
    }
  }
  expect_matches(list, model);
  // The history replays to the same sequence.
  auto copy = Document::from_bytes(doc.export_snapshot());
  ASSERT_TRUE(copy) << copy.error().message;
  // Looks the list up by name in the copy, so callers must have created it as "l".
  if constexpr (std::is_same_v<L, MovableList>) {
    expect_matches(copy->get_movable_list("l"), model);
  } else {
    expect_matches(copy->get_list("l"), model);
  }
}

// The seeds are fixed and the generator's raw output is used directly, so a failing run can be
// repeated exactly.
TEST(ListTest, RandomEditsMatchAVector) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Document doc;
    random_list_edits(doc, doc.get_list("l"), false, seed);
  }
}

TEST(MovableListTest, RandomEditsMovesAndSetsMatchAVector) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Document doc;
    random_list_edits(doc, doc.get_movable_list("l"), true, seed);
  }
}

TEST(MovableListTest, MoveKeepsTheElementItsIdentity) {
  Document doc;
  MovableList l = doc.get_movable_list("clips");
  auto clip = l.insert_map(0);
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->insert("id", std::string("c0")));
  ASSERT_TRUE(l.insert(1, std::int64_t{1}));
  ASSERT_TRUE(l.insert(2, std::int64_t{2}));
  // Turns clip, 1, 2 into 1, 2, clip.
  ASSERT_TRUE(l.move(0, 2));
  EXPECT_EQ(entry_int(l.get(0)), 1);
  EXPECT_EQ(entry_int(l.get(1)), 2);
  Map moved = get_container<Map>(l.get(2));
  // The moved element has to be the same container as before, not a copy, so handles taken earlier
  // stay valid and its content comes along.
  EXPECT_EQ(moved, *clip);
  EXPECT_EQ(get_value<std::string>(moved.get("id")), "c0");
}

TEST(SequenceTest, BoundsAreChecked) {
  Document doc;
  List l = doc.get_list("l");
  MovableList ml = doc.get_movable_list("ml");
  Text t = doc.get_text("t");
  ASSERT_TRUE(l.insert(0, std::int64_t{1}));
  ASSERT_TRUE(ml.insert(0, std::int64_t{1}));
  // One code point but two bytes in UTF-8, so the text cases below would be accepted if positions
  // were counted in bytes.
  ASSERT_TRUE(t.insert(0, "é"));
  struct Case {
    const char* what;
    Result<void> result;
  };
  // The calls run while the array is being built, each against a sequence of length 1. Removing
  // zero elements from position 2 is still refused because the start lies past the end. The huge
  // count guards against overflow: 1 plus the largest size_t wraps to 0, which a plain position +
  // count <= length test would accept.
  const Case cases[] = {
      {"list insert past end", l.insert(2, std::int64_t{0})},
      {"list remove past end", l.remove(0, 2)},
      {"list remove from past end", l.remove(2, 0)},
      {"list remove with huge count", l.remove(1, static_cast<std::size_t>(-1))},
      {"movable insert past end", ml.insert(2, std::int64_t{0})},
      {"movable move from past end", ml.move(1, 0)},
      {"movable move to past end", ml.move(0, 1)},
      {"movable set past end", ml.set(1, std::int64_t{0})},
      {"text insert past end", t.insert(2, "x")},
      {"text remove past end", t.remove(0, 2)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error().kind, ErrorKind::out_of_bounds) << c.what;
  }
  // Confirms that the refused calls changed nothing.
  EXPECT_EQ(l.len(), 1u);
  EXPECT_EQ(ml.len(), 1u);
  EXPECT_EQ(t.to_string(), "é");
  EXPECT_TRUE(l.remove(1, 0));  // empty removal at the end is fine
}

TEST(TextTest, PositionsCountCodePoints) {
  Document doc;
  Text t = doc.get_text("t");
  ASSERT_TRUE(t.insert(0, "añ€😀z"));
  // Five code points occupy 1 + 2 + 3 + 4 + 1 = 11 bytes, so a byte length would fail here.
  EXPECT_EQ(t.len(), 5u);
  ASSERT_TRUE(t.insert(3, "→"));
  EXPECT_EQ(t.to_string(), "añ€→😀z");
  // Removes ñ and €, which have different byte widths; the removal after it takes out the
  // four-byte emoji as one position.
  ASSERT_TRUE(t.remove(1, 2));
  EXPECT_EQ(t.to_string(), "a→😀z");
  ASSERT_TRUE(t.remove(2, 1));
  EXPECT_EQ(t.to_string(), "a→z");

  // In order: a lead byte with its continuation missing, an encoded surrogate, an overlong form of
  // "/", and U+110000, one past the last code point.
  for (std::string_view bad : {std::string_view("\xC3"), std::string_view("\xED\xA0\x80"),  // surrogate
                               std::string_view("\xC0\xAF"), std::string_view("\xF4\x90\x80\x80")}) {
    auto r = t.insert(0, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_argument);
  }
  EXPECT_EQ(t.to_string(), "a→z");
}

// The model is a UTF-32 string, where one element is one code point, so its indices can be passed
// to Text unchanged.
TEST(TextTest, RandomEditsMatchACodePointString) {
  // Mixes characters of one, two, three and four UTF-8 bytes, so edits keep meeting boundaries
  // between different widths.
  const std::u32string alphabet = U"ab\u00e9\u20ac\U0001F600 ";
  // Encodes the model independently of the library. It does no validation, which is enough because
  // its input comes only from the alphabet above.
  auto to_utf8 = [](const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        // For U+20AC the three steps give E2, 82 and AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  };
  std::mt19937 rng(7);
  Document doc;
  Text t = doc.get_text("t");
  std::u32string model;
  for (int step = 0; step < 2000; ++step) {
    // Inserts about two times in three so that the text grows, and always when it is empty, since
    // the removal branch needs a non-zero size.
    if (model.empty() || rng() % 3) {
      std::u32string piece;
      for (std::size_t n = 1 + rng() % 4; n > 0; --n) piece += alphabet[rng() % alphabet.size()];
      const std::size_t at = rng() % (model.size() + 1);
      ASSERT_TRUE(t.insert(at, to_utf8(piece)));
      model.insert(at, piece);
    } else {
      const std::size_t at = rng() % model.size();
      const std::size_t n = 1 + rng() % std::min<std::size_t>(3, model.size() - at);
      ASSERT_TRUE(t.remove(at, n));
      model.erase(at, n);
    }
    if (step % 200 == 0) doc.commit();
  }
  EXPECT_EQ(t.len(), model.size());
  EXPECT_EQ(t.to_string(), to_utf8(model));
  // The last commit falls at step 1800, so the snapshot is taken with later edits still pending
  // and has to include them.
  auto copy = Document::from_bytes(doc.export_snapshot());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->get_text("t").to_string(), to_utf8(model));
}

TEST(ListTest, LongListsKeepIndexedAccessAndEditsInTheMiddle) {
  // The size of a one-hour clip's waveform, written one value per index as the project
  // writer does.
  constexpr std::size_t kCount = 180000;
  Document doc;
  List wave = doc.get_list("waveform");
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_TRUE(wave.insert(i, static_cast<double>(i)));
  doc.commit();
  // Inserting at 90000 and then removing five values at 10 leaves 180000 + 1 - 5 values, and
  // shifts the -1.0 down to index 89995.
  ASSERT_TRUE(wave.insert(90000, -1.0));
  ASSERT_TRUE(wave.remove(10, 5));
  ASSERT_EQ(wave.len(), kCount - 4);
  std::mt19937 rng(3);
  for (int probe = 0; probe < 2000; ++probe) {
    const std::size_t i = rng() % wave.len();
    double expected;
    // Below 10 nothing moved. From there up to the marker, values sit five places lower, so index
    // 10 holds 15. Past the marker the insert makes up for one of the five, so index 89996 holds
    // 90000.
    if (i < 10) {
      expected = static_cast<double>(i);
    } else if (i < 89995) {
      expected = static_cast<double>(i + 5);
    } else if (i == 89995) {
      expected = -1.0;
    } else {
      expected = static_cast<double>(i + 4);
    }
    // Exact comparison is fine because doubles represent integers of this size without rounding.
    ASSERT_EQ(get_value<double>(wave.get(i)), expected) << i;
  }
  // Writing one value per index folds into a single operation of the history.
  auto copy = Document::from_bytes(doc.export_snapshot());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->get_list("waveform").len(), kCount - 4);
}

}  // namespace
}  // namespace ve::crdt
