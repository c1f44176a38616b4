// The thumbnail cache: storing 1,000 thumbnails (each frame written in its
// four size kinds), reading them back from the memory cache and from disk,
// and the QOI codec and resampler underneath.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "ve/project/thumbnail_cache.hpp"

namespace {

namespace fs = std::filesystem;
namespace tc = ve::project::thumbnail_cache;

// Measures storing, reading back, encoding, decoding and resizing of made-up RGBA frames. The
// store and read benchmarks take their frames from media_frames and name each media item by
// hash(m), so a read finds an image only if it uses the same m and frame index as the write. They
// work in a temporary directory of their own, emptied first and removed at the end. The codec and
// resampler benchmarks touch no disk and work on one frame built before timing starts.
constexpr int kThumbnails = 1000;
constexpr int kFramesPerMedia = 10;

// Pixels follow from position and seed alone, so runs compare like with like. Red is a ramp that
// wraps at 256 (seed 1, x 255 gives 0), green steps by two per row, and blue is noise between 100
// and 107, which keeps neighbouring pixels from being plain copies of each other.
tc::VideoFrame frame(std::uint32_t w, std::uint32_t h, double t, unsigned seed) {
  tc::VideoFrame f{std::vector<std::uint8_t>(std::size_t{w} * h * 4), t, w, h};
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &f.data[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x + seed);
      p[1] = static_cast<std::uint8_t>(y * 2);
      p[2] = static_cast<std::uint8_t>(rng() % 8 + 100);
      p[3] = 255;
    }
  return f;
}

// Bytes wrap modulo 256: for i = 1, byte 2 is 7 + 26 = 33. Since 7 is odd, the first byte alone
// already differs for the 100 media items used here.
tc::ContentHash hash(int i) {
  tc::ContentHash h{};
  for (std::size_t k = 0; k < h.size(); ++k) h[k] = static_cast<std::uint8_t>(i * 7 + k * 13 + (i >> 8));
  return h;
}

// The process id keeps two runs at once apart. Only the path is returned; the directory does not
// exist afterwards.
fs::path fresh_dir(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string("ve-bench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

// 1,000 frames of a 320 × 180 source, ten per media item.
std::vector<std::vector<tc::VideoFrame>> media_frames() {
  std::vector<std::vector<tc::VideoFrame>> media(kThumbnails / kFramesPerMedia);
  for (std::size_t m = 0; m < media.size(); ++m)
    for (int i = 0; i < kFramesPerMedia; ++i)
      media[m].push_back(frame(320, 180, i * 2.0, static_cast<unsigned>(m * kFramesPerMedia + i)));
  return media;
}

void BM_Store1000Thumbnails(benchmark::State& state) {
  const auto media = media_frames();
  for (auto _ : state) {
    // Opening the store and deleting its files are kept off the clock. A new directory for each
    // pass means that no thumbnail is found already stored.
    state.PauseTiming();
    const fs::path dir = fresh_dir("store");
    auto store = tc::ThumbnailStore::open(dir);
    state.ResumeTiming();
    for (std::size_t m = 0; m < media.size(); ++m)
      if (!store->store_thumbnails(hash(static_cast<int>(m)), media[m], 320, 180, 20.0))
        state.SkipWithError("store failed");
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kThumbnails);
}
BENCHMARK(BM_Store1000Thumbnails)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reads every stored frame's timeline image; from memory when the store
// wrote them itself, from disk through a store opened afresh.
void read_back(benchmark::State& state, bool from_disk) {
  const fs::path dir = fresh_dir(from_disk ? "disk" : "memory");
  const auto media = media_frames();
  auto writer = tc::ThumbnailStore::open(dir);
  for (std::size_t m = 0; m < media.size(); ++m)
    (void)writer->store_thumbnails(hash(static_cast<int>(m)), media[m], 320, 180, 20.0);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<tc::ThumbnailStore> reader;
    // A store opened anew for each pass starts without the images the previous pass loaded, so
    // reads go to disk again.
    if (from_disk) reader.emplace(std::move(*tc::ThumbnailStore::open(dir)));
    const tc::ThumbnailStore& store = from_disk ? *reader : *writer;
    state.ResumeTiming();
    for (int m = 0; m < kThumbnails / kFramesPerMedia; ++m)
      for (std::uint32_t i = 0; i < kFramesPerMedia; ++i) {
        auto image = store.get_thumbnail(hash(m), i, tc::ThumbnailSize::Timeline);
        // Both the call itself and the image inside its result must be there.
        if (!image || !*image) state.SkipWithError("missing thumbnail");
        benchmark::DoNotOptimize(image);
      }
  }
  state.SetItemsProcessed(state.iterations() * kThumbnails);
  fs::remove_all(dir);
}
void BM_Read1000ThumbnailsFromMemory(benchmark::State& state) { read_back(state, false); }
void BM_Read1000ThumbnailsFromDisk(benchmark::State& state) { read_back(state, true); }
BENCHMARK(BM_Read1000ThumbnailsFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read1000ThumbnailsFromDisk)->Unit(benchmark::kMillisecond);

void BM_QoiEncodeFullHd(benchmark::State& state) {
  const tc::VideoFrame f = frame(1920, 1080, 0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(tc::encode_qoi(1920, 1080, f.data));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.data.size()));
}
BENCHMARK(BM_QoiEncodeFullHd)->Unit(benchmark::kMillisecond);

void BM_QoiDecodeFullHd(benchmark::State& state) {
  const tc::VideoFrame f = frame(1920, 1080, 0, 1);
  const auto encoded = *tc::encode_qoi(1920, 1080, f.data);
  for (auto _ : state) benchmark::DoNotOptimize(tc::decode_qoi(encoded));
  // Counted in decoded RGBA bytes, 1920 × 1080 × 4 = 8,294,400 a pass, so the rate compares
  // directly with encoding.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.data.size()));
}
BENCHMARK(BM_QoiDecodeFullHd)->Unit(benchmark::kMillisecond);

void BM_ResampleToFullHd(benchmark::State& state) {
  const tc::VideoFrame f = frame(320, 180, 0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(tc::resample_bilinear(f.data, 320, 180, 1920, 1080));
}
BENCHMARK(BM_ResampleToFullHd)->Unit(benchmark::kMillisecond);

}  // namespace
