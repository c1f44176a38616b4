#pragma once
// The window's textures, each under a name ("video_frame", "media_thumb_<id>",
// "logo_<key>", ...). The cache is the one holder of texture handles: the
// areas and views keep names and look the handle up when they draw, so a
// texture is freed in one place, once, and every texture still held goes with
// the cache (the App's, which ends before the window's GL context).
// UI thread only, like the GL context behind it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "texture.hpp"

namespace ve::app {

// The names of the editor's textures; a group's names share a prefix, so the
// group can go at once.
inline constexpr const char* kVideoFrameTexture = "video_frame";
inline constexpr std::string_view kMediaPictureTextures = "media_thumb_";
inline constexpr std::string_view kFilmstripTextures = "thumb_";
// A media-pool file's picture.
std::string media_picture_texture(std::string_view media_id);
// One frame of a file's filmstrip on the timeline, by its tenth of a second.
std::string filmstrip_texture(std::string_view media_id, std::uint32_t tenth);
// A provider's logo in the model menus.
std::string logo_texture(std::string_view key);
// A recent project's card picture on the welcome screen.
std::string project_card_texture(std::string_view project_path);

class TextureCache {
 public:
  explicit TextureCache(std::shared_ptr<TextureFactory> device);
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // A new texture under `name`; the one the name held is freed. When the
  // device refuses the image the name keeps what it held and null comes back.
  const TextureHandle* upload(const std::string& name, const RgbaImage& image);
  // New pixels for `name`: in place when the size is the same, else the old
  // texture goes first and a new one is made (null when that is refused).
  const TextureHandle* update(const std::string& name, int width, int height, std::span<const std::uint8_t> rgba);
  // Null when the name holds no texture. Valid until the name is released or replaced.
  const TextureHandle* get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name) != nullptr; }
  // Frees the name's texture; false when it held none.
  bool release(std::string_view name);
  // Frees every texture whose name starts with `prefix`; how many went.
  std::size_t release_prefix(std::string_view prefix);
  void release_all();
  // The texture's pixels as the GPU holds them.
  std::optional<RgbaImage> read_back(std::string_view name) const;
  std::size_t size() const { return textures_.size(); }

 private:
  std::shared_ptr<TextureFactory> device_;
  std::map<std::string, TextureHandle, std::less<>> textures_;
};

}  // namespace ve::app
