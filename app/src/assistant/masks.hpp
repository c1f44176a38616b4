#pragma once
// The segmentation mask tools' pieces that run apart from the App.
#include <cstdint>
#include <string>
#include <vector>

#include "ve/base/channel.hpp"
#include "ve/core/timeline.hpp"

namespace ve::app {

// One preview frame handed to the background sampler.
struct SampledFrame {
  std::vector<std::uint8_t> rgba;  // 8 bits per channel, rows top to bottom
  double time = 0.0;               // timeline seconds
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The background sampler: segments each frame and sends one list of
// keyframes (time, the largest matching outline), possibly empty.
void mask_object_thread(base::Sender<std::vector<core::MaskKeyframe>> tx, std::vector<SampledFrame> frames,
                        std::string key, std::string object_class, std::string url);

// An RGBA frame as PNG, in standard base64.
std::string png_base64(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);

}  // namespace ve::app
