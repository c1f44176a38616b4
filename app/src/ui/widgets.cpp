// The one kit of custom-drawn controls (see widgets.hpp).
#include "ui/widgets.hpp"

#include <imgui_internal.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "fonts.hpp"
#include "shell_utils.hpp"
#include "ui/hit_area.hpp"

namespace ve::app {

namespace {

const KitColours& colours() { return palette().kit; }

// The frame in which a control last asked for another one.
int g_animating_frame = -1;

ImFont* font_or_default(ImFont* font) { return font ? font : proportional_font(); }

// Looks at the last submitted item, so it has to be called before another item is submitted.
// Drawing in between does no harm.
void hand_if_hovered() {
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// Narrows the current window's layout to [left, right] for nested contents:
// what the contents ask for as available width ends at `right`.
class RightEdge {
 public:
  // Remembers the window as well as its two old edges, so the destructor restores the same window
  // it changed.
  explicit RightEdge(float right) : w_(ImGui::GetCurrentWindow()) {
    old_work_ = w_->WorkRect.Max.x;
    old_content_ = w_->ContentRegionRect.Max.x;
    w_->WorkRect.Max.x = right;
    w_->ContentRegionRect.Max.x = right;
  }
  ~RightEdge() {
    w_->WorkRect.Max.x = old_work_;
    w_->ContentRegionRect.Max.x = old_content_;
  }
  // A copy would restore the edges a second time, possibly after something else had moved them.
  RightEdge(const RightEdge&) = delete;
  RightEdge& operator=(const RightEdge&) = delete;

 private:
  ImGuiWindow* w_;
  float old_work_ = 0.0f;
  float old_content_ = 0.0f;
};

// A bordered text button: fill, a 1 px border inside the edge, the label centred.
struct ButtonLook {
  // An alpha of 0 leaves the fill out; the border is drawn either way.
  Color32 fill;
  Color32 border;
  Color32 text;
  float text_size;
  // A lower bound: the button grows when the label plus the frame padding needs more room.
  ImVec2 min_size;
  ImDrawFlags corners = ImDrawFlags_RoundCornersAll;
  float rounding = 6.0f;
  // Null means the proportional font.
  ImFont* font = nullptr;
};

bool framed_button(const char* id, std::string_view text, const ButtonLook& look) {
  ImFont* font = font_or_default(look.font);
  const ImVec2 ts = text_size(text, look.text_size, font);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // With 4 px of side padding, a 60 px label makes a 68 px button even if the minimum is 52, while
  // a 30 px label stays at 52.
  const ImVec2 size(std::max(look.min_size.x, ts.x + pad.x * 2), std::max(look.min_size.y, ts.y + pad.y * 2));
  // The item goes in first and the drawing follows from its rectangle, so what is seen and what is
  // clicked are the same area.
  const bool clicked = invisible_button(id, size);
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float r = look.corners == ImDrawFlags_RoundCornersNone ? 0.0f : look.rounding;
  if (look.fill.a > 0) dl->AddRectFilled(a, b, look.fill.to_u32(), r, look.corners);
  dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), look.border.to_u32(), r, look.corners,
              1.0f);
  draw_text(dl, font, look.text_size, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), ImVec2(0.5f, 0.5f), look.text,
            text);
  hand_if_hovered();
  return clicked;
}

// The storage key of a switch's progress, apart from the button's own id.
ImGuiID progress_key(ImGuiID id) { return ImHashStr("switch_progress", 0, id); }

}  // namespace

// ---- fonts and text

std::string utf8_of(std::uint32_t c) {
  // Picks the sequence length by range and spreads the bits over it, six per continuation byte.
  // U+2212 takes the three-byte branch: 0xE0|0x2, 0x80|0x08, 0x80|0x12, which is E2 88 92. Callers
  // must pass a valid code point, since surrogates and out-of-range values are not filtered out.
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Falls back to ImGui's current font, so it needs an active context when no proportional font is
// installed.
ImFont* proportional_font() {
  ImFont* f = installed_fonts().proportional;
  return f ? f : ImGui::GetFont();
}

// The fallback runs from monospace to proportional to the current font, so columns may stop lining
// up but text still shows.
ImFont* monospace_font() {
  ImFont* f = installed_fonts().monospace;
  return f ? f : proportional_font();
}

// Can be null, unlike the two above: a text font has no icon shapes to stand in for it.
ImFont* icon_font() { return installed_fonts().phosphor; }

namespace {
// `text` with `change` (a case mapping) applied to it as Unicode.
template <class Change>
std::string mapped_utf8(std::string_view text, Change change) {
  // The mapping works on the whole string and not byte by byte, so the length may change: "ß" in
  // upper case is "SS". Bytes that are not valid UTF-8 become the replacement character.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  change(u);
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string to_upper(std::string_view text) {
  // The root locale keeps the result independent of the user's language; under Turkish rules "i"
  // would become a dotted capital.
  return mapped_utf8(text, [](icu::UnicodeString& u) { u.toUpper(icu::Locale::getRoot()); });
}

std::string to_lower(std::string_view text) {
  return mapped_utf8(text, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

ImVec2 text_size(std::string_view text, float size, ImFont* font) {
  font = font_or_default(font);
  // Empty text keeps the height of a line, so a label whose text goes blank does not make the
  // layout jump.
  if (text.empty()) return ImVec2(0.0f, size);
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// `anchor` is the share of the text's own size taken off `pos`: (0, 0) starts the text there and
// (0.5, 0.5) centres it. Text of 40 × 12 centred on (100, 50) starts at (80, 44).
void draw_text(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, ImVec2 anchor, Color32 colour,
               std::string_view text) {
  if (text.empty() || !font) return;
  const char* b = text.data();
  const char* e = b + text.size();
  const ImVec2 sz = font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e);
  dl->AddText(font, size, ImVec2(pos.x - sz.x * anchor.x, pos.y - sz.y * anchor.y), colour.to_u32(), b, e);
}

void draw_glyph(ImDrawList* dl, std::uint32_t glyph, float size, ImVec2 centre, Color32 colour) {
  ImFont* f = icon_font();
  // Without the icon font nothing is drawn, as another font would show a wrong or placeholder
  // shape.
  if (!f) return;
  // The temporary string lives until this call returns, which is as long as the view of it is
  // needed.
  draw_text(dl, f, size, centre, ImVec2(0.5f, 0.5f), colour, utf8_of(glyph));
}

// Moves the stroke inwards by half its width and takes the same off the radius, so the outer curve
// keeps `rounding`. With width 2 and rounding 6 the path is 1 px further in with radius 5; the
// radius stops at 0.
void stroke_inside(ImDrawList* dl, ImVec2 a, ImVec2 b, Color32 colour, float width, float rounding) {
  const float h = width * 0.5f;
  dl->AddRect(ImVec2(a.x + h, a.y + h), ImVec2(b.x - h, b.y - h), colour.to_u32(), std::max(rounding - h, 0.0f), 0,
              width);
}

void text_at(ImDrawList* dl, ImVec2 pos, float size, Color32 colour, std::string_view text, ImFont* font) {
  draw_text(dl, font_or_default(font), size, pos, ImVec2(0.0f, 0.0f), colour, text);
}

void label(std::string_view text, float size, Color32 colour, ImFont* font) {
  font = font_or_default(font);
  const ImVec2 ts = text_size(text, size, font);
  // Read before the Dummy, which moves the cursor on to the next item.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ts);
  // A clipped label still takes its place in the layout but adds no vertices.
  if (ImGui::IsItemVisible()) draw_text(ImGui::GetWindowDrawList(), font, size, at, ImVec2(0, 0), colour, text);
}

// Sets both sides, so it works as a gap in a column and after SameLine. The style's item spacing
// comes on top.
void space(float pixels) { ImGui::Dummy(ImVec2(pixels, pixels)); }

// ImGui calls this before it writes the edited text back. The string is set to the new length, and
// because that may move its storage, the new pointer is handed back. UserData must be the very
// std::string whose data() was given as the buffer.
int grow_string_buffer(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

// ---- layout: rows, boxes, cards

void section_header(std::string_view title) {
  ImGui::Dummy(ImVec2(0.0f, 16.0f));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  // Drawn straight into the draw list, so it takes no layout space; the Dummy after it makes the
  // gap. With 300 px available the line runs from 16 to 284.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + 16.0f, at.y + 0.5f), ImVec2(at.x + avail - 16.0f, at.y + 0.5f),
                                      colours().rule.to_u32(), 1.0f);
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  // Undone right after the label, so what follows the header starts at the old left edge.
  ImGui::Indent(16.0f);
  label(to_upper(title), 10.5f, colours().muted_text);
  ImGui::Unindent(16.0f);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
}

namespace {
// What end_box needs to remember from begin_box, since the height of a box is known only after its
// contents are laid out.
struct OpenBox {
  BoxStyle style;
  // The outer top-left corner, before the margins.
  ImVec2 start;
  // The outer width, margins included; content_width takes them off.
  float full_width;
  // Each box has its own splitter because the draw list's built-in channel split cannot be nested,
  // while boxes can.
  ImDrawListSplitter splitter;
};
// The open boxes, innermost last. Holding them by pointer keeps each splitter in place when the
// vector grows.
std::vector<std::unique_ptr<OpenBox>> g_boxes;
}  // namespace

// Opens a box that end_box must close in the same window. Between the two, contents are laid out
// in a group inside the margins, and content_width answers for this box.
void begin_box(const BoxStyle& style) {
  auto box = std::make_unique<OpenBox>();
  box->style = style;
  box->start = ImGui::GetCursorScreenPos();
  // Taken before the box is pushed, so a nested box gets the inner width of the one around it and
  // not its own.
  box->full_width = content_width();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Contents are drawn into channel 1. Channel 0 stays free for the background, which end_box
  // draws later but which has to lie underneath.
  box->splitter.Split(dl, 2);
  box->splitter.SetCurrentChannel(dl, 1);
  ImGui::SetCursorScreenPos(ImVec2(box->start.x + style.margin_left, box->start.y + style.margin_top));
  ImGui::BeginGroup();
  g_boxes.push_back(std::move(box));
}

void end_box() {
  // A call without an open box does nothing.
  if (g_boxes.empty()) return;
  std::unique_ptr<OpenBox> box = std::move(g_boxes.back());
  g_boxes.pop_back();
  ImGui::EndGroup();
  // The lower bound covers a box without contents. With the start at y 100 and margins of 12,
  // contents reaching 160 give a bottom of 172, and an empty box ends at 124 at the least.
  const float bottom =
      std::max(ImGui::GetItemRectMax().y, box->start.y + box->style.margin_top) + box->style.margin_bottom;
  const ImVec2 a = box->start;
  const ImVec2 b(a.x + box->full_width, bottom);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  box->splitter.SetCurrentChannel(dl, 0);
  // A box scrolled out of view adds no vertices: long lists of boxes stay
  // within the draw list's 16-bit indices.
  const bool visible = ImGui::IsRectVisible(a, b);
  if (visible && box->style.fill.a > 0) dl->AddRectFilled(a, b, box->style.fill.to_u32(), box->style.rounding);
  if (visible && box->style.border.a > 0)
    dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), box->style.border.to_u32(),
                box->style.rounding, 0, 1.0f);
  // Joins the channels in order, background first. It has to run for a hidden box too, or its
  // contents would never get back into the draw list.
  box->splitter.Merge(dl);
  // Submits the whole box as one item from its outer corner, so what follows is placed below the
  // bottom margin.
  ImGui::SetCursorScreenPos(a);
  ImGui::Dummy(ImVec2(box->full_width, b.y - a.y));
}

// Inside a box this is the full inner width wherever the cursor stands: an outer width of 300 with
// side margins of 16 gives 268. ImGui's own figure would leave the box's right margin out.
float content_width() {
  if (g_boxes.empty()) return ImGui::GetContentRegionAvail().x;
  const OpenBox& box = *g_boxes.back();
  return std::max(box.full_width - box.style.margin_left - box.style.margin_right, 0.0f);
}

// Call it before the Begin of the window that scrolls, since ImGui reads these values there. It
// pushes three style variables and four colours, which pop_floating_scrollbar takes off again by
// the same counts.
void push_floating_scrollbar(Color32 grab, Color32 grab_hovered, Color32 grab_active) {
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 3.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 12.0f);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, grab.to_u32());
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, grab_hovered.to_u32());
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, grab_active.to_u32());
}

void pop_floating_scrollbar() {
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(3);
}

// `control_size` must be the size the control really takes, as the row uses it both for its height
// and to place the control against the right edge.
void property_row(std::string_view label_text, std::string_view help, ImVec2 control_size,
                  const std::function<void()>& control) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = content_width();
  const float gap = ImGui::GetStyle().ItemSpacing.y * 0.5f;
  const ImVec2 ls = text_size(label_text, 13.0f);
  const ImVec2 hs = help.empty() ? ImVec2(0, 0) : text_size(help, 11.0f);
  const float left_h = ls.y + (help.empty() ? 0.0f : gap + hs.y);
  // A 13 px label, a 2 px gap and 11 px of help make 26, so the row stays at its minimum of 36 and
  // the text starts 5 px down. A taller control raises the row instead.
  const float row_h = std::max({36.0f, left_h, control_size.y});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float ly = top.y + (row_h - left_h) * 0.5f;
  draw_text(dl, proportional_font(), 13.0f, ImVec2(top.x, ly), ImVec2(0, 0), colours().text, label_text);
  if (!help.empty())
    draw_text(dl, proportional_font(), 11.0f, ImVec2(top.x, ly + ls.y + gap), ImVec2(0, 0), colours().muted_text, help);
  // With a width of 300 and a 90 px control, the control starts 210 px in, centred on the row's
  // height.
  ImGui::SetCursorScreenPos(ImVec2(top.x + width - control_size.x, top.y + (row_h - control_size.y) * 0.5f));
  ImGui::BeginGroup();
  control();
  ImGui::EndGroup();
  // Goes back to the top-left and reserves the full row, so the next item follows the row and not
  // the end of the control.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, row_h));
}

// Differs from property_row in three ways: the width is ImGui's available width, which
// settings_card narrows, the two lines of text have no gap between them, and an empty `control` is
// allowed.
void setting_row(std::string_view label_text, std::string_view description, ImVec2 control_size,
                 const std::function<void()>& control) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 l = text_size(label_text, 13.0f);
  const ImVec2 d = description.empty() ? ImVec2(0, 0) : text_size(description, 11.0f);
  const float block = l.y + d.y;
  const float height = std::max({36.0f, block, control_size.y});
  const float top = at.y + (height - block) * 0.5f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  text_at(dl, ImVec2(at.x, top), 13.0f, colours().text, label_text);
  if (!description.empty()) text_at(dl, ImVec2(at.x, top + l.y), 11.0f, colours().muted_text, description);
  if (control) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // How far down the window had been laid out before the control. The clamp after the control
    // never pulls the extent back above this.
    const float reach_before = window->DC.CursorMaxPos.y;
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - control_size.x, at.y + (height - control_size.y) * 0.5f));
    ImGui::BeginGroup();
    control();
    ImGui::EndGroup();
    // The row is as tall as it says: a control laid out with SameLine (the
    // stepper) reaches a pixel past its own box, and the card around the rows
    // would grow by it.
    window->DC.CursorMaxPos.y = std::min(window->DC.CursorMaxPos.y, std::max(reach_before, at.y + height));
  }
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(width, height));
}

// Lays out the contents first and paints the card behind them afterwards, when the height is
// known. It uses the draw list's own channel split, which cannot be nested, so `contents` must not
// split the same draw list again; another settings_card or the hex box of color_popup would do
// that. begin_box brings its own splitter.
void settings_card(const std::function<void()>& contents, float margin) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(at.x + margin, at.y + margin));
  ImGui::BeginGroup();
  {
    // Makes setting_row and others that ask for the available width stop at the right margin. The
    // scope ends before the card's own Dummy, which needs the full width again.
    RightEdge edge(at.x + width - margin);
    contents();
  }
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + margin;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(at, ImVec2(at.x + width, bottom), colours().card_fill.to_u32(), 8.0f);
  dl->ChannelsMerge();
  // The card becomes a single item of its outer size, so later items start below its bottom
  // margin.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy(ImVec2(width, bottom - at.y));
}

void separator() {
  space(12.0f);
  // The line drawn here reaches 16 px past the contents on each side, which meets the card's edges
  // when settings_card was given a margin of 16. Change the two together.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // Across the whole card, margins included.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x - 16.0f, at.y + 0.5f), ImVec2(at.x + width + 16.0f, at.y + 0.5f),
                                      colours().card_separator.to_u32(), 1.0f);
  ImGui::Dummy(ImVec2(width, 1.0f));
  space(12.0f);
}

void section_heading(std::string_view text) { label(text, 11.0f, colours().muted_text); }

// ---- the switch and the animation request

float switch_ease(float x) {
  // Cubic ease-out, quick at first and slow at the end: 0 gives 0, 0.5 gives -0.125 + 1 = 0.875,
  // and 1 gives 1.
  const float d = x - 1.0f;
  return d * d * d + 1.0f;
}

// The linear progress before easing, or 0 for a switch not drawn yet. It reads the current
// window's storage, so call it in the window that holds the switch.
float switch_progress(ImGuiID id) { return ImGui::GetStateStorage()->GetFloat(progress_key(id), 0.0f); }

// Flips `value` on a click and returns whether that happened. The track changes colour at once,
// while the knob travels over several frames from progress kept in the window's storage.
bool toggle_switch(const char* id, bool& value, ImVec2 size) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool clicked = invisible_button(id, size);
  const ImGuiID wid = ImGui::GetItemID();
  if (clicked) value = !value;
  const bool hovered = ImGui::IsItemHovered();

  // First sight of a switch shows it at rest; afterwards it moves towards its
  // value, so a second click reverses it from wherever it is.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = progress_key(wid);
  const float target = value ? 1.0f : 0.0f;
  // Stored progress lies between 0 and 1, so -1 can only mean that this switch has no entry yet.
  float x = storage->GetFloat(key, -1.0f);
  if (x < 0.0f) {
    x = target;
  } else if (x != target) {
    // The first frame after an idle spell reports the whole spell as its time.
    const float step = std::min(ImGui::GetIO().DeltaTime, 1.0f / 30.0f) / kSwitchAnimationSeconds;
    // Limited to the target, so progress lands on it exactly. The equality tests here depend on
    // that to end the animation.
    x = target > x ? std::min(x + step, target) : std::max(x - step, target);
  }
  storage->SetFloat(key, x);
  // Tested after the step, so the frame that reaches the target asks for no further one.
  if (x != target) g_animating_frame = ImGui::GetFrameCount();
  const float t = switch_ease(x);

  const ImVec2 b(a.x + size.x, a.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float rounding = std::min(std::round(size.y / 2.0f), 255.0f);
  dl->AddRectFilled(a, b, (value ? colours().switch_on : colours().switch_off).to_u32(), rounding);
  const float r = size.y / 2.0f - 3.0f;
  // Slides the centre between the two ends, 3 px clear of the edge. A 36 × 20 switch has a 7 px
  // knob radius and centres from 10 to 26; at an eased 0.875 the knob stands at 24.
  const float cx = (b.x - 3.0f - r) * t + (a.x + 3.0f + r) * (1.0f - t);
  const float cy = (a.y + b.y) * 0.5f;
  // The shadow sits 1 px lower and is drawn first, so the knob covers all but its lower rim.
  dl->AddCircleFilled(ImVec2(cx, cy + 1.0f), r, colours().knob_shadow);
  dl->AddCircleFilled(ImVec2(cx, cy), r, colours().knob);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

// Call it after the controls are drawn and before the next frame begins, since only a request from
// the current frame counts. It clears the request, so a second call in the same frame returns
// false.
bool take_animation_request() {
  const bool asked = ImGui::GetCurrentContext() && g_animating_frame == ImGui::GetFrameCount();
  g_animating_frame = -1;
  return asked;
}

// ---- steppers, sliders, segmented controls

bool stepper_button(const char* label_text, bool disabled) {
  // stepper_size and stepper_control repeat these numbers, so all three have to change together.
  const ImVec2 size(28.0f, 26.0f);
  bool clicked = false;
  if (disabled) {
    // A disabled button keeps its place, so the value and the other button do not shift, but it
    // takes no click.
    ImGui::Dummy(size);
  } else {
    clicked = invisible_button(label_text, size);
  }
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (!disabled && ImGui::IsItemHovered()) {
    dl->AddRectFilled(a, b, colours().card_fill, 6.0f);
    dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), colours().border.to_u32(), 6.0f, 0,
                1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  // The label is also the button's id. The two buttons of a stepper differ by it, and separate
  // steppers differ by the id stepper_control pushes.
  draw_text(dl, proportional_font(), 14.0f, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), ImVec2(0.5f, 0.5f),
            disabled ? colours().muted_text : colours().text, label_text);
  return clicked;
}

// Returns 1 for minus, 2 for plus and 0 for neither. The value is only shown: the caller changes
// it and decides when a button is disabled at a limit.
int stepper_control(const char* id, std::string_view value_text, bool minus_disabled, bool plus_disabled) {
  ImGui::PushID(id);
  ImGui::BeginGroup();
  const float top = ImGui::GetCursorPosY();
  const bool minus = stepper_button("\u2212", minus_disabled);
  ImGui::SameLine(0.0f, 6.0f);
  // The value is centred on the buttons' height.
  const ImVec2 ts = text_size(value_text, 13.0f, monospace_font());
  ImGui::SetCursorPosY(top + (26.0f - ts.y) * 0.5f);
  label(value_text, 13.0f, colours().text, monospace_font());
  ImGui::SameLine(0.0f, 6.0f);
  // SameLine continues at the height of the lowered value, so the plus button has to be put back
  // on the minus button's line.
  ImGui::SetCursorPosY(top);
  const bool plus = stepper_button("+", plus_disabled);
  ImGui::EndGroup();
  ImGui::PopID();
  if (minus) return 1;
  if (plus) return 2;
  return 0;
}

// Mirrors the layout of stepper_control, for callers that need the size beforehand, such as a
// row's `control_size`. A 21 px value gives 28 + 6 + 21 + 6 + 28 = 89 by 26.
ImVec2 stepper_size(std::string_view value_text) {
  const ImVec2 t =
      monospace_font()->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, value_text.data(), value_text.data() + value_text.size());
  return ImVec2(28.0f + 6.0f + t.x + 6.0f + 28.0f, 26.0f);
}

// Sets `value` from the mouse while the slider is held and returns true when it changed. Clicking
// the track jumps straight to that point.
bool slider_control(const char* id, double& value, double min, double max, float width) {
  const float w = std::max(width, 60.0f);
  invisible_button(id, ImVec2(w, 20.0f));
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  // The track is inset by the knob's 8 px radius, so the knob stays inside the item at both ends.
  // A 216 px slider has 200 px of travel.
  const float start = a.x + 8.0f;
  const float length = std::max(b.x - 8.0f - start, 1.0f);
  const bool active = ImGui::IsItemActive();
  const bool hovered = ImGui::IsItemHovered();
  bool changed = false;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if ((active || ImGui::IsItemClicked()) && ImGui::IsMousePosValid(&mouse)) {
    // On a 200 px track, 50 px from the start gives 0.25, which is 2.5 in a range of 0 to 10.
    // Dragging past an end holds the value at that end.
    const double t = std::clamp(static_cast<double>(mouse.x - start), 0.0, static_cast<double>(length)) / length;
    const double next = min + (max - min) * t;
    // Holding the button with the mouse still gives the same value again, and that is not reported
    // as a change.
    if (std::fabs(next - value) > 2.220446049250313e-16) {
      value = next;
      changed = true;
    }
  }

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float cy = (a.y + b.y) * 0.5f;
  const double span = max - min;
  // An empty range puts the knob at the start and avoids a division by zero. A value outside the
  // range is clamped for drawing only and is not written back.
  const double frac = span != 0.0 ? std::clamp((value - min) / span, 0.0, 1.0) : 0.0;
  const float f = start + length * static_cast<float>(frac);
  dl->AddRectFilled(ImVec2(start, cy - 2.5f), ImVec2(start + length, cy + 2.5f), colours().slider_track, 3.0f);
  if (f > start + 0.5f) dl->AddRectFilled(ImVec2(start, cy - 2.5f), ImVec2(f, cy + 2.5f), colours().slider_fill, 3.0f);
  dl->AddCircleFilled(ImVec2(f, cy + 1.0f), 8.0f, colours().slider_knob_shadow);
  const Color32 knob = active    ? colours().slider_knob_active
                       : hovered ? colours().slider_knob_hovered
                                 : colours().slider_knob;
  dl->AddCircleFilled(ImVec2(f, cy), 8.0f, knob);
  if (hovered || active) dl->AddCircle(ImVec2(f, cy), 6.0f, colours().slider_knob_ring, 0, 1.0f);
  hand_if_hovered();
  return changed;
}

namespace {

// Framed buttons side by side, the outer corners rounded.
std::optional<std::size_t> framed_segments(std::span<const Segment> segments, std::optional<std::size_t> selected) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const bool is_current = selected && *selected == i;
    ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
    // Only the outer ends of the row are rounded: a lone segment on both sides, otherwise the
    // first on the left and the last on the right.
    if (segments.size() == 1)
      corners = ImDrawFlags_RoundCornersAll;
    else if (i == 0)
      corners = ImDrawFlags_RoundCornersLeft;
    else if (i + 1 == segments.size())
      corners = ImDrawFlags_RoundCornersRight;
    if (i > 0) ImGui::SameLine(0.0f, 0.0f);
    // All segments use the same "##option" id, so the index is what keeps them apart.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = framed_button(
        "##option", s.label,
        ButtonLook{is_current ? colours().on_fill : colours().off_fill,
                   is_current ? colours().on_border : colours().border,
                   is_current ? colours().text : colours().soft_text, 11.0f, ImVec2(52.0f, 26.0f), corners});
    ImGui::PopID();
    // Disabled segments look and hover like the others here; only their click is dropped.
    // `hover_text` is used by the track look alone.
    if (clicked && !is_current && !s.disabled) chosen = i;
  }
  return chosen;
}

// A rounded track split into equal segments; the selected one is a pill.
std::optional<std::size_t> track_segments(std::span<const Segment> segments, std::optional<std::size_t> selected,
                                          float max_width) {
  const float w = std::min(ImGui::GetContentRegionAvail().x, max_width);
  const float h = 28.0f;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, ImVec2(a.x + w, a.y + h), colours().card_fill.to_u32(), 14.0f);
  dl->AddRect(a, ImVec2(a.x + w, a.y + h), colours().track_border.to_u32(), 14.0f, 0, 1.0f);
  std::optional<std::size_t> chosen;
  // Counting at least one segment avoids a division by zero for an empty span. A 300 px track with
  // three segments gives each 100 px.
  const float seg = w / static_cast<float>(std::max<std::size_t>(segments.size(), 1));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const ImVec2 sa(a.x + static_cast<float>(i) * seg, a.y);
    const ImVec2 sb(a.x + static_cast<float>(i + 1) * seg, a.y + h);
    ImGui::SetCursorScreenPos(sa);
    ImGui::PushID("seg_selector");
    // Lets two segments carry the same label without sharing an id.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = invisible_button(s.label, ImVec2(seg, h));
    ImGui::PopID();
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    Color32 text = colours().segment_text;
    // A disabled segment is still submitted as a button, so it can show the cursor and the tooltip
    // that explain it; its click is ignored.
    if (s.disabled) {
      text = colours().segment_disabled_text;
      if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_NotAllowed);
        if (s.hover_text) ImGui::SetTooltip("%s", s.hover_text);
      }
    } else {
      const bool is_selected = selected && *selected == i;
      if (is_selected) {
        // The pill sits 2 px inside the track, so its radius is 12 against the track's 14 and the
        // curves run parallel.
        dl->AddRectFilled(ImVec2(sa.x + 2, sa.y + 2), ImVec2(sb.x - 2, sb.y - 2), colours().segment_selected.to_u32(),
                          12.0f);
        text = colours().segment_selected_text;
      } else if (hovered) {
        dl->AddRectFilled(ImVec2(sa.x + 2, sa.y + 2), ImVec2(sb.x - 2, sb.y - 2), colours().segment_hover, 12.0f);
      }
      if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (clicked && !is_selected) chosen = i;
    }
    const ImVec2 ts = text_size(s.label, 12.0f);
    text_at(dl, ImVec2(sa.x + (seg - ts.x) * 0.5f, sa.y + (h - ts.y) * 0.5f), 12.0f, text, s.label);
  }
  // The buttons have moved the cursor, so it goes back and the track is reserved as one item.
  ImGui::SetCursorScreenPos(a);
  ImGui::Dummy(ImVec2(w, h));
  return chosen;
}

}  // namespace

// Returns an index only when a segment other than the selected one was clicked. The control stores
// nothing, so the caller has to keep the choice and pass it in on the next frame.
std::optional<std::size_t> segmented_control(const char* id, std::span<const Segment> segments,
                                             std::optional<std::size_t> selected, SegmentedLook look) {
  ImGui::PushID(id);
  const auto chosen = look.kind == SegmentedLook::Kind::Track ? track_segments(segments, selected, look.max_width)
                                                              : framed_segments(segments, selected);
  ImGui::PopID();
  return chosen;
}

// Has to follow the sizes the drawing code uses. With 4 px of side padding, framed labels of 30
// and 60 px give 52 + 68 = 120. A track takes the available width up to its maximum.
float segmented_width(std::span<const Segment> segments, SegmentedLook look, float available) {
  if (look.kind == SegmentedLook::Kind::Track) return std::min(available, look.max_width);
  const float pad = ImGui::GetStyle().FramePadding.x * 2;
  float w = 0.0f;
  for (const Segment& s : segments) w += std::max(52.0f, text_size(s.label, 11.0f).x + pad);
  return w;
}

// The 12 is the text size settings_combo draws with. A vertical padding of 3 gives 12 + 6 + 2 =
// 20.
float combo_height() { return 12.0f + ImGui::GetStyle().FramePadding.y * 2.0f + 2.0f; }

// Returns the index of a newly picked entry, and nothing when the current one is picked again.
// Entries double as ids, so no two may have the same text.
std::optional<std::size_t> settings_combo(const char* id, float width, std::span<const char* const> entries,
                                          std::optional<std::size_t> selected) {
  std::optional<std::size_t> chosen;
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, colours().card_fill.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, colours().combo_hovered.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, colours().combo_open.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_Button, colours().card_fill.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colours().combo_hovered.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_PopupBg, colours().card_fill.to_vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, colours().combo_text.to_vec4());
  // Dear ImGui sizes widget text by the window's font scale: 12 of the 13-point font.
  const float scale = 12.0f / ImGui::GetFontSize() * ImGui::GetCurrentWindow()->FontWindowScale;
  const float old_scale = ImGui::GetCurrentWindow()->FontWindowScale;
  // The current font size already contains the window's scale, which is why the formula multiplies
  // by it again. A 13 px font gives 12 / 13 at scale 1, and 12 / 26 × 2, the same, at scale 2.
  ImGui::SetWindowFontScale(scale);
  ImGui::SetNextItemWidth(width);
  // An index past the end shows an empty preview instead of reading outside the span.
  const char* preview = selected && *selected < entries.size() ? entries[*selected] : "";
  if (ImGui::BeginCombo(id, preview)) {
    // The open list is a window of its own with its own font scale, so the scale has to be set
    // again inside it.
    ImGui::SetWindowFontScale(scale);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const bool is_selected = selected && *selected == i;
      ImGui::PushStyleColor(ImGuiCol_Text, (is_selected ? colours().text : colours().combo_entry).to_vec4());
      if (ImGui::Selectable(entries[i], is_selected) && !is_selected) chosen = i;
      ImGui::PopStyleColor();
      hand_if_hovered();
    }
    ImGui::EndCombo();
  }
  // Restores the caller's scale, which need not be 1.
  ImGui::SetWindowFontScale(old_scale);
  ImGui::PopStyleColor(7);
  ImGui::PopStyleVar();
  return chosen;
}

// ---- buttons

ImVec2 pointer_button_size(const char* text) {
  // Matches the size ImGui::Button picks for the current font and style, as long as `text` has no
  // "##" part: the button would hide it, but it is measured here.
  const ImVec2 t = ImGui::CalcTextSize(text);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  return ImVec2(t.x + pad.x * 2.0f, t.y + pad.y * 2.0f);
}

bool pointer_button(const char* text) {
  const bool clicked = ImGui::Button(text);
  hand_if_hovered();
  return clicked;
}

// The letter serves as both label and id, so two toggles in one id scope need different letters.
// The state belongs to the caller, who flips `on` when this returns true.
bool style_toggle_button(const char* letter, bool on, bool italic) {
  // If the italic font is missing, this is null and framed_button uses the proportional one.
  ImFont* font = italic ? installed_fonts().italic : nullptr;
  return framed_button(
      letter, letter,
      ButtonLook{on ? colours().on_fill : colours().off_fill, on ? colours().on_border : colours().border,
                 on ? colours().text : colours().soft_text, 13.0f, ImVec2(34.0f, 28.0f), ImDrawFlags_RoundCornersAll,
                 6.0f, font});
}

ImVec2 filled_button_size(const FilledButton& b) {
  const ImVec2 t = text_size(b.text, b.text_size);
  // Text of 40 × 12 asks for 56 × 20, and the minimum size wins where it is larger. filled_button
  // takes its size from here, so a layout measured beforehand fits.
  return ImVec2(std::max(b.min_size.x, t.x + 16.0f), std::max(b.min_size.y, t.y + 8.0f));
}

bool filled_button(const char* id, const FilledButton& b) {
  const ImVec2 size = filled_button_size(b);
  // The corner is read before the button is submitted, because that moves the cursor.
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool clicked = invisible_button(id, size);
  hand_if_hovered();
  const ImVec2 z(a.x + size.x, a.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (b.fill.a > 0) dl->AddRectFilled(a, z, b.fill.to_u32(), b.rounding);
  if (b.outline) stroke_inside(dl, a, z, *b.outline, 1.0f, b.rounding);
  const ImVec2 t = text_size(b.text, b.text_size);
  text_at(dl, ImVec2(a.x + (size.x - t.x) * 0.5f, a.y + (size.y - t.y) * 0.5f), b.text_size, b.text_colour, b.text);
  return clicked;
}

bool icon_button(const char* id, std::uint32_t glyph, ImVec2 pos, const IconButtonStyle& style, const char* tip) {
  // Places the button by screen position and leaves the layout cursor after it, so a caller in a
  // normal layout has to set the cursor again.
  ImGui::SetCursorScreenPos(pos);
  const bool clicked = invisible_button(id, style.size);
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (style.background) dl->AddRectFilled(a, b, style.background->to_u32(), 4.0f);
  draw_glyph(dl, glyph, style.glyph_size, ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), style.colour);
  // Passed through "%s" so that a percent sign in the tip is not taken as a format.
  if (tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
  return clicked;
}

// ---- the colour field

float color_popup_width() {
  // Adds up the colour field from left to right: swatch, gap, inner margin, "#", gap, input and
  // inner margin. A 7 px "#" gives 135. Change it together with color_popup.
  return 28.0f + 8.0f + 8.0f + text_size("#", 12.0f, monospace_font()).x + 4.0f + 72.0f + 8.0f;
}

std::string color_field_text(std::string_view colour_text, bool alpha_allowed) {
  while (colour_text.starts_with('#')) colour_text.remove_prefix(1);
  std::string shown = to_upper(colour_text);
  // "#ff8800cc" is shown as "FF8800CC" with alpha and as "FF8800" without it. Only the display is
  // cut; the stored text keeps its digits.
  const std::size_t keep = alpha_allowed ? 8 : 6;
  if (shown.size() > keep) shown.resize(keep);
  return shown;
}

std::span<const Color32> quick_colors() { return colours().quick; }

std::string color_to_hex(Color32 c) {
  // Alpha is written only when it is not opaque: (255, 136, 0, 255) gives "#FF8800", and with an
  // alpha of 128 the result is "#FF880080".
  if (c.a == 255) return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
  return fmt::format("#{:02X}{:02X}{:02X}{:02X}", c.r, c.g, c.b, c.a);
}

// Draws a swatch, a hex box and, while open, a picker popup, all editing the same string.
// `working` is parsed from that string on each call, so no colour is kept between frames. Returns
// true when one of the three changed it. Fields in the same window need different `id_salt`
// values.
bool color_popup(std::string& colour_text, const char* id_salt, bool alpha_allowed) {
  ImGui::PushID("color_popup");
  ImGui::PushID(id_salt);
  // Worked out under both pushed ids, and the same value is used to test, open and begin the
  // popup.
  const ImGuiID popup_id = ImGui::GetID("##popup");
  Color32 working = parse_hex_color(colour_text);
  bool changed = false;

  // The swatch toggles the popup on the press, before the toolkit's own
  // closing of popups on a press elsewhere.
  invisible_button("##swatch", ImVec2(28.0f, 28.0f), ImGuiButtonFlags_PressedOnClick);
  const bool swatch_pressed = ImGui::IsItemActivated();
  const ImVec2 sa = ImGui::GetItemRectMin();
  const ImVec2 sb = ImGui::GetItemRectMax();
  const bool was_open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
  if (swatch_pressed) {
    // Closes this popup and those opened from it. Popups that already enclose the control lie
    // below that stack level and stay open.
    if (was_open)
      ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
    else
      ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
  }
  {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(sa, sb, working.to_u32(), 6.0f);
    dl->AddRect(ImVec2(sa.x + 0.5f, sa.y + 0.5f), ImVec2(sb.x - 0.5f, sb.y - 0.5f), colours().border.to_u32(), 6.0f, 0,
                1.0f);
    if (working.a < 255)
      dl->AddRect(ImVec2(sa.x + 4.0f, sa.y + 4.0f), ImVec2(sb.x - 4.0f, sb.y - 4.0f), colours().swatch_alpha_ring, 4.0f,
                  0, 1.0f);
  }

  // The hex box.
  ImGui::SameLine(0.0f, 8.0f);
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The box's size is known only once the input is laid out, so the contents go on the upper
    // channel and the frame is drawn beneath them afterwards.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(at.x + 8.0f, at.y + 4.0f));
    const float field_h = ImGui::GetFontSize() * (12.0f / kTextFontSize);
    const ImVec2 hash = text_size("#", 12.0f, monospace_font());
    const ImVec2 hash_at = ImGui::GetCursorScreenPos();
    // Takes the taller of the "#" and the input line, so both sit on the same middle line.
    ImGui::Dummy(ImVec2(hash.x, std::max(hash.y, field_h)));
    draw_text(dl, monospace_font(), 12.0f, ImVec2(hash_at.x, hash_at.y + std::max(hash.y, field_h) * 0.5f),
              ImVec2(0.0f, 0.5f), colours().muted_text, "#");
    ImGui::SameLine(0.0f, 4.0f);
    const std::string shown = color_field_text(colour_text, alpha_allowed);
    // Refilled from the colour on each frame. While the field is being edited ImGui works on its
    // own copy, so half-typed digits are not overwritten.
    char buf[64] = {};
    std::copy_n(shown.data(), std::min(shown.size(), sizeof buf - 1), buf);
    ImGui::SetNextItemWidth(72.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Color32::transparent().to_u32());
    ImGui::PushStyleColor(ImGuiCol_Text, colours().text.to_u32());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::SetWindowFontScale(12.0f / kTextFontSize);
    const bool edited = ImGui::InputText("##hex", buf, sizeof buf, ImGuiInputTextFlags_AutoSelectAll);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    ImGui::EndGroup();
    const ImVec2 gb = ImGui::GetItemRectMax();
    const ImVec2 box_b(gb.x + 8.0f, gb.y + 4.0f);
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(at, box_b, colours().off_fill.to_u32(), 6.0f);
    dl->AddRect(ImVec2(at.x + 0.5f, at.y + 0.5f), ImVec2(box_b.x - 0.5f, box_b.y - 0.5f), colours().border.to_u32(),
                6.0f, 0, 1.0f);
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y));
    ImGui::Dummy(ImVec2(box_b.x - at.x, box_b.y - at.y));
    if (edited) {
      std::string digits;
      for (const char* p = buf; *p; ++p)
        if (std::isxdigit(static_cast<unsigned char>(*p))) digits += *p;
      // Other characters are dropped first, so a pasted "#FF 88 00" counts as six digits. Any
      // other count, such as four digits while typing, leaves the colour alone; eight are taken
      // only where alpha is allowed.
      if (digits.size() == 6 || (alpha_allowed && digits.size() == 8)) {
        colour_text = "#" + digits;
        working = parse_hex_color(colour_text);
        changed = true;
      }
    }
  }

  // The popup, below the swatch.
  ImGui::SetNextWindowPos(ImVec2(sa.x, sb.y));
  // Begin reads these values, so they are popped right after it and the contents are drawn in the
  // normal style.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 12.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, colours().popup_fill.to_u32());
  ImGui::PushStyleColor(ImGuiCol_Border, colours().border.to_u32());
  const bool open = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (open) {
    // An invisible strip that keeps the popup at least 240 px wide, as it otherwise shrinks to its
    // contents.
    ImGui::Dummy(ImVec2(240.0f, 0.0f));
    float rgba[4] = {working.r / 255.0f, working.g / 255.0f, working.b / 255.0f, working.a / 255.0f};
    ImGui::SetNextItemWidth(216.0f);
    const ImGuiColorEditFlags flags = ImGuiColorEditFlags_NoSidePreview | ImGuiColorEditFlags_NoLabel |
                                      ImGuiColorEditFlags_PickerHueBar |
                                      (alpha_allowed ? (ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreview)
                                                     : ImGuiColorEditFlags_NoAlpha);
    if (ImGui::ColorPicker4("##picker", rgba, flags)) {
      // Rounds instead of cutting off, so an untouched channel survives the trip through float:
      // 136 / 255 comes back as 136.
      auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
      // Without an alpha bar, the alpha the colour came with is kept.
      working = Color32{byte(rgba[0]), byte(rgba[1]), byte(rgba[2]), alpha_allowed ? byte(rgba[3]) : working.a};
      changed = true;
    }
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    label("QUICK", 10.0f, colours().muted_text);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    const float row_left = ImGui::GetCursorScreenPos().x;
    const float row_right = row_left + std::max(ImGui::GetContentRegionAvail().x, 240.0f);
    for (std::size_t i = 0; i < colours().quick.size(); ++i) {
      if (i > 0) {
        ImGui::SameLine(0.0f, 6.0f);
        // Goes on the same line first, then checks whether a 22 px swatch still fits. In a 240 px
        // row the eighth starts at 196 and fits; the ninth would end at 224 + 22 = 246 and wraps.
        if (ImGui::GetCursorScreenPos().x + 22.0f > row_right + 0.5f) {
          ImGui::NewLine();
          ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
        }
      }
      ImGui::PushID(static_cast<int>(i));
      if (invisible_button("##quick", ImVec2(22.0f, 22.0f))) {
        // Takes the quick colour whole, alpha included, and leaves the popup open.
        working = colours().quick[i];
        changed = true;
      }
      const ImVec2 qa = ImGui::GetItemRectMin();
      const ImVec2 qb = ImGui::GetItemRectMax();
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled(qa, qb, colours().quick[i].to_u32(), 5.0f);
      dl->AddRect(ImVec2(qa.x + 0.5f, qa.y + 0.5f), ImVec2(qb.x - 0.5f, qb.y - 0.5f), colours().border.to_u32(), 5.0f,
                  0, 1.0f);
      hand_if_hovered();
      ImGui::PopID();
    }
    // Has to stand between the popup's begin and end, because it closes the popup being drawn.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }

  ImGui::PopID();
  ImGui::PopID();
  // Without a change the caller's string stays as it was, even if it is not in the normal form.
  if (!changed) return false;
  // Whatever the source, the result is stored in one form: typed "ff8800" ends up as "#FF8800".
  colour_text = color_to_hex(working);
  return true;
}

// ---- hit areas and text fields at screen positions

Hit hit_area(const char* id, ImVec2 min, ImVec2 size, bool enabled) {
  Hit hit;
  // A disabled area is not submitted at all, so it cannot take the hover from
  // what lies over it.
  if (!enabled || size.x <= 0.0f || size.y <= 0.0f) return hit;
  // The layout cursor is moved and not put back, so callers place their next item themselves.
  ImGui::SetCursorScreenPos(min);
  const bool pressed = invisible_button(id, size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  hit.hovered = ImGui::IsItemHovered();
  if (hit.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Both buttons can press the item, so the left release singles out the primary click.
  hit.clicked = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  // Reacts to the press, while `clicked` waits for the release. A double click likewise shows on
  // its second press, between the two clicks.
  hit.right_clicked = hit.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  hit.double_clicked = hit.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  return hit;
}

bool text_field(const char* id, std::string& text, ImVec2 min, ImVec2 size, float text_size_pt, Color32 colour,
                const char* hint, Color32 hint_colour, bool take_focus, ImFont* font) {
  if (!font) font = ImGui::GetFont();
  ImGui::PushFont(font);
  const float scale = text_size_pt / font->FontSize;
  // ImGui multiplies the global scale in by itself, so it is divided out here to reach the
  // requested size.
  ImGui::SetWindowFontScale(scale / ImGui::GetIO().FontGlobalScale);
  const float line = ImGui::GetFontSize();
  // Shares the spare height equally: 30 px with a 14 px line gives 8 px on each side. A line
  // taller than the field gets no padding.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, std::max(0.0f, (size.y - line) * 0.5f)));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Color32::transparent().to_u32());
  ImGui::PushStyleColor(ImGuiCol_Text, colour.to_u32());
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, hint_colour.to_u32());
  ImGui::SetCursorScreenPos(min);
  ImGui::SetNextItemWidth(size.x);
  // Applies to the next item, so it has to come right before the input. Pass true for a single
  // frame, as each true call asks for the focus again.
  if (take_focus) ImGui::SetKeyboardFocusHere();
  if (text.capacity() < 16) text.reserve(16);
  const ImGuiInputTextFlags flags =
      ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll;
  // The buffer is the string's full capacity plus its terminator, and grow_string_buffer takes
  // over when the text needs more. The result reports Enter, not edits: those reach `text` while
  // typing.
  const bool enter = ImGui::InputTextWithHint(id, hint ? hint : "", text.data(), text.capacity() + 1, flags,
                                              grow_string_buffer, &text);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  // These counts have to match the pushes above, or the style leaks into later controls.
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(2);
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  return enter;
}

bool any_mouse_clicked() {
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
    if (ImGui::IsMouseClicked(b)) return true;
  return false;
}

bool contains(ImVec2 min, ImVec2 size, ImVec2 p) {
  // The left and top edges belong to the area, the right and bottom ones do not, so areas that
  // share an edge never both claim a point: from 0 with size 10, 0 is inside and 10 is not.
  return p.x >= min.x && p.y >= min.y && p.x < min.x + size.x && p.y < min.y + size.y;
}

// The false turns key repeat off, so holding Escape counts once.
bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

}  // namespace ve::app
