// Damaged or hostile archived records must be rejected cleanly: run under
// AddressSanitizer and UBSan, every read stays inside the buffer.

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include <random>

#include "ve/project/archive.hpp"
#include "ve/project/commit_record.hpp"

namespace {
using namespace ve::project;
using ve::base::Bytes;

// Builds an encoded commit with random fields. Text lengths run from 0 to max - 1, so empty
// strings occur, and each parent is present about half the time. The ids need not lead to stored
// objects, as the tests only encode and decode.
Bytes sample_commit(std::mt19937_64& rng) {
  auto text = [&](std::size_t max) {
    std::string s(rng() % max, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  version::Commit c;
  if (rng() % 2) c.parent = storage::object_id(ve::base::as_bytes(text(10)));
  c.state = storage::object_id(ve::base::as_bytes(text(10)));
  c.message = text(40);
  c.timestamp = static_cast<std::int64_t>(rng());
  c.author = text(20);
  if (rng() % 2) c.merge_parent = c.state;
  return *commit_record::encode(c);
}

// A sequence of { string, u32 } elements, walked the way a cache index is.
bool walk_sequence(const Bytes& bytes) {
  // Each element takes 12 bytes at alignment 4, with the string at its start. The walk stops at
  // the first check that fails, so later steps see only what the validator has accepted.
  auto v = archive::Validator::open(bytes, archive::kSequenceSize, archive::kSequenceAlignment);
  if (!v) return false;
  auto seq = v->begin_sequence(v->root(), 12, 4);
  if (!seq) return false;
  for (std::size_t i = 0; i < seq->count; ++i)
    if (!v->string(seq->element(i))) return false;
  v->end_sequence(*seq);
  return true;
}

// Damages valid records and decodes them. A refusal is not required, because an edit may leave a
// record valid; what is accepted must survive another round of encoding and decoding.
TEST(ArchiveFuzz, MutatedCommitRecordsNeverCrashTheValidator) {
  SCOPED_TRACE(ve::testing::fuzz::describe(20240611));
  std::mt19937_64 rng(ve::testing::fuzz::seed(20240611));
  std::size_t accepted = 0;
  for (ve::testing::fuzz::Rounds round_rounds(50000); round_rounds.next();) {
    [[maybe_unused]] const int round = static_cast<int>(round_rounds.done() - 1);
    Bytes bytes = sample_commit(rng);
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Truncation can leave nothing, and the loop must then stop, because the cases below take a
    // remainder by the size.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      switch (rng() % 5) {
        case 0: bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng()); break;
        case 1: bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 2: bytes.resize(rng() % (bytes.size() + 1)); break;
        case 3:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(rng() % bytes.size()),
                       static_cast<std::uint8_t>(rng()));
          break;
        case 4: {
          // Aim an offset field somewhere arbitrary.
          if (bytes.size() < commit_record::kRootSize) break;
          // The root is the last kRootSize bytes of the buffer, so fields are addressed from
          // there.
          std::size_t root = bytes.size() - commit_record::kRootSize;
          std::size_t field = root + (rng() % 2 ? 72 : 92);
          auto offset = static_cast<std::uint32_t>(rng());
          // Written least significant byte first: 0x01020304 becomes 04 03 02 01.
          for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<std::uint8_t>(offset >> (8 * i));
          break;
        }
      }
    }
    auto decoded = commit_record::decode(bytes);
    if (decoded) {
      ++accepted;
      // Whatever is accepted re-encodes to a valid record.
      auto again = commit_record::encode(*decoded);
      ASSERT_TRUE(again);
      ASSERT_TRUE(commit_record::decode(*again));
    }
  }
  // If every record were refused, the check above would not have run at all.
  EXPECT_GT(accepted, 0u);
}

// The outcome of the walk is ignored; the test is that it returns. Sizes run from 0 to 95, so some
// buffers are too short to hold a root.
TEST(ArchiveFuzz, RandomBuffersNeverCrashASequenceWalk) {
  SCOPED_TRACE(ve::testing::fuzz::describe(7));
  std::mt19937_64 rng(ve::testing::fuzz::seed(7));
  for (ve::testing::fuzz::Rounds round_rounds(50000); round_rounds.next();) {
    [[maybe_unused]] const int round = static_cast<int>(round_rounds.done() - 1);
    Bytes bytes(rng() % 96);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    // Keep the root's count small sometimes so the walk goes deeper.
    if (bytes.size() >= 8 && rng() % 2) {
      // Makes the last four bytes a little-endian count from 0 to 3.
      bytes[bytes.size() - 4] = static_cast<std::uint8_t>(rng() % 4);
      bytes[bytes.size() - 3] = bytes[bytes.size() - 2] = bytes[bytes.size() - 1] = 0;
      // Makes the four bytes before the count a small negative number: a pick of 5 gives FB FF FF
      // FF, which is -5. A pick of 0 gives 00 FF FF FF, which is -256 and larger than any buffer
      // here.
      bytes[bytes.size() - 8] = static_cast<std::uint8_t>(-(static_cast<int>(rng() % 64)));
      bytes[bytes.size() - 7] = bytes[bytes.size() - 6] = bytes[bytes.size() - 5] = 0xFF;
    }
    (void)walk_sequence(bytes);
  }
}

}  // namespace
