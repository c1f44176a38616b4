#pragma once
// Pieces of the decoder shared by the thumbnail paths, the session and tests.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>
#include <vector>

#include <chrono>
#include <limits>

#include "gst_util.hpp"
#include "ve/codec/decoder.hpp"

namespace ve::codec::detail {

struct ThumbnailPipeline {
  PipelineOwner pipeline;
  ObjectPtr<GstElement> appsink;
};

// playbin(3) decoding video only into a nearest-neighbour RGBA width × height
// app sink that keeps one buffer. Never taken to PLAYING: callers pause, seek
// and pull the preroll sample.
std::expected<ThumbnailPipeline, Error> build_thumbnail_pipeline(const std::filesystem::path& path, std::uint32_t width,
                                                                 std::uint32_t height);

// A pulled RGBA sample as a frame of the requested size.
std::expected<DecodedFrame, Error> sample_to_frame(GstSample* sample, std::uint32_t width, std::uint32_t height);

// Key frames without a usable time report the time that was asked for.
void apply_timestamp_rule(DecodedFrame& frame, double requested);

// Flushing key-unit trick-mode seek; false when refused.
bool seek_key_unit(GstElement* pipeline, double time);

// Nanoseconds for a time in seconds; negative and NaN give 0.
std::uint64_t seconds_to_ns(double seconds);

inline constexpr GstSeekFlags kThumbnailSeekFlags =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_TRICKMODE_KEY_UNITS);

std::vector<DecodedFrame> extract_thumbnails_for(const std::filesystem::path& path, double duration, std::size_t count,
                                                 std::uint32_t width, std::uint32_t height);

using WorkItem = std::pair<std::size_t, double>;
std::vector<std::pair<std::size_t, DecodedFrame>> thumbnail_worker(const std::filesystem::path& path,
                                                                   const std::vector<WorkItem>& items,
                                                                   std::uint32_t width, std::uint32_t height);

Waveform extract_waveform_for(const std::filesystem::path& path, double duration, std::uint32_t samples_per_peak);

// Long files are decoded in a few time segments at once. Each keeps the
// millisecond indices [keep_from_ms, keep_to_ms) of the 1 kHz signal; the
// last one runs to the end of the file.
struct WaveformSegment {
  std::uint64_t keep_from_ms = 0;
  std::uint64_t keep_to_ms = 0;
};
inline constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();
// A segment shorter than this costs more in start-up than it saves.
inline constexpr std::uint64_t kMinWaveformSegmentMs = 60'000;
// Decoded before a segment's kept range (and after it) so the decoder and the
// resampler's filter have settled.
inline constexpr std::uint64_t kWaveformWarmUpMs = 1'000;
// Each segment beyond the first costs another demuxer reading the index and
// two seconds of warm-up, a few hundredths of a second of CPU against several
// seconds of decoding an hour; on a machine whose cores are all busy, a
// decode in more segments keeps more of its share beside the other work.
// Half the cores, and no more than four.
inline constexpr unsigned kMaxWaveformSegments = 4;

std::vector<WaveformSegment> plan_waveform_segments(double duration, unsigned parallel);
unsigned waveform_parallelism();
std::expected<std::vector<float>, Error> decode_waveform_segments(const std::filesystem::path& path,
                                                                  const std::vector<WaveformSegment>& plan,
                                                                  std::uint64_t timeout);
std::expected<std::vector<float>, Error> decode_waveform_one_pass(const std::filesystem::path& path, double duration,
                                                                  std::uint64_t timeout,
                                                                  std::chrono::steady_clock::time_point start);

}  // namespace ve::codec::detail
