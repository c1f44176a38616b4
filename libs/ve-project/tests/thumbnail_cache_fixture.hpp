#pragma once
// A thumbnail store in a fresh folder with a clock the test sets, and frames
// to feed it.

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "ve/project/thumbnail_cache.hpp"

namespace ve::project::thumbnail_cache::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// 2026-01-02T03:04:05Z
inline constexpr std::int64_t kStartSeconds = 1'767'323'045;

class ManualClock {
 public:
  ManualClock() : now_(std::make_shared<std::atomic<std::int64_t>>(kStartSeconds * 1'000'000'000)) {}
  void set_seconds(std::int64_t s) { now_->store(s * 1'000'000'000); }
  void set_nanoseconds(std::int64_t ns) { now_->store(ns); }
  std::int64_t seconds() const { return now_->load() / 1'000'000'000; }
  std::function<base::UtcTime()> function() const {
    return [now = now_] { return base::UtcTime(std::chrono::nanoseconds(now->load())); };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
};

inline ContentHash hash_of(std::string_view hex) { return *hex_to_hash(hex); }

// A hash whose text starts with the given byte, the rest made from `seed`.
inline ContentHash make_hash(std::uint8_t first, std::uint8_t seed) {
  ContentHash h{};
  h[0] = first;
  for (std::size_t i = 1; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(seed * 37 + i * 11);
  return h;
}

// An RGBA frame of smooth colour with some noise, so that every size kind
// differs from the others and resampling changes bytes.
inline VideoFrame make_frame(std::uint32_t w, std::uint32_t h, double timestamp, unsigned seed = 1) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.timestamp = timestamp;
  f.data.resize(std::size_t{w} * h * 4);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &f.data[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w ? w : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h ? h : 1));
      p[2] = static_cast<std::uint8_t>(rng() % 16 + seed * 40);
      p[3] = 255;
    }
  return f;
}

class ThumbnailStoreTest : public ::testing::Test {
 protected:
  ThumbnailStore open_store(ThumbnailStoreOptions options = {}) {
    if (!options.clock) options.clock = clock.function();
    auto store = ThumbnailStore::open(dir.path(), std::move(options));
    if (!store) throw std::runtime_error("store did not open: " + store.error().to_string());
    return std::move(*store);
  }

  static std::uint64_t file_size(const fs::path& p) { return fs::file_size(p); }

  ve::project::testing_support::TempDir dir;
  ManualClock clock;
};

}  // namespace ve::project::thumbnail_cache::testing
