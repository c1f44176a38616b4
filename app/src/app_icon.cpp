/*
 * Decodes a PNG to RGBA through stb_image, on a thread or, if none starts, inside the constructor.
 * The thread writes icon_ without a lock, so take() and the destructor join it first.
 */
#include "app_icon.hpp"

#include <stb_image.h>

#include <climits>
#include <stdexcept>
#include <utility>

namespace ve::app {

std::optional<IconData> decode_icon(std::span<const std::uint8_t> png) {
  // stb_image takes the length as an int.
  if (png.empty() || png.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  int w = 0;
  int h = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (!pixels) return std::nullopt;
  IconData icon;
  icon.width = w;
  icon.height = h;
  // The cast comes first so that the product is computed in size_t, not int.
  icon.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  stbi_image_free(pixels);
  return icon;
}

IconDecodeJob::IconDecodeJob(std::span<const std::uint8_t> png) : png_(png) {
  try {
    thread_.spawn("icon-decode", [this] { icon_ = decode_icon(png_); });
  } catch (const std::runtime_error&) {
    icon_ = decode_icon(png_);  // no thread: decoded here
  }
}

IconDecodeJob::~IconDecodeJob() { thread_.join_all(); }

std::optional<IconData> IconDecodeJob::take() {
  thread_.join_all();
  return std::exchange(icon_, std::nullopt);
}

}  // namespace ve::app
