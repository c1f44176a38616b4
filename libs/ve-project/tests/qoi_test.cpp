/*
 * Checks the QOI encoder and decoder against each other, against a second codec compiled into this
 * file, and against files put together by hand. Generated RGBA pixels go through encode_qoi and
 * decode_qoi and must come back unchanged, also when either half is swapped for the reference one.
 * For malformed or unusual input, small helpers join a header, chunk bytes and an end marker, and
 * the tests compare the exact failure text or the exact pixels.
 */
#include "ve/project/qoi.hpp"

#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

// The format's reference implementation (Debian's libqoi-dev) as an
// independent encoder and decoder to check ours against.
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace {

using ve::project::thumbnail_cache::decode_qoi;
using ve::project::thumbnail_cache::encode_qoi;
using Bytes = std::vector<std::uint8_t>;

// Builds the 14 header bytes without checking them, so tests can ask for invalid channel or colour
// space values. Sides are written high byte first: 65535 becomes 0, 0, 255, 255.
Bytes header(std::uint32_t w, std::uint32_t h, std::uint8_t channels, std::uint8_t colorspace) {
  Bytes b = {'q', 'o', 'i', 'f'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  b.push_back(channels);
  b.push_back(colorspace);
  return b;
}

const Bytes kEndMarker = {0, 0, 0, 0, 0, 0, 0, 1};

// Works on its own copy of the first argument, so calls can be nested and shared pieces such as
// kEndMarker stay unchanged.
Bytes append(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives success a text of its own, so an unexpected decode shows up as a plain string mismatch.
std::string decode_failure(const Bytes& data) {
  auto r = decode_qoi(data);
  return r ? std::string("decoded") : r.error().to_string();
}

// Images with the features the chunk kinds exist for: long runs, small and
// medium colour steps, repeats from the index, and alpha changes.
Bytes test_image(std::uint32_t w, std::uint32_t h, unsigned seed, bool vary_alpha) {
  // The same seed gives the same image on every run.
  std::mt19937 rng(seed);
  Bytes px(std::size_t{w} * h * 4);
  std::uint8_t cur[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    switch (rng() % 6) {
      case 0: break;  // repeat: runs
      case 1:
        // Steps of -2 to 1 are exactly what the one-byte difference chunk can hold. The steps of
        // -20 to 19 in the next case partly fit the two-byte luma chunk and otherwise need a full
        // colour.
        for (int c = 0; c < 3; ++c) cur[c] = static_cast<std::uint8_t>(cur[c] + rng() % 4 - 2);
        break;
      case 2:
        for (int c = 0; c < 3; ++c) cur[c] = static_cast<std::uint8_t>(cur[c] + rng() % 40 - 20);
        break;
      case 3:
        for (int c = 0; c < 3; ++c) cur[c] = static_cast<std::uint8_t>(rng());
        break;
      case 4:
        // Looks back 1 to 8 pixels, so i has to be at least 8 to stay inside the buffer.
        if (i >= 8) std::memcpy(cur, &px[(i - 1 - rng() % 8) * 4], 4);  // a colour seen shortly before
        break;
      case 5:
        if (vary_alpha) cur[3] = static_cast<std::uint8_t>(rng());
        break;
    }
    // Now and then a stretch longer than one run chunk holds.
    if (rng() % 500 == 0) {
      // Writes 130 equal pixels and the line after the block adds one more, so the stretch needs
      // three run chunks: 62, 62 and 7. The inner loop advances i as well and can reach the end of
      // the image, where the break prevents a write past the buffer.
      for (std::size_t k = 0; k < 130 && i < std::size_t{w} * h; ++k, ++i) std::memcpy(&px[i * 4], cur, 4);
      if (i == std::size_t{w} * h) break;
    }
    std::memcpy(&px[i * 4], cur, 4);
  }
  return px;
}

// The pixel buffer must already have the given number of channels. The library returns memory from
// malloc, so the bytes are copied out and then released with free.
Bytes reference_encode(const Bytes& px, std::uint32_t w, std::uint32_t h, unsigned channels) {
  qoi_desc desc{w, h, static_cast<unsigned char>(channels), QOI_LINEAR};
  int len = 0;
  void* out = qoi_encode(px.data(), &desc, &len);
  EXPECT_NE(out, nullptr);
  Bytes bytes(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + len);
  std::free(out);
  return bytes;
}

// Asks for four channels whatever the header says, so the result can be compared with RGBA input
// directly. The sides are stored only on success.
Bytes reference_decode(const Bytes& data, std::uint32_t* w, std::uint32_t* h) {
  qoi_desc desc{};
  void* out = qoi_decode(data.data(), static_cast<int>(data.size()), &desc, 4);
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return {};
  *w = desc.width;
  *h = desc.height;
  Bytes px(static_cast<std::uint8_t*>(out),
           static_cast<std::uint8_t*>(out) + std::size_t{desc.width} * desc.height * 4);
  std::free(out);
  return px;
}

TEST(Qoi, EmptyImageIsHeaderAndEndMarker) {
  auto encoded = encode_qoi(0, 0, {});
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, append(header(0, 0, 4, 1), kEndMarker));
  // 14 header bytes plus the 8 bytes of the end marker.
  EXPECT_EQ(encoded->size(), 22u);
  auto decoded = decode_qoi(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 0u);
  EXPECT_EQ(decoded->height, 0u);
  EXPECT_TRUE(decoded->pixels.empty());
}

// Too few bytes are an error even when just one is missing, while surplus pixels are ignored and
// leave the output identical.
TEST(Qoi, EncoderTakesExactlyWidthTimesHeightPixels) {
  const Bytes px = test_image(120, 90, 7, true);
  ASSERT_EQ(px.size(), 43'200u);
  auto exact = encode_qoi(120, 90, px);
  ASSERT_TRUE(exact);
  EXPECT_EQ((*exact)[12], 4);
  EXPECT_EQ((*exact)[13], 1);

  auto short_by_one = encode_qoi(120, 90, std::span(px).first(43'199));
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().to_string(), "Serialization error: QOI encode failed: NotEnoughPixelData");

  Bytes longer = px;
  longer.insert(longer.end(), {9, 9, 9, 9});
  auto extra = encode_qoi(120, 90, longer);
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, *exact);
}

TEST(Qoi, HugeDimensionsWithoutPixelsAreRefusedWithoutOverflow) {
  const Bytes px(16, 0);
  // In 32-bit arithmetic this product wraps to 1 pixel, which the 16 bytes given would cover, so a
  // wrapped size check would accept the call.
  auto r = encode_qoi(0xFFFFFFFFu, 0xFFFFFFFFu, px);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "QOI encode failed: NotEnoughPixelData");
}

TEST(Qoi, RoundTripIsExactAndAgreesWithTheReferenceCodec) {
  struct Case {
    std::uint32_t w, h;
    unsigned seed;
    bool alpha;
  };
  const Case cases[] = {{1, 1, 1, false},    {3, 2, 2, true},   {160, 90, 3, false}, {120, 90, 4, true},
                        {480, 270, 5, true}, {61, 3, 6, false}, {200, 1, 7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " seed " << c.seed);
    const Bytes px = test_image(c.w, c.h, c.seed, c.alpha);
    auto encoded = encode_qoi(c.w, c.h, px);
    ASSERT_TRUE(encoded);
    // The largest chunk takes 5 bytes for one pixel, and header and end marker add 22; a 1x1 image
    // may therefore take 27 bytes at most.
    EXPECT_LE(encoded->size(), std::size_t{c.w} * c.h * 5 + 22);
    auto decoded = decode_qoi(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.w);
    EXPECT_EQ(decoded->height, c.h);
    EXPECT_EQ(decoded->pixels, px);

    // The reference decoder reads our files, and we read its.
    std::uint32_t rw = 0, rh = 0;
    EXPECT_EQ(reference_decode(*encoded, &rw, &rh), px);
    // A codec that is wrong in the same way on both sides would still pass its own round trip, so
    // each half is also paired with the reference.
    auto theirs = decode_qoi(reference_encode(px, c.w, c.h, 4));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->pixels, px);
  }
}

TEST(Qoi, LongRunsAndTheStartingPixel) {
  // 200 pixels of the starting colour, then one other, then the starting
  // colour again: runs over the 62-pixel limit and an index lookup of a
  // colour that was never stored.
  Bytes px;
  // The previous pixel starts as opaque black, so these 200 pixels are all runs: three of 62 and
  // one of 14. The index table starts with alpha 0 everywhere, so its slot 53 for opaque black
  // does not match until that colour has been stored.
  for (int i = 0; i < 200; ++i) px.insert(px.end(), {0, 0, 0, 255});
  px.insert(px.end(), {5, 5, 5, 255});
  px.insert(px.end(), {0, 0, 0, 255});
  auto encoded = encode_qoi(202, 1, px);
  ASSERT_TRUE(encoded);
  auto decoded = decode_qoi(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, px);
}

TEST(Qoi, ThreeChannelFileDecodesToThreeBytesPerPixel) {
  const Bytes rgba = test_image(33, 17, 12, false);
  Bytes rgb;
  // The image was made without alpha changes, so dropping the fourth byte loses nothing.
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  auto decoded = decode_qoi(reference_encode(rgb, 33, 17, 3));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels.size(), 33u * 17u * 3u);
  EXPECT_EQ(decoded->pixels, rgb);
}

TEST(Qoi, ThreeChannelFileKeepsAlpha255ForItsIndex) {
  // An RGBA chunk's alpha is dropped: the next index chunk must find the
  // colour at the position computed with alpha 255.
  const unsigned slot = (10 * 3 + 20 * 5 + 30 * 7 + 255 * 11) % 64;
  // With alpha 255 the sum is 3145 and the slot is 9; with the chunk's own alpha 7 it would be 33.
  // The colour in between goes to slot 23, so it does not overwrite the one being looked up.
  Bytes file = header(3, 1, 3, 0);
  file.insert(file.end(), {0xFF, 10, 20, 30, 7});   // RGBA chunk, alpha 7
  file.insert(file.end(), {0xFE, 1, 2, 3});         // another colour
  file.push_back(static_cast<std::uint8_t>(slot));  // index chunk
  auto decoded = decode_qoi(append(file, kEndMarker));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, (Bytes{10, 20, 30, 1, 2, 3, 10, 20, 30}));
}

// The order of checks is part of the contract: header length, magic, colour space, channels, then
// the pixel data. A header with both channels 5 and colour space 2 therefore reports the colour
// space.
TEST(Qoi, DecoderFailuresInTheirOrder) {
  const Bytes one_pixel = append(append(header(1, 1, 4, 0), {0xFE, 1, 2, 3}), kEndMarker);
  Bytes bad_magic = one_pixel;
  bad_magic[0] = 'Q';
  Bytes bad_magic_and_space = header(1, 1, 9, 7);
  bad_magic_and_space[3] = 'F';
  struct Case {
    const char* name;
    Bytes data;
    const char* failure;
  };
  // In the last case 64 run bytes cover at most 3,968 pixels, so the header's claim of over four
  // billion is refused as missing data.
  const Case cases[] = {
      {"13 bytes", Bytes(one_pixel.begin(), one_pixel.begin() + 13), "NotEnoughData"},
      {"empty", {}, "NotEnoughData"},
      {"magic", bad_magic, "InvalidMagic"},
      {"magic before the other fields", bad_magic_and_space, "InvalidMagic"},
      {"channels 5, colour space 0", header(1, 1, 5, 0), "InvalidChannelsValue"},
      {"channels 5, colour space 2", header(1, 1, 5, 2), "InvalidColorSpaceValue"},
      {"channels 4, colour space 2", header(1, 1, 4, 2), "InvalidColorSpaceValue"},
      {"header alone", header(1, 1, 4, 1), "NotEnoughData"},
      {"inside an RGB chunk", append(header(1, 1, 4, 1), {0xFE, 1, 2}), "NotEnoughData"},
      {"inside an RGBA chunk", append(header(1, 1, 4, 1), {0xFF, 1, 2, 3}), "NotEnoughData"},
      {"inside a luma chunk", append(header(1, 1, 4, 1), {0x80}), "NotEnoughData"},
      {"second pixel missing", append(header(2, 1, 4, 1), {0xFE, 1, 2, 3}), "NotEnoughData"},
      {"more pixels than the bytes can hold", append(header(65535, 65535, 4, 1), Bytes(64, 0xFD)), "NotEnoughData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_failure(c.data), std::string("Serialization error: QOI decode failed: ") + c.failure);
  }
}

// Decoding ends when the header's pixel count is reached, so the end marker is not required and
// later bytes are ignored. A run byte stores its length minus one in the low six bits: 0xC1 is 2
// pixels, and 0xC9 is 10, of which only 2 still fit.
TEST(Qoi, DecoderStopsAtTheLastPixel) {
  const Bytes chunks = {0xFE, 1, 2, 3, 0xC1};  // one pixel, then a run of 2
  const Bytes expected = {1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255};
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"with end marker", append(append(header(3, 1, 4, 0), chunks), kEndMarker)},
      {"without end marker", append(header(3, 1, 4, 0), chunks)},
      {"with bytes after the marker", append(append(append(header(3, 1, 4, 0), chunks), kEndMarker), {7, 7, 7})},
      // A run reaching past the last pixel is cut short.
      {"run past the end", append(header(3, 1, 4, 0), {0xFE, 1, 2, 3, 0xC9})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_qoi(c.data);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels, expected);
  }
}

TEST(Qoi, PixelCountAboveTheCapIsRefused) {
  // Enough run chunks to hold the pixels, so only the cap refuses it.
  const std::uint32_t side = 25'000;  // 625 million pixels
  Bytes file = header(side, side, 4, 1);
  // That makes 10,080,646 run bytes, enough for 625,000,052 pixels. With fewer, the decoder would
  // report NotEnoughData and the cap would go untested.
  file.resize(file.size() + std::uint64_t{side} * side / 62 + 1, 0xFD);
  EXPECT_EQ(decode_failure(file), "Serialization error: QOI decode failed: ImageTooLarge");
}

}  // namespace
