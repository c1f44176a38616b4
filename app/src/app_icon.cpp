#include "app_icon.hpp"

#include <stb_image.h>

#include <climits>

namespace ve::app {

std::optional<IconData> decode_icon(std::span<const std::uint8_t> png) {
  if (png.empty() || png.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  int w = 0;
  int h = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (!pixels) return std::nullopt;
  IconData icon;
  icon.width = w;
  icon.height = h;
  icon.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return icon;
}

}  // namespace ve::app
