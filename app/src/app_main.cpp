#include "app_main.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "app.hpp"
#include "app_icon.hpp"
#include "fonts.hpp"
#include "gl_textures.hpp"
#include "startup.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

std::unique_ptr<WindowApp> create_app(CreationContext& context, FontAtlasJob& fonts) {
  fonts.install();
  StartupTrace::process().mark("fonts installed");
  auto services = AppServices::standard(context.repaint, std::make_shared<GlTextureFactory>());
  // After a browser sign-in the editor comes back in front of the browser.
  services.raise_window = [window = context.window] {
    if (window == nullptr) return;
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    SDL_FlashWindow(window, SDL_FLASH_BRIEFLY);
  };
  auto app = App::create(std::move(services));
  StartupTrace::process().mark("app");
  return app;
}

std::expected<void, RunError> app_main() {
  ve::base::init_logging();
  // The faces are read and built while the rest of start-up and the window's
  // set-up run; the window takes the atlas just before its toolkit context.
  FontAtlasJob fonts(FontSources::standard(executable_path()), std::cout);
  IconDecodeJob icon(app_icon_png());
  run_startup(StartupHooks::standard(), std::cerr);
  StartupTrace::process().mark("settings");

  NativeOptions options;
  options.icon = [&icon] {
    std::optional<IconData> decoded = icon.take();
    if (!decoded) ve::base::logger("ve_app")->warn("The application icon could not be decoded");
    return decoded;
  };
  if (const char* report = std::getenv("QUILLARO_PREVIEW_REPORT"); report && *report)
    std::signal(SIGUSR1, [](int) { preview_report_requested().store(true); });
  // Lets a test or a bug report capture exactly what the window first shows.
  if (const char* shot = std::getenv("QUILLARO_SCREENSHOT"); shot && *shot) options.screenshot_path = shot;

  options.font_atlas = [&fonts] { return fonts.take_atlas(); };
  return run_native(options, [&fonts](CreationContext& context) { return create_app(context, fonts); });
}

}  // namespace ve::app
