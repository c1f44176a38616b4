// The QOI decoder over damaged and random input: it never reads or writes out
// of bounds, never allocates more than its input can justify, and either
// fails or returns exactly width × height × channels bytes.

#include <random>

#include <gtest/gtest.h>

#include "fuzz_budget.hpp"

#include "ve/project/qoi.hpp"

namespace {

using ve::project::thumbnail_cache::decode_qoi;
using ve::project::thumbnail_cache::encode_qoi;
using Bytes = std::vector<std::uint8_t>;

// Holds for any input, so both fuzz loops can share it. A failure must carry the decoder's own
// error kind and prefix. A success needs at least the 14 header bytes, and checking that first
// keeps the subtraction below from wrapping.
void check_decode(const Bytes& data) {
  auto r = decode_qoi(data);
  if (!r) {
    EXPECT_EQ(r.error().kind(), ve::project::ProjectError::Kind::SerializationError);
    EXPECT_EQ(r.error().text().rfind("QOI decode failed: ", 0), 0u);
    return;
  }
  ASSERT_GE(data.size(), 14u);
  // Widened before multiplying, since two 32-bit sides can overflow a 32-bit product.
  const std::uint64_t pixels = std::uint64_t{r->width} * r->height;
  EXPECT_EQ(r->pixels.size(), pixels * data[12]);
  // One input byte yields at most 62 pixels.
  EXPECT_LE(pixels, (data.size() - 14) * 62);
}

// Sides run from 1 to 40. About a third of the pixels shift each channel by -3 to 3, alpha
// included, and the rest repeat, so the file mixes runs with colour changes before it is damaged.
Bytes valid_image(std::mt19937& rng) {
  const std::uint32_t w = rng() % 40 + 1, h = rng() % 40 + 1;
  Bytes px(std::size_t{w} * h * 4);
  std::uint8_t cur[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < px.size(); i += 4) {
    if (rng() % 3 == 0)
      for (auto& c : cur) c = static_cast<std::uint8_t>(c + rng() % 7 - 3);
    std::copy(cur, cur + 4, px.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return *encode_qoi(w, h, px);
}

TEST(QoiFuzz, MutatedFilesNeverCrashOrOverAllocate) {
  SCOPED_TRACE(ve::testing::fuzz::describe(20240501));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(20240501)));
  for (ve::testing::fuzz::Rounds iter_rounds(20'000); iter_rounds.next();) {
    [[maybe_unused]] const int iter = static_cast<int>(iter_rounds.done() - 1);
    Bytes data = valid_image(rng);
    const int edits = static_cast<int>(rng() % 6) + 1;
    // A truncation at position 0 empties the data, and the loop must then stop because the next
    // position is taken modulo the size.
    for (int e = 0; e < edits && !data.empty(); ++e) {
      const std::size_t at = rng() % data.size();
      switch (rng() % 6) {
        case 0: data[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: data[at] = static_cast<std::uint8_t>(rng()); break;
        case 2: data.resize(at); break;
        case 3: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
        case 4:  // width or height
          if (data.size() >= 12) data[4 + rng() % 8] = static_cast<std::uint8_t>(rng());
          break;
        case 5:  // channels or colour space
          if (data.size() >= 14) data[12 + rng() % 2] = static_cast<std::uint8_t>(rng() % 6);
          break;
      }
    }
    check_decode(data);
  }
}

TEST(QoiFuzz, RandomBytesBehindAValidHeader) {
  SCOPED_TRACE(ve::testing::fuzz::describe(99));
  std::mt19937 rng(static_cast<std::mt19937::result_type>(ve::testing::fuzz::seed(99)));
  for (ve::testing::fuzz::Rounds iter_rounds(5'000); iter_rounds.next();) {
    [[maybe_unused]] const int iter = static_cast<int>(iter_rounds.done() - 1);
    Bytes data = {'q', 'o', 'i', 'f'};
    // Only the lowest byte of each big-endian side is fully random; the upper three are zero three
    // times out of four. Small sizes that can decode therefore turn up alongside enormous ones.
    for (int i = 0; i < 8; ++i)
      data.push_back(static_cast<std::uint8_t>(i % 4 == 3 ? rng() : (rng() % 4 == 0 ? rng() : 0)));
    data.push_back(rng() % 2 ? 3 : 4);
    data.push_back(static_cast<std::uint8_t>(rng() % 2));
    const std::size_t n = rng() % 600;
    for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
    check_decode(data);
  }
}

// Covers products that wrap: 0x10000 squared is 2^32, which is 0 in 32 bits. The 4096 run bytes
// hold at most 253,952 pixels, far below even 25,000 squared, so every pair must fail.
TEST(QoiFuzz, HeadersAskingForHugeImages) {
  for (std::uint32_t w : {0x10000u, 0xFFFFFFFFu, 25'000u})
    for (std::uint32_t h : {0x10000u, 0xFFFFFFFFu, 25'000u}) {
      Bytes data = {'q', 'o', 'i', 'f'};
      for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) data.push_back(static_cast<std::uint8_t>(v >> s));
      data.insert(data.end(), {4, 0});
      data.resize(data.size() + 4096, 0xFD);  // runs of 62
      auto r = decode_qoi(data);
      ASSERT_FALSE(r);
    }
}

}  // namespace
