/*
 * Creates, refills, reads and deletes 8-bit RGBA textures by direct OpenGL calls, so the context
 * must be current. The size kept in the handle decides how many bytes later calls move, so it must
 * stay the one given at creation. Calls that move pixels leave their texture bound and the
 * alignment at 1.
 */
#include "gl_textures.hpp"

#include <SDL_opengl.h>

namespace ve::app {

std::optional<TextureHandle> GlTextureFactory::create(std::string_view name, const RgbaImage& image) {
  // OpenGL gets a bare pointer without a length, so a buffer of the wrong size is refused here.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::nullopt;
  }
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) return std::nullopt;
  glBindTexture(GL_TEXTURE_2D, id);
  // The default minifying filter expects mipmaps; with level 0 alone the texture would be
  // incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  return TextureHandle{id, image.width, image.height, std::string(name)};
}

bool GlTextureFactory::replace(const TextureHandle& texture, std::span<const std::uint8_t> rgba) {
  if (texture.id == 0 || texture.width <= 0 || texture.height <= 0 ||
      rgba.size() != static_cast<std::size_t>(texture.width) * texture.height * 4) {
    return false;
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture.id));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Overwrites the existing storage, so the id stays valid for whoever holds it.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return true;
}

std::optional<RgbaImage> GlTextureFactory::read_back(const TextureHandle& texture) {
  if (texture.id == 0 || texture.width <= 0 || texture.height <= 0) return std::nullopt;
  // Sized beforehand, because glGetTexImage writes through the pointer unchecked.
  RgbaImage image{texture.width, texture.height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(texture.width) * texture.height * 4)};
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture.id));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  return image;
}

void GlTextureFactory::release(const TextureHandle& texture) {
  const GLuint id = static_cast<GLuint>(texture.id);
  if (id != 0) glDeleteTextures(1, &id);
}

}  // namespace ve::app
