#pragma once
// The application icon, a 1024 x 1024 RGBA PNG compiled into the executable.
#include <cstdint>
#include <optional>
#include <span>

#include "native_window.hpp"
#include "ve/base/thread.hpp"

namespace ve::app {

std::span<const std::uint8_t> app_icon_png();

// Decodes PNG bytes to straight-alpha RGBA; nullopt when they do not decode.
std::optional<IconData> decode_icon(std::span<const std::uint8_t> png);

// The icon decoded on an "icon-decode" thread while start-up goes on (the
// 1024-pixel PNG takes tens of milliseconds); the window sets it before it is
// first shown. The bytes must outlive the job.
class IconDecodeJob {
 public:
  explicit IconDecodeJob(std::span<const std::uint8_t> png);
  ~IconDecodeJob();  // waits for the thread
  IconDecodeJob(const IconDecodeJob&) = delete;
  IconDecodeJob& operator=(const IconDecodeJob&) = delete;

  // Waits for the decode and hands over its icon; nullopt when the bytes did
  // not decode, and on every later call.
  std::optional<IconData> take();

 private:
  std::span<const std::uint8_t> png_;
  std::optional<IconData> icon_;
  base::ThreadGroup thread_;
};

}  // namespace ve::app
