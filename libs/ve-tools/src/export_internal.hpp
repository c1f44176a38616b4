#pragma once
// Helpers shared by the export sources.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ve/tools/export_ops.hpp"

namespace ve::tools::export_ops::detail {

// A codec or format choice for the log: its JSON name, or "none".
std::string codec_text(std::optional<VideoCodec> codec);
std::string codec_text(std::optional<AudioCodec> codec);
std::string codec_text(std::optional<FrameImageFormat> format);

// Refuses a clip whose speed cannot be played (0 or not a number), naming it.
std::expected<void, std::string> check_speed(const core::VideoClip& clip);

// The part of the timeline to export, [start, end) in seconds.
struct ExportRange {
  double start{};
  double end{};
};
// None when neither end is given; an error for a range that is empty, not
// finite, negative or starts after `duration`. The end is cut to `duration`.
std::expected<std::optional<ExportRange>, std::string> export_range(std::optional<double> start,
                                                                    std::optional<double> end, double duration);

// One clip's video chain. On a canvas (`on_canvas`): the picture is
// `width` x `height` with the clip placed on a transparent ground, x and y
// are "0". Otherwise the chain ends at the clip's own size and `x`, `y` are
// the overlay offsets (numbers, or quoted expressions in the overlay's W, H,
// w, h) that place it.
struct ClipChain {
  std::string chain;
  std::string x;
  std::string y;
};
ClipChain clip_chain(std::size_t input_index, const core::VideoClip& clip, std::uint32_t width, std::uint32_t height,
                     std::string_view label, double frame_rate, bool on_canvas);

// For the tool-driven exports: every path after a "-i" in `args` must be an
// existing regular file, and is written as an absolute path so that ffmpeg
// cannot take it for a URL or a device.
ExportResult secure_tool_inputs(std::vector<std::string>& args);

}  // namespace ve::tools::export_ops::detail
