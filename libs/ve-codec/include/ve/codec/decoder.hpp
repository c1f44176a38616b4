#pragma once
// Thumbnails and waveforms of one media file. Every call builds a short-lived
// pipeline, uses it and drops it to NULL before returning; calls block for as
// long as decoding takes and belong on worker threads.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "ve/codec/error.hpp"
#include "ve/codec/video_frame.hpp"
#include "ve/core/timeline.hpp"

namespace ve::codec {

// One RGBA picture. `frame_number` is the decoded presentation time × 24,
// truncated (0 in placeholders).
struct DecodedFrame {
  std::vector<std::uint8_t> data;  // packed RGBA, rows top to bottom
  double timestamp = 0.0;          // seconds
  std::uint64_t frame_number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_placeholder = false;

  // Dark opaque grey (40, 40, 40, 255) standing in for a frame that failed to
  // decode, so a batch keeps one entry per requested time.
  static DecodedFrame placeholder(double time, std::uint32_t width, std::uint32_t height);

  // The cache's frame: same pixels, timestamp and size; frame number and
  // placeholder flag dropped.
  VideoFrame to_video_frame() const&;
  VideoFrame to_video_frame() &&;

  bool operator==(const DecodedFrame&) const = default;
};

// A waveform overview. `is_synthetic` marks the stand-in curve returned when
// nothing could be decoded; it must never be cached as the file's waveform.
struct Waveform {
  std::vector<float> peaks;
  bool is_synthetic = false;

  bool operator==(const Waveform&) const = default;
};

inline constexpr std::size_t kMaxWaveformPeaks = 4096;

class MediaDecoder {
 public:
  // Initialises GStreamer ("GStreamer init" on failure); does not look at the file.
  static std::expected<MediaDecoder, Error> open(std::filesystem::path path, ve::core::MediaItem media);

  const std::filesystem::path& path() const { return path_; }
  const ve::core::MediaItem& media() const { return media_; }

  // `count` thumbnails spread evenly over the media's duration, in time order.
  // Slots that failed to decode hold placeholders; an empty list when nothing
  // decoded at all (or count/duration is 0). Never fails.
  std::vector<DecodedFrame> extract_thumbnails(std::size_t count, std::uint32_t width, std::uint32_t height) const;

  // At most 4,096 peaks in 0 … 1 over the whole file, the loudest at 1.0.
  // Never fails: a synthetic curve (flagged) stands in when nothing decodes.
  // `samples_per_peak` shapes only that curve.
  Waveform extract_waveform(std::uint32_t samples_per_peak) const;

 private:
  MediaDecoder(std::filesystem::path path, ve::core::MediaItem media)
      : path_(std::move(path)), media_(std::move(media)) {}
  std::filesystem::path path_;
  ve::core::MediaItem media_;
};

// One thumbnail at `time` with a pipeline of its own.
std::expected<DecodedFrame, Error> extract_single_thumbnail(const std::filesystem::path& path, std::uint32_t width,
                                                            std::uint32_t height, double time);

// The times a batch of `count` thumbnails asks for: 0 … D − 0.1 evenly spaced
// (D × 0.1 for a single one), never negative.
std::vector<double> thumbnail_times(double duration, std::size_t count);

// Peak reduction of decoded sample magnitudes: min(m, 4,096) buckets, each its
// largest value, normalised to 1.0 when the loudest exceeds 0.001.
std::vector<float> waveform_peaks(std::span<const float> samples);

// The stand-in curve: trunc(D × 48,000) ÷ max(samples_per_peak, 1) values of
// |sin(i ÷ c × 50π)| × 0.7 + 0.1, flagged synthetic.
Waveform synthetic_waveform(double duration, std::uint32_t samples_per_peak);

// Longest silence on the bus a waveform decode waits through: D × 0.5 + 60 s,
// kept within 60 … 1,800.
std::uint64_t waveform_bus_timeout_seconds(double duration);

}  // namespace ve::codec
