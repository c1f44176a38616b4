// Content hashes of media files and the two resamplers.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "ve/base/blake3.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace {

namespace fs = std::filesystem;
namespace tc = ve::project::thumbnail_cache;
using Bytes = std::vector<std::uint8_t>;
using ve::project::testing_support::TempDir;

// BLAKE3 of a file's bytes by the b3sum program.
std::string b3sum(const fs::path& file) {
  // The path is put in single quotes for the shell, so it must not contain one itself.
  const std::string cmd = "b3sum --no-names '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  // This text equals no hash, so the caller's comparison fails and shows the reason. A missing
  // program leads to an empty text with the same effect.
  if (p == nullptr) return "popen failed";
  // Room for 64 hex digits and the newline; the last byte stays zero.
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  std::string out(buf, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The stream closes on return, so the file is complete when the caller hashes it or sets its time.
void write_bytes(const fs::path& file, const Bytes& bytes) {
  std::ofstream f(file, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets access and modification time alike. Call it after writing, since a write would move the
// modification time again.
void set_mtime(const fs::path& file, std::int64_t sec, long nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The low n bytes of v, least significant first; n may be at most 16, the width of v.
Bytes le(unsigned __int128 v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

// Rebuilds the hashed input by hand, path bytes, 8 bytes of size and 16 of time, and lets an
// independent program hash it. The media file need not exist, as size and time are passed in.
TEST(ContentHash, IsBlake3OfPathSizeAndTime) {
  TempDir dir;
  // Above 2^64, so a time cut to 64 bits would give a different hash.
  const unsigned __int128 mtime = (static_cast<unsigned __int128>(1) << 64) + 0x0102030405060708ULL;
  const fs::path media = "/media/clips/Take 1.mov";
  Bytes input(media.native().begin(), media.native().end());
  for (auto b : le(123'456'789, 8)) input.push_back(b);
  for (auto b : le(mtime, 16)) input.push_back(b);
  ASSERT_EQ(input.size(), media.native().size() + 24);
  write_bytes(dir / "input", input);
  EXPECT_EQ(tc::hash_to_hex(tc::compute_content_hash(media, 123'456'789, mtime)), b3sum(dir / "input"));
}

TEST(ContentHash, InvalidUtf8InThePathBecomesTheReplacementCharacter) {
  // Two literals, because "\xFFb" in one would read the b as a third hex digit of the escape.
  const fs::path bad = std::string(
      "/m/a\xFF"
      "b.mp4");
  // 0xEF 0xBF 0xBD is U+FFFD in UTF-8: the one invalid byte becomes three, and the text around it
  // stays.
  Bytes input = {'/', 'm', '/', 'a', 0xEF, 0xBF, 0xBD, 'b', '.', 'm', 'p', '4'};
  for (auto b : le(10, 8)) input.push_back(b);
  for (auto b : le(20, 16)) input.push_back(b);
  EXPECT_EQ(tc::compute_content_hash(bad, 10, 20), ve::base::blake3(input));
}

TEST(ContentHash, AnyChangeOfPathSizeOrTimeGivesANewHash) {
  // The times are one nanosecond apart in the next line, so rounding to seconds or microseconds
  // would be caught.
  const auto base = tc::compute_content_hash("/a/b.mov", 100, 5'000'000'001);
  EXPECT_NE(base, tc::compute_content_hash("/a/b.mov", 100, 5'000'000'002));
  EXPECT_NE(base, tc::compute_content_hash("/a/c.mov", 100, 5'000'000'001));
  EXPECT_NE(base, tc::compute_content_hash("/a/b.mov", 101, 5'000'000'001));
}

TEST(MediaContentHash, ReusesTheStoredHashOnlyWhileTheFileIsUnchanged) {
  TempDir dir;
  const fs::path file = dir / "clip.mp4";
  write_bytes(file, Bytes(1000, 7));
  set_mtime(file, 1'700'000'000, 123'456'789);
  // The same instant as above in nanoseconds, the unit the hash and the stored time use.
  const unsigned __int128 mtime = static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 123'456'789;
  const tc::ContentHash fresh = tc::compute_content_hash(file, 1000, mtime);
  const std::string stored(64, 'a');  // not the file's hash: tells reuse from recomputation
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

  struct Case {
    const char* name;
    std::optional<std::string> hash;
    std::optional<std::uint64_t> size;
    std::optional<__int128> mtime;
    bool reused;
  };
  // In the last two rows size and time match, so the malformed text alone must force a new hash. A
  // missing size or time counts as a change.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, false},
      {"all match", stored, 1000, mtime, true},
      {"upper case", upper, 1000, mtime, true},
      {"size differs", stored, 999, mtime, false},
      {"time differs by 1 ns", stored, 1000, mtime + 1, false},
      {"no stored size", stored, std::nullopt, mtime, false},
      {"no stored time", stored, 1000, std::nullopt, false},
      {"63 characters", std::string(63, 'a'), 1000, mtime, false},
      {"not hexadecimal", std::string(63, 'a') + "g", 1000, mtime, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = tc::media_content_hash(file, c.hash, c.size, c.mtime);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, 1000u);
    EXPECT_TRUE(r->mtime_ns == mtime);
    if (c.reused) {
      // A reused text comes back exactly as stored; the upper-case row shows that it isn't
      // rewritten in lower case.
      EXPECT_EQ(r->hash_text, *c.hash);
      EXPECT_EQ(r->hash, *tc::hex_to_hash(*c.hash));
    } else {
      EXPECT_EQ(r->hash, fresh);
      EXPECT_EQ(r->hash_text, tc::hash_to_hex(fresh));
    }
  }
  // Without a file there is no size or time to hash, so the result is an error.
  EXPECT_FALSE(tc::media_content_hash(dir / "missing.mp4", std::nullopt, std::nullopt, std::nullopt));
}

TEST(MediaContentHash, TimesBeforeTheEpochCountAsZero) {
  TempDir dir;
  const fs::path file = dir / "old.wav";
  write_bytes(file, Bytes(3, 1));
  // One day before 1970, plus 5 ns; neither the negative seconds nor the nanoseconds may reach the
  // hash.
  set_mtime(file, -86'400, 5);
  auto r = tc::media_content_hash(file, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->mtime_ns == 0);
  EXPECT_EQ(r->hash, tc::compute_content_hash(file, 3, 0));
}

// A 1920 × 1080 frame whose pixel (x, y) spells its own coordinates.
Bytes coordinate_frame(std::uint32_t w, std::uint32_t h) {
  // Each coordinate takes two bytes, low byte first, so an output pixel tells which source pixel
  // it came from. Sides up to 65,536 fit.
  Bytes px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x & 0xFF);
      p[1] = static_cast<std::uint8_t>(x >> 8);
      p[2] = static_cast<std::uint8_t>(y & 0xFF);
      p[3] = static_cast<std::uint8_t>(y >> 8);
    }
  return px;
}

TEST(DownscaleThumbnail, NearestNeighbourFromTheTopLeftOfEachCell) {
  const Bytes src = coordinate_frame(1920, 1080);
  const Bytes out = tc::downscale_thumbnail(src, 1920, 1080);
  // The output is fixed at 120 × 90 with four bytes per pixel: 43,200.
  ASSERT_EQ(out.size(), 43'200u);
  auto source_of = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &out[(std::size_t{y} * 120 + x) * 4];
    // Joins the byte pairs back into the source x and y.
    return std::pair<unsigned, unsigned>(p[0] | p[1] << 8, p[2] | p[3] << 8);
  };
  EXPECT_EQ(source_of(0, 0), (std::pair<unsigned, unsigned>(0, 0)));
  // Each output pixel covers 1920 / 120 = 16 columns and 1080 / 90 = 12 rows. Sampling the middle
  // of a cell would give (24, 18) here.
  EXPECT_EQ(source_of(1, 1), (std::pair<unsigned, unsigned>(16, 12)));
  EXPECT_EQ(source_of(2, 2), (std::pair<unsigned, unsigned>(32, 24)));
  EXPECT_EQ(source_of(119, 89), (std::pair<unsigned, unsigned>(1904, 1068)));
}

TEST(DownscaleThumbnail, EdgeCases) {
  const Bytes odd(43'201, 9);
  // At the target size the input is returned as it is, even with a stray byte at the end.
  EXPECT_EQ(tc::downscale_thumbnail(odd, 120, 90), odd);
  EXPECT_EQ(tc::downscale_thumbnail({}, 640, 480), Bytes(43'200, 0));
  // Only the first row of a 240 × 180 frame: the rows below stay zero.
  Bytes first_row(240 * 4, 200);
  // The scale is 2, so output row 0 reads source row 0 and row 1 already reads row 2, past the
  // end. One output row is 120 * 4 = 480 bytes.
  const Bytes out = tc::downscale_thumbnail(first_row, 240, 180);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 480), Bytes(480, 200));
  EXPECT_EQ(Bytes(out.begin() + 480, out.end()), Bytes(43'200 - 480, 0));
}

TEST(ResampleBilinear, WeighsTheFourNeighbours) {
  // 4 × 4 → 2 × 2: scale 1.5, so output (1, 1) lies halfway between source
  // columns 1, 2 and rows 1, 2.
  Bytes src(4 * 4 * 4, 0);
  // Channel c gets v + c, so swapped or mixed channels show in the result.
  auto put = [&](int x, int y, std::uint8_t v) {
    for (int c = 0; c < 4; ++c) src[(y * 4 + x) * 4 + c] = static_cast<std::uint8_t>(v + c);
  };
  put(0, 0, 7);
  put(1, 1, 10);
  put(2, 1, 20);
  put(1, 2, 30);
  put(2, 2, 41);
  const Bytes out = tc::resample_bilinear(src, 4, 4, 2, 2);
  ASSERT_EQ(out.size(), 16u);
  // top 15 + c, bottom 35.5 + c, value 25.25 + c, truncated.
  EXPECT_EQ(Bytes(out.begin() + 12, out.end()), (Bytes{25, 26, 27, 28}));
  // Output (0, 0) falls exactly on source (0, 0), so its bytes pass through without blending.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{7, 8, 9, 10}));

  // A short buffer reads as zero past its end, and the rest is unchanged.
  const Bytes short_src(src.begin(), src.begin() + 2 * 16 + 8);
  const Bytes partial = tc::resample_bilinear(short_src, 4, 4, 2, 2);
  EXPECT_EQ(Bytes(partial.begin(), partial.begin() + 4), (Bytes{7, 8, 9, 10}));
  // (1, 1): source pixel (2, 2) lies past the end: bottom 15 + c / 2, value
  // 15 + 0.75 c.
  EXPECT_EQ(Bytes(partial.begin() + 12, partial.end()), (Bytes{15, 15, 16, 17}));
}

// The resampler as its rule reads, one output byte at a time.
Bytes naive_bilinear(const Bytes& px, std::uint32_t w, std::uint32_t h, std::uint32_t ow, std::uint32_t oh) {
  Bytes out(std::size_t{ow} * oh * 4);
  // Scales by w - 1, not w: 4 columns to 2 give steps of 1.5, so the last output column stays
  // short of the last source column. A width of 1 gives scale 0.
  const float scale_x = static_cast<float>(w - 1) / static_cast<float>(ow);
  const float scale_y = static_cast<float>(h - 1) / static_cast<float>(oh);
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) -> float {
    const std::uint64_t pos = (std::uint64_t{y} * w + x) * 4 + c;
    // Checked per byte, so a buffer that ends inside a pixel still supplies that pixel's first
    // channels.
    return pos < px.size() ? px[pos] : 0.0f;
  };
  for (std::uint32_t y = 0; y < oh; ++y)
    for (std::uint32_t x = 0; x < ow; ++x) {
      const float sx = scale_x * static_cast<float>(x), sy = scale_y * static_cast<float>(y);
      const auto x0 = static_cast<std::uint32_t>(std::floor(sx)), y0 = static_cast<std::uint32_t>(std::floor(sy));
      // Keeps the right and lower neighbours inside the frame; with one column or row both
      // neighbours are the same.
      const std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
      for (int c = 0; c < 4; ++c) {
        // The test compares bytes exactly, so the order of the float operations counts: another
        // form of the same blend may round differently and, once truncated, be off by one.
        const float top = at(x0, y0, c) + fx * (at(x1, y0, c) - at(x0, y0, c));
        const float bottom = at(x0, y1, c) + fx * (at(x1, y1, c) - at(x0, y1, c));
        out[(std::size_t{y} * ow + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(top + fy * (bottom - top), 0.0f, 255.0f));
      }
    }
  return out;
}

TEST(ResampleBilinear, AgreesWithTheRuleForEverySizeKind) {
  struct Case {
    std::uint32_t w, h;
    std::size_t keep;  // bytes of the source kept
  };
  // The last source keeps 100 rows and 10 bytes, so it ends in the middle of a pixel.
  const Case sources[] = {{320, 180, 0}, {1920, 1080, 0}, {641, 361, 0},
                          {1, 1, 0},     {7, 3, 0},       {320, 180, 320 * 4 * 100 + 10}};
  for (const auto& s : sources) {
    Bytes px(std::size_t{s.w} * s.h * 4);
    // Multiplying and shifting the index gives repeatable bytes that vary between neighbours, so a
    // wrong neighbour or weight is likely to show.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    if (s.keep) px.resize(s.keep);
    // Every size kind, and widths that are no whole number of sixteen-byte steps.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> outputs = {{7, 5}, {1, 1}, {13, 2}};
    // Takes the sizes from the library's own table, so a kind added there is tested here too.
    for (const auto& kind : tc::thumbnail_sizes) outputs.emplace_back(kind.width, kind.height);
    for (const auto& [ow, oh] : outputs) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " → " << ow << "x" << oh);
      EXPECT_EQ(tc::resample_bilinear(px, s.w, s.h, ow, oh), naive_bilinear(px, s.w, s.h, ow, oh));
    }
  }
}

}  // namespace
