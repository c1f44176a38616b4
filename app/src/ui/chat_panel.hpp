#pragma once
// The chat panel on the right of the editor: header, history popup, the
// conversation with its prompt box, and the model picker.
#include <imgui.h>

#include <string_view>

#include "assistant/assistant_area.hpp"
#include "ui/texture_cache.hpp"
#include "visuals.hpp"

namespace ve::app {

// What the panel draws and what its clicks change: the assistant area, and
// what the area's rules are handed.
struct ChatPanelAreas {
  AssistantArea& assistant;
  const AssistantEditor& editor;
  const TextureCache& textures;  // the provider logos
};

// Draws the panel into the current window and applies what the user did.
void chat_panel_ui(const ChatPanelAreas& panel);

// One assistant reply in the line-based Markdown subset, in `base` colour,
// using the available width.
void render_chat_markdown(std::string_view text, Color32 base);
// One line with its inline code, bold and italic runs as a single wrapping label.
void render_inline(std::string_view line, Color32 colour);

// The message list alone (as the panel draws it), for measuring.
void draw_chat_messages(const ChatPanelAreas& panel, float width);

// The circular button beside the prompt box; true when clicked in its send state.
bool chat_send_button(const ChatPanelAreas& panel);

}  // namespace ve::app
