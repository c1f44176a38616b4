// "index.bin" and waveform files as they may come back from a damaged disk:
// the readers never read out of bounds, and what they accept is consistent.

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include "ve/project/thumbnail_cache_archive.hpp"

namespace {

namespace tc = ve::project::thumbnail_cache;
using Bytes = std::vector<std::uint8_t>;

// Paths of 0 to 39 characters cover empty, inline and out-of-line texts. The draws inside the
// braces run left to right, so a seed gives the same index again.
tc::CacheIndex random_index(std::mt19937& rng) {
  tc::CacheIndex index;
  index.version = rng() % 3;
  const std::size_t n = rng() % 24;
  for (std::size_t i = 0; i < n; ++i) {
    tc::ContentHash h{};
    for (auto& b : h) b = static_cast<std::uint8_t>(rng());
    std::string path(rng() % 40, 'p');
    index.entries[tc::hash_to_hex(h)] =
        tc::CacheEntry{h, path, static_cast<std::uint32_t>(rng()), rng() % 2 == 0, static_cast<std::int64_t>(rng())};
  }
  return index;
}

void mutate(Bytes& data, std::mt19937& rng) {
  const int edits = static_cast<int>(rng() % 4) + 1;
  // An edit can empty the data, and the remainder by its size below needs at least one byte.
  for (int e = 0; e < edits && !data.empty(); ++e) {
    const std::size_t at = rng() % data.size();
    switch (rng() % 5) {
      case 0: data[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: data[at] = static_cast<std::uint8_t>(rng()); break;
      // Drops up to 7 bytes from the front, which shifts the alignment of everything behind. The
      // remainder is at most `at`, so the erase stays within the data.
      case 2: data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at % 8)); break;
      case 3: {  // a 32-bit word: offsets, counts, lengths
        if (data.size() < 4) break;
        const std::size_t word = (rng() % (data.size() / 4)) * 4;
        // Half of the values are small, from -128 to 127 as signed words, since near offsets and
        // counts get further into the reader than wild ones: 100 becomes -28.
        const std::uint32_t v = rng() % 2 ? rng() : static_cast<std::uint32_t>(rng() % 256) - 128u;
        std::memcpy(data.data() + word, &v, 4);
        break;
      }
      case 4: data.resize(at); break;
    }
  }
}

TEST(CacheFilesFuzz, DamagedIndexFiles) {
  SCOPED_TRACE(ve::testing::fuzz::describe(7));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(7)));
  int accepted = 0;
  for (ve::testing::fuzz::Rounds iter_rounds(20'000); iter_rounds.next();) {
    [[maybe_unused]] const int iter = static_cast<int>(iter_rounds.done() - 1);
    Bytes data = *tc::encode_cache_index(random_index(rng));
    mutate(data, rng);
    auto index = tc::decode_cache_index(data);
    // Refusal is a valid outcome; the checks below apply to what got through.
    if (!index) continue;
    ++accepted;
    // Whatever was accepted writes and reads back the same.
    auto again = tc::encode_cache_index(*index);
    ASSERT_TRUE(again);
    auto back = tc::decode_cache_index(*again);
    ASSERT_TRUE(back) << back.error();
    // Compared with the decoded index, not the random one, because damage may turn one valid value
    // into another.
    EXPECT_EQ(*back, *index);
  }
  // Guards against a run in which every file was refused and the round trip was not exercised.
  EXPECT_GT(accepted, 0);
}

TEST(CacheFilesFuzz, RandomIndexRoots) {
  SCOPED_TRACE(ve::testing::fuzz::describe(8));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(8)));
  for (ve::testing::fuzz::Rounds iter_rounds(20'000); iter_rounds.next();) {
    [[maybe_unused]] const int iter = static_cast<int>(iter_rounds.done() - 1);
    Bytes data(rng() % 400 * 4, 0);
    // Mostly 0xFF, the empty control byte, so that many buckets look plausible.
    for (auto& b : data) b = rng() % 4 == 0 ? static_cast<std::uint8_t>(rng()) : 0xFF;
    if (data.size() >= 16) {
      const std::size_t root = data.size() - 16;
      // Points from the offset field to anywhere between its own place and 3 bytes before the
      // file.
      const std::int32_t offset = -static_cast<std::int32_t>(rng() % (root + 8));
      std::memcpy(data.data() + root + 4, &offset, 4);
      // Capacities up to 19 cross the group size of 16, and n may equal c, which the reader must
      // refuse.
      const std::uint32_t c = rng() % 20, n = rng() % (c + 1);
      std::memcpy(data.data() + root + 8, &n, 4);
      std::memcpy(data.data() + root + 12, &c, 4);
    }
    (void)tc::decode_cache_index(data);
  }
}

TEST(CacheFilesFuzz, DamagedWaveformFiles) {
  SCOPED_TRACE(ve::testing::fuzz::describe(9));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(9)));
  for (ve::testing::fuzz::Rounds iter_rounds(20'000); iter_rounds.next();) {
    [[maybe_unused]] const int iter = static_cast<int>(iter_rounds.done() - 1);
    tc::CachedWaveform w{50, 1, std::vector<float>(rng() % 50, 0.5f), 1.0};
    Bytes data = *tc::encode_waveform(w);
    mutate(data, rng);
    auto back = tc::decode_waveform(data);
    if (back) {
      // Each accepted peak must be backed by four bytes besides the root, so a damaged count can't
      // claim more than the file holds.
      EXPECT_LE(back->peaks.size() * 4 + 24, data.size());
    }
  }
}

}  // namespace
