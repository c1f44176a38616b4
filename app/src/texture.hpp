#pragma once
// GPU textures behind a small interface: the window layer makes real OpenGL
// textures, tests and benchmarks a plain in-memory table.
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ve::app {

// RGBA, four bytes a pixel, straight alpha, rows top first.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct TextureHandle {
  std::uint64_t id = 0;  // the GPU name; 0 never names a texture
  int width = 0;
  int height = 0;
  std::string name;
  ImTextureID imgui_id() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)); }
  bool operator==(const TextureHandle&) const = default;
};

class TextureFactory {
 public:
  virtual ~TextureFactory() = default;
  // A texture with linear filtering; nullopt when the image is malformed or
  // the GPU refuses it.
  virtual std::optional<TextureHandle> create(std::string_view name, const RgbaImage& image) = 0;
  virtual void release(const TextureHandle& texture) = 0;
  // New pixels for a texture of the same size, uploaded in place; false
  // (nothing changed) when the size differs or the byte count is not
  // width × height × 4.
  virtual bool replace(const TextureHandle& texture, std::span<const std::uint8_t> rgba) = 0;
  // The texture's pixels as the GPU holds them; nullopt when unknown.
  virtual std::optional<RgbaImage> read_back(const TextureHandle& texture) = 0;
};

// Keeps the images in memory; ids count up from 1.
class MemoryTextureFactory final : public TextureFactory {
 public:
  std::optional<TextureHandle> create(std::string_view name, const RgbaImage& image) override;
  void release(const TextureHandle& texture) override;
  bool replace(const TextureHandle& texture, std::span<const std::uint8_t> rgba) override;
  std::optional<RgbaImage> read_back(const TextureHandle& texture) override;

  struct Entry {
    TextureHandle handle;
    RgbaImage image;
  };
  std::vector<Entry> live;         // in creation order
  std::uint64_t replacements = 0;  // pixel uploads into an existing texture

 private:
  std::uint64_t next_id_ = 1;
};

// Decodes a PNG (grey and colour without alpha become opaque); nullopt when it does not decode.
std::optional<RgbaImage> decode_png_rgba(const std::vector<std::uint8_t>& bytes);

}  // namespace ve::app
