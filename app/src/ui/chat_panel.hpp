#pragma once
// The chat panel on the right of the editor: header, history popup, the
// conversation with its prompt box, and the model picker.
#include <imgui.h>

#include <string_view>

#include "visuals.hpp"

namespace ve::app {

class App;

// Draws the panel into the current window and applies what the user did.
void chat_panel_ui(App& app);

// One assistant reply in the line-based Markdown subset, in `base` colour,
// using the available width.
void render_chat_markdown(std::string_view text, Color32 base);
// One line with its inline code, bold and italic runs as a single wrapping label.
void render_inline(std::string_view line, Color32 colour);

// The message list alone (as the panel draws it), for measuring.
void draw_chat_messages(App& app, float width);

}  // namespace ve::app
