#pragma once
// The editor's look: a table of named colours, strokes and switches that the
// custom-drawn widgets read, mapped onto Dear ImGui's style for its own widgets.
#include <imgui.h>

#include <cstdint>
#include <optional>

namespace ve::app {

// sRGB with straight (unmultiplied) alpha, the form Dear ImGui blends with.
struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  static constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
  static constexpr Color32 unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {r, g, b, a};
  }
  // Colour channels already scaled by alpha; converted back to straight alpha.
  static Color32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
  static constexpr Color32 transparent() { return {0, 0, 0, 0}; }

  static Color32 from_vec4(const ImVec4& v);
  ImVec4 to_vec4() const;
  constexpr ImU32 to_u32() const { return IM_COL32(r, g, b, a); }
  // Draw lists take a colour as it is.
  constexpr operator ImU32() const { return to_u32(); }

  bool operator==(const Color32&) const = default;
};

struct Stroke {
  float width = 0.0f;
  Color32 color = Color32::transparent();
  bool operator==(const Stroke&) const = default;
};

struct Shadow {
  ImVec2 offset{0.0f, 0.0f};
  float blur = 0.0f;
  float spread = 0.0f;
  Color32 color = Color32::transparent();
  bool operator==(const Shadow& o) const {
    return offset.x == o.offset.x && offset.y == o.offset.y && blur == o.blur && spread == o.spread &&
           color == o.color;
  }
};

// How a widget looks in one interaction state.
struct WidgetVisuals {
  Color32 bg_fill;
  Stroke bg_stroke;  // the widget's border
  Stroke fg_stroke;  // text and glyphs on the widget
  float rounding = 0.0f;
  bool operator==(const WidgetVisuals&) const = default;
};

struct Widgets {
  WidgetVisuals noninteractive;
  WidgetVisuals inactive;
  WidgetVisuals hovered;
  WidgetVisuals active;
  WidgetVisuals open;
  bool operator==(const Widgets&) const = default;
};

struct Selection {
  Color32 bg_fill;
  Stroke stroke;
  bool operator==(const Selection&) const = default;
};

struct Visuals {
  bool dark_mode = true;
  Color32 panel_fill;
  Color32 window_fill;
  Stroke window_stroke;
  Shadow window_shadow;
  Color32 faint_bg_color;
  Color32 extreme_bg_color;
  Selection selection;
  Widgets widgets;
  bool striped = false;
  bool slider_trailing_fill = false;
  // Cursor shown while the pointer is over an interactive widget; none keeps the arrow.
  std::optional<ImGuiMouseCursor> interact_cursor;

  // Dear ImGui's own dark and light looks, read back through the mapping.
  static Visuals dark();
  static Visuals light();

  bool operator==(const Visuals&) const = default;
};

// The editor's dark theme.
Visuals app_dark_visuals();
// The light theme: the toolkit's light look with striped rows, slider trailing
// fill and the pointing hand over interactive widgets.
Visuals app_light_visuals();

// Writes `v` into `style`: starts from Dear ImGui's dark or light colours and
// sets only the entries that `v` changes relative to Visuals::dark()/light(),
// so whatever the table does not mention keeps the toolkit's default.
void apply_visuals(const Visuals& v, ImGuiStyle& style);

// Installs `v` into the current ImGui context and keeps it for the widgets.
void install_visuals(const Visuals& v);
// The visuals last installed (UI thread only); Visuals::dark() before any.
const Visuals& current_visuals();

// Per frame, before rendering: the interact cursor over a hovered widget that
// did not choose a cursor of its own.
void apply_interact_cursor(const Visuals& v);

}  // namespace ve::app
