/*
 * Checks that the undo history's hash is SipHash-1-3, by comparing it with OpenSSL's on seeded
 * random input, and that UndoSystem records, restores and drops sequence snapshots as expected.
 * The history cases share a fixture with one project and one UndoSystem and judge results by the
 * active sequence's JSON and the two stacks. A snapshot is taken before its change, so undo pops
 * the newest entry, sets the current state aside for redo and restores the popped one.
 * last_state_hash links the halves: it follows the last saved or restored state, and save_state
 * skips a state equal to it.
 */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <random>
#include <string>

#include "ve/core/undo.hpp"
#include "ve/core/json.hpp"
#include "ve/core/project.hpp"

namespace ve::core {
namespace {

// OpenSSL's SIPHASH MAC with one compression and three finalisation rounds.
std::uint64_t openssl_siphash_1_3(const std::array<unsigned char, 16>& key, std::string_view message) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EXPECT_NE(mac, nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The parameter array below stores pointers to these locals, not copies, so they must stay alive
  // until EVP_MAC_init has read them.
  unsigned int c_rounds = 1, d_rounds = 3;
  // OpenSSL's SIPHASH gives 16 bytes by default; the 64-bit variant has to be asked for.
  std::size_t size = 8;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  unsigned char out[8] = {};
  std::size_t out_len = 0;
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size()), 1);
  EXPECT_EQ(EVP_MAC_final(ctx, out, &out_len, sizeof out), 1);
  EXPECT_EQ(out_len, 8u);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | out[i];  // little-endian output
  return v;
}

// Reads eight key bytes from `at` as a little-endian number, the way SipHash splits its 16-byte
// key into two words. `at` may be at most 8, since key[at + 7] is read.
std::uint64_t le_word(const std::array<unsigned char, 16>& key, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | key[at + static_cast<std::size_t>(i)];
  return v;
}

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '\0');
  // Each draw is cut to its low 8 bits, so zero bytes and invalid UTF-8 occur in the messages too.
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(UndoHashTest, SipHashMatchesOpenSslForEveryTailLengthAndKey) {
  std::mt19937_64 rng(42);
  // The lengths sit on both sides of the 8-byte word boundary. 255, 256 and 257 matter because
  // SipHash's last block carries the length modulo 256, so 256 is stored there as 0.
  for (std::size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 255, 256, 257, 1000, 65537}) {
    const std::string message = random_bytes(rng, len);
    std::array<unsigned char, 16> key{};
    EXPECT_EQ(siphash_1_3(0, 0, message), openssl_siphash_1_3(key, message)) << len;
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    EXPECT_EQ(siphash_1_3(le_word(key, 0), le_word(key, 8), message), openssl_siphash_1_3(key, message)) << len;
  }
}

TEST(UndoHashTest, HashStringIsSipHashOfTheTextAndAnFfByte) {
  const std::array<unsigned char, 16> zero{};
  std::mt19937_64 rng(7);
  // With the appended byte, lengths 6, 7 and 8 hash 7, 8 and 9 bytes: just under, exactly and just
  // over one SipHash word.
  for (std::size_t len : {0, 1, 6, 7, 8, 15, 16, 100, 4096}) {
    const std::string text = random_bytes(rng, len);
    EXPECT_EQ(UndoSystem::hash_string(text), openssl_siphash_1_3(zero, text + '\xff')) << len;
  }
  // The empty text hashes the single byte 0xFF; the value is the same everywhere.
  EXPECT_EQ(UndoSystem::hash_string(""), openssl_siphash_1_3(zero, "\xff"));
  // A default string_view has a null data pointer, which must hash like an empty string that has a
  // real one.
  EXPECT_EQ(UndoSystem::hash_string(""), UndoSystem::hash_string(std::string_view()));
}

TEST(UndoHashTest, TextsDifferingInOneByteHashApart) {
  const std::string base = R"({"id":"s","name":"Sequence 1","frame_rate":24.0})";
  const std::uint64_t h = UndoSystem::hash_string(base);
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    // Flipping the lowest bit always changes the byte and leaves the length alone, so only the
    // content can cause the difference.
    changed[i] ^= 0x01;
    EXPECT_NE(UndoSystem::hash_string(changed), h) << i;
  }
  EXPECT_NE(UndoSystem::hash_string(base + " "), h);
  EXPECT_NE(UndoSystem::hash_string(base.substr(1)), h);
}

// A project whose active sequence gains one video clip per edit.
struct History : ::testing::Test {
  Project project = Project::create("P");
  UndoSystem undo;
  Id media = Id::create();

  // The index is not checked, so seq() and json() may be called only while active_sequence_index
  // is in range. The lookup is repeated on each call, because adding a sequence can move the
  // existing ones.
  Sequence& seq() { return project.sequences[project.active_sequence_index]; }
  std::string json() {
    std::string out;
    seq().serialize(out);
    return out;
  }
  // Records a snapshot and changes the sequence, as every edit command does.
  void edit(std::string_view label) {
    undo.save_state(project, label);
    // The clip count is passed as the position, so successive clips differ there: 0, 1, 2 and so
    // on.
    seq().video_clips.push_back(VideoClip::create(media, 0, static_cast<double>(seq().video_clips.size()), 1.0));
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : undo.undo_stack) out.push_back(e.description);
    return out;
  }
};

TEST_F(History, RepeatedSaveWithoutChangeRecordsOnceAndKeepsRedo) {
  const std::string before = json();
  undo.save_state(project, "Move clip");
  undo.save_state(project, "Trim clip");
  ASSERT_EQ(undo.undo_stack.size(), 1u);
  EXPECT_EQ(undo.undo_stack.back().description, "Move clip");
  EXPECT_EQ(undo.undo_stack.back().state, before);
  EXPECT_EQ(undo.undo_stack.back().sequence_id, seq().id);
  EXPECT_EQ(undo.last_state_hash, UndoSystem::hash_string(before));

  // No save is needed before this change: the one entry already holds the state without the clip,
  // and the undo below pops it.
  seq().video_clips.push_back(VideoClip::create(media, 0, 0, 1));
  ASSERT_EQ(undo.undo(project), UndoOutcome::Restored);
  ASSERT_EQ(undo.redo_stack.size(), 1u);
  // The restored state is the last one: saving it again records nothing and keeps redo.
  undo.save_state(project, "Move clip");
  EXPECT_TRUE(undo.undo_stack.empty());
  EXPECT_EQ(undo.redo_stack.size(), 1u);
}

TEST_F(History, AStateBeforeAKnownChangeIsRecordedAfterAnUndoButNeverTwice) {
  const std::string empty = json();
  edit("Add clip");
  ASSERT_EQ(undo.undo(project), UndoOutcome::Restored);
  ASSERT_EQ(json(), empty);
  ASSERT_EQ(undo.redo_stack.size(), 1u);
  // Unlike save_state, the restored state is recorded: the change that follows it can be undone.
  EXPECT_TRUE(undo.record_before_change(json(), "Assistant: add_text", seq().id));
  // last_state_hash already matched this state after the undo, so save_state would have skipped it
  // and the next change could not have been undone.
  EXPECT_EQ(labels(), std::vector<std::string>({"Assistant: add_text"}));
  EXPECT_TRUE(undo.redo_stack.empty()) << "the undone future is gone once something else changed";

  // A snapshot taken for an edit that changed nothing already holds the state: not recorded twice.
  seq().video_clips.push_back(VideoClip::create(media, 0, 5, 1));
  ASSERT_TRUE(undo.save_state(project, "Select clip"));
  EXPECT_FALSE(undo.record_before_change(json(), "Assistant: move_clip", seq().id));
  EXPECT_EQ(labels(), std::vector<std::string>({"Assistant: add_text", "Select clip"}));
  EXPECT_EQ(undo.last_state_hash, UndoSystem::hash_string(json()));
}

TEST_F(History, HoldsAtMostAHundredDroppingTheOldest) {
  for (int i = 0; i < 101; ++i) edit("edit " + std::to_string(i));
  ASSERT_EQ(undo.undo_stack.size(), UndoSystem::max_entries);
  EXPECT_EQ(undo.undo_stack.front().description, "edit 1");
  EXPECT_EQ(undo.undo_stack.back().description, "edit 100");
  // Redo's "Before redo" is pushed without trimming, but the two stacks
  // together never pass 100 since each step moves one entry.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(undo.undo(project), UndoOutcome::Restored);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(undo.redo(project), UndoOutcome::Restored);
  // After 100 kept edits, five undos leave 95 and 5 entries; five redos bring that back to 100 and
  // 0.
  EXPECT_EQ(undo.undo_stack.size() + undo.redo_stack.size(), UndoSystem::max_entries);
}

TEST_F(History, UndoAndRedoMoveExactlyTheSetAsideStates) {
  const std::string s0 = json();
  edit("A");
  const std::string s1 = json();
  edit("B");
  const std::string s2 = json();

  // The undo stack holds s0 and s1 here, while s2 exists only as the live state. Undo must set s2
  // aside before restoring s1, or redo could not reach it.
  ASSERT_EQ(undo.undo(project), UndoOutcome::Restored);
  EXPECT_EQ(json(), s1);
  EXPECT_EQ(undo.last_state_hash, UndoSystem::hash_string(s1));
  ASSERT_EQ(undo.redo_stack.size(), 1u);
  EXPECT_EQ(undo.redo_stack.back().description, "Current");
  EXPECT_EQ(undo.redo_stack.back().state, s2);

  ASSERT_EQ(undo.undo(project), UndoOutcome::Restored);
  EXPECT_EQ(json(), s0);
  EXPECT_EQ(undo.undo(project), UndoOutcome::Nothing);  // empty: nothing at all
  EXPECT_EQ(json(), s0);
  EXPECT_EQ(undo.redo_stack.size(), 2u);

  ASSERT_EQ(undo.redo(project), UndoOutcome::Restored);
  EXPECT_EQ(json(), s1);
  ASSERT_EQ(undo.redo(project), UndoOutcome::Restored);
  EXPECT_EQ(json(), s2);
  EXPECT_EQ(undo.redo(project), UndoOutcome::Nothing);
  // The redos pushed s0 and then s1, the states they left, so the stack has its earlier states
  // again under new labels.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Before redo", "Before redo"}));
  EXPECT_EQ(undo.undo_stack.back().state, s1);
  // Redo leaves the hash where the restore put it: a save now records nothing.
  EXPECT_EQ(undo.last_state_hash, UndoSystem::hash_string(s2));
}

TEST_F(History, UndoingPastARestoredStateKeepsTheRedoStates) {
  edit("A");
  edit("B");
  const std::string s2 = json();
  ASSERT_EQ(undo.undo(project), UndoOutcome::Restored);
  // Were this recorded, the next undo would restore the same state again instead of stepping back
  // to the empty sequence.
  undo.save_state(project, "no change");  // equal to the restored state
  ASSERT_EQ(undo.undo(project), UndoOutcome::Restored);
  EXPECT_EQ(undo.redo_stack.size(), 2u);
  EXPECT_EQ(undo.redo_stack.front().state, s2);

  // Right after a restore an edit's snapshot equals the restored state and
  // is skipped, so redo survives; one that records (the state moved on since)
  // ends redo.
  edit("C");
  EXPECT_EQ(undo.redo_stack.size(), 2u);
  // The sequence now has C's clip, so this snapshot differs from the restored state and is
  // recorded.
  edit("D");
  EXPECT_TRUE(undo.redo_stack.empty());
  EXPECT_EQ(undo.redo(project), UndoOutcome::Nothing);
}

TEST_F(History, UndoBringsBackADeletedClipWithItsId) {
  seq().video_clips.push_back(VideoClip::create(media, 0, 0, 2));
  const Id id = seq().video_clips.back().id;
  // Saved while the clip is still present, so the snapshot carries its id through the JSON and
  // back.
  undo.save_state(project, "Delete clip");
  seq().remove_video_clip(id);
  ASSERT_EQ(undo.undo(project), UndoOutcome::Restored);
  ASSERT_EQ(seq().video_clips.size(), 1u);
  EXPECT_EQ(seq().video_clips[0].id, id);
}

TEST_F(History, NoActiveSequenceDoesNothing) {
  edit("A");
  project.active_sequence_index = 5;
  undo.save_state(project, "B");
  // Neither call touches the stacks, so the entry for "A" survives.
  EXPECT_EQ(undo.undo_stack.size(), 1u);
  EXPECT_EQ(undo.undo(project), UndoOutcome::Nothing);
  EXPECT_EQ(undo.undo_stack.size(), 1u);
  EXPECT_TRUE(undo.redo_stack.empty());
}

TEST_F(History, SaveWhileRestoringIsIgnored) {
  undo.is_restoring = true;
  undo.save_state(project, "A");
  EXPECT_TRUE(undo.undo_stack.empty());
}

TEST_F(History, SnapshotOfAnotherSequenceIsDroppedNotRestored) {
  edit("A");
  project.sequences.push_back(Sequence::create("Sequence 2"));
  project.active_sequence_index = 1;
  const std::string other = json();
  // The entry is popped although it is not applied, and nothing is set aside for redo.
  EXPECT_EQ(undo.undo(project), UndoOutcome::WrongSequence);
  EXPECT_TRUE(undo.undo_stack.empty());
  EXPECT_TRUE(undo.redo_stack.empty());
  EXPECT_EQ(json(), other);
  EXPECT_EQ(project.sequences[0].video_clips.size(), 1u);
}

TEST_F(History, UnreadableSnapshotIsLostAndTheSequenceKept) {
  edit("A");
  // Cut-off JSON makes the restore fail after the entry has been popped.
  undo.undo_stack.back().state = "{\"id\":";
  const std::string current = json();
  EXPECT_EQ(undo.undo(project), UndoOutcome::Unreadable);
  EXPECT_EQ(json(), current);
  EXPECT_TRUE(undo.undo_stack.empty());
  // A flag left set after a failure would make save_state ignore all later saves.
  EXPECT_FALSE(undo.is_restoring);
  // The current state was set aside before the read, as for any undo.
  ASSERT_EQ(undo.redo_stack.size(), 1u);
  EXPECT_EQ(undo.redo_stack.back().state, current);
}

TEST_F(History, ClearEmptiesEverything) {
  edit("A");
  // Moves the entry to the redo stack, so clear() has something to empty there.
  undo.undo(project);
  undo.clear();
  EXPECT_TRUE(undo.undo_stack.empty());
  EXPECT_TRUE(undo.redo_stack.empty());
  // If the old hash stayed, saving that same state again would be skipped even though the history
  // is empty.
  EXPECT_EQ(undo.last_state_hash, 0u);
  EXPECT_EQ(undo.undo(project), UndoOutcome::Nothing);
}

}  // namespace
}  // namespace ve::core
