/*
 * Wraps Dear ImGui's UTF-8 decoder so that one replaceable hook sees the non-ASCII code points it
 * yields.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include "ve_imgui_glyph_watch.h"

namespace {
VeImGuiDrawnCharHook g_hook = nullptr;
}

void ve_imgui_set_drawn_char_hook(VeImGuiDrawnCharHook hook) { g_hook = hook; }

// imgui_draw.cpp is compiled with ImTextCharFromUtf8 renamed to this function.
IMGUI_API int ve_imgui_decode_drawn_char(unsigned int* out_char, const char* in_text, const char* in_text_end);
IMGUI_API int ve_imgui_decode_drawn_char(unsigned int* out_char, const char* in_text, const char* in_text_end) {
  const int length = ImTextCharFromUtf8(out_char, in_text, in_text_end);
  // Must follow the decode, which fills out_char; malformed bytes decode to U+FFFD and so reach
  // the hook too.
  if (g_hook != nullptr && *out_char >= 0x80) g_hook(*out_char);
  return length;
}
