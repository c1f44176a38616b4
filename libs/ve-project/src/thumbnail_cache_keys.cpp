// Names, content hashes and the two resamplers of the thumbnail cache.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "ve/base/blake3.hpp"
#include "ve/base/encoding.hpp"
#include "ve/base/utf8.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::project::thumbnail_cache {

namespace {
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string hash_to_hex(const ContentHash& hash) { return base::hex_encode(hash); }

std::optional<ContentHash> hex_to_hash(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  ContentHash out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

bool is_hash_text(std::string_view text) noexcept {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string frame_folder_name(std::uint32_t frame_index) { return fmt::format("{:06}", frame_index); }

std::string memory_key(std::string_view hash_text, std::uint32_t frame_index, ThumbnailSize size) {
  return fmt::format("{}_{:06}_{}", hash_text, frame_index, size_info(size).name);
}

ContentHash compute_content_hash(const fs::path& path, std::uint64_t size, unsigned __int128 mtime_ns) {
  std::uint8_t numbers[24];
  for (int i = 0; i < 8; ++i) numbers[i] = static_cast<std::uint8_t>(size >> (8 * i));
  for (int i = 0; i < 16; ++i) numbers[8 + i] = static_cast<std::uint8_t>(mtime_ns >> (8 * i));
  base::Blake3Hasher hasher;
  hasher.update(base::utf8::from_lossy(path.native()));
  hasher.update(base::ByteView(numbers, sizeof numbers));
  return hasher.finalize();
}

std::optional<MediaContentHash> media_content_hash(const fs::path& path,
                                                   const std::optional<std::string>& cached_content_hash,
                                                   std::optional<std::uint64_t> cached_file_size,
                                                   std::optional<__int128> cached_file_mtime_ns) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned __int128 mtime_ns = 0;
  if (st.st_mtim.tv_sec >= 0)
    mtime_ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);

  if (cached_content_hash && cached_file_size && cached_file_mtime_ns && *cached_file_size == size &&
      *cached_file_mtime_ns >= 0 && static_cast<unsigned __int128>(*cached_file_mtime_ns) == mtime_ns) {
    if (auto bytes = hex_to_hash(*cached_content_hash))
      return MediaContentHash{*cached_content_hash, *bytes, size, mtime_ns};
  }
  const ContentHash hash = compute_content_hash(path, size, mtime_ns);
  return MediaContentHash{hash_to_hex(hash), hash, size, mtime_ns};
}

std::vector<std::uint8_t> downscale_thumbnail(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                              std::uint32_t height) {
  constexpr std::uint32_t W = media_thumbnail_width;
  constexpr std::uint32_t H = media_thumbnail_height;
  if (width == W && height == H) return {pixels.begin(), pixels.end()};

  std::vector<std::uint8_t> out(std::size_t{W} * H * 4, 0);
  const float scale_x = static_cast<float>(width) / static_cast<float>(W);
  const float scale_y = static_cast<float>(height) / static_cast<float>(H);
  for (std::uint32_t y = 0; y < H; ++y) {
    const auto sy = static_cast<std::uint64_t>(scale_y * static_cast<float>(y));
    for (std::uint32_t x = 0; x < W; ++x) {
      const auto sx = static_cast<std::uint64_t>(scale_x * static_cast<float>(x));
      const std::uint64_t src = (sy * width + sx) * 4;
      if (src > pixels.size() || pixels.size() - src < 4) continue;
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(src), 4,
                  out.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * W + x) * 4));
    }
  }
  return out;
}

void resample_bilinear_into(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                            std::uint32_t out_width, std::uint32_t out_height, std::vector<std::uint8_t>& out) {
  // Every byte is written below, so a buffer kept from an earlier frame is
  // reused as it stands.
  out.resize(std::size_t{out_width} * out_height * 4);
  if (out.empty()) return;
  if (width == 0 || height == 0) {
    std::ranges::fill(out, std::uint8_t{0});
    return;
  }
  const float scale_x = static_cast<float>(width - 1) / static_cast<float>(out_width);
  const float scale_y = static_cast<float>(height - 1) / static_cast<float>(out_height);
  const std::uint64_t row_bytes = std::uint64_t{width} * 4;
  const std::size_t out_row = std::size_t{out_width} * 4;

  // The columns are the same on every row.
  struct Column {
    std::uint64_t left, right;  // byte offsets within a row
    float f;
  };
  std::vector<Column> columns(out_width);
  for (std::uint32_t x = 0; x < out_width; ++x) {
    const float sx = scale_x * static_cast<float>(x);
    const auto x0 = static_cast<std::uint32_t>(std::floor(sx));
    const std::uint32_t x1 = std::min(x0 + 1, width - 1);
    columns[x] = {std::uint64_t{x0} * 4, std::uint64_t{x1} * 4, sx - static_cast<float>(x0)};
  }

  // One source row interpolated across: the "top" or "bottom" value of
  // every output channel. Neighbouring output rows mostly share their
  // source rows, so each is computed once and kept while it is needed.
  auto horizontal = [&](std::uint32_t row, std::vector<float>& dest) {
    const std::uint64_t base = row * row_bytes;
    float* d = dest.data();
    if (base <= pixels.size() && pixels.size() - base >= row_bytes) {
      const std::uint8_t* src = pixels.data() + base;
      for (const Column& col : columns)
        for (int c = 0; c < 4; ++c) {
          const float a = src[col.left + c], b = src[col.right + c];
          *d++ = a + col.f * (b - a);
        }
    } else {
      // Bytes beyond the end of a short buffer count as 0.
      auto at = [&](std::uint64_t pos) -> float { return pos < pixels.size() ? pixels[pos] : 0.0f; };
      for (const Column& col : columns)
        for (int c = 0; c < 4; ++c) {
          const float a = at(base + col.left + c), b = at(base + col.right + c);
          *d++ = a + col.f * (b - a);
        }
    }
  };
  std::vector<float> top(out_row), bottom(out_row);
  std::int64_t top_row = -1, bottom_row = -1;

  std::uint8_t* o = out.data();
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const float sy = scale_y * static_cast<float>(y);
    const auto y0 = static_cast<std::uint32_t>(std::floor(sy));
    const std::uint32_t y1 = std::min(y0 + 1, height - 1);
    const float fy = sy - static_cast<float>(y0);
    if (top_row != y0) {
      if (bottom_row == y0) {
        std::swap(top, bottom);
        std::swap(top_row, bottom_row);
      } else {
        horizontal(y0, top);
        top_row = y0;
      }
    }
    if (bottom_row != y1) {
      if (y1 == y0) {
        bottom = top;
      } else {
        horizontal(y1, bottom);
      }
      bottom_row = y1;
    }
    const float* t = top.data();
    const float* b = bottom.data();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at once: the same arithmetic as one byte at a time, so
    // every byte comes out the same, in a fraction of the steps (the
    // optimiser does not vectorise the loop below).
    const __m128 f = _mm_set1_ps(fy), lo = _mm_setzero_ps(), hi = _mm_set1_ps(255.0f);
    auto lane = [&](std::size_t at) {
      const __m128 tv = _mm_loadu_ps(t + at), bv = _mm_loadu_ps(b + at);
      const __m128 v = _mm_add_ps(tv, _mm_mul_ps(f, _mm_sub_ps(bv, tv)));
      return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi));
    };
    for (; i + 16 <= out_row; i += 16) {
      const __m128i low = _mm_packs_epi32(lane(i), lane(i + 4));
      const __m128i high = _mm_packs_epi32(lane(i + 8), lane(i + 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < out_row; ++i) {
      const float v = t[i] + fy * (b[i] - t[i]);
      o[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    o += out_row;
  }
}

std::vector<std::uint8_t> resample_bilinear(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t out_width, std::uint32_t out_height) {
  std::vector<std::uint8_t> out;
  resample_bilinear_into(pixels, width, height, out_width, out_height, out);
  return out;
}

}  // namespace ve::project::thumbnail_cache
