#include "app.hpp"

namespace ve::app {

// Without a preview engine the count is all there is: the next engine built
// reads the whole active sequence anyway.
void App::request_preview_rebuild() { ++preview_rebuilds; }

}  // namespace ve::app
