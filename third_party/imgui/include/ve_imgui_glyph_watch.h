#pragma once

// Dear ImGui's text renderer decodes every character it measures or draws
// through this build's hook, so the editor can learn which characters no loaded
// face has and add them to the atlas before the next frame.

// Called on the UI thread with each non-ASCII code point decoded for drawing.
using VeImGuiDrawnCharHook = void (*)(unsigned int codepoint);

// Replaces the hook (nullptr: none).
void ve_imgui_set_drawn_char_hook(VeImGuiDrawnCharHook hook);
