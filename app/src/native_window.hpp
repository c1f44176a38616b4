#pragma once
// The window host: one SDL2 window with an OpenGL 3.3 context, Dear ImGui on
// top, and a frame loop that sleeps until input or a repaint request arrives.
#include <SDL.h>
#include <imgui.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "repaint.hpp"

namespace ve::app {

struct IconData {
  std::vector<std::uint8_t> rgba;  // straight alpha, row by row
  int width = 0;
  int height = 0;
};

struct NativeOptions {
  std::string title;  // empty: the window has no title
  int inner_width = 1400;
  int inner_height = 900;
  int min_inner_width = 1000;
  int min_inner_height = 700;
  // Called once, when the opening frames are on screen: the icon it returns
  // (when any) is the window's.
  std::function<std::optional<IconData>()> icon;
  // When set, the first frame the idle window shows is written here as PNG.
  std::optional<std::filesystem::path> screenshot_path;
  // Called just before the toolkit's context is made; a built atlas it
  // returns (made with IM_NEW) becomes the context's own atlas.
  std::function<ImFontAtlas*()> font_atlas;
};

// What a frame sees besides the ImGui context.
struct FrameContext {
  SDL_Window* window = nullptr;
  RepaintScheduler& repaint;
  // Every SDL event taken in since the previous frame, in arrival order.
  std::span<const SDL_Event> events;
  // Device pixels per window point, when the window reports it.
  std::optional<float> native_pixels_per_point;
};

class WindowApp {
 public:
  virtual ~WindowApp() = default;
  virtual void update(FrameContext& frame) = 0;
  // Once, after the last frame, when the window is closing.
  virtual void on_exit() {}
  // The user asked to close the window; false keeps it open (the app then
  // asks the user, and closes it through wants_to_close()).
  virtual bool may_close() { return true; }
  // Checked after each frame: true closes the window.
  virtual bool wants_to_close() const { return false; }
};

struct CreationContext {
  SDL_Window* window = nullptr;
  std::shared_ptr<RepaintScheduler> repaint;
};

using AppCreator = std::function<std::unique_ptr<WindowApp>(CreationContext&)>;

struct RunError {
  enum class Kind { NoDisplay, Toolkit };
  Kind kind = Kind::Toolkit;
  std::string message;
};

inline constexpr const char* kNoDisplayMessage = "no display: set DISPLAY or run under xvfb-run";

// Opens the window, calls `create` once before the first frame and runs the
// frame loop on this thread until the window is closed.
std::expected<void, RunError> run_native(const NativeOptions& options, const AppCreator& create);

// A wake function for RepaintScheduler that pushes an SDL user event of `type`
// (SDL_PushEvent is safe from any thread).
std::function<void()> sdl_wake(std::uint32_t event_type);

}  // namespace ve::app
