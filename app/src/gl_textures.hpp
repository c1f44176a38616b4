#pragma once
// Textures in the window's OpenGL context (UI thread only).
#include "texture.hpp"

namespace ve::app {

class GlTextureFactory final : public TextureFactory {
 public:
  std::optional<TextureHandle> create(std::string_view name, const RgbaImage& image) override;
  void release(const TextureHandle& texture) override;
  bool replace(const TextureHandle& texture, std::span<const std::uint8_t> rgba) override;
  std::optional<RgbaImage> read_back(const TextureHandle& texture) override;
};

}  // namespace ve::app
