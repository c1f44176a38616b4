#include "native_window.hpp"

#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "fonts.hpp"
#include "frame_png.hpp"
#include "startup.hpp"
#include "visuals.hpp"
#include "ve/base/log.hpp"

namespace ve::app {

namespace {

// Frames drawn after input or a repaint: Dear ImGui shows some reactions (an
// opened popup, a window fitted to its content) only on the frames that follow.
constexpr int kSettleFrames = 2;

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

RunError toolkit_error(const std::string& what) {
  return RunError{RunError::Kind::Toolkit, what + ": " + SDL_GetError()};
}

// The back buffer of the frame just drawn.
void write_frame_png(const std::filesystem::path& path, int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  if (!write_frame_png_file(path, pixels, width, height))
    ve::base::logger("ve_app")->warn("Could not write the frame to {}", path.string());
}

// Tries the drivers of the displays the environment names, in SDL's own order
// of preference. Left to itself SDL would fall back to its off-screen driver
// and run a window nobody can see. SDL_VIDEODRIVER, when set, still decides.
// Only the video subsystem: with joysticks or sensors open SDL would poll
// while waiting for events instead of sleeping.
bool init_video() {
  auto log = ve::base::logger("ve_app");
  std::vector<const char*> drivers;
  if (env_set("DISPLAY")) drivers.push_back("x11");
  if (env_set("WAYLAND_DISPLAY")) drivers.push_back("wayland");
  for (const char* driver : drivers) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
      log->debug("SDL video driver: {}", SDL_GetCurrentVideoDriver());
      return true;
    }
    log->debug("SDL video driver {} failed: {}", driver, SDL_GetError());
  }
  return false;
}

std::optional<float> native_pixels_per_point(SDL_Window* window) {
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  if (w <= 0 || dw <= 0) return std::nullopt;
  return static_cast<float>(dw) / static_cast<float>(w);
}

// The window manager is handed the icon as one property of a million pixels,
// which the X server takes in for most of a second on a busy machine: set
// while the window was still hidden it held back the first frame, so it
// follows the opening frames.
void set_window_icon(SDL_Window* window, const std::function<std::optional<IconData>()>& take) {
  const std::optional<IconData> icon = take ? take() : std::nullopt;
  if (!icon || icon->width <= 0 || icon->height <= 0) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon->rgba.data()), icon->width,
                                                            icon->height, 32, icon->width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) {
    ve::base::logger("ve_app")->warn("Window icon not set: {}", SDL_GetError());
    return;
  }
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

struct SdlSession {
  ~SdlSession() { SDL_Quit(); }
};

}  // namespace

std::function<void()> sdl_wake(std::uint32_t event_type) {
  return [event_type] {
    SDL_Event e{};
    e.type = event_type;
    SDL_PushEvent(&e);
  };
}

std::expected<void, RunError> run_native(const NativeOptions& options, const AppCreator& create) {
  auto log = ve::base::logger("ve_app");
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
    return std::unexpected(RunError{RunError::Kind::NoDisplay, kNoDisplayMessage});
  }
  if (!init_video()) return std::unexpected(RunError{RunError::Kind::NoDisplay, kNoDisplayMessage});
  SdlSession sdl;

  const Uint32 wake_event = SDL_RegisterEvents(1);
  if (wake_event == static_cast<Uint32>(-1)) return std::unexpected(toolkit_error("no SDL user event available"));

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

  SDL_Window* window = SDL_CreateWindow(
      options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.inner_width,
      options.inner_height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (!window) return std::unexpected(toolkit_error("could not open the window"));
  SDL_SetWindowMinimumSize(window, options.min_inner_width, options.min_inner_height);

  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) {
    SDL_DestroyWindow(window);
    return std::unexpected(toolkit_error("could not create an OpenGL 3.3 context"));
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);  // unsupported on some X servers; the loop does not depend on it

  IMGUI_CHECKVERSION();
  StartupTrace& trace = StartupTrace::process();
  trace.mark("GL context");
  ImFontAtlas* atlas = options.font_atlas ? options.font_atlas() : nullptr;
  if (atlas) trace.mark("fonts taken");
  ImGui::CreateContext(atlas);
  // The context frees the atlas it was given as it frees its own.
  if (atlas) ImGui::GetCurrentContext()->FontAtlasOwnedByContext = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  trace.mark("window");
  auto repaint = std::make_shared<RepaintScheduler>(sdl_wake(wake_event));
  CreationContext creation{window, repaint};
  std::unique_ptr<WindowApp> app = create(creation);
  SDL_ShowWindow(window);
  trace.mark("shown");
  bool opening = true;  // until the opening frames are on screen

  const Uint32 window_id = SDL_GetWindowID(window);
  std::vector<SDL_Event> events;
  int settle = kSettleFrames + 1;  // the opening frames
  bool dump_pending = options.screenshot_path.has_value();
  std::optional<ImVec2> pointer;         // from the last motion event over the window
  bool held[3] = {false, false, false};  // left, right, middle, as the events say
  std::optional<SDL_Event> carried;      // taken from SDL, held over to open the next frame
  bool running = true;

  while (running) {
    int timeout_ms = -1;
    if (settle > 0) {
      timeout_ms = 0;
    } else if (auto wait = repaint->time_until_due(RepaintScheduler::Clock::now())) {
      timeout_ms = static_cast<int>(std::min<long long>(wait->count(), INT_MAX));
    }

    SDL_Event ev;
    bool got = false;
    if (carried) {
      ev = *carried;
      carried.reset();
      got = true;
    } else {
      got = timeout_ms < 0    ? SDL_WaitEvent(&ev) == 1
            : timeout_ms == 0 ? SDL_PollEvent(&ev) == 1
                              : SDL_WaitEventTimeout(&ev, timeout_ms) == 1;
    }
    bool input = false;
    while (got) {
      if (ev.type != wake_event) {
        // A press, a release, a key going down or a wheel turn gets a frame that
        // starts with it and ends after it, so a frame sees it with the pointer
        // and the modifiers of its moment: on a slow frame a whole drag would
        // otherwise be one click at its end, a tapped key no key at all, and
        // Ctrl+wheel a plain scroll.
        const bool own_frame = ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP ||
                               ev.type == SDL_KEYDOWN || ev.type == SDL_MOUSEWHEEL;
        if (own_frame && input) {
          carried = ev;
          break;
        }
        ImGui_ImplSDL2_ProcessEvent(&ev);
        events.push_back(ev);
        input = true;
        const bool close =
            ev.type == SDL_QUIT ||
            (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE && ev.window.windowID == window_id);
        if (close && running && app->may_close()) running = false;
        if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP) {
          const int b = ev.button.button == SDL_BUTTON_LEFT     ? 0
                        : ev.button.button == SDL_BUTTON_RIGHT  ? 1
                        : ev.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                : -1;
          if (b >= 0) held[b] = ev.type == SDL_MOUSEBUTTONDOWN;
          break;
        }
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
          // The backend asks SDL for the modifiers now, which may be past this key.
          ImGuiIO& io = ImGui::GetIO();
          const auto mod = ev.key.keysym.mod;
          io.KeyShift = (mod & KMOD_SHIFT) != 0;
          io.KeyCtrl = (mod & KMOD_CTRL) != 0;
          io.KeyAlt = (mod & KMOD_ALT) != 0;
          io.KeySuper = (mod & KMOD_GUI) != 0;
          if (ev.type == SDL_KEYDOWN) break;
        }
        if (ev.type == SDL_MOUSEWHEEL) break;
      }
      got = SDL_PollEvent(&ev) == 1;
    }
    if (!running) break;

    const bool due = repaint->take_due(RepaintScheduler::Clock::now());
    if (input || due) {
      settle = kSettleFrames + 1;
    } else if (settle == 0) {
      continue;
    }
    --settle;

    // Characters the last frame drew that the atlas lacked join it now,
    // between frames, so they show from this frame on.
    if (grow_installed_fonts()) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The backend reads the pointer from SDL's global state, which on X11
    // can lag behind while a button is held (it is refreshed from raw device
    // events only); the events themselves carry the true position.
    for (const SDL_Event& e : events) {
      if (e.type == SDL_MOUSEMOTION && e.motion.windowID == window_id) {
        pointer = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
      } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE) {
        pointer.reset();
      }
    }
    if (pointer) ImGui::GetIO().MousePos = *pointer;
    // The backend reads the buttons from SDL's state, which already counts the
    // presses and releases still queued for later frames; while any are, the
    // events say what this frame holds.
    {
      ImGuiIO& io = ImGui::GetIO();
      const bool queued = (carried && (carried->type == SDL_MOUSEBUTTONDOWN || carried->type == SDL_MOUSEBUTTONUP)) ||
                          SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP) > 0;
      for (int b = 0; b < 3; ++b) {
        if (queued) {
          io.MouseDown[b] = held[b];
        } else {
          held[b] = io.MouseDown[b];
        }
      }
    }
    ImGui::NewFrame();
    FrameContext frame{window, *repaint, events, native_pixels_per_point(window)};
    app->update(frame);
    apply_interact_cursor(current_visuals());
    ImGui::Render();
    // SDL hands over a dropped file's path to whoever takes the event.
    for (const SDL_Event& e : events)
      if (e.type == SDL_DROPFILE) SDL_free(e.drop.file);
    events.clear();

    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (dump_pending && settle == 0) {
      write_frame_png(*options.screenshot_path, width, height);
      dump_pending = false;
      trace.mark("screenshot");
    }
    SDL_GL_SwapWindow(window);
    if (opening) {
      trace.mark(settle == 0 ? "settled" : "frame");
      if (settle == 0) {
        log->info("Start-up, ms from main: {}", trace.summary());
        opening = false;
        set_window_icon(window, options.icon);
      }
    }
    if (installed_fonts_want_growth()) settle = std::max(settle, 1);
    if (app->wants_to_close()) running = false;
  }

  // The window goes at once; the App then waits for its threads, the media
  // job each worker is in the middle of among them.
  SDL_HideWindow(window);
  app->on_exit();
  app.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  return {};
}

}  // namespace ve::app
