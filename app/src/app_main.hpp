#pragma once
#include <memory>

#include "fonts.hpp"
#include "native_window.hpp"

namespace ve::app {

// The program's body: returns once the window has closed (or could not open).
std::expected<void, RunError> app_main();

// The window's creation callback: installs the fonts the job built, then builds the App.
std::unique_ptr<WindowApp> create_app(CreationContext& context, FontAtlasJob& fonts);

}  // namespace ve::app
