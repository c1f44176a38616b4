#pragma once
// The single-file player, which keeps its latest pictures (960 × 540 RGBA) for
// the user interface, and a one-shot 1920 × 1080 frame grab.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ve/codec/decoder.hpp"
#include "ve/codec/error.hpp"

namespace ve::codec {

// Frames in arrival order, at most 32: a new frame pushes out the oldest.
class GstFrameBuffer {
 public:
  static constexpr std::size_t kCapacity = 32;

  void push(std::shared_ptr<const DecodedFrame> frame);
  void clear();
  std::size_t len() const;
  // The held frame nearest to `t`; of two equally near, the older. Null when empty.
  std::shared_ptr<const DecodedFrame> get_frame_at(double t) const;
  // A snapshot of the held frames, oldest first.
  std::vector<std::shared_ptr<const DecodedFrame>> frames() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<const DecodedFrame>> frames_;
};

// A 64-bit float behind a mutex, shared between threads.
class SharedSeconds {
 public:
  double get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(double v) {
    std::lock_guard lock(mutex_);
    value_ = v;
  }

 private:
  mutable std::mutex mutex_;
  double value_ = 0.0;
};

class GstPlaybackEngine {
 public:
  static constexpr std::uint32_t kWidth = 960;
  static constexpr std::uint32_t kHeight = 540;

  // Builds the pipeline and prerolls it in PAUSED, waiting at most 5 seconds
  // for the preroll (a file without video returns a player that shows nothing).
  static std::expected<GstPlaybackEngine, Error> start(const std::filesystem::path& path);

  void seek(double t);       // accurate flushing seek; empties the buffer first
  void seek_fast(double t);  // key-unit flushing seek; empties the buffer first
  std::optional<double> position() const;
  void play();
  void pause();

  std::shared_ptr<GstFrameBuffer> frame_buffer;
  std::shared_ptr<std::atomic<bool>> playing;
  std::shared_ptr<std::atomic<double>> target_time;
  std::shared_ptr<SharedSeconds> duration;

  std::uint32_t width() const { return kWidth; }
  std::uint32_t height() const { return kHeight; }

  GstPlaybackEngine(GstPlaybackEngine&&) noexcept;
  GstPlaybackEngine& operator=(GstPlaybackEngine&&) noexcept;
  ~GstPlaybackEngine();  // stops the pipeline

 private:
  struct Pipeline;
  GstPlaybackEngine();
  void seek_with(double t, int flags, bool accurate);
  void stop();
  std::unique_ptr<Pipeline> pipeline_;
};

struct RgbaImage {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One picture near `t` (key-unit seek), scaled to 1920 × 1080 RGBA. Every wait
// is bounded by 5 seconds.
std::expected<RgbaImage, Error> extract_frame_at_time(const std::filesystem::path& path, double t);

}  // namespace ve::codec
