#pragma once
#include <memory>

#include "native_window.hpp"

namespace ve::app {

// The program's body: returns once the window has closed (or could not open).
std::expected<void, RunError> app_main();

// The window's creation callback: installs the fonts, then builds the App.
std::unique_ptr<WindowApp> create_app(CreationContext& context);

}  // namespace ve::app
