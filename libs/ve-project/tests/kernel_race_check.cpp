// Built only under ThreadSanitizer: a second thread writes one byte of a
// picture with nothing ordering it before a pixel kernel reads the picture.
// The kernels are compiled without the sanitizer's per-access checks and
// declare their buffers themselves, so the race must still be reported, with
// the kernel as the reading frame (the test checks the report's text).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "ve/project/qoi.hpp"
#include "ve/project/thumbnail_cache.hpp"

int main(int argc, char** argv) {
  namespace tc = ve::project::thumbnail_cache;
  const std::string_view kernel = argc > 1 ? argv[1] : "";
  std::vector<std::uint8_t> px(64 * 36 * 4, 7);
  // A relaxed flag tells the reader the write is done without ordering the
  // two for the sanitizer.
  std::atomic<bool> written{false};
  std::thread writer([&] {
    px[100] = 1;
    written.store(true, std::memory_order_relaxed);
  });
  while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
  bool ran = false;
  if (kernel == "resample") ran = !tc::resample_bilinear(px, 64, 36, 160, 90).empty();
  if (kernel == "qoi") ran = tc::encode_qoi(64, 36, px).has_value();
  writer.join();
  if (!ran) std::fprintf(stderr, "no kernel named '%.*s'\n", static_cast<int>(kernel.size()), kernel.data());
  return ran ? 0 : 2;
}
