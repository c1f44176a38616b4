// The thumbnail cache's two resamplers.

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bulk_access.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::project::thumbnail_cache {

std::vector<std::uint8_t> downscale_thumbnail(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                              std::uint32_t height) {
  constexpr std::uint32_t W = media_thumbnail_width;
  constexpr std::uint32_t H = media_thumbnail_height;
  declare_read(pixels.data(), pixels.size());
  if (width == W && height == H) return {pixels.begin(), pixels.end()};

  std::vector<std::uint8_t> out(std::size_t{W} * H * 4, 0);
  declare_write(out.data(), out.size());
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
  declare_read(pixels.data(), pixels.size());
  declare_write(out.data(), out.size());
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
