#pragma once
// The application icon, a 1024 x 1024 RGBA PNG compiled into the executable.
#include <cstdint>
#include <optional>
#include <span>

#include "native_window.hpp"

namespace ve::app {

std::span<const std::uint8_t> app_icon_png();

// Decodes PNG bytes to straight-alpha RGBA; nullopt when they do not decode.
std::optional<IconData> decode_icon(std::span<const std::uint8_t> png);

}  // namespace ve::app
