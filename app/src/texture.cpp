/*
 * Keeps textures as pixel copies in a list searched by id, and decodes PNG bytes into the same
 * image form. Released ids are not handed out again, so a stale handle finds nothing: replace
 * returns false and read_back none.
 */
#include "texture.hpp"

#include <stb_image.h>

#include <algorithm>

namespace ve::app {

std::optional<TextureHandle> MemoryTextureFactory::create(std::string_view name, const RgbaImage& image) {
  // A 2 × 3 image needs 24 bytes; casting first keeps the product out of int.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::nullopt;
  }
  TextureHandle h{next_id_++, image.width, image.height, std::string(name)};
  live.push_back({h, image});
  return h;
}

void MemoryTextureFactory::release(const TextureHandle& texture) {
  std::erase_if(live, [&](const Entry& e) { return e.handle.id == texture.id; });
}

bool MemoryTextureFactory::replace(const TextureHandle& texture, std::span<const std::uint8_t> rgba) {
  for (auto& e : live) {
    if (e.handle.id != texture.id) continue;
    // Measured against the stored image, not the size in the caller's handle.
    if (rgba.size() != static_cast<std::size_t>(e.image.width) * e.image.height * 4) return false;
    e.image.rgba.assign(rgba.begin(), rgba.end());
    ++replacements;
    return true;
  }
  return false;
}

std::optional<RgbaImage> MemoryTextureFactory::read_back(const TextureHandle& texture) {
  for (const auto& e : live)
    if (e.handle.id == texture.id) return e.image;
  return std::nullopt;
}

std::optional<RgbaImage> decode_png_rgba(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return std::nullopt;
  int w = 0, h = 0, channels = 0;
  // The final 4 forces RGBA output; `channels` receives the file's own count.
  unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!px) return std::nullopt;
  RgbaImage img{w, h, std::vector<std::uint8_t>(px, px + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(px);
  return img;
}

}  // namespace ve::app
