/*
 * Builds the names of textures and keeps one device texture per name in a sorted map, which is
 * what lets a whole group be freed by prefix. New pixels come in through upload or update, drawing
 * code looks them up with get, and a texture leaves the map together with its release on the
 * device. Without a device nothing is created and the lookups simply find nothing.
 */
#include "ui/texture_cache.hpp"

#include <fmt/format.h>

#include <utility>

namespace ve::app {

std::string media_picture_texture(std::string_view media_id) {
  return fmt::format("{}{}", kMediaPictureTextures, media_id);
}

// The tenth comes last, so the frames of one file share a prefix: file m1 at 1.5 s is
// "thumb_m1_15".
std::string filmstrip_texture(std::string_view media_id, std::uint32_t tenth) {
  return fmt::format("{}{}_{}", kFilmstripTextures, media_id, tenth);
}

std::string logo_texture(std::string_view key) { return fmt::format("logo_{}", key); }

std::string project_card_texture(std::string_view project_path) {
  return fmt::format("project_thumb_{}", project_path);
}

TextureCache::TextureCache(std::shared_ptr<TextureFactory> device) : device_(std::move(device)) {}

TextureCache::~TextureCache() { release_all(); }

const TextureHandle* TextureCache::upload(const std::string& name, const RgbaImage& image) {
  if (!device_) return nullptr;
  auto made = device_->create(name, image);
  if (!made) return nullptr;
  // The new texture exists before the old one is released, which is why a refusal above loses
  // nothing.
  auto [it, inserted] = textures_.try_emplace(name, *made);
  if (!inserted) {
    device_->release(it->second);
    it->second = std::move(*made);
  }
  // A map's elements stay in place, so this pointer survives uploads under other names.
  return &it->second;
}

const TextureHandle* TextureCache::update(const std::string& name, int width, int height,
                                          std::span<const std::uint8_t> rgba) {
  if (!device_) return nullptr;
  if (auto it = textures_.find(name); it != textures_.end()) {
    // A failed replace falls through to the release below, like a changed size.
    if (it->second.width == width && it->second.height == height && device_->replace(it->second, rgba)) {
      return &it->second;
    }
    device_->release(it->second);
    textures_.erase(it);
  }
  return upload(name, RgbaImage{width, height, {rgba.begin(), rgba.end()}});
}

const TextureHandle* TextureCache::get(std::string_view name) const {
  auto it = textures_.find(name);
  return it == textures_.end() ? nullptr : &it->second;
}

bool TextureCache::release(std::string_view name) {
  auto it = textures_.find(name);
  if (it == textures_.end()) return false;
  if (device_) device_->release(it->second);
  textures_.erase(it);
  return true;
}

std::size_t TextureCache::release_prefix(std::string_view prefix) {
  std::size_t freed = 0;
  // Names with the prefix lie side by side from here on, so the walk stops at the first other
  // name. "thumb_" does not reach "media_thumb_", and an empty prefix frees everything.
  auto it = textures_.lower_bound(prefix);
  while (it != textures_.end() && std::string_view(it->first).starts_with(prefix)) {
    if (device_) device_->release(it->second);
    it = textures_.erase(it);
    ++freed;
  }
  return freed;
}

void TextureCache::release_all() {
  if (device_)
    for (const auto& [name, texture] : textures_) device_->release(texture);
  textures_.clear();
}

std::optional<RgbaImage> TextureCache::read_back(std::string_view name) const {
  const TextureHandle* texture = get(name);
  if (!texture || !device_) return std::nullopt;
  return device_->read_back(*texture);
}

}  // namespace ve::app
