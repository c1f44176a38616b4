#pragma once
// One prerolled thumbnail pipeline kept open for a file, so that each frame
// costs one key-unit seek instead of a pipeline build and preroll. Frames are
// key frames near the asked time, not exact frames.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "ve/codec/decoder.hpp"
#include "ve/codec/error.hpp"

namespace ve::codec {

// How long opening a session waits for its preroll: ten seconds, plus the
// time to read the whole file at a slow disk's pace, never above a minute.
// A preroll never needs more of the file than it holds.
inline constexpr std::chrono::milliseconds kPrerollFloor{10'000};
inline constexpr std::chrono::milliseconds kPrerollCeiling{60'000};
inline constexpr std::uintmax_t kPrerollReadBytesPerSecond = 20'000'000;
std::chrono::milliseconds preroll_limit(std::uintmax_t file_bytes);

class ThumbnailSession {
 public:
  static std::expected<ThumbnailSession, Error> open(const std::filesystem::path& path, std::uint32_t width,
                                                     std::uint32_t height);

  // Needs exclusive use; a failure leaves the session usable.
  std::expected<DecodedFrame, Error> frame_at(double time);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  ThumbnailSession(ThumbnailSession&&) noexcept;
  ThumbnailSession& operator=(ThumbnailSession&&) noexcept;
  ~ThumbnailSession();  // drops the pipeline to NULL

 private:
  struct Pipeline;
  ThumbnailSession(std::unique_ptr<Pipeline> p, std::uint32_t width, std::uint32_t height);
  std::unique_ptr<Pipeline> pipeline_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace ve::codec
