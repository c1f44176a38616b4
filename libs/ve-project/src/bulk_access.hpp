#pragma once
// The pixel kernels (the resamplers, the QOI coder) are compiled without
// ThreadSanitizer's check on every access: a full-size thumbnail is millions
// of one-byte accesses, each a call into the sanitizer, and the kernels touch
// nothing but the buffers they are handed. Under a ThreadSanitizer build they
// tell it instead of each of those buffers as one access, so a race on one is
// still reported.

#include <cstddef>

#if defined(QUILLARO_TSAN)
extern "C" void __tsan_read_range(void* addr, unsigned long size);
extern "C" void __tsan_write_range(void* addr, unsigned long size);
#endif

namespace ve::project::thumbnail_cache {

inline void declare_read([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t size) {
#if defined(QUILLARO_TSAN)
  if (size) __tsan_read_range(const_cast<void*>(data), size);
#endif
}

inline void declare_write([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(QUILLARO_TSAN)
  if (size) __tsan_write_range(data, size);
#endif
}

}  // namespace ve::project::thumbnail_cache
