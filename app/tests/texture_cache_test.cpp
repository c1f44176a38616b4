// The window's texture cache against the real thing: an OpenGL 3.3 context on
// an X server of the test's own, asked after each step which names are still
// textures; and the editor's cache, emptied when the App goes.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "gl_textures.hpp"
#include "process_support.hpp"
#include "ui/texture_cache.hpp"

namespace ve::app {
namespace {

namespace fs = std::filesystem;

// Colour and alpha bytes alike get `value`, so one byte read back from a texture tells which
// upload it holds. A 4 x 2 picture is 4 * 2 * 4 = 32 bytes.
RgbaImage filled(int w, int h, std::uint8_t value) {
  return RgbaImage{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, value)};
}

// A hidden window with a GL context on a fresh Xvfb, current on this thread.
class GlContext : public ::testing::Test {
 protected:
  // The order matters: SDL's x11 driver opens the display named by DISPLAY while it starts, so the
  // server must run and the variable be set before SDL_Init.
  void SetUp() override {
    fs::create_directories(logs_);
    server_ = testing::start_xvfb(logs_);
    ASSERT_TRUE(server_) << "Xvfb did not start";
    setenv("DISPLAY", server_->second.c_str(), 1);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The GL attributes count for windows and contexts created after them, so they come before
    // SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window_ = SDL_CreateWindow("textures", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(window_) << SDL_GetError();
    gl_ = SDL_GL_CreateContext(window_);
    ASSERT_TRUE(gl_) << SDL_GetError();
    SDL_GL_MakeCurrent(window_, gl_);
  }
  // GoogleTest runs this even when an ASSERT ended SetUp early, hence the check of each handle.
  // The context goes before its window, and the server is stopped after SDL has let go of its
  // display.
  void TearDown() override {
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    if (server_) testing::stop(server_->first.pid);
    std::error_code ec;
    fs::remove_all(logs_, ec);
  }
  // glIsTexture answers for the context current on this thread. It holds for a name that was bound
  // and not yet deleted, so a generated name alone is not enough.
  static bool is_texture(std::uint64_t id) { return glIsTexture(static_cast<GLuint>(id)) == GL_TRUE; }

  // The pid keeps test processes that run at the same time out of each other's folder.
  fs::path logs_ = fs::temp_directory_path() / ("ve_texture_cache_" + std::to_string(getpid()));
  std::optional<std::pair<testing::Child, std::string>> server_;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  // Built with the fixture, thus before SetUp has made a context. The tests' caches are locals of
  // the test bodies, so they free their textures before TearDown deletes the context.
  std::shared_ptr<GlTextureFactory> device_ = std::make_shared<GlTextureFactory>();
};

TEST_F(GlContext, ANameHoldsOneTextureAndANewOneFreesTheOld) {
  TextureCache cache(device_);
  const TextureHandle* first = cache.upload("media_thumb_a", filled(4, 2, 10));
  ASSERT_TRUE(first);
  // The id is copied out because it is needed after the name has been given another texture.
  const std::uint64_t first_id = first->id;
  EXPECT_TRUE(is_texture(first_id));
  EXPECT_EQ(cache.get("media_thumb_a")->width, 4);

  const TextureHandle* second = cache.upload("media_thumb_a", filled(8, 8, 20));
  ASSERT_TRUE(second);
  const std::uint64_t second_id = second->id;
  // GL may hand out a deleted name again. The ids differ when the new texture is generated while
  // the old one still exists, and the two is_texture checks below rely on that.
  EXPECT_NE(second_id, first_id);
  EXPECT_FALSE(is_texture(first_id)) << "the replaced texture is freed";
  EXPECT_TRUE(is_texture(second_id));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.read_back("media_thumb_a")->rgba.front(), 20);

  // A malformed image is refused and the name keeps its texture.
  RgbaImage short_of_bytes = filled(8, 8, 30);
  // 255 bytes are left where 8 x 8 pixels need 256.
  short_of_bytes.rgba.pop_back();
  EXPECT_FALSE(cache.upload("media_thumb_a", short_of_bytes));
  ASSERT_TRUE(cache.get("media_thumb_a"));
  EXPECT_TRUE(is_texture(cache.get("media_thumb_a")->id));
  EXPECT_EQ(cache.read_back("media_thumb_a")->rgba.front(), 20);

  // The refused upload left the very same texture in place, not a copy under another id.
  EXPECT_EQ(cache.get("media_thumb_a")->id, second_id);
  EXPECT_TRUE(cache.release("media_thumb_a"));
  EXPECT_FALSE(is_texture(second_id));
  EXPECT_FALSE(cache.get("media_thumb_a"));
  EXPECT_FALSE(cache.release("media_thumb_a")) << "nothing left to free";
}

TEST_F(GlContext, AnUpdateOfTheSameSizeIsInPlaceAndAnotherSizeMakesANewTexture) {
  TextureCache cache(device_);
  const std::uint64_t id = cache.update(kVideoFrameTexture, 16, 9, filled(16, 9, 1).rgba)->id;
  EXPECT_EQ(cache.update(kVideoFrameTexture, 16, 9, filled(16, 9, 2).rgba)->id, id) << "same size: same texture";
  // The last byte is read, so an update that stopped short of the end would show the old 1.
  EXPECT_EQ(cache.read_back(kVideoFrameTexture)->rgba.back(), 2);

  const TextureHandle* bigger = cache.update(kVideoFrameTexture, 32, 18, filled(32, 18, 3).rgba);
  ASSERT_TRUE(bigger);
  EXPECT_FALSE(is_texture(id)) << "the frame of the old size is freed";
  EXPECT_EQ(bigger->width, 32);
  EXPECT_EQ(cache.read_back(kVideoFrameTexture)->rgba.front(), 3);

  // Pixels that do not make the size they claim leave no frame at all.
  const std::uint64_t bigger_id = bigger->id;
  // 32 x 17 pixels are 2176 bytes, not the 2304 that 32 x 18 needs. Unlike a refused upload, a
  // refused update also drops the texture the name held.
  EXPECT_FALSE(cache.update(kVideoFrameTexture, 32, 18, filled(32, 17, 4).rgba));
  EXPECT_FALSE(cache.get(kVideoFrameTexture));
  EXPECT_FALSE(is_texture(bigger_id));
}

TEST_F(GlContext, APrefixFreesItsGroupAndTheCacheFreesEverythingWhenItGoes) {
  // Declared outside the block so that the ids can still be asked about once the cache is gone.
  std::vector<std::uint64_t> ids;
  {
    TextureCache cache(device_);
    for (const std::string& name : {filmstrip_texture("a", 10), filmstrip_texture("a", 20), filmstrip_texture("b", 10),
                                    media_picture_texture("a"), std::string("logo_x")}) {
      ASSERT_TRUE(cache.upload(name, filled(2, 2, 5))) << name;
      ids.push_back(cache.get(name)->id);
    }
    EXPECT_EQ(cache.release_prefix(kFilmstripTextures), 3u) << "\"media_thumb_a\" does not start with it";
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(is_texture(ids[i])) << i;
    EXPECT_TRUE(is_texture(ids[3]));
    EXPECT_TRUE(is_texture(ids[4]));
    EXPECT_EQ(cache.release_prefix(kFilmstripTextures), 0u);
    EXPECT_EQ(cache.size(), 2u);
  }
  EXPECT_FALSE(is_texture(ids[3]));
  EXPECT_FALSE(is_texture(ids[4]));
}

// Every owner's textures (the preview's frame, the pool's pictures and
// filmstrips, the logos) are in the App's cache, and none outlives the App.
TEST(EditorTextures, TheAppFreesEveryTextureItHeldWhenItGoes) {
  // No GL context here: what still exists is read from `editor.textures->live` instead of
  // glIsTexture.
  testing::HeadlessEditor editor("textures-shutdown");
  App& app = editor.create_without_preview_engine();
  app.media.media_thumb_tx.send(codec::MediaThumbnailMessage{"m", std::vector<std::uint8_t>(4 * 4 * 4), 4, 4});
  app.media.thumb_result_tx.send(
      codec::FilmstripMessage{"m",
                              {codec::VideoFrame{std::vector<std::uint8_t>(4 * 4 * 4), 1.0, 4, 4},
                               codec::VideoFrame{std::vector<std::uint8_t>(4 * 4 * 4), 2.0, 4, 4}}});
  ::testing::internal::CaptureStdout();
  // The two messages sent above become textures in this call: one media picture and two filmstrip
  // frames.
  app.pump_events(*editor.repaint);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(app.textures().upload(kVideoFrameTexture, filled(2, 2, 1)));
  ASSERT_TRUE(app.textures().upload(logo_texture("x"), filled(2, 2, 1)));
  // Three textures from the messages plus the video frame and the logo uploaded here make five,
  // counted once at the device and once in the cache.
  EXPECT_EQ(editor.textures->live.size(), 5u);
  EXPECT_EQ(app.textures().size(), 5u);

  // Only the App is destroyed. `editor` stays, so its record of live textures can still be read.
  editor.app.reset();
  EXPECT_TRUE(editor.textures->live.empty());
}

}  // namespace
}  // namespace ve::app
