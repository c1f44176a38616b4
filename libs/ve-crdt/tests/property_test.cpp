// Three replicas edit concurrently at random and exchange their changes in many ways;
// they must always end up with the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "snapshot_layout.hpp"
#include "test_util.hpp"
#include "ve/crdt/document.hpp"

namespace ve::crdt {
namespace {

class Editor {
 public:
  explicit Editor(unsigned seed) : rng_(seed) {}

  void edit(Document& doc) {
    switch (pick(6)) {
      case 0:
      case 1: edit_map(doc.get_map("m"), 0); break;
      case 2: edit_list(doc.get_list("l")); break;
      case 3: edit_text(doc.get_text("t")); break;
      case 4: edit_movable(doc.get_movable_list("ml")); break;
      case 5: edit_nested(doc.get_map("m")); break;
    }
    if (pick(4) == 0) doc.commit();
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

  Value value() {
    switch (pick(6)) {
      case 0: return Null{};
      case 1: return pick(2) == 0;
      case 2: return static_cast<double>(pick(1000)) / 8.0;
      case 3: return static_cast<std::int64_t>(pick(1000)) - 500;
      case 4: return std::string(1 + pick(3), static_cast<char>('a' + pick(26)));
      default: return Bytes(pick(3), static_cast<std::uint8_t>(pick(256)));
    }
  }

  std::string key() { return std::string(1, static_cast<char>('a' + pick(8))); }

  std::string piece() {
    static const char* const kPieces[] = {"a", "b", "xy", "é", "€", "😀", " ", "zz"};
    return kPieces[pick(8)];
  }

  void edit_map(Map m, int depth) {
    const std::size_t what = pick(10);
    if (what < 6) {
      ASSERT_TRUE(m.insert(key(), value()));
    } else if (what < 8) {
      const auto keys = m.keys();
      if (!keys.empty()) {
        ASSERT_TRUE(m.remove(keys[pick(keys.size())]));
      }
    } else if (depth < 3) {
      switch (pick(3)) {
        case 0: ASSERT_TRUE(m.insert_map(key())); break;
        case 1: ASSERT_TRUE(m.insert_list(key())); break;
        default: ASSERT_TRUE(m.insert_text(key())); break;
      }
    }
  }

  void edit_list(List l) {
    const std::size_t len = l.len();
    if (len == 0 || pick(3) != 0) {
      ASSERT_TRUE(l.insert(pick(len + 1), value()));
    } else {
      const std::size_t at = pick(len);
      ASSERT_TRUE(l.remove(at, 1 + pick(std::min<std::size_t>(3, len - at))));
    }
  }

  void edit_text(Text t) {
    const std::size_t len = t.len();
    if (len == 0 || pick(3) != 0) {
      ASSERT_TRUE(t.insert(pick(len + 1), piece()));
    } else {
      const std::size_t at = pick(len);
      ASSERT_TRUE(t.remove(at, 1 + pick(std::min<std::size_t>(3, len - at))));
    }
  }

  void edit_movable(MovableList l) {
    const std::size_t len = l.len();
    const std::size_t what = pick(5);
    if (len == 0 || what < 2) {
      ASSERT_TRUE(l.insert(pick(len + 1), value()));
    } else if (what == 2) {
      ASSERT_TRUE(l.remove(pick(len), 1));
    } else if (what == 3) {
      ASSERT_TRUE(l.move(pick(len), pick(len)));
    } else {
      ASSERT_TRUE(l.set(pick(len), value()));
    }
  }

  void edit_nested(Map m) {
    // Walk down through whatever containers the map holds right now.
    for (int depth = 0; depth < 4; ++depth) {
      const auto keys = m.keys();
      if (keys.empty()) break;
      auto e = m.get(keys[pick(keys.size())]);
      if (!e || !std::holds_alternative<Container>(*e)) break;
      const Container& c = std::get<Container>(*e);
      if (const Map* sub = std::get_if<Map>(&c)) {
        if (pick(2) == 0) {
          edit_map(*sub, depth + 1);
          return;
        }
        m = *sub;
        continue;
      }
      if (const List* l = std::get_if<List>(&c)) {
        edit_list(*l);
      } else if (const Text* t = std::get_if<Text>(&c)) {
        edit_text(*t);
      }
      return;
    }
    edit_map(m, 3);
  }

  std::mt19937 rng_;
};

void exchange(Document& to, Document& from, bool snapshot) {
  const VersionVector before = to.version_vector();
  auto r = snapshot ? to.import(from.export_snapshot()) : to.import(from.export_updates(to.version_vector()));
  ASSERT_TRUE(r) << r.error().message;
  // Knowledge only grows, and covers the source's.
  EXPECT_NE(to.version_vector().compare(before), std::partial_ordering::less);
  EXPECT_NE(to.version_vector().compare(from.version_vector()), std::partial_ordering::less);
  EXPECT_NE(to.version_vector().compare(from.version_vector()), std::partial_ordering::unordered);
}

class ConvergenceTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(ConvergenceTest, ThreeReplicasConvergeWhateverTheExchangeOrder) {
  const unsigned seed = GetParam();
  std::mt19937 rng(seed);
  std::array<Document, 3> docs;
  std::array<Editor, 3> editors{Editor(seed * 3 + 1), Editor(seed * 3 + 2), Editor(seed * 3 + 3)};

  std::vector<Bytes> deltas;
  std::array<VersionVector, 3> seen;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t r = 0; r < 3; ++r) {
      for (int e = 0; e < 8; ++e) {
        editors[r].edit(docs[r]);
        if (::testing::Test::HasFatalFailure()) return;
      }
      deltas.push_back(docs[r].export_updates(seen[r]));
      seen[r] = docs[r].version_vector();
    }
    // A few one-way exchanges between random pairs, by updates or by snapshot.
    for (int x = static_cast<int>(rng() % 3); x > 0; --x) {
      const std::size_t to = rng() % 3, from = (to + 1 + rng() % 2) % 3;
      exchange(docs[to], docs[from], rng() % 4 == 0);
    }
  }
  for (std::size_t r = 0; r < 3; ++r) deltas.push_back(docs[r].export_updates(seen[r]));

  // Every replica's full history, imported into fresh documents in every order.
  std::array<Bytes, 3> snapshots;
  for (std::size_t r = 0; r < 3; ++r) snapshots[r] = docs[r].export_snapshot();
  std::array<std::size_t, 3> order{0, 1, 2};
  std::optional<DeepValue> merged;
  do {
    Document fresh;
    for (std::size_t r : order) ASSERT_TRUE(fresh.import(snapshots[r]));
    if (!merged) merged = fresh.deep_value();
    EXPECT_EQ(fresh.deep_value(), *merged);
  } while (std::next_permutation(order.begin(), order.end()));

  // Every replica's gains of every round as a separate batch, in shuffled orders: a batch
  // whose causal predecessors are not there yet is refused whole and goes in on a later pass.
  for (int shuffle = 0; shuffle < 6; ++shuffle) {
    std::vector<std::size_t> waiting(deltas.size());
    for (std::size_t i = 0; i < waiting.size(); ++i) waiting[i] = i;
    std::shuffle(waiting.begin(), waiting.end(), rng);
    Document fresh;
    for (std::size_t pass = 0; pass < deltas.size() && !waiting.empty(); ++pass) {
      std::vector<std::size_t> still;
      for (std::size_t i : waiting) {
        const VersionVector before = fresh.version_vector();
        auto res = fresh.import(deltas[i]);
        if (!res) {
          ASSERT_EQ(res.error().kind, ErrorKind::missing_dependency) << res.error().message;
          EXPECT_EQ(fresh.version_vector(), before);
          still.push_back(i);
        }
      }
      waiting = std::move(still);
    }
    EXPECT_TRUE(waiting.empty());
    EXPECT_EQ(fresh.deep_value(), *merged);
  }

  VersionVector all;
  for (auto& d : docs) {
    const VersionVector vv = d.version_vector();
    for (const auto& [peer, end] : vv.entries()) all.set(peer, std::max(all.get(peer), end));
  }

  // The replicas themselves, by pairwise update exchange.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t to = 0; to < 3; ++to) {
      for (std::size_t from = 0; from < 3; ++from) {
        if (to != from) exchange(docs[to], docs[from], false);
      }
    }
  }
  for (auto& d : docs) {
    EXPECT_EQ(d.deep_value(), *merged) << d.deep_value().to_string() << "\nvs\n" << merged->to_string();
    EXPECT_EQ(d.version_vector(), all);
  }

  // Importing everything again changes nothing.
  for (const auto& s : snapshots) {
    auto again = docs[0].import(s);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->applied, 0u);
  }
  EXPECT_EQ(docs[0].deep_value(), *merged);
  EXPECT_EQ(docs[0].version_vector(), all);
}

// A document loaded from a snapshot is rebuilt from the snapshot's state, not by replaying
// its history: it must be indistinguishable from the replay, now and after further edits
// and merges.
TEST_P(ConvergenceTest, ADocumentLoadedFromItsStateActsAsItsReplay) {
  const unsigned seed = GetParam();
  std::mt19937 rng(seed);
  std::array<Document, 3> docs;
  std::array<Editor, 3> editors{Editor(seed * 7 + 1), Editor(seed * 7 + 2), Editor(seed * 7 + 3)};
  for (int round = 0; round < 20; ++round) {
    for (std::size_t r = 0; r < 3; ++r) {
      for (int e = 0; e < 8; ++e) {
        editors[r].edit(docs[r]);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    const std::size_t to = rng() % 3, from = (to + 1 + rng() % 2) % 3;
    exchange(docs[to], docs[from], false);
  }

  const Bytes snap = docs[0].export_snapshot();
  {
    Document own;
    auto status = own.import(snap, {}, Trust::own_file);
    ASSERT_TRUE(status) << status.error().message;
    ASSERT_FALSE(status->state_rebuilt) << *status->state_rebuilt;  // the state itself was taken
  }
  auto loaded = Document::from_bytes(snap, {}, Trust::own_file);
  ASSERT_TRUE(loaded) << loaded.error().message;
  Document replayed;
  ASSERT_TRUE(replayed.get_map("untouched").insert("x", true));  // not empty: replays
  ASSERT_TRUE(replayed.import(snap));
  EXPECT_EQ(loaded->deep_value(), docs[0].deep_value());
  EXPECT_EQ(loaded->version_vector(), docs[0].version_vector());
  EXPECT_EQ(loaded->frontiers(), docs[0].frontiers());
  EXPECT_EQ(loaded->change_count(), docs[0].change_count());
  EXPECT_EQ(loaded->export_snapshot(), snap);

  // A fork taken before anything decoded the history still carries all of it.
  Document fork = loaded->fork();

  // Edits on the loaded document, then merges both ways with a replica that went on too.
  Editor more(seed * 7 + 4);
  for (int e = 0; e < 150; ++e) {
    more.edit(*loaded);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (int e = 0; e < 40; ++e) editors[1].edit(docs[1]);
  exchange(*loaded, docs[1], false);
  exchange(*loaded, docs[2], true);
  exchange(docs[1], *loaded, false);
  EXPECT_EQ(docs[1].deep_value(), loaded->deep_value());

  // Replaying the loaded document's whole history gives what it holds, and so does loading
  // its snapshot once more.
  Document replay;
  ASSERT_TRUE(replay.get_map("untouched").insert("x", true));
  ASSERT_TRUE(replay.import(loaded->export_updates(VersionVector{})));
  DeepValue expected = loaded->deep_value();
  DeepValue got = replay.deep_value();
  got.entries.erase(
      std::remove_if(got.entries.begin(), got.entries.end(), [](const auto& e) { return e.first == "untouched"; }),
      got.entries.end());
  EXPECT_EQ(got, expected) << got.to_string() << "\nvs\n" << expected.to_string();
  auto again = Document::from_bytes(loaded->export_snapshot(), {}, Trust::own_file);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->deep_value(), expected);

  exchange(fork, *loaded, false);
  EXPECT_EQ(fork.deep_value(), expected);
}

// Two peers trade snapshots and updates in random orders; one of them forges the state
// section of every snapshot it sends (with fresh checksums, as an attacker would). The
// other loads those snapshots as a newcomer would, into an empty document. Whenever the
// two know the same changes they must hold the same document.
TEST_P(ConvergenceTest, AForgedStateNeverSplitsPeersThatKnowTheSameChanges) {
  const unsigned seed = GetParam();
  std::mt19937 rng(seed * 31 + 5);
  Document honest, forger;
  Editor a(seed * 11 + 1), b(seed * 11 + 2);
  auto forged_snapshot = [&] {
    Bytes snap = forger.export_snapshot();
    const test::SnapshotLayout layout = test::layout_of(snap);
    const std::size_t state_len = snap.size() - layout.state_at;
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0 && state_len > 0; --k) {
      snap[layout.state_at + rng() % state_len] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    }
    test::reseal(snap);
    return snap;
  };
  auto agree_when_equal = [&](const char* step, int round) {
    if (honest.version_vector() != forger.version_vector()) return;
    EXPECT_EQ(honest.deep_value(), forger.deep_value()) << step << " in round " << round;
  };
  for (int round = 0; round < 30; ++round) {
    for (int e = 0; e < 6; ++e) {
      a.edit(honest);
      b.edit(forger);
      if (::testing::Test::HasFatalFailure()) return;
    }
    switch (rng() % 4) {
      case 0:  // updates, honest to forger
        exchange(forger, honest, false);
        agree_when_equal("updates to the forger", round);
        break;
      case 1:  // updates, forger to honest
        exchange(honest, forger, false);
        agree_when_equal("updates to the honest peer", round);
        break;
      case 2: {  // a forged snapshot merged into what the honest peer has
        auto r = honest.import(forged_snapshot());
        ASSERT_TRUE(r) << r.error().message;
        agree_when_equal("a forged snapshot merged", round);
        break;
      }
      default: {  // the honest peer starts over from a forged snapshot, its own edits handed over first
        exchange(forger, honest, false);
        auto loaded = Document::from_bytes(forged_snapshot());
        ASSERT_TRUE(loaded) << loaded.error().message;
        honest = std::move(*loaded);
        agree_when_equal("a newcomer loading a forged snapshot", round);
        break;
      }
    }
  }
  exchange(honest, forger, false);
  exchange(forger, honest, false);
  ASSERT_EQ(honest.version_vector(), forger.version_vector());
  EXPECT_EQ(honest.deep_value(), forger.deep_value());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConvergenceTest, ::testing::Values(1u, 2u, 3u, 4u, 5u));

}  // namespace
}  // namespace ve::crdt
