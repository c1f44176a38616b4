#pragma once
// The editor's look: a table of named colours, strokes and switches that the
// custom-drawn widgets read, mapped onto Dear ImGui's style for its own widgets.
#include <imgui.h>

#include <array>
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
    return offset.x == o.offset.x && offset.y == o.offset.y && blur == o.blur && spread == o.spread && color == o.color;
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

// The colours of the views this program draws itself, each named by what it
// is for, one table per part of the screen. A theme sets them with the rest
// of Visuals; views read them through palette().
struct KitColours {  // the controls of ui/widgets
  Color32 text = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 muted_text = Color32::rgb(0x73, 0x73, 0x78);  // help lines, disabled glyphs, headings
  Color32 soft_text = Color32::rgb(0xA0, 0xA0, 0xA5);   // an unselected option's label
  Color32 border = Color32::rgb(0x37, 0x37, 0x3C);
  Color32 rule = Color32::rgb(0x2E, 0x2E, 0x33);     // over a side-panel section
  Color32 on_fill = Color32::rgb(0x48, 0x48, 0x4E);  // a framed option or toggle that is on
  Color32 off_fill = Color32::rgb(0x20, 0x20, 0x24);
  Color32 on_border = Color32::rgb(0xC8, 0xC8, 0xCD);
  Color32 card_fill = Color32::rgb(0x26, 0x26, 0x2A);  // cards, a hovered stepper button, combo boxes
  Color32 card_separator = Color32::rgb(0x32, 0x32, 0x37);
  Color32 track_border = Color32::rgb(0x3C, 0x3C, 0x41);  // around a segmented track
  Color32 switch_on = Color32::rgb(0x34, 0xC7, 0x59);
  Color32 switch_off = Color32::rgb(0x48, 0x48, 0x4B);
  Color32 knob = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 knob_shadow = Color32::unmultiplied(0, 0, 0, 30);
  Color32 segment_selected = Color32::rgb(0x48, 0x48, 0x50);
  Color32 segment_selected_text = Color32::rgb(0xF5, 0xF5, 0xFA);
  Color32 segment_text = Color32::rgb(0xB4, 0xB4, 0xBC);
  Color32 segment_disabled_text = Color32::rgb(0x5F, 0x5F, 0x69);
  Color32 segment_hover = Color32::unmultiplied(255, 255, 255, 16);
  Color32 combo_text = Color32::rgb(0xE6, 0xE6, 0xEB);
  Color32 combo_entry = Color32::rgb(0xD2, 0xD2, 0xD7);
  Color32 combo_hovered = Color32::rgb(0x30, 0x30, 0x36);
  Color32 combo_open = Color32::rgb(0x36, 0x36, 0x3C);
  Color32 slider_track = Color32::rgb(0x30, 0x30, 0x36);
  Color32 slider_fill = Color32::rgb(0xAA, 0xAA, 0xB4);
  Color32 slider_knob = Color32::rgb(0xD7, 0xD7, 0xDE);
  Color32 slider_knob_hovered = Color32::rgb(0xF0, 0xF0, 0xF5);
  Color32 slider_knob_active = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 slider_knob_shadow = Color32::unmultiplied(0, 0, 0, 50);
  Color32 slider_knob_ring = Color32::rgb(0x6E, 0x6E, 0x78);
  Color32 swatch_alpha_ring = Color32::unmultiplied(255, 255, 255, 40);  // on a colour that is not opaque
  Color32 popup_fill = Color32::rgb(0x1C, 0x1C, 0x20);
  // The colour popup's quick colours, in order.
  std::array<Color32, 12> quick = {
      Color32::rgb(0xFF, 0xFF, 0xFF), Color32::rgb(0x00, 0x00, 0x00), Color32::rgb(0xEF, 0x44, 0x44),
      Color32::rgb(0xF9, 0x73, 0x16), Color32::rgb(0xFA, 0xCC, 0x15), Color32::rgb(0x22, 0xC5, 0x5E),
      Color32::rgb(0x06, 0xB6, 0xD4), Color32::rgb(0x3B, 0x82, 0xF6), Color32::rgb(0x78, 0x71, 0x6C),
      Color32::rgb(0xEC, 0x48, 0x99), Color32::rgb(0xA1, 0xA1, 0xAA), Color32::rgb(0xFA, 0xFA, 0xFA),
  };
  bool operator==(const KitColours&) const = default;
};

struct SettingsColours {  // the settings page, beside the kit's cards and rows
  Color32 sidebar_fill = Color32::rgb(0x18, 0x18, 0x1A);
  Color32 sidebar_text = Color32::rgb(0xA0, 0xA0, 0xA5);
  Color32 avatar_fill = Color32::rgb(0x58, 0x58, 0x5F);
  Color32 destructive = Color32::rgb(0xDC, 0x35, 0x45);
  Color32 on_light_text = Color32::rgb(0x00, 0x00, 0x00);  // on a white button
  bool operator==(const SettingsColours&) const = default;
};

struct CollabColours {  // the Collab tab
  Color32 back = Color32::rgb(0x1A, 0x1A, 0x1A);
  Color32 box = Color32::rgb(0x20, 0x20, 0x20);  // the code and join-code boxes, the sync bar's track
  Color32 start_button = Color32::rgb(0x37, 0x37, 0x37);
  Color32 button = Color32::rgb(0x26, 0x26, 0x26);
  Color32 hover = Color32::rgb(0x2A, 0x2A, 0x2A);
  Color32 border = Color32::rgb(0x37, 0x37, 0x37);
  Color32 text = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 muted_text = Color32::rgb(0x6B, 0x72, 0x80);
  Color32 secondary_text = Color32::rgb(0x9C, 0xA3, 0xAF);
  Color32 busy = Color32::rgb(0xFB, 0x92, 0x3C);  // starting, connecting, syncing
  Color32 good = Color32::rgb(0x22, 0xC5, 0x5E);  // live, copied, a connected peer
  Color32 notice = Color32::rgb(0x63, 0x66, 0xF1);
  Color32 error = Color32::rgb(0xEF, 0x44, 0x44);
  bool operator==(const CollabColours&) const = default;
};

struct ExportColours {  // the export window and its progress and notice windows
  Color32 title = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 caption = Color32::rgb(0x8C, 0x8C, 0x96);
  Color32 grey_text = Color32::rgb(0x96, 0x96, 0x9B);
  Color32 progress_fill = Color32::rgb(0x1A, 0x1A, 0x1A);
  Color32 segment_bar = Color32::rgb(0x2A, 0x2A, 0x2E);
  Color32 segment_on = Color32::rgb(0x48, 0x48, 0x4E);
  Color32 segment_text = Color32::rgb(0xF0, 0xF0, 0xF0);
  Color32 segment_hover = Color32::unmultiplied(255, 255, 255, 14);
  Color32 failure_text = Color32::rgb(0xF2, 0x6D, 0x6D);
  Color32 cancel_button = Color32::rgb(0x3A, 0x3A, 0x3E);
  Color32 export_button = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 export_button_hovered = Color32::rgb(0xE6, 0xE6, 0xE6);
  Color32 export_button_text = Color32::rgb(0x00, 0x00, 0x00);
  Color32 backdrop = Color32::unmultiplied(0, 0, 0, 180);
  bool operator==(const ExportColours&) const = default;
};

struct WelcomeColours {  // the welcome screen, its dialogs and menus
  Color32 screen_fill = Color32::rgb(35, 35, 35);
  Color32 sidebar_fill = Color32::rgb(30, 30, 30);
  Color32 divider = Color32::rgb(50, 50, 50);  // the sidebar's edge, field and menu borders
  Color32 text = Color32::rgb(230, 230, 230);
  Color32 dim_text = Color32::rgb(160, 160, 160);    // a card's name, an unchosen sort, field labels
  Color32 faint_text = Color32::rgb(100, 100, 100);  // hints, the empty list, the search glyph
  Color32 button = Color32::rgb(55, 55, 55);
  Color32 button_hovered = Color32::rgb(70, 70, 70);
  Color32 primary_button = Color32::rgb(255, 255, 255);
  Color32 primary_button_hovered = Color32::rgb(230, 230, 230);
  Color32 primary_button_text = Color32::rgb(30, 30, 30);
  Color32 primary_button_disabled = Color32::rgb(80, 80, 80);
  Color32 field_fill = Color32::rgb(25, 25, 25);
  Color32 card_placeholder = Color32::rgb(25, 25, 25);  // a card without its picture
  Color32 card_picture_tint = Color32::rgb(255, 255, 255);
  Color32 collab_badge = Color32::unmultiplied(99, 102, 241, 235);
  Color32 collab_badge_text = Color32::rgb(255, 255, 255);
  Color32 menu_dots = Color32::rgb(140, 140, 140);
  Color32 menu_fill = Color32::rgb(42, 42, 42);
  Color32 menu_border = Color32::rgb(64, 64, 68);
  Color32 menu_text = Color32::rgb(205, 205, 205);
  Color32 menu_row_hovered = Color32::rgb(55, 55, 55);
  Color32 menu_row_current = Color32::rgb(46, 46, 46);
  // The card menu's soft shadow, from its widest ring in.
  std::array<Color32, 3> menu_shadow = {Color32::unmultiplied(0, 0, 0, 9), Color32::unmultiplied(0, 0, 0, 16),
                                        Color32::unmultiplied(0, 0, 0, 26)};
  Color32 danger_row_hovered = Color32::unmultiplied(220, 60, 60, 38);
  Color32 danger_text = Color32::rgb(240, 90, 90);
  Color32 backdrop = Color32::unmultiplied(0, 0, 0, 150);
  Color32 dialog_fill = Color32::rgb(38, 38, 40);
  Color32 dialog_border = Color32::rgb(65, 65, 70);
  Color32 dialog_field_fill = Color32::rgb(28, 28, 30);
  Color32 dialog_field_border = Color32::rgb(55, 55, 60);
  Color32 browse_button = Color32::rgb(50, 50, 55);
  Color32 browse_button_hovered = Color32::rgb(60, 60, 65);
  Color32 delete_button = Color32::rgb(200, 50, 50);
  Color32 delete_button_hovered = Color32::rgb(220, 60, 60);
  Color32 delete_button_text = Color32::rgb(255, 255, 255);
  bool operator==(const WelcomeColours&) const = default;
};

struct TopBarColours {  // the editor's top bar
  Color32 project_name = Color32::rgb(255, 255, 255);
  Color32 not_saved = Color32::rgb(0xF2, 0x6D, 0x6D);
  Color32 button_text = Color32::rgb(180, 180, 180);
  Color32 button_text_hovered = Color32::rgb(255, 255, 255);
  Color32 separator = Color32::rgb(50, 50, 50);
  bool operator==(const TopBarColours&) const = default;
};

struct ChatColours {  // the chat panel, its history popup and the model picker
  Color32 text = Color32::rgb(255, 255, 255);
  Color32 grey_text = Color32::rgb(107, 114, 128);    // hints, the thinking line, group headings
  Color32 muted_label = Color32::rgb(156, 163, 175);  // list markers, history titles
  Color32 line = Color32::rgb(55, 55, 55);            // rules and frame borders
  Color32 code_text = Color32::rgb(215, 215, 220);
  Color32 code_fill = Color32::rgb(28, 28, 32);
  Color32 code_border = Color32::rgb(52, 52, 58);
  Color32 quote_text = Color32::rgb(185, 185, 192);
  Color32 input_fill = Color32::rgb(32, 32, 32);      // the prompt box and the popups' bodies
  Color32 send_button = Color32::rgb(255, 255, 255);  // also the sign-in button
  Color32 sign_in_hovered = Color32::rgb(220, 220, 220);
  Color32 send_hovered = Color32::rgb(200, 200, 200);
  Color32 on_button = Color32::rgb(0, 0, 0);  // glyphs on the white buttons
  Color32 scrollbar_grab = Color32::unmultiplied(85, 85, 90, 128);
  Color32 scrollbar_grab_hovered = Color32::unmultiplied(125, 125, 130, 179);
  Color32 scrollbar_grab_active = Color32::rgb(160, 160, 165);
  Color32 progress_bar = Color32::rgb(120, 160, 230);
  Color32 prompt_fill = Color32::rgb(36, 36, 40);  // the user's message
  Color32 error_fill = Color32::unmultiplied(120, 50, 50, 40);
  Color32 error_border = Color32::rgb(100, 60, 60);
  Color32 error_text = Color32::rgb(240, 190, 190);
  Color32 cancelled_text = Color32::rgb(160, 120, 120);
  Color32 icon_hover = Color32::unmultiplied(255, 255, 255, 20);
  Color32 icon = Color32::rgb(200, 200, 200);
  Color32 popup_shadow = Color32::unmultiplied(0, 0, 0, 120);
  Color32 picker_shadow = Color32::unmultiplied(0, 0, 0, 140);
  Color32 picker_backdrop = Color32::unmultiplied(0, 0, 0, 100);
  Color32 row_hovered = Color32::rgb(42, 42, 42);  // a history row, the chosen model's card
  Color32 card_selected_border = Color32::rgb(90, 90, 90);
  Color32 check_badge = Color32::rgb(60, 60, 60);
  Color32 card_fill = Color32::rgb(32, 32, 32);
  Color32 card_hovered = Color32::rgb(38, 38, 38);
  Color32 card_border = Color32::rgb(50, 50, 50);
  bool operator==(const ChatColours&) const = default;
};

struct TimelineColours {                                 // the timeline canvas: ruler, rows, headers, clips
  Color32 header_fill = Color32::rgb(0x16, 0x16, 0x16);  // track headers and the ruler
  Color32 divider = Color32::rgb(0x2A, 0x2A, 0x2A);
  Color32 header_rule = Color32::rgb(0x23, 0x23, 0x23);  // under a track header
  Color32 grip = Color32::rgb(0x3C, 0x3C, 0x3C);
  Color32 track_name = Color32::rgb(0x9C, 0xA3, 0xAF);
  Color32 hidden_track_name = Color32::rgb(0x6B, 0x72, 0x80);
  Color32 header_glyph = Color32::rgb(0xC8, 0xC8, 0xC8);
  Color32 header_glyph_hovered = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 hidden_glyph = Color32::rgb(0x50, 0x50, 0x50);
  Color32 row_fill = Color32::rgb(0x20, 0x20, 0x20);  // a text row, even video and odd audio rows, the filler
  Color32 row_fill_alt = Color32::rgb(0x1C, 0x1C, 0x1C);
  Color32 muted_row = Color32::unmultiplied(18, 18, 18, 180);
  Color32 text = Color32::rgb(0xFF, 0xFF, 0xFF);  // the timecode, captions, a hovered marker's ring
  Color32 playhead = Color32::rgb(0xFB, 0x92, 0x3C);
  Color32 playhead_glow = Color32::unmultiplied(251, 146, 60, 60);
  Color32 transition_marker = Color32::rgb(0x1E, 0x1E, 0x23);
  Color32 tick_major = Color32::rgb(0x50, 0x50, 0x50);
  Color32 tick_minor = Color32::rgb(0x2D, 0x2D, 0x2D);
  Color32 tick_label = Color32::rgb(0x6B, 0x72, 0x80);
  Color32 scroll_thumb = Color32::rgb(0x46, 0x46, 0x46);
  Color32 scroll_thumb_hot = Color32::rgb(0x6E, 0x6E, 0x6E);
  Color32 clip_shadow = Color32::unmultiplied(0, 0, 0, 30);
  Color32 video_clip = Color32::rgb(0x34, 0x34, 0x34);
  Color32 video_clip_hovered = Color32::rgb(0x42, 0x42, 0x42);
  Color32 video_clip_selected = Color32::rgb(0x54, 0x54, 0x54);
  Color32 thumbnail_placeholder = Color32::rgb(0x26, 0x26, 0x26);
  Color32 video_clip_sheen = Color32::unmultiplied(255, 255, 255, 20);
  Color32 video_clip_edge = Color32::unmultiplied(120, 120, 120, 80);
  Color32 clip_edge_active = Color32::rgb(0xC8, 0xC8, 0xC8);  // a hovered or selected video clip's edge and corners
  Color32 duration_text = Color32::unmultiplied(255, 255, 255, 180);
  Color32 audio_clip = Color32::rgb(0x05, 0x96, 0x69);
  Color32 audio_clip_hovered = Color32::rgb(0x10, 0xB9, 0x81);
  Color32 audio_clip_selected = Color32::rgb(0x34, 0xD3, 0x99);
  Color32 audio_clip_tint = Color32::unmultiplied(5, 150, 105, 40);
  Color32 waveform = Color32::unmultiplied(52, 211, 153, 200);
  Color32 audio_clip_sheen = Color32::unmultiplied(255, 255, 255, 15);
  Color32 audio_clip_edge = Color32::unmultiplied(70, 210, 150, 100);
  Color32 link_rings = Color32::unmultiplied(255, 255, 255, 180);
  Color32 text_clip = Color32::rgb(0xDB, 0x27, 0x77);
  Color32 text_clip_hovered = Color32::rgb(0xFC, 0x2D, 0x89);
  Color32 text_clip_selected = Color32::rgb(0xF4, 0x72, 0xB6);
  Color32 text_clip_selected_fill = Color32::rgb(0x16, 0x16, 0x16);
  Color32 keyframes_badge = Color32::rgb(0xFA, 0xCC, 0x15);
  Color32 effects_badge = Color32::rgb(0xA8, 0x55, 0xF7);
  Color32 transition_badge = Color32::rgb(0xFB, 0x92, 0x3C);
  // By a marker's colour, in the order of core::MarkerColor.
  std::array<Color32, 9> markers = {
      Color32::rgb(0x3B, 0x82, 0xF6), Color32::rgb(0xEF, 0x44, 0x44), Color32::rgb(0xFB, 0x92, 0x3C),
      Color32::rgb(0xFA, 0xCC, 0x15), Color32::rgb(0x22, 0xC5, 0x5E), Color32::rgb(0x22, 0xD3, 0xEE),
      Color32::rgb(0xA8, 0x55, 0xF7), Color32::rgb(0xEC, 0x48, 0x99), Color32::rgb(0xFF, 0xFF, 0xFF)};
  bool operator==(const TimelineColours&) const = default;
};

struct VersionsColours {  // the Versions tab
  Color32 text = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 grey_text = Color32::rgb(0x6B, 0x72, 0x80);
  Color32 light_grey_text = Color32::rgb(0x9C, 0xA3, 0xAF);
  Color32 line = Color32::rgb(0x37, 0x37, 0x37);
  Color32 body_fill = Color32::rgb(0x1A, 0x1A, 0x1A);
  Color32 hover_fill = Color32::rgb(0x2A, 0x2A, 0x2A);
  Color32 card_fill = Color32::rgb(0x26, 0x26, 0x26);
  Color32 good = Color32::rgb(0x22, 0xC5, 0x5E);
  Color32 bad = Color32::rgb(0xEF, 0x44, 0x44);
  Color32 pending = Color32::rgb(0xFB, 0x92, 0x3C);
  Color32 field_fill = Color32::rgb(0x20, 0x20, 0x20);
  Color32 blank_button = Color32::rgb(0x23, 0x23, 0x23);  // a button with nothing to do yet
  Color32 light_button = Color32::rgb(0xEB, 0xEB, 0xF0);  // Push and Commit
  Color32 light_button_hovered = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 light_button_border = Color32::rgb(0xB4, 0xB4, 0xB9);
  Color32 light_button_text = Color32::rgb(0x14, 0x14, 0x16);
  Color32 approved_fill = Color32::rgb(0x14, 0x28, 0x19);
  Color32 approved_border = Color32::rgb(0x22, 0x50, 0x22);  // also the Merge button's
  Color32 open_fill = Color32::rgb(0x28, 0x1E, 0x12);
  Color32 open_border = Color32::rgb(0x6E, 0x4B, 0x1E);
  Color32 remote_text = Color32::rgb(0x8C, 0xA0, 0xDC);
  Color32 remote_fill = Color32::rgb(0x1C, 0x20, 0x2A);
  Color32 remote_border = Color32::rgb(0x3C, 0x46, 0x5F);
  Color32 row_rule = Color32::rgb(0x2D, 0x2D, 0x32);
  Color32 merge_fill = Color32::rgb(0x1C, 0x32, 0x20);
  Color32 history_line = Color32::rgb(0x32, 0x32, 0x32);
  bool operator==(const VersionsColours&) const = default;
};

struct DiffColours {  // the version compare window
  Color32 text = Color32::rgb(0xFF, 0xFF, 0xFF);
  Color32 muted_text = Color32::rgb(0x73, 0x73, 0x78);  // counts, the arrow, the close cross, "no changes"
  Color32 soft_text = Color32::rgb(0xA0, 0xA0, 0xA5);
  Color32 row_text = Color32::rgb(0xDC, 0xDC, 0xE1);
  Color32 rule = Color32::rgb(0x32, 0x32, 0x37);
  Color32 bar_track = Color32::rgb(0x1C, 0x1C, 0x20);
  Color32 bar_border = Color32::rgb(0x2D, 0x2D, 0x32);
  Color32 bar_side_label = Color32::rgb(0x8C, 0x8C, 0x91);
  Color32 bar_fill = Color32::rgb(0x3C, 0x50, 0x64);
  Color32 bar_label_fill = Color32::unmultiplied(0, 0, 0, 170);
  Color32 placeholder_fill = Color32::rgb(0x16, 0x16, 0x19);
  Color32 placeholder_text = Color32::rgb(0x6E, 0x6E, 0x73);
  Color32 old_pill_fill = Color32::rgb(0x32, 0x14, 0x14);
  Color32 old_pill_text = Color32::rgb(0xEF, 0x78, 0x78);
  Color32 new_pill_fill = Color32::rgb(0x0F, 0x28, 0x19);
  Color32 new_pill_text = Color32::rgb(0x50, 0xC8, 0x78);
  Color32 added = Color32::rgb(0x34, 0xC7, 0x59);
  Color32 removed = Color32::rgb(0xEF, 0x44, 0x44);
  Color32 changed = Color32::rgb(0xFB, 0xBF, 0x24);
  Color32 added_fill = Color32::rgb(0x14, 0x23, 0x19);
  Color32 removed_fill = Color32::rgb(0x28, 0x16, 0x16);
  Color32 changed_fill = Color32::rgb(0x28, 0x23, 0x12);
  Color32 before_bar = Color32::rgb(0xB4, 0x3C, 0x3C);
  Color32 before_text = Color32::rgb(0xFF, 0xC8, 0xC8);
  Color32 after_bar = Color32::rgb(0x28, 0xA0, 0x50);
  Color32 after_text = Color32::rgb(0xC8, 0xFF, 0xD2);
  Color32 old_value = Color32::rgb(0xB4, 0x50, 0x50);
  Color32 new_value = Color32::rgb(0x34, 0xB4, 0x59);
  bool operator==(const DiffColours&) const = default;
};

struct PanelColours {  // the side panel: its tab strip, the inspectors, the media and canvas tabs
  Color32 strip_fill = Color32::rgb(22, 22, 22);
  Color32 strip_line = Color32::rgb(40, 40, 40);
  Color32 tab_hovered = Color32::rgb(28, 28, 28);
  Color32 tab_inactive = Color32::rgb(107, 114, 128);
  Color32 tab_active = Color32::rgb(255, 255, 255);
  Color32 text = Color32::rgb(255, 255, 255);
  Color32 muted_text = Color32::rgb(0x73, 0x73, 0x78);
  Color32 soft_text = Color32::rgb(0xA0, 0xA0, 0xA5);
  Color32 grey_text = Color32::rgb(0x6B, 0x72, 0x80);
  Color32 border = Color32::rgb(0x37, 0x37, 0x3C);
  Color32 caption_box = Color32::rgb(0x20, 0x20, 0x24);
  Color32 scrollbar_grab = Color32::unmultiplied(0x55, 0x55, 0x5A, 153);
  Color32 scrollbar_grab_hovered = Color32::rgb(0x7D, 0x7D, 0x82);
  Color32 scrollbar_grab_active = Color32::rgb(0xA0, 0xA0, 0xA5);
  Color32 field = Color32::rgb(0x55, 0x55, 0x5A);
  Color32 field_hovered = Color32::rgb(0x7D, 0x7D, 0x82);
  Color32 field_active = Color32::rgb(0xA0, 0xA0, 0xA5);
  Color32 preset_text = Color32::rgb(0xD2, 0xD2, 0xD7);  // an unchosen canvas preset
  Color32 media_fill = Color32::rgb(0x1A, 0x1A, 0x1A);
  Color32 media_search_fill = Color32::rgb(0x26, 0x26, 0x26);
  Color32 media_hint = Color32::rgb(0x80, 0x80, 0x80);
  Color32 media_glyph = Color32::rgb(0xA0, 0xA0, 0xA5);
  Color32 media_empty_text = Color32::rgb(0x9C, 0xA3, 0xAF);
  Color32 import_button = Color32::rgb(0x37, 0x37, 0x37);
  Color32 video_card = Color32::rgb(0x23, 0x23, 0x28);
  Color32 audio_card = Color32::rgb(0x19, 0x23, 0x2D);
  Color32 audio_note = Color32::rgb(0x05, 0x96, 0x69);
  Color32 card_hovered = Color32::rgb(0x63, 0x66, 0xF1);
  bool operator==(const PanelColours&) const = default;
};

struct PreviewColours {  // the preview: its canvas, overlays and handles
  Color32 area_fill = Color32::rgb(26, 26, 26);
  Color32 canvas_fill = Color32::rgb(0, 0, 0);
  Color32 frame_tint = Color32::rgb(255, 255, 255);
  Color32 text_mask_outline = Color32::unmultiplied(0, 255, 255, 150);
  Color32 text_mask_label = Color32::rgb(0, 255, 255);
  Color32 mask_outline = Color32::unmultiplied(0, 220, 255, 220);
  Color32 mask_label = Color32::rgb(0, 220, 255);
  Color32 mask_bounds = Color32::unmultiplied(255, 255, 0, 120);
  Color32 mask_label_fill = Color32::unmultiplied(0, 0, 0, 180);
  Color32 text_shadow = Color32::rgb(0, 0, 0);  // at the overlay's opacity
  Color32 handle_outline = Color32::rgb(230, 230, 235);
  Color32 handle_fill = Color32::rgb(255, 255, 255);
  Color32 canvas_info_text = Color32::rgb(107, 114, 128);
  bool operator==(const PreviewColours&) const = default;
};

struct EditorColours {  // the editor's frame: its panels, the top bar, modal windows
  Color32 screen_background = Color32::rgb(0x12, 0x12, 0x12);
  Color32 top_bar_fill = Color32::rgb(0x12, 0x12, 0x12);
  Color32 top_bar_stroke = Color32::rgb(0x37, 0x37, 0x37);
  Color32 panel_fill = Color32::rgb(0x1A, 0x1A, 0x1A);
  Color32 panel_stroke = Color32::rgb(0, 0, 0);
  Color32 welcome_fill = Color32::rgb(0x23, 0x23, 0x23);
  Color32 modal_fill = Color32::rgb(0x1E, 0x1E, 0x20);
  Color32 modal_stroke = Color32::rgb(0x37, 0x37, 0x3C);
  Color32 backdrop = Color32::rgb(0, 0, 0);  // at each layer's own opacity
  // The timeline's toolbar.
  Color32 toolbar_fill = Color32::rgb(18, 18, 18);
  Color32 tool_accent = Color32::rgb(59, 130, 246);
  Color32 tool_accent_fill = Color32::unmultiplied(59, 130, 246, 30);
  Color32 tool_idle = Color32::rgb(160, 160, 160);
  Color32 tool_disabled = Color32::rgb(60, 60, 60);
  Color32 tool_glyph = Color32::rgb(255, 255, 255);
  Color32 menu_hovered = Color32::rgb(55, 55, 55);
  Color32 menu_pressed = Color32::rgb(65, 65, 65);
  bool operator==(const EditorColours&) const = default;
};

struct Palette {
  KitColours kit;
  SettingsColours settings;
  CollabColours collab;
  ExportColours exports;
  WelcomeColours welcome;
  TopBarColours top_bar;
  ChatColours chat;
  TimelineColours timeline;
  VersionsColours versions;
  DiffColours diff;
  PanelColours panel;
  PreviewColours preview;
  EditorColours editor;
  bool operator==(const Palette&) const = default;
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
  // The custom-drawn views' colours.
  Palette palette;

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
// Their palette: the one way views read a colour.
inline const Palette& palette() { return current_visuals().palette; }

// Per frame, before rendering: the interact cursor over a hovered widget that
// did not choose a cursor of its own.
void apply_interact_cursor(const Visuals& v);

}  // namespace ve::app
